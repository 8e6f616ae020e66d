#pragma once
// WordprocessingML pieces to the small HTML dialect of question texts (b, i,
// u, s, sup, sub, mark and span with their colour, ruby, img, br and
// tables), treating the XML as text with pattern rules. XML character
// references such as "&amp;" stay as they are: they are valid HTML.

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "internal/service/word/numbering.h"

namespace word {

class WordNumberingEngine;

// Relationship id -> public address of a saved picture.
using ImageMap = std::map<std::string, std::string>;

// Removes processing instructions, comments and every tag whose name is not in
// allow ("<img><b><i>..."; empty: every tag); the text between tags stays.
std::string stripTagsExcept(std::string_view text, std::string_view allow);

// Every key of tokens replaced by its value.
std::string replaceTokens(std::string_view text, const std::map<std::string, std::string>& tokens);

// The outermost w:<tag> elements, each from its start tag to its matching end
// tag (depth-aware, so a table inside a cell stays inside its outer table).
std::vector<std::string_view> getTopLevelElements(std::string_view xml, std::string_view tag);

// The element that marks a table drawing no border in Word, right after its
// start tag (written when the document is read as shown, see word_shown.h).
inline constexpr std::string_view kBorderlessMark = "<zv:borderless/>";

// The start of an empty paragraph that stands for a list item hidden whole
// (see word_shown.h): it takes its list number, and is dropped right after
// the numbering.
inline constexpr std::string_view kHiddenParagraph = "<w:p zv:hidden=\"1\">";
// Drops every such paragraph.
void dropHiddenParagraphs(std::string& xml);

// One Word table to an HTML table, with borders unless it begins with
// kBorderlessMark; merged cells keep their spans (w:gridSpan as colspan,
// w:vMerge as rowspan, the cells that go on with a merge left out); the
// engine numbers the cells' lists (may be null).
std::string convertTableXmlToHtml(std::string_view xml, WordNumberingEngine* engine);

// A cell or a block of paragraphs to HTML lines joined by "<br>".
std::string cleanXmlToHtml(std::string_view xml, const ImageMap* images, WordNumberingEngine* engine);

// Run formatting by element: every w:r run whose properties hold a bold,
// italic, underline, strike or double-strike element that is not switched
// off, or a superscript or subscript alignment, gets its text elements
// wrapped in b/i/u/s/sup/sub. Only the elements themselves count (w:bCs,
// w:bdr, w:br, w:iCs, w:instrText do not). A highlight of Word's palette or
// a character shading becomes <mark style="background-color:#rrggbb">, a
// text colour other than automatic and black <span style="color:#rrggbb">.
std::string formatRuns(std::string_view xml);

// Word's highlight palette (w:highlight): the colour of a name ("#rrggbb",
// any letter case; "" for "none" and unknown names), and the name of a colour
// that is one of the palette's ("" when it is none of them).
std::string HighlightColor(std::string_view name);
std::string HighlightName(std::string_view color);

// The first r:embed or r:id attribute value of an element's text; "" when none.
std::string_view firstRelationshipId(std::string_view element);
// Every w:drawing or w:pict element becomes the picture tag (tag_format with
// "%s" for the address) when its first r:embed/r:id names a picture of the
// map, and is removed with its text otherwise (charts, shapes, text boxes).
std::string replaceDrawings(std::string_view xml, const ImageMap& images, std::string_view tag_format);
// a:blip and v:imagedata tags with an id of the map become the picture tag;
// with remove_unknown, the others are removed.
std::string replaceImageRefs(std::string_view xml, const ImageMap& images, std::string_view tag_format,
                             bool remove_unknown);

// The relationship ids of every a:blip and v:imagedata tag: the pictures a document shows.
std::set<std::string> pictureIdsUsed(std::string_view xml);

// The picture tags: "%s" stands for the address.
inline constexpr std::string_view kLinePictureTag = "<img src=\"%s\" style=\"max-width:100%;\" class=\"cbt-img\">";
inline constexpr std::string_view kCellPictureTag =
    "<img src=\"%s\" style=\"max-width:100%;height:auto;margin:5px 0;display:inline-block;\" />";
std::string pictureTag(std::string_view format, std::string_view address);

// What a document may hold before any reader works on it, bounded by the
// shared import limits: tables inside tables, rows of one table, the XML of
// one paragraph (its text, runs and formatting), and elements inside each
// other (1,024). Throws
// service::BadRequest naming the limit passed.
void CheckDocumentShape(std::string_view document);

// "[BR]" with a line end on each side: the line break of the readers.
inline constexpr std::string_view kLineBreak = "\n[BR]\n";

}  // namespace word

namespace word {

// Where a <zv:note n="k"/> or <zv:warn n="k"/> stood (see word_shown.h):
// the line (from 1) and k. The markers themselves leave the lines.
struct LineAside {
  int line = 0;
  int index = 0;
};

// The document of the free-text layout cut into lines for the line grammar:
// list numbers written in, pictures as img tags, formulas as LaTeX, every
// top-level table replaced by the placeholder "[CBT_TABLE_n]" on a line of
// its own (its HTML in tables), runs formatted, tags other than img/b/i/u/s/sup/sub removed, and the
// text split at paragraph ends and breaks.
// lists[i] tells which Word list line i's number came from (level -1: the
// line starts no list item; a number typed by hand is no list item).
// soft[i]: line i follows a line break inside its paragraph (a soft return,
// w:br without a type or of type textWrapping, or w:cr), not a paragraph's end.
struct DocumentLines {
  std::vector<std::string> lines;
  std::map<std::string, std::string> tables;
  std::vector<ListMark> lists;
  std::vector<bool> soft;
  std::vector<LineAside> notes, warnings;
  std::vector<std::string> note_texts, warning_texts;  // by index
  std::set<std::size_t> anywhere;                      // warnings told also above the first question
};
DocumentLines documentToLines(std::string_view document, const ImageMap& images, WordNumberingEngine& engine);

}  // namespace word
