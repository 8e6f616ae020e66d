/*
 * Judges one stored answer for the review screen, writing nothing. JudgeForReview picks a rule by
 * question type and reads structured answers from essay_answer as JSON through the local parsers.
 * Finally it lets a stored score higher than its own judgement stand. The two wrappers expose the
 * exam module's HTML cleaning and pair matching under analytics names.
 */
#include "internal/service/analytics/review_rules.h"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "internal/service/exam/scoring_rules.h"

namespace analytics {

namespace {

using nlohmann::json;

// Absent text, unparseable JSON (the parser is told not to throw) and a value of another kind all
// give null. Callers can therefore loop over the result or test is_object without further checks.
json ParseAs(const std::optional<std::string>& text, json::value_t kind) {
  if (!text) return json();
  json j = json::parse(*text, nullptr, false);
  if (j.is_discarded() || j.type() != kind) return json();
  return j;
}

std::vector<std::uint64_t> IdList(const std::optional<std::string>& text) {
  std::vector<std::uint64_t> out;
  for (const auto& e : ParseAs(text, json::value_t::array)) {
    // Only non-negative integers are kept; strings, negatives and fractions are dropped without
    // notice.
    if (e.is_number_unsigned()) out.push_back(e.get<std::uint64_t>());
  }
  return out;
}

bool StartsWithBrace(const std::optional<std::string>& s) {
  if (!s) return false;
  auto first = s->find_first_not_of(" \t\r\n\v\f");
  return first != std::string::npos && (*s)[first] == '{';
}

}  // namespace

std::string stripAnalysisHTML(std::string_view s) { return exam::cleanHtmlText(s); }

bool matchPairTextAnalytics(std::string_view a, std::string_view b) { return exam::matchPairText(a, b); }

ReviewJudgement JudgeForReview(const model::Question& q, const exam::AnswerState& a) {
  const double S = a.score_obtained;
  const double w = q.weight;
  // The starting judgement is the stored score marked incorrect, which stands when no rule below
  // applies.
  ReviewJudgement r{S, false};
  const std::string& t = q.type;
  auto full = [&] { r = {w, true}; };

  if (t == "essay") {
    // Essay scores are clamped to [0, w] when w is positive. A stored 12 with weight 10 gives 10
    // and counts as correct.
    double s = S < 0 ? 0 : S;
    if (w > 0 && s > w) s = w;
    r = {s, w > 0 && s >= w};
  } else if (t == "weighted_choice") {
    if (a.selected_option_id) {
      if (const auto* o = exam::OptionById(q, *a.selected_option_id)) r = {o->score, o->score > 0};
    }
  } else if (t == "multiple_choice") {
    if (a.selected_option_id) {
      const auto* o = exam::OptionById(q, *a.selected_option_id);
      if (o && o->is_correct) full();
    }
  } else if (t == "true_false" || t == "agree_disagree") {
    // Statement mode applies when any option has pair text or the answer starts as a JSON object.
    bool statements =
        std::any_of(q.options.begin(), q.options.end(), [](const auto& o) { return !o.pair_text.empty(); }) ||
        StartsWithBrace(a.essay_answer);
    if (statements) {
      if (!q.options.empty()) {
        json given = ParseAs(a.essay_answer, json::value_t::object);
        std::size_t k = 0;
        for (const auto& o : q.options) {
          std::string expected = exam::NormalizeAnswerText(o.pair_text);
          // Without pair text, the option's is_correct chooses the expected verdict.
          if (expected.empty()) expected = o.is_correct ? "benar" : "salah";
          std::string label;
          if (given.is_object()) {
            auto it = given.find(std::to_string(o.id));
            if (it != given.end() && it->is_string()) label = exam::NormalizeAnswerText(it->get<std::string>());
          }
          if (exam::VerdictAccepted(expected, label)) ++k;
        }
        const double n = static_cast<double>(q.options.size());
        // Credit is given per statement: 2 of 3 accepted with weight 6 gives 4, and the answer is
        // not correct.
        r = {static_cast<double>(k) / n * w, k == q.options.size()};
      }
    } else if (a.selected_option_id) {
      const auto* o = exam::OptionById(q, *a.selected_option_id);
      if (o && o->is_correct) full();
    }
  } else if (t == "complex_multiple_choice") {
    auto picked = IdList(a.essay_answer);
    std::vector<std::uint64_t> correct;
    for (const auto& o : q.options)
      if (o.is_correct) correct.push_back(o.id);
    if (!picked.empty() && exam::equalSlicesUnordered(picked, correct)) full();
  } else if (t == "short_answer" && exam::GradedByTeacher(a)) {
    // A teacher's grade stands, whatever the key says.
    const double s = std::clamp(S, 0.0, w > 0 ? w : std::max(S, 0.0));
    return {s, w > 0 && s >= w};
  } else if (t == "short_answer") {
    bool matched = false;
    if (a.essay_answer) {
      const std::string given = exam::NormalizeAnswerText(*a.essay_answer);
      json key = json::parse(q.answer_key, nullptr, false);
      if (!given.empty() && key.is_array()) {
        for (const auto& k : key) {
          if (k.is_string() && exam::NormalizeAnswerText(k.get<std::string>()) == given) matched = true;
        }
      }
    }
    if (matched) {
      full();
    } else if (S > 0) {
      r = {S, w > 0 && S >= w};
    }
  } else if (t == "sorting") {
    auto order = IdList(a.essay_answer);
    std::vector<std::uint64_t> expected;
    for (const auto& o : q.options) expected.push_back(o.id);
    std::sort(expected.begin(), expected.end());
    // The answer is correct only when it lists every option id in ascending order.
    if (order.size() == expected.size() && order == expected) full();
  } else if (t == "matching") {
    json chosen = ParseAs(a.essay_answer, json::value_t::object);
    std::size_t n = 0, k = 0;
    for (const auto& o : q.options) {
      // Options with blank text are not counted; if none remain, the stored-score start stands.
      if (exam::NormalizeAnswerText(o.option_text).empty()) continue;
      ++n;
      if (!chosen.is_object()) continue;
      auto it = chosen.find(std::to_string(o.id));
      if (it != chosen.end() && it->is_string() && matchPairTextAnalytics(it->get<std::string>(), o.pair_text)) ++k;
    }
    if (n > 0) r = {static_cast<double>(k) / static_cast<double>(n) * w, k == n};
  }

  // A stored score above the judged one wins.
  if (S > 0 && S > r.score) {
    if (w > 0) {
      r = {std::min(S, w), S >= w};
    } else {
      r = {S, false};
    }
  }
  return r;
}

}  // namespace analytics
