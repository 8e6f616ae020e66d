// The XLSX reader on packages built part by part, so each case shows exactly
// the XML it reads.

#include <gtest/gtest.h>
#include <zip.h>

#include <map>
#include <string>

#include "internal/utils/xlsx/reader.h"

namespace {

using xlsx::Reader;
using xlsx::ReadError;
using xlsx::Rows;

// A ZIP package in memory from part name -> content.
std::string Zip(const std::map<std::string, std::string>& parts) {
  // The archive is written into an in-memory buffer source. `err` is initialised here so the
  // `zip_error_fini` at the end can release whatever libzip put in it.
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &err);
  // `zip_open_from_source` takes ownership of the source, and `zip_close` later frees it. The
  // extra reference taken here keeps `out` alive after the close so the finished bytes can be read
  // back.
  zip_source_keep(out);
  // `ZIP_TRUNCATE` starts an empty archive in the empty buffer.
  zip_t* z = zip_open_from_source(out, ZIP_TRUNCATE, &err);
  for (const auto& [name, data] : parts) {
    // With a free flag of 0, libzip does not own the part data and reads it only at `zip_close`.
    // That works because `parts` belongs to the caller and outlives this call.
    zip_source_t* s = zip_source_buffer(z, data.data(), data.size(), 0);
    zip_file_add(z, name.c_str(), s, ZIP_FL_OVERWRITE);
  }
  // The central directory is written only here, so the buffer holds a complete package only from
  // this point on.
  zip_close(z);
  // The size is taken by seeking to the end, then the source is rewound and read in one piece.
  zip_source_open(out);
  zip_source_seek(out, 0, SEEK_END);
  zip_int64_t size = zip_source_tell(out);
  zip_source_seek(out, 0, SEEK_SET);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  zip_source_read(out, bytes.data(), static_cast<zip_uint64_t>(size));
  zip_source_close(out);
  // This drops the reference taken by `zip_source_keep`, which frees the buffer.
  zip_source_free(out);
  zip_error_fini(&err);
  return bytes;
}

// The leading and inner spaces let the text be appended straight after an element name, as in
// "<worksheet" + kNs + ">".
const char* kNs = R"( xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
                  R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")";
// The trailing slash lets each relationship type be built by appending its last word
// ("officeDocument", "worksheet", "sharedStrings", "styles").
const char* kRelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// Wraps row XML in the worksheet and sheetData elements, so each test writes only its `<row>`
// elements.
std::string Sheet(const std::string& rows) {
  return std::string("<?xml version=\"1.0\"?><worksheet") + kNs + "><sheetData>" + rows + "</sheetData></worksheet>";
}

// A package whose workbook lists two sheets: "Data" stored as zdata.xml and
// "Panduan" stored as sheet1.xml, so guessing sheet1.xml reads the wrong one.
std::map<std::string, std::string> Package(const std::string& data_rows, const std::string& sst = "",
                                           const std::string& styles = "") {
  std::map<std::string, std::string> p;
  p["[Content_Types].xml"] = "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>";
  // The root relationship is the only link from the package to xl/workbook.xml.
  p["_rels/.rels"] = std::string(
                         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                         "<Relationship Id=\"rId1\" Type=\"") +
                     kRelNs + "officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>";
  // "Data" comes first in `<sheets>` but has the higher sheetId (2), so sheet order must come from
  // document order, not from sheetId.
  p["xl/workbook.xml"] = std::string("<workbook") + kNs +
                         "><sheets><sheet name=\"Data\" sheetId=\"2\" r:id=\"rId7\"/>"
                         "<sheet name=\"Panduan\" sheetId=\"1\" r:id=\"rId3\"/></sheets></workbook>";
  // rId3 uses a target relative to xl/, while rId7 uses an absolute path from the package root, so
  // both kinds of target are resolved.
  std::string rels = std::string(
                         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                         "<Relationship Id=\"rId3\" Type=\"") +
                     kRelNs +
                     "worksheet\" Target=\"worksheets/sheet1.xml\"/>"
                     "<Relationship Id=\"rId7\" Type=\"" +
                     kRelNs + "worksheet\" Target=\"/xl/worksheets/zdata.xml\"/>";
  // The shared strings and styles parts exist only when content is given, and their names are not
  // the usual ones. They can be found only through these relationships.
  if (!sst.empty())
    rels += std::string("<Relationship Id=\"rId8\" Type=\"") + kRelNs + "sharedStrings\" Target=\"strings.xml\"/>";
  if (!styles.empty())
    rels += std::string("<Relationship Id=\"rId9\" Type=\"") + kRelNs + "styles\" Target=\"styles.xml\"/>";
  rels += "</Relationships>";
  p["xl/_rels/workbook.xml.rels"] = rels;
  p["xl/worksheets/sheet1.xml"] = Sheet(R"(<row r="1"><c r="A1" t="inlineStr"><is><t>GUIDE</t></is></c></row>)");
  p["xl/worksheets/zdata.xml"] = Sheet(data_rows);
  if (!sst.empty()) p["xl/strings.xml"] = std::string("<sst") + kNs + ">" + sst + "</sst>";
  if (!styles.empty()) p["xl/styles.xml"] = std::string("<styleSheet") + kNs + ">" + styles + "</styleSheet>";
  return p;
}

// Index 2 is one past the two listed sheets and raises `std::out_of_range`, not `ReadError`.
TEST(XlsxReader, FirstSheetFollowsWorkbookOrderNotFileNames) {
  auto book = Reader::Open(Zip(Package(R"(<row r="1"><c r="A1" t="inlineStr"><is><t>DATA</t></is></c></row>)")));
  EXPECT_EQ(book.SheetNames(), (std::vector<std::string>{"Data", "Panduan"}));
  EXPECT_EQ(book.ReadSheet(0), (Rows{{"DATA"}}));
  EXPECT_EQ(book.ReadSheet(1), (Rows{{"GUIDE"}}));
  EXPECT_THROW(book.ReadSheet(2), std::out_of_range);
}

TEST(XlsxReader, StringKindsSparseCellsAndRows) {
  // Entry 1 joins its two runs and leaves out the phonetic `<rPh>` text. Entry 3 turns its
  // `_x000D_` escape into '\r'. Entry 4's `_x0000_` stays literal, as `want` shows.
  const std::string sst =
      R"(<si><t>Kode</t></si>)"
      R"(<si><r><rPr><b/></rPr><t>Nama </t></r><r><t xml:space="preserve">Lengkap</t></r><rPh><t>ignored</t></rPh></si>)"
      R"(<si><t xml:space="preserve">  spasi  </t></si>)"
      R"(<si><t>baris_x000D_baru</t></si>)"
      R"(<si><t>sandi_x0000_rahasia</t></si>)";
  const std::string rows =
      // Row 1: shared string, rich text, a gap at C, then an inline string with runs in D.
      R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c>)"
      R"(<c r="D1" t="inlineStr"><is><r><t>Kat</t></r><r><t>egori</t></r></is></c></row>)"
      // Row 2 missing; row 3: boolean, formula text, error, blank styled cell at the end.
      R"(<row r="3"><c r="A3" t="b"><v>1</v></c><c r="B3" t="b"><v>0</v></c>)"
      R"(<c r="C3" t="str"><f>A1&amp;"x"</f><v>Kodex</v></c><c r="D3" t="e"><v>#N/A</v></c><c r="E3" s="0"/></row>)"
      // Row 4 without r attributes on its cells; whitespace kept; escaped control character.
      R"(<row><c t="s"><v>2</v></c><c t="s"><v>3</v></c><c t="s"><v>4</v></c></row>)"
      // Trailing empty rows are dropped.
      R"(<row r="9"><c r="A9" t="inlineStr"><is><t></t></is></c></row>)";
  auto book = Reader::Open(Zip(Package(rows, sst)));
  Rows got = book.ReadSheet(0);
  // The missing row 2 reads as an empty row, and the gap at C1 as "". The blank styled E3 and the
  // empty row 9 add nothing at the end. Row 4's cells without references fill A, B, C in turn.
  Rows want = {
      {"Kode", "Nama Lengkap", "", "Kategori"},
      {},
      {"TRUE", "FALSE", "Kodex", "#N/A"},
      {"  spasi  ", "baris\rbaru", "sandi_x0000_rahasia"},  // a NUL is never put in a cell
  };
  EXPECT_EQ(got, want);
  // Asking past the end of a row, here column 7 of a four-cell row, gives "" instead of throwing.
  EXPECT_EQ(xlsx::CellAt(got[0], 7), "");
}

TEST(XlsxReader, NumbersReadAsDisplayed) {
  // `s` indexes `cellXfs`, so s=0..4 map to numFmtId 0, 164 ("00000"), 2, 14 and 165 ("@").
  const std::string styles =
      R"(<numFmts count="2"><numFmt numFmtId="164" formatCode="00000"/><numFmt numFmtId="165" formatCode="@"/></numFmts>)"
      R"(<cellXfs count="5"><xf numFmtId="0"/><xf numFmtId="164"/><xf numFmtId="2"/><xf numFmtId="14"/>)"
      R"(<xf numFmtId="165"/></cellXfs>)";
  const std::string rows =
      R"(<row r="1"><c r="A1"><v>12345</v></c><c r="B1" s="1"><v>123</v></c><c r="C1" s="2"><v>3.14159</v></c>)"
      R"(<c r="D1" s="3"><v>45658</v></c><c r="E1"><v>0.30000000000000004</v></c><c r="F1" s="4"><v>7</v></c>)"
      R"(<c r="G1" t="n"><v>1.5</v></c><c r="H1"><v>1234567890123</v></c><c r="I1" s="99"><v>42</v></c></row>)";
  auto book = Reader::Open(Zip(Package(rows, "", styles)));
  // B1's 123 padded by "00000" gives "00123". C1 under built-in id 2 gives "3.14", and D1 under id
  // 14 gives "01-01-25". E1 prints as the shortest "0.3", and H1 stays in full without an
  // exponent. I1's out-of-range s=99 still reads "42".
  EXPECT_EQ(book.ReadSheet(0),
            (Rows{{"12345", "00123", "3.14", "01-01-25", "0.3", "7", "1.5", "1234567890123", "42"}}));
}

TEST(XlsxReader, NumberFormats) {
  struct Case {
    double value;
    int id;
    const char* code;
    const char* want;
  };
  // An empty `code` means the built-in format `id` applies. For example, 2.675 under id 2 must
  // give "2.68" even though the nearest double lies just below 2.675. In "#,##0 ;(#,##0)" the
  // second section serves negatives without a minus sign. Under "[h]:mm:ss", 0.0625 of a day is
  // 1.5 hours, so "1:30:00". Serial 60 under id 14 is the 29 February 1900 that this date system
  // counts.
  const Case cases[] = {
      {0, 0, "", "0"},
      {-2.5, 0, "", "-2.5"},
      {1234567.891, 4, "", "1,234,567.89"},
      {-1234, 3, "", "-1,234"},
      {0.125, 10, "", "12.50%"},
      {0.5, 9, "", "50%"},
      {2.675, 2, "", "2.68"},
      {12345, 11, "", "1.23E+04"},
      {5, 0, "#,##0 ;(#,##0)", "5 "},
      {-5, 0, "#,##0 ;(#,##0)", "(5)"},
      {0.5, 0, "#.00", ".50"},
      {1.5, 0, "0.0#", "1.5"},
      {1.25, 0, "0.0#", "1.25"},
      {81234567, 0, "0000-0000", "8123-4567"},
      {42, 0, "\"Rp\" #,##0", "Rp 42"},
      {42, 0, "[$Rp-421]#,##0", "Rp42"},
      {45658.5, 0, "dd/mm/yyyy hh:mm", "01/01/2025 12:00"},
      {45658.75, 0, "d mmmm yyyy h:mm AM/PM", "1 January 2025 6:00 PM"},
      {0.0625, 0, "[h]:mm:ss", "1:30:00"},
      {60, 14, "", "02-29-00"},
      {7, 0, "@", "7"},
      {3, 0, "General", "3"},
  };
  for (const auto& c : cases) {
    // Prints the case's inputs on failure, so a failing row of the table can be found.
    EXPECT_EQ(xlsx::FormatNumber(c.value, c.id, c.code), c.want) << c.value << " " << c.id << " " << c.code;
  }
}

// A missing workbook fails at `Open`. A broken sheet, shared-string index 5 with only one entry,
// and a reference "11" without column letters all pass `Open` and fail only at `ReadSheet`.
TEST(XlsxReader, RefusesWhatItCannotRead) {
  auto no_workbook = Package("");
  no_workbook.erase("xl/workbook.xml");
  auto broken_sheet = Package("<row r=\"1\"><c r=\"A1\"><v>1</v></c>");  // unclosed row
  auto bad_shared_index = Package(R"(<row r="1"><c r="A1" t="s"><v>5</v></c></row>)", "<si><t>a</t></si>");
  auto bad_ref = Package(R"(<row r="1"><c r="11" t="inlineStr"><is><t>x</t></is></c></row>)");

  EXPECT_THROW(Reader::Open(""), ReadError);
  EXPECT_THROW(Reader::Open("not a zip file at all"), ReadError);
  try {
    Reader::Open(Zip(no_workbook));
    FAIL() << "opened a package without a workbook";
  } catch (const ReadError& e) {
    EXPECT_STREQ(e.what(), "gagal membaca file excel");
  }
  for (const auto* p : {&broken_sheet, &bad_shared_index, &bad_ref}) {
    auto book = Reader::Open(Zip(*p));
    try {
      book.ReadSheet(0);
      ADD_FAILURE() << "read a broken sheet";
    } catch (const ReadError& e) {
      EXPECT_STREQ(e.what(), "gagal membaca file excel");
    }
  }
}

TEST(XlsxReader, LimitsStopOversizedPackages) {
  // A highly compressible sheet: about 2 MB inflated, a few KB in the package.
  std::string big =
      "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>" + std::string(2u << 20, 'x') + "</t></is></c></row>";
  // The package is checked to be small first, so the failure below comes from the inflated size of
  // the entry, not from the package size.
  std::string package = Zip(Package(big));
  EXPECT_LT(package.size(), 64u * 1024);
  xlsx::ReadLimits small;
  small.max_entry_bytes = 1u << 20;
  // `Open` succeeds, and the 1 MiB entry limit is hit only when the roughly 2 MiB sheet is
  // inflated. Its message differs from the one for broken files.
  auto book = Reader::Open(package, small);
  try {
    book.ReadSheet(0);
    FAIL() << "read past the entry limit";
  } catch (const ReadError& e) {
    EXPECT_STREQ(e.what(), "file excel terlalu besar");
  }

  // With `max_rows` at 3, a sheet whose only row is r=3 reads as three rows: two empty rows, then
  // "ok". A row at 1000000 fails instead of being padded out.
  xlsx::ReadLimits few_rows;
  few_rows.max_rows = 3;
  auto rows =
      Reader::Open(Zip(Package(R"(<row r="3"><c r="A3" t="inlineStr"><is><t>ok</t></is></c></row>)")), few_rows);
  EXPECT_EQ(rows.ReadSheet(0).size(), 3u);
  auto far = Reader::Open(Zip(Package(R"(<row r="1000000"><c r="A1000000" t="inlineStr"><is><t>x</t></is></c></row>)")),
                          few_rows);
  EXPECT_THROW(far.ReadSheet(0), ReadError);
}

// Letters count in base 26 from A=1, minus one. AB is 1*26+2-1 = 27, and XFD is 24*676+6*26+4-1 =
// 16383. A reference with no letters gives -1.
TEST(XlsxReader, ColumnIndex) {
  EXPECT_EQ(xlsx::ColumnIndex("A1"), 0);
  EXPECT_EQ(xlsx::ColumnIndex("Z9"), 25);
  EXPECT_EQ(xlsx::ColumnIndex("AB7"), 27);
  EXPECT_EQ(xlsx::ColumnIndex("XFD1"), 16383);
  EXPECT_EQ(xlsx::ColumnIndex("12"), -1);
}

}  // namespace
