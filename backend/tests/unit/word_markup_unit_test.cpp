// A Word document read as the editors show it (tracked changes, fields,
// symbols, text boxes, notes), numbering taken from paragraph styles, and the
// newer Office Math forms, on hand-written WordprocessingML as Word writes it.

#include <gtest/gtest.h>

#include "internal/service/word/line_grammar.h"
#include "internal/service/word/numbering.h"
#include "internal/service/word/omml.h"
#include "internal/service/word/pattern.h"
#include "internal/service/word/word_shown.h"
#include "internal/service/word/word_xml.h"
#include "internal/utils/text/text.h"

namespace {

using namespace word;

// The pPr element is written only when paragraph properties are given.
std::string P(const std::string& inner, const std::string& ppr = "") {
  return "<w:p>" + (ppr.empty() ? "" : "<w:pPr>" + ppr + "</w:pPr>") + inner + "</w:p>";
}
std::string R(const std::string& text, const std::string& rpr = "") {
  return "<w:r>" + (rpr.empty() ? "" : "<w:rPr>" + rpr + "</w:rPr>") + "<w:t xml:space=\"preserve\">" + text +
         "</w:t></w:r>";
}
// The revision attributes are shared by every tracked change these helpers build.
const std::string kRev = " w:id=\"1\" w:author=\"Guru\" w:date=\"2024-05-02T08:00:00Z\"";
// Deleted text is kept in w:delText, which must never reach the read lines.
std::string Del(const std::string& text) {
  return "<w:del" + kRev + "><w:r><w:delText xml:space=\"preserve\">" + text + "</w:delText></w:r></w:del>";
}
std::string Ins(const std::string& text) { return "<w:ins" + kRev + ">" + R(text) + "</w:ins>"; }
// A paragraph whose mark was deleted.
std::string DeletedMark() { return "<w:rPr><w:del" + kRev + "/></w:rPr>"; }
// A complex field runs begin, code in instrText, separate, result, end. Only the result may appear
// in the read lines.
std::string Field(const std::string& code, const std::string& result) {
  return "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText xml:space=\"preserve\">" + code +
         "</w:instrText></w:r><w:r><w:fldChar w:fldCharType=\"separate\"/></w:r>" + R(result) +
         "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r>";
}
// The symbol's character is given as a hex code in the named font, not as text in a w:t.
std::string Sym(const std::string& font, const std::string& code) {
  return "<w:r><w:sym w:font=\"" + font + "\" w:char=\"" + code + "\"/></w:r>";
}
// The same paragraphs appear twice, in the drawing choice and in the VML fallback. The expected
// lines show them once, so only one branch may be read.
std::string TextBox(const std::string& paragraphs) {
  return "<w:r><mc:AlternateContent><mc:Choice Requires=\"wps\"><w:drawing><wp:anchor><a:graphic><a:graphicData>"
         "<wps:wsp><wps:txbx><w:txbxContent>" +
         paragraphs +
         "</w:txbxContent></wps:txbx></wps:wsp></a:graphicData></a:graphic></wp:anchor></w:drawing></mc:Choice>"
         "<mc:Fallback><w:pict><v:shape><v:textbox><w:txbxContent>" +
         paragraphs + "</w:txbxContent></v:textbox></v:shape></w:pict></mc:Fallback></mc:AlternateContent></w:r>";
}

struct Read {
  std::vector<std::string> lines;  // non-empty, trimmed
  std::vector<std::string> notes, warnings;
};
// The body is read as shown, then split into lines with a numbering engine built from empty
// numbering, so no list numbers are added. Lines are trimmed, and empty ones are dropped. Each
// note and warning is printed as "line: text" by looking up its index, which fails if an index is
// out of range.
Read ReadBody(const std::string& body, const ShownParts& notes = {}, const ImageMap& images = {}) {
  auto engine = NewWordNumberingEngine("");
  const DocumentLines doc = shownToLines(readAsShown(body, images, notes), images, engine);
  Read out;
  for (const auto& l : doc.lines) {
    const std::string t = text::Trim(l);
    if (!t.empty()) out.lines.push_back(t);
  }
  for (const auto& n : doc.notes) out.notes.push_back(std::to_string(n.line) + ": " + doc.note_texts.at(n.index));
  for (const auto& w : doc.warnings) {
    out.warnings.push_back(std::to_string(w.line) + ": " + doc.warning_texts.at(w.index));
  }
  return out;
}

// A run raised or lowered and smaller than its styles make it is a
// superscript or subscript; one only raised, or not smaller, is text as it stands.
TEST(WordShown, PositionedSmallerRunsAreScripts) {
  // The default size is 24 half-points and the Kecil style is 16. The helper runs below use size
  // 19, smaller than the default but larger than Kecil.
  const std::string styles =
      "<w:styles><w:docDefaults><w:rPrDefault><w:rPr><w:sz w:val=\"24\"/></w:rPr></w:rPrDefault></w:docDefaults>"
      "<w:style w:type=\"paragraph\" w:styleId=\"Kecil\"><w:rPr><w:sz w:val=\"16\"/></w:rPr></w:style>"
      "</w:styles>";
  // A run counts as a script only when it is both moved up or down and smaller than its styles
  // make it. For example, 19 under the default 24 becomes a script, while 19 in the Kecil style at
  // 16 stays text.
  const std::string raised = "<w:position w:val=\"8\"/><w:sz w:val=\"19\"/>";
  const std::string lowered = "<w:position w:val=\"-2\"/><w:sz w:val=\"19\"/>";
  const struct {
    const char* what;
    std::string body;
    std::string line;
  } cases[] = {
      {"raised and smaller", P(R("10") + R("-3", raised) + R(" m")), "10<sup>-3</sup> m"},
      {"lowered and smaller", P(R("SO") + R("4", lowered) + R("2-", raised)), "SO<sub>4</sub><sup>2-</sup>"},
      {"raised at full size", P(R("a") + R("b", "<w:position w:val=\"6\"/><w:sz w:val=\"24\"/>")), "ab"},
      {"raised without a size", P(R("a") + R("b", "<w:position w:val=\"6\"/>")), "ab"},
      {"smaller only", P(R("a") + R("b", "<w:sz w:val=\"12\"/>")), "ab"},
      {"in a small paragraph style, not smaller than it", P(R("a") + R("b", raised), "<w:pStyle w:val=\"Kecil\"/>"),
       "ab"},
      {"an alignment of its own wins", P(R("a") + R("b", "<w:vertAlign w:val=\"subscript\"/>" + raised)),
       "a<sub>b</sub>"},
  };
  // The same styles are used for every case, and each case must give exactly one line.
  ShownParts parts;
  parts.styles = styles;
  for (const auto& c : cases) {
    EXPECT_EQ(ReadBody(c.body, parts).lines, std::vector<std::string>{c.line}) << c.what;
  }
}

// Tracked changes are read as accepted. A paragraph whose mark and text are both deleted
// disappears, and moved text appears only at its destination. Tables become placeholders numbered
// from 0. A field shows only its result, even when nested. Symbol-font codes become the characters
// in the expected line, with "<" escaped as &lt;. A carriage return starts a new line, and a soft
// hyphen leaves nothing. The empty paragraph after a table gives no line, and old numbering inside
// pPrChange adds no number.
TEST(WordShown, ReadsTheDocumentAsShown) {
  struct Case {
    const char* what;
    std::string body;
    std::vector<std::string> lines;
  } cases[] = {
      {"a replaced digit", P(R("Hasil dari 15 + ") + Del("7") + Ins("8") + R(" adalah")), {"Hasil dari 15 + 8 adalah"}},
      {"a deleted option",
       P(R("A. Medan")) + P(Del("E. Makassar"), DeletedMark()) + P(R("Kunci: A")),
       {"A. Medan", "Kunci: A"}},
      {"a deleted sentence", P(R("Sebutkan ibu kota.") + Del(" Jawablah dengan teliti.")), {"Sebutkan ibu kota."}},
      {"a changed key", P(R("Kunci: ") + Del("A") + Ins("D")), {"Kunci: D"}},
      {"a deleted paragraph mark joins the next paragraph",
       P(R("Ibu kota provinsi"), DeletedMark()) + P(R(" Jawa Barat adalah")),
       {"Ibu kota provinsi Jawa Barat adalah"}},
      {"a moved text is read where it went",
       P("<w:moveFrom" + kRev + "><w:r><w:t>B. Musi</w:t></w:r></w:moveFrom>") + P(R("A. Kapuas")) +
           P("<w:moveTo" + kRev + "><w:r><w:t>B. Musi</w:t></w:r></w:moveTo>"),
       {"A. Kapuas", "B. Musi"}},
      {"a deleted table row",
       "<w:tbl><w:tr>" + std::string("<w:tc>") + P(R("tetap")) + "</w:tc></w:tr><w:tr><w:trPr><w:del" + kRev +
           "/></w:trPr><w:tc>" + P(Del("hapus")) + "</w:tc></w:tr></w:tbl>",
       {"[CBT_TABLE_0]"}},
      {"a field's code never shows",
       P(R("Gambar ") + Field(" SEQ Gambar \\* ARABIC ", "1") + R(". Peta Pulau Jawa")),
       {"Gambar 1. Peta Pulau Jawa"}},
      {"a pasted link",
       P(R("Kunjungi ") +
         Field(" HYPERLINK \"https://id.wikipedia.org/wiki/Borobudur\" \\t \"_blank\" ", "Candi Borobudur")),
       {"Kunjungi Candi Borobudur"}},
      {"a simple field",
       P(R("Halaman ") + "<w:fldSimple w:instr=\" PAGE \">" + R("3") + "</w:fldSimple>"),
       {"Halaman 3"}},
      {"nested fields",
       P("<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText>IF </w:instrText></w:r>" +
         Field("PAGE", "1") + "<w:r><w:instrText> = 1 \"ya\"</w:instrText></w:r>" +
         "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r>" + R("ya") +
         "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r>"),
       {"ya"}},
      {"symbols of the Symbol font",
       P(R("12 ") + Sym("Symbol", "F0B4") + R(" 4, ") + Sym("Symbol", "F070") + R(", x ") + Sym("Symbol", "F0B3") +
         R(" 3, x ") + Sym("Symbol", "F0A3") + R(" 3, 90") + Sym("Symbol", "F0B0") + R(", ") + Sym("Symbol", "F0D6") +
         R("2, 5 ") + Sym("Symbol", "F02D") + R(" 2 ") + Sym("Symbol", "003C") + R(" 4")),
       {"12 × 4, π, x ≥ 3, x ≤ 3, 90°, √2, 5 − 2 &lt; 4"}},
      {"hyphens and a carriage return",
       P(R("f(") + "<w:r><w:noBreakHyphen/></w:r>" + R("2) ba") + "<w:r><w:softHyphen/></w:r>" + R("nyak") +
         "<w:r><w:cr/></w:r>" + R("baris dua")),
       {"f(-2) banyak", "baris dua"}},
      {"a text box is read once, after its anchor",
       P(R("Bacalah pengumuman berikut.") + TextBox(P(R("PENGUMUMAN")) + P(R("Kerja bakti hari Sabtu.")))) +
           P(R("A. Senin")),
       {"Bacalah pengumuman berikut.", "PENGUMUMAN", "Kerja bakti hari Sabtu.", "A. Senin"}},
      {"a table in a text box",
       P(R("Perhatikan data.") + TextBox("<w:tbl><w:tr><w:tc>" + P(R("Kota")) + "</w:tc><w:tc>" + P(R("Suhu")) +
                                         "</w:tc></w:tr></w:tbl>" + P(""))),
       {"Perhatikan data.", "[CBT_TABLE_0]"}},
      {"old properties of a revision are not read",
       P(R("Soal"), "<w:pPrChange" + kRev + "><w:pPr><w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"1\"/></w:numPr>" +
                        "</w:pPr></w:pPrChange>"),
       {"Soal"}},
      {"comments stay out",
       P(R("Teks") + "<w:commentRangeStart w:id=\"0\"/>" + R(" soal") + "<w:commentRangeEnd w:id=\"0\"/>" +
         "<w:r><w:commentReference w:id=\"0\"/></w:r>"),
       {"Teks soal"}},
  };
  // Each case prints its description when it fails.
  for (const auto& c : cases) EXPECT_EQ(ReadBody(c.body).lines, c.lines) << c.what;
}

TEST(WordShown, NotesAndWarningsStandWhereTheyWere) {
  // The separator and continuation-separator notes, with ids -1 and 0, give no text. Only note 1
  // carries text.
  const std::string footnotes =
      "<w:footnotes><w:footnote w:type=\"separator\" w:id=\"-1\"><w:p><w:r><w:separator/></w:r></w:p></w:footnote>"
      "<w:footnote w:type=\"continuationSeparator\" w:id=\"0\"><w:p><w:r><w:continuationSeparator/></w:r></w:p>"
      "</w:footnote><w:footnote w:id=\"1\"><w:p><w:r><w:rPr><w:rStyle w:val=\"FootnoteReference\"/></w:rPr>"
      "<w:footnoteRef/></w:r><w:r><w:t xml:space=\"preserve\"> Sumber: BPS 2023.</w:t></w:r></w:p></w:footnote>"
      "</w:footnotes>";
  const std::string endnotes = "<w:endnotes><w:endnote w:id=\"1\"><w:p><w:r><w:endnoteRef/></w:r>" +
                               R(" Catatan akhir.") + "</w:p></w:endnote></w:endnotes>";
  const std::string ref =
      "<w:r><w:rPr><w:rStyle w:val=\"FootnoteReference\"/></w:rPr><w:footnoteReference "
      "w:id=\"1\"/></w:r>";
  const Read r = ReadBody(P(R("Jumlah penduduk")) + P(R("naik") + ref) +
                              P(R("B. dua") + "<w:r><w:endnoteReference w:id=\"1\"/></w:r>") +
                              P(R("x ") + Sym("Wingdings", "F0FC")) +
                              P("<w:r><w:drawing><wp:inline><a:graphic><a:graphicData><c:chart r:id=\"rId7\"/>"
                                "</a:graphicData></a:graphic></wp:inline></w:drawing></w:r>") +
                              P("<w:r><w:drawing><wp:inline><a:graphic><a:graphicData><wps:wsp/>"
                                "</a:graphicData></a:graphic></wp:inline></w:drawing></w:r>"),
                          {footnotes, endnotes});
  EXPECT_EQ(r.lines, (std::vector<std::string>{"Jumlah penduduk", "naik<sup>1</sup>", "B. dua<sup>i</sup>", "x"}));
  // Each note is stored on the line of its reference. Footnotes are numbered 1 and endnotes are
  // numbered i.
  EXPECT_EQ(r.notes, (std::vector<std::string>{"2: <sup>1</sup> Sumber: BPS 2023.", "3: <sup>i</sup> Catatan akhir."}));
  EXPECT_EQ(r.warnings,
            (std::vector<std::string>{
                "4: simbol dari font Wingdings (kode F0FC) tidak dapat dibaca dan tidak ikut terbaca; ketik ulang "
                "dengan font biasa",
                "5: grafik (chart) tidak ikut terbaca; sisipkan sebagai gambar",
                "6: bentuk (shape) tanpa teks tidak ikut terbaca; sisipkan sebagai gambar"}));
}

// A note goes where the text of its line went; a note on a key line or in an
// answer section is never stored, only told.
TEST(WordShown, NotesGoWithTheTextTheyBelongTo) {
  const std::vector<std::string> lines = {
      "Judul",           "1. Soal",  "A. satu",          "B. dua",      "Kunci: B",     "Pembahasan: x",
      "[WACANA] Bacaan", "lanjutan", "[SELESAI_WACANA]", "2. Soal dua", "Tipe: uraian", "Kunci: model jawaban",
      "KUNCI JAWABAN",   "1. B"};
  std::vector<std::string> passages;
  // The callback stores each passage and returns its 1-based position as its id, which is why
  // placeAsides later indexes passage - 1.
  ReadResult read = ReadQuestionLines(lines, {}, [&](const std::string& html, std::string&) {
    passages.push_back(html);
    return std::optional<std::uint64_t>(passages.size());
  });
  DocumentLines doc;
  doc.lines = lines;
  for (int i = 0; i < 9; ++i) doc.note_texts.push_back("<sup>" + std::to_string(i + 1) + "</sup> catatan");
  doc.warning_texts = {"di atas soal", "di soal"};
  // Title, question, option B, key, explanation, passage, essay key, answer list, answer entry.
  doc.notes = {{1, 0}, {2, 1}, {4, 2}, {5, 3}, {6, 4}, {8, 5}, {12, 6}, {13, 7}, {14, 8}};
  doc.warnings = {{1, 0}, {2, 1}};
  // Notes on question, option or explanation lines are added with <br>. A passage note is handed
  // to this callback, which adds it as a paragraph of that passage.
  placeAsides(read, doc, [&](std::uint64_t passage, const std::string& note) {
    passages.at(passage - 1) += "<p>" + note + "</p>";
  });
  ASSERT_EQ(read.drafts.size(), 2u);
  const QuestionDraft& q = read.drafts[0];
  EXPECT_EQ(q.content, "Soal<br><sup>2</sup> catatan");
  EXPECT_EQ(q.options.at("A"), "satu");
  EXPECT_EQ(q.options.at("B"), "dua<br><sup>3</sup> catatan");
  EXPECT_EQ(q.explanation, "x<br><sup>5</sup> catatan");
  EXPECT_EQ(passages, (std::vector<std::string>{"<p>Bacaan</p><p>lanjutan</p><p><sup>6</sup> catatan</p>"}));
  // Notes on key, type, weight and difficulty lines and in the answer list are reported, not
  // stored. Their reported text has the sup tags removed, as in "4 catatan".
  EXPECT_EQ(read.drafts[1].explanation, "model jawaban");  // the essay's key is its rubric, without the note
  std::vector<std::string> told;
  for (const auto& w : read.warnings) told.push_back(WarningSentence(w));
  const std::string hidden =
      " berada di baris Kunci, Tipe, Bobot, Kesulitan atau daftar kunci jawaban, jadi tidak disimpan agar tidak "
      "terlihat siswa";
  EXPECT_EQ(told, (std::vector<std::string>{"Soal 1 (baris 5): catatan \"4 catatan\"" + hidden,
                                            "Soal 2 (baris 12): catatan \"7 catatan\"" + hidden,
                                            "Baris 13: catatan \"8 catatan\"" + hidden,
                                            "Baris 14: catatan \"9 catatan\"" + hidden, "Soal 1 (baris 2): di soal"}));
}

// Numbering a paragraph takes from its style, as Word's style gallery, a
// heading list and python-docx write it.
TEST(WordStyles, ParagraphsTakeTheirStylesNumbering) {
  // Abstract list 1 ties upper-roman level 0 to Heading1 and decimal level 1 to Heading2. Level 1
  // has lvlRestart 0, so it never restarts after a higher level. Num 3 uses list 1 and num 5 uses
  // list 2.
  const std::string numbering =
      "<w:numbering><w:abstractNum w:abstractNumId=\"1\"><w:lvl w:ilvl=\"0\"><w:start w:val=\"1\"/><w:numFmt "
      "w:val=\"upperRoman\"/><w:pStyle w:val=\"Heading1\"/><w:lvlText w:val=\"%1.\"/></w:lvl><w:lvl w:ilvl=\"1\">"
      "<w:start w:val=\"1\"/><w:numFmt w:val=\"decimal\"/><w:pStyle w:val=\"Heading2\"/><w:lvlText w:val=\"%2.\"/>"
      "<w:lvlRestart w:val=\"0\"/></w:lvl></w:abstractNum><w:abstractNum w:abstractNumId=\"2\"><w:lvl w:ilvl=\"0\">"
      "<w:start w:val=\"1\"/><w:numFmt w:val=\"decimal\"/><w:lvlText w:val=\"%1.\"/></w:lvl></w:abstractNum>"
      "<w:num w:numId=\"3\"><w:abstractNumId w:val=\"1\"/></w:num><w:num w:numId=\"5\"><w:abstractNumId "
      "w:val=\"2\"/></w:num></w:numbering>";
  // Soal has no numPr of its own and takes num 5 through basedOn. Loop is based on itself, so
  // following basedOn must stop. A character style that is also named Heading2 must not be taken
  // for the paragraph style.
  const std::string styles =
      "<w:styles><w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:name w:val=\"Normal\"/>"
      "</w:style><w:style w:type=\"paragraph\" w:styleId=\"Heading1\"><w:basedOn w:val=\"Normal\"/><w:pPr><w:numPr>"
      "<w:numId w:val=\"3\"/></w:numPr></w:pPr></w:style><w:style w:type=\"paragraph\" w:styleId=\"Heading2\">"
      "<w:basedOn w:val=\"Heading1\"/><w:pPr><w:numPr><w:numId w:val=\"3\"/></w:numPr></w:pPr></w:style>"
      "<w:style w:type=\"paragraph\" w:styleId=\"ListNumber\"><w:basedOn w:val=\"Normal\"/><w:pPr><w:numPr>"
      "<w:numId w:val=\"5\"/></w:numPr></w:pPr></w:style><w:style w:type=\"paragraph\" w:styleId=\"Soal\">"
      "<w:basedOn w:val=\"ListNumber\"/></w:style><w:style w:type=\"paragraph\" w:styleId=\"Loop\">"
      "<w:basedOn w:val=\"Loop\"/></w:style><w:style w:type=\"character\" w:styleId=\"Heading2\"/></w:styles>";
  auto e = NewWordNumberingEngine(numbering, styles);
  auto style = [](const std::string& id) { return "<w:pStyle w:val=\"" + id + "\"/>"; };
  // Heading2's numPr gives no level, and the level whose pStyle is Heading2 is used, so it counts
  // 1, 2 across the plain "teks". numId 0 turns numbering off. A level written with no numId takes
  // the style's num 5, continuing its count to 3.
  const std::string xml = P(R("Bab"), style("Heading1")) + P(R("soal a"), style("Heading2")) + P(R("teks")) +
                          P(R("soal b"), style("Heading2")) + P(R("daftar a"), style("ListNumber")) +
                          P(R("turunan"), style("Soal")) +
                          P(R("dimatikan"), style("ListNumber") + "<w:numPr><w:numId w:val=\"0\"/></w:numPr>") +
                          P(R("berputar"), style("Loop")) +
                          P(R("tingkat sendiri"), style("ListNumber") +
                                                      "<w:numPr><w:ilvl w:val=\"0\"/>"
                                                      "</w:numPr>");
  // Paragraph ends become "|" and every tag is stripped, so the comparison sees only the numbers
  // and text.
  const std::string out = stripTagsExcept(ReplaceAllText(e.ProcessParagraphNumbers(xml), "</w:p>", "|"), "");
  EXPECT_EQ(out, "I. Bab|1. soal a|teks|2. soal b|1. daftar a|2. turunan|dimatikan|berputar|3. tingkat sendiri|");
}

// Every formula comes out wrapped in \( and \). An n-ary element with no character is an integral,
// and an accent with no character is a hat. A bar is an overline only when its position is top,
// and otherwise an underline. Known function names become LaTeX commands, with an arrow becoming
// \to, and other names use \operatorname. An upper limit becomes a superscript, a group character
// with none given becomes an underbrace, and % and # are escaped.
TEST(OfficeMath, WritesWhatTheFormulaRendererTakes) {
  auto M = [](const std::string& inner) { return "<m:oMath>" + inner + "</m:oMath>"; };
  auto MR = [](const std::string& t) { return "<m:r><m:t>" + t + "</m:t></m:r>"; };
  auto E = [](const std::string& inner) { return "<m:e>" + inner + "</m:e>"; };
  auto Acc = [&](const std::string& chr, const std::string& base) {
    return M("<m:acc>" + (chr.empty() ? "" : "<m:accPr><m:chr m:val=\"" + chr + "\"/></m:accPr>") + E(MR(base)) +
             "</m:acc>");
  };
  struct Case {
    const char* what;
    std::string xml;
    std::string latex;
  } cases[] = {
      {"an integral as Word writes it",
       M("<m:nary><m:naryPr><m:limLoc m:val=\"subSup\"/><m:ctrlPr/></m:naryPr><m:sub>" + MR("0") + "</m:sub><m:sup>" +
         MR("2") + "</m:sup>" +
         E(MR("3") + "<m:sSup>" + E(MR("x")) + "<m:sup>" + MR("2") + "</m:sup></m:sSup>" + MR("dx")) + "</m:nary>"),
       "\\(\\int _{0}^{2}{3{x}^{2}dx}\\)"},
      {"a contour integral",
       M("<m:nary><m:naryPr><m:chr m:val=\"∮\"/></m:naryPr><m:sub/><m:sup/>" + E(MR("f")) + "</m:nary>"),
       "\\(\\oint _{}^{}{f}\\)"},
      {"a vector", Acc("\xE2\x83\x97", "AB"), "\\(\\vec{AB}\\)"},
      {"an accent without character is a hat", Acc("", "x"), "\\(\\hat{x}\\)"},
      {"hat", Acc("\xCC\x82", "a"), "\\(\\hat{a}\\)"},
      {"tilde", Acc("\xCC\x83", "a"), "\\(\\tilde{a}\\)"},
      {"bar accent", Acc("\xCC\x85", "a"), "\\(\\bar{a}\\)"},
      {"dot", Acc("\xCC\x87", "a"), "\\(\\dot{a}\\)"},
      {"double dot", Acc("\xCC\x88", "a"), "\\(\\ddot{a}\\)"},
      {"check", Acc("\xCC\x8C", "a"), "\\(\\check{a}\\)"},
      {"breve", Acc("\xCC\x86", "a"), "\\(\\breve{a}\\)"},
      {"an overbar", M("<m:bar><m:barPr><m:pos m:val=\"top\"/></m:barPr>" + E(MR("AB")) + "</m:bar>"),
       "\\(\\overline{AB}\\)"},
      {"an underbar", M("<m:bar><m:barPr/>" + E(MR("x")) + "</m:bar>"), "\\(\\underline{x}\\)"},
      {"sine", M("<m:func><m:funcPr/><m:fName>" + MR("sin") + "</m:fName>" + E(MR("x")) + "</m:func>"),
       "\\(\\sin {x}\\)"},
      {"logarithm with a base",
       M("<m:func><m:fName><m:sSub>" + E(MR("log")) + "<m:sub>" + MR("2") + "</m:sub></m:sSub></m:fName>" + E(MR("8")) +
         "</m:func>"),
       "\\(\\log _{2}{8}\\)"},
      {"a limit",
       M("<m:func><m:fName><m:limLow>" + E(MR("lim")) + "<m:lim>" + MR("x→0") + "</m:lim></m:limLow></m:fName>" +
         E(MR("x")) + "</m:func>"),
       "\\(\\lim _{x\\to 0}{x}\\)"},
      {"a function name of its own", M("<m:func><m:fName>" + MR("sgn") + "</m:fName>" + E(MR("x")) + "</m:func>"),
       "\\(\\operatorname{sgn}{x}\\)"},
      {"an upper limit", M("<m:limUpp>" + E(MR("x")) + "<m:lim>" + MR("n") + "</m:lim></m:limUpp>"), "\\({x}^{n}\\)"},
      {"a brace below", M("<m:groupChr>" + E(MR("a+b")) + "</m:groupChr>"), "\\(\\underbrace{a+b}\\)"},
      {"percent and hash", M(MR("50% #1")), "\\(50\\% \\#1\\)"},
  };
  // Each case prints its description when it fails.
  for (const auto& c : cases) EXPECT_EQ(parseOMMLToLaTeX(c.xml), c.latex) << c.what;
}

}  // namespace
