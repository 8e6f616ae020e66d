#include "internal/service/word/numbering.h"

#include <algorithm>
#include <charconv>

#include "internal/service/word/pattern.h"
#include "internal/utils/text/text.h"

namespace word {

namespace {

const Pattern kAbstractNum("(?is)<w:abstractNum\\b[^>]*w:abstractNumId=\"([^\"]+)\"[^>]*>(.*?)</w:abstractNum>");
const Pattern kLevel("(?is)<w:lvl\\b[^>]*w:ilvl=\"([^\"]+)\"[^>]*>(.*?)</w:lvl>");
const Pattern kStart("(?is)<w:start\\b[^>]*w:val=\"([^\"]+)\"");
const Pattern kNumFmt("(?is)<w:numFmt\\b[^>]*w:val=\"([^\"]+)\"");
// An empty value is read too: for a bullet it means "show nothing".
const Pattern kLvlText("(?is)<w:lvlText\\b[^>]*w:val=\"([^\"]*)\"");
const Pattern kLvlRestart("(?is)<w:lvlRestart\\b[^>]*w:val=\"([^\"]+)\"");
const Pattern kFonts("(?is)<w:rFonts\\b[^>]*>");
const Pattern kNum("(?is)<w:num\\b[^>]*w:numId=\"([^\"]+)\"[^>]*>(.*?)</w:num>");
const Pattern kAbstractNumId("(?is)<w:abstractNumId\\b[^>]*w:val=\"([^\"]+)\"");
// An override with content, or an empty one (which changes nothing).
const Pattern kLvlOverride("(?is)<w:lvlOverride\\b([^>]*?)(?:/>|>(.*?)</w:lvlOverride>)");
const Pattern kOverrideLevel("(?is)w:ilvl=\"([^\"]+)\"");
const Pattern kStartOverride("(?is)<w:startOverride\\b[^>]*w:val=\"([^\"]+)\"");
const Pattern kLevelInOverride("(?is)<w:lvl\\b[^>]*>(.*?)</w:lvl>");

// No groups: the whole match is all that is used, and RE2 finds it without a second pass.
const Pattern kParagraph("(?is)<w:p\\b[^>]*>.*?</w:p>");
const Pattern kNumPr("(?is)<w:numPr\\b[^>]*>(.*?)</w:numPr>");
const Pattern kNumId("(?is)<w:numId\\b[^>]*w:val=\"([^\"]+)\"");
const Pattern kIlvl("(?is)<w:ilvl\\b[^>]*w:val=\"([^\"]+)\"");
const Pattern kTextStart("(?is)(<w:t(?:\\s[^>]*)?>)");
const Pattern kParagraphStart("(?is)^<w:p\\b[^>]*>");
const Pattern kPStyle("(?is)<w:pStyle\\b[^>]*w:val=\"([^\"]+)\"");
const Pattern kStyleId("(?is)\\bw:styleId=\"([^\"]+)\"");
const Pattern kBasedOn("(?is)<w:basedOn\\b[^>]*w:val=\"([^\"]+)\"");

// "%1." for level 0: the level text Word uses when none is given.
std::string DefaultLevelText(int level) { return "%" + std::to_string(level + 1) + "."; }
std::string Placeholder(int level) { return "%" + std::to_string(level + 1); }

// What a bullet level shows: its level text, trimmed, "" when blank. A
// character of the private-use block that symbol fonts map their glyphs to
// (U+F000..U+F0FF, Symbol's bullet is U+F0B7), or any text in such a font,
// shows as "•".
std::string BulletText(std::string_view lvl_text, const LevelFormat* format) {
  const std::string t = text::Trim(lvl_text);
  if (t.empty()) return "";
  const bool private_use = t.size() >= 3 && static_cast<unsigned char>(t[0]) == 0xEF &&
                           (static_cast<unsigned char>(t[1]) == 0x80 || static_cast<unsigned char>(t[1]) == 0x81 ||
                            static_cast<unsigned char>(t[1]) == 0x82 || static_cast<unsigned char>(t[1]) == 0x83);
  if (private_use || (format != nullptr && format->SymbolFont)) return "\xE2\x80\xA2 ";
  return t + " ";
}

std::string Letters(int n, char base) {
  if (n <= 0) return std::string(1, base);
  std::string out;
  while (n > 0) {
    --n;
    out.insert(out.begin(), static_cast<char>(base + n % 26));
    n /= 26;
  }
  return out;
}

// Word's two orders of Arabic letters: abjad (arabicAbjad) and the
// alphabetical order (arabicAlpha). Past the 28th letter the letters come
// round again, doubled, tripled and so on, as with Latin letters.
constexpr std::string_view kAbjad[] = {"أ", "ب", "ج", "د", "هـ", "و", "ز", "ح", "ط", "ي", "ك", "ل", "م", "ن",
                                       "س", "ع", "ف", "ص", "ق",  "ر", "ش", "ت", "ث", "خ", "ذ", "ض", "ظ", "غ"};
constexpr std::string_view kArabicAlpha[] = {"أ", "ب", "ت", "ث", "ج", "ح", "خ", "د", "ذ", "ر", "ز", "س",  "ش", "ص",
                                             "ض", "ط", "ظ", "ع", "غ", "ف", "ق", "ك", "ل", "م", "ن", "هـ", "و", "ي"};

std::string ArabicLetters(int n, const std::string_view (&letters)[28]) {
  if (n <= 0) n = 1;
  std::string out;
  for (int i = 0; i <= (n - 1) / 28; ++i) out += letters[(n - 1) % 28];
  return out;
}

// A list mark: control characters, which never occur in a well-formed
// document's text, around the list id, its definition and the level.
constexpr char kMarkOpen = '\x01', kMarkSep = '\x1f', kMarkClose = '\x02';

}  // namespace

int ParseIntOr(std::string_view s, int fallback) {
  if (s.empty()) return fallback;
  std::size_t i = s[0] == '+' || s[0] == '-' ? 1 : 0;
  if (i == s.size()) return fallback;
  long long v = 0;
  for (std::size_t k = i; k < s.size(); ++k) {
    if (s[k] < '0' || s[k] > '9') return fallback;
    v = v * 10 + (s[k] - '0');
    if (v > 2147483647LL) return fallback;
  }
  return static_cast<int>(s[0] == '-' ? -v : v);
}

std::string intToRomanNumeral(int n) {
  if (n < 1) return "I";
  static const std::pair<int, const char*> kTable[] = {{1000, "M"}, {900, "CM"}, {500, "D"}, {400, "CD"}, {100, "C"},
                                                       {90, "XC"},  {50, "L"},   {40, "XL"}, {10, "X"},   {9, "IX"},
                                                       {5, "V"},    {4, "IV"},   {1, "I"}};
  std::string out;
  for (const auto& [value, symbol] : kTable) {
    while (n >= value) {
      out += symbol;
      n -= value;
    }
  }
  return out;
}

std::string formatNumber(int n, std::string_view format) {
  const std::string f = text::AsciiLower(format);
  if (f == "bullet") return "\xE2\x80\xA2";  // •
  if (f == "decimalzero") {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d", n);
    return buf;
  }
  if (f == "lowerletter") return Letters(n, 'a');
  if (f == "upperletter") return Letters(n, 'A');
  if (f == "arabicabjad") return ArabicLetters(n, kAbjad);
  if (f == "arabicalpha") return ArabicLetters(n, kArabicAlpha);
  if (f == "lowerroman") return text::AsciiLower(intToRomanNumeral(n));
  if (f == "upperroman") return intToRomanNumeral(n);
  return std::to_string(n);
}

// One level's definition (the inside of a w:lvl element).
LevelFormat ParseLevel(std::string_view body) {
  LevelFormat lf;
  std::string_view v;
  lf.Start = kStart.FirstGroup(body, v) ? ParseIntOr(v, 1) : 1;
  lf.NumFmt = kNumFmt.FirstGroup(body, v) ? std::string(v) : "decimal";
  if (kLvlText.FirstGroup(body, v)) lf.LvlText = std::string(v);
  if (kLvlRestart.FirstGroup(body, v)) {
    // An unreadable value keeps Word's default (restart after any higher level).
    const int rule = ParseIntOr(v, -1);
    if (rule >= 0) lf.Restart = rule;
  }
  if (Match f; kFonts.Find(body, f)) {
    const std::string fonts = text::AsciiLower(f[0]);
    lf.SymbolFont = fonts.find("symbol") != std::string::npos || fonts.find("wingdings") != std::string::npos ||
                    fonts.find("webdings") != std::string::npos;
  }
  if (kPStyle.FirstGroup(body, v)) lf.PStyle = std::string(v);
  return lf;
}

namespace {

void ReadStyles(WordNumberingEngine& e, std::string_view xml) {
  // A plain scan: the styles part of a template holds hundreds of styles, and
  // only a few paragraph styles carry numbering or a base.
  constexpr std::string_view kOpen = "<w:style ", kClose = "</w:style>";
  for (std::size_t at = xml.find(kOpen); at != std::string_view::npos; at = xml.find(kOpen, at + 1)) {
    const std::size_t head_end = xml.find('>', at);
    if (head_end == std::string_view::npos) break;
    const std::string_view head = xml.substr(at, head_end - at);
    if (head.find("w:type=\"paragraph\"") == std::string_view::npos || head.back() == '/') continue;
    const std::size_t close = xml.find(kClose, head_end);
    if (close == std::string_view::npos) break;
    const std::string_view body = xml.substr(head_end + 1, close - head_end - 1);
    std::string_view id, v;
    if (!kStyleId.FirstGroup(head, id)) continue;
    StyleNumbering sn;
    if (body.find("w:basedOn") != std::string_view::npos && kBasedOn.FirstGroup(body, v)) sn.BasedOn = std::string(v);
    if (std::string_view num_pr; body.find("w:numPr") != std::string_view::npos && kNumPr.FirstGroup(body, num_pr)) {
      if (kNumId.FirstGroup(num_pr, v)) sn.NumId = std::string(v);
      if (kIlvl.FirstGroup(num_pr, v)) sn.Level = ParseIntOr(v, 0);
    }
    if (head.find("w:default=\"1\"") != std::string_view::npos ||
        head.find("w:default=\"true\"") != std::string_view::npos) {
      e.DefaultStyle = std::string(id);
    }
    // Only what numbering needs is kept: a style with a list, or a base that may have one.
    if (sn.NumId || sn.Level || !sn.BasedOn.empty()) e.Styles[std::string(id)] = std::move(sn);
    at = close;
  }
}

}  // namespace

std::optional<std::pair<std::string, int>> WordNumberingEngine::StyleNumber(const std::string& style_id) const {
  std::optional<std::string> num_id;
  std::optional<int> level;
  std::string id = style_id;
  for (int step = 0; step < 32 && (!num_id || !level); ++step) {  // a loop of w:basedOn ends here too
    auto it = Styles.find(id);
    if (it == Styles.end()) break;
    if (!num_id && it->second.NumId) num_id = it->second.NumId;
    if (!level && it->second.Level) level = it->second.Level;
    if (it->second.BasedOn.empty() || it->second.BasedOn == id) break;
    id = it->second.BasedOn;
  }
  if (!num_id || *num_id == "0") return std::nullopt;
  if (!level) {
    // The level of the list linked to the style.
    level = 0;
    auto a = NumToAbstract.find(*num_id);
    auto abs = a == NumToAbstract.end() ? AbstractNums.end() : AbstractNums.find(a->second);
    if (abs != AbstractNums.end()) {
      for (const auto& [n, lf] : abs->second.Levels) {
        if (lf.PStyle == style_id) {
          level = n;
          break;
        }
      }
    }
  }
  return std::make_pair(*num_id, *level);
}

namespace {

// Every style's list and level, once the lists are known.
void ResolveStyleLists(WordNumberingEngine& e) {
  for (const auto& [id, style] : e.Styles) {
    if (auto list = e.StyleNumber(id)) e.StyleLists[id] = *list;
  }
}

}  // namespace

WordNumberingEngine NewWordNumberingEngine(std::string_view xml, std::string_view styles) {
  WordNumberingEngine e;
  if (!styles.empty()) ReadStyles(e, styles);
  if (xml.empty()) {
    ResolveStyleLists(e);
    return e;
  }
  kAbstractNum.ForEach(xml, [&](const Match& a) {
    AbstractNum abs;
    abs.ID = std::string(a[1]);
    kLevel.ForEach(a[2], [&](const Match& l) { abs.Levels[ParseIntOr(l[1], 0)] = ParseLevel(l[2]); });
    e.AbstractNums[abs.ID] = std::move(abs);
  });
  kNum.ForEach(xml, [&](const Match& n) {
    const std::string num_id(n[1]);
    std::string_view abs_id;
    if (kAbstractNumId.FirstGroup(n[2], abs_id)) e.NumToAbstract[num_id] = std::string(abs_id);
    kLvlOverride.ForEach(n[2], [&](const Match& o) {
      std::string_view level_text, v;
      if (!o.Has(2) || !kOverrideLevel.FirstGroup(o[1], level_text)) return;
      LevelOverride& ov = e.Overrides[num_id][ParseIntOr(level_text, 0)];
      if (kStartOverride.FirstGroup(o[2], v)) ov.Start = ParseIntOr(v, 1);
      if (Match l; kLevelInOverride.Find(o[2], l)) ov.Format = ParseLevel(l[1]);
    });
  });
  ResolveStyleLists(e);
  return e;
}

const LevelFormat* WordNumberingEngine::FormatOf(const std::string& num_id, int level) const {
  if (auto o = Overrides.find(num_id); o != Overrides.end()) {
    if (auto lo = o->second.find(level); lo != o->second.end() && lo->second.Format) return &*lo->second.Format;
  }
  auto a = NumToAbstract.find(num_id);
  if (a == NumToAbstract.end()) return nullptr;
  auto abs = AbstractNums.find(a->second);
  if (abs == AbstractNums.end()) return nullptr;
  auto lf = abs->second.Levels.find(level);
  return lf == abs->second.Levels.end() ? nullptr : &lf->second;
}

std::string WordNumberingEngine::GetNextNumber(const std::string& num_id, int level) {
  if (num_id == "0") return "";  // Word's "no numbering"
  // Lists that share one abstract definition share its counters, as in
  // Word: a list made to start again (a start override) goes on in the
  // paragraphs of the plain list after it.
  auto a = NumToAbstract.find(num_id);
  const std::string list = a != NumToAbstract.end() ? "abstract:" + a->second : num_id;
  const std::string key = list + "_" + std::to_string(level);
  std::string fmt = "decimal";
  std::string lvl_text;
  int start = 1;
  if (const LevelFormat* lf = FormatOf(num_id, level)) {
    if (!lf->NumFmt.empty()) fmt = lf->NumFmt;
    lvl_text = lf->LvlText;
    if (lf->Start > 0) start = lf->Start;
  }
  bool start_over = false;  // the first item of a list whose level has a start override begins there
  if (auto o = Overrides.find(num_id); o != Overrides.end()) {
    if (auto lo = o->second.find(level); lo != o->second.end() && lo->second.Start) {
      start = *lo->second.Start;
      start_over = OverridesStarted.insert(num_id + "_" + std::to_string(level)).second;
    }
  }
  auto c = Counters.find(key);
  const int value = c == Counters.end() || start_over ? start : c->second + 1;
  Counters[key] = value;

  // Deeper levels of this list start again, each after the levels its restart rule names.
  const std::string prefix = list + "_";
  for (auto it = Counters.lower_bound(prefix); it != Counters.end() && it->first.rfind(prefix, 0) == 0;) {
    const int deeper = ParseIntOr(std::string_view(it->first).substr(prefix.size()), -1);
    const LevelFormat* df = deeper > level ? FormatOf(num_id, deeper) : nullptr;
    const int rule = df != nullptr ? df->Restart : -1;
    const int after = rule < 0 || rule > deeper ? deeper : rule;  // restarts after levels below `after`
    if (deeper > level && rule != 0 && level < after) {
      it = Counters.erase(it);
    } else {
      ++it;
    }
  }

  const std::string kind = text::AsciiLower(fmt);
  if (kind == "bullet") return BulletText(lvl_text, FormatOf(num_id, level));
  if (lvl_text.empty()) {
    if (kind == "none") return "";
    lvl_text = DefaultLevelText(level);
  }
  const std::string formatted = kind == "none" ? std::string() : formatNumber(value, fmt);
  const std::string own = Placeholder(level);
  std::string out =
      lvl_text.find(own) != std::string::npos ? ReplaceAllText(lvl_text, own, formatted) : formatted + ") ";
  for (int i = 0; i < level; ++i) {
    auto hc = Counters.find(list + "_" + std::to_string(i));
    out = ReplaceAllText(out, Placeholder(i), std::to_string(hc == Counters.end() ? 1 : hc->second));
  }
  out = text::Trim(out);
  return out.empty() ? std::string() : out + " ";
}

namespace {

std::string ListMarkText(std::string_view num_id, int level, const std::map<std::string, std::string>& to_abstract) {
  auto a = to_abstract.find(std::string(num_id));
  const std::string definition = a != to_abstract.end() ? "abstract:" + a->second : std::string(num_id);
  std::string out(1, kMarkOpen);
  out.append(num_id);
  out += kMarkSep;
  out += definition;
  out += kMarkSep;
  out += std::to_string(level);
  out += kMarkClose;
  return out;
}

}  // namespace

ListMark TakeListMark(std::string& text) {
  ListMark first;
  bool found = false;
  std::size_t open;
  while ((open = text.find(kMarkOpen)) != std::string::npos) {
    const std::size_t close = text.find(kMarkClose, open);
    if (close == std::string::npos) {
      text.erase(open, 1);
      continue;
    }
    if (!found) {
      found = true;
      const std::string_view body = std::string_view(text).substr(open + 1, close - open - 1);
      const std::size_t s1 = body.find(kMarkSep);
      const std::size_t s2 = s1 == std::string_view::npos ? s1 : body.find(kMarkSep, s1 + 1);
      if (s2 != std::string_view::npos) {
        first.list = std::string(body.substr(0, s1));
        first.definition = std::string(body.substr(s1 + 1, s2 - s1 - 1));
        first.level = ParseIntOr(body.substr(s2 + 1), 0);
      }
    }
    text.erase(open, close - open + 1);
  }
  return first;
}

void DropListMarks(std::string& text) {
  if (text.find(kMarkOpen) != std::string::npos) TakeListMark(text);
}

std::string WordNumberingEngine::ProcessParagraphNumbers(std::string_view xml) {
  return kParagraph.ReplaceAppend(xml, [&](const Match& p, std::string& out) {
    const std::string_view para = p[0];
    std::string_view num_pr, num_id, ilvl;
    std::optional<std::string> list;
    std::optional<int> level;
    if (para.find("numPr") != std::string_view::npos && kNumPr.FirstGroup(para, num_pr)) {
      if (kNumId.FirstGroup(num_pr, num_id)) list = std::string(num_id);
      if (kIlvl.FirstGroup(num_pr, ilvl)) level = ParseIntOr(ilvl, 0);
    }
    if (!list && !StyleLists.empty()) {
      // Numbering from the paragraph's style (or the default paragraph style).
      std::string style_id = DefaultStyle;
      if (const std::size_t at = para.find("<w:pStyle"); at != std::string_view::npos) {
        const std::size_t end = para.find('>', at);
        const std::string_view tag = para.substr(at, end == std::string_view::npos ? 0 : end - at);
        const std::size_t val = tag.find("w:val=\"");
        const std::size_t quote = val == std::string_view::npos ? val : tag.find('"', val + 7);
        if (quote != std::string_view::npos) style_id = std::string(tag.substr(val + 7, quote - val - 7));
      }
      if (auto sl = StyleLists.find(style_id); sl != StyleLists.end()) {
        list = sl->second.first;
        if (!level) level = sl->second.second;
      }
    }
    if (!list) {
      out.append(para);
      return;
    }
    const std::string number = GetNextNumber(*list, level.value_or(0));
    if (number.empty()) {  // nothing shows there: no number, a blank bullet
      out.append(para);
      return;
    }

    // The number goes right after the first text element's start tag, or in a
    // run of its own after the paragraph's properties (or its start tag).
    std::size_t at = std::string_view::npos;
    std::string insert = MarkLists ? ListMarkText(*list, level.value_or(0), NumToAbstract) + number : number;
    if (Match t; kTextStart.Find(para, t)) {
      at = t.end();
    } else {
      insert = "<w:r><w:t>" + insert + "</w:t></w:r>";
      if (const std::size_t ppr = para.find("</w:pPr>"); ppr != std::string_view::npos) {
        at = ppr + 8;
      } else if (Match s; kParagraphStart.Find(para, s)) {
        at = s.end();
      }
    }
    if (at == std::string_view::npos) {
      out.append(para);
      return;
    }
    out.append(para.substr(0, at));
    out.append(insert);
    out.append(para.substr(at));
  });
}

}  // namespace word
