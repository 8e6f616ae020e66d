#include "internal/service/word/numbering.h"

#include <charconv>

#include "internal/service/word/pattern.h"
#include "internal/utils/text/text.h"

namespace word {

namespace {

const Pattern kAbstractNum("(?is)<w:abstractNum\\b[^>]*w:abstractNumId=\"([^\"]+)\"[^>]*>(.*?)</w:abstractNum>");
const Pattern kLevel("(?is)<w:lvl\\b[^>]*w:ilvl=\"([^\"]+)\"[^>]*>(.*?)</w:lvl>");
const Pattern kStart("(?is)<w:start\\b[^>]*w:val=\"([^\"]+)\"");
const Pattern kNumFmt("(?is)<w:numFmt\\b[^>]*w:val=\"([^\"]+)\"");
const Pattern kLvlText("(?is)<w:lvlText\\b[^>]*w:val=\"([^\"]+)\"");
const Pattern kNum("(?is)<w:num\\b[^>]*w:numId=\"([^\"]+)\"[^>]*>(.*?)</w:num>");
const Pattern kAbstractNumId("(?is)<w:abstractNumId\\b[^>]*w:val=\"([^\"]+)\"");

// No groups: the whole match is all that is used, and RE2 finds it without a second pass.
const Pattern kParagraph("(?is)<w:p\\b[^>]*>.*?</w:p>");
const Pattern kNumPr("(?is)<w:numPr\\b[^>]*>(.*?)</w:numPr>");
const Pattern kNumId("(?is)<w:numId\\b[^>]*w:val=\"([^\"]+)\"");
const Pattern kIlvl("(?is)<w:ilvl\\b[^>]*w:val=\"([^\"]+)\"");
const Pattern kTextStart("(?is)(<w:t(?:\\s[^>]*)?>)");
const Pattern kParagraphStart("(?is)^<w:p\\b[^>]*>");

// "%1." for level 0: the level text Word uses when none is given.
std::string DefaultLevelText(int level) { return "%" + std::to_string(level + 1) + "."; }
std::string Placeholder(int level) { return "%" + std::to_string(level + 1); }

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
  if (f == "lowerroman") return text::AsciiLower(intToRomanNumeral(n));
  if (f == "upperroman") return intToRomanNumeral(n);
  return std::to_string(n);
}

WordNumberingEngine NewWordNumberingEngine(std::string_view xml) {
  WordNumberingEngine e;
  if (xml.empty()) return e;
  kAbstractNum.ForEach(xml, [&](const Match& a) {
    AbstractNum abs;
    abs.ID = std::string(a[1]);
    kLevel.ForEach(a[2], [&](const Match& l) {
      LevelFormat lf;
      std::string_view v;
      lf.Start = kStart.FirstGroup(l[2], v) ? ParseIntOr(v, 1) : 1;
      lf.NumFmt = kNumFmt.FirstGroup(l[2], v) ? std::string(v) : "decimal";
      const int level = ParseIntOr(l[1], 0);
      lf.LvlText = kLvlText.FirstGroup(l[2], v) && !v.empty() ? std::string(v) : DefaultLevelText(level);
      abs.Levels[level] = std::move(lf);
    });
    e.AbstractNums[abs.ID] = std::move(abs);
  });
  kNum.ForEach(xml, [&](const Match& n) {
    std::string_view abs_id;
    if (kAbstractNumId.FirstGroup(n[2], abs_id)) e.NumToAbstract[std::string(n[1])] = std::string(abs_id);
  });
  return e;
}

std::string WordNumberingEngine::GetNextNumber(const std::string& num_id, int level) {
  const std::string key = num_id + "_" + std::to_string(level);
  std::string fmt = "decimal";
  std::string lvl_text = DefaultLevelText(level);
  int start = 1;
  if (auto a = NumToAbstract.find(num_id); a != NumToAbstract.end()) {
    if (auto abs = AbstractNums.find(a->second); abs != AbstractNums.end()) {
      if (auto lf = abs->second.Levels.find(level); lf != abs->second.Levels.end()) {
        if (!lf->second.NumFmt.empty()) fmt = lf->second.NumFmt;
        if (!lf->second.LvlText.empty()) lvl_text = lf->second.LvlText;
        if (lf->second.Start > 0) start = lf->second.Start;
      }
    }
  }
  auto c = Counters.find(key);
  const int value = c == Counters.end() ? start : c->second + 1;
  Counters[key] = value;

  if (fmt == "bullet") return "\xE2\x80\xA2 ";
  const std::string formatted = formatNumber(value, fmt);
  const std::string own = Placeholder(level);
  std::string out =
      lvl_text.find(own) != std::string::npos ? ReplaceAllText(lvl_text, own, formatted) : formatted + ") ";
  for (int i = 0; i < level; ++i) {
    auto hc = Counters.find(num_id + "_" + std::to_string(i));
    out = ReplaceAllText(out, Placeholder(i), std::to_string(hc == Counters.end() ? 1 : hc->second));
  }
  return text::Trim(out) + " ";
}

std::string WordNumberingEngine::ProcessParagraphNumbers(std::string_view xml) {
  return kParagraph.ReplaceAppend(xml, [&](const Match& p, std::string& out) {
    const std::string_view para = p[0];
    std::string_view num_pr, num_id, ilvl;
    if (para.find("numPr") == std::string_view::npos || !kNumPr.FirstGroup(para, num_pr) ||
        !kNumId.FirstGroup(num_pr, num_id)) {
      out.append(para);
      return;
    }
    const int level = kIlvl.FirstGroup(num_pr, ilvl) ? ParseIntOr(ilvl, 0) : 0;
    const std::string number = GetNextNumber(std::string(num_id), level);

    // The number goes right after the first text element's start tag, or in a
    // run of its own after the paragraph's properties (or its start tag).
    std::size_t at = std::string_view::npos;
    std::string insert = number;
    if (Match t; kTextStart.Find(para, t)) {
      at = t.end();
    } else {
      insert = "<w:r><w:t>" + number + "</w:t></w:r>";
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
