#pragma once
// A question bank as a Word document in the free-text question layout, so it
// can be edited and imported again: passages between [WACANA] and
// [SELESAI_WACANA], numbered questions, lettered options, a key line and a
// type line each, written into a copy of the Word template package. Each
// type's key is written the way the import reads it back:
//   - choices and sorting: the letters of the right options (items);
//   - short answer: the accepted answers ("Kunci: Batavia, Jayakarta"; with
//     ";" between them when one holds a comma);
//   - true/false and agree/disagree: the right word when the options are the
//     two answer words, else the letters of the statements that are true
//     (agreed with), "Kunci: -" for none;
//   - weighted choice: each option's points ("Kunci: A=4, B=2, C=0, D=-1");
//   - matching: no key line, one "left :: right" line per pair and
//     "- :: right" for a right-hand answer alone, a side's line breaks and
//     table cells as blanks.
// Every "::" of a text (a side, a question, an option, a passage, an
// accepted answer) is written "\::": the import reads it as "::" and never
// as a pair's separator. Texts keep their bold, italic, underline,
// strike-through, superscript and subscript, text colours and highlights
// (shading for a background outside Word's palette) as Word's run
// formatting, readings as Word's ruby, their line breaks as Word's and their
// tables as Word tables (merged cells too), so the import reads the same
// values back; list items are written "(1) " or "• ".
// An essay's rubric (its explanation, which essay grading reads) is its key,
// written below its type line ("Tipe: essay", then "Kunci: <rubric>" and the
// rubric's further lines) when the import reads it back whole; else the
// essay's key is "Kunci: -".
// Left out: pictures, audio and video (the labels laid over a picture stay
// as text where it stood), fonts, sizes and alignment, weights, difficulty,
// the explanations of other types and the rubrics that would not read back
// (a table, a line read as a question or label), chapters and passage
// titles; options after the tenth share the letter Z (the import reads the
// letters A to E).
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

// The document and the name it is downloaded under (the bank's title).
struct WordExport {
  std::shared_ptr<tempfile::TempFile> file;
  std::string file_name;
};

class WordExportService {
 public:
  explicit WordExportService(std::shared_ptr<database::DB> db);

  // Throws service::NotFound ("bank soal tidak ditemukan"), service::Forbidden
  // when the caller does not reach the bank, std::runtime_error otherwise.
  WordExport ExportBank(const bank::Caller& caller, std::uint64_t bank_id);

 private:
  std::shared_ptr<database::DB> db_;
};

// "&" "<" ">" escaped, and the characters XML does not allow in text dropped
// (control characters other than tab), so the document always opens.
std::string escapeXML(std::string_view text);

// Stored HTML as lines of text: <br> and </p> end lines, other tags go,
// character references are decoded, the ends are trimmed.
std::string cleanHtmlToText(std::string_view html);

// The download name of a bank's export: its title with the characters file
// systems refuse (/ \\ : * ? " < > | and control characters) as blanks,
// blanks run together, at most 100 characters, ".docx" after it; "Bank Soal
// <id>.docx" for a title with nothing left.
std::string ExportFileName(std::string_view title, std::uint64_t bank_id);

// One written line: a paragraph with one run, bold or not, of a size in half points.
void addRun(std::string& document, std::string_view text, bool bold, int half_points);

}  // namespace word
