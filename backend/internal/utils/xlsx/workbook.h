#pragma once
// The house look of the master-data workbooks (students, subjects, staff, and
// any other sheet that wants it): a three-line title block, a dark header row
// in row 5, data from row 6, banded rows in exports, and a second sheet that
// explains every column.
//
//   xlsx::Builder b(xlsx::Kind::kExport, "Data Mapel");
//   b.TitleBlock("DATA MATA PELAJARAN & KURIKULUM CBT", "Ekspor Data Kurikulum",
//                xlsx::ExportNote(now, "3 Mapel (Wajib: 1, Peminatan: 1, Muatan Lokal: 1)"));
//   b.Header({{"No", 6, xlsx::Align::kCenter}, {"Kode Mata Pelajaran", 22, xlsx::Align::kCenter}, ...});
//   b.ExportRow({"MAT", "Matematika", xlsx::Cell("Wajib", badge)});   // A gets 1, 2, 3 ...
//   b.Guide({"PANDUAN ...", "Keterangan & Aturan Pengisian", {{"Kode", "Ya", "..."}}, 25, 12, 85});
//   std::string bytes = b.Finish();
//
// Every text is written as a text cell, never as a formula: a value such as
// "=HYPERLINK(...)", "+62812..." or "@SUM(A1)" stays the text it is. Only the
// running number of an export and cells given as numbers are numbers.
//
// Workbooks with a layout of their own (results, item analysis, the grade
// ledger) use the free kind: no built-in styles, sheets added by name in
// order, merged ranges, row heights and column widths set cell by cell.
//
//   xlsx::Builder b(xlsx::Kind::kFree, "Hasil Ujian");
//   xlsx::StyleSpec data;            // default font size and colour
//   data.default_size = data.default_color = true;
//   data.border = xlsx::kDataBorder;
//   auto s = b.AddStyle(data);
//   b.WriteText(0, 0, "REKAP", s);
//   b.MergeText(6, 0, 6, 6, "KUNCI JAWABAN MASTER", s);
//   b.AddSheet("Matriks Jawaban");  // later writes go to this sheet
//
// Every text written is valid UTF-8 (an invalid byte becomes U+FFFD) and at
// most 32,767 bytes, cut on a character boundary: a split character makes
// the writer produce a sheet that openpyxl refuses and LibreOffice opens
// empty. CutBytes gives callers the same safe cut for their own limits.
//
// libxlsxwriter writes to a file only; Finish() writes into a private temporary
// file, reads it back and removes it.

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "internal/model/timeutil.h"

namespace xlsx {

// The content type of a workbook download.
inline constexpr const char* kContentType = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";

// Guide sheet names.
inline constexpr const char* kTemplateGuideSheet = "Referensi & Panduan";
inline constexpr const char* kExportGuideSheet = "Panduan & Referensi";

// Subtitle prefix of row 2; each workbook adds its own suffix.
inline constexpr const char* kSubtitlePrefix = "ZV-Quvela Enterprise Assessment Engine \xE2\x80\xA2 ";

// Note line of row 3 in templates.
inline constexpr const char* kTemplateNote =
    "Petunjuk: Isi baris data mulai dari baris ke-6 atau ikuti contoh di bawah.";

// Rows (1-based, as a spreadsheet user counts them).
inline constexpr int kHeaderRow = 5;
inline constexpr int kFirstDataRow = 6;

enum class Kind {
  kTemplate,  // header does not wrap, no banding, no banded styles
  kExport,    // header wraps, data rows banded (rows 7, 9, 11 ...)
  kFree,      // no built-in styles: the workbook registers its own
};

enum class Align { kLeft, kCenter, kRight };

// The columns of one sheet (A to XFD).
inline constexpr int kMaxColumns = 16384;

// A registered cell style. The built-in ones come first; AddStyle gives more.
using StyleId = int;
namespace style {
inline constexpr StyleId kNone = -1;  // no format at all
inline constexpr StyleId kTitle = 0;
inline constexpr StyleId kNote = 1;
inline constexpr StyleId kHeader = 2;
inline constexpr StyleId kLeft = 3;
inline constexpr StyleId kCenter = 4;
inline constexpr StyleId kLeftBanded = 5;    // exports only
inline constexpr StyleId kCenterBanded = 6;  // exports only
}  // namespace style

// An extra style (a badge, a coloured status cell). Colours are 0xRRGGBB.
struct StyleSpec {
  bool bold = false;
  double size = 9.5;
  std::uint32_t color = 0x1E293B;
  std::optional<std::uint32_t> fill;  // solid fill
  std::optional<Align> align;         // horizontal; none: default
  bool vcenter = true;
  std::optional<std::uint32_t> border;  // thin grid in this colour
  bool wrap = false;
  bool default_size = false;   // leave the size to the workbook default (size ignored)
  bool default_color = false;  // leave the font colour to the default (color ignored)
};

// The thin grid colour of data cells; badges usually keep it.
inline constexpr std::uint32_t kDataBorder = 0xE2E8F0;

struct Column {
  std::string header;
  double width = 0;  // 0: the writer's default width
  Align align = Align::kLeft;
};

// One cell of a data or sample row: a text (the usual case) or a number, with
// the column's style unless a style is given.
struct Cell {
  Cell(std::string t) : text(std::move(t)) {}  // NOLINT: rows read best as {"a", "b"}
  Cell(const char* t) : text(t) {}             // NOLINT
  Cell(std::string t, StyleId s) : text(std::move(t)), style(s) {}
  static Cell Number(double v, StyleId s = style::kNone) {
    Cell c("");
    c.number = v;
    c.style = s;
    return c;
  }
  std::string text;
  std::optional<double> number;
  StyleId style = style::kNone;  // kNone: the column's (banded) style
};

struct GuideRow {
  std::string column;    // the data sheet's column name
  std::string required;  // "Ya", "Tidak", "Opsional" ...
  std::string description;
};

struct Guide {
  std::string title;                // A1, in capitals
  std::string description_heading;  // C3
  std::vector<GuideRow> rows;       // from row 4, height 22
  double width_a = 25;
  double width_b = 12;
  double width_c = 85;
  std::string sheet_name;  // empty: by the builder's kind (kTemplateGuideSheet / kExportGuideSheet)
};

class WriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How the cells of a workbook are written.
enum class RowOrder {
  kAnyOrder,  // cells in any order; every cell is kept in memory until Finish
  // Each sheet top to bottom: a row's cells and height are written before any
  // later row, and a merged range lies within one row. Only the current row
  // is kept in memory and texts are stored in their cells rather than in a
  // shared table: the fast way for large sheets. Writing to or setting the
  // height of an earlier row throws WriteError.
  kInOrder,
};

class Builder {
 public:
  // Creates the workbook with its data sheet (first and active) and registers
  // the built-in styles of the kind.
  Builder(Kind kind, const std::string& data_sheet);
  Builder(Kind kind, const std::string& data_sheet, RowOrder rows);
  ~Builder();
  Builder(const Builder&) = delete;
  Builder& operator=(const Builder&) = delete;

  Kind kind() const { return kind_; }

  StyleId AddStyle(const StyleSpec& spec);

  // A1 title, A2 subtitle (kSubtitlePrefix + suffix), A3 note.
  void TitleBlock(const std::string& title, const std::string& subtitle_suffix, const std::string& note);

  // Row 5 headers (header style, height 26) and the column widths and default
  // alignments of the data rows.
  void Header(const std::vector<Column>& columns);

  // A template's sample row (next free row from 6, plain styles, height 20).
  void SampleRow(const std::vector<Cell>& cells);

  // An export's record row: column A gets the running number (1, 2, ...) as a
  // number, the cells fill B onward; styles by column and banding; height 20.
  void ExportRow(const std::vector<Cell>& cells);

  // Freezes rows 1 to 5 (the student export).
  void FreezeTitleAndHeader();

  // The guide sheet, added after the data sheet.
  void AddGuide(const Guide& guide);

  // Low-level access to the current sheet (the data sheet until AddGuide), for
  // writers that need a cell the helpers above do not make. Rows and columns are
  // 0-based here. Text is always a text cell.
  void WriteText(int row, int col, const std::string& text, StyleId s = style::kNone);
  void WriteNumber(int row, int col, double value, StyleId s = style::kNone);
  void SetRowHeight(int row, double height);
  void SetColumnWidth(int col, double width);

  // Adds a sheet after the last one and makes it the current sheet.
  void AddSheet(const std::string& name);
  // Merges the range (0-based, inclusive): the text in its first cell and the
  // style on every cell of it.
  void MergeText(int first_row, int first_col, int last_row, int last_col, const std::string& text,
                 StyleId s = style::kNone);

  // Serialises the workbook and returns its bytes. Throws WriteError.
  std::string Finish();

  // Data rows written so far by ExportRow or SampleRow.
  int data_rows() const { return data_rows_; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  Kind kind_;
  std::vector<Align> aligns_;
  int data_rows_ = 0;
};

// At most max_bytes of s, never ending inside a character (a character that
// would be split is left out whole).
std::string CutBytes(std::string_view s, std::size_t max_bytes);

// "05 Maret 2026, 14:07 WIB" in the process's local zone ("WIB" whatever the zone).
std::string ExportTimeText(model::Time t);
// "Diekspor pada: <ExportTimeText> | Total: " + counts.
std::string ExportNote(model::Time t, const std::string& counts);
// "20260305_140700" in the process's local zone, for file names.
std::string FileStamp(model::Time t);

}  // namespace xlsx
