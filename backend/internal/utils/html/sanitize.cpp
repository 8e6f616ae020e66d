/*
 * Cleans untrusted HTML against an allow-list. Gumbo parses the input as a body fragment, with all
 * its allocations going through a ParserArena bounded by work_base plus work_per_byte for each
 * input byte. WriteChildren then walks the tree. It writes kept elements with only their checked
 * attributes, unwraps unknown elements so their text remains, and drops listed elements with their
 * content. Text and attribute values are escaped again on output. Output past its size limit, or a
 * parse past its memory budget, throws TooLarge with a message for the user.
 */
#include "internal/utils/html/sanitize.h"

#include <gumbo.h>

#include <algorithm>
#include <cctype>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace html {

namespace {

// What happens to an element.
enum class Policy {
  kKeep,    // written with its allowed attributes
  kUnwrap,  // the tag goes, its content stays
  kDrop,    // tag and content go
};

// How an attribute value is checked.
enum class AttrKind {
  kText,     // any text
  kUrl,      // IsSafeURL
  kMeasure,  // numbers, sizes, colours: [0-9A-Za-z .%,#-]
  kBool,     // written as name=""
  kStyle,    // harmless declarations only
  kClass,    // only the classes the Word import writes
  kTarget,   // _blank or _self
  kDir,      // ltr, rtl, auto
  kPreload,  // none, metadata, auto
};

// Names are lower case, since AppendAttributes lowers each attribute name before comparing.
struct AttrRule {
  const char* name;
  AttrKind kind;
};

// Attributes every kept element may carry.
constexpr AttrRule kGlobal[] = {
    {"style", AttrKind::kStyle}, {"title", AttrKind::kText},    {"dir", AttrKind::kDir},
    {"lang", AttrKind::kText},   {"align", AttrKind::kMeasure}, {"valign", AttrKind::kMeasure},
    {"class", AttrKind::kClass},
};

// The classes the Word import puts on its pictures, table wrappers and
// pictures with labels laid over them; every other class is dropped (the
// page's own classes could restyle the screen).
constexpr const char* kImportClasses[] = {"cbt-img", "table-responsive", "cbt-figure", "cbt-figure-label"};

// A tag is kept only when it has a rule here; attrs lists what it may carry on top of the kGlobal
// attributes.
struct ElementRule {
  GumboTag tag;
  std::vector<AttrRule> attrs;
};

const std::vector<ElementRule>& KeptElements() {
  static const std::vector<ElementRule> rules = {
      {GUMBO_TAG_P, {}},
      {GUMBO_TAG_BR, {}},
      {GUMBO_TAG_HR, {}},
      {GUMBO_TAG_DIV, {}},
      {GUMBO_TAG_SPAN, {}},
      {GUMBO_TAG_B, {}},
      {GUMBO_TAG_STRONG, {}},
      {GUMBO_TAG_I, {}},
      {GUMBO_TAG_EM, {}},
      {GUMBO_TAG_U, {}},
      {GUMBO_TAG_S, {}},
      {GUMBO_TAG_STRIKE, {}},
      {GUMBO_TAG_DEL, {}},
      {GUMBO_TAG_INS, {}},
      {GUMBO_TAG_SUB, {}},
      {GUMBO_TAG_SUP, {}},
      {GUMBO_TAG_SMALL, {}},
      {GUMBO_TAG_BIG, {}},
      {GUMBO_TAG_MARK, {}},
      {GUMBO_TAG_RUBY, {}},  // readings over their base (furigana, pinyin)
      {GUMBO_TAG_RT, {}},
      {GUMBO_TAG_RP, {}},
      {GUMBO_TAG_CODE, {}},
      {GUMBO_TAG_PRE, {}},
      {GUMBO_TAG_KBD, {}},
      {GUMBO_TAG_SAMP, {}},
      {GUMBO_TAG_VAR, {}},
      {GUMBO_TAG_Q, {}},
      {GUMBO_TAG_CITE, {}},
      {GUMBO_TAG_ABBR, {}},
      {GUMBO_TAG_WBR, {}},
      {GUMBO_TAG_BLOCKQUOTE, {}},
      {GUMBO_TAG_H1, {}},
      {GUMBO_TAG_H2, {}},
      {GUMBO_TAG_H3, {}},
      {GUMBO_TAG_H4, {}},
      {GUMBO_TAG_H5, {}},
      {GUMBO_TAG_H6, {}},
      {GUMBO_TAG_UL, {{"type", AttrKind::kMeasure}}},
      {GUMBO_TAG_OL, {{"start", AttrKind::kMeasure}, {"type", AttrKind::kMeasure}, {"reversed", AttrKind::kBool}}},
      {GUMBO_TAG_LI, {{"value", AttrKind::kMeasure}}},
      {GUMBO_TAG_DL, {}},
      {GUMBO_TAG_DT, {}},
      {GUMBO_TAG_DD, {}},
      {GUMBO_TAG_TABLE,
       {{"border", AttrKind::kMeasure},
        {"cellpadding", AttrKind::kMeasure},
        {"cellspacing", AttrKind::kMeasure},
        {"width", AttrKind::kMeasure}}},
      {GUMBO_TAG_CAPTION, {}},
      {GUMBO_TAG_THEAD, {}},
      {GUMBO_TAG_TBODY, {}},
      {GUMBO_TAG_TFOOT, {}},
      {GUMBO_TAG_TR, {}},
      {GUMBO_TAG_TH,
       {{"colspan", AttrKind::kMeasure},
        {"rowspan", AttrKind::kMeasure},
        {"colwidth", AttrKind::kMeasure},
        {"width", AttrKind::kMeasure},
        {"height", AttrKind::kMeasure},
        {"scope", AttrKind::kMeasure}}},
      {GUMBO_TAG_TD,
       {{"colspan", AttrKind::kMeasure},
        {"rowspan", AttrKind::kMeasure},
        {"colwidth", AttrKind::kMeasure},
        {"width", AttrKind::kMeasure},
        {"height", AttrKind::kMeasure}}},
      {GUMBO_TAG_COLGROUP, {{"span", AttrKind::kMeasure}, {"width", AttrKind::kMeasure}}},
      {GUMBO_TAG_COL, {{"span", AttrKind::kMeasure}, {"width", AttrKind::kMeasure}}},
      {GUMBO_TAG_IMG,
       {{"src", AttrKind::kUrl},
        {"alt", AttrKind::kText},
        {"width", AttrKind::kMeasure},
        {"height", AttrKind::kMeasure}}},
      {GUMBO_TAG_AUDIO,
       {{"src", AttrKind::kUrl},
        {"controls", AttrKind::kBool},
        {"loop", AttrKind::kBool},
        {"muted", AttrKind::kBool},
        {"preload", AttrKind::kPreload}}},
      {GUMBO_TAG_VIDEO,
       {{"src", AttrKind::kUrl},
        {"poster", AttrKind::kUrl},
        {"controls", AttrKind::kBool},
        {"loop", AttrKind::kBool},
        {"muted", AttrKind::kBool},
        {"playsinline", AttrKind::kBool},
        {"preload", AttrKind::kPreload},
        {"width", AttrKind::kMeasure},
        {"height", AttrKind::kMeasure}}},
      {GUMBO_TAG_SOURCE, {{"src", AttrKind::kUrl}, {"type", AttrKind::kText}}},
      {GUMBO_TAG_A, {{"href", AttrKind::kUrl}, {"target", AttrKind::kTarget}, {"rel", AttrKind::kText}}},
      {GUMBO_TAG_FIGURE, {}},
      {GUMBO_TAG_FIGCAPTION, {}},
      {GUMBO_TAG_FONT, {{"color", AttrKind::kMeasure}, {"face", AttrKind::kText}, {"size", AttrKind::kMeasure}}},
  };
  return rules;
}

// Elements that go together with everything inside them.
constexpr GumboTag kDropped[] = {
    GUMBO_TAG_SCRIPT,   GUMBO_TAG_STYLE,    GUMBO_TAG_IFRAME,    GUMBO_TAG_FRAME,    GUMBO_TAG_FRAMESET,
    GUMBO_TAG_OBJECT,   GUMBO_TAG_EMBED,    GUMBO_TAG_APPLET,    GUMBO_TAG_NOSCRIPT, GUMBO_TAG_NOEMBED,
    GUMBO_TAG_NOFRAMES, GUMBO_TAG_TEMPLATE, GUMBO_TAG_TITLE,     GUMBO_TAG_TEXTAREA, GUMBO_TAG_SELECT,
    GUMBO_TAG_OPTION,   GUMBO_TAG_OPTGROUP, GUMBO_TAG_BUTTON,    GUMBO_TAG_INPUT,    GUMBO_TAG_FORM,
    GUMBO_TAG_HEAD,     GUMBO_TAG_META,     GUMBO_TAG_LINK,      GUMBO_TAG_BASE,     GUMBO_TAG_PARAM,
    GUMBO_TAG_CANVAS,   GUMBO_TAG_XMP,      GUMBO_TAG_PLAINTEXT, GUMBO_TAG_TRACK,    GUMBO_TAG_MAP,
    GUMBO_TAG_AREA,     GUMBO_TAG_KEYGEN,   GUMBO_TAG_DATALIST,  GUMBO_TAG_MENUITEM, GUMBO_TAG_SVG,
};

// Only the kept ones among these (br, hr, col, img, source, wbr) are ever asked about; they are
// written without children or an end tag.
constexpr GumboTag kVoid[] = {GUMBO_TAG_AREA,  GUMBO_TAG_BASE,   GUMBO_TAG_BR,    GUMBO_TAG_COL,  GUMBO_TAG_EMBED,
                              GUMBO_TAG_HR,    GUMBO_TAG_IMG,    GUMBO_TAG_INPUT, GUMBO_TAG_LINK, GUMBO_TAG_META,
                              GUMBO_TAG_PARAM, GUMBO_TAG_SOURCE, GUMBO_TAG_TRACK, GUMBO_TAG_WBR};

const ElementRule* RuleOf(GumboTag tag) {
  for (const auto& r : KeptElements()) {
    if (r.tag == tag) return &r;
  }
  return nullptr;
}

// Order matters here. Every SVG-namespace element is dropped with its content, and every MathML
// element is unwrapped, so "<math><mi>x</mi></math>" yields "x". Both happen before the tag lists
// are consulted.
Policy PolicyOf(const GumboElement& el) {
  if (el.tag_namespace == GUMBO_NAMESPACE_SVG) return Policy::kDrop;
  if (el.tag_namespace == GUMBO_NAMESPACE_MATHML) return Policy::kUnwrap;
  if (std::find(std::begin(kDropped), std::end(kDropped), el.tag) != std::end(kDropped)) return Policy::kDrop;
  return RuleOf(el.tag) != nullptr ? Policy::kKeep : Policy::kUnwrap;
}

bool IsVoid(GumboTag tag) { return std::find(std::begin(kVoid), std::end(kVoid), tag) != std::end(kVoid); }

// The lambda takes unsigned char because std::tolower on a negative char value is undefined.
std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Every byte up to 0x20, control characters and space alike, counts as blank.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= 0x20) s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= 0x20) s.remove_suffix(1);
  return s;
}

// A URL as a browser reads it: tabs and line breaks inside are ignored, and
// blanks and control characters at the ends.
std::string CleanURL(std::string_view url) {
  std::string out;
  out.reserve(url.size());
  for (char c : url) {
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  }
  return std::string(Trim(out));
}

bool SafeCleanURL(const std::string& u) {
  if (u.empty()) return false;
  for (unsigned char c : u) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  const auto stop = u.find_first_of(":/?#\\");
  if (stop != std::string::npos && u[stop] == ':') {
    const std::string scheme = Lower(std::string_view(u).substr(0, stop));
    return scheme == "http" || scheme == "https";
  }
  return true;  // a path: absolute, relative or network-path
}

bool MeasureOK(std::string_view v) {
  // The value must be at most 64 bytes of the listed characters. "100%", "#ff0000" and "1px solid"
  // pass; "calc(1px)" fails on its parentheses.
  if (v.empty() || v.size() > 64) return false;
  return std::all_of(v.begin(), v.end(), [](unsigned char c) {
    return std::isalnum(c) || c == ' ' || c == '.' || c == '%' || c == ',' || c == '#' || c == '-';
  });
}

const std::set<std::string>& StyleProperties() {
  static const std::set<std::string> props = {
      "color",
      "background",  // a colour; url() and the other loading functions are refused by value
      "background-color",
      "font-weight",
      "font-style",
      "font-size",
      "font-family",
      "font-variant",
      "text-align",
      "text-decoration",
      "text-decoration-line",
      "text-decoration-color",
      "text-decoration-style",
      "text-indent",
      "text-transform",
      "vertical-align",
      "line-height",
      "letter-spacing",
      "word-spacing",
      "white-space",
      "direction",
      "list-style-type",
      "width",
      "height",
      "min-width",
      "max-width",
      "min-height",
      "max-height",
      "border",
      "border-top",
      "border-right",
      "border-bottom",
      "border-left",
      "border-width",
      "border-style",
      "border-color",
      "border-collapse",
      "border-spacing",
      "border-radius",
      "padding",
      "padding-top",
      "padding-right",
      "padding-bottom",
      "padding-left",
      "margin",
      "margin-top",
      "margin-right",
      "margin-bottom",
      "margin-left",
      "float",
      "clear",
      "table-layout",
      "caption-side",
      "empty-cells",
      "display",
      "overflow-x",  // the Word import's scrolling table wrapper
  };
  return props;
}

bool StyleValueOK(std::string_view value) {
  if (value.empty()) return false;
  const std::string v = Lower(value);
  for (const char* bad : {"url(", "src(", "expression", "javascript", "vbscript", "behavior", "binding", "image(",
                          "image-set", "element(", "/*", "\\", "<", ">", "@", "{", "}"}) {
    if (v.find(bad) != std::string::npos) return false;
  }
  return std::all_of(v.begin(), v.end(), [](unsigned char c) { return c >= 0x20 && c != 0x7f; });
}

// The harmless declarations of a style attribute, in their order; empty when none.
std::string CleanStyle(std::string_view style) {
  // Splits on every ';' and keeps each declaration, trimmed but otherwise as written, when its
  // lower-cased property is listed and its value passes. "color:red; position:fixed;
  // background:url(x)" gives "color:red".
  std::vector<std::string> kept;
  std::size_t pos = 0;
  const std::string_view whole = Trim(style);
  // A trailing ';' is put back only when the original ended with one, so "color: red;" stays
  // "color: red;".
  const bool trailing = !whole.empty() && whole.back() == ';';
  // The <= lets a piece that starts exactly at the end be examined. That piece is empty, and
  // find's npos then ends the loop.
  while (pos <= style.size()) {
    const auto end = style.find(';', pos);
    const std::string_view decl =
        Trim(style.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos));
    if (!decl.empty()) {
      const auto colon = decl.find(':');
      if (colon != std::string_view::npos) {
        const std::string prop = Lower(Trim(decl.substr(0, colon)));
        const std::string_view value = Trim(decl.substr(colon + 1));
        if (StyleProperties().count(prop) != 0 && StyleValueOK(value)) kept.emplace_back(decl);
      }
    }
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  std::string out;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i) out += "; ";
    out += kept[i];
  }
  if (!out.empty() && trailing) out += ";";
  return out;
}

// The known classes of a class attribute, in their order; empty when none.
std::string CleanClass(std::string_view value) {
  std::string out;
  std::size_t pos = 0;
  while (pos < value.size()) {
    while (pos < value.size() && static_cast<unsigned char>(value[pos]) <= 0x20) ++pos;
    std::size_t end = pos;
    while (end < value.size() && static_cast<unsigned char>(value[end]) > 0x20) ++end;
    const std::string_view name = value.substr(pos, end - pos);
    for (const char* known : kImportClasses) {
      // Padding both sides with spaces makes the duplicate test match whole words, so "cbt-figure"
      // is not found inside "cbt-figure-label".
      if (!name.empty() && name == known && (" " + out + " ").find(" " + std::string(name) + " ") == std::string::npos)
        out += (out.empty() ? "" : " ") + std::string(name);
    }
    pos = end;
  }
  return out;
}

// Escapes as the HTML serialisation algorithm does.
void AppendEscaped(std::string& out, std::string_view text, bool attribute) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '&') {
      out += "&amp;";
    } else if (c == '\xC2' && i + 1 < text.size() && text[i + 1] == '\xA0') {
      out += "&nbsp;";
      ++i;
    } else if (attribute && c == '"') {
      out += "&quot;";
    } else if (!attribute && c == '<') {
      out += "&lt;";
    } else if (!attribute && c == '>') {
      out += "&gt;";
    } else if (c == '\0') {
      // dropped
    } else {
      out.push_back(c);
    }
  }
}

const AttrRule* FindAttr(const ElementRule& rule, const std::string& name) {
  for (const auto& a : kGlobal) {
    if (name == a.name) return &a;
  }
  for (const auto& a : rule.attrs) {
    if (name == a.name) return &a;
  }
  return nullptr;
}

void AppendAttributes(std::string& out, const GumboElement& el, const ElementRule& rule) {
  std::set<std::string> seen;
  for (unsigned i = 0; i < el.attributes.length; ++i) {
    const auto* attr = static_cast<const GumboAttribute*>(el.attributes.data[i]);
    // Namespaced attributes such as xlink:href are skipped outright.
    if (attr->attr_namespace != GUMBO_ATTR_NAMESPACE_NONE) continue;
    const std::string name = Lower(attr->name);
    const AttrRule* ar = FindAttr(rule, name);
    // A name is marked seen before its value is checked, so only its first occurrence is
    // considered, even when that one is then refused.
    if (ar == nullptr || !seen.insert(name).second) continue;
    const std::string_view raw = attr->value ? attr->value : "";
    std::string value;
    switch (ar->kind) {
      case AttrKind::kText:
        value = std::string(raw);
        break;
      case AttrKind::kUrl:
        // The URL written is the cleaned form: inner tabs and line breaks removed and the ends
        // trimmed.
        value = CleanURL(raw);
        if (!SafeCleanURL(value)) continue;
        break;
      case AttrKind::kMeasure:
        if (!MeasureOK(Trim(raw))) continue;
        value = std::string(Trim(raw));
        break;
      case AttrKind::kBool:
        value.clear();
        break;
      case AttrKind::kStyle:
        value = CleanStyle(raw);
        if (value.empty()) continue;
        break;
      case AttrKind::kClass:
        value = CleanClass(raw);
        if (value.empty()) continue;
        break;
      case AttrKind::kTarget: {
        const std::string v = Lower(Trim(raw));
        if (v != "_blank" && v != "_self") continue;
        value = v;
        break;
      }
      case AttrKind::kDir: {
        const std::string v = Lower(Trim(raw));
        if (v != "ltr" && v != "rtl" && v != "auto") continue;
        value = v;
        break;
      }
      case AttrKind::kPreload: {
        const std::string v = Lower(Trim(raw));
        // An empty value is allowed and is written as preload="".
        if (v != "none" && v != "metadata" && v != "auto" && !v.empty()) continue;
        value = v;
        break;
      }
    }
    // Every value, checked or not, still goes through attribute escaping, so a '"' in a title or
    // alt cannot end the quoted value.
    out += ' ';
    out += name;
    out += "=\"";
    AppendEscaped(out, value, true);
    out += '"';
  }
}

// The sentences of the two bounds.
std::string SizeText(std::size_t bytes) {
  // Whole MiB are written as "MB", anything else as whole KiB rounded down. 3145728 gives "3 MB",
  // 1572864 gives "1536 KB", and 500 gives "500 byte".
  if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MB";
  if (bytes >= 1024) return std::to_string(bytes / 1024) + " KB";
  return std::to_string(bytes) + " byte";
}
// Raised when the output passes max_output, the stored bound.
[[noreturn]] void TooLong(const Bounds& b) {
  throw TooLarge("Teks soal, opsi atau wacana terlalu panjang setelah dibersihkan (maksimal " + SizeText(b.max_output) +
                 ")");
}
// Raised when the output passes growth times the input, and when a parse is stopped by its memory
// budget.
[[noreturn]] void GrowsTooMuch(const Bounds& b) {
  throw TooLarge("Teks soal, opsi atau wacana memuat tag yang berlipat ganda saat dibersihkan (lebih dari " +
                 std::to_string(b.growth) +
                 " kali panjang teksnya): tutup tag pemformatan (b, i, u, span dan sejenisnya) yang masih terbuka");
}

// What the cleaned text may take: the output and the allowance of the parser.
struct OutputLimit {
  std::size_t bytes;
  bool stored;  // the stored length is the tighter bound
};
OutputLimit OutputLimitOf(std::size_t input, const Bounds& b) {
  // The 4096 dominates for short inputs. With growth 20, 1000 input bytes give 24096. With
  // max_output 65536, an input of 10000 bytes gives 204096, so max_output becomes the limit and
  // stored is true.
  const std::size_t grown = b.growth * input + 4096;
  return grown < b.max_output ? OutputLimit{grown, false} : OutputLimit{b.max_output, true};
}

// The parser's memory, counted against a budget. Every block carries a
// header linking it into a list, so that a parse stopped at the budget
// gives back all it held. The budget is checked before each block: past it
// the parse is left with longjmp (the parser is C: nothing of its own runs
// on the way out), and the list frees what it had taken.
class ParserArena {
 public:
  explicit ParserArena(std::size_t budget) : budget_(budget) {}
  ParserArena(const ParserArena&) = delete;
  ParserArena& operator=(const ParserArena&) = delete;
  // Frees every block still linked; after a stopped parse, that is everything Gumbo never freed.
  ~ParserArena() {
    while (head_.next != &head_) Release(head_.next);
  }

  // This is Gumbo's allocator hook; self is the options' userdata, which is the arena.
  static void* Allocate(void* self, std::size_t size) {
    auto* a = static_cast<ParserArena*>(self);
    // Each block carries its Block header, whose 16-byte alignment keeps b + 1 as aligned as
    // malloc's result. The budget counts the headers too.
    const std::size_t cost = size + sizeof(Block);
    // The budget is checked before malloc, so live_ never passes budget_. Halt does not return.
    if (a->live_ + cost > a->budget_) a->Halt(Stop::kBudget);
    auto* b = static_cast<Block*>(std::malloc(cost));
    if (b == nullptr) a->Halt(Stop::kNoMemory);
    b->size = cost;
    // New blocks are linked right after the head_ sentinel, so linking and unlinking take constant
    // time.
    b->prev = &a->head_;
    b->next = a->head_.next;
    a->head_.next->prev = b;
    a->head_.next = b;
    a->live_ += cost;
    return b + 1;
  }
  static void Free(void* self, void* ptr) {
    // Steps back over the header to reach the block; a null pointer is ignored.
    if (ptr != nullptr) static_cast<ParserArena*>(self)->Release(static_cast<Block*>(ptr) - 1);
  }

  enum class Stop { kNone, kBudget, kNoMemory };

  // The parse of input, or nullptr when it was stopped (stopped() tells why).
  GumboOutput* Parse(const GumboOptions& options, std::string_view input) {
    // setjmp returns 0 on the direct call. When Halt jumps back it returns 1 and the parse is
    // abandoned. Allocate must not be reached after Parse returns, since exhausted_ would then
    // name a finished frame.
    if (setjmp(exhausted_) != 0) return nullptr;
    return gumbo_parse_with_options(&options, input.data(), input.size());
  }
  Stop stopped() const { return stopped_; }

 private:
  [[noreturn]] void Halt(Stop why) {
    stopped_ = why;
    std::longjmp(exhausted_, 1);
  }
  struct alignas(16) Block {
    Block* prev;
    Block* next;
    std::size_t size;
  };
  // Unlinks b from the circular list and returns its bytes to the budget. The list's sentinel
  // head_ starts out pointing at itself.
  void Release(Block* b) {
    b->prev->next = b->next;
    b->next->prev = b->prev;
    live_ -= b->size;
    std::free(b);
  }

  std::size_t budget_;
  std::size_t live_ = 0;
  Block head_{&head_, &head_, 0};
  Stop stopped_ = Stop::kNone;
  std::jmp_buf exhausted_;
};

// Writes the cleaned children of node. Iterative, so deep nesting cannot
// exhaust the stack. Past limit: TooLarge.
void WriteChildren(std::string& out, const GumboNode* root, const OutputLimit& limit, const Bounds& bounds) {
  // One level of the walk: the children still to write, and the end tag owed once they are done.
  // The end tag is empty for an unwrapped element, so its content merges into the parent.
  struct Frame {
    const GumboVector* children;
    unsigned next;
    std::string close;  // written when the frame ends
  };
  std::vector<Frame> stack;
  // The root element itself is never written, only its children.
  stack.push_back({&root->v.element.children, 0, ""});
  while (!stack.empty()) {
    // The check runs before each node, so out passes the limit by at most one node's output before
    // it is caught. The stored flag picks which message the user gets.
    if (out.size() > limit.bytes) limit.stored ? TooLong(bounds) : GrowsTooMuch(bounds);
    Frame& f = stack.back();
    if (f.next >= f.children->length) {
      out += f.close;
      stack.pop_back();
      continue;
    }
    // next is advanced here, before any push_back, because push_back may reallocate the stack and
    // leave f dangling.
    const auto* node = static_cast<const GumboNode*>(f.children->data[f.next++]);
    switch (node->type) {
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_WHITESPACE:
      case GUMBO_NODE_CDATA:
        AppendEscaped(out, node->v.text.text, false);
        break;
      case GUMBO_NODE_COMMENT:
      // Comments are not written.
      case GUMBO_NODE_DOCUMENT:
        break;
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE: {
        const GumboElement& el = node->v.element;
        // A template is dropped together with its contents.
        const Policy policy = node->type == GUMBO_NODE_TEMPLATE ? Policy::kDrop : PolicyOf(el);
        if (policy == Policy::kDrop) break;
        if (policy == Policy::kUnwrap) {
          stack.push_back({&el.children, 0, ""});
          break;
        }
        // Never null here, because kKeep is returned only when RuleOf found a rule.
        const ElementRule& rule = *RuleOf(el.tag);
        const std::string name = gumbo_normalized_tagname(el.tag);
        out += '<';
        out += name;
        AppendAttributes(out, el, rule);
        out += '>';
        // Void elements get no end tag, and their children, if any, are not visited.
        if (IsVoid(el.tag)) break;
        stack.push_back({&el.children, 0, "</" + name + ">"});
        break;
      }
    }
  }
}

}  // namespace

bool IsSafeURL(std::string_view url) { return SafeCleanURL(CleanURL(url)); }

std::string Sanitize(std::string_view input, const Bounds& bounds) {
  // Empty input yields "" without parsing.
  if (input.empty()) return "";
  ParserArena arena(bounds.work_base + bounds.work_per_byte * input.size());
  GumboOptions options = kGumboDefaultOptions;
  options.allocator = &ParserArena::Allocate;
  options.deallocator = &ParserArena::Free;
  options.userdata = &arena;
  // The input is parsed as if it sat inside <body>, so the root is a wrapper element holding the
  // input's top-level nodes.
  options.fragment_context = GUMBO_TAG_BODY;
  options.fragment_namespace = GUMBO_NAMESPACE_HTML;
  options.max_errors = 0;  // errors are not collected
  GumboOutput* parsed = arena.Parse(options, input);
  // A failed malloc becomes std::bad_alloc. Any other null parse is a budget stop and gets the
  // growth message.
  if (arena.stopped() == ParserArena::Stop::kNoMemory) throw std::bad_alloc();
  if (parsed == nullptr) GrowsTooMuch(bounds);
  struct Destroy {
    const GumboOptions& options;
    void operator()(GumboOutput* o) const { gumbo_destroy_output(&options, o); }
  };
  // owned is declared after arena, so the tree is destroyed while the arena still exists. Destroy
  // passes the same options, so its frees go through ParserArena::Free.
  std::unique_ptr<GumboOutput, Destroy> owned(parsed, Destroy{options});
  // A missing root, or a root that is not an element, yields "".
  if (parsed->root == nullptr || parsed->root->type != GUMBO_NODE_ELEMENT) return "";
  const OutputLimit limit = OutputLimitOf(input.size(), bounds);
  std::string out;
  // Reserves the input size, capped by the limit, as a first guess at the output size.
  out.reserve(std::min(input.size(), limit.bytes));
  WriteChildren(out, parsed->root, limit, bounds);
  // Catches growth from the final node, which the loop's check before each node cannot see.
  if (out.size() > limit.bytes) limit.stored ? TooLong(bounds) : GrowsTooMuch(bounds);
  return out;
}

}  // namespace html
