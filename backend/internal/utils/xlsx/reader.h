#pragma once
// The one XLSX reader of the server, used by every workbook import.
//
//   auto book = xlsx::Reader::Open(bytes);        // throws ReadError("gagal membaca file excel")
//   if (book.SheetCount() == 0) ...               // "file excel kosong" is the importer's word
//   xlsx::Rows rows = book.ReadSheet(0);          // the first sheet in workbook order
//
// What it reads:
// - sheets in the order the workbook lists them, found through the workbook's
//   relationships (never by guessing "sheet1.xml");
// - shared strings, inline strings and rich-text runs (phonetic runs skipped),
//   booleans as TRUE/FALSE, errors as their text, formula results as cached;
// - numbers as the cell displays them through its number format (General,
//   the built-in formats, and custom formats made of 0 # , . % "text" and date
//   and time parts), so a code typed as 00123 with format 00000 reads "00123";
// - sparse rows and cells: rows[i] is spreadsheet row i+1; missing cells read
//   "" and each row ends at its last non-empty cell; trailing empty rows are
//   dropped.
//
// What it refuses: anything that is not a readable XLSX package, and packages
// beyond the limits below (entry sizes are capped while inflating, so a small
// zip bomb is stopped after max_entry_bytes).
//
// A Reader is meant for one import at a time: use it from one thread.

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace xlsx {

// The text of an unreadable workbook.
inline constexpr const char* kReadFailed = "gagal membaca file excel";
// The text of a workbook over the limits.
inline constexpr const char* kTooLarge = "file excel terlalu besar";

class ReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ReadLimits {
  std::size_t max_entry_bytes = 32u << 20;  // one inflated part (a sheet, the shared strings)
  std::size_t max_total_bytes = 96u << 20;  // every inflated part together
  std::size_t max_rows = 100000;            // highest row number read
  std::size_t max_cols = 16384;             // Excel's own limit (XFD)
};

using Row = std::vector<std::string>;
using Rows = std::vector<Row>;

class Reader {
 public:
  // Opens a workbook held in memory (the bytes are copied). Throws
  // ReadError(kReadFailed) when it is not a readable workbook.
  static Reader Open(std::string_view bytes, const ReadLimits& limits = {});

  Reader(Reader&&) noexcept;
  Reader& operator=(Reader&&) noexcept;
  ~Reader();

  // Sheet names in workbook order.
  const std::vector<std::string>& SheetNames() const;
  std::size_t SheetCount() const { return SheetNames().size(); }

  // Every row of the sheet at index (0: the first in workbook order), as
  // displayed. Throws ReadError: kReadFailed for a sheet it cannot parse,
  // kTooLarge past the limits, std::out_of_range for a bad index.
  Rows ReadSheet(std::size_t index) const;

 private:
  struct Impl;
  explicit Reader(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Cell text from a row, "" beyond its end.
inline const std::string& CellAt(const Row& row, std::size_t col) {
  static const std::string kEmpty;
  return col < row.size() ? row[col] : kEmpty;
}

// How a number shows under a number format (exposed for tests and for writers
// that want the same text). format_code is the custom code, or the built-in
// code for format_id when empty.
std::string FormatNumber(double value, int format_id, std::string_view format_code, bool date1904 = false);

// Zero-based column of a cell reference ("A1" -> 0, "AB7" -> 27); -1 when bad.
long ColumnIndex(std::string_view ref);

}  // namespace xlsx
