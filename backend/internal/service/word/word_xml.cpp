#include "internal/service/word/word_xml.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "internal/service/errors.h"
#include "internal/service/importing/import_limits.h"
#include "internal/service/word/line_grammar.h"
#include "internal/service/word/numbering.h"
#include "internal/service/word/omml.h"
#include "internal/service/word/pattern.h"
#include "internal/utils/text/text.h"

namespace word {

namespace {

const Pattern kProcessing("(?is)<\\?.*?\\?>");
const Pattern kComment("(?is)<!--.*?-->");

const Pattern kTblStart("(?i)<w:tbl\\b");
const Pattern kTrStart("(?i)<w:tr\\b");
const Pattern kTcStart("(?i)<w:tc\\b");

const Pattern kDrawing("(?is)<(?:w:drawing|w:pict)\\b[^>]*>.*?</(?:w:drawing|w:pict)>");
const Pattern kRelId("\\br:(?:embed|id)=\"([^\"]*)\"");
const Pattern kImageRef("(?i)<(?:a:blip|v:imagedata)\\b[^>]*>");

const Pattern kRun("(?is)<w:r\\b[^>]*>.*?</w:r>");
const Pattern kBold("(?i)<w:b(?:\\s+[^>]*|\\s*/)?>");
const Pattern kItalic("(?i)<w:i(?:\\s+[^>]*|\\s*/)?>");
const Pattern kUnderline("(?i)<w:u(?:\\s+[^>]*|\\s*/)?>");
const Pattern kStrikeElement("(?i)<w:d?strike(?:\\s+[^>]*|\\s*/)?>");
const Pattern kTextElement("(?is)(<w:t(?:\\s[^>]*)?>)(.*?)(</w:t>)");
// Marks the teacher's text talks about: a highlight (Word's palette), a
// shading of the characters (LibreOffice's character background), a text colour.
const Pattern kHighlight("<w:highlight\\b[^>]*\\bw:val=\"([A-Za-z]+)\"");
const Pattern kShading("<w:shd\\b[^>]*\\bw:fill=\"([0-9A-Fa-f]{6})\"");
const Pattern kColor("<w:color\\b[^>]*\\bw:val=\"([0-9A-Fa-f]{6})\"");

const Pattern kTab("(?i)<w:tab\\b[^>]*/?>");
// Merged cells: a cell's column span, its vertical merge, the grid columns a row skips first.
const Pattern kGridSpan("<w:gridSpan\\b[^>]*\\bw:val=\"([0-9]+)\"");
const Pattern kVMerge("<w:vMerge\\b(?:[^>]*\\bw:val=\"(\\w+)\")?");
const Pattern kGridBefore("<w:gridBefore\\b[^>]*\\bw:val=\"([0-9]+)\"");
// Tab stop definitions of a paragraph's properties (w:tabs holds w:tab elements too).
const Pattern kTabStops("(?is)<w:tabs\\b[^>]*>.*?</w:tabs>");
const Pattern kBreak("(?i)<w:br[^>]*>");

constexpr std::string_view kCellAllow = "<img><b><i><u><s><sup><sub><mark><span><ruby><rt><rp>";
// Marks the line after a soft return (the character cannot come from the document's text).
constexpr char kSoftMark = '\x1E';

const Pattern& StartPatternFor(std::string_view tag) {
  if (tag == "tr") return kTrStart;
  if (tag == "tc") return kTcStart;
  return kTblStart;
}

// Position of needle in hay at or after pos, ASCII letters compared without case.
std::size_t FindCaseless(std::string_view hay, std::string_view needle, std::size_t pos) {
  if (needle.empty()) return pos;
  while (pos + needle.size() <= hay.size()) {
    const std::size_t lt = hay.find(needle[0], pos);
    if (lt == std::string_view::npos || lt + needle.size() > hay.size()) return std::string_view::npos;
    if (text::EqualsAsciiFold(hay.substr(lt, needle.size()), needle)) return lt;
    pos = lt + 1;
  }
  return std::string_view::npos;
}

// The properties element (w:tcPr, w:trPr) of a cell or row: its first child
// after the start tag, before any paragraph or table; "" when it has none.
std::string_view OwnProperties(std::string_view element, std::string_view name) {
  const std::size_t start = element.find('>');
  if (start == std::string_view::npos) return {};
  std::size_t at = start + 1;
  while (at < element.size() && std::isspace(static_cast<unsigned char>(element[at])) != 0) ++at;
  if (element.substr(at, name.size() + 1) != std::string(1, '<') + std::string(name)) return {};
  const std::string close = "</" + std::string(name) + ">";
  const std::size_t end = element.find(close, at);
  if (end == std::string_view::npos) {
    const std::size_t gt = element.find('>', at);
    return gt == std::string_view::npos ? std::string_view() : element.substr(at, gt + 1 - at);  // "<w:tcPr/>"
  }
  return element.substr(at, end + close.size() - at);
}

// The values that switch a bold or italic element off.
const std::initializer_list<std::string_view> kOff = {"w:val=\"0\"", "w:val=\"false\"", "w:val=\"off\"",
                                                      "w:val=\"none\""};

bool ContainsAny(std::string_view s, std::initializer_list<std::string_view> parts) {
  for (auto p : parts) {
    if (s.find(p) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

namespace {

// Word's highlight palette: its names as Word writes them, and their colours.
constexpr std::pair<std::string_view, std::string_view> kHighlightPalette[] = {
    {"yellow", "#ffff00"},    {"green", "#00ff00"},       {"cyan", "#00ffff"},     {"magenta", "#ff00ff"},
    {"blue", "#0000ff"},      {"red", "#ff0000"},         {"darkBlue", "#000080"}, {"darkCyan", "#008080"},
    {"darkGreen", "#008000"}, {"darkMagenta", "#800080"}, {"darkRed", "#800000"},  {"darkYellow", "#808000"},
    {"darkGray", "#808080"},  {"lightGray", "#c0c0c0"},   {"black", "#000000"},    {"white", "#ffffff"}};

}  // namespace

std::string HighlightColor(std::string_view name) {
  for (const auto& [n, hex] : kHighlightPalette) {
    if (text::EqualsAsciiFold(n, name)) return std::string(hex);
  }
  return {};
}

std::string HighlightName(std::string_view color) {
  for (const auto& [n, hex] : kHighlightPalette) {
    if (text::EqualsAsciiFold(hex, color)) return std::string(n);
  }
  return {};
}

// Whether "<name>" (name compared without case) is in an allow list such as "<img><b>".
bool Allowed(std::string_view allow, std::string_view name) {
  for (std::size_t i = 0; i + name.size() + 2 <= allow.size(); ++i) {
    if (allow[i] == '<' && allow[i + name.size() + 1] == '>' &&
        text::EqualsAsciiFold(allow.substr(i + 1, name.size()), name)) {
      return true;
    }
  }
  return false;
}

std::string pictureTag(std::string_view format, std::string_view address) {
  return ReplaceAllText(format, "%s", address);
}

std::string stripTagsExcept(std::string_view text, std::string_view allow) {
  std::string s = text.find("<?") != std::string_view::npos ? kProcessing.ReplaceLiteral(text, "") : std::string(text);
  if (s.find("<!--") != std::string::npos) s = kComment.ReplaceLiteral(s, "");
  // Tags as the pattern "<(/?[a-z0-9:-]+)[^>]*>" (any case) finds them, by a
  // plain scan: this runs over whole documents and meets every tag.
  auto name_char = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' || c == '-';
  };
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  while (pos < s.size()) {
    const std::size_t lt = s.find('<', pos);
    if (lt == std::string::npos) break;
    std::size_t name = lt + 1;
    if (name < s.size() && s[name] == '/') ++name;
    std::size_t name_end = name;
    while (name_end < s.size() && name_char(s[name_end])) ++name_end;
    const std::size_t gt = name_end > name ? s.find('>', name_end) : std::string::npos;
    if (gt == std::string::npos) {
      out.append(s, pos, lt + 1 - pos);
      pos = lt + 1;
      continue;
    }
    out.append(s, pos, lt - pos);
    if (!allow.empty() && Allowed(allow, std::string_view(s).substr(name, name_end - name))) {
      out.append(s, lt, gt + 1 - lt);
    }
    pos = gt + 1;
  }
  out.append(s, pos, std::string::npos);
  return out;
}

std::string replaceTokens(std::string_view text, const std::map<std::string, std::string>& tokens) {
  std::string out(text);
  for (const auto& [key, value] : tokens) {
    if (out.find(key) != std::string::npos) out = ReplaceAllText(out, key, value);
  }
  return out;
}

std::vector<std::string_view> getTopLevelElements(std::string_view xml, std::string_view tag) {
  std::vector<std::string_view> out;
  const Pattern& start = StartPatternFor(tag);
  const std::string end_tag = "</w:" + std::string(tag) + ">";
  // The next start and end at or after a position, remembered so that a long
  // stretch without either is scanned once, not once per element. A result
  // found from position q stays the answer for every position between q and it.
  Match next_start;
  std::size_t start_query = std::string_view::npos;
  bool start_found = false;
  auto start_at = [&](std::size_t pos) -> const Match* {
    const bool reuse =
        start_query != std::string_view::npos && pos >= start_query && (!start_found || pos <= next_start.begin());
    if (!reuse) {
      start_found = start.Find(xml, next_start, pos);
      start_query = pos;
    }
    return start_found ? &next_start : nullptr;
  };
  std::size_t end_query = std::string_view::npos, next_end = std::string_view::npos;
  auto end_at = [&](std::size_t pos) -> std::size_t {
    const bool reuse = end_query != std::string_view::npos && pos >= end_query &&
                       (next_end == std::string_view::npos || pos <= next_end);
    if (!reuse) {
      next_end = FindCaseless(xml, end_tag, pos);
      end_query = pos;
    }
    return next_end;
  };

  std::size_t scan = 0;
  for (;;) {
    const Match* s = start_at(scan);
    if (s == nullptr) break;
    const std::size_t element_start = s->begin();
    const std::size_t after_start_tag = s->end();
    std::size_t cursor = element_start;
    int depth = 0;
    bool complete = false;
    for (;;) {
      const Match* ns = start_at(cursor);
      const std::size_t ne = end_at(cursor);
      if (ne == std::string_view::npos) break;
      if (ns != nullptr && ns->begin() < ne) {
        ++depth;
        cursor = ns->end();
        continue;
      }
      cursor = ne + end_tag.size();
      if (depth == 1) {
        complete = true;
        break;
      }
      --depth;
    }
    if (complete) {
      out.push_back(xml.substr(element_start, cursor - element_start));
      scan = cursor;
    } else {
      scan = after_start_tag;  // no end: an inner element may still be found
    }
  }
  return out;
}

void dropHiddenParagraphs(std::string& xml) {
  std::size_t at = xml.find(kHiddenParagraph);
  if (at == std::string::npos) return;
  std::string out;
  out.reserve(xml.size());
  std::size_t copied = 0;
  for (; at != std::string::npos; at = xml.find(kHiddenParagraph, copied)) {
    const std::size_t end = xml.find("</w:p>", at);
    if (end == std::string::npos) break;
    out.append(xml, copied, at - copied);
    copied = end + 6;
  }
  out.append(xml, copied, std::string::npos);
  xml = std::move(out);
}

std::string convertTableXmlToHtml(std::string_view xml, WordNumberingEngine* engine) {
  // A table that draws no border in Word (marked when the document was read as shown) stays without.
  const std::size_t start_end = xml.find('>');
  const bool borderless = start_end != std::string_view::npos && xml.substr(start_end + 1).starts_with(kBorderlessMark);
  std::string out = borderless
                        ? "<div class=\"table-responsive\" style=\"overflow-x:auto;margin:10px 0;\"><table "
                          "border=\"0\" cellpadding=\"5\" style=\"border-collapse:collapse;width:100%;border:none;\">"
                        : "<div class=\"table-responsive\" style=\"overflow-x:auto;margin:10px 0;\"><table "
                          "border=\"1\" cellpadding=\"5\" style=\"border-collapse:collapse;width:100%;border:1px "
                          "solid #cbd5e1;\">";
  const std::string_view cell_style =
      borderless ? "style=\"border:none;padding:8px;\">" : "style=\"border:1px solid #94a3b8;padding:8px;\">";
  // Merged cells as Word shows them: a cell spanning columns (w:gridSpan)
  // spans them, and a cell merged down (w:vMerge restart, then continue)
  // spans the rows whose cell in its column goes on with it.
  struct Cell {
    std::string_view xml;
    int column = 0, span = 1;
    enum { kAlone, kRestart, kContinue } merge = kAlone;
  };
  std::vector<std::vector<Cell>> rows;
  for (std::string_view row : getTopLevelElements(xml, "tr")) {
    std::vector<Cell>& cells = rows.emplace_back();
    int column = 0;
    if (const std::string_view props = OwnProperties(row, "w:trPr"); !props.empty()) {
      if (std::string_view v; kGridBefore.FirstGroup(props, v)) column = std::max(0, ParseIntOr(v, 0));
    }
    for (std::string_view cell : getTopLevelElements(row, "tc")) {
      Cell c{cell, column};
      if (const std::string_view props = OwnProperties(cell, "w:tcPr"); !props.empty()) {
        if (std::string_view v; kGridSpan.FirstGroup(props, v)) c.span = std::clamp(ParseIntOr(v, 1), 1, 64);
        if (Match m; kVMerge.Find(props, m)) c.merge = m[1] == "restart" ? Cell::kRestart : Cell::kContinue;
      }
      column += c.span;
      cells.push_back(c);
    }
  }
  const auto merge_at = [&](std::size_t r, int column) {
    for (const Cell& c : rows[r]) {
      if (c.column == column) return c.merge;
    }
    return Cell::kAlone;
  };
  for (std::size_t r = 0; r < rows.size(); ++r) {
    out += "<tr>";
    for (const Cell& c : rows[r]) {
      // A cell that goes on with a merge begun above it is part of that cell.
      if (c.merge == Cell::kContinue) {
        std::size_t up = r;
        while (up > 0 && merge_at(up - 1, c.column) == Cell::kContinue) --up;
        if (up > 0 && merge_at(up - 1, c.column) == Cell::kRestart) continue;
      }
      std::size_t down = 1;
      if (c.merge == Cell::kRestart) {
        while (r + down < rows.size() && merge_at(r + down, c.column) == Cell::kContinue) ++down;
      }
      out += "<td ";
      if (c.span > 1) out += "colspan=\"" + std::to_string(c.span) + "\" ";
      if (down > 1) out += "rowspan=\"" + std::to_string(down) + "\" ";
      out += cell_style;
      out += cleanXmlToHtml(c.xml, nullptr, engine);
      out += "</td>";
    }
    out += "</tr>";
  }
  out += "</table></div>";
  return out;
}

std::string_view firstRelationshipId(std::string_view element) {
  std::string_view id;
  return kRelId.FirstGroup(element, id) ? id : std::string_view();
}

std::string replaceDrawings(std::string_view xml, const ImageMap& images, std::string_view tag_format) {
  return kDrawing.Replace(xml, [&](const Match& m) -> std::string {
    const std::string_view id = firstRelationshipId(m[0]);
    if (id.empty()) return {};
    auto it = images.find(std::string(id));
    return it == images.end() ? std::string() : pictureTag(tag_format, it->second);
  });
}

std::string replaceImageRefs(std::string_view xml, const ImageMap& images, std::string_view tag_format,
                             bool remove_unknown) {
  return kImageRef.Replace(xml, [&](const Match& m) -> std::string {
    const std::string_view id = firstRelationshipId(m[0]);
    auto it = id.empty() ? images.end() : images.find(std::string(id));
    if (it != images.end()) return pictureTag(tag_format, it->second);
    return remove_unknown && !id.empty() ? std::string() : std::string(m[0]);
  });
}

std::set<std::string> pictureIdsUsed(std::string_view xml) {
  std::set<std::string> ids;
  kImageRef.ForEach(xml, [&](const Match& m) {
    if (const std::string_view id = firstRelationshipId(m[0]); !id.empty()) ids.emplace(id);
  });
  return ids;
}

std::string formatRuns(std::string_view xml) {
  return kRun.ReplaceAppend(xml, [](const Match& run, std::string& out) {
    const std::string_view r = run[0];
    Match el;
    // Cheap tests first: most runs carry no formatting at all.
    const bool bold = r.find("<w:b") != std::string_view::npos && kBold.Find(r, el) && !ContainsAny(el[0], kOff);
    const bool italic = r.find("<w:i") != std::string_view::npos && kItalic.Find(r, el) && !ContainsAny(el[0], kOff);
    const bool underline = r.find("<w:u") != std::string_view::npos && kUnderline.Find(r, el) &&
                           !ContainsAny(el[0], {"val=\"none\"", "w:val=\"0\"", "w:val=\"false\""});
    const bool sup = r.find("val=\"superscript\"") != std::string_view::npos;
    const bool sub = r.find("val=\"subscript\"") != std::string_view::npos;
    // A highlight or a character shading, and a text colour other than the automatic one and black.
    std::string background, color;
    std::string_view v;
    if (r.find("<w:highlight") != std::string_view::npos && kHighlight.FirstGroup(r, v)) background = HighlightColor(v);
    if (background.empty() && r.find("<w:shd") != std::string_view::npos && kShading.FirstGroup(r, v) &&
        text::AsciiLower(v) != "ffffff") {
      background = "#" + text::AsciiLower(v);
    }
    if (r.find("<w:color") != std::string_view::npos && kColor.FirstGroup(r, v) && v != "000000") {
      color = "#" + text::AsciiLower(v);
    }
    // Struck or double-struck: any such element that is not switched off.
    bool struck = false;
    if (r.find("strike") != std::string_view::npos) {
      kStrikeElement.ForEach(r, [&](const Match& m) { struck = struck || !ContainsAny(m[0], kOff); });
    }
    if (!bold && !italic && !underline && !struck && !sup && !sub && background.empty() && color.empty()) {
      out.append(r);
      return;
    }
    out += kTextElement.Replace(r, [&](const Match& t) {
      std::string inner(t[2]);
      if (bold) inner = "<b>" + inner + "</b>";
      if (italic) inner = "<i>" + inner + "</i>";
      if (underline) inner = "<u>" + inner + "</u>";
      if (struck) inner = "<s>" + inner + "</s>";
      if (!color.empty()) inner = "<span style=\"color:" + color + "\">" + inner + "</span>";
      if (!background.empty()) inner = "<mark style=\"background-color:" + background + "\">" + inner + "</mark>";
      if (sup) inner = "<sup>" + inner + "</sup>";
      if (sub) inner = "<sub>" + inner + "</sub>";
      return std::string(t[1]) + inner + std::string(t[3]);
    });
  });
}

std::string cleanXmlToHtml(std::string_view xml, const ImageMap* images, WordNumberingEngine* engine) {
  static const ImageMap kNoImages;
  const ImageMap& map = images != nullptr ? *images : kNoImages;

  // Nested tables first, each kept aside under a placeholder.
  std::string s(xml);
  std::map<std::string, std::string> nested;
  int n = 0;
  for (std::string_view table : getTopLevelElements(xml, "tbl")) {
    const std::string key = "___NESTED_TBL_PH_" + std::to_string(n++) + "___";
    nested[key] = convertTableXmlToHtml(table, engine);
    if (const std::size_t at = s.find(table); at != std::string::npos) s.replace(at, table.size(), key);
  }
  if (engine != nullptr) s = engine->ProcessParagraphNumbers(s);
  dropHiddenParagraphs(s);
  s = replaceDrawings(s, map, kCellPictureTag);
  s = replaceImageRefs(s, map, kCellPictureTag, true);
  s = parseOMMLToLaTeX(s);
  s = formatRuns(s);
  s = kTab.ReplaceLiteral(kTabStops.ReplaceLiteral(s, ""), "&emsp;&emsp;");
  s = ReplaceAllText(s, "</w:p>", kLineBreak);
  s = kBreak.ReplaceLiteral(s, kLineBreak);
  s = stripTagsExcept(s, kCellAllow);
  for (const auto& [from, to] : {std::pair<std::string_view, std::string_view>{"&apos;", "'"},
                                 {"&#39;", "'"},
                                 {"&quot;", "\""},
                                 {"&#8216;", "\xE2\x80\x98"},
                                 {"&#8217;", "\xE2\x80\x99"},
                                 {"&#8220;", "\xE2\x80\x9C"},
                                 {"&#8221;", "\xE2\x80\x9D"}}) {
    s = ReplaceAllText(s, from, to);
  }
  std::string out;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t br = s.find("[BR]", pos);
    std::string piece = s.substr(pos, br == std::string::npos ? std::string::npos : br - pos);
    std::erase(piece, '\r');
    std::erase(piece, '\n');
    piece = text::Trim(piece);
    if (!piece.empty()) {
      if (!out.empty()) out += "<br>";
      out += piece;
    }
    if (br == std::string::npos) break;
    pos = br + 4;
  }
  return replaceTokens(out, nested);
}

}  // namespace word

namespace word {

namespace {

const Pattern kAside("<zv:(note|warn) n=\"([0-9]+)\"/>");

void TakeAsides(std::string& line, int line_no, DocumentLines& out) {
  std::size_t at;
  std::vector<std::pair<std::size_t, std::size_t>> marks;  // the notes' marks ("<sup>1</sup>") in the line
  while ((at = line.find('\x1F')) != std::string::npos) {
    const std::size_t end = line.find('\x1F', at + 1);
    if (end == std::string::npos) {
      line.erase(at, 1);
      continue;
    }
    const int index = ParseIntOr(std::string_view(line).substr(at + 2, end - at - 2), -1);
    const bool note = line[at + 1] == 'N';
    if (index >= 0) (note ? out.notes : out.warnings).push_back({line_no, index});
    line.erase(at, end + 1 - at);
    const std::size_t sup = line.find("</sup>", at);
    if (note && sup != std::string::npos && sup - at < 64 && line.find('\x1F', at) > sup) {
      marks.emplace_back(at, sup + 6);
    }
  }
  if (marks.empty()) return;
  // A key, weight, difficulty or type line is read for its value: the mark of a note there is no part of it.
  std::string without = line;
  for (auto it = marks.rbegin(); it != marks.rend(); ++it) without.erase(it->first, it->second - it->first);
  if (IsValueLabelLine(without)) line = std::move(without);
}

}  // namespace

DocumentLines documentToLines(std::string_view document, const ImageMap& images, WordNumberingEngine& engine) {
  DocumentLines out;
  engine.MarkLists = true;
  std::string s = engine.ProcessParagraphNumbers(document);
  engine.MarkLists = false;
  dropHiddenParagraphs(s);
  s = replaceDrawings(s, images, kLinePictureTag);
  s = replaceImageRefs(s, images, kLinePictureTag, false);
  s = parseOMMLToLaTeX(s);
  {
    // Tables by depth, so a table inside a cell stays inside its outer table.
    std::string cut;
    cut.reserve(s.size());
    std::size_t copied = 0;
    for (std::string_view table : getTopLevelElements(s, "tbl")) {
      const std::size_t at = static_cast<std::size_t>(table.data() - s.data());
      cut.append(s, copied, at - copied);
      const std::string key = "[CBT_TABLE_" + std::to_string(out.tables.size()) + "]";
      std::string unmarked(table);
      DropListMarks(unmarked);
      out.tables[key] = convertTableXmlToHtml(unmarked, nullptr);
      // A table ends its line: the paragraph after it starts a line of its own.
      cut += key;
      cut += kLineBreak;
      copied = at + table.size();
    }
    cut.append(s, copied, std::string::npos);
    s = std::move(cut);
  }
  s = formatRuns(s);
  s = kTab.ReplaceLiteral(kTabStops.ReplaceLiteral(s, ""), "&emsp;&emsp;");
  s = ReplaceAllText(s, "</w:p>", kLineBreak);
  // A soft return marks the line after it: the line grammar keeps it a line break.
  s = kBreak.Replace(s, [](const Match& m) {
    const std::string_view br = m[0];
    const bool soft =
        br.find("w:type=") == std::string_view::npos || br.find("\"textWrapping\"") != std::string_view::npos;
    return soft ? std::string(kLineBreak) + kSoftMark : std::string(kLineBreak);
  });
  // Notes and warnings as markers that survive the tag stripping (the
  // character cannot occur in XML text), taken out again line by line.
  const bool asides = s.find("<zv:") != std::string::npos;
  if (asides) {
    s = kAside.Replace(s, [](const Match& m) {
      return std::string("\x1F") + (m[1] == "note" ? "N" : "W") + std::string(m[2]) + "\x1F";
    });
  }
  s = stripTagsExcept(s, kCellAllow);
  std::size_t pos = 0;
  for (;;) {
    const std::size_t br = s.find("[BR]", pos);
    out.lines.push_back(s.substr(pos, br == std::string::npos ? std::string::npos : br - pos));
    out.lists.push_back(TakeListMark(out.lines.back()));
    if (asides) TakeAsides(out.lines.back(), static_cast<int>(out.lines.size()), out);
    std::string& line = out.lines.back();
    const std::size_t soft = line.find(kSoftMark);
    if (soft != std::string::npos) line.erase(soft, 1);
    out.soft.push_back(soft != std::string::npos);
    if (br == std::string::npos) break;
    pos = br + 4;
  }
  return out;
}

}  // namespace word

namespace word {

namespace {

// Whether the tag at i ('<' at i) is the element name: "<" + name followed
// by a blank, ">" or "/", letters in any case.
bool ElementAt(std::string_view xml, std::size_t i, std::string_view name) {
  if (i + 1 + name.size() >= xml.size()) return false;
  for (std::size_t k = 0; k < name.size(); ++k) {
    if (std::tolower(static_cast<unsigned char>(xml[i + 1 + k])) != name[k]) return false;
  }
  const char after = xml[i + 1 + name.size()];
  return after == '>' || after == '/' || std::isspace(static_cast<unsigned char>(after));
}

// Elements inside each other: far more than tables 64 deep with their
// drawings need, and few enough that the readers, which look up the
// elements around the one they read, stay linear.
constexpr int kMaxElementDepth = 1024;

// Whether the tag starting at i closes itself ("<w:p/>").
bool SelfClosing(std::string_view xml, std::size_t i) {
  const std::size_t end = xml.find('>', i);
  return end != std::string_view::npos && end > i && xml[end - 1] == '/';
}

}  // namespace

void CheckDocumentShape(std::string_view xml) {
  std::vector<std::size_t> rows;  // per open table
  int paragraphs = 0;             // open paragraphs (a text box's inside its anchor's)
  std::size_t paragraph_start = 0;
  int depth = 0;  // elements open
  for (std::size_t i = xml.find('<'); i != std::string_view::npos; i = xml.find('<', i + 1)) {
    const char next = i + 1 < xml.size() ? xml[i + 1] : '\0';
    if (next == '/') {
      --depth;
    } else if (next != '!' && next != '?' && !SelfClosing(xml, i) && ++depth > kMaxElementDepth) {
      throw service::BadRequest(importing::NestedTooDeep(kMaxElementDepth));
    }
    if (ElementAt(xml, i, "w:tbl")) {
      if (SelfClosing(xml, i)) continue;
      rows.push_back(0);
      importing::CheckDepth(static_cast<int>(rows.size()));
    } else if (ElementAt(xml, i, "/w:tbl")) {
      if (!rows.empty()) rows.pop_back();
    } else if (ElementAt(xml, i, "w:tr")) {
      if (!rows.empty()) importing::CheckTableRows(++rows.back());
    } else if (ElementAt(xml, i, "w:p")) {
      if (SelfClosing(xml, i)) continue;
      if (paragraphs++ == 0) paragraph_start = i;
      importing::CheckDepth(paragraphs);
    } else if (ElementAt(xml, i, "/w:p")) {
      if (paragraphs > 0 && --paragraphs == 0 && i - paragraph_start > importing::kMaxTextBytes) {
        throw service::BadRequest(importing::TextTooLong());
      }
    }
  }
  // A paragraph left open runs to the end of the document.
  if (paragraphs > 0 && xml.size() - paragraph_start > importing::kMaxTextBytes) {
    throw service::BadRequest(importing::TextTooLong());
  }
}

}  // namespace word
