// Stored HTML as Word's own markup, as the bank's Word export writes it:
// run formatting in the order Word's schema asks (colours and highlights
// too), readings as Word's ruby, tables with their grid and merged cells,
// list items that no reader takes for a question or an option.

#include <gtest/gtest.h>

#include "internal/service/word/alt_chunks.h"

namespace {

using namespace word;

// The list of set-aside parts is thrown away here, so each test checks only the returned markup; a
// picture that is set aside leaves a zv:drop marker in that markup instead.
std::string Xml(const std::string& html) {
  std::vector<std::string> drops;
  return HtmlChunkToWordXml(html, drops, ListNumbers::kBracketed);
}

// The properties expected for a table written with border="1": width 5000 in pct units, which is
// the full width in Word's fiftieths of a percent, and a single line on the four outer edges and
// both inside edges. A table without the attribute gets "none" on each edge instead, as the
// cell-background case below shows.
const std::string kProps =
    "<w:tblPr><w:tblW w:w=\"5000\" w:type=\"pct\"/><w:tblBorders><w:top w:val=\"single\"/><w:left "
    "w:val=\"single\"/><w:bottom w:val=\"single\"/><w:right w:val=\"single\"/><w:insideH w:val=\"single\"/>"
    "<w:insideV w:val=\"single\"/></w:tblBorders></w:tblPr>";

// An expected cell with optional tcPr and one paragraph holding one preserved-space run.
// Continuation cells of a vertical merge hold only an empty <w:p/>, so the cases write those out
// inline.
std::string Cell(const std::string& text, const std::string& props = "") {
  return "<w:tc>" + props + "<w:p><w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r></w:p></w:tc>";
}

// A table of pictures alone shows no text, as a paragraph of a picture does not.
TEST(WordHtmlToWord, TablesRowsAndCellsAroundNoTextShowNone) {
  // Empty table, row and cell properties and an empty paragraph count as no text. Any w:t with
  // characters counts, whether it sits in a cell or is a lone space before a letter.
  EXPECT_FALSE(ShowsText("<w:tbl><w:tblPr/><w:tr><w:tc><w:tcPr/><w:p/></w:tc></w:tr></w:tbl>"));
  EXPECT_TRUE(ShowsText("<w:tbl><w:tr><w:tc><w:p><w:r><w:t>10</w:t></w:r></w:p></w:tc></w:tr></w:tbl>"));
  EXPECT_TRUE(ShowsText("<w:p><w:r><w:t xml:space=\"preserve\"> a</w:t></w:r></w:p>"));
}

// Comparison is exact string equality, so any change in element order, attribute order or the
// xml:space attribute fails these cases.
TEST(WordHtmlToWord, WritesWhatTheImportReadsBack) {
  // The grid is 9000 split evenly over the columns the spans reach. For example, colspan 2 plus
  // one more header gives 3 columns of 3000, and a 1 + 2 + 1 row gives 4 columns of 2250. A nested
  // table gets the full 9000 too, and its cell is closed by an empty paragraph after the inner
  // table. Spans are placed on the grid, so a continuation cell carries the same gridSpan as the
  // cell it continues.
  struct Case {
    const char* what;
    std::string html, xml;
  } cases[] = {
      {"formatting in the schema's order, one vertical alignment",
       "<p><u><s><b>x</b></s></u><sup><sub>2</sub></sup></p>",
       "<w:p><w:r><w:rPr><w:b/><w:strike/><w:u w:val=\"single\"/></w:rPr><w:t xml:space=\"preserve\">x</w:t></w:r>"
       "<w:r><w:rPr><w:vertAlign w:val=\"superscript\"/></w:rPr><w:t xml:space=\"preserve\">2</w:t></w:r></w:p>"},
      {"list items bracketed", "<ol><li>satu</li><li>dua</li></ol><ol type=\"a\"><li>x</li></ol><ul><li>y</li></ul>",
       "<w:p><w:r><w:t xml:space=\"preserve\">(1) </w:t></w:r><w:r><w:t xml:space=\"preserve\">satu</w:t></w:r></w:p>"
       "<w:p><w:r><w:t xml:space=\"preserve\">(2) </w:t></w:r><w:r><w:t xml:space=\"preserve\">dua</w:t></w:r></w:p>"
       "<w:p><w:r><w:t xml:space=\"preserve\">(a) </w:t></w:r><w:r><w:t xml:space=\"preserve\">x</w:t></w:r></w:p>"
       "<w:p><w:r><w:t xml:space=\"preserve\">\xE2\x80\xA2 </w:t></w:r><w:r><w:t "
       "xml:space=\"preserve\">y</w:t></w:r></w:p>"},
      {"a header across two columns and a cell down two rows",
       "<table border=\"1\"><tr><th colspan=\"2\">Nilai</th><th rowspan=\"2\">Ket</th></tr>"
       "<tr><td>a</td><td>b</td></tr><tr><td>c</td><td>d</td><td>e</td></tr></table>",
       "<w:tbl>" + kProps +
           "<w:tblGrid><w:gridCol w:w=\"3000\"/><w:gridCol w:w=\"3000\"/><w:gridCol w:w=\"3000\"/></w:tblGrid>"
           "<w:tr>" +
           Cell("Nilai", "<w:tcPr><w:gridSpan w:val=\"2\"/></w:tcPr>") +
           Cell("Ket", "<w:tcPr><w:vMerge w:val=\"restart\"/></w:tcPr>") + "</w:tr><w:tr>" + Cell("a") + Cell("b") +
           "<w:tc><w:tcPr><w:vMerge/></w:tcPr><w:p/></w:tc></w:tr><w:tr>" + Cell("c") + Cell("d") + Cell("e") +
           "</w:tr></w:tbl>"},
      {"a cell down two rows in the middle, spanning two columns",
       "<table border=\"1\"><tr><td>a</td><td rowspan=\"2\" colspan=\"2\">b</td><td>c</td></tr>"
       "<tr><td>d</td><td>e</td></tr></table>",
       "<w:tbl>" + kProps +
           "<w:tblGrid><w:gridCol w:w=\"2250\"/><w:gridCol w:w=\"2250\"/><w:gridCol w:w=\"2250\"/><w:gridCol "
           "w:w=\"2250\"/></w:tblGrid><w:tr>" +
           Cell("a") + Cell("b", "<w:tcPr><w:gridSpan w:val=\"2\"/><w:vMerge w:val=\"restart\"/></w:tcPr>") +
           Cell("c") + "</w:tr><w:tr>" + Cell("d") +
           "<w:tc><w:tcPr><w:gridSpan w:val=\"2\"/><w:vMerge/></w:tcPr><w:p/></w:tc>" + Cell("e") + "</w:tr></w:tbl>"},
      {"a table inside a cell, the cell ending with a paragraph",
       "<table border=\"1\"><tr><td>x<table border=\"1\"><tr><td>y</td></tr></table></td></tr></table>",
       "<w:tbl>" + kProps + "<w:tblGrid><w:gridCol w:w=\"9000\"/></w:tblGrid><w:tr><w:tc><w:p><w:r><w:t " +
           "xml:space=\"preserve\">x</w:t></w:r></w:p><w:tbl>" + kProps +
           "<w:tblGrid><w:gridCol w:w=\"9000\"/></w:tblGrid><w:tr>" + Cell("y") +
           "</w:tr></w:tbl><w:p/></w:tc></w:tr></w:tbl>"},
  };
  // The case's description is printed only when its comparison fails.
  for (const auto& c : cases) EXPECT_EQ(Xml(c.html), c.xml) << c.what;

  // Marks, readings and the labels of a picture, as the Word import stores them.
  const auto run = [](const std::string& text, const std::string& props = "") {
    // The rPr element is left out entirely when there are no properties, so the converter must not
    // write an empty rPr.
    return "<w:r>" + (props.empty() ? "" : "<w:rPr>" + props + "</w:rPr>") + "<w:t xml:space=\"preserve\">" + text +
           "</w:t></w:r>";
  };
  // Ruby properties are fixed apart from the language id. The two readings below expect different
  // ids, so the converter takes the id from the text it is given.
  const auto ruby = [&](const std::string& lid, const std::string& reading, const std::string& base) {
    return "<w:r><w:ruby><w:rubyPr><w:rubyAlign w:val=\"distributeSpace\"/><w:hps w:val=\"11\"/><w:hpsRaise "
           "w:val=\"20\"/><w:hpsBaseText w:val=\"22\"/><w:lid w:val=\"" +
           lid + "\"/></w:rubyPr><w:rt>" + reading + "</w:rt><w:rubyBase>" + base + "</w:rubyBase></w:ruby></w:r>";
  };
  // Each reading run carries w:sz 11, the same half-point value as w:hps in the ruby properties.
  const std::string small = "<w:sz w:val=\"11\"/>";
  // Run properties must come in the order b, color, highlight, u. A background Word's palette
  // names becomes a highlight, and any other background becomes shading. For example, rgb(192,
  // 255, 192) becomes fill C0FFC0, a short #fff becomes FFFFFF, and a transparent background
  // writes no properties. In the ruby case each rt closes its own base, so one ruby element with
  // two rt gives two Word ruby runs.
  const Case marks[] = {
      {"a highlight of Word's palette, a browser's own, another background as shading, a text colour",
       "<p><mark style=\"background-color:#ffff00\">a</mark><mark>b</mark><mark "
       "style=\"background-color:rgb(192, 255, 192)\">c</mark><span style=\"color:#FF0000\"><b>d</b></span>"
       "<span style=\"background-color:#000080;color:#fff\"><u>e</u></span><span "
       "style=\"background-color:transparent\">f</span></p>",
       "<w:p>" + run("a", "<w:highlight w:val=\"yellow\"/>") + run("b", "<w:highlight w:val=\"yellow\"/>") +
           run("c", "<w:shd w:val=\"clear\" w:color=\"auto\" w:fill=\"C0FFC0\"/>") +
           run("d", "<w:b/><w:color w:val=\"FF0000\"/>") +
           run("e", "<w:color w:val=\"FFFFFF\"/><w:highlight w:val=\"darkBlue\"/><w:u w:val=\"single\"/>") + run("f") +
           "</w:p>"},
      {"a cell's background is no mark of its text",
       "<table><tr><td style=\"background:#eeeeee;color:red\">x</td></tr></table>",
       "<w:tbl><w:tblPr><w:tblW w:w=\"5000\" w:type=\"pct\"/><w:tblBorders><w:top w:val=\"none\"/><w:left "
       "w:val=\"none\"/><w:bottom w:val=\"none\"/><w:right w:val=\"none\"/><w:insideH w:val=\"none\"/><w:insideV "
       "w:val=\"none\"/></w:tblBorders></w:tblPr><w:tblGrid><w:gridCol w:w=\"9000\"/></w:tblGrid><w:tr><w:tc><w:p>" +
           run("x", "<w:color w:val=\"FF0000\"/>") + "</w:p></w:tc></w:tr></w:tbl>"},
      {"readings over their bases, without the parentheses of screens without ruby",
       "<p><ruby><b>\xE7\xA7\x81</b><rp>(</rp><rt>\xE3\x82\x8F\xE3\x81\x9F\xE3\x81\x97</rt><rp>)</rp></ruby>"
       "\xE3\x81\xAF <ruby>\xE8\xB0\xA2<rt>xi\xC3\xA8</rt>\xE8\xB0\xA2<rt>xie</rt></ruby></p>",
       "<w:p>" + ruby("ja-JP", run("\xE3\x82\x8F\xE3\x81\x9F\xE3\x81\x97", small), run("\xE7\xA7\x81", "<w:b/>")) +
           run("\xE3\x81\xAF ") + ruby("zh-CN", run("xi\xC3\xA8", small), run("\xE8\xB0\xA2")) +
           ruby("zh-CN", run("xie", small), run("\xE8\xB0\xA2")) + "</w:p>"},
      {"a reading across a break keeps its parentheses", "<p><ruby>a<br>b<rt>x</rt></ruby></p>",
       "<w:p>" + run("a") + "<w:r><w:br/></w:r>" + run("b") + run("(") + run("x", small) + run(")") + "</w:p>"},
      {"the labels laid over a picture stand apart from each other and the text",
       "<p><span class=\"cbt-figure\"><img src=\"/x.png\"><span class=\"cbt-figure-label\" "
       "style=\"margin-left:30%\">P</span><span class=\"cbt-figure-label\">Q</span></span>Daerah</p>",
       "<w:p><zv:drop n=\"0\"/>" + run("P") + run(" ") + run("Q") + run(" ") + run("Daerah") + "</w:p>"},
  };
  // Each case prints its description when it fails.
  for (const auto& c : marks) EXPECT_EQ(Xml(c.html), c.xml) << c.what;

  // Word's widest table has 63 columns, however wide the cells say they are.
  const std::string wide = Xml("<table><tr><td colspan=\"1000\">a</td><td colspan=\"40\">b</td></tr></table>");
  // The requested spans add up to 1040 columns, and the grid must still stop at 63.
  std::size_t columns = 0;
  // The search resumes one past the last match, so no gridCol is counted twice and the loop ends
  // when find returns npos.
  for (std::size_t at = wide.find("<w:gridCol"); at != std::string::npos; at = wide.find("<w:gridCol", at + 1)) {
    ++columns;
  }
  EXPECT_EQ(columns, 63u);
  // The first cell's span is cut to 63, so it fills the whole grid by itself.
  EXPECT_NE(wide.find("<w:gridSpan w:val=\"63\"/>"), std::string::npos);
  EXPECT_NE(wide.find(">b</w:t>"), std::string::npos) << wide;  // a cell past them is still written
}

}  // namespace
