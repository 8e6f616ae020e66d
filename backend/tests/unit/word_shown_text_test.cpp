// What a Word document shows, read on hand-written WordprocessingML as Word
// writes it: hidden text (directly, from styles and their bases, from the
// document defaults) left out but for keys, struck text kept struck, soft
// returns kept as line breaks, tables without borders kept so, and content
// embedded with w:altChunk (a .docx or HTML) read where it stands.

#include <gtest/gtest.h>

#include "internal/service/errors.h"
#include "internal/service/word/alt_chunks.h"
#include "internal/service/word/line_grammar.h"
#include "internal/service/word/numbering.h"
#include "internal/service/word/pattern.h"
#include "internal/service/word/word_shown.h"
#include "internal/service/word/word_xml.h"
#include "internal/utils/text/text.h"
#include "tests/support/wordml.h"

namespace {

using namespace word;
using wordml::P;
using wordml::R;
// Checks readAsShown and shownToLines on WordprocessingML built with wordml::P and R. What shows
// is kept, and hidden text is dropped except where a key line needs it. Strike, character styles,
// soft returns, table borders, visible marks, merged cells, footnotes and embedded chunks all come
// through as HTML lines. Shown is the common path: it builds a numbering engine, reads the body as
// shown, turns that into DocumentLines, and keeps the trimmed non-empty lines and warnings
// rendered as text. Some tests pass the lines on to ReadQuestionLines and placeAsides to check the
// stored question.
const std::string kVanish = "<w:vanish/>";
// A paragraph whose mark is hidden.
const std::string kHiddenMark = "<w:rPr><w:vanish/></w:rPr>";
// A w:style of the given type and id; inner holds the basedOn and rPr each case needs.
std::string Style(const std::string& type, const std::string& id, const std::string& inner) {
  return "<w:style w:type=\"" + type + "\" w:styleId=\"" + id + "\">" + inner + "</w:style>";
}
// Every styles part holds a default Normal paragraph style, which the Rahasia style is based on.
// defaults, when given, become the document-wide run properties; the hidden-defaults check passes
// kVanish there to hide every run.
std::string Styles(const std::string& styles, const std::string& defaults = "") {
  return "<w:styles>" +
         (defaults.empty()
              ? ""
              : "<w:docDefaults><w:rPrDefault><w:rPr>" + defaults + "</w:rPr></w:rPrDefault></w:docDefaults>") +
         "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:name w:val=\"Normal\"/></w:style>" +
         styles + "</w:styles>";
}

struct Lines {
  std::vector<std::string> lines;  // non-empty, trimmed
  // Each warning as its line number, then "* " or ": ", then its text.
  std::vector<std::string> warnings;
  // Kept whole for tests that read tables, soft flags or lists, or pass the lines on to
  // ReadQuestionLines.
  DocumentLines doc;
};
Lines Shown(const std::string& body, const ShownParts& parts = {}, const ImageMap& images = {}) {
  // The numbering string is empty, so any list numbers here come from the styles part alone.
  auto engine = NewWordNumberingEngine("", parts.styles);
  Lines out;
  out.doc = shownToLines(readAsShown(body, images, parts), images, engine);
  for (const auto& l : out.doc.lines) {
    const std::string t = text::Trim(l);
    if (!t.empty()) out.lines.push_back(t);
  }
  for (const auto& w : out.doc.warnings) {
    // w.index selects the text in warning_texts. When that index is also in anywhere, the warning
    // belongs to no single place and is shown with "*".
    out.warnings.push_back(std::to_string(w.line) + (out.doc.anywhere.count(w.index) ? "* " : ": ") +
                           out.doc.warning_texts.at(w.index));
  }
  return out;
}

TEST(WordHiddenText, LeftOutButForKeys) {
  // Rahasia hides through its rPr and RahasiaKecil inherits that through basedOn. Terbuka is based
  // on Rahasia but switches vanish off. CatatanGuru hides as a character style, and Pemisah sets
  // specVanish. The cases pick these styles by id.
  const std::string styles =
      Styles(Style("paragraph", "Rahasia", "<w:basedOn w:val=\"Normal\"/><w:rPr><w:vanish/></w:rPr>") +
             Style("paragraph", "RahasiaKecil", "<w:basedOn w:val=\"Rahasia\"/>") +
             Style("paragraph", "Terbuka", "<w:basedOn w:val=\"Rahasia\"/><w:rPr><w:vanish w:val=\"0\"/></w:rPr>") +
             Style("character", "CatatanGuru", "<w:rPr><w:vanish/></w:rPr>") +
             Style("character", "Pemisah", "<w:rPr><w:specVanish/></w:rPr>"));
  // Opening of a paragraph-style reference; each case closes it with the style id and "\"/>".
  const std::string pstyle = "<w:pStyle w:val=\"";
  // What shows of a body: the trimmed non-empty lines, compared in order.
  struct Case {
    const char* what;
    std::string body;
    std::vector<std::string> lines;
  } cases[] = {
      {"a hidden teacher's note in the question",
       P(R("1. Ibu kota Jawa Barat adalah") + R(" (catatan: sering salah)", kVanish)),
       {"1. Ibu kota Jawa Barat adalah"}},
      {"a hidden marker after the right option",
       P(R("B. Bandung") + R(" \xE2\x86\x90 jawaban", kVanish)),
       {"B. Bandung"}},
      {"a hidden fifth option with its mark", P(R("D. Bogor")) + P(R("E. Badung", kVanish), kHiddenMark), {"D. Bogor"}},
      {"a hidden mark joins the next paragraph",
       P(R("Ibu kota provinsi"), kHiddenMark) + P(R(" Jawa Barat")),
       {"Ibu kota provinsi Jawa Barat"}},
      {"a hidden key line is still the key",
       P(R("D. Bogor")) + P(R("Kunci: B", kVanish), kHiddenMark) + P(R("2. Soal berikutnya")),
       {"D. Bogor", "Kunci: B", "2. Soal berikutnya"}},
      {"a hidden key after a soft return in an option",
       P(R("D. Bogor") + "<w:r><w:rPr><w:vanish/></w:rPr><w:br/><w:t>Jawaban: B</w:t></w:r>"),
       {"D. Bogor", "Jawaban: B"}},
      {"a hidden key without its value is no key", P(R("Kunci: ") + R("B", kVanish)), {"Kunci:"}},
      {"a hidden explanation", P(R("Pembahasan: karena", kVanish), kHiddenMark) + P(R("Kunci: A")), {"Kunci: A"}},
      {"hidden through a paragraph style's base",
       P(R("Catatan untuk guru"), pstyle + "RahasiaKecil\"/>") + P(R("A. satu")),
       {"A. satu"}},
      {"a base's hidden text switched off", P(R("tampil"), pstyle + "Terbuka\"/>"), {"tampil"}},
      {"hidden through a character style", P(R("Soal") + R(" guru", "<w:rStyle w:val=\"CatatanGuru\"/>")), {"Soal"}},
      {"a run's own setting beats its style",
       P(R("Soal") + R(" tampil", "<w:rStyle w:val=\"CatatanGuru\"/><w:vanish w:val=\"false\"/>")),
       {"Soal tampil"}},
      {"hidden in the paragraph style and in the character style is shown (a toggle)",
       P(R("tampil", "<w:rStyle w:val=\"CatatanGuru\"/>"), pstyle + "Rahasia\"/>"),
       {"tampil"}},
      {"a style separator (w:specVanish on the mark) runs on",
       P(R("Judul"), "<w:rPr><w:specVanish/></w:rPr>") + P(R(" isi")) +
           P(R("a") + R("b", "<w:rStyle w:val=\"Pemisah\"/>")),
       {"Judul isi", "a"}},
      {"a hidden text box and footnote go with their run",
       P(R("Teks") + "<w:r><w:rPr><w:vanish/></w:rPr><w:footnoteReference w:id=\"1\"/></w:r>" +
         "<w:r><w:rPr><w:vanish/></w:rPr><w:drawing><wps:txbx><w:txbxContent>" + P(R("kotak")) +
         "</w:txbxContent></wps:txbx></w:drawing></w:r>"),
       {"Teks"}},
  };
  // Every case reads with the same styles part. The hidden-key cases keep "Kunci: B" and "Jawaban:
  // B" although hidden, while a hidden "B" after a shown "Kunci: " is dropped and leaves "Kunci:".
  for (const auto& c : cases) EXPECT_EQ(Shown(c.body, {.styles = styles}).lines, c.lines) << c.what;

  // A list item hidden whole still takes its number, as in Word: the items after it count on.
  const std::string letters =
      "<w:numbering><w:abstractNum w:abstractNumId=\"0\"><w:lvl w:ilvl=\"0\"><w:numFmt w:val=\"upperLetter\"/>"
      "<w:lvlText w:val=\"%1.\"/></w:lvl></w:abstractNum><w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/>"
      "</w:num></w:numbering>";
  const std::string item = "<w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"1\"/></w:numPr>";
  // This numbering gives level 0 upper-case letters followed by a dot.
  auto engine = NewWordNumberingEngine(letters);
  // The hidden middle item still takes B, so the third shows as C and the list reads A, then C.
  const DocumentLines listed = shownToLines(
      readAsShown(P(R("satu"), item) + P(R("dua", kVanish), item + kHiddenMark) + P(R("tiga"), item), {}, {}), {},
      engine);
  std::vector<std::string> items;
  for (const auto& l : listed.lines) {
    if (!text::Trim(l).empty()) items.push_back(text::Trim(l));
  }
  EXPECT_EQ(items, (std::vector<std::string>{"A. satu", "C. tiga"}));
  // The same engine is read again and keeps counting. satu, dua and tiga took A, B and C, so here
  // the hidden dua takes D and tiga shows as E.
  EXPECT_EQ(cleanXmlToHtml(readAsShown(P(R("dua", kVanish), item + kHiddenMark) + P(R("tiga"), item), {}, {}).xml,
                           nullptr, &engine),
            "E. tiga");

  // Hidden by the document defaults: only what a style or the run shows again.
  const std::string hidden_defaults = Styles(Style("paragraph", "Tampil", "<w:rPr><w:vanish/></w:rPr>"), kVanish);
  // Defaults hide every run, so "tersembunyi" goes. Tampil's own vanish turns that off again, as
  // in the toggle case above. "juga" shows because its run and its paragraph mark both set vanish
  // to 0.
  EXPECT_EQ(Shown(P(R("tersembunyi")) + P(R("tampil"), pstyle + "Tampil\"/>") +
                      P(R("juga", "<w:vanish w:val=\"0\"/>"), "<w:rPr><w:vanish w:val=\"0\"/></w:rPr>"),
                  {.styles = hidden_defaults})
                .lines,
            (std::vector<std::string>{"tampil", "juga"}));
}

TEST(WordHiddenText, KeysOfTheTableAndTcExamLayoutsStay) {
  const std::string hidden = "<w:rPr><w:vanish/></w:rPr>";
  // A two-cell row whose value is always hidden, paragraph mark included. hide_label hides the
  // label cell the same way.
  auto row = [&](const std::string& label, const std::string& value, bool hide_label) {
    return "<w:tr><w:tc>" + P(R(label, hide_label ? kVanish : ""), hide_label ? hidden : "") + "</w:tc><w:tc>" +
           P(R(value, kVanish), hidden) + "</w:tc></w:tr>";
  };
  const ShownDocument table = readAsShown("<w:tbl>" + row("TIPE", "PG", false) + row("KJ", "B", false) +
                                              row("Kunci Jawaban", "C", true) + row("A", "catatan", false) + "</w:tbl>",
                                          {}, {});
  // Cell ends become "|" and every tag is stripped. A hidden value survives only beside a key
  // label, KJ or Kunci Jawaban, even when that label is hidden itself; beside TIPE and A the
  // hidden value goes.
  EXPECT_EQ(stripTagsExcept(ReplaceAllText(table.xml, "</w:tc>", "|"), ""), "TIPE||KJ|B|Kunci Jawaban|C|A||");

  // A question in the "Q:1)" and "A:)" layout, where the hidden "RIGHT: A" line is kept as that
  // layout's key.
  const std::string tc = P(R("Q:1) Ibu kota Indonesia adalah")) + P(R("A:) Jakarta")) + P(R("B:) Bandung")) +
                         P(R("RIGHT: A", kVanish), hidden);
  EXPECT_EQ(stripTagsExcept(ReplaceAllText(readAsShown(tc, {}, {}).xml, "</w:p>", "|"), ""),
            "Q:1) Ibu kota Indonesia adalah|A:) Jakarta|B:) Bandung|RIGHT: A|");
  // In the free-text layout "RIGHT:" is no key: hidden, it goes.
  EXPECT_EQ(Shown(P(R("1. Soal")) + P(R("RIGHT: A", kVanish), hidden)).lines, std::vector<std::string>{"1. Soal"});
}

TEST(WordStruckText, StoredStruckFromRunsAndStyles) {
  // Coret strikes as a character style. Salah double-strikes as a paragraph style, and SalahJuga
  // inherits that through basedOn.
  const std::string styles = Styles(Style("character", "Coret", "<w:rPr><w:strike/></w:rPr>") +
                                    Style("paragraph", "Salah", "<w:rPr><w:dstrike/></w:rPr>") +
                                    Style("paragraph", "SalahJuga", "<w:basedOn w:val=\"Salah\"/>"));
  struct Case {
    const char* what;
    std::string body;
    // The expected lines fix the nesting order: b innermost, then s, then sup. Both strike and
    // dstrike become the same <s>.
    std::vector<std::string> lines;
  } cases[] = {
      {"struck and double-struck runs",
       P(R("Harga sepatu ") + R("Rp200.000", "<w:strike/>") + R(" Rp150.000")) + P(R("C. 12", "<w:dstrike/>")),
       {"Harga sepatu <s>Rp200.000</s> Rp150.000", "<s>C. 12</s>"}},
      {"a strike switched off", P(R("tetap", "<w:strike w:val=\"0\"/>")), {"tetap"}},
      {"with bold and superscript",
       P(R("x", "<w:b/><w:strike/><w:vertAlign w:val=\"superscript\"/>")),
       {"<sup><s><b>x</b></s></sup>"}},
      {"struck by a character style", P(R("Kata ") + R("baku", "<w:rStyle w:val=\"Coret\"/>")), {"Kata <s>baku</s>"}},
      {"struck by a paragraph style's base, also a run without properties",
       P("<w:r><w:t>dicoret</w:t></w:r>", "<w:pStyle w:val=\"SalahJuga\"/>"),
       {"<s>dicoret</s>"}},
      {"a run's own setting beats its style",
       P(R("tidak", "<w:rStyle w:val=\"Coret\"/><w:strike w:val=\"0\"/>")),
       {"tidak"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Shown(c.body, {.styles = styles}).lines, c.lines) << c.what;
  // Table cells and the other layouts format runs the same way.
  EXPECT_EQ(cleanXmlToHtml(P(R("lama", "<w:dstrike/>") + R(" baru")), nullptr, nullptr), "<s>lama</s> baru");
}

// A teacher's template with styles for powers and indices: what a character
// style (through its bases) makes of a run is stored as if set on the run.
TEST(WordCharacterStyles, LendTheirEffectsThroughTheirBases) {
  // Pangkat raises text, and PangkatMerah adds a colour on top of it. Biasa sets the alignment
  // back to baseline over its base. Tegas sets bold, italic and underline, and Judul bolds at
  // paragraph level.
  const std::string styles = Styles(
      Style("character", "Pangkat", "<w:rPr><w:vertAlign w:val=\"superscript\"/></w:rPr>") +
      Style("character", "PangkatMerah", "<w:basedOn w:val=\"Pangkat\"/><w:rPr><w:color w:val=\"FF0000\"/></w:rPr>") +
      Style("character", "Indeks", "<w:rPr><w:vertAlign w:val=\"subscript\"/></w:rPr>") +
      Style("character", "IndeksKimia", "<w:basedOn w:val=\"Indeks\"/>") +
      Style("character", "Biasa", "<w:basedOn w:val=\"Pangkat\"/><w:rPr><w:vertAlign w:val=\"baseline\"/></w:rPr>") +
      Style("character", "Tegas", "<w:rPr><w:b/><w:i/><w:u w:val=\"single\"/></w:rPr>") +
      Style("character", "TegasTurunan", "<w:basedOn w:val=\"Tegas\"/>") +
      Style("paragraph", "Judul", "<w:rPr><w:b/></w:rPr>"));
  // up and down apply the derived styles, so each case checks an effect that arrives only through
  // basedOn.
  const auto up = [](const std::string& t) { return R(t, "<w:rStyle w:val=\"PangkatMerah\"/>"); };
  const auto down = [](const std::string& t) { return R(t, "<w:rStyle w:val=\"IndeksKimia\"/>"); };
  // Expected lines nest u outside i outside b. Bold set by both the paragraph style and the run's
  // style cancels, leaving italic and underline.
  struct Case {
    const char* what;
    std::string body;
    std::vector<std::string> lines;
  } cases[] = {
      {"powers through a base style", P(R("5") + up("3") + R(" + 2") + up("2")), {"5<sup>3</sup> + 2<sup>2</sup>"}},
      {"indices through a base style", P(R("H") + down("2") + R("SO") + down("4")), {"H<sub>2</sub>SO<sub>4</sub>"}},
      {"an ion's charge", P(R("Fe") + up("2+")), {"Fe<sup>2+</sup>"}},
      {"the nearest style that names the alignment decides", P(R("x") + R("2", "<w:rStyle w:val=\"Biasa\"/>")), {"x2"}},
      {"the run's own alignment beats its style",
       P(R("x") + R("2", "<w:rStyle w:val=\"Pangkat\"/><w:vertAlign w:val=\"baseline\"/>")),
       {"x2"}},
      {"bold, italic and underline through a base",
       P(R("awas", "<w:rStyle w:val=\"TegasTurunan\"/>")),
       {"<u><i><b>awas</b></i></u>"}},
      {"bold from the style switched off on the run",
       P(R("awas", "<w:rStyle w:val=\"Tegas\"/><w:b w:val=\"0\"/>")),
       {"<u><i>awas</i></u>"}},
      {"bold in the paragraph's style and the run's is off",
       P(R("awas", "<w:rStyle w:val=\"Tegas\"/>"), "<w:pStyle w:val=\"Judul\"/>"),
       {"<u><i>awas</i></u>"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Shown(c.body, {.styles = styles}).lines, c.lines) << c.what;
}

TEST(WordSoftReturns, KeepTheirLineBreakInOptions) {
  const Lines read =
      Shown(P(R("1. Kota di Jawa Barat adalah")) + P(R("A. Bandung") + "<w:r><w:br/></w:r>" + R("ibu kota provinsi")) +
            P(R("B. Bogor") + "<w:r><w:cr/></w:r>" + R("kota hujan")) +
            P(R("C. Depok") + "<w:r><w:br w:type=\"page\"/></w:r>" + R("kota baru")) + P(R("Kunci: A")) +
            P(R("Pembahasan: Bandung") + "<w:r><w:br w:type=\"textWrapping\"/></w:r>" + R("ibu kota")));
  const DocumentLines& doc = read.doc;
  // soft runs parallel to lines, one flag per line; a set flag marks a line that began after a
  // soft return.
  ASSERT_EQ(doc.lines.size(), doc.soft.size());
  std::vector<std::string> soft;
  for (std::size_t i = 0; i < doc.lines.size(); ++i) {
    if (doc.soft[i]) soft.push_back(text::Trim(doc.lines[i]));
  }
  // w:br, with or without type textWrapping, and w:cr count as soft. The page break does not, so
  // "kota baru" is missing from this list.
  EXPECT_EQ(soft, (std::vector<std::string>{"ibu kota provinsi", "kota hujan", "ibu kota"}));

  // Passing doc.soft makes ReadQuestionLines join a soft line to the line before it with <br>.
  const ReadResult r = ReadQuestionLines(doc.lines, doc.tables, nullptr, doc.lists, doc.soft);
  ASSERT_EQ(r.drafts.size(), 1u);
  const QuestionDraft& q = r.drafts[0];
  EXPECT_EQ(q.options.at("A"), "Bandung<br>ibu kota provinsi");
  EXPECT_EQ(q.options.at("B"), "Bogor<br>kota hujan");
  EXPECT_EQ(q.options.at("C"), "Depok kota baru");  // a page break is read as a paragraph's end
  EXPECT_EQ(q.explanation, "Bandung<br>ibu kota");
  // Without the soft returns the same lines join as paragraphs do.
  EXPECT_EQ(ReadQuestionLines(doc.lines, doc.tables, nullptr, doc.lists).drafts[0].options.at("A"),
            "Bandung ibu kota provinsi");
}

TEST(WordTableBorders, TablesWithoutBordersStaySo) {
  // TableNormal is the default table style and sets only a cell margin. TableGrid draws every
  // side. GridTable1Light draws only a first-row bottom border, through tblStylePr.
  const std::string styles = Styles(
      "<w:style w:type=\"table\" w:default=\"1\" w:styleId=\"TableNormal\"><w:tblPr><w:tblCellMar><w:left "
      "w:w=\"108\" w:type=\"dxa\"/></w:tblCellMar></w:tblPr></w:style>" +
      Style("table", "TableGrid",
            "<w:basedOn w:val=\"TableNormal\"/><w:tblPr><w:tblBorders><w:top w:val=\"single\" w:sz=\"4\"/><w:left "
            "w:val=\"single\"/><w:bottom w:val=\"single\"/><w:right w:val=\"single\"/><w:insideH "
            "w:val=\"single\"/><w:insideV w:val=\"single\"/></w:tblBorders></w:tblPr>") +
      Style("table", "GridTable1Light",
            "<w:basedOn w:val=\"TableNormal\"/><w:tblStylePr w:type=\"firstRow\"><w:tcPr><w:tcBorders><w:bottom "
            "w:val=\"single\" w:sz=\"12\"/></w:tcBorders></w:tcPr></w:tblStylePr>"));
  // Every side switched off, one of them with nil; the expected result treats nil the same as
  // none.
  const std::string none =
      "<w:tblBorders><w:top w:val=\"none\"/><w:left w:val=\"nil\"/><w:bottom w:val=\"none\"/><w:right "
      "w:val=\"none\"/><w:insideH w:val=\"none\"/><w:insideV w:val=\"none\"/></w:tblBorders>";
  // A one-cell table; tc_pr, when given, becomes the cell's tcPr.
  auto table = [](const std::string& tbl_pr, const std::string& tc_pr = "") {
    return "<w:tbl><w:tblPr>" + tbl_pr + "</w:tblPr><w:tr><w:tc>" +
           (tc_pr.empty() ? "" : "<w:tcPr>" + tc_pr + "</w:tcPr>") + P(R("sel")) + "</w:tc></w:tr></w:tbl>";
  };
  struct Case {
    const char* what;
    std::string body, styles;
    bool borders;
  } cases[] = {
      {"no borders anywhere (Word's Normal Table)", table(""), styles, false},
      {"no borders and no styles part", table(""), "", false},
      {"every side none or nil", table(none), "", false},
      {"Table Grid", table("<w:tblStyle w:val=\"TableGrid\"/>"), styles, true},
      {"Table Grid with its borders taken off", table("<w:tblStyle w:val=\"TableGrid\"/>" + none), styles, false},
      {"one side drawn", table("<w:tblBorders><w:bottom w:val=\"single\"/></w:tblBorders>"), "", true},
      {"a cell's own border", table("", "<w:tcBorders><w:top w:val=\"single\"/></w:tcBorders>"), "", true},
      {"a style's header line", table("<w:tblStyle w:val=\"GridTable1Light\"/>"), styles, true},
      {"a style that is missing", table("<w:tblStyle w:val=\"Hilang\"/>"), styles, false},
  };
  // A style id absent from the styles part falls back to no borders, and so does a table read with
  // no styles part at all.
  for (const auto& c : cases) {
    const Lines read = Shown(P(R("Perhatikan tabel.")) + c.body, {.styles = c.styles});
    // The one table in the body is held in doc.tables under the [CBT_TABLE_0] placeholder.
    const std::string html = read.doc.tables.at("[CBT_TABLE_0]");
    EXPECT_EQ(html.find("border=\"1\"") != std::string::npos, c.borders) << c.what << ": " << html;
    // Both checks together keep a table from passing with both markers or with neither.
    EXPECT_EQ(html.find("border:none") != std::string::npos, !c.borders) << c.what << ": " << html;
  }
}

TEST(WordEmbedded, HtmlChunksBecomeParagraphsRunsAndTables) {
  struct Case {
    const char* what;
    std::string html;
    std::vector<std::string> lines;  // the lines of the WordprocessingML made of it
    // Sentences HtmlChunkToWordXml appends for content it leaves out; only the picture case
    // expects one.
    std::vector<std::string> drops;
  } cases[] = {
      {"paragraphs, breaks and formatting",
       "<html><head><title>Soal</title><style>p{color:red}</style><script>if (a<b) x();</script></head><body>"
       "<p>1. Harga <b>sepatu</b> <s>Rp200.000</s> Rp150.000<br>setelah diskon</p><div>A. x<sup>2</sup> &amp; "
       "y<sub>1</sub></div><p><span style=\"font-style:italic; text-decoration: line-through\">B.</span> "
       "<strike>2</strike></p></body></html>",
       {"1. Harga <b>sepatu</b> <s>Rp200.000</s> Rp150.000", "setelah diskon", "A. x<sup>2</sup> &amp; y<sub>1</sub>",
        "<s><i>B.</i></s> <s>2</s>"},
       {}},
      {"text the page does not show",
       "<p>Soal<span style=\"display:none\"> rahasia</span><span hidden> juga</span><!-- catatan --></p>"
       "<p style='mso-hide:all'>Kunci guru</p><template><p>templat</p></template>",
       {"Soal"},
       {}},
      {"lists number their items",
       "<ol><li>Ibu kota Indonesia adalah<ol type=\"A\"><li>Jakarta<li>Bandung</ol></li><li value=\"5\">Lima</ol>"
       "<ul><li>titik</li></ul>",
       {"1. Ibu kota Indonesia adalah", "A. Jakarta", "B. Bandung", "5. Lima", "\xE2\x80\xA2 titik"},
       {}},
      {"Word's own list numbers and a picture",
       "<p class=MsoListParagraph><![if !supportLists]><span>1.<span>&nbsp;&nbsp; </span></span><![endif]>Gambar "
       "<img src=\"data:image/png;base64,AAAA\"> berikut</p>",
       {"1.\xC2\xA0\xC2\xA0 Gambar berikut"},
       {"gambar di dalam isi sisipan HTML tidak ikut terbaca; sisipkan gambarnya langsung ke dokumen Word"}},
      {"a table",
       "<p>Data:</p><table border=1><tr><th>Kota<td>Suhu<tr><td>Bogor</td><td>24</td></tr></table>",
       {"Data:", "[CBT_TABLE_0]"},
       {}},
      {"Windows-1252 bytes", "<p>caf\xE9 \x93kutip\x94</p>", {"caf\xC3\xA9 \xE2\x80\x9Ckutip\xE2\x80\x9D"}, {}},
      {"UTF-16 with its mark", std::string("\xFF\xFE<\0p\0>\0\xE9\0<\0/\0p\0>\0", 18), {"\xC3\xA9"}, {}},
  };
  // Head, style and script are dropped, and so is anything hidden by display:none, the hidden
  // attribute, mso-hide:all, a comment or a template. A nested ol of type A letters its items, and
  // li value="5" sets that item's number. Windows-1252 bytes and UTF-16 with its mark both come
  // out as UTF-8.
  for (const auto& c : cases) {
    std::vector<std::string> drops;
    const std::string xml = HtmlChunkToWordXml(c.html, drops);
    // A fresh engine per case, so list counts never carry from one case to the next, as they did
    // in the hidden-list check.
    auto engine = NewWordNumberingEngine("");
    const DocumentLines doc = documentToLines(xml, {}, engine);
    std::vector<std::string> lines;
    for (const auto& l : doc.lines) {
      if (!text::Trim(l).empty()) lines.push_back(text::Trim(l));
    }
    EXPECT_EQ(lines, c.lines) << c.what << ": " << xml;
    EXPECT_EQ(drops, c.drops) << c.what;
  }
  // Markup that never closes, and pictures without end, stay cheap and bounded.
  std::string unclosed;
  // 100000 repetitions of an unclosed bold around a picture.
  for (int i = 0; i < 100000; ++i) unclosed += "<b>x<img src=x>";
  std::vector<std::string> many;
  const std::string bold = HtmlChunkToWordXml(unclosed, many);
  // However many pictures there are, the drop sentence is added only once.
  EXPECT_EQ(many.size(), 1u);
  std::size_t marks = 0;
  for (std::size_t at = bold.find("<zv:drop"); at != std::string::npos; at = bold.find("<zv:drop", at + 1)) ++marks;
  // With 100000 pictures, exactly 64 drop marks are written.
  EXPECT_EQ(marks, 64u);
  // Bold still reaches the output through the unclosed nesting.
  EXPECT_NE(bold.rfind("<w:b/>"), std::string::npos);

  std::vector<std::string> drops;
  auto engine = NewWordNumberingEngine("");
  // The converted HTML is read as shown before documentToLines, so its tables take the same border
  // path as Word's own.
  const DocumentLines tables = documentToLines(
      readAsShown(HtmlChunkToWordXml("<table border=1><tr><td>a</td></tr></table><table style=\"border-collapse:"
                                     "collapse\"><tr><td style=\"border:none\">b</td></tr></table>",
                                     drops),
                  {}, {})
          .xml,
      {}, engine);
  EXPECT_NE(tables.tables.at("[CBT_TABLE_0]").find("border=\"1\""), std::string::npos);
  // border=1 gives border="1"; a collapsed table whose cell has border:none gives border="0".
  EXPECT_NE(tables.tables.at("[CBT_TABLE_1]").find("border=\"0\""), std::string::npos);
}

TEST(WordEmbedded, ChunksAreReadWhereTheyStand) {
  EmbeddedChunks chunks;
  EmbeddedChunk& docx = chunks["rIdDocx"];
  docx.kind = EmbeddedChunk::Kind::kDocx;
  // The prefix the chunk's relationship ids take. Its rId5 picture resolves through "zv1_rId5" to
  // a.png, not through the outer document's rId5.
  docx.ids = "zv1_";
  // The chunk's own numbering starts at 3, so its first numbered paragraph reads "3.".
  docx.numbering =
      "<w:numbering><w:abstractNum w:abstractNumId=\"0\"><w:lvl w:ilvl=\"0\"><w:start w:val=\"3\"/><w:numFmt "
      "w:val=\"decimal\"/><w:lvlText w:val=\"%1.\"/></w:lvl></w:abstractNum><w:num w:numId=\"1\"><w:abstractNumId "
      "w:val=\"0\"/></w:num></w:numbering>";
  // The chunk's own styles hide " (benar)", which the expected lines leave out.
  docx.styles = Styles(Style("character", "Rahasia", "<w:rPr><w:vanish/></w:rPr>"));
  docx.body = P(R("Soal dari dokumen lain"), "<w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"1\"/></w:numPr>") +
              P(R("A. satu") + R(" (benar)", "<w:rStyle w:val=\"Rahasia\"/>")) +
              P("<w:r><w:drawing><a:blip r:embed=\"rId5\"/></w:drawing></w:r>") + "<w:altChunk r:id=\"rIdInner\"/>";
  // An HTML chunk nested inside the docx chunk, named by its last altChunk.
  EmbeddedChunk& inner = docx.chunks["rIdInner"];
  inner.kind = EmbeddedChunk::Kind::kHtml;
  inner.body = HtmlChunkToWordXml("<p>dari HTML <img src=x></p>", inner.drops);
  // Only why is set, so this chunk gives a warning told anywhere and no content.
  EmbeddedChunk& rtf = chunks["rIdRtf"];
  rtf.why = "isi sisipan \"afchunk.rtf\" berformat RTF tidak ikut terbaca";

  const ImageMap images = {{"zv1_rId5", "/uploads/banks/1/media/a.png"}, {"rId5", "/uploads/banks/1/media/b.png"}};
  // The numbering of the document itself does not number the chunk's paragraphs again.
  const std::string own_numbering =
      "<w:numbering><w:abstractNum w:abstractNumId=\"0\"><w:lvl w:ilvl=\"0\"><w:numFmt w:val=\"upperRoman\"/>"
      "<w:lvlText w:val=\"%1.\"/></w:lvl></w:abstractNum><w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/>"
      "</w:num></w:numbering>";
  auto engine = NewWordNumberingEngine(own_numbering);
  // rIdHilang is absent from chunks, which produces the third warning.
  const DocumentLines doc =
      shownToLines(readAsShown("<w:altChunk r:id=\"rIdRtf\"/>" + P(R("1. Soal pertama")) +
                                   "<w:altChunk r:id=\"rIdDocx\"/><w:altChunk r:id=\"rIdHilang\"/>",
                               images, {.chunks = &chunks}),
                   images, engine);
  std::vector<std::string> lines, warnings;
  for (const auto& l : doc.lines) {
    if (!text::Trim(l).empty()) lines.push_back(text::Trim(l));
  }
  for (const auto& w : doc.warnings) {
    warnings.push_back(std::to_string(w.line) + (doc.anywhere.count(w.index) ? "* " : ": ") +
                       doc.warning_texts.at(w.index));
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"1. Soal pertama", "3. Soal dari dokumen lain", "A. satu",
                                             "<img src=\"/uploads/banks/1/media/a.png\" style=\"max-width:100%;\" "
                                             "class=\"cbt-img\">",
                                             "dari HTML"}));
  // The RTF and missing chunks are told anywhere ("*"); the dropped HTML picture is tied to the
  // line where the chunk's text stands.
  EXPECT_EQ(warnings,
            (std::vector<std::string>{
                "1* isi sisipan \"afchunk.rtf\" berformat RTF tidak ikut terbaca",
                "6: gambar di dalam isi sisipan HTML tidak ikut terbaca; sisipkan gambarnya langsung ke dokumen Word",
                "7* isi sisipan (altChunk) tidak ada di dalam file dan tidak ikut terbaca"}));

  // A warning told anywhere stands as the document's own above the first question.
  ReadResult read = ReadQuestionLines(doc.lines, doc.tables, nullptr, doc.lists, doc.soft);
  // Turns the warning told anywhere into the document's own warning, placed first as "Baris 1".
  placeAsides(read, doc);
  ASSERT_FALSE(read.warnings.empty());
  EXPECT_EQ(WarningSentence(read.warnings.front()),
            "Baris 1: isi sisipan \"afchunk.rtf\" berformat RTF tidak ikut terbaca");

  // One chunk named over and over is bounded by what it adds each time.
  std::string many;
  for (int i = 0; i < 100; ++i) many += "<w:altChunk r:id=\"rIdDocx\"/>";
  // chunk_bytes allows twenty copies of the body, so 100 references to the same chunk exceed it
  // and readAsShown throws BadRequest. The default limit accepts all 100.
  EXPECT_THROW(readAsShown(many, images, {.chunks = &chunks, .chunk_bytes = 20 * docx.body.size()}),
               service::BadRequest);
  EXPECT_NO_THROW(readAsShown(many, images, {.chunks = &chunks}));
}

// What the teacher sees is what is stored: highlights and colours, readings
// over their base, a drop cap joined to its word, a picture with the labels
// its group lays over it, merged table cells, notes on key lines left out
// of the key, and an embedded object named where it stood.
TEST(WordShownMarks, WhatTheTeacherSeesIsKept) {
  const ImageMap images = {{"rId9", "/uploads/banks/1/media/peta.png"}};
  // The one picture tag every case expects for rId9.
  const std::string img = "<img src=\"/uploads/banks/1/media/peta.png\" style=\"max-width:100%;\" class=\"cbt-img\">";
  // A Word group: a picture 3,000,000 x 2,000,000 EMU and text boxes placed in it.
  const auto label = [](const std::string& text, int x, int y) {
    // A text-box shape 300,000 by 200,000 EMU at (x, y) in the group's child space.
    return "<wps:wsp><wps:cNvSpPr txBox=\"1\"/><wps:spPr><a:xfrm><a:off x=\"" + std::to_string(x) + "\" y=\"" +
           std::to_string(y) + "\"/><a:ext cx=\"300000\" cy=\"200000\"/></a:xfrm></wps:spPr><wps:txbx><w:txbxContent>" +
           P(R(text)) + "</w:txbxContent></wps:txbx><wps:bodyPr/></wps:wsp>";
  };
  // An inline group 3,000,000 by 2,000,000 EMU holding the rId9 picture and the label shapes.
  // picture_xfrm places the picture, and an empty one leaves the labels' place unreadable. The VML
  // fallback repeats the picture.
  const auto group = [](const std::string& shapes, const std::string& picture_xfrm) {
    return "<w:r><mc:AlternateContent><mc:Choice Requires=\"wpg\"><w:drawing><wp:inline><wp:extent cx=\"3000000\" "
           "cy=\"2000000\"/><wp:docPr id=\"1\" name=\"Peta\"/><a:graphic><a:graphicData><wpg:wgp><wpg:grpSpPr>"
           "<a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"3000000\" cy=\"2000000\"/><a:chOff x=\"0\" y=\"0\"/>"
           "<a:chExt cx=\"3000000\" cy=\"2000000\"/></a:xfrm></wpg:grpSpPr><pic:pic><pic:blipFill><a:blip "
           "r:embed=\"rId9\"/></pic:blipFill><pic:spPr>" +
           picture_xfrm + "</pic:spPr></pic:pic>" + shapes +
           "</wpg:wgp></a:graphicData></a:graphic></wp:inline></w:drawing></mc:Choice><mc:Fallback><w:pict>"
           "<v:group><v:shape><v:imagedata r:id=\"rId9\"/></v:shape></v:group></w:pict></mc:Fallback>"
           "</mc:AlternateContent></w:r>";
  };
  // The picture covers the whole group, so labels land at their centres as percentages of its
  // width. P's centre (750,000, 500,000) gives 25.0% and 16.7%, and Q's (1,650,000, 1,100,000)
  // gives 55.0% and 36.7%; CSS takes a margin-top percentage of the width too. The caption at y
  // 2,100,000 lies below the 2,000,000 height, so it follows as text.
  const std::string placed = "<a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"3000000\" cy=\"2000000\"/></a:xfrm>";
  // A ruby run with a bold base and a small reading. The expected line puts the base first, then
  // the reading in rt between rp brackets.
  const std::string ruby =
      "<w:r><w:ruby><w:rubyPr><w:rubyAlign w:val=\"distributeSpace\"/><w:hps w:val=\"10\"/></w:rubyPr><w:rt>" +
      R("\xE3\x82\x8F\xE3\x81\x9F\xE3\x81\x97", "<w:sz w:val=\"10\"/>") + "</w:rt><w:rubyBase>" +
      R("\xE7\xA7\x81", "<w:b/>") + "</w:rubyBase></w:ruby></w:r>";
  // "%" and "$" are placeholders that tc replaces, each once, with the cell properties and the
  // text.
  const std::string cell = "<w:tc><w:tcPr>%</w:tcPr>" + P(R("$")) + "</w:tc>";
  const auto tc = [&](const std::string& props, const std::string& text) {
    std::string c = cell;
    c.replace(c.find('%'), 1, props);
    c.replace(c.find('$'), 1, text);
    return c;
  };
  const std::string object =
      "<w:r><w:object><v:shape style=\"width:32pt;height:32pt\"><v:imagedata r:id=\"rId9\" o:title=\"\"/>"
      "</v:shape><o:OLEObject Type=\"Embed\" ProgID=\"%\" ShapeID=\"_x0000_i1025\" r:id=\"rId20\"/></w:object></w:r>";
  // Fills the ProgID. "Package" drops the icon with a warning, while any other object keeps its
  // picture.
  const auto ole = [&](const std::string& prog) {
    std::string o = object;
    o.replace(o.find('%'), 1, prog);
    return o;
  };
  // Expected colours are lower-cased hex. Black text, a white fill, auto colour and highlight none
  // add no markup.
  struct Case {
    const char* what;
    std::string body;
    std::vector<std::string> lines, warnings;
  } cases[] = {
      {"highlights, shadings and text colours",
       P(R("1. Lafaz yang diberi ") + R("warna kuning", "<w:highlight w:val=\"yellow\"/>") + R(" dan yang ") +
         R("dicetak merah", "<w:b/><w:color w:val=\"FF0000\"/>") + R(" serta ") +
         R("berlatar", "<w:shd w:val=\"clear\" w:color=\"auto\" w:fill=\"C0FFC0\"/>") +
         R(" hitam biasa", "<w:color w:val=\"000000\"/><w:shd w:val=\"clear\" w:fill=\"FFFFFF\"/>") +
         R(" otomatis", "<w:color w:val=\"auto\"/><w:highlight w:val=\"none\"/>")),
       {"1. Lafaz yang diberi <mark style=\"background-color:#ffff00\">warna kuning</mark> dan yang <span "
        "style=\"color:#ff0000\"><b>dicetak merah</b></span> serta <mark style=\"background-color:#c0ffc0\">berlatar"
        "</mark> hitam biasa otomatis"},
       {}},
      {"furigana over their base",
       P(R("1. ") + ruby + R("\xE3\x81\xAF\xE5\xAD\xA6\xE7\x94\x9F\xE3\x81\xA7\xE3\x81\x99")),
       {"1. <ruby><b>\xE7\xA7\x81</b><rp>(</rp><rt>\xE3\x82\x8F\xE3\x81\x9F\xE3\x81\x97</rt><rp>)</rp></ruby>"
        "\xE3\x81\xAF\xE5\xAD\xA6\xE7\x94\x9F\xE3\x81\xA7\xE3\x81\x99"},
       {}},
      {"a drop cap joins its word",
       P(R("O"),
         "<w:framePr w:dropCap=\"drop\" w:lines=\"3\" w:wrap=\"around\" w:vAnchor=\"text\" "
         "w:hAnchor=\"text\"/>") +
           P(R("nce upon a time")),
       {"Once upon a time"},
       {}},
      {"labels laid over their picture, a caption beside it follows as text",
       P(R("1. Daerah bertanda Q adalah") +
         group(label("P", 600000, 400000) + label("Q", 1500000, 1000000) + label("Gambar 1. Peta", 0, 2100000),
               placed)),
       {"1. Daerah bertanda Q adalah<span class=\"cbt-figure\">" + img +
            "<span class=\"cbt-figure-label\" style=\"margin-left:25.0%;margin-top:16.7%\">P</span><span "
            "class=\"cbt-figure-label\" style=\"margin-left:55.0%;margin-top:36.7%\">Q</span></span>",
        "Gambar 1. Peta"},
       {}},
      {"labels whose place cannot be read follow the picture, told",
       P(R("1. Peta") + group(label("P", 600000, 400000), "")),
       {"1. Peta" + img, "P"},
       {"1: gambar \"Peta\" dikelompokkan (group) dengan kotak teks, tetapi letak labelnya di atas gambar tidak "
        "dapat dibaca, jadi labelnya disimpan sebagai teks di bawah gambar. Periksa soalnya, atau simpan gambar "
        "beserta labelnya sebagai satu gambar"}},
      {"a recording packed as an object is named and its icon left out",
       P(R("1. Dengarkan rekaman berikut") + ole("Package")),
       {"1. Dengarkan rekaman berikut"},
       {"1: objek sisipan \"Package\" (berkas yang disisipkan ke dokumen, misalnya rekaman suara atau video) tidak "
        "dapat disimpan, jadi tidak ikut terbaca dan ikonnya tidak ditampilkan; unggah berkasnya lewat editor soal "
        "(audio atau video)"}},
      {"another object keeps its picture, told",
       P(R("A. ") + ole("Equation.3")),
       {"A. " + img},
       {"1: objek sisipan \"Equation.3\" tersimpan hanya sebagai gambarnya, tidak dapat diubah; bila berupa rumus, "
        "tulis ulang dengan Insert > Equation"}},
  };
  for (const auto& c : cases) {
    // No styles part, and the image map that resolves rId9.
    const Lines read = Shown(c.body, {}, images);
    EXPECT_EQ(read.lines, c.lines) << c.what;
    EXPECT_EQ(read.warnings, c.warnings) << c.what;
  }

  // Merged cells: a header spanning two columns, a cell merged down two rows.
  const Lines merged =
      Shown("<w:tbl><w:tr>" + tc("<w:gridSpan w:val=\"2\"/>", "Nilai") + tc("", "Ket") + "</w:tr><w:tr>" +
            tc("<w:vMerge w:val=\"restart\"/>", "10") + tc("", "5.000") + tc("", "a") + "</w:tr><w:tr>" +
            tc("<w:vMerge/>", "") + tc("", "6.000") + tc("", "b") + "</w:tr></w:tbl>");
  std::string cells;
  // Flattens the table HTML for comparison. Each <td ...> is cut at its style attribute, then ">"
  // and its text are appended, and " /" marks the last cell of a row.
  for (std::string_view t = merged.doc.tables.at("[CBT_TABLE_0]"); !t.empty();) {
    const std::size_t td = t.find("<td");
    // No further cell: the rest of the HTML is closing markup.
    if (td == std::string_view::npos) break;
    const std::size_t end = t.find("</td>", td);
    const std::string one(t.substr(td, end - td));
    cells += (cells.empty() ? "" : " | ") + one.substr(0, one.find(" style")) + ">" + one.substr(one.find('>') + 1) +
             (t.substr(end + 5).starts_with("</tr>") ? " /" : "");
    t = t.substr(end + 5);
  }
  // gridSpan 2 becomes colspan="2", and vMerge restart over two rows becomes rowspan="2". The
  // continuing cell is left out, so the third row has two cells.
  EXPECT_EQ(cells,
            "<td colspan=\"2\">Nilai | <td>Ket / | <td rowspan=\"2\">10 | <td>5.000 | <td>a / | <td>6.000 | <td>b /");
}

// A note's mark on a key line is no part of the key; elsewhere it stays.
TEST(WordShownMarks, NoteMarksLeaveValueLines) {
  // Footnote 1 opens with a footnoteRef; footnote 2 has none.
  const std::string footnotes = "<w:footnotes><w:footnote w:id=\"1\"><w:p><w:r><w:footnoteRef/></w:r>" +
                                R(" catatan guru") + "</w:p></w:footnote><w:footnote w:id=\"2\"><w:p>" + R("sumber") +
                                "</w:p></w:footnote></w:footnotes>";
  const auto ref = [](const std::string& id) {
    return "<w:r><w:rPr><w:vertAlign w:val=\"superscript\"/></w:rPr><w:footnoteReference w:id=\"" + id + "\"/></w:r>";
  };
  // Footnote 2 is referenced from the question. Footnote 1 is referenced from both the key line
  // and the weight line.
  const Lines read = Shown(P(R("1. Soal") + ref("2")) + P(R("Kunci: C") + ref("1")) + P(R("Bobot: 3") + ref("1")),
                           {.footnotes = footnotes});
  // The question's reference, the first kept, shows as 1. The references on the key and weight
  // lines vanish from those lines.
  EXPECT_EQ(read.lines, (std::vector<std::string>{"1. Soal<sup>1</sup>", "Kunci: C", "Bobot: 3"}));
  ReadResult r = ReadQuestionLines(read.doc.lines, read.doc.tables, nullptr, read.doc.lists, read.doc.soft);
  placeAsides(r, read.doc);
  ASSERT_EQ(r.drafts.size(), 1u);
  EXPECT_EQ(r.drafts[0].answer_key, (std::vector<std::string>{"C"}));
  EXPECT_EQ(r.drafts[0].weight, 3);
  // placeAsides appends the note's text to the content after <br>.
  EXPECT_EQ(r.drafts[0].content, "Soal<sup>1</sup><br>sumber");
  std::vector<std::string> told;
  for (const auto& w : r.warnings) told.push_back(WarningSentence(w));
  // The left-out note is the second by order of reference, so its footnoteRef reads "2" before "
  // catatan guru". It is told once for each line that refers to it.
  const std::string left_out =
      "catatan \"2 catatan guru\" berada di baris Kunci, Tipe, Bobot, Kesulitan atau daftar kunci jawaban, jadi tidak "
      "disimpan agar tidak terlihat siswa";
  EXPECT_EQ(told, (std::vector<std::string>{"Soal 1 (baris 2): " + left_out, "Soal 1 (baris 3): " + left_out}));
}

}  // namespace
