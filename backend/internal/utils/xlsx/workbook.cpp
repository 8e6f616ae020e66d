/*
 * Builds an .xlsx workbook through libxlsxwriter, which writes only to a named file. Builder::Impl
 * owns a TempFile path; the constructor opens the workbook on it, and Finish closes the workbook
 * and reads the bytes back before TempFile's destructor unlinks the path. Styles are lxw_format
 * pointers in a vector indexed by StyleId. The seven built-in slots are filled first, or left null
 * for kFree and for the banded slots of templates, so AddStyle ids start at 7. Low-level writes go
 * to the current sheet, which starts as the data sheet and moves with AddSheet and AddGuide. The
 * row helpers turn the 1-based row constants into 0-based indexes and count data rows in
 * data_rows_.
 */
#include "internal/utils/xlsx/workbook.h"

#include <unistd.h>
#include <xlsxwriter.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "internal/utils/text/text.h"

namespace xlsx {

namespace {

// Row heights in points: the header row, each sample or export row, and each guide row.
constexpr double kHeaderHeight = 26;
constexpr double kDataHeight = 20;
constexpr double kGuideHeight = 22;
// Excel's limit on the characters of one cell.
constexpr std::size_t kMaxCellBytes = 32767;

// Valid UTF-8 within Excel's limit of one cell.
std::string FitCell(const std::string& s) { return CutBytes(text::ValidUtf8(s), kMaxCellBytes); }

// Already valid UTF-8 within the limit: ASCII only and short enough.
bool FitsAsIs(const std::string& s) {
  // Over the limit the cut is needed even for pure ASCII.
  if (s.size() > kMaxCellBytes) return false;
  for (char ch : s) {
    // A byte with the high bit set may start or continue a multibyte sequence, so such text goes
    // through ValidUtf8 and the boundary cut in FitCell.
    if (static_cast<unsigned char>(ch) >= 0x80) return false;
  }
  return true;
}

// A temporary file that is removed when it goes out of scope.
class TempFile {
 public:
  TempFile() {
    // mkstemp replaces the trailing XXXXXX in place, so the pattern is copied into a writable,
    // NUL-terminated buffer.
    std::string pattern = (std::filesystem::temp_directory_path() / "zv-xlsx-XXXXXX").string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    // mkstemp creates the file under a unique name. Only the path is kept, so the descriptor is
    // closed at once and libxlsxwriter later opens the path by name.
    int fd = ::mkstemp(buf.data());
    if (fd < 0) throw WriteError(std::string("cannot create temporary file: ") + std::strerror(errno));
    ::close(fd);
    path_ = buf.data();
  }
  // This removes whatever the workbook wrote, whether Finish read it back or ~Builder closed it
  // unread.
  ~TempFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  // Copying is deleted, so exactly one object unlinks a given path.
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Casting to system_clock's duration drops any finer precision before the time_t conversion.
// localtime_r fills a local tm, so concurrent callers share no static state; the result follows
// the process's local zone.
std::tm LocalTm(model::Time t) {
  const std::time_t secs =
      std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::system_clock::duration>(t));
  std::tm tm{};
  localtime_r(&secs, &tm);
  return tm;
}

}  // namespace

// Holds the libxlsxwriter handles. wb is closed by Finish or ~Builder, and the worksheets and
// formats belong to it.
struct Builder::Impl {
  TempFile file;
  lxw_workbook* wb = nullptr;
  lxw_worksheet* data = nullptr;
  // The sheet that WriteText, WriteNumber, SetRowHeight, SetColumnWidth and MergeText target.
  lxw_worksheet* current = nullptr;
  // Indexed by StyleId. A null entry writes the cell with no format.
  std::vector<lxw_format*> formats;
  bool finished = false;
  bool in_order = false;  // RowOrder::kInOrder

  // style::kNone (-1), any id past the end and any null slot all give a null format. For example,
  // a template's kLeftBanded gets no format.
  lxw_format* Format(StyleId s) const {
    if (s < 0 || static_cast<std::size_t>(s) >= formats.size()) return nullptr;
    return formats[s];
  }

  // Each call adds a new format owned by the workbook. Unset optional fields keep libxlsxwriter's
  // defaults.
  lxw_format* Add(const StyleSpec& spec) {
    lxw_format* f = workbook_add_format(wb);
    if (f == nullptr) throw WriteError("cannot add a cell format");
    if (spec.bold) format_set_bold(f);
    if (!spec.default_size) format_set_font_size(f, spec.size);
    if (!spec.default_color) format_set_font_color(f, spec.color);
    if (spec.fill) {
      format_set_pattern(f, LXW_PATTERN_SOLID);
      format_set_bg_color(f, *spec.fill);
    }
    if (spec.align) {
      switch (*spec.align) {
        case Align::kLeft:
          format_set_align(f, LXW_ALIGN_LEFT);
          break;
        case Align::kCenter:
          format_set_align(f, LXW_ALIGN_CENTER);
          break;
        case Align::kRight:
          format_set_align(f, LXW_ALIGN_RIGHT);
          break;
      }
    }
    // libxlsxwriter keeps horizontal and vertical alignment apart, so this second call does not
    // undo the horizontal one.
    if (spec.vcenter) format_set_align(f, LXW_ALIGN_VERTICAL_CENTER);
    if (spec.border) {
      format_set_border(f, LXW_BORDER_THIN);
      format_set_border_color(f, *spec.border);
    }
    if (spec.wrap) format_set_text_wrap(f);
    return f;
  }
};

// Delegates with kAnyOrder, so every cell is kept until Finish.
Builder::Builder(Kind kind, const std::string& data_sheet) : Builder(kind, data_sheet, RowOrder::kAnyOrder) {}

Builder::Builder(Kind kind, const std::string& data_sheet, RowOrder rows)
    : impl_(std::make_unique<Impl>()), kind_(kind) {
  lxw_workbook_options opts{};
  impl_->in_order = rows == RowOrder::kInOrder;
  // In libxlsxwriter's constant-memory mode a row is flushed once a later row is written. This is
  // why RowOrder::kInOrder forbids going back to an earlier row.
  opts.constant_memory = impl_->in_order ? LXW_TRUE : LXW_FALSE;
  impl_->wb = workbook_new_opt(impl_->file.path().c_str(), &opts);
  if (impl_->wb == nullptr) throw WriteError("cannot create workbook");
  // Added first, so it is the first and active sheet. AddSheet and AddGuide only append after it.
  impl_->data = workbook_add_worksheet(impl_->wb, data_sheet.c_str());
  if (impl_->data == nullptr) throw WriteError("cannot add worksheet " + data_sheet);
  impl_->current = impl_->data;

  if (kind == Kind::kFree) {
    // Keep the ids of added styles apart from the built-in constants.
    impl_->formats.assign(7, nullptr);
    return;
  }

  // The built-in styles, in the order of the style:: constants.
  StyleSpec title;
  title.bold = true;
  title.size = 14;
  title.color = 0x0F172A;
  title.vcenter = false;
  StyleSpec note;
  note.size = 9.5;
  note.color = 0x475569;
  note.vcenter = false;
  StyleSpec header;
  header.bold = true;
  header.size = 10;
  header.color = 0xFFFFFF;
  header.fill = 0x1E293B;
  header.align = Align::kCenter;
  header.border = 0xCBD5E1;
  // Only export headers wrap.
  header.wrap = kind == Kind::kExport;
  StyleSpec left;
  left.align = Align::kLeft;
  left.border = kDataBorder;
  // Copying left keeps its border colour; only the alignment changes.
  StyleSpec center = left;
  center.align = Align::kCenter;

  // The push order must match the values of style::kTitle to style::kCenter (0 to 4).
  impl_->formats.push_back(impl_->Add(title));
  impl_->formats.push_back(impl_->Add(note));
  impl_->formats.push_back(impl_->Add(header));
  impl_->formats.push_back(impl_->Add(left));
  impl_->formats.push_back(impl_->Add(center));
  if (kind == Kind::kExport) {
    StyleSpec left_banded = left;
    left_banded.fill = 0xF8FAFC;
    StyleSpec center_banded = center;
    center_banded.fill = 0xF8FAFC;
    impl_->formats.push_back(impl_->Add(left_banded));
    impl_->formats.push_back(impl_->Add(center_banded));
  } else {
    // Keep the ids of later styles stable: templates have no banded styles.
    impl_->formats.push_back(nullptr);
    impl_->formats.push_back(nullptr);
  }
}

// Finish sets finished and clears wb, so the workbook is closed at most once.
Builder::~Builder() {
  if (impl_ && impl_->wb != nullptr && !impl_->finished) {
    // Closing writes the file, which TempFile then removes.
    workbook_close(impl_->wb);
  }
}

// The new style's id is its slot index. Because seven slots already exist for every kind, the
// first call returns 7.
StyleId Builder::AddStyle(const StyleSpec& spec) {
  impl_->formats.push_back(impl_->Add(spec));
  return static_cast<StyleId>(impl_->formats.size() - 1);
}

void Builder::WriteText(int row, int col, const std::string& text, StyleId s) {
  // Most cells are short ASCII texts, which need no copy.
  std::string fitted;
  const char* cell = text.c_str();
  if (!FitsAsIs(text)) {
    fitted = FitCell(text);
    cell = fitted.c_str();
  }
  // worksheet_write_string always stores a string cell and never parses a formula, so "=SUM(A1)"
  // stays text. Failures, such as an out-of-range cell or an earlier row in row order, become
  // WriteError.
  lxw_error err = worksheet_write_string(impl_->current, row, static_cast<lxw_col_t>(col), cell, impl_->Format(s));
  if (err != LXW_NO_ERROR) throw WriteError(std::string("cannot write cell: ") + lxw_strerror(err));
}

void Builder::WriteNumber(int row, int col, double value, StyleId s) {
  lxw_error err = worksheet_write_number(impl_->current, row, static_cast<lxw_col_t>(col), value, impl_->Format(s));
  if (err != LXW_NO_ERROR) throw WriteError(std::string("cannot write cell: ") + lxw_strerror(err));
}

void Builder::SetRowHeight(int row, double height) {
  // A null format leaves the row's cells with their own formats.
  lxw_error err = worksheet_set_row(impl_->current, row, height, nullptr);
  // In row order a height for a row already written would be lost.
  if (err != LXW_NO_ERROR && impl_->in_order) {
    throw WriteError(std::string("cannot set row height: ") + lxw_strerror(err));
  }
}

void Builder::SetColumnWidth(int col, double width) {
  // A range of one column, from col to col.
  worksheet_set_column(impl_->current, static_cast<lxw_col_t>(col), static_cast<lxw_col_t>(col), width, nullptr);
}

// Later writes, including those of WriteText callers and MergeText, go to the new sheet.
// FreezeTitleAndHeader still acts on the data sheet.
void Builder::AddSheet(const std::string& name) {
  lxw_worksheet* ws = workbook_add_worksheet(impl_->wb, name.c_str());
  if (ws == nullptr) throw WriteError("cannot add worksheet " + name);
  impl_->current = ws;
}

void Builder::MergeText(int first_row, int first_col, int last_row, int last_col, const std::string& text, StyleId s) {
  // Always fitted, without WriteText's ASCII shortcut.
  const std::string fitted = FitCell(text);
  lxw_error err = worksheet_merge_range(impl_->current, first_row, static_cast<lxw_col_t>(first_col), last_row,
                                        static_cast<lxw_col_t>(last_col), fitted.c_str(), impl_->Format(s));
  if (err != LXW_NO_ERROR) throw WriteError(std::string("cannot merge cells: ") + lxw_strerror(err));
}

void Builder::TitleBlock(const std::string& title, const std::string& subtitle_suffix, const std::string& note) {
  // Indexes 0 to 2 are spreadsheet rows 1 to 3.
  WriteText(0, 0, title, style::kTitle);
  WriteText(1, 0, std::string(kSubtitlePrefix) + subtitle_suffix, style::kNote);
  WriteText(2, 0, note, style::kNote);
}

void Builder::Header(const std::vector<Column>& columns) {
  // Cleared so that a second Header call replaces the alignments instead of appending to them.
  // aligns_[i] belongs to sheet column i.
  aligns_.clear();
  // kHeaderRow is 1-based (5), so the index is 4.
  const int row = kHeaderRow - 1;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    WriteText(row, static_cast<int>(i), columns[i].header, style::kHeader);
    aligns_.push_back(columns[i].align);
  }
  // Set after the row's cells while the row is still current, which row order accepts.
  SetRowHeight(row, kHeaderHeight);
  for (std::size_t i = 0; i < columns.size(); ++i) {
    // A width of 0 keeps the writer's default width.
    if (columns[i].width > 0) SetColumnWidth(static_cast<int>(i), columns[i].width);
  }
}

namespace {

// Columns past the header list default to left. kRight has no built-in style and also falls to the
// left styles. For example, with aligns {kCenter, kLeft, kRight} and banded true, column 2 gets
// kLeftBanded.
StyleId ColumnStyle(const std::vector<Align>& aligns, std::size_t col, bool banded) {
  Align a = col < aligns.size() ? aligns[col] : Align::kLeft;
  if (a == Align::kCenter) return banded ? style::kCenterBanded : style::kCenter;
  return banded ? style::kLeftBanded : style::kLeft;
}

}  // namespace

void Builder::SampleRow(const std::vector<Cell>& cells) {
  // The first sample row is index 5 (spreadsheet row 6), and each call moves one row down. Sample
  // rows are never banded.
  const int row = kFirstDataRow - 1 + data_rows_;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const Cell& c = cells[i];
    // A cell's own style overrides the column's style.
    StyleId s = c.style != style::kNone ? c.style : ColumnStyle(aligns_, i, false);
    // When number is set, a numeric cell is written and text is ignored.
    if (c.number)
      WriteNumber(row, static_cast<int>(i), *c.number, s);
    else
      WriteText(row, static_cast<int>(i), c.text, s);
  }
  SetRowHeight(row, kDataHeight);
  ++data_rows_;
}

void Builder::ExportRow(const std::vector<Cell>& cells) {
  const int row = kFirstDataRow - 1 + data_rows_;
  // Odd counts are banded. The second record (data_rows_ 1) lands on index 6, spreadsheet row 7,
  // and so on for rows 9 and 11. A template builder never bands, even when it uses ExportRow.
  const bool banded = kind_ == Kind::kExport && data_rows_ % 2 == 1;
  // Column A holds the running number as a number; the third record (data_rows_ 2) gets 3. Its
  // style uses aligns_[0], and cells[i] uses aligns_[i + 1].
  WriteNumber(row, 0, static_cast<double>(data_rows_ + 1), ColumnStyle(aligns_, 0, banded));
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const Cell& c = cells[i];
    const std::size_t col = i + 1;
    StyleId s = c.style != style::kNone ? c.style : ColumnStyle(aligns_, col, banded);
    if (c.number)
      WriteNumber(row, static_cast<int>(col), *c.number, s);
    else
      WriteText(row, static_cast<int>(col), c.text, s);
  }
  SetRowHeight(row, kDataHeight);
  ++data_rows_;
}

// Splits below the first kHeaderRow rows (1 to 5) of the data sheet, whichever sheet is current,
// and freezes no columns.
void Builder::FreezeTitleAndHeader() { worksheet_freeze_panes(impl_->data, kHeaderRow, 0); }

void Builder::AddGuide(const Guide& guide) {
  std::string name = guide.sheet_name;
  // Only kTemplate picks the template name, so kFree builders also default to kExportGuideSheet.
  if (name.empty()) name = kind_ == Kind::kTemplate ? kTemplateGuideSheet : kExportGuideSheet;
  lxw_worksheet* ws = workbook_add_worksheet(impl_->wb, name.c_str());
  if (ws == nullptr) throw WriteError("cannot add worksheet " + name);
  impl_->current = ws;
  // Index 1 (row 2) stays empty between the title and the table headings in row 3.
  WriteText(0, 0, guide.title, style::kTitle);
  WriteText(2, 0, "Kolom", style::kHeader);
  WriteText(2, 1, "Wajib", style::kHeader);
  WriteText(2, 2, guide.description_heading, style::kHeader);
  for (std::size_t i = 0; i < guide.rows.size(); ++i) {
    // Guide rows start at index 3 (spreadsheet row 4). For kFree builders kLeft and kCenter are
    // null slots, so these cells get no format.
    const int row = 3 + static_cast<int>(i);
    WriteText(row, 0, guide.rows[i].column, style::kLeft);
    WriteText(row, 1, guide.rows[i].required, style::kCenter);
    WriteText(row, 2, guide.rows[i].description, style::kLeft);
    SetRowHeight(row, kGuideHeight);
  }
  SetColumnWidth(0, guide.width_a);
  SetColumnWidth(1, guide.width_b);
  SetColumnWidth(2, guide.width_c);
}

std::string Builder::Finish() {
  // A second call throws. finished is set before closing, so the destructor does not close again
  // even if the close fails.
  if (impl_->finished) throw WriteError("workbook already finished");
  impl_->finished = true;
  lxw_error err = workbook_close(impl_->wb);
  // The handle is cleared whatever the result, since it is not used after workbook_close.
  impl_->wb = nullptr;
  if (err != LXW_NO_ERROR) throw WriteError(std::string("cannot write workbook: ") + lxw_strerror(err));
  // Binary mode keeps the zip bytes unchanged.
  std::ifstream in(impl_->file.path(), std::ios::binary);
  if (!in) throw WriteError("cannot read the written workbook");
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // An empty file is treated as a failed write.
  if (bytes.empty()) throw WriteError("the written workbook is empty");
  return bytes;
}

std::string CutBytes(std::string_view s, std::size_t max_bytes) {
  if (s.size() <= max_bytes) return std::string(s);
  std::size_t n = max_bytes;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return std::string(s.substr(0, n));
}

std::string ExportTimeText(model::Time t) {
  // The school reads its workbooks in Indonesian, the month's name included.
  static const char* const kMonths[] = {"Januari", "Februari", "Maret",     "April",   "Mei",      "Juni",
                                        "Juli",    "Agustus",  "September", "Oktober", "November", "Desember"};
  // tm_mon is 0 to 11 and indexes kMonths directly.
  const std::tm tm = LocalTm(t);
  char buf[64];
  // buf is far larger than the longest result; snprintf would truncate rather than overflow.
  std::snprintf(buf, sizeof buf, "%02d %s %04d, %02d:%02d WIB", tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900,
                tm.tm_hour, tm.tm_min);
  return buf;
}

std::string ExportNote(model::Time t, const std::string& counts) {
  return "Diekspor pada: " + ExportTimeText(t) + " | Total: " + counts;
}

std::string FileStamp(model::Time t) {
  const std::tm tm = LocalTm(t);
  char buf[32];
  // tm_mon is 0-based and tm_year counts from 1900, so both are adjusted; 14:07:00 on 5 March 2026
  // gives "20260305_140700".
  std::snprintf(buf, sizeof buf, "%04d%02d%02d_%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                tm.tm_min, tm.tm_sec);
  return buf;
}

}  // namespace xlsx
