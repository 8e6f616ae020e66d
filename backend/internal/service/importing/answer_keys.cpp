/*
 * Splits a short-answer key into accepted answers, and detects when that split may have broken a
 * decimal number. Both entry points trim the value and keep a lone decimal-comma number whole.
 * Otherwise they cut at ";" if present, else at ",". DecimalWithComma is the shared recognizer,
 * and Unit checks an optional trailing unit.
 */
#include "internal/service/importing/answer_keys.h"

#include <algorithm>

namespace importing {

namespace {

// ASCII whitespace only, the same set as std::isspace in the C locale, independent of the current
// locale.
bool Blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && Blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && Blank(s.back())) s.remove_suffix(1);
  return s;
}

bool Digit(char c) { return c >= '0' && c <= '9'; }
bool Letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool AllDigits(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), Digit); }

// A unit after a number: "cm", "m/s", "kg", "%", "°C", "m²" (at most eight bytes, no blank inside).
bool Unit(std::string_view s) {
  if (s.empty() || s.size() > 8) return false;
  if (s == "%") return true;
  const bool starts = Letter(s[0]) || s.starts_with("\xC2\xB0");  // a letter or "°"
  return starts && std::none_of(s.begin(), s.end(), [](char c) { return Blank(c) || c == ',' || c == ';'; });
}

// One number with a decimal comma: a sign, digits (thousands grouped with
// "." allowed), the comma, digits, and a unit after it or not.
bool DecimalWithComma(std::string_view v) {
  std::size_t i = 0;
  if (i < v.size() && (v[i] == '-' || v[i] == '+')) ++i;
  const std::size_t start = i;
  while (i < v.size() && (Digit(v[i]) || v[i] == '.')) ++i;
  const std::string_view whole = v.substr(start, i - start);
  // The integer part must start with a digit and not end in a point, so ".5,0" and "1.,5" are
  // rejected.
  if (!AllDigits(whole.substr(0, 1)) || whole.back() == '.') return false;
  if (whole.find('.') != std::string_view::npos) {
    // "1.250": groups of three digits after each point.
    std::size_t dot = whole.find('.');
    // The group before the first point has one to three digits: "1.250" passes, while "1250.000"
    // fails with its point at position 4.
    if (dot == 0 || dot > 3) return false;
    for (; dot != std::string_view::npos; dot = whole.find('.', dot + 1)) {
      const std::size_t next = whole.find('.', dot + 1);
      const std::size_t len = (next == std::string_view::npos ? whole.size() : next) - dot - 1;
      // Each group after a point must be exactly three digits, so "1.25,5" fails with a group of
      // length 2.
      if (len != 3 || !AllDigits(whole.substr(dot + 1, 3))) return false;
    }
  }
  // A comma must follow the integer part, so "1.250" alone is not a decimal-comma number.
  if (i >= v.size() || v[i] != ',') return false;
  const std::size_t frac = ++i;
  while (i < v.size() && Digit(v[i])) ++i;
  if (i == frac) return false;
  // Anything after the fraction must be a unit once trimmed: "2,5 cm" passes, while "2,5 x y"
  // fails because "x y" contains a blank.
  return i == v.size() || Unit(Trimmed(v.substr(i)));
}

}  // namespace

std::vector<std::string> ShortAnswerKeys(std::string_view value) {
  const std::string_view v = Trimmed(value);
  // "3,14" stays one answer instead of splitting into "3" and "14".
  if (DecimalWithComma(v)) return {std::string(v)};
  const char sep = v.find(';') != std::string_view::npos ? ';' : ',';
  std::vector<std::string> out;
  for (std::size_t pos = 0;;) {
    const std::size_t cut = v.find(sep, pos);
    const std::string_view part =
        Trimmed(v.substr(pos, cut == std::string_view::npos ? std::string_view::npos : cut - pos));
    // Empty parts are dropped, so a blank value or ",," yields an empty list.
    if (!part.empty()) out.emplace_back(part);
    if (cut == std::string_view::npos) break;
    pos = cut + 1;
  }
  return out;
}

bool SplitsDigitsAtComma(std::string_view value) {
  const std::string_view v = Trimmed(value);
  // A value with ";" is never split at commas, and a decimal-comma number is never split, so
  // neither raises the warning.
  if (v.find(';') != std::string_view::npos || DecimalWithComma(v)) return false;
  std::string_view before;
  for (std::size_t pos = 0;;) {
    const std::size_t cut = v.find(',', pos);
    const std::string_view part =
        Trimmed(v.substr(pos, cut == std::string_view::npos ? std::string_view::npos : cut - pos));
    // Flags any adjacent pair of all-digit parts. "2, 5" gives "2" and "5" and returns true, while
    // "a,5" returns false.
    if (pos > 0 && AllDigits(before) && AllDigits(part)) return true;
    if (cut == std::string_view::npos) return false;
    before = part;
    pos = cut + 1;
  }
}

}  // namespace importing
