// Word XML to HTML, list numbering and Office Math to LaTeX, on hand-written
// WordprocessingML fragments (the documents themselves are tested through the
// import route with real .docx files).

#include <gtest/gtest.h>

#include "internal/service/word/numbering.h"
#include "internal/service/word/omml.h"
#include "internal/service/word/word_xml.h"
#include "internal/service/word/xml_tokens.h"

namespace {

using namespace word;

std::string P(const std::string& inner, const std::string& ppr = "") {
  return "<w:p>" + (ppr.empty() ? "" : "<w:pPr>" + ppr + "</w:pPr>") + inner + "</w:p>";
}
std::string R(const std::string& text, const std::string& rpr = "") {
  return "<w:r>" + (rpr.empty() ? "" : "<w:rPr>" + rpr + "</w:rPr>") + "<w:t>" + text + "</w:t></w:r>";
}
std::string NumPr(int num_id, int level) {
  return "<w:numPr><w:ilvl w:val=\"" + std::to_string(level) + "\"/><w:numId w:val=\"" + std::to_string(num_id) +
         "\"/></w:numPr>";
}
std::string Item(int num_id, int level, const std::string& text) { return P(R(text), NumPr(num_id, level)); }

// A numbering part with one list (numId 1 -> abstract 0) whose levels are given.
std::string Numbering(const std::vector<std::pair<std::string, std::string>>& levels, int start = 1) {
  std::string xml = "<w:numbering><w:abstractNum w:abstractNumId=\"0\">";
  for (std::size_t i = 0; i < levels.size(); ++i) {
    xml += "<w:lvl w:ilvl=\"" + std::to_string(i) + "\"><w:start w:val=\"" + std::to_string(start) +
           "\"/><w:numFmt w:val=\"" + levels[i].first + "\"/><w:lvlText w:val=\"" + levels[i].second + "\"/></w:lvl>";
  }
  return xml + "</w:abstractNum><w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num></w:numbering>";
}

std::vector<std::string> Numbers(WordNumberingEngine& e, const std::vector<int>& levels) {
  std::vector<std::string> out;
  for (int l : levels) out.push_back(e.GetNextNumber("1", l));
  return out;
}

// One w:lvl element; extra goes inside it (w:lvlRestart, w:rPr, ...). A null
// text leaves w:lvlText out.
std::string Level(int ilvl, const std::string& format, const char* text, const std::string& extra = "") {
  return "<w:lvl w:ilvl=\"" + std::to_string(ilvl) + "\"><w:start w:val=\"1\"/><w:numFmt w:val=\"" + format + "\"/>" +
         (text ? "<w:lvlText w:val=\"" + std::string(text) + "\"/>" : "") + extra + "</w:lvl>";
}
// Abstract definition 0 with the given levels; numId 1 uses it, and so does
// numId 2 with the overrides given (w:lvlOverride elements).
std::string NumberingWith(const std::string& levels, const std::string& overrides = "") {
  return "<w:numbering><w:abstractNum w:abstractNumId=\"0\">" + levels +
         "</w:abstractNum><w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num><w:num w:numId=\"2\">"
         "<w:abstractNumId w:val=\"0\"/>" +
         overrides + "</w:num></w:numbering>";
}

TEST(WordNumbering, LevelsRestartAsWordShowsThem) {
  const std::string two = Level(0, "decimal", "%1.") + Level(1, "lowerLetter", "%2.");
  struct Case {
    const char* name;
    std::string numbering;
    std::string list;
    std::vector<int> levels;
    std::vector<std::string> numbers;
  } cases[] = {
      {"a lower level starts again under the next item",
       NumberingWith(two),
       "1",
       {0, 1, 1, 0, 1},
       {"1. ", "a. ", "b. ", "2. ", "a. "}},
      {"two levels down both start again",
       NumberingWith(two + Level(2, "lowerRoman", "%3.")),
       "1",
       {0, 1, 2, 2, 0, 1, 2},
       {"1. ", "a. ", "i. ", "ii. ", "2. ", "a. ", "i. "}},
      {"an item of the same or a deeper level restarts nothing",
       NumberingWith(two + Level(2, "lowerRoman", "%3.")),
       "1",
       {0, 1, 2, 1, 2},
       {"1. ", "a. ", "i. ", "b. ", "i. "}},
      {"lvlRestart 0: the level never starts again",
       NumberingWith(Level(0, "decimal", "%1.") + Level(1, "lowerLetter", "%2.", "<w:lvlRestart w:val=\"0\"/>")),
       "1",
       {0, 1, 1, 0, 1},
       {"1. ", "a. ", "b. ", "2. ", "c. "}},
      {"an unreadable lvlRestart keeps the restart after any higher level",
       NumberingWith(Level(0, "decimal", "%1.") + Level(1, "lowerLetter", "%2.", "<w:lvlRestart w:val=\"x\"/>")),
       "1",
       {0, 1, 1, 0, 1},
       {"1. ", "a. ", "b. ", "2. ", "a. "}},
      {"lvlRestart 1 on level 2: only level 1 items restart it",
       NumberingWith(two + Level(2, "lowerRoman", "%3.", "<w:lvlRestart w:val=\"1\"/>")),
       "1",
       {0, 1, 2, 1, 2, 0, 2},
       {"1. ", "a. ", "i. ", "b. ", "ii. ", "2. ", "i. "}},
      {"a start override begins the list's level there",
       NumberingWith(two, "<w:lvlOverride w:ilvl=\"0\"><w:startOverride w:val=\"5\"/></w:lvlOverride>"),
       "2",
       {0, 0, 1, 0, 1},
       {"5. ", "6. ", "a. ", "7. ", "a. "}},
      {"an override's own level definition",
       NumberingWith(two,
                     "<w:lvlOverride w:ilvl=\"1\"/><w:lvlOverride w:ilvl=\"1\">"
                     "<w:lvl w:ilvl=\"1\"><w:start w:val=\"3\"/><w:numFmt "
                     "w:val=\"upperLetter\"/><w:lvlText w:val=\"(%2)\"/></w:lvl>"
                     "</w:lvlOverride>"),
       "2",
       {0, 1, 1},
       {"1. ", "(C) ", "(D) "}},
      {"the definition without the override stays as it is",
       NumberingWith(two, "<w:lvlOverride w:ilvl=\"0\"><w:startOverride w:val=\"5\"/></w:lvlOverride>"),
       "1",
       {0, 0},
       {"1. ", "2. "}},
      {"list id 0 is no number", NumberingWith(two), "0", {0, 1, 0}, {"", "", ""}},
  };
  for (auto& c : cases) {
    auto e = NewWordNumberingEngine(c.numbering);
    std::vector<std::string> got;
    for (int l : c.levels) got.push_back(e.GetNextNumber(c.list, l));
    EXPECT_EQ(got, c.numbers) << c.name;
  }
  // Lists of one definition count together, and a start override begins the
  // count again at its list's first item (LibreOffice writes "start at 5"
  // as a list with the override, and the items after it in the plain list).
  auto e = NewWordNumberingEngine(
      NumberingWith(two, "<w:lvlOverride w:ilvl=\"0\"><w:startOverride w:val=\"5\"/></w:lvlOverride>"));
  std::vector<std::string> got;
  for (const char* list : {"1", "1", "2", "1", "2"}) got.push_back(e.GetNextNumber(list, 0));
  EXPECT_EQ(got, (std::vector<std::string>{"1. ", "2. ", "5. ", "6. ", "7. "}));
}

TEST(WordNumbering, BulletsShowTheirLevelText) {
  struct Case {
    const char* name;
    std::string level;
    std::string shown;
  } cases[] = {
      {"a blank level text shows nothing", Level(0, "bullet", " "), ""},
      {"an empty level text shows nothing", Level(0, "bullet", ""), ""},
      {"no level text shows nothing", Level(0, "bullet", nullptr), ""},
      {"the bullet character as written", Level(0, "bullet", "\xE2\x80\xA2"), "\xE2\x80\xA2 "},
      {"Word's second-level circle", Level(0, "bullet", "o", "<w:rPr><w:rFonts w:ascii=\"Courier New\"/></w:rPr>"),
       "o "},
      {"Symbol's bullet from the private-use block", Level(0, "bullet", "\xEF\x82\xB7"), "\xE2\x80\xA2 "},
      {"a character in a Wingdings font",
       Level(0, "bullet", "\xC2\xA7", "<w:rPr><w:rFonts w:ascii=\"Wingdings\" w:hAnsi=\"Wingdings\"/></w:rPr>"),
       "\xE2\x80\xA2 "},
      {"the format none shows its level text only", Level(0, "none", "(%1)"), "() "},
      {"the format none without level text shows nothing", Level(0, "none", ""), ""},
  };
  for (const auto& c : cases) {
    auto e = NewWordNumberingEngine(NumberingWith(c.level));
    EXPECT_EQ(e.GetNextNumber("1", 0), c.shown) << c.name;
  }
  // A paragraph whose list shows nothing is left as it is, in a table cell too.
  auto e = NewWordNumberingEngine(NumberingWith(Level(0, "bullet", " ")));
  const std::string xml = Item(1, 0, "Kunci: A") + Item(0, 0, "Kunci: B");
  EXPECT_EQ(e.ProcessParagraphNumbers(xml), xml);
  EXPECT_EQ(cleanXmlToHtml(xml, nullptr, &e), "Kunci: A<br>Kunci: B");
}

TEST(WordNumbering, FormatsAndLevels) {
  {  // Higher levels show as decimal numbers inside a level text.
    auto e = NewWordNumberingEngine(Numbering({{"upperRoman", "%1."}, {"decimal", "%1.%2."}}));
    EXPECT_EQ(Numbers(e, {0, 0, 1}), (std::vector<std::string>{"I. ", "II. ", "2.1. "}));
  }
  {  // A level text without its own placeholder: the number and ") ".
    auto e = NewWordNumberingEngine(Numbering({{"decimal", "\xEF\x82\xB7"}}));
    EXPECT_EQ(e.GetNextNumber("1", 0), "1) ");
  }
  {  // No numbering part: every list and level counts 1, 2, ... with "%n.".
    auto e = NewWordNumberingEngine("");
    EXPECT_EQ(e.GetNextNumber("7", 0), "1. ");
    EXPECT_EQ(e.GetNextNumber("7", 0), "2. ");
    EXPECT_EQ(e.GetNextNumber("8", 2), "1. ");  // the default level text is "%3."
  }
  {  // A start value is honoured; each list id counts on its own.
    auto e = NewWordNumberingEngine(Numbering({{"decimal", "%1)"}}, 5));
    EXPECT_EQ(e.GetNextNumber("1", 0), "5) ");
    EXPECT_EQ(e.GetNextNumber("1", 0), "6) ");
  }
  struct {
    int n;
    const char* format;
    const char* text;
  } formats[] = {
      {1, "decimalZero", "01"},
      {12, "decimalZero", "12"},
      {4, "upperRoman", "IV"},
      {1994, "upperRoman", "MCMXCIV"},
      {4000, "upperRoman", "MMMM"},
      {9, "lowerRoman", "ix"},
      {0, "upperRoman", "I"},
      {27, "lowerLetter", "aa"},
      {26, "lowerLetter", "z"},
      {28, "upperLetter", "AB"},
      {702, "lowerLetter", "zz"},
      {703, "lowerLetter", "aaa"},
      {0, "lowerLetter", "a"},
      {3, "chicago", "3"},
      // Arabic letters in Word's two orders: abjad and alphabetical.
      {1, "arabicAbjad", "أ"},
      {3, "arabicAbjad", "ج"},
      {5, "arabicAbjad", "هـ"},
      {29, "arabicAbjad", "أأ"},
      {3, "arabicAlpha", "ت"},
      {4, "arabicAlpha", "ث"},
      {28, "arabicAlpha", "ي"},
  };
  for (const auto& f : formats) EXPECT_EQ(formatNumber(f.n, f.format), f.text) << f.n << " " << f.format;
}

TEST(WordNumbering, ParagraphsGetTheirNumbers) {
  auto e = NewWordNumberingEngine(Numbering({{"lowerLetter", "%1."}}));
  const std::string xml = P(R("plain")) + Item(1, 0, "first") + Item(1, 0, "second") +
                          P("<w:r><w:drawing/></w:r>", NumPr(1, 0)) + "<w:p>" + NumPr(1, 0).insert(0, "") + "</w:p>";
  const std::string out = e.ProcessParagraphNumbers(xml);
  EXPECT_NE(out.find("<w:t>plain</w:t>"), std::string::npos);
  EXPECT_NE(out.find("<w:t>a. first</w:t>"), std::string::npos);
  EXPECT_NE(out.find("<w:t>b. second</w:t>"), std::string::npos);
  // A paragraph with only a picture gets a run of its own after its properties.
  EXPECT_NE(out.find("</w:pPr><w:r><w:t>c. </w:t></w:r><w:r><w:drawing/>"), std::string::npos) << out;
  // Without properties, right after the paragraph's start tag.
  EXPECT_NE(out.find("<w:p><w:r><w:t>d. </w:t></w:r>"), std::string::npos) << out;
}

// A madrasah paper's options in a Word list of Arabic letters: the lines
// begin with the letters Word shows, in abjad or in alphabetical order.
TEST(WordNumbering, ArabicListLettersAsWordShowsThem) {
  for (const auto& [format, letters] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"arabicAbjad", {"أ", "ب", "ج", "د", "هـ"}}, {"arabicAlpha", {"أ", "ب", "ت", "ث", "ج"}}}) {
    SCOPED_TRACE(format);
    // As Word writes it: a right-to-left level with its own indents and font.
    const std::string numbering =
        "<w:numbering><w:abstractNum w:abstractNumId=\"3\"><w:multiLevelType w:val=\"hybridMultilevel\"/>"
        "<w:lvl w:ilvl=\"0\" w:tplc=\"04090019\"><w:start w:val=\"1\"/><w:numFmt w:val=\"" +
        format +
        "\"/><w:lvlText w:val=\"%1.\"/><w:lvlJc w:val=\"left\"/><w:pPr><w:bidi/><w:ind w:left=\"720\" "
        "w:hanging=\"360\"/></w:pPr><w:rPr><w:rFonts w:cs=\"Traditional Arabic\"/></w:rPr></w:lvl></w:abstractNum>"
        "<w:num w:numId=\"4\"><w:abstractNumId w:val=\"3\"/></w:num></w:numbering>";
    auto engine = NewWordNumberingEngine(numbering);
    const std::string rtl = "<w:bidi/><w:rPr><w:rtl/></w:rPr>";
    std::string xml = P(R("1. ما معنى كلمة كتاب؟"), "<w:bidi/>");
    const std::vector<std::string> words = {"buku", "pena", "meja", "kursi", "pintu"};
    for (const auto& w : words) {
      xml += P(R(w, "<w:rtl/>"), "<w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"4\"/></w:numPr>" + rtl);
    }
    const DocumentLines doc = documentToLines(xml, {}, engine);
    for (std::size_t i = 0; i < words.size(); ++i)
      EXPECT_EQ(doc.lines[1 + i], "\n" + letters[i] + ". " + words[i] + "\n");
  }
}

TEST(WordXml, ToolboxPieces) {
  EXPECT_EQ(stripTagsExcept(P(R("a &amp; b")), ""), "a &amp; b");
  EXPECT_EQ(stripTagsExcept("<?xml version=\"1.0\"?><!-- x --><b>x</b><br/><img src=\"a\"><w:t>y</w:t>",
                            "<img><b><i><u><sup><sub>"),
            "<b>x</b><img src=\"a\">y");

  // A table inside a cell stays inside its outer table.
  const std::string inner = "<w:tbl><w:tr><w:tc>" + P(R("inner")) + "</w:tc></w:tr></w:tbl>";
  const std::string outer = "<w:tbl><w:tblPr/><w:tr><w:tc>" + P(R("a")) + inner + "</w:tc><w:tc>" + P(R("b")) +
                            "</w:tc></w:tr><w:tr><w:tc>" + P(R("c")) + "</w:tc></w:tr></w:tbl>";
  const auto tables = getTopLevelElements(P(R("before")) + outer + P(R("after")), "tbl");
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(tables[0], outer);
  EXPECT_EQ(getTopLevelElements(outer, "tr").size(), 2u);
  // An element without an end tag is dropped; an inner one is still found.
  EXPECT_EQ(getTopLevelElements("<w:tbl>" + inner, "tbl").size(), 1u);

  const std::string html = convertTableXmlToHtml(outer, nullptr);
  EXPECT_EQ(html.rfind("<div class=\"table-responsive\"", 0), 0u);
  EXPECT_EQ(html.substr(html.size() - 14), "</table></div>");
  // Each Word cell is one td; the nested table is inside the first cell.
  const std::size_t first_cell = html.find("<td");
  const std::size_t nested = html.find("<table", first_cell);
  const std::size_t b_cell = html.find(">b</td>");
  EXPECT_LT(nested, b_cell);
  EXPECT_NE(html.find("inner"), std::string::npos);
}

TEST(WordXml, RunFormattingByElement) {
  struct Case {
    std::string rpr;
    const char* out;
  } cases[] = {
      {"<w:b/>", "<b>x</b>"},
      {"<w:b w:val=\"0\"/>", "x"},
      {"<w:b w:val=\"false\"/><w:i/>", "<i>x</i>"},
      {"<w:u w:val=\"single\"/>", "<u>x</u>"},
      {"<w:u w:val=\"none\"/>", "x"},
      {"<w:u w:val=\"off\"/>", "<u>x</u>"},  // only none, 0 and false switch underline off
      {"<w:b/><w:i/><w:vertAlign w:val=\"superscript\"/>", "<sup><i><b>x</b></i></sup>"},
      {"<w:vertAlign w:val=\"subscript\"/>", "<sub>x</sub>"},
      // Elements that merely begin with the same letters change nothing.
      {"<w:bCs/><w:iCs/><w:bdr w:val=\"single\"/>", "x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(stripTagsExcept(formatRuns(R("x", c.rpr)), "<b><i><u><sup><sub>"), c.out) << c.rpr;
  }
  // A break inside a plain run and a field instruction do not make text bold or italic.
  EXPECT_EQ(stripTagsExcept(formatRuns("<w:r><w:t>a</w:t><w:br/><w:t>b</w:t></w:r>"), "<b><i>"), "ab");
  EXPECT_EQ(stripTagsExcept(formatRuns("<w:r><w:instrText>PAGE</w:instrText><w:t>c</w:t></w:r>"), "<b><i>"), "PAGEc");
}

TEST(WordXml, CellsBecomeHtmlLines) {
  ImageMap images{{"rId5", "/uploads/banks/3/media/p.png"}};
  const std::string cell = P(R("Lihat", "<w:b/>")) + P("<w:r><w:drawing><a:blip r:embed=\"rId5\"/></w:drawing></w:r>") +
                           P("<w:r><w:drawing><a:blip r:embed=\"rId9\"/><w:t>chart</w:t></w:drawing></w:r>") +
                           P(R("it&apos;s &quot;ok&quot; &amp; &lt;b&gt;") + "<w:r><w:tab/><w:t>x</w:t></w:r>");
  EXPECT_EQ(cleanXmlToHtml(cell, &images, nullptr),
            "<b>Lihat</b><br><img src=\"/uploads/banks/3/media/p.png\" "
            "style=\"max-width:100%;height:auto;margin:5px 0;display:inline-block;\" />"
            "<br>it's \"ok\" &amp; &lt;b&gt;&emsp;&emsp;x");

  // A numbered list in a cell goes through the engine it is given.
  auto e = NewWordNumberingEngine("");
  EXPECT_EQ(cleanXmlToHtml(Item(4, 0, "satu") + Item(4, 0, "dua"), nullptr, &e), "1. satu<br>2. dua");
}

std::string M(const std::string& inner) { return "<m:oMath>" + inner + "</m:oMath>"; }
std::string MR(const std::string& text) { return "<m:r><m:t>" + text + "</m:t></m:r>"; }
std::string E(const std::string& inner) { return "<m:e>" + inner + "</m:e>"; }

TEST(OfficeMath, ConvertsTheStructures) {
  struct Case {
    const char* what;
    std::string xml;
    std::string latex;
  } cases[] = {
      {"fraction", M("<m:f><m:num>" + MR("a") + "</m:num><m:den>" + MR("b") + "</m:den></m:f>"), "\\(\\frac{a}{b}\\)"},
      {"superscript", M("<m:sSup>" + E(MR("x")) + "<m:sup>" + MR("2") + "</m:sup></m:sSup>"), "\\({x}^{2}\\)"},
      {"subscript", M("<m:sSub>" + E(MR("x")) + "<m:sub>" + MR("i") + "</m:sub></m:sSub>"), "\\({x}_{i}\\)"},
      {"hidden degree", M("<m:rad><m:radPr><m:degHide m:val=\"1\"/></m:radPr><m:deg/>" + E(MR("x")) + "</m:rad>"),
       "\\(\\sqrt[]{x}\\)"},
      {"cube root", M("<m:rad><m:deg>" + MR("3") + "</m:deg>" + E(MR("x")) + "</m:rad>"), "\\(\\sqrt[3]{x}\\)"},
      {"sum",
       M("<m:nary><m:naryPr><m:chr m:val=\"∑\"/></m:naryPr><m:sub>" + MR("i=1") + "</m:sub><m:sup>" + MR("n") +
         "</m:sup>" + E(MR("i")) + "</m:nary>"),
       "\\(\\sum _{i=1}^{n}{i}\\)"},
      // Word leaves the character out for its default, the integral.
      {"integral without chr",
       M("<m:nary><m:sub>" + MR("a") + "</m:sub><m:sup>" + MR("b") + "</m:sup>" + E(MR("f")) + "</m:nary>"),
       "\\(\\int _{a}^{b}{f}\\)"},
      {"parentheses", M("<m:d>" + E(MR("a")) + "</m:d>"), "\\(\\left( {a} \\right)\\)"},
      {"brackets with separator",
       M("<m:d><m:dPr><m:begChr m:val=\"[\"/><m:sepChr m:val=\"|\"/><m:endChr m:val=\"]\"/></m:dPr>" + E(MR("a")) +
         E(MR("b")) + "</m:d>"),
       "\\(\\left[ {a}| {b} \\right]\\)"},
      {"default separator", M("<m:d>" + E(MR("a")) + E(MR("b")) + "</m:d>"), "\\(\\left( {a}{b} \\right)\\)"},
      {"empty end", M("<m:d><m:dPr><m:endChr m:val=\"\"/></m:dPr>" + E(MR("a")) + "</m:d>"),
       "\\(\\left( {a} \\right.\\)"},
      {"no argument", M("<m:d></m:d>"), "\\(\\left(  \\right)\\)"},
      {"angle brackets",
       M("<m:d><m:dPr><m:begChr m:val=\"⟨\"/><m:endChr m:val=\"⟩\"/></m:dPr>" + E(MR("v")) + "</m:d>"),
       "\\(\\left\\langle  {v} \\right\\rangle\\)"},
      // Bars as editors write them become the delimiters the formula renderer takes.
      {"determinant bars (U+2223)",
       M("<m:d><m:dPr><m:begChr m:val=\"∣\"/><m:endChr m:val=\"∣\"/></m:dPr>" + E(MR("A")) + "</m:d>"),
       "\\(\\left| {A} \\right|\\)"},
      {"norm bars (U+2016, U+2225)",
       M("<m:d><m:dPr><m:begChr m:val=\"‖\"/><m:endChr m:val=\"∥\"/></m:dPr>" + E(MR("v")) + "</m:d>"),
       "\\(\\left\\| {v} \\right\\|\\)"},
      {"a bar as separator", M("<m:d><m:dPr><m:sepChr m:val=\"∣\"/></m:dPr>" + E(MR("x")) + E(MR("P")) + "</m:d>"),
       "\\(\\left( {x}| {P} \\right)\\)"},
      // The column separator is text of the HTML: "&amp;", read as "&" by the formula renderer.
      {"matrix",
       M("<m:m><m:mPr/><m:mr>" + E(MR("1")) + E(MR("2")) + "</m:mr><m:mr>" + E(MR("3")) + E(MR("4")) + "</m:mr></m:m>"),
       "\\(\\begin{matrix} {1} &amp; {2} \\\\ {3} &amp; {4} \\end{matrix}\\)"},
      {"symbols", M(MR("α+β")), "\\(\\alpha +\\beta\\)"},
      {"degree", M(MR("90°")), "\\(90^{\\circ}\\)"},
      {"tilde accent", M("<m:acc><m:accPr><m:chr m:val=\"~\"/></m:accPr>" + E(MR("x")) + "</m:acc>"),
       "\\(\\tilde{x}\\)"},
      {"nested groups", M(E(E(MR("x")))), "\\({x}\\)"},
      {"limit", M("<m:limLow>" + E(MR("lim")) + "<m:lim>" + MR("n→∞") + "</m:lim></m:limLow>"),
       "\\(\\lim _{n\\to \\infty }\\)"},
  };
  for (const auto& c : cases) EXPECT_EQ(parseOMMLToLaTeX(c.xml), c.latex) << c.what;
}

TEST(OfficeMath, TextAroundAndBrokenInput) {
  // A display paragraph with two formulas gives two inline ones.
  EXPECT_EQ(parseOMMLToLaTeX("x<m:oMathPara>" + M(MR("a")) + M(MR("b")) + "</m:oMathPara>y"), "x\\(a\\) \\(b\\)y");
  // A formula of empty runs goes with its markup.
  EXPECT_EQ(parseOMMLToLaTeX(P(R("A") + M("<m:r><m:t></m:t></m:r>") + R("B"))), P(R("A") + R("B")));
  // References are decoded while reading and escaped again in the text, so a
  // formula's markup-like text never becomes a tag.
  // "&" is no column separator in formula text: it stays a character.
  EXPECT_EQ(convertOMMLNode(M(MR("a &lt; b &amp;&#x3b1;"))), "a < b \\&\\alpha");
  EXPECT_EQ(parseOMMLToLaTeX(M(MR("&lt;script&gt;alert(1)&lt;/script&gt;"))),
            "\\(&lt;script&gt;alert(1)&lt;/script&gt;\\)");
  // An undefined entity or a DOCTYPE stops the reading; what came before stays.
  EXPECT_EQ(convertOMMLNode(M(MR("a") + MR("&nbsp;b"))), "a");
  EXPECT_EQ(convertOMMLNode(M(MR("a") + "<!DOCTYPE x [<!ENTITY e \"boom\">]>" + MR("&e;"))), "a");
  // A mismatched end tag stops it too.
  EXPECT_EQ(convertOMMLNode(M(MR("a") + "</m:f>" + MR("b"))), "a");
  // Another prefix than m is not Office Math to this reader.
  EXPECT_EQ(parseOMMLToLaTeX("<x:oMath>a</x:oMath>"), "<x:oMath>a</x:oMath>");
}

// A main document cut short (a package saved half-way) is told apart from a
// whole one; nothing is read as a tree.
TEST(WordXml, WellFormedDocuments) {
  const std::string whole =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<w:document xmlns:w=\"urn:w\"><w:body>" +
      P(R("1. Soal &amp; teks")) + "<w:sectPr/></w:body></w:document>\n";
  struct Case {
    const char* what;
    std::string xml;
    bool ok;
  } cases[] = {
      {"whole", whole, true},
      {"with a byte order mark", "\xEF\xBB\xBF" + whole, true},
      {"a comment after the root", whole + "<!-- x -->", true},
      {"cut inside a tag", whole.substr(0, whole.find("<w:t>") + 3), false},
      {"cut inside the text", whole.substr(0, whole.find("Soal") + 2), false},
      {"cut before the last end tag", whole.substr(0, whole.rfind("</w:document>")), false},
      {"an end tag of another element", "<w:document><w:body></w:p></w:body></w:document>", false},
      {"an undefined entity", "<w:document><w:t>a&nbsp;b</w:t></w:document>", false},
      {"two roots", "<a/><b/>", false},
      {"text after the root", whole + "sisa", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsWellFormedXml(c.xml), c.ok) << c.what;
}

}  // namespace
