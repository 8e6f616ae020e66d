#pragma once
// Content embedded whole in a Word document (w:altChunk): Word and
// LibreOffice show it where the element stands, and Word turns it into
// ordinary content when it saves the document again. The import reads a
// .docx chunk (its body, styles, numbering, notes, pictures and its own
// chunks) and an HTML chunk (its text and simple markup, turned into
// WordprocessingML here) in place; any other kind is named in a warning where
// it stood (see word_shown.h).

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace word {

struct EmbeddedChunk {
  enum class Kind { kDocx, kHtml, kUnread };
  Kind kind = Kind::kUnread;
  std::string why;  // kUnread: the warning, without question and line
  // kDocx: the body of its main document; kHtml: the WordprocessingML made of it.
  std::string body;
  std::string styles, numbering, footnotes, endnotes;  // kDocx
  std::string ids;                                     // kDocx: what its relationship ids begin with in the image map
  std::vector<std::string> drops;                      // kHtml: what each <zv:drop n="k"/> of the body left out
  std::map<std::string, EmbeddedChunk> chunks;         // kDocx: its own chunks, by relationship id
};
using EmbeddedChunks = std::map<std::string, EmbeddedChunk>;

// How the items of an HTML list are numbered in Word: "1. ", "a. " as the
// page shows them, or "(1) ", "(a) ", which the line grammar never takes for
// a question or an option (the Word export writes stored texts so).
enum class ListNumbers { kAsShown, kBracketed };

// The WordprocessingML of an HTML chunk's text and simple markup: block
// elements (p, div, h1-h6, li, blockquote, pre, ...) become paragraphs, br a
// line break, b/strong, i/em, u/ins, s/strike/del, sup and sub run
// formatting (also from a style's font-weight, font-style, text-decoration
// and vertical-align), a text colour (color, font color) w:color, the
// background of inline text (mark, background-color) a highlight of Word's
// palette or else a shading, ruby Word's ruby (rp, the parentheses of
// screens without ruby, left out), the labels laid over a picture
// (span.cbt-figure-label) text apart from the text around them, ol and ul
// items their numbers ("1. ", "a. ", "• "),
// tables Word tables (with borders when the HTML draws any, a cell's
// colspan and rowspan as Word's merged cells, at most 63 columns as in
// Word). Text the page does not show (head, script, style, display:none, the
// hidden attribute) is left out. A picture is left out and marked with
// <zv:drop n="k"/>, drops[k] telling what. The bytes are read as UTF-8 (a
// byte-order mark of UTF-8 or UTF-16 is honoured), or as Windows-1252 when
// they are no valid UTF-8. Serves the import of HTML chunks and the Word
// export of stored texts.
std::string HtmlChunkToWordXml(std::string_view html, std::vector<std::string>& drops,
                               ListNumbers numbers = ListNumbers::kAsShown);

// Whether WordprocessingML holds a text element (<w:t>), not only tables,
// rows or cells around none.
bool ShowsText(std::string_view xml);

// The body of a main document part: what stands between <w:body> and
// </w:body>, without the section properties that end it.
std::string_view DocumentBody(std::string_view document);

}  // namespace word
