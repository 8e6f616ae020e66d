#pragma once
// Question documents in the table layouts of two other testing products: one
// question per table, each row a label cell and a value cell.
//   "exo": the first row is labelled TS (the type code PG, PGX, BNR, STJ, URT,
//          JD/JDX, ESY, SKT), then KD, KJ, ABS, a numbered row with the
//          question, rows A..F, pair labels;
//   "zen": rows labelled TIPE (a type word), TEKS, A..F or P1..P20, KJ/KJn,
//          BOBOT, PEMBAHASAN, BAB, MATERI, TINGKAT_KESULITAN, PILIHAN.
// Every table is saved on its own, question and options in one statement; a
// table that fails is reported ("Tabel #n: ...") and leaves nothing behind,
// the others are kept.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/model/timeutil.h"
#include "internal/repository/word/question_rows.h"
#include "internal/service/word/word_xml.h"

namespace database {
class DB;
}

namespace word {

struct ParsedTableCell {
  std::string Label;    // first cell, tags removed, trimmed
  std::string Content;  // second cell as HTML ("" when the row has one cell)
};

struct ParsedCbtTable {
  std::string Format;  // "exo" or "zen"
  std::vector<ParsedTableCell> Rows;
  std::map<std::string, std::string> RawMap;  // upper-cased label -> content (the later row wins)
};

// A document holding a table and a TIPE, TEKS or TS label alone in a text node.
bool IsCbtTableDocument(std::string_view document);

std::vector<ParsedCbtTable> extractTablesFromXML(std::string_view document, const ImageMap& images,
                                                 WordNumberingEngine* numbering);

// The question one table becomes (texts sanitised, options in order).
struct TableQuestion {
  repository::word::NewQuestion question;
  std::vector<repository::word::NewOption> options;
  // What the table says that was not read as written (a key naming no
  // option, an agree/disagree key not read), in the teacher's words.
  std::vector<std::string> warnings;
};
TableQuestion importExoTable(std::uint64_t bank_id, const ParsedCbtTable& table);
TableQuestion importZenTable(std::uint64_t bank_id, const ParsedCbtTable& table);

// The answer pool of a matching question split into its choices.
std::vector<std::string> parseCbtMatchingChoices(std::string_view cell_html, const std::set<std::string>& used);

struct CbtImportResult {
  int saved = 0;
  std::optional<std::string> error;
  std::vector<std::pair<int, std::string>> warnings;  // of the tables saved: the table's number (from 1), the text
};
CbtImportResult ImportCbtTables(database::DB& db, std::uint64_t bank_id, std::string_view document,
                                const ImageMap& images, WordNumberingEngine* numbering, const model::Clock& clock);

}  // namespace word
