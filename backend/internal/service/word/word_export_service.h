#pragma once
// A question bank as a Word document in the free-text question layout, so it
// can be edited and imported again: passages between [WACANA] and
// [SELESAI_WACANA], numbered questions, lettered options, a key line and a
// type line each, written into a copy of the Word template package. A short
// answer's key line holds its accepted answers ("Kunci: Batavia, Jayakarta"),
// which the import reads back as the same list (an answer holding a comma
// comes back as two).
//
// The document is complete in a temporary file before the caller sends a
// byte: a failure answers with an error, never with half a file.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace database {
class DB;
}
namespace bank {
struct Caller;
}
namespace tempfile {
class TempFile;
}

namespace word {

class WordExportService {
 public:
  explicit WordExportService(std::shared_ptr<database::DB> db);

  // Throws service::NotFound ("bank soal tidak ditemukan"), service::Forbidden
  // when the caller does not reach the bank, std::runtime_error otherwise.
  std::shared_ptr<tempfile::TempFile> ExportBank(const bank::Caller& caller, std::uint64_t bank_id);

 private:
  std::shared_ptr<database::DB> db_;
};

// "&" "<" ">" escaped, and the characters XML does not allow in text dropped
// (control characters other than tab), so the document always opens.
std::string escapeXML(std::string_view text);

// Stored HTML as lines of text: <br> and </p> end lines, other tags go,
// character references are decoded, the ends are trimmed.
std::string cleanHtmlToText(std::string_view html);

// One written line: a paragraph with one run, bold or not, of a size in half points.
void addRun(std::string& document, std::string_view text, bool bold, int half_points);

}  // namespace word
