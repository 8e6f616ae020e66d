/*
 * Turns free-form type and difficulty spellings into stored values: it trims, lower-cases, checks
 * the alias lists in order, and falls back to a default for anything that matches none of them.
 */
#include "internal/service/bank/normalize.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>

namespace bank {

namespace {

std::string TrimLower(std::string_view s) {
  auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool OneOf(const std::string& v, std::initializer_list<const char*> words) {
  return std::any_of(words.begin(), words.end(), [&](const char* w) { return v == w; });
}

}  // namespace

std::string SanitizeQuestionType(std::string_view type) {
  const std::string t = TrimLower(type);
  // Example: " PG_Kompleks " becomes "pg_kompleks" and then "complex_multiple_choice". "pg" itself
  // falls through to the default.
  if (OneOf(t, {"bs", "tf", "true-false", "true_false", "benar_salah"})) return "true_false";
  if (OneOf(t, {"essay", "uraian"})) return "essay";
  if (OneOf(t, {"isian", "short-answer", "short_answer", "isian_singkat"})) return "short_answer";
  if (OneOf(t, {"jodoh", "matching", "menjodohkan"})) return "matching";
  if (OneOf(t, {"complex", "pg_kompleks", "complex_multiple_choice", "multiple_choice_complex"}))
    return "complex_multiple_choice";
  if (OneOf(t, {"sorting", "mengurutkan"})) return "sorting";
  if (OneOf(t, {"weighted", "weighted_choice"})) return "weighted_choice";
  if (OneOf(t, {"setuju_tidak", "agree-disagree", "agree_disagree"})) return "agree_disagree";
  return "multiple_choice";
}

std::string SanitizeDifficulty(std::string_view level) {
  const std::string l = TrimLower(level);
  if (OneOf(l, {"mudah", "easy", "low", "lot", "lots"})) return "mudah";
  // "complex" gives "sulit" here but a type alias above; "" and "medium" give "sedang".
  if (OneOf(l, {"sulit", "hard", "high", "hot", "hots", "complex"})) return "sulit";
  return "sedang";
}

}  // namespace bank
