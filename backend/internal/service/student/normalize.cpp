/*
 * Turns the level and program texts of an import into CodeName pairs. NormalizeLevel tries a plain
 * number, then a "kelas " prefix followed by a number or Roman numeral, then a bare Roman numeral,
 * and otherwise keeps the trimmed text. A numeral counts only when converting it back gives the
 * same text.
 */
#include "internal/service/student/normalize.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "internal/utils/text/text.h"

namespace student {

namespace {

using text::AsciiLower;
using text::AsciiUpper;
using text::TrimAscii;

// A whole decimal number with an optional sign, nothing else.
std::optional<long long> WholeNumber(std::string_view s) {
  std::string_view digits = s;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
    return std::nullopt;
  long long v = 0;
  // std::from_chars takes a leading '-' but not '+', so a plus sign is skipped here; a value
  // beyond long long fails, and the text is then not a number.
  const char* first = s.data() + (s[0] == '+' ? 1 : 0);
  auto res = std::from_chars(first, s.data() + s.size(), v);
  if (res.ec != std::errc() || res.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

int RomanDigit(char ch) {
  switch (ch) {
    case 'I':
      return 1;
    case 'V':
      return 5;
    case 'X':
      return 10;
    case 'L':
      return 50;
    case 'C':
      return 100;
    case 'D':
      return 500;
    case 'M':
      return 1000;
    default:
      return 0;
  }
}

CodeName FromNumber(long long n) {
  // Level numbers stay small; anything outside int is not a level anyone has.
  const int v = n > 100000 ? 100000 : (n < -100000 ? -100000 : static_cast<int>(n));
  // The code comes from the clamped value but the name from n itself, so "-3" gives {"", "Kelas
  // -3"}, since IntToRoman returns "" for n <= 0.
  return {IntToRoman(v), "Kelas " + std::to_string(n)};
}

}  // namespace

int romanToInt(std::string_view text) {
  int total = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const int v = RomanDigit(text[i]);
    const int next = i + 1 < text.size() ? RomanDigit(text[i + 1]) : 0;
    total += v < next ? -v : v;
  }
  return total;
}

std::string IntToRoman(int n) {
  static const std::pair<int, const char*> table[] = {{1000, "M"}, {900, "CM"}, {500, "D"}, {400, "CD"}, {100, "C"},
                                                      {90, "XC"},  {50, "L"},   {40, "XL"}, {10, "X"},   {9, "IX"},
                                                      {5, "V"},    {4, "IV"},   {1, "I"}};
  std::string out;
  for (const auto& [value, digits] : table) {
    while (n >= value) {
      out += digits;
      n -= value;
    }
  }
  return out;
}

bool IsRoman(std::string_view text) {
  const int v = romanToInt(text);
  // The round trip rejects spellings that are not canonical: "IIII" reads 4, but 4 is written
  // "IV". Text with no Roman digit reads 0 and is refused.
  return v > 0 && IntToRoman(v) == text;
}

CodeName NormalizeLevel(std::string_view input) {
  const std::string text = TrimAscii(input);
  if (text.empty()) return {};
  if (auto n = WholeNumber(text)) return FromNumber(*n);
  if (AsciiLower(text).rfind("kelas ", 0) == 0) {
    // The text is trimmed and begins with "kelas ", so its first space ends that prefix; the rest
    // is trimmed and upper-cased, so "kelas x" yields {"X", "Kelas 10"}.
    const std::string rest = AsciiUpper(TrimAscii(std::string_view(text).substr(text.find(' ') + 1)));
    if (auto n = WholeNumber(rest)) return FromNumber(*n);
    if (IsRoman(rest)) return {rest, "Kelas " + std::to_string(romanToInt(rest))};
  }
  const std::string upper = AsciiUpper(text);
  if (IsRoman(upper)) return {upper, "Kelas " + std::to_string(romanToInt(upper))};
  return {text, text};
}

CodeName NormalizeProgram(std::string_view input) {
  const std::string text = TrimAscii(input);
  const std::string upper = AsciiUpper(text);
  if (upper == "IPA") return {"IPA", "Ilmu Pengetahuan Alam"};
  if (upper == "IPS") return {"IPS", "Ilmu Pengetahuan Sosial"};
  return {text, text};
}

}  // namespace student
