/*
 * Ranks question types by their place in a fixed default list and orders them by that rank, with
 * byte order breaking ties. It also reads a schedule's own type order from JSON, falling back to
 * the default, and maps types to display labels. Rank serves only TypeLess; ResolveTypeOrder and
 * QuestionTypeLabel stand on their own.
 */
#include "internal/service/exam/question_types.h"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>
#include <unordered_set>

namespace exam {

// A function-local static, built on the first call; every caller gets a reference to the same
// vector.
const std::vector<std::string>& DefaultTypeOrder() {
  static const std::vector<std::string> order = {
      "multiple_choice", "complex_multiple_choice",
      "true_false",      "agree_disagree",
      "matching",        "sorting",
      "short_answer",    "essay",
      "weighted_choice",
  };
  return order;
}

namespace {

// Returns the position in the default order, or the list's size for any type outside it. Every
// unknown type therefore ranks after all known ones and ties with the other unknown types.
std::size_t Rank(std::string_view type) {
  const auto& order = DefaultTypeOrder();
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (order[i] == type) return i;
  }
  return order.size();
}

// True for the empty string too, so an empty type_order falls back to the default.
bool IsBlank(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isspace(c); });
}

}  // namespace

bool TypeLess(std::string_view a, std::string_view b) {
  auto ra = Rank(a), rb = Rank(b);
  if (ra != rb) return ra < rb;
  // Equal ranks mean both types are unknown, since known names are distinct. Byte order then
  // decides: "zeta" and "alpha" both rank 9, so "alpha" comes first.
  return a < b;
}

std::vector<std::string> ResolveTypeOrder(std::string_view text) {
  if (!IsBlank(text) && text != "null" && text != "[]") {
    // A non-throwing parse: malformed text gives a discarded value instead of an exception.
    auto j = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (!j.is_discarded() && j.is_array()) {
      std::vector<std::string> out;
      std::unordered_set<std::string> seen;
      for (const auto& e : j) {
        // Non-string entries are skipped, and a repeated type keeps its first position: ["essay",
        // 3, "essay"] gives ["essay"].
        if (!e.is_string()) continue;
        auto t = e.get<std::string>();
        if (seen.insert(t).second) out.push_back(std::move(t));
      }
      // A list with no string entries falls back to the default, like blank text.
      if (!out.empty()) return out;
    }
  }
  return DefaultTypeOrder();
}

std::string QuestionTypeLabel(std::string_view type) {
  static const std::pair<const char*, const char*> labels[] = {
      {"multiple_choice", "Pilihan Ganda (PG)"},
      {"complex_multiple_choice", "Pilihan Ganda Kompleks (PGK)"},
      {"true_false", "Benar / Salah"},
      {"agree_disagree", "Setuju / Tidak"},
      {"matching", "Menjodohkan"},
      {"sorting", "Mengurutkan"},
      {"short_answer", "Isian Singkat"},
      {"essay", "Uraian / Esai"},
      {"weighted_choice", "Pilihan Ganda Berbobot"},
  };
  for (const auto& [t, label] : labels) {
    if (type == t) return label;
  }
  // For an unknown type, underscores become blanks and each word's first byte is upper-cased; the
  // other letters keep their case. "fill_in_blank" gives "Fill In Blank".
  std::string out(type);
  bool word_start = true;
  for (char& ch : out) {
    if (ch == '_') ch = ' ';
    if (ch == ' ') {
      word_start = true;
    } else if (word_start) {
      ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      word_start = false;
    }
  }
  return out;
}

}  // namespace exam
