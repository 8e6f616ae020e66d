// The house workbook look and the rule that user text is never a formula.

#include <gtest/gtest.h>
#include <zip.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "internal/utils/text/text.h"
#include "internal/utils/xlsx/reader.h"
#include "internal/utils/xlsx/workbook.h"

namespace {

// One part of a package, "" when absent.
std::string Part(const std::string& bytes, const std::string& name) {
  // The buffer source borrows `bytes`. If the package fails to open, `z` is null and "" comes
  // back, just as for a missing part.
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  zip_t* z = zip_open_from_source(src, ZIP_RDONLY, &err);
  std::string out;
  if (z != nullptr) {
    if (zip_file_t* f = zip_fopen(z, name.c_str(), 0)) {
      char buf[4096];
      zip_int64_t n;
      while ((n = zip_fread(f, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
      zip_fclose(f);
    }
    // `zip_discard` closes a read-only archive without writing anything back.
    zip_discard(z);
  }
  zip_error_fini(&err);
  return out;
}

std::size_t Count(const std::string& hay, const std::string& needle) {
  std::size_t n = 0;
  // The search restarts one byte past each match, so overlapping matches are counted too.
  for (auto p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
  return n;
}

xlsx::Guide SmallGuide() {
  // Its two entries come back under the guide's "Kolom", "Wajib", "Keterangan" header in
  // `ExportLayoutBandingAndGuide`.
  return {"PANDUAN", "Keterangan", {{"Kode", "Ya", "Kode unik"}, {"Nama", "Tidak", "Nama lengkap"}}, 25, 12, 85, ""};
}

TEST(XlsxWorkbook, UserTextIsNeverAFormula) {
  // Each text starts with one of "=", "+", "-" or "@".
  const std::vector<std::string> risky = {"=1+1", "+6281234", "-5", "@SUM(A1:A2)", "=HYPERLINK(\"http://x\",\"y\")"};
  xlsx::Builder b(xlsx::Kind::kExport, "Data");
  b.TitleBlock("=CMD()", "+x", "-y");
  b.Header({{"No", 6, xlsx::Align::kCenter}, {"Teks", 20, xlsx::Align::kLeft}});
  for (const auto& s : risky) b.ExportRow({s});
  b.AddGuide(SmallGuide());
  const std::string bytes = b.Finish();

  // Both `<f>` and `<f ` are searched, so a formula element with attributes is caught as well.
  for (const char* sheet : {"xl/worksheets/sheet1.xml", "xl/worksheets/sheet2.xml"}) {
    const std::string xml = Part(bytes, sheet);
    ASSERT_FALSE(xml.empty()) << sheet;
    EXPECT_EQ(xml.find("<f>"), std::string::npos) << sheet;
    EXPECT_EQ(xml.find("<f "), std::string::npos) << sheet;
  }
  auto rows = xlsx::Reader::Open(bytes).ReadSheet(0);
  // Three title rows, a blank row and the header come before the data, so record i sits at index
  // 5+i.
  ASSERT_EQ(rows.size(), 5u + risky.size());
  EXPECT_EQ(rows[0][0], "=CMD()");
  // Only the subtitle gets `kSubtitlePrefix` in front of it. The title and the note are kept as
  // given.
  EXPECT_EQ(rows[1][0], std::string(xlsx::kSubtitlePrefix) + "+x");
  EXPECT_EQ(rows[2][0], "-y");
  for (std::size_t i = 0; i < risky.size(); ++i) {
    // The builder fills the "No" column itself, counting from 1.
    EXPECT_EQ(rows[5 + i], (xlsx::Row{std::to_string(i + 1), risky[i]}));
  }
}

TEST(XlsxWorkbook, ExportLayoutBandingAndGuide) {
  xlsx::Builder b(xlsx::Kind::kExport, "Data Mapel");
  xlsx::StyleSpec badge;
  badge.bold = true;
  badge.color = 0x1E40AF;
  badge.fill = 0xDBEAFE;
  badge.align = xlsx::Align::kCenter;
  badge.border = xlsx::kDataBorder;
  // `AddStyle` returns an id that a single `Cell` can carry to override its column's style.
  const xlsx::StyleId badge_id = b.AddStyle(badge);
  b.TitleBlock("JUDUL", "Ekspor", "catatan");
  b.Header(
      {{"No", 6, xlsx::Align::kCenter}, {"Kode", 22, xlsx::Align::kCenter}, {"Kategori", 20, xlsx::Align::kCenter}});
  b.ExportRow({"007", xlsx::Cell("Wajib", badge_id)});
  b.ExportRow({"MAT", "Peminatan"});
  b.ExportRow({"", "Muatan Lokal"});
  b.AddGuide(SmallGuide());
  const std::string bytes = b.Finish();

  auto book = xlsx::Reader::Open(bytes);
  ASSERT_EQ(book.SheetNames(), (std::vector<std::string>{"Data Mapel", "Panduan & Referensi"}));
  auto rows = book.ReadSheet(0);
  // Index 4 is sheet row 5, the header. Records follow from row 6, numbered 1, 2, 3.
  EXPECT_EQ(rows[4], (xlsx::Row{"No", "Kode", "Kategori"}));
  EXPECT_EQ(rows[5], (xlsx::Row{"1", "007", "Wajib"}));  // a code keeps its leading zeros: text
  EXPECT_EQ(rows[7], (xlsx::Row{"3", "", "Muatan Lokal"}));
  EXPECT_EQ(book.ReadSheet(1), (xlsx::Rows{{"PANDUAN"},
                                           {},
                                           {"Kolom", "Wajib", "Keterangan"},
                                           {"Kode", "Ya", "Kode unik"},
                                           {"Nama", "Tidak", "Nama lengkap"}}));

  const std::string sheet = Part(bytes, "xl/worksheets/sheet1.xml");
  // The header row spans the three columns at height 26. Each of the three record rows has height
  // 20.
  EXPECT_NE(sheet.find(R"(<row r="5" spans="1:3" ht="26")"), std::string::npos) << sheet;
  EXPECT_EQ(Count(sheet, R"(ht="20")"), 3u);
  EXPECT_EQ(sheet.find("<pane"), std::string::npos);  // only the student export freezes
  const std::string guide = Part(bytes, "xl/worksheets/sheet2.xml");
  // The guide sheet uses height 22 exactly twice.
  EXPECT_EQ(Count(guide, R"(ht="22")"), 2u);

  const std::string styles = Part(bytes, "xl/styles.xml");
  // Colours are written as ARGB with an opaque "FF" alpha, so `badge.fill` 0xDBEAFE appears as
  // FFDBEAFE.
  EXPECT_NE(styles.find("FF1E293B"), std::string::npos);         // dark header fill
  EXPECT_NE(styles.find("FFF8FAFC"), std::string::npos);         // banded fill
  EXPECT_NE(styles.find("FFDBEAFE"), std::string::npos);         // the badge
  EXPECT_NE(styles.find(R"(wrapText="1")"), std::string::npos);  // export headers wrap

  // Row 7 (the second record) is banded, rows 6 and 8 are not: their cells use
  // different style indexes for the same column.
  auto style_of = [&](const std::string& ref) {
    // Finds the cell's r attribute, then the first s attribute after it, and returns the value up
    // to the closing quote. This expects s to follow r inside the same `<c>` element.
    auto p = sheet.find("r=\"" + ref + "\"");
    auto s = sheet.find("s=\"", p);
    return sheet.substr(s + 3, sheet.find('"', s + 3) - s - 3);
  };
  EXPECT_EQ(style_of("B6"), style_of("B8"));
  EXPECT_NE(style_of("B6"), style_of("B7"));
  EXPECT_NE(style_of("C6"), style_of("C8"));  // the badge overrides the column style
}

TEST(XlsxWorkbook, TemplateHeaderDoesNotWrapAndStudentExportFreezes) {
  xlsx::Builder t(xlsx::Kind::kTemplate, "Data Siswa");
  t.TitleBlock("TEMPLATE", "Format", xlsx::kTemplateNote);
  t.Header({{"NIS", 15, xlsx::Align::kCenter}});
  t.SampleRow({"12345"});
  t.AddGuide(SmallGuide());
  const std::string tpl = t.Finish();
  // Template headers carry no `wrapText` anywhere in the styles, unlike export headers.
  EXPECT_EQ(Part(tpl, "xl/styles.xml").find("wrapText"), std::string::npos);
  // The guide sheet's name depends on the kind: "Referensi & Panduan" for a template, "Panduan &
  // Referensi" for an export.
  EXPECT_EQ(xlsx::Reader::Open(tpl).SheetNames()[1], "Referensi & Panduan");

  xlsx::Builder e(xlsx::Kind::kExport, "Data Siswa");
  e.TitleBlock("DATA", "Ekspor", "x");
  e.Header({{"No", 6, xlsx::Align::kCenter}});
  e.FreezeTitleAndHeader();
  e.AddGuide(SmallGuide());
  const std::string sheet = Part(e.Finish(), "xl/worksheets/sheet1.xml");
  // A `ySplit` of 5 freezes the three title rows, the blank row and the header. Scrolling starts
  // at A6, the first record.
  EXPECT_NE(sheet.find(R"(<pane ySplit="5" topLeftCell="A6" activePane="bottomLeft" state="frozen"/>)"),
            std::string::npos)
      << sheet;
}

// Sets the process zone for one test and puts the old one back.
class ZoneGuard {
 public:
  explicit ZoneGuard(const char* zone) {
    // The old value is copied before `setenv`, because the pointer from `getenv` may not survive
    // the change.
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", zone, 1);
    // `tzset` makes the local-time functions pick up the new TZ at once.
    tzset();
  }
  ~ZoneGuard() {
    // An unset TZ is restored by unsetting it, so "unset" and "empty" stay distinct.
    if (old_)
      setenv("TZ", old_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

TEST(XlsxWorkbook, TimeTexts) {
  ZoneGuard zone("Asia/Jakarta");
  // 2026-03-05 07:07:09 UTC is 14:07:09 in Jakarta.
  const model::Time t =
      model::DateUTC(2026, 3, 5) + std::chrono::hours(7) + std::chrono::minutes(7) + std::chrono::seconds(9);
  // Jakarta is UTC+7, so 07:07 UTC reads as 14:07 and is marked WIB.
  EXPECT_EQ(xlsx::ExportTimeText(t), "05 Maret 2026, 14:07 WIB");
  EXPECT_EQ(xlsx::ExportNote(t, "0 Mapel"), "Diekspor pada: 05 Maret 2026, 14:07 WIB | Total: 0 Mapel");
  // Month names are Indonesian all year round.
  EXPECT_EQ(xlsx::ExportTimeText(model::DateUTC(2026, 8, 17) + std::chrono::hours(3)), "17 Agustus 2026, 10:00 WIB");
  // 03:00 UTC gives 10:00 local. The day is printed with two digits, and the month name is used in
  // place of a number.
  EXPECT_EQ(xlsx::ExportTimeText(model::DateUTC(2026, 5, 2) + std::chrono::hours(3)), "02 Mei 2026, 10:00 WIB");
  // The stamp is the local date and time as yyyymmdd_hhmmss, with no separators inside either
  // part.
  EXPECT_EQ(xlsx::FileStamp(t), "20260305_140709");
}

}  // namespace

namespace {

TEST(XlsxWorkbook, CutsEndOnACharacterBoundaryAndTextIsValidUtf8) {
  struct Case {
    std::string in;
    std::size_t max;
    std::string out;
  } cuts[] = {
      {"abc", 5, "abc"},
      {"abcdef", 3, "abc"},
      {"ab\xC3\xA9", 3, "ab"},                          // é would be split: left out whole
      {"ab\xC3\xA9", 4, "ab\xC3\xA9"},                  // fits exactly
      {"a\xF0\x9F\x93\x8A", 4, "a"},                    // a four-byte emoji
      {"\xE2\x9C\x85\xE2\x9C\x85", 5, "\xE2\x9C\x85"},  // two three-byte signs
      {"", 0, ""},
  };
  // A character that would cross `max` is dropped whole. Two three-byte signs under a limit of 5
  // keep only the first, since the second would end at byte 6.
  for (const auto& c : cuts) EXPECT_EQ(xlsx::CutBytes(c.in, c.max), c.out) << c.in << " " << c.max;

  struct Fix {
    std::string in, out;
  } fixes[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9 \xF0\x9F\x94\x91", "caf\xC3\xA9 \xF0\x9F\x94\x91"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},                                     // a stray byte
      {"ab\xC3", "ab\xEF\xBF\xBD"},              // a character cut short at the end
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // an overlong form
  };
  // Each byte that cannot start or continue a valid sequence becomes EF BF BD. The two-byte
  // overlong form gives two replacements, one per byte.
  for (const auto& f : fixes) EXPECT_EQ(text::ValidUtf8(f.in), f.out) << f.in;

  // The free layout: a text with a broken character is written, and reads back
  // with the replacement character instead of breaking the sheet.
  xlsx::Builder b(xlsx::Kind::kFree, "Satu");
  // Rows and columns are zero-based here, so (0, 0) is A1.
  b.WriteText(0, 0, "Nilai \xC3");
  b.AddSheet("Dua");
  // Rows 0 to 0 and columns 0 to 2 merge into A1:C1, as checked below.
  b.MergeText(0, 0, 0, 2, "gabung");
  const std::string bytes = b.Finish();
  auto reader = xlsx::Reader::Open(bytes);
  EXPECT_EQ(reader.ReadSheet(0)[0][0], "Nilai \xEF\xBF\xBD");
  EXPECT_EQ(reader.ReadSheet(1)[0][0], "gabung");
  EXPECT_NE(Part(bytes, "xl/worksheets/sheet2.xml").find("<mergeCell ref=\"A1:C1\"/>"), std::string::npos);
}

TEST(XlsxWorkbook, RowOrderWritesTheSameCellsAndRefusesEarlierRows) {
  // The same sheet in both modes: texts (one beyond ASCII, one broken), a
  // number, a one-row merge and heights read back alike.
  auto write = [](xlsx::RowOrder order) {
    xlsx::Builder b(xlsx::Kind::kFree, "Satu", order);
    xlsx::StyleSpec spec;
    spec.bold = true;
    const auto bold = b.AddStyle(spec);
    b.WriteText(0, 0, "Judul", bold);
    b.SetRowHeight(0, 24);
    b.MergeText(1, 0, 1, 2, "gabung", bold);
    b.WriteText(1, 3, "kanan");
    b.WriteText(2, 1, "caf\xC3\xA9 \xF0\x9F\x94\x91");
    // Column 0 comes after column 1 in the same row, and in-order mode must still accept it, since
    // the row is not yet closed.
    b.WriteText(2, 0, "Nilai \xC3");  // an earlier column of the current row
    b.WriteNumber(3, 2, 7.5);
    b.AddSheet("Dua");
    b.WriteText(0, 0, "A");
    return b.Finish();
  };
  const std::string any = write(xlsx::RowOrder::kAnyOrder);
  const std::string in_order = write(xlsx::RowOrder::kInOrder);
  for (const std::string* bytes : {&any, &in_order}) {
    auto reader = xlsx::Reader::Open(*bytes);
    // Both modes must read back the same cells. The merged row reads its text in A2 and "" for B2
    // and C2, and the number at C4 reads "7.5".
    EXPECT_EQ(reader.ReadSheet(0), (xlsx::Rows{{"Judul"},
                                               {"gabung", "", "", "kanan"},
                                               {"Nilai \xEF\xBF\xBD", "caf\xC3\xA9 \xF0\x9F\x94\x91"},
                                               {"", "", "7.5"}}));
    EXPECT_EQ(reader.ReadSheet(1), (xlsx::Rows{{"A"}}));
    const std::string xml = Part(*bytes, "xl/worksheets/sheet1.xml");
    EXPECT_NE(xml.find("<mergeCell ref=\"A2:C2\"/>"), std::string::npos);
    EXPECT_NE(xml.find("ht=\"24\""), std::string::npos);
  }
  // Texts live in their cells in row order.
  EXPECT_NE(Part(in_order, "xl/worksheets/sheet1.xml").find("inlineStr"), std::string::npos);
  // In-order output keeps its texts inline, so the package has no shared strings part and `Part`
  // returns "".
  EXPECT_TRUE(Part(in_order, "xl/sharedStrings.xml").empty());

  // A row already written can take neither a cell nor a height.
  xlsx::Builder b(xlsx::Kind::kFree, "Satu", xlsx::RowOrder::kInOrder);
  // Writing row 1 closes row 0, so every later change to row 0 throws `WriteError`. The current
  // row 1 can still take a height.
  b.WriteText(0, 0, "a");
  b.WriteText(1, 0, "b");
  EXPECT_THROW(b.WriteText(0, 1, "c"), xlsx::WriteError);
  EXPECT_THROW(b.WriteNumber(0, 1, 1), xlsx::WriteError);
  EXPECT_THROW(b.SetRowHeight(0, 30), xlsx::WriteError);
  b.SetRowHeight(1, 30);
}

}  // namespace
