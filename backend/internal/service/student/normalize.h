#pragma once
// The normal forms the student import gives the levels and programs it meets:
// a level is coded by its Roman numeral and named "Kelas <n>" (code "XII",
// name "Kelas 12"); the programs IPA and IPS get their full names, any other
// program keeps its text as code and name.

#include <string>
#include <string_view>
#include <utility>

namespace student {

struct CodeName {
  std::string code;
  std::string name;
  bool operator==(const CodeName&) const = default;
};

// "10", "X", "x", "Kelas 10", "kelas X" -> {"X", "Kelas 10"}; "7A" -> {"7A", "7A"};
// "0" -> {"", "Kelas 0"}; "" -> {"", ""}.
CodeName NormalizeLevel(std::string_view text);

// "ipa" -> {"IPA", "Ilmu Pengetahuan Alam"}, "IPS" -> {"IPS", "Ilmu Pengetahuan Sosial"},
// anything else -> the trimmed text as both.
CodeName NormalizeProgram(std::string_view text);

// Reads Roman digits left to right (I 1, V 5, X 10, L 50, C 100, D 500, M 1000,
// anything else 0), subtracting a digit smaller than the next one.
int romanToInt(std::string_view text);

// n as a Roman numeral; "" for n <= 0.
std::string IntToRoman(int n);

// Whether text is exactly how its value is written in Roman numerals ("XII" yes, "IIII" no).
bool IsRoman(std::string_view text);

}  // namespace student
