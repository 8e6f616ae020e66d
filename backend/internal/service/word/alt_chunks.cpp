/*
 * Turns an HTML alternative chunk into WordprocessingML paragraph, run and table markup, and finds
 * the shown part of a Word document body. The chunk's bytes are first brought to UTF-8, read
 * through a byte-order mark, as plain UTF-8 or as Windows-1252. HtmlToWord then reads tags and
 * text in one pass, keeping stacks of open elements, lists, tables and ruby readings. Formatting
 * bits, colours and hiding pass from each open element to its children, and text becomes runs that
 * carry them. Table properties are written last and inserted back where the table began, and
 * content that cannot be kept leaves a drop mark that indexes a message in the caller's list.
 */
#include "internal/service/word/alt_chunks.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>

#include "internal/service/word/numbering.h"
#include "internal/service/word/omml.h"
#include "internal/service/word/word_xml.h"
#include "internal/utils/html/entities.h"
#include "internal/utils/text/text.h"

namespace word {

// True when the XML holds a w:t start tag, bare or with attributes, so markup made only of
// properties or breaks counts as showing nothing.
bool ShowsText(std::string_view xml) {
  return xml.find("<w:t>") != std::string_view::npos || xml.find("<w:t ") != std::string_view::npos;
}

// Returns the content between the w:body start tag and the last </w:body>. It returns an empty
// view when either tag is missing, when the start tag closes itself, or when the end comes before
// the start.
std::string_view DocumentBody(std::string_view document) {
  std::size_t open = document.find("<w:body");
  if (open == std::string_view::npos) return {};
  open = document.find('>', open);
  if (open == std::string_view::npos || document[open - 1] == '/') return {};
  const std::size_t close = document.rfind("</w:body>");
  if (close == std::string_view::npos || close <= open) return {};
  std::string_view body = document.substr(open + 1, close - open - 1);
  // The section properties that end a body: page size and margins, nothing shown.
  const std::size_t sect = body.rfind("<w:sectPr");
  // Only a sectPr after which no paragraph or table closes is cut off; a sectPr inside a final
  // paragraph's properties is followed by </w:p> and stays.
  if (sect != std::string_view::npos && body.find("</w:p>", sect) == std::string_view::npos &&
      body.find("</w:tbl>", sect) == std::string_view::npos) {
    body = body.substr(0, sect);
  }
  return body;
}

namespace {

// Windows-1252 bytes 0x80..0x9F; the others are Latin-1.
constexpr char16_t kCp1252[32] = {0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,
                                  0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

// The chunk's bytes as UTF-8.
std::string ChunkTextUtf8(std::string_view b) {
  auto starts = [&](std::string_view p) { return b.substr(0, p.size()) == p; };
  // A UTF-8 byte-order mark is dropped and the rest is passed to text::ValidUtf8.
  if (starts("\xEF\xBB\xBF")) return text::ValidUtf8(b.substr(3));
  const bool le = starts("\xFF\xFE"), be = starts("\xFE\xFF");
  // UTF-16 with a byte-order mark in either order: units are read in pairs from byte 2, and an odd
  // last byte is left out.
  if (le || be) {
    std::string out;
    out.reserve(b.size());
    char32_t high = 0;
    for (std::size_t i = 2; i + 1 < b.size(); i += 2) {
      const auto lo = static_cast<unsigned char>(b[i]), hi = static_cast<unsigned char>(b[i + 1]);
      // For 'A' in little-endian order the bytes are 41 00, so lo = 0x41, hi = 0 and u = 0x0041;
      // big-endian swaps the two roles.
      const char32_t u = le ? (hi << 8 | lo) : (lo << 8 | hi);
      // A high surrogate waits for the next unit and a low surrogate combines with it: D83D then
      // DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A low surrogate with no high one
      // before it becomes U+FFFD.
      if (u >= 0xD800 && u <= 0xDBFF) {
        high = u;
        continue;
      }
      if (u >= 0xDC00 && u <= 0xDFFF) {
        text::AppendUtf8(out, high != 0 ? 0x10000 + ((high - 0xD800) << 10) + (u - 0xDC00) : 0xFFFD);
      } else {
        text::AppendUtf8(out, u);
      }
      // Cleared after every unit that is not a high surrogate, so a high surrogate followed by
      // anything else is dropped.
      high = 0;
    }
    return out;
  }
  // Without a mark, the bytes are kept as they stand only if every sequence decodes. A decode of
  // 0xFFFD counts as failure unless the bytes at that point are that character's own three-byte
  // form.
  bool valid = true;
  for (std::size_t i = 0; i < b.size() && valid;) {
    std::size_t len = 1;
    valid = text::DecodeUtf8(b, i, len) != 0xFFFD || b.substr(i, 3) == "\xEF\xBF\xBD";
    i += len;
  }
  if (valid) return std::string(b);
  // Otherwise each byte is one character: bytes 0x80..0x9F go through kCp1252, and every other
  // byte is its own code point, so 0xE9 becomes U+00E9.
  std::string out;
  out.reserve(b.size() + b.size() / 4);
  for (char c : b) {
    const auto u = static_cast<unsigned char>(c);
    text::AppendUtf8(out, u >= 0x80 && u < 0xA0 ? kCp1252[u - 0x80] : u);
  }
  return out;
}

// Exact, case-sensitive match; element names reach here already lower-cased by Markup.
bool OneOfNames(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Elements that begin and end a paragraph of their own.
bool BlockElement(std::string_view n) {
  // Opening or closing one of these closes the open paragraph in Start and End, and the next text
  // opens a new one.
  return OneOfNames(
      n, {"p",       "div",      "h1",     "h2",      "h3",      "h4",         "h5",     "h6",         "li",
          "ul",      "ol",       "dl",     "dt",      "dd",      "blockquote", "pre",    "address",    "article",
          "section", "header",   "footer", "aside",   "nav",     "main",       "figure", "figcaption", "center",
          "form",    "fieldset", "legend", "details", "summary", "hr",         "body",   "html"});
}

// Start treats these as empty whether or not they end in '/', so they are never pushed on the open
// stack and need no closing tag.
bool VoidElement(std::string_view n) {
  return OneOfNames(n, {"br", "hr", "img", "meta", "link", "input", "col", "area", "base", "wbr", "source", "track",
                        "embed", "param"});
}

// What the page shows of them is no text this import can keep.
std::string_view DroppedElement(std::string_view n) {
  if (OneOfNames(n, {"img", "svg", "canvas", "picture"})) {
    return "gambar di dalam isi sisipan HTML tidak ikut terbaca; sisipkan gambarnya langsung ke dokumen Word";
  }
  if (n == "math") {
    return "rumus (MathML) di dalam isi sisipan HTML tidak ikut terbaca; tulis ulang dengan Insert > Equation";
  }
  if (OneOfNames(n, {"object", "embed", "iframe", "video", "audio"})) {
    return "objek atau video di dalam isi sisipan HTML tidak ikut terbaca";
  }
  return {};
}

// Bits combined in Open::flags. With kHide set, Text ignores the text, and Start and End skip
// structural work for the element and everything inside it.
enum Flag : unsigned { kBold = 1, kItalic = 2, kUnderline = 4, kStrikeFlag = 8, kSup = 16, kSub = 32, kHide = 64 };

struct HtmlAttr {
  std::string name;  // lower case
  std::string value;
};

std::string LowerAscii(std::string_view s) { return text::AsciiLower(s); }

// The first attribute of that name wins; a missing attribute and an empty value both give an empty
// view.
std::string_view HtmlAttrValue(const std::vector<HtmlAttr>& attrs, std::string_view name) {
  for (const auto& a : attrs) {
    if (a.name == name) return a.value;
  }
  return {};
}

// Tells a present but empty attribute, such as a bare hidden, apart from a missing one.
bool HasHtmlAttr(const std::vector<HtmlAttr>& attrs, std::string_view name) {
  return std::any_of(attrs.begin(), attrs.end(), [&](const HtmlAttr& a) { return a.name == name; });
}

// The declarations of a style attribute, property and value in lower case.
std::vector<std::pair<std::string, std::string>> Declarations(std::string_view style) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t pos = 0;
  while (pos < style.size()) {
    std::size_t end = style.find(';', pos);
    if (end == std::string_view::npos) end = style.size();
    const std::string_view decl = style.substr(pos, end - pos);
    const std::size_t colon = decl.find(':');
    if (colon != std::string_view::npos) {
      out.emplace_back(LowerAscii(text::TrimAscii(decl.substr(0, colon))),
                       LowerAscii(text::TrimAscii(decl.substr(colon + 1))));
    }
    pos = end + 1;
  }
  return out;
}

// True at the first border declaration that draws a line: "border: 1px solid" counts. Layout and
// colour properties are skipped, as are values naming none or hidden and zero widths in the listed
// units.
bool StyleDrawsBorder(std::string_view style) {
  for (const auto& [prop, value] : Declarations(style)) {
    if (prop.rfind("border", 0) != 0 || prop == "border-collapse" || prop == "border-spacing" ||
        prop == "border-radius" || prop.find("color") != std::string::npos) {
      continue;
    }
    if (value.find("none") != std::string::npos || value.find("hidden") != std::string::npos) continue;
    if (value == "0" || value == "0px" || value == "0pt" || value == "0cm" || value == "0in") continue;
    return true;
  }
  return false;
}

// A CSS colour as "#rrggbb": "#rgb", "#rrggbb", rgb() and rgba() (as a
// browser's editor writes them back) and the basic colour names; "" for
// none ("transparent", an alpha of 0); nullopt for what is not read.
std::optional<std::string> CssColor(std::string_view value) {
  // Trimmed, lower-cased and cut at '!', so a trailing "!important" has no effect.
  std::string v = LowerAscii(text::TrimAscii(value));
  if (const std::size_t bang = v.find('!'); bang != std::string::npos) v = text::TrimAscii(v.substr(0, bang));
  static const std::pair<std::string_view, std::string_view> kNames[] = {
      {"black", "#000000"}, {"white", "#ffffff"},   {"red", "#ff0000"},     {"lime", "#00ff00"},
      {"green", "#008000"}, {"blue", "#0000ff"},    {"yellow", "#ffff00"},  {"cyan", "#00ffff"},
      {"aqua", "#00ffff"},  {"magenta", "#ff00ff"}, {"fuchsia", "#ff00ff"}, {"gray", "#808080"},
      {"grey", "#808080"},  {"silver", "#c0c0c0"},  {"maroon", "#800000"},  {"olive", "#808000"},
      {"navy", "#000080"},  {"purple", "#800080"},  {"teal", "#008080"},    {"orange", "#ffa500"}};
  for (const auto& [name, hex] : kNames) {
    if (v == name) return std::string(hex);
  }
  if (v == "transparent" || v == "none") return std::string();
  const auto hex_digits = [](std::string_view h) {
    return std::all_of(h.begin(), h.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
  };
  // Six hex digits pass unchanged, and "#abc" doubles each digit to "#aabbcc".
  if (v.size() == 7 && v[0] == '#' && hex_digits(v.substr(1))) return v;
  if (v.size() == 4 && v[0] == '#' && hex_digits(v.substr(1))) {
    return std::string{'#', v[1], v[1], v[2], v[2], v[3], v[3]};
  }
  // Any other accepted form begins with rgb and ends with ')', for example "rgb(255, 128, 0)" or
  // "rgb(255 128 0 / 50%)".
  if (!v.starts_with("rgb") || v.back() != ')') return std::nullopt;
  const std::size_t open = v.find('(');
  if (open == std::string::npos) return std::nullopt;
  // Three channels (numbers 0-255 or percents) and an optional alpha, between commas, blanks or "/".
  std::vector<std::string> parts;
  std::string part;
  // Empty parts are skipped, so separators may repeat: "rgb(1,  2,3)" still yields three parts.
  for (const char c : v.substr(open + 1, v.size() - open - 2)) {
    if (c == ',' || c == ' ' || c == '/') {
      if (!part.empty()) parts.push_back(std::move(part));
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) parts.push_back(std::move(part));
  if (parts.size() != 3 && parts.size() != 4) return std::nullopt;
  // A channel is a number, or a percent of whole, clamped to 0..whole; any trailing character
  // other than one '%' rejects it. For example, "50%" of 255 is 127.5.
  const auto number = [](const std::string& p, double whole) -> std::optional<double> {
    char* end = nullptr;
    double n = std::strtod(p.c_str(), &end);
    if (end == p.c_str()) return std::nullopt;
    if (*end == '%') {
      n = n * whole / 100;
      ++end;
    }
    if (*end != '\0') return std::nullopt;
    return std::clamp(n, 0.0, whole);
  };
  // An alpha of exactly 0 (or 0%) means no colour; any other alpha is read and then ignored,
  // leaving the colour opaque.
  if (parts.size() == 4) {
    const auto alpha = number(parts[3], 1);
    if (!alpha) return std::nullopt;
    if (*alpha == 0) return std::string();
  }
  std::string out = "#";
  // Each channel is rounded and written as two hex digits: 255, 127.5 and 0 round to 255, 128 and
  // 0, giving "#ff8000".
  for (int i = 0; i < 3; ++i) {
    const auto n = number(parts[i], 255);
    if (!n) return std::nullopt;
    static const char* digits = "0123456789abcdef";
    const int c = static_cast<int>(*n + 0.5);
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// The language Word is told a reading is in: Japanese when base or reading
// holds kana, else Chinese (pinyin, zhuyin).
std::string_view RubyLanguage(std::string_view runs) {
  // The search runs over the runs' XML as written, tags included, and the first prefix found
  // decides.
  for (const char* kana : {"\xE3\x81", "\xE3\x82", "\xE3\x83"}) {
    if (runs.find(kana) != std::string_view::npos) return "ja-JP";
  }
  return "zh-CN";
}

// Each object converts one chunk: Convert fills out_ and moves it out. drops_ refers to the
// caller's message list, which this object only appends to.
class HtmlToWord {
 public:
  HtmlToWord(std::vector<std::string>& drops, ListNumbers numbers) : drops_(drops), numbers_(numbers) {}

  // Text between tags goes to Text, and each '<' goes to Markup, which returns the position after
  // what it read. At the end, open readings, tables and the paragraph are closed so the output is
  // balanced even when the chunk's tags are not. Open lists and formatting simply lapse.
  std::string Convert(const std::string& s) {
    std::size_t pos = 0;
    while (pos < s.size()) {
      const std::size_t lt = s.find('<', pos);
      if (lt == std::string::npos) {
        Text(std::string_view(s).substr(pos));
        break;
      }
      if (lt > pos) Text(std::string_view(s).substr(pos, lt - pos));
      pos = Markup(s, lt);
    }
    for (; !rubies_.empty(); rubies_.pop_back()) EndReading();
    while (!tables_.empty()) EndTable();
    CloseParagraph();
    return std::move(out_);
  }

 private:
  struct Open {
    std::string name;
    // set and clear are the element's own bits; they are applied over the parent's flags to give
    // flags.
    unsigned set = 0, clear = 0;
    unsigned flags = 0;       // the formatting in force inside it, its own and its parents'
    std::string color, fill;  // the text's colour and background in force ("#rrggbb"; "" for none)
    bool label = false;       // a label laid over a picture: its text stands apart from the text around it
  };
  // A reading over its base (ruby): where the base's runs began, and the reading's (npos before its rt).
  struct Ruby {
    std::size_t base = 0, reading = std::string::npos;
  };
  // Elements open at once: unclosed tags past it format nothing and end nothing.
  static constexpr std::size_t kMaxOpen = 256;
  // What is left out is named this many times at most in one chunk.
  static constexpr std::size_t kMaxDrops = 64;
  // One open ul or ol. next is the number the next li gets, and it rises after each ordered item.
  struct List {
    bool ordered = false;
    int next = 1;
    std::string format = "decimal";
  };
  // Word's widest table.
  static constexpr int kMaxColumns = 63;
  // A cell merged down into the rows below it (rowspan): Word writes a
  // continuing cell in each of them.
  struct Span {
    int start = 0, width = 1;  // grid columns
    int rows_left = 0;
    // Keeps a span from being continued twice in one row, and from being continued in the row that
    // started it.
    int row = 0;  // the row that last wrote or passed it
  };
  struct Table {
    std::size_t props_at = 0;  // where the table's properties go once its borders are known
    // borders becomes true when the table or any of its cells asks for one. cell_filled tells
    // EndCell whether the cell already holds a paragraph.
    bool borders = false, row = false, cell = false, cell_filled = false;
    // Compared in End, so only the table element that began this Table ends it.
    std::size_t depth = 0;               // elements open when it began
    int col = 0, columns = 0, rows = 0;  // the grid column of the next cell, the widest row, rows begun
    std::vector<Span> spans;
  };

  // Reads the markup at s[lt] == '<'; returns where reading goes on.
  std::size_t Markup(const std::string& s, std::size_t lt) {
    const std::string_view rest = std::string_view(s).substr(lt);
    // An unterminated comment or declaration swallows the rest of the chunk.
    if (rest.starts_with("<!--")) {
      const std::size_t end = s.find("-->", lt + 4);
      return end == std::string::npos ? s.size() : end + 3;
    }
    if (rest.starts_with("<!") || rest.starts_with("<?")) {  // declarations, conditional marks
      const std::size_t end = s.find('>', lt);
      return end == std::string::npos ? s.size() : end + 1;
    }
    const bool closing = rest.starts_with("</");
    std::size_t i = lt + (closing ? 2 : 1);
    // A '<' not followed by a letter, as in "a < b", is kept as text.
    if (i >= s.size() || !std::isalpha(static_cast<unsigned char>(s[i]))) {
      Text("<");
      return lt + 1;
    }
    const std::size_t name_start = i;
    while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == ':' || s[i] == '-')) ++i;
    const std::string name = LowerAscii(std::string_view(s).substr(name_start, i - name_start));
    std::vector<HtmlAttr> attrs;
    bool self_closing = false;
    // Attributes, quotes honoured.
    while (i < s.size() && s[i] != '>') {
      // self_closing stays true only if '/' is the last thing before '>', since each later
      // attribute resets it. "<br/>" and "<img src=x />" count as self-closing, while "<a /
      // href=x>" does not.
      if (std::isspace(static_cast<unsigned char>(s[i])) || s[i] == '/') {
        self_closing = s[i] == '/';
        ++i;
        continue;
      }
      self_closing = false;
      const std::size_t a = i;
      while (i < s.size() && !std::isspace(static_cast<unsigned char>(s[i])) && s[i] != '=' && s[i] != '>' &&
             s[i] != '/')
        ++i;
      HtmlAttr attr{LowerAscii(std::string_view(s).substr(a, i - a)), {}};
      while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
      if (i < s.size() && s[i] == '=') {
        ++i;
        while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
        std::size_t v = i, v_end;
        // Quoted values may hold '>' or blanks; an unclosed quote runs to the end of the chunk.
        if (i < s.size() && (s[i] == '"' || s[i] == '\'')) {
          const char q = s[i];
          v = i + 1;
          v_end = s.find(q, v);
          if (v_end == std::string::npos) v_end = s.size();
          i = std::min(s.size(), v_end + 1);
        } else {
          while (i < s.size() && !std::isspace(static_cast<unsigned char>(s[i])) && s[i] != '>') ++i;
          v_end = i;
        }
        attr.value = html::DecodeEntities(std::string_view(s).substr(v, v_end - v));
      }
      attrs.push_back(std::move(attr));
    }
    // A tag left open at the end of the chunk still counts, ending at s.size().
    const std::size_t after = i < s.size() ? i + 1 : s.size();
    if (closing) {
      End(name);
      return after;
    }
    // The text of these is no text of the page.
    if (name == "script" || name == "style" || name == "title" || name == "textarea") {
      const std::string end = "</" + name;
      std::size_t at = after;
      for (;;) {
        at = s.find("</", at);
        if (at == std::string::npos) return s.size();
        if (text::EqualsAsciiFold(std::string_view(s).substr(at, end.size()), end)) break;
        at += 2;
      }
      const std::size_t gt = s.find('>', at);
      return gt == std::string::npos ? s.size() : gt + 1;
    }
    Start(name, attrs, self_closing || VoidElement(name));
    return after;
  }

  // The flags in force at the current position: the innermost open element's, or none at top
  // level.
  unsigned Flags() const { return open_.empty() ? 0 : open_.back().flags; }
  bool Hidden() const { return (Flags() & kHide) != 0; }

  void Start(const std::string& name, const std::vector<HtmlAttr>& attrs, bool empty) {
    // Elements a new one of their kind ends (an li without </li>, a p inside a p).
    if (name == "li") PopTo({"li"}, {"ul", "ol", "table"});
    if (name == "p") PopTo({"p"}, {"div", "li", "td", "th", "table", "blockquote"});
    if (name == "td" || name == "th") PopTo({"td", "th"}, {"tr", "table"});
    if (name == "tr") PopTo({"tr"}, {"table"});
    if (name == "dt" || name == "dd") PopTo({"dt", "dd"}, {"dl"});
    if (name == "rt" || name == "rp") PopTo({"rt", "rp"}, {"ruby"});

    // Taken before this element is pushed: drop marks and structural work happen only when the
    // surrounding context is shown.
    const bool hidden_now = Hidden();
    // Each message is stored once in drops_, and each mark carries its index, so two images in one
    // chunk write two marks pointing at one message. After kMaxDrops marks, no more are written.
    if (!hidden_now && drop_marks_ < kMaxDrops) {
      if (const std::string_view why = DroppedElement(name); !why.empty()) {
        OpenParagraph();
        auto known = std::find(drops_.begin(), drops_.end(), why);
        if (known == drops_.end()) known = drops_.emplace(drops_.end(), why);
        out_ += "<zv:drop n=\"" + std::to_string(known - drops_.begin()) + "\"/>";
        ++drop_marks_;
      }
    }
    // Once kMaxOpen elements are open, a start tag is read and skipped: nothing is pushed and its
    // formatting never applies.
    if (!empty && open_.size() >= kMaxOpen) return;
    // Empty elements are never pushed. A br writes a break run and sets space_, so a blank right
    // after it is dropped; an hr ends the paragraph.
    if (empty) {
      if (hidden_now) return;
      if (name == "br") {
        OpenParagraph();
        out_ += "<w:r><w:br/></w:r>";
        space_ = true;
      } else if (name == "hr") {
        CloseParagraph();
      }
      return;
    }
    Open o;
    o.name = name;
    if (name == "b" || name == "strong") o.set |= kBold;
    if (name == "i" || name == "em" || name == "cite" || name == "var" || name == "dfn") o.set |= kItalic;
    if (name == "u" || name == "ins") o.set |= kUnderline;
    if (name == "s" || name == "strike" || name == "del") o.set |= kStrikeFlag;
    if (name == "sup") o.set |= kSup;
    if (name == "sub") o.set |= kSub;
    // The parentheses around a reading show only where ruby is not shown: Word shows ruby.
    if (name == "head" || name == "template" || name == "noscript" || name == "select" || name == "button" ||
        name == "rp" || !DroppedElement(name).empty() || HasHtmlAttr(attrs, "hidden")) {
      o.set |= kHide;
    }
    // Colour and fill are inherited first, then overridden by this element's font colour or style.
    if (!open_.empty()) {
      o.color = open_.back().color;
      o.fill = open_.back().fill;
    }
    // A background is the text's own on inline elements only (a block's or a cell's is no mark of its text).
    const bool inline_element =
        !BlockElement(name) && !OneOfNames(name, {"table", "thead", "tbody", "tfoot", "tr", "td", "th", "caption"});
    if (name == "mark") o.fill = "#ffff00";  // a browser's own highlight
    if (name == "font") {
      if (const auto c = CssColor(HtmlAttrValue(attrs, "color"))) o.color = *c;
    }
    // A span with this class is a picture label; Start and End each write a blank run around its
    // text.
    o.label = name == "span" && HasClass(HtmlAttrValue(attrs, "class"), "cbt-figure-label");
    for (const auto& [prop, value] : Declarations(HtmlAttrValue(attrs, "style"))) {
      if (prop == "font-weight") {
        // Numeric weights compare as three-character strings: "700" and "600" are bold, while
        // "400" is not and clears an inherited bold.
        const bool bold = value == "bold" || value == "bolder" || (value.size() == 3 && value >= "600");
        (bold ? o.set : o.clear) |= kBold;
      } else if (prop == "font-style") {
        (value == "italic" || value == "oblique" ? o.set : o.clear) |= kItalic;
      } else if (prop == "text-decoration" || prop == "text-decoration-line") {
        if (value.find("underline") != std::string::npos) o.set |= kUnderline;
        if (value.find("line-through") != std::string::npos) o.set |= kStrikeFlag;
        // "none" clears inherited underline and strike-through; other values only add.
        if (value == "none") o.clear |= kUnderline | kStrikeFlag;
      } else if (prop == "vertical-align") {
        if (value == "super") o.set |= kSup;
        if (value == "sub") o.set |= kSub;
      } else if (prop == "color") {
        if (const auto c = CssColor(value)) o.color = *c;
      } else if ((prop == "background-color" || prop == "background") && inline_element) {
        if (const auto c = CssColor(value)) o.fill = *c;
      } else if ((prop == "display" && value == "none") || (prop == "visibility" && value == "hidden") ||
                 (prop == "mso-hide" && value == "all")) {
        o.set |= kHide;
      }
    }
    // Example: inside <b>, a span with font-weight: normal has set 0 and clear kBold, so flags =
    // kBold & ~kBold = 0.
    o.flags = (Flags() | o.set) & ~o.clear;
    // Structural work happens only for elements whose flags lack kHide. End skips exactly those
    // same elements when they close, which keeps tables, lists and readings balanced.
    if (!hidden_now && (o.set & kHide) == 0) {
      if (name == "table") {
        CloseParagraph();
        // A table met inside a table but outside any cell gets a cell of its own first.
        if (!tables_.empty() && !tables_.back().cell) StartCell(false);
        out_ += "<w:tbl>";
        Table t;
        // The table's properties are unknown until its last cell, so their insertion point is
        // remembered here.
        t.props_at = out_.size();
        // border="1", or a style that draws a border, turns borders on; atoi gives 0 for a missing
        // or non-numeric value.
        t.borders = std::atoi(std::string(HtmlAttrValue(attrs, "border")).c_str()) > 0 ||
                    StyleDrawsBorder(HtmlAttrValue(attrs, "style"));
        // Counts this table itself, which is pushed at the end of Start.
        t.depth = open_.size() + 1;
        tables_.push_back(t);
      } else if (name == "tr" && !tables_.empty()) {
        // A new row ends the current cell and row even when no </tr> came before it.
        EndCell();
        EndRow();
        StartRow();
      } else if ((name == "td" || name == "th" || name == "caption") && !tables_.empty()) {
        // colspan is kept within 1..kMaxColumns and rowspan within 1..65534; values below 1 become
        // 1.
        const auto span = [&](std::string_view attr, int most) {
          return std::clamp(ParseIntOr(text::TrimAscii(HtmlAttrValue(attrs, attr)), 1), 1, most);
        };
        StartCell(StyleDrawsBorder(HtmlAttrValue(attrs, "style")), span("colspan", kMaxColumns),
                  span("rowspan", 65534));
      } else if (name == "ul" || name == "ol") {
        CloseParagraph();
        List l;
        l.ordered = name == "ol";
        // Only the four letter types change the format; an ol without a type, and every ul, use
        // decimal.
        const std::string_view type = HtmlAttrValue(attrs, "type");
        l.format = type == "a"   ? "lowerLetter"
                   : type == "A" ? "upperLetter"
                   : type == "i" ? "lowerRoman"
                   : type == "I" ? "upperRoman"
                                 : "decimal";
        // start sets the first number; for example, start="3" numbers the items 3, 4, 5.
        if (const std::string_view start = HtmlAttrValue(attrs, "start"); !start.empty()) {
          l.next = ParseIntOr(text::TrimAscii(start), 1);
        }
        lists_.push_back(l);
      } else if (name == "li") {
        // Each item starts a fresh paragraph for its marker and text.
        CloseParagraph();
        OpenParagraph();
        // Pushed here, before the marker run, because Start returns early below and so skips the
        // push at its end.
        open_.push_back(std::move(o));  // the number takes the item's formatting
        // An li outside any list gets a paragraph but no marker.
        if (lists_.empty()) return;
        List& l = lists_.back();
        // value renumbers this item and those after it; the running number is passed as the
        // fallback if it does not parse.
        if (const std::string_view v = HtmlAttrValue(attrs, "value"); !v.empty()) {
          l.next = ParseIntOr(text::TrimAscii(v), l.next);
        }
        // Ordered items get "(n) " in the bracketed style and "n. " otherwise; unordered items get
        // a bullet and a blank.
        if (!l.ordered) {
          Run("\xE2\x80\xA2 ");
        } else if (numbers_ == ListNumbers::kBracketed) {
          Run("(" + formatNumber(l.next++, l.format) + ") ");
        } else {
          Run(formatNumber(l.next++, l.format) + ". ");
        }
        return;
      } else if (BlockElement(name)) {
        CloseParagraph();
      } else if (name == "ruby") {
        OpenParagraph();
        // Remembers where the base's runs begin in out_.
        rubies_.push_back({out_.size()});
      } else if (name == "rt" && !rubies_.empty() && rubies_.back().reading == std::string::npos) {
        rubies_.back().reading = out_.size();
      } else if (o.label) {
        Run(" ");
      }
      // pre_ counts nested pre elements; while it is above zero, Text keeps blanks and line
      // breaks.
      if (name == "pre") ++pre_;
    }
    open_.push_back(std::move(o));
  }

  static bool HasClass(std::string_view classes, std::string_view name) {
    // Splits on single spaces only, comparing each class name exactly.
    for (std::size_t pos = 0; pos < classes.size();) {
      std::size_t end = classes.find(' ', pos);
      if (end == std::string_view::npos) end = classes.size();
      if (classes.substr(pos, end - pos) == name) return true;
      pos = end + 1;
    }
    return false;
  }

  // Ends a reading: its base and reading, written as runs since the ruby
  // began, become Word's ruby (w:ruby, the reading before the base as the
  // schema asks); what follows is the base of the next reading, if any.
  // Runs alone are laid so: a break or a paragraph inside keeps them as
  // they stand, the reading in parentheses after its base.
  void EndReading() {
    Ruby& r = rubies_.back();
    if (r.reading == std::string::npos) return;
    // base runs from the ruby's start to the rt, and reading from the rt to the end of out_. Both
    // are cut out and written again below.
    const std::string base = out_.substr(r.base, r.reading - r.base), reading = out_.substr(r.reading);
    out_.resize(r.base);
    // w:ruby takes only runs, so a paragraph, break, table or drop mark on either side falls back
    // to plain runs.
    const auto runs_only = [](std::string_view x) {
      return x.find("<w:p") == std::string_view::npos && x.find("</w:p>") == std::string_view::npos &&
             x.find("<w:br/>") == std::string_view::npos && x.find("<w:tbl>") == std::string_view::npos &&
             x.find("<zv:") == std::string_view::npos;
    };
    // A reading that shows no text is dropped, and the base is kept as it stands.
    const bool shown = ShowsText(reading);
    if (shown && runs_only(base) && runs_only(reading)) {
      out_ +=
          "<w:r><w:ruby><w:rubyPr><w:rubyAlign w:val=\"distributeSpace\"/><w:hps w:val=\"11\"/><w:hpsRaise "
          "w:val=\"20\"/><w:hpsBaseText w:val=\"22\"/><w:lid w:val=\"";
      out_ += RubyLanguage(base + reading);
      out_ += "\"/></w:rubyPr><w:rt>" + reading + "</w:rt><w:rubyBase>" + base + "</w:rubyBase></w:ruby></w:r>";
    } else {
      out_ += base;
      if (shown) out_ += PlainRun("(") + reading + PlainRun(")");
    }
    // The next base starts here, so a ruby with several base-and-rt pairs gives one w:ruby for
    // each. Called again at </ruby> after </rt>, this returns at once because reading is npos.
    r.base = out_.size();
    r.reading = std::string::npos;
  }

  static std::string PlainRun(std::string_view t) {
    // An unformatted run; t is written without escaping, and callers pass literal parentheses.
    return "<w:r><w:t xml:space=\"preserve\">" + std::string(t) + "</w:t></w:r>";
  }

  // Pops the innermost element named in names, unless an element of stops is nearer.
  void PopTo(std::initializer_list<std::string_view> names, std::initializer_list<std::string_view> stops) {
    // Scans from the innermost element outward and pops at most one match, together with
    // everything inside it.
    for (std::size_t i = open_.size(); i-- > 0;) {
      if (OneOfNames(open_[i].name, stops)) return;
      if (OneOfNames(open_[i].name, names)) {
        End(open_[i].name);
        return;
      }
    }
  }

  // Pops the innermost open element of this name and every element inside it, doing each one's
  // closing work. A closing tag with no open match changes nothing, except </p> and </br>, which
  // end the paragraph.
  void End(const std::string& name) {
    std::size_t i = open_.size();
    while (i > 0 && open_[i - 1].name != name) --i;
    if (i == 0) {
      if (name == "p" || name == "br") CloseParagraph();  // "</p>" alone ends a paragraph, "</br>" breaks
      return;
    }
    // i is the match's index plus one, so popping stops once the match itself is gone.
    while (open_.size() >= i) {
      const Open o = std::move(open_.back());
      open_.pop_back();
      const bool shown = (o.flags & kHide) == 0;
      // Hidden elements did no structural work in Start, so they have none to undo.
      if (!shown) continue;
      // Only the table whose depth equals the stack size before its own pop, the one that began
      // that Table, ends it.
      if (o.name == "table" && !tables_.empty() && tables_.back().depth == open_.size() + 1) {
        EndTable();
      } else if ((o.name == "td" || o.name == "th" || o.name == "caption") && !tables_.empty()) {
        EndCell();
      } else if (o.name == "tr" && !tables_.empty()) {
        EndCell();
        EndRow();
      } else if ((o.name == "ul" || o.name == "ol") && !lists_.empty()) {
        CloseParagraph();
        lists_.pop_back();
      } else if (o.name == "rt" && !rubies_.empty()) {
        EndReading();
      } else if (o.name == "ruby" && !rubies_.empty()) {
        EndReading();
        rubies_.pop_back();
      } else if (o.label) {
        Run(" ");
      } else if (o.name == "pre") {
        CloseParagraph();
        if (pre_ > 0) --pre_;
      } else if (BlockElement(o.name)) {
        CloseParagraph();
      }
    }
  }

  // The grid column restarts at 0, and rows counts the new row, which Span::row compares against.
  void StartRow() {
    Table& t = tables_.back();
    out_ += "<w:tr>";
    t.row = true;
    t.col = 0;
    ++t.rows;
  }
  void StartCell(bool borders, int colspan = 1, int rowspan = 1) {
    Table& t = tables_.back();
    // Ending the previous cell, and opening a row if none is open, lets a td appear without its
    // tr.
    EndCell();
    if (!t.row) StartRow();
    // The cells merged down from the rows above that stand before this one.
    for (bool more = true; more;) {
      more = false;
      for (Span& s : t.spans) {
        if (s.rows_left > 0 && s.row != t.rows && s.start == t.col) {
          MergedCell(t, s);
          more = true;
        }
      }
    }
    // Caps the span so the row stays within kMaxColumns: at column 62 a colspan of 5 becomes 1,
    // and past the limit it is still 1.
    colspan = std::min(colspan, std::max(1, kMaxColumns - t.col));
    out_ += "<w:tc>";
    if (colspan > 1 || rowspan > 1) {
      out_ += "<w:tcPr>";
      if (colspan > 1) out_ += "<w:gridSpan w:val=\"" + std::to_string(colspan) + "\"/>";
      if (rowspan > 1) out_ += "<w:vMerge w:val=\"restart\"/>";
      out_ += "</w:tcPr>";
      // The new span records this row, so it is first continued in the next one, with rowspan - 1
      // rows left to fill.
      if (rowspan > 1) t.spans.push_back({t.col, colspan, rowspan - 1, t.rows});
    }
    t.col += colspan;
    t.columns = std::max(t.columns, t.col);
    t.cell = true;
    t.cell_filled = false;
    // A single cell's border style turns on borders for the whole table.
    t.borders = t.borders || borders;
  }
  // A cell that continues the merged cell above it.
  void MergedCell(Table& t, Span& s) {
    out_ += "<w:tc><w:tcPr>";
    if (s.width > 1) out_ += "<w:gridSpan w:val=\"" + std::to_string(s.width) + "\"/>";
    out_ += "<w:vMerge/></w:tcPr><w:p/></w:tc>";
    --s.rows_left;
    s.row = t.rows;
    t.col = s.start + s.width;
    t.columns = std::max(t.columns, t.col);
  }
  void EndCell() {
    Table& t = tables_.back();
    if (!t.cell) return;
    CloseParagraph();
    // A cell ends with a paragraph, also after a table inside it.
    if (!t.cell_filled || std::string_view(out_).ends_with("</w:tbl>")) out_ += "<w:p/>";
    out_ += "</w:tc>";
    t.cell = false;
  }
  void EndRow() {
    Table& t = tables_.back();
    if (!t.row) return;
    // Cells merged down from above after the row's last cell, in their
    // columns; one this row's cells passed over loses its row all the same.
    std::sort(t.spans.begin(), t.spans.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
    for (Span& s : t.spans) {
      if (s.rows_left == 0 || s.row == t.rows) continue;
      // A span whose column this row's cells already covered still loses one row, so it stays
      // aligned with the rows it spans.
      if (s.start < t.col) {
        --s.rows_left;
        s.row = t.rows;
        continue;
      }
      // Columns before a span that no cell filled get empty cells, so the continuing cell lands in
      // its own column.
      while (t.col < s.start) {
        out_ += "<w:tc><w:p/></w:tc>";
        ++t.col;
      }
      MergedCell(t, s);
    }
    // Spans with no rows left are removed once the row ends.
    std::erase_if(t.spans, [](const Span& s) { return s.rows_left == 0; });
    out_ += "</w:tr>";
    t.row = false;
  }
  void EndTable() {
    // Closes any open cell and row, writes </w:tbl>, then builds the properties and grid and
    // inserts them right after <w:tbl>.
    EndCell();
    EndRow();
    const Table t = tables_.back();
    tables_.pop_back();
    out_ += "</w:tbl>";
    std::string props = "<w:tblPr><w:tblW w:w=\"5000\" w:type=\"pct\"/><w:tblBorders>";
    // All six borders share one setting: single if any border was asked for, else none.
    for (const char* side : {"top", "left", "bottom", "right", "insideH", "insideV"}) {
      props += std::string("<w:") + side + " w:val=\"" + (t.borders ? "single" : "none") + "\"/>";
    }
    props += "</w:tblBorders></w:tblPr><w:tblGrid>";
    // Columns of equal width over a page's text (9,000 twentieths of a point).
    const int columns = std::clamp(t.columns, 1, kMaxColumns);
    for (int i = 0; i < columns; ++i) props += "<w:gridCol w:w=\"" + std::to_string(9000 / columns) + "\"/>";
    props += "</w:tblGrid>";
    out_.insert(t.props_at, props);
  }

  void OpenParagraph() {
    if (paragraph_) return;
    // Text inside a table but outside any cell opens a cell first, so loose text still lands in
    // one.
    if (!tables_.empty() && !tables_.back().cell) StartCell(false);
    out_ += "<w:p>";
    paragraph_ = true;
    space_ = true;  // blanks at the start of a paragraph do not show
    // Tells EndCell that the cell already holds a paragraph.
    if (!tables_.empty()) tables_.back().cell_filled = true;
  }
  void CloseParagraph() {
    if (!paragraph_) return;
    out_ += "</w:p>";
    paragraph_ = false;
  }

  void Text(std::string_view raw) {
    // Hidden text is dropped. Outside pre, each run of control characters and blanks collapses to
    // one blank, and a leading blank is dropped while space_ is set: with space_ true, "  a \n b"
    // becomes "a b".
    if (Hidden()) return;
    const std::string decoded = html::DecodeEntities(raw);
    std::string t;
    t.reserve(decoded.size());
    for (char c : decoded) {
      const auto u = static_cast<unsigned char>(c);
      // Inside pre, each newline ends the text so far and writes a break. Blanks are kept one for
      // one, but tabs and other control characters still collapse to single blanks.
      if (pre_ > 0 && c == '\n') {
        if (!t.empty()) Run(t);
        t.clear();
        OpenParagraph();
        out_ += "<w:r><w:br/></w:r>";
        continue;
      }
      if (u < 0x20 || c == ' ') {
        if (pre_ > 0 && c == ' ') {
          t += ' ';
        } else if (!space_ || !t.empty()) {
          if (t.empty() || t.back() != ' ') t += ' ';
        }
        continue;
      }
      t += c;
    }
    // Blanks alone between blocks show nothing.
    if (!paragraph_ && text::TrimAscii(t).empty()) return;
    if (!t.empty()) Run(t);
  }

  void Run(const std::string& t) {
    OpenParagraph();
    const std::string escaped = EscapeXmlText(t);
    // A lone blank after a blank, or at a paragraph's start, is not written, though the paragraph
    // is opened anyway.
    if (escaped.empty() || (space_ && escaped == " ")) return;
    const unsigned f = Flags();
    const std::string color = open_.empty() ? "" : open_.back().color;
    const std::string fill = open_.empty() ? "" : open_.back().fill;
    // A reading is written small over its base.
    const bool reading = !rubies_.empty() && rubies_.back().reading != std::string::npos;
    out_ += "<w:r>";
    // Properties are written only when some formatting, colour, fill or reading size applies;
    // kHide plays no part here.
    if ((f & (kBold | kItalic | kUnderline | kStrikeFlag | kSup | kSub)) != 0 || !color.empty() || !fill.empty() ||
        reading) {
      out_ += "<w:rPr>";
      // In the order Word's schema gives them; one vertical alignment. A
      // background of Word's highlight palette is a highlight, another a shading.
      if (f & kBold) out_ += "<w:b/>";
      if (f & kItalic) out_ += "<w:i/>";
      if (f & kStrikeFlag) out_ += "<w:strike/>";
      // Colours lose the '#' and are written in upper case: "#ff8000" becomes FF8000.
      if (!color.empty()) out_ += "<w:color w:val=\"" + text::AsciiUpper(color.substr(1)) + "\"/>";
      if (reading) out_ += "<w:sz w:val=\"11\"/>";
      const std::string highlight = fill.empty() ? "" : HighlightName(fill);
      if (!highlight.empty()) out_ += "<w:highlight w:val=\"" + highlight + "\"/>";
      if (f & kUnderline) out_ += "<w:u w:val=\"single\"/>";
      if (!fill.empty() && highlight.empty()) {
        out_ += "<w:shd w:val=\"clear\" w:color=\"auto\" w:fill=\"" + text::AsciiUpper(fill.substr(1)) + "\"/>";
      }
      // Superscript wins when both are in force, since only one vertical alignment is written.
      if (f & kSup) {
        out_ += "<w:vertAlign w:val=\"superscript\"/>";
      } else if (f & kSub) {
        out_ += "<w:vertAlign w:val=\"subscript\"/>";
      }
      out_ += "</w:rPr>";
    }
    out_ += "<w:t xml:space=\"preserve\">" + escaped + "</w:t></w:r>";
    // Remembers a trailing blank so that a leading blank in the next text is dropped.
    space_ = escaped.back() == ' ';
  }

  // The caller's message list; drop marks written into out_ hold indices into it.
  std::vector<std::string>& drops_;
  const ListNumbers numbers_;
  std::string out_;
  std::vector<Open> open_;
  std::vector<List> lists_;
  std::vector<Table> tables_;
  std::vector<Ruby> rubies_;
  // Counts the marks written in this chunk, capped at kMaxDrops.
  std::size_t drop_marks_ = 0;
  // Whether a <w:p> is open in out_.
  bool paragraph_ = false;
  bool space_ = true;  // the text written last ends with a blank (or nothing was written yet)
  int pre_ = 0;
};

}  // namespace

// The chunk's bytes are made UTF-8 first, then converted by a fresh HtmlToWord. Messages for
// dropped content are appended to drops, and a message already there is reused by its index.
std::string HtmlChunkToWordXml(std::string_view html, std::vector<std::string>& drops, ListNumbers numbers) {
  return HtmlToWord(drops, numbers).Convert(ChunkTextUtf8(html));
}

}  // namespace word
