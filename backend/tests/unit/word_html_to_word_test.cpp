// Stored HTML as Word's own markup, as the bank's Word export writes it:
// run formatting in the order Word's schema asks, tables with their grid and
// merged cells, list items that no reader takes for a question or an option.

#include <gtest/gtest.h>

#include "internal/service/word/alt_chunks.h"

namespace {

using namespace word;

std::string Xml(const std::string& html) {
  std::vector<std::string> drops;
  return HtmlChunkToWordXml(html, drops, ListNumbers::kBracketed);
}

const std::string kProps =
    "<w:tblPr><w:tblW w:w=\"5000\" w:type=\"pct\"/><w:tblBorders><w:top w:val=\"single\"/><w:left "
    "w:val=\"single\"/><w:bottom w:val=\"single\"/><w:right w:val=\"single\"/><w:insideH w:val=\"single\"/>"
    "<w:insideV w:val=\"single\"/></w:tblBorders></w:tblPr>";

std::string Cell(const std::string& text, const std::string& props = "") {
  return "<w:tc>" + props + "<w:p><w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r></w:p></w:tc>";
}

TEST(WordHtmlToWord, WritesWhatTheImportReadsBack) {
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
  for (const auto& c : cases) EXPECT_EQ(Xml(c.html), c.xml) << c.what;

  // Word's widest table has 63 columns, however wide the cells say they are.
  const std::string wide = Xml("<table><tr><td colspan=\"1000\">a</td><td colspan=\"40\">b</td></tr></table>");
  std::size_t columns = 0;
  for (std::size_t at = wide.find("<w:gridCol"); at != std::string::npos; at = wide.find("<w:gridCol", at + 1)) {
    ++columns;
  }
  EXPECT_EQ(columns, 63u);
  EXPECT_NE(wide.find("<w:gridSpan w:val=\"63\"/>"), std::string::npos);
  EXPECT_NE(wide.find(">b</w:t>"), std::string::npos) << wide;  // a cell past them is still written
}

}  // namespace
