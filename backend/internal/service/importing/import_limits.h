#pragma once
// What one imported document may hold, the same for every importer (bank
// archives, system backups, ZirEZE dumps, Word documents), so that one
// import grows the server by a bounded amount whatever its shape.
//
// Each bound is checked before the costly step it protects: a text's length
// before the HTML cleaner runs (its tree takes about 50 bytes per input byte),
// a JSON document's depth, value count and longest value while it is read
// event by event (CheckedSaxParse), before any tree is built. Past a bound
// the import stops with service::BadRequest whose sentence names the limit.
//
//   importing::CheckText(question.content);        // before html::Sanitize
//   q.content = importing::CleanText(in.content);  // both, as every path stores HTML
//   importing::Named("Soal #3", [&] { ... });       // a refusal names the question
//   importing::CheckOptionCount(answers.size());
//   importing::CheckedSaxParse(in, limits, &handler);   // or nullptr: check only

#include <cstddef>
#include <cstdint>
#include <istream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "internal/service/errors.h"
#include "internal/utils/html/sanitize.h"

namespace importing {

inline constexpr std::uint64_t kMiB = 1024 * 1024;

// One text of a question bank (a question, option, pair, explanation or
// passage; HTML or plain), before cleaning.
inline constexpr std::uint64_t kMaxTextBytes = 2 * kMiB;
// The texts of questions, options and passages one import brings in, all
// together (a bank archive's document is smaller; a ZirEZE dump as large).
inline constexpr std::uint64_t kMaxBankTextBytes = 256 * kMiB;
// Answer options of one question: the letters A to Z the screens show.
inline constexpr std::size_t kMaxOptions = 26;
// Rows of one table (an HTML table in a text, a Word table).
inline constexpr std::size_t kMaxTableRows = 1000;
// Tables inside tables, arrays and objects inside each other.
inline constexpr int kMaxDepth = 64;
// Elements inside each other in one HTML text (the cleaner's parser takes
// time that grows with the square of the nesting).
inline constexpr int kMaxHtmlDepth = 256;

// The sentences, each naming its limit.
std::string TextTooLong();        // "Teks soal, opsi atau wacana terlalu panjang (maksimal 2 MB)"
std::string BankTextsTooLarge();  // "Teks soal, opsi dan wacana ... terlalu besar (maksimal 256 MB seluruhnya)"
std::string TooManyOptions();     // "Satu soal memuat terlalu banyak opsi jawaban (maksimal 26)"
std::string TooManyTableRows();   // "Satu tabel memuat terlalu banyak baris (maksimal 1000)"
std::string NestedTooDeep(int max_depth = kMaxDepth);  // "Dokumen bersarang terlalu dalam (maksimal 64 tingkat)"
std::string TextNestedTooDeep();  // "Teks soal, opsi atau wacana bersarang terlalu dalam (maksimal 256 tingkat)"
// "Teks soal, opsi atau wacana memuat terlalu banyak tag pemformatan yang tidak ditutup (maksimal 256)"
std::string TextUnclosedFormatting();

// Throw service::BadRequest with the sentence above past the limit. CheckText
// also counts the rows of each HTML table in the text and the nesting of its
// elements (void elements and those whose end tag may be left out, such as p
// and li, do not count).
void CheckText(std::string_view text);
void CheckOptionCount(std::size_t options);

// The text as it is stored: checked (CheckText), then cleaned (html::Sanitize,
// whose work and output are bounded by the text, the output also by
// kMaxTextBytes). Every path that stores HTML (the editor, passages, imports,
// a restore, a model's answer) goes through it. Past a bound:
// service::BadRequest with the sentence naming it.
std::string CleanText(std::string_view text);

// Runs f and returns what it returns; a refusal past a limit in it
// (service::BadRequest, or the cleaner's html::TooLarge) comes out as
// service::BadRequest whose sentence starts with what: "Soal #3: ...".
template <class F>
decltype(auto) Named(const std::string& what, F&& f) {
  try {
    return std::forward<F>(f)();
  } catch (const service::BadRequest& e) {
    throw service::BadRequest(what + ": " + e.what());
  } catch (const html::TooLarge& e) {
    throw service::BadRequest(what + ": " + e.what());
  }
}
void CheckTableRows(std::size_t rows);
void CheckDepth(int depth);

// The bounds of one JSON document.
struct JsonLimits {
  int max_depth = kMaxDepth;
  std::uint64_t max_values = 1000000;        // values of every kind, keys not counted
  std::uint64_t max_value_bytes = 2 * kMiB;  // one string, key or number, as written
  std::uint64_t max_bytes = 64 * kMiB;       // the whole text
};

// Reads the JSON text from in, handing every event to sax (nullptr: the text
// is only checked) while counting against limits, in memory bounded by
// max_value_bytes whatever the text holds: a value longer than the limit is
// refused while it is read, before the parser has buffered it whole. Past a
// limit: service::BadRequest naming it. Text that is not JSON, or a handler
// that returns false: returns false. Exceptions of the handler and of the
// stream pass through.
bool CheckedSaxParse(std::istream& in, const JsonLimits& limits, nlohmann::json_sax<nlohmann::json>* sax);

// The document built as it is read, under the limits (CheckedSaxParse):
// nullopt for text that is not JSON; service::BadRequest past a limit.
std::optional<nlohmann::json> CheckedParse(std::istream& in, const JsonLimits& limits);

}  // namespace importing
