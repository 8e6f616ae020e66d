/*
 * Turns the sheets of an .xlsx workbook held in memory into rows of cell text. Reader::Open copies
 * the bytes, opens them as a ZIP with libzip and runs Impl::Load, which follows the package and
 * workbook relationships to the worksheets, shared strings and styles; ReadSheet then parses one
 * worksheet on request. Every entry goes through Impl::Read, which counts inflated bytes against
 * per-entry and total limits, and malformed or oversized input surfaces as ReadError. Numeric
 * cells are rendered as their style's number format shows them: FormatNumber picks a section,
 * Tokenize classifies it, and FormatDate or FormatNumeric fills it in.
 */
#include "internal/utils/xlsx/reader.h"

#include <zip.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <pugixml.hpp>

namespace xlsx {

namespace {

// ---------------------------------------------------------------- XML helpers

// Element and attribute names without their namespace prefix ("x:row" -> "row").
std::string_view LocalName(const char* name) {
  std::string_view n(name);
  auto colon = n.find(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

// Matches by local name only, so "x:sheetData" and "sheetData" are the same. When nothing matches
// it returns an empty node, under which further Child and ForChildren calls find nothing.
pugi::xml_node Child(pugi::xml_node node, std::string_view local) {
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element && LocalName(c.name()) == local) return c;
  }
  return {};
}

template <class F>
void ForChildren(pugi::xml_node node, std::string_view local, F&& fn) {
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element && LocalName(c.name()) == local) fn(c);
  }
}

// An attribute by local name; prefixed attributes match too ("r:id" for "id"
// only when prefixed, so a plain "id" never shadows the relationship id).
const char* Attr(pugi::xml_node node, std::string_view local, bool prefixed = false) {
  for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
    std::string_view name(a.name());
    bool has_prefix = name.find(':') != std::string_view::npos;
    // With prefixed set, only names like "r:id" are considered. Without it, a prefixed attribute
    // also matches, and the first match in document order wins.
    if (prefixed && !has_prefix) continue;
    if (LocalName(a.name()) == local) return a.value();
  }
  return nullptr;
}

// The text content of a node and its descendants, PCDATA and CDATA only.
void AppendText(pugi::xml_node node, std::string& out) {
  // Recurses into child elements, so text split over nested elements is joined in document order.
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata)
      out += c.value();
    else if (c.type() == pugi::node_element)
      AppendText(c, out);
  }
}

// Writes one code point as one to three UTF-8 bytes; callers pass at most four hex digits, so the
// four-byte form is never reached.
void AppendUtf8(std::string& out, unsigned cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// OOXML escapes characters that XML cannot hold as _xHHHH_ (and a literal
// "_x" as _x005F_x). _x0000_ stays as written: a NUL in a cell would be cut
// off silently on its way to the database.
std::string UnescapeOoxml(const std::string& s) {
  if (s.find("_x") == std::string::npos) return s;
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    unsigned code = 0;
    // "A_x0042_C" becomes "ABC". "_x005F_x0041_" yields "_" and then copies "x0041_" as written,
    // which is how an escaped literal survives. A zero code fails the last test and is copied
    // unchanged.
    if (i + 7 <= s.size() && s[i] == '_' && s[i + 1] == 'x' && s[i + 6] == '_' &&
        std::all_of(s.begin() + i + 2, s.begin() + i + 6,
                    [](char ch) { return std::isxdigit(static_cast<unsigned char>(ch)); }) &&
        (code = static_cast<unsigned>(std::strtoul(s.substr(i + 2, 4).c_str(), nullptr, 16))) != 0) {
      AppendUtf8(out, code);
      i += 7;
    } else {
      out += s[i++];
    }
  }
  return out;
}

// The text of a string item (<si> or <is>): a plain <t>, or the <t> of each
// rich-text run <r>; phonetic runs (<rPh>) are not part of the text.
std::string StringItemText(pugi::xml_node item) {
  std::string out;
  for (pugi::xml_node c = item.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    auto name = LocalName(c.name());
    if (name == "t") {
      AppendText(c, out);
    } else if (name == "r") {
      // Unescaping runs once on the joined text, so an escape split across runs is still decoded.
      ForChildren(c, "t", [&](pugi::xml_node t) { AppendText(t, out); });
    }
  }
  return UnescapeOoxml(out);
}

// --------------------------------------------------------------- package paths

std::string DirOf(const std::string& part) {
  // "xl/worksheets/sheet1.xml" gives "xl/worksheets/", and a part at the package root gives "".
  auto slash = part.rfind('/');
  return slash == std::string::npos ? "" : part.substr(0, slash + 1);
}

// Resolves a relationship target against the folder of its source part.
std::string ResolveTarget(const std::string& base_dir, std::string target) {
  // Base "xl/" with "worksheets/sheet1.xml" gives "xl/worksheets/sheet1.xml", and "/xl/styles.xml"
  // is taken from the package root. "../media/a.png" from "xl/drawings/" gives "xl/media/a.png". A
  // ".." at the root is dropped, so the result never names anything above the root, and empty and
  // "." segments vanish.
  std::string path = !target.empty() && target[0] == '/' ? target.substr(1) : base_dir + target;
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    auto slash = path.find('/', start);
    std::string seg = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (seg == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!seg.empty() && seg != ".") {
      parts.push_back(seg);
    }
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '/';
    out += parts[i];
  }
  return out;
}

std::string RelsPathOf(const std::string& part) {
  auto dir = DirOf(part);
  // "xl/workbook.xml" gives "xl/_rels/workbook.xml.rels", and the empty part gives "_rels/.rels",
  // the package's own relationships.
  return dir + "_rels/" + part.substr(dir.size()) + ".rels";
}

bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// ------------------------------------------------------------- number formats

const char* BuiltinFormat(int id) {
  // Ids without an entry, including the gaps between the listed ones, fall back to "General".
  switch (id) {
    case 0:
      return "General";
    case 1:
      return "0";
    case 2:
      return "0.00";
    case 3:
      return "#,##0";
    case 4:
      return "#,##0.00";
    case 9:
      return "0%";
    case 10:
      return "0.00%";
    case 11:
      return "0.00E+00";
    case 12:
      return "# ?/?";
    case 13:
      return "# ?\?/??";
    case 14:
      return "mm-dd-yy";
    case 15:
      return "d-mmm-yy";
    case 16:
      return "d-mmm";
    case 17:
      return "mmm-yy";
    case 18:
      return "h:mm AM/PM";
    case 19:
      return "h:mm:ss AM/PM";
    case 20:
      return "h:mm";
    case 21:
      return "h:mm:ss";
    case 22:
      return "m/d/yy h:mm";
    case 37:
      return "#,##0 ;(#,##0)";
    case 38:
      return "#,##0 ;[Red](#,##0)";
    case 39:
      return "#,##0.00;(#,##0.00)";
    case 40:
      return "#,##0.00;[Red](#,##0.00)";
    case 45:
      return "mm:ss";
    case 46:
      return "[h]:mm:ss";
    case 47:
      return "mm:ss.0";
    case 48:
      return "##0.0E+0";
    case 49:
      return "@";
    default:
      return "General";
  }
}

// A non-negative value as decimal digits rounded half-up at `decimals`
// fraction digits, working from the 15 significant digits a spreadsheet keeps.
// Returns the integer digits ("" for zero) and exactly `decimals` fraction digits.
void DecimalDigits(double v, int decimals, std::string& int_part, std::string& frac_part) {
  // Fourteen digits after the point give exactly 15 significant digits, which also hides binary
  // noise. 2.675 prints as 2.67500000000000e+00, so rounding to 2 decimals gives "2" and "68",
  // although the stored double lies just below 2.675.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.14e", v);  // d.dddddddddddddde[+-]XX
  std::string mant;
  for (const char* p = buf; *p && *p != 'e'; ++p) {
    if (std::isdigit(static_cast<unsigned char>(*p))) mant += *p;
  }
  int exp = std::atoi(std::strchr(buf, 'e') + 1);
  // Digits with the decimal point after position point (may be <= 0 or > size).
  int point = exp + 1;
  std::string digits = mant;
  // For 0.00123 the exponent is -3, so two zeros are prepended and the point moves to position 0:
  // "00123...".
  if (point <= 0) {
    digits = std::string(static_cast<std::size_t>(-point), '0') + digits;
    point = 0;
  }
  if (point > static_cast<int>(digits.size())) digits += std::string(point - digits.size(), '0');
  std::size_t keep = static_cast<std::size_t>(point + decimals);
  if (digits.size() < keep) digits += std::string(keep - digits.size(), '0');
  // Rounds half-up on the first dropped digit. A carry through all nines adds a leading "1" and
  // moves the point: 9.996 at 2 decimals becomes "10" and "00".
  bool round_up = digits.size() > keep && digits[keep] >= '5';
  digits.resize(keep);
  if (round_up) {
    int i = static_cast<int>(keep) - 1;
    for (; i >= 0; --i) {
      if (digits[i] == '9') {
        digits[i] = '0';
      } else {
        ++digits[i];
        break;
      }
    }
    if (i < 0) {
      digits.insert(digits.begin(), '1');
      ++point;
    }
  }
  int_part = digits.substr(0, point);
  frac_part = digits.substr(point);
  auto nz = int_part.find_first_not_of('0');
  // Leading zeros are dropped, so a value below one returns an empty integer part and callers
  // supply the "0".
  int_part = nz == std::string::npos ? "" : int_part.substr(nz);
}

std::string GeneralNumber(double v) {
  if (!std::isfinite(v)) return "#NUM!";
  const double a = std::fabs(v);
  // Whole numbers within the bound print as plain integers with no point, such as "1234" or "-5".
  if (v == std::trunc(v) && a < 9007199254740992.0) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.0f", v);
    return buf;
  }
  // Very large or very small magnitudes switch to scientific form: 1.5e20 gives "1.5E+20".
  if (a >= 1e15 || a < 1e-9) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.14E", v);
    // Trim zeros of the mantissa: 1.50000000000000E+20 -> 1.5E+20.
    std::string s(buf);
    auto e = s.find('E');
    std::string m = s.substr(0, e), x = s.substr(e);
    while (!m.empty() && m.back() == '0') m.pop_back();
    if (!m.empty() && m.back() == '.') m.pop_back();
    // E+020 style exponents do not occur with %E; keep the sign and two digits.
    return m + x;
  }
  // Up to 15 significant digits, no trailing zeros.
  int int_digits = a < 1 ? 1 : static_cast<int>(std::floor(std::log10(a))) + 1;
  int decimals = std::max(0, 15 - int_digits);
  std::string ip, fp;
  DecimalDigits(a, decimals, ip, fp);
  while (!fp.empty() && fp.back() == '0') fp.pop_back();
  std::string out = v < 0 ? "-" : "";
  out += ip.empty() ? "0" : ip;
  if (!fp.empty()) out += "." + fp;
  // A negative value that rounds to nothing would read "-0"; it is shown as "0".
  if (out == "-0") out = "0";
  return out;
}

// One token of a format section.
struct Tok {
  // Placeholder kinds stay apart from literals, so FormatNumeric can fill digits and FormatDate
  // can fill date parts; Tokenize merges adjacent literals.
  enum Kind { kLit, kZero, kHash, kQuest, kPoint, kComma, kPercent, kExp, kAt, kDate } kind;
  std::string text;  // literal text, or the date token ("yyyy", "mm", "AM/PM", ...)
};

std::vector<std::string> SplitSections(std::string_view code) {
  // Starts with one section, so a code without ";" yields itself. Semicolons inside quotes or
  // after a backslash do not split, so 0;"x;y" gives two sections. An escape keeps its backslash
  // for Tokenize to read.
  std::vector<std::string> out(1);
  bool quoted = false;
  for (std::size_t i = 0; i < code.size(); ++i) {
    char ch = code[i];
    if (ch == '"') quoted = !quoted;
    if (!quoted && ch == '\\' && i + 1 < code.size()) {
      out.back() += ch;
      out.back() += code[++i];
      continue;
    }
    if (!quoted && ch == ';') {
      out.emplace_back();
      continue;
    }
    out.back() += ch;
  }
  return out;
}

// Differing lengths never match, so a probe like s.substr(i, 5) near the end of a section simply
// fails.
bool IEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

std::vector<Tok> Tokenize(std::string_view s, bool& is_date, bool& elapsed_hours) {
  std::vector<Tok> toks;
  is_date = false;
  elapsed_hours = false;
  auto lit = [&](std::string t) {
    if (!toks.empty() && toks.back().kind == Tok::kLit)
      toks.back().text += t;
    else
      toks.push_back({Tok::kLit, std::move(t)});
  };
  for (std::size_t i = 0; i < s.size();) {
    char ch = s[i];
    char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (ch == '"') {
      auto end = s.find('"', i + 1);
      if (end == std::string_view::npos) end = s.size();
      // A quote without its closing quote takes the rest of the section as literal text.
      lit(std::string(s.substr(i + 1, end - i - 1)));
      i = end + 1;
    } else if (ch == '\\' && i + 1 < s.size()) {
      lit(std::string(1, s[i + 1]));
      i += 2;
    } else if (ch == '_' && i + 1 < s.size()) {
      lit(" ");  // space the width of the next character
      i += 2;
    } else if (ch == '*' && i + 1 < s.size()) {
      i += 2;  // fill character: nothing to fill in plain text
    } else if (ch == '[') {
      auto end = s.find(']', i);
      if (end == std::string_view::npos) end = s.size();
      std::string inner(s.substr(i + 1, end - i - 1));
      if (!inner.empty() && inner[0] == '$') {
        // [$Rp-421]: a currency symbol with its locale.
        lit(inner.substr(1, inner.find('-') == std::string::npos ? std::string::npos : inner.find('-') - 1));
        i = end + 1;
        continue;
      }
      std::string li;
      for (char c : inner) li += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // A bracket holding one repeated letter h, m or s marks elapsed time. "[h]" and "[hh]" set
      // elapsed_hours, while "[mm]" and "[ss]" set only is_date; the token keeps at most two
      // letters.
      if (!li.empty() && (li[0] == 'h' || li[0] == 'm' || li[0] == 's') &&
          li.find_first_not_of(li[0]) == std::string::npos) {
        is_date = true;
        if (li[0] == 'h') elapsed_hours = true;
        toks.push_back({Tok::kDate, li.substr(0, std::min<std::size_t>(li.size(), 2))});
      }
      i = end + 1;  // colours, conditions and locales are not text
    } else if (ch == '0') {
      toks.push_back({Tok::kZero, "0"});
      ++i;
    } else if (ch == '#') {
      toks.push_back({Tok::kHash, "#"});
      ++i;
    } else if (ch == '?') {
      toks.push_back({Tok::kQuest, "?"});
      ++i;
    } else if (ch == '.') {
      toks.push_back({Tok::kPoint, "."});
      ++i;
    } else if (ch == ',') {
      toks.push_back({Tok::kComma, ","});
      ++i;
    } else if (ch == '%') {
      toks.push_back({Tok::kPercent, "%"});
      ++i;
    } else if (ch == '@') {
      toks.push_back({Tok::kAt, "@"});
      ++i;
    } else if ((ch == 'E' || ch == 'e') && i + 1 < s.size() && (s[i + 1] == '+' || s[i + 1] == '-')) {
      toks.push_back({Tok::kExp, std::string(s.substr(i, 2))});
      i += 2;
    } else if (IEquals(s.substr(i, 5), "AM/PM")) {
      is_date = true;
      toks.push_back({Tok::kDate, "AM/PM"});
      i += 5;
    } else if (IEquals(s.substr(i, 3), "A/P")) {
      is_date = true;
      toks.push_back({Tok::kDate, "A/P"});
      i += 3;
    } else if (lower == 'y' || lower == 'm' || lower == 'd' || lower == 'h' || lower == 's') {
      // A run of one date letter in any case becomes one lower-case token: "YYYY" gives "yyyy" and
      // "Mmm" gives "mmm".
      std::size_t j = i;
      while (j < s.size() && std::tolower(static_cast<unsigned char>(s[j])) == lower) ++j;
      is_date = true;
      toks.push_back({Tok::kDate, std::string(j - i, lower)});
      i = j;
    } else {
      lit(std::string(1, ch));
      ++i;
    }
  }
  return toks;
}

// Days since 1970-01-01 to a civil date.
void CivilFromDays(long long z, int& y, unsigned& m, unsigned& d) {
  // Regroups the count into 400-year eras of 146097 days, with years starting in March so the leap
  // day ends a year. Month and day come from the day within that year, and January and February
  // are moved back into the following calendar year.
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long yy = static_cast<long long>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<int>(yy + (m <= 2));
}

std::string Pad2(long v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%02ld", v);
  return buf;
}

std::string FormatDate(double serial, const std::vector<Tok>& toks, bool date1904, bool elapsed_hours) {
  static const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                        "July",    "August",   "September", "October", "November", "December"};
  static const char* const kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
  // Negative, non-finite or too-large serials are shown as plain numbers instead of dates.
  if (serial < 0 || !std::isfinite(serial) || serial > 2958465.0) return GeneralNumber(serial);
  // Rounding to whole seconds first lets a time just short of midnight roll into the next day
  // instead of keeping a fraction of a second.
  long long total_secs = std::llround(serial * 86400.0);
  long long days = total_secs / 86400;
  long secs = static_cast<long>(total_secs % 86400);
  int y = 1900;
  unsigned mo = 1, d = 1;
  long long unix_days;
  bool fake_leap = false;
  if (date1904) {
    unix_days = days - 24107;  // 1904-01-01 is day 0
  } else if (days == 60) {
    fake_leap = true;  // the 1900 leap day that never was
    unix_days = 0;
  } else if (days < 60) {
    unix_days = days - 25568;  // day 1 is 1900-01-01
  } else {
    unix_days = days - 25569;
  }
  if (fake_leap) {
    y = 1900, mo = 2, d = 29;
  } else {
    CivilFromDays(unix_days, y, mo, d);
  }
  // unix_days % 7 can be negative before 1970; adding 7 keeps the index in 0..6.
  int weekday = static_cast<int>(((unix_days % 7) + 7 + 4) % 7);  // 1970-01-01 was a Thursday
  long hour = secs / 3600, minute = (secs / 60) % 60, second = secs % 60;
  bool ampm = std::any_of(toks.begin(), toks.end(),
                          [](const Tok& t) { return t.kind == Tok::kDate && (t.text == "AM/PM" || t.text == "A/P"); });

  std::string out;
  for (std::size_t i = 0; i < toks.size(); ++i) {
    const Tok& t = toks[i];
    if (t.kind != Tok::kDate) {
      out += t.text;  // literals; fractions of a second show as zeros
      continue;
    }
    const std::string& k = t.text;
    char c = k[0];
    if (k == "AM/PM") {
      out += hour < 12 ? "AM" : "PM";
    } else if (k == "A/P") {
      out += hour < 12 ? "A" : "P";
    } else if (c == 'y') {
      // One or two letters show the last two digits of the year; three or more show the full year.
      out += k.size() <= 2 ? Pad2(y % 100) : std::to_string(y);
    } else if (c == 'd') {
      if (k.size() == 1)
        out += std::to_string(d);
      else if (k.size() == 2)
        out += Pad2(d);
      else if (k.size() == 3)
        out += std::string(kDays[weekday]).substr(0, 3);
      else
        out += kDays[weekday];
    } else if (c == 'h') {
      long h = hour;
      // Under "[h]:mm", a serial of 1.5 has total_secs 129600, so h is 36 and the text is "36:00".
      // With AM/PM, the hour 18 shows as 6 and the hour 0 as 12.
      if (elapsed_hours)
        h = static_cast<long>(total_secs / 3600);
      else if (ampm)
        h = hour % 12 == 0 ? 12 : hour % 12;
      out += k.size() >= 2 ? Pad2(h) : std::to_string(h);
    } else if (c == 's') {
      out += k.size() >= 2 ? Pad2(second) : std::to_string(second);
    } else if (c == 'm') {
      // Minutes right after an hour or right before a second; else the month.
      bool minute_tok = k.size() <= 2 && [&] {
        // Looks back to the nearest earlier date token, whatever literals lie between. In "h:mm"
        // it finds "h" and reads minutes; in "yyyy-mm" it finds "y" and reads the month.
        for (std::size_t j = i; j-- > 0;) {
          if (toks[j].kind == Tok::kDate) return toks[j].text[0] == 'h';
        }
        return false;
      }();
      // Failing that, the next date token decides: "mm:ss" is minutes and "mm-dd" is a month.
      // Three or more m's are always a month.
      if (!minute_tok && k.size() <= 2) {
        for (std::size_t j = i + 1; j < toks.size(); ++j) {
          if (toks[j].kind == Tok::kDate) {
            minute_tok = toks[j].text[0] == 's';
            break;
          }
        }
      }
      if (minute_tok) {
        out += k.size() == 2 ? Pad2(minute) : std::to_string(minute);
      } else if (k.size() == 1) {
        out += std::to_string(mo);
      } else if (k.size() == 2) {
        out += Pad2(mo);
      } else if (k.size() == 3) {
        out += std::string(kMonths[mo - 1]).substr(0, 3);
      } else if (k.size() == 5) {
        out += kMonths[mo - 1][0];
      } else {
        out += kMonths[mo - 1];
      }
    }
  }
  return out;
}

// A comma goes wherever the count of remaining digits is a multiple of three: "1234567" becomes
// "1,234,567".
std::string GroupThousands(const std::string& digits) {
  std::string out;
  int n = static_cast<int>(digits.size());
  for (int i = 0; i < n; ++i) {
    if (i > 0 && (n - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string FormatNumeric(double v, const std::vector<Tok>& toks) {
  // Split at the decimal point; find percent, grouping and exponent.
  std::vector<Tok> int_toks, frac_toks, exp_toks;
  bool seen_point = false, seen_exp = false, grouping = false;
  int percents = 0;
  std::string exp_sign;
  // The last digit placeholder tells a grouping comma from a trailing one. In "#,##0" the comma
  // comes before it and groups; in "0," it comes after and is dropped.
  int last_digit = -1;
  for (std::size_t i = 0; i < toks.size(); ++i) {
    if (toks[i].kind == Tok::kZero || toks[i].kind == Tok::kHash || toks[i].kind == Tok::kQuest)
      last_digit = static_cast<int>(i);
  }
  for (std::size_t i = 0; i < toks.size(); ++i) {
    const Tok& t = toks[i];
    if (t.kind == Tok::kPercent) {
      ++percents;
      (seen_exp ? exp_toks : seen_point ? frac_toks : int_toks).push_back({Tok::kLit, "%"});
      continue;
    }
    if (t.kind == Tok::kExp && !seen_exp) {
      seen_exp = true;
      exp_sign = t.text.substr(1);
      continue;
    }
    if (t.kind == Tok::kPoint && !seen_point && !seen_exp) {
      seen_point = true;
      continue;
    }
    if (t.kind == Tok::kComma) {
      // A comma between digit placeholders groups thousands; one after the last
      // placeholder would scale, which school sheets do not use: drop it.
      if (!seen_point && !seen_exp && static_cast<int>(i) < last_digit) grouping = true;
      continue;
    }
    if (t.kind == Tok::kAt) {
      (seen_exp ? exp_toks : seen_point ? frac_toks : int_toks).push_back({Tok::kLit, GeneralNumber(v)});
      continue;
    }
    (seen_exp ? exp_toks : seen_point ? frac_toks : int_toks).push_back(t);
  }
  auto is_digit_tok = [](const Tok& t) {
    return t.kind == Tok::kZero || t.kind == Tok::kHash || t.kind == Tok::kQuest;
  };
  int frac_places = static_cast<int>(std::count_if(frac_toks.begin(), frac_toks.end(), is_digit_tok));

  double a = std::fabs(v);
  for (int i = 0; i < percents; ++i) a *= 100;
  int exponent = 0;
  if (seen_exp && a != 0) {
    int int_places = std::max(1, static_cast<int>(std::count_if(int_toks.begin(), int_toks.end(), is_digit_tok)));
    // Under "##0.0E+0", 12345 has int_places 3, and the exponent 4 is floored to 3. So a becomes
    // 12.345 and the text reads "12.3E+3".
    exponent = static_cast<int>(std::floor(std::log10(a)));
    // Engineering-style formats (##0.0E+0) keep the exponent a multiple of the
    // integer places.
    if (int_places > 1)
      exponent = static_cast<int>(std::floor(static_cast<double>(exponent) / int_places)) * int_places;
    a /= std::pow(10.0, exponent);
  }
  std::string ip, fp;
  DecimalDigits(a, frac_places, ip, fp);
  // With one integer placeholder, a mantissa that rounded up to two digits is redone one power
  // higher: 9.996 under "0.00E+00" gives "1.00E+01".
  if (seen_exp && ip.size() > 1 && int_toks.size() <= 1) {  // 9.99 rounded up to 10.0
    ++exponent;
    DecimalDigits(a / 10, frac_places, ip, fp);
  }
  // The sign shows only when something nonzero survives rounding, so -0.004 under "0.00" prints
  // "0.00". Values that chose the negative section arrive here already positive.
  bool negative = v < 0 && (!ip.empty() || fp.find_first_not_of('0') != std::string::npos);

  // Integer part: fill placeholders from the right.
  std::string int_out;
  {
    std::string digits = ip;
    if (grouping) digits = GroupThousands(digits);
    int zeros = static_cast<int>(
        std::count_if(int_toks.begin(), int_toks.end(), [](const Tok& t) { return t.kind == Tok::kZero; }));
    // Pad with zeros up to the count of 0 placeholders (grouping counts digits only).
    int plain_digits = static_cast<int>(ip.size());
    // Under "000", 7 has ip "7", which is padded to "007"; with grouping, the padded digits are
    // grouped again.
    if (plain_digits < zeros) {
      std::string padded = std::string(zeros - plain_digits, '0') + ip;
      digits = grouping ? GroupThousands(padded) : padded;
    }
    // Walk tokens from the right, taking digits (and group commas) from the right.
    std::string rev;
    int di = static_cast<int>(digits.size()) - 1;
    int leftmost_digit_tok = -1;
    for (std::size_t i = 0; i < int_toks.size(); ++i) {
      if (is_digit_tok(int_toks[i])) {
        leftmost_digit_tok = static_cast<int>(i);
        break;
      }
    }
    // Under "#,##0.00", 1234.5 has digits "1,234". The 0 takes "4", the next two # take "3" and
    // "2", and the leftmost # takes "1" together with the comma before it, giving "1,234".
    for (int i = static_cast<int>(int_toks.size()) - 1; i >= 0; --i) {
      const Tok& t = int_toks[i];
      if (is_digit_tok(t)) {
        std::string take;
        if (di >= 0) {
          take = digits[di--];
          if (take == "," && di >= 0) take = std::string(1, digits[di--]) + take;
        } else if (t.kind == Tok::kQuest) {
          take = " ";
        }
        // So "0" with 12345 prints all five digits, not only the last.
        if (i == leftmost_digit_tok && di >= 0) {
          // The leftmost placeholder takes every digit that is left.
          take = digits.substr(0, di + 1) + take;
          di = -1;
        }
        std::reverse(take.begin(), take.end());
        rev += take;
      } else {
        std::string lit = t.text;
        std::reverse(lit.begin(), lit.end());
        rev += lit;
      }
    }
    std::reverse(rev.begin(), rev.end());
    int_out = rev;
  }

  // Fraction part: fill placeholders from the left; trailing # zeros vanish.
  std::string frac_out;
  if (seen_point) {
    int keep = frac_places;
    int k = frac_places;
    // From the right, "#" and "?" whose digit is zero are dropped until a "0" placeholder or a
    // nonzero digit. So 1.5 under "0.##" gives "1.5", and 1.0 gives "1.".
    for (int i = static_cast<int>(frac_toks.size()) - 1; i >= 0 && k > 0; --i) {
      if (!is_digit_tok(frac_toks[i])) continue;
      if (frac_toks[i].kind == Tok::kZero || fp[k - 1] != '0') break;
      keep = k - 1;
      --k;
    }
    int fi = 0;
    for (const Tok& t : frac_toks) {
      if (is_digit_tok(t)) {
        if (fi < keep)
          frac_out += fp[fi];
        else if (t.kind == Tok::kQuest)
          frac_out += ' ';
        ++fi;
      } else {
        frac_out += t.text;
      }
    }
    frac_out = "." + frac_out;
  }

  std::string exp_out;
  if (seen_exp) {
    int zeros = static_cast<int>(std::count_if(exp_toks.begin(), exp_toks.end(), is_digit_tok));
    std::string e = std::to_string(std::abs(exponent));
    if (static_cast<int>(e.size()) < zeros) e = std::string(zeros - e.size(), '0') + e;
    exp_out = "E";
    // A negative exponent always shows "-", while a positive one shows "+" only for "E+". The
    // digits are padded to the placeholder count: 12345 under "0.00E+00" gives "1.23E+04".
    exp_out += exponent < 0 ? "-" : (exp_sign == "+" ? "+" : "");
    exp_out += e;
  }
  return (negative ? "-" : "") + int_out + frac_out + exp_out;
}

}  // namespace

// Reads the letters as base 26 with A as 1: "AB12" gives 1*26+2 = 28, returned as the zero-based
// 27. The first non-letter ends the scan.
long ColumnIndex(std::string_view ref) {
  long col = 0;
  std::size_t i = 0;
  while (i < ref.size() && std::isalpha(static_cast<unsigned char>(ref[i]))) {
    col = col * 26 + (std::toupper(static_cast<unsigned char>(ref[i])) - 'A' + 1);
    // Bounds the value so a long run of letters cannot overflow. Such references return -1, as do
    // references without letters.
    if (col > 1 << 20) return -1;
    ++i;
  }
  if (i == 0) return -1;
  return col - 1;
}

std::string FormatNumber(double value, int format_id, std::string_view format_code, bool date1904) {
  // A style's custom code takes precedence over the built-in one for its id.
  std::string code = format_code.empty() ? BuiltinFormat(format_id) : std::string(format_code);
  if (code.empty() || IEquals(code, "General")) return GeneralNumber(value);
  auto sections = SplitSections(code);
  std::string section = sections[0];
  double v = value;
  // Negatives use the second section with the sign removed, since that section writes its own sign
  // or brackets; zero uses the third when present. With 0;(0);"-", -5 shows as "(5)" and 0 as "-".
  if (value < 0 && sections.size() >= 2 && !sections[1].empty()) {
    section = sections[1];
    v = -value;  // the section carries its own sign or brackets
  } else if (value == 0 && sections.size() >= 3 && !sections[2].empty()) {
    section = sections[2];
  }
  if (IEquals(section, "General")) return GeneralNumber(v);
  bool is_date = false, elapsed = false;
  auto toks = Tokenize(section, is_date, elapsed);
  if (is_date) return FormatDate(v, toks, date1904, elapsed);
  bool has_digits = std::any_of(toks.begin(), toks.end(), [](const Tok& t) {
    return t.kind == Tok::kZero || t.kind == Tok::kHash || t.kind == Tok::kQuest;
  });
  if (!has_digits) {
    // Text-only or "@" sections show the value as General within their literals.
    std::string out;
    bool placed = false;
    for (const Tok& t : toks) {
      if (t.kind == Tok::kAt) {
        out += GeneralNumber(v);
        placed = true;
      } else if (t.kind == Tok::kLit) {
        out += t.text;
      }
    }
    // A section with neither literal text nor "@" falls back to General.
    if (!placed && out.empty()) return GeneralNumber(v);
    return out;
  }
  return FormatNumeric(v, toks);
}

// ---------------------------------------------------------------- the reader

struct Reader::Impl {
  std::string bytes;
  zip_t* zip = nullptr;
  ReadLimits limits;
  // Mutable so the const Read can add every entry it inflates to one running total over the
  // reader's life.
  mutable std::size_t total_read = 0;
  std::vector<std::string> sheet_names;
  std::vector<std::string> sheet_paths;
  std::vector<std::string> shared;
  std::vector<int> xf_format_ids;             // cellXfs index -> numFmtId
  std::map<int, std::string> custom_formats;  // numFmtId -> code
  bool date1904 = false;

  ~Impl() {
    // zip_discard closes the archive without writing anything back.
    if (zip != nullptr) zip_discard(zip);
  }

  bool Has(const std::string& name) const { return zip_name_locate(zip, name.c_str(), ZIP_FL_NOCASE) >= 0; }

  // Reads one entry, inflating at most max_entry_bytes. nullopt when absent.
  std::optional<std::string> Read(const std::string& name) const {
    zip_int64_t idx = zip_name_locate(zip, name.c_str(), ZIP_FL_NOCASE);
    if (idx < 0) return std::nullopt;
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zip, static_cast<zip_uint64_t>(idx), 0, &st) != 0) throw ReadError(kReadFailed);
    // The declared size is checked before inflating, so an oversized entry fails early; the loop
    // below checks the real size.
    if ((st.valid & ZIP_STAT_SIZE) && st.size > limits.max_entry_bytes) throw ReadError(kTooLarge);
    zip_file_t* f = zip_fopen_index(zip, static_cast<zip_uint64_t>(idx), 0);
    if (f == nullptr) throw ReadError(kReadFailed);
    std::string out;
    char buf[64 * 1024];
    for (;;) {
      zip_int64_t n = zip_fread(f, buf, sizeof buf);
      if (n < 0) {
        zip_fclose(f);
        throw ReadError(kReadFailed);
      }
      if (n == 0) break;
      out.append(buf, static_cast<std::size_t>(n));
      // The declared size may lie: count what actually comes out.
      if (out.size() > limits.max_entry_bytes || total_read + out.size() > limits.max_total_bytes) {
        zip_fclose(f);
        throw ReadError(kTooLarge);
      }
    }
    zip_fclose(f);
    // The total grows only once an entry is complete; inside the loop, the partial size is added
    // to it for the check.
    total_read += out.size();
    return out;
  }

  static pugi::xml_document Parse(const std::string& xml) {
    pugi::xml_document doc;
    // Keep whitespace-only text: <t xml:space="preserve"> </t> is a blank.
    auto res = doc.load_buffer(xml.data(), xml.size(), pugi::parse_default | pugi::parse_ws_pcdata);
    if (!res) throw ReadError(kReadFailed);
    return doc;
  }

  // Relationship id -> (type, resolved target) of a part.
  std::map<std::string, std::pair<std::string, std::string>> Relationships(const std::string& part) const {
    std::map<std::string, std::pair<std::string, std::string>> out;
    auto xml = Read(RelsPathOf(part));
    // A part without a relationships entry simply has no relationships.
    if (!xml) return out;
    auto doc = Parse(*xml);
    ForChildren(Child(doc, "Relationships"), "Relationship", [&](pugi::xml_node r) {
      const char* id = Attr(r, "Id");
      const char* type = Attr(r, "Type");
      const char* target = Attr(r, "Target");
      const char* mode = Attr(r, "TargetMode");
      if (id == nullptr || target == nullptr) return;
      // Targets marked External point outside the package and are skipped; types are kept whole
      // for the EndsWith tests.
      if (mode != nullptr && std::string_view(mode) == "External") return;
      out[id] = {type ? type : "", ResolveTarget(DirOf(part), target)};
    });
    return out;
  }

  void Load() {
    // The workbook part, from the package relationships.
    std::string workbook = "xl/workbook.xml";
    // The empty part's relationships are the package's own. "xl/workbook.xml" stays the default
    // when none ends in "/officeDocument".
    for (const auto& [id, rel] : Relationships("")) {
      if (EndsWith(rel.first, "/officeDocument")) {
        workbook = rel.second;
        break;
      }
    }
    auto wb_xml = Read(workbook);
    if (!wb_xml) throw ReadError(kReadFailed);
    auto wb = Parse(*wb_xml);
    pugi::xml_node root = Child(wb, "workbook");
    if (!root) throw ReadError(kReadFailed);
    if (pugi::xml_node pr = Child(root, "workbookPr")) {
      const char* d = Attr(pr, "date1904");
      // Accepts "1" or "true" in any case; this switches FormatDate to the 1904 day count.
      date1904 = d != nullptr && (std::string_view(d) == "1" || IEquals(d, "true"));
    }
    auto rels = Relationships(workbook);
    ForChildren(Child(root, "sheets"), "sheet", [&](pugi::xml_node s) {
      const char* name = Attr(s, "name");
      const char* rid = Attr(s, "id", true);
      if (rid == nullptr) return;
      auto it = rels.find(rid);
      // Chartsheets and dialog sheets have no cells: they are not data sheets.
      if (it == rels.end() || !EndsWith(it->second.first, "/worksheet")) return;
      // sheet_names and sheet_paths grow together, so they share indices in workbook order. Sheets
      // without a matching worksheet relationship are skipped.
      sheet_names.emplace_back(name ? name : "");
      sheet_paths.push_back(it->second.second);
    });

    std::string sst_path, styles_path;
    for (const auto& [id, rel] : rels) {
      if (EndsWith(rel.first, "/sharedStrings")) sst_path = rel.second;
      if (EndsWith(rel.first, "/styles")) styles_path = rel.second;
    }
    // When the workbook relationships omit them, the conventional part names are tried.
    if (sst_path.empty() && Has("xl/sharedStrings.xml")) sst_path = "xl/sharedStrings.xml";
    if (styles_path.empty() && Has("xl/styles.xml")) styles_path = "xl/styles.xml";

    if (!sst_path.empty()) {
      if (auto xml = Read(sst_path)) {
        auto doc = Parse(*xml);
        // Strings are stored in document order, so a cell's shared index is its position here.
        ForChildren(Child(doc, "sst"), "si", [&](pugi::xml_node si) { shared.push_back(StringItemText(si)); });
      }
    }
    if (!styles_path.empty()) {
      if (auto xml = Read(styles_path)) {
        auto doc = Parse(*xml);
        pugi::xml_node ss = Child(doc, "styleSheet");
        ForChildren(Child(ss, "numFmts"), "numFmt", [&](pugi::xml_node nf) {
          const char* id = Attr(nf, "numFmtId");
          const char* code = Attr(nf, "formatCode");
          // atoi gives 0 for a non-numeric id, which files such a code under id 0.
          if (id && code) custom_formats[std::atoi(id)] = code;
        });
        ForChildren(Child(ss, "cellXfs"), "xf", [&](pugi::xml_node xf) {
          const char* id = Attr(xf, "numFmtId");
          // One entry per xf in document order, so a cell's "s" attribute indexes this list; a
          // missing numFmtId means 0, General.
          xf_format_ids.push_back(id ? std::atoi(id) : 0);
        });
      }
    }
  }

  std::string NumberText(const std::string& raw, const char* style) const {
    char* end = nullptr;
    double v = std::strtod(raw.c_str(), &end);
    // The whole raw text must parse as a number; otherwise it is returned unchanged.
    if (raw.empty() || end == raw.c_str() || *end != '\0') return raw;  // not a number: as stored
    int fmt = 0;
    if (style != nullptr) {
      long s = std::atol(style);
      // A missing or out-of-range style leaves format 0, General.
      if (s >= 0 && static_cast<std::size_t>(s) < xf_format_ids.size()) fmt = xf_format_ids[s];
    }
    auto it = custom_formats.find(fmt);
    // A text format keeps the stored text exactly, without reformatting it.
    if (fmt == 49 || (it != custom_formats.end() && it->second == "@")) return raw;  // text format keeps the text
    return FormatNumber(v, fmt, it != custom_formats.end() ? it->second : std::string_view(), date1904);
  }

  std::string CellText(pugi::xml_node c) const {
    const char* t = Attr(c, "t");
    // A cell without "t" is numeric.
    std::string_view type = t ? t : "n";
    if (type == "inlineStr") {
      pugi::xml_node is = Child(c, "is");
      return is ? StringItemText(is) : std::string();
    }
    pugi::xml_node v = Child(c, "v");
    std::string raw;
    if (v) AppendText(v, raw);
    if (type == "s") {
      // An empty shared index reads as an empty cell, while a non-numeric or out-of-range one
      // fails the whole read.
      if (raw.empty()) return "";
      char* end = nullptr;
      unsigned long i = std::strtoul(raw.c_str(), &end, 10);
      if (*end != '\0' || i >= shared.size()) throw ReadError(kReadFailed);
      return shared[i];
    }
    if (type == "b") return raw == "1" || IEquals(raw, "true") ? "TRUE" : "FALSE";
    // Formula strings, errors and dates stored as text are shown as stored, only unescaped; they
    // never go through number formats.
    if (type == "str" || type == "e" || type == "d") return UnescapeOoxml(raw);
    return NumberText(raw, Attr(c, "s"));
  }

  Rows ReadSheet(std::size_t index) const {
    auto xml = Read(sheet_paths.at(index));
    if (!xml) throw ReadError(kReadFailed);
    auto doc = Parse(*xml);
    pugi::xml_node data = Child(Child(doc, "worksheet"), "sheetData");
    Rows rows;
    std::size_t next_row = 1;
    for (pugi::xml_node r = data.first_child(); r; r = r.next_sibling()) {
      if (r.type() != pugi::node_element || LocalName(r.name()) != "row") continue;
      // A row without "r" follows the previous row. An "r" resets the count, so a later row
      // without one continues from it.
      std::size_t row_no = next_row;
      if (const char* rn = Attr(r, "r")) {
        char* end = nullptr;
        long long n = std::strtoll(rn, &end, 10);
        // Row numbers outside 1..1048576 are rejected as malformed.
        if (*end != '\0' || n < 1 || n > 1048576) throw ReadError(kReadFailed);
        row_no = static_cast<std::size_t>(n);
      }
      next_row = row_no + 1;
      Row cells;
      std::size_t next_col = 0;
      for (pugi::xml_node c = r.first_child(); c; c = c.next_sibling()) {
        if (c.type() != pugi::node_element || LocalName(c.name()) != "c") continue;
        // Columns work the same way: a cell without "r" takes the column after the previous cell.
        std::size_t col = next_col;
        if (const char* ref = Attr(c, "r")) {
          long ci = ColumnIndex(ref);
          if (ci < 0) throw ReadError(kReadFailed);
          col = static_cast<std::size_t>(ci);
        }
        // The column limit applies to every cell, even an empty one. The row limit below is
        // checked only for cells with text, so blank cells past max_rows do not fail the read.
        if (col >= limits.max_cols) throw ReadError(kTooLarge);
        next_col = col + 1;
        std::string text = CellText(c);
        if (text.empty()) continue;
        if (row_no > limits.max_rows) throw ReadError(kTooLarge);
        // Columns index the row from zero, and gaps are filled with empty strings: cells A1 and C1
        // give {"a", "", "c"}.
        if (cells.size() <= col) cells.resize(col + 1);
        cells[col] = std::move(text);
      }
      // Rows without text are not stored, but the rows between stored ones stay as empty Rows, so
      // rows[n - 1] is always row n.
      if (cells.empty()) continue;
      if (rows.size() < row_no) rows.resize(row_no);
      // Rows listed out of order (or twice) merge into the same row.
      Row& dst = rows[row_no - 1];
      if (dst.size() < cells.size()) dst.resize(cells.size());
      for (std::size_t i = 0; i < cells.size(); ++i) {
        // Only non-empty cells overwrite, so a later duplicate row fills gaps without blanking
        // earlier text.
        if (!cells[i].empty()) dst[i] = std::move(cells[i]);
      }
    }
    return rows;
  }
};

Reader::Reader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Reader::Reader(Reader&&) noexcept = default;
Reader& Reader::operator=(Reader&&) noexcept = default;
Reader::~Reader() = default;

Reader Reader::Open(std::string_view bytes, const ReadLimits& limits) {
  auto impl = std::make_unique<Impl>();
  // The libzip buffer source reads these bytes in place and does not free them, so Impl keeps them
  // alive as long as zip.
  impl->bytes.assign(bytes.data(), bytes.size());
  impl->limits = limits;
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(impl->bytes.data(), impl->bytes.size(), 0, &err);
  if (src == nullptr) {
    zip_error_fini(&err);
    throw ReadError(kReadFailed);
  }
  impl->zip = zip_open_from_source(src, ZIP_RDONLY, &err);
  if (impl->zip == nullptr) {
    // The archive never took over the source, so it is freed here.
    zip_source_free(src);
    zip_error_fini(&err);
    throw ReadError(kReadFailed);
  }
  zip_error_fini(&err);
  // If Load throws, the unique_ptr destroys Impl, and Impl's destructor discards the archive.
  impl->Load();
  return Reader(std::move(impl));
}

const std::vector<std::string>& Reader::SheetNames() const { return impl_->sheet_names; }

Rows Reader::ReadSheet(std::size_t index) const {
  // The index is checked against the data sheets only, matching SheetNames.
  if (index >= impl_->sheet_paths.size()) throw std::out_of_range("sheet index out of range");
  return impl_->ReadSheet(index);
}

}  // namespace xlsx
