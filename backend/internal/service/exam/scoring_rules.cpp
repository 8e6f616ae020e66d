/*
 * Computes scores with pure functions: the points of one answer for each question type, a session
 * total from 0 to 100, and per-question outcome counts. EvaluateSingleQuestionScore dispatches on
 * the question type to helpers in the anonymous namespace. Sum walks the session's question ids,
 * applies void policies through PolicyOf, and passes each question's points to a callback;
 * ScoreAnswers writes those points back, while CalculateProvisionalScoreInMemory discards them,
 * and both scale the result with Total. JudgeOutcome reuses the same point and maximum rules, so
 * the counts agree with the total.
 */
#include "internal/service/exam/scoring_rules.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <set>

#include "internal/utils/text/text.h"

namespace exam {

const model::QuestionOption* OptionById(const model::Question& q, std::uint64_t id) {
  // Linear scan; the first option carrying the id wins.
  for (const auto& o : q.options)
    if (o.id == id) return &o;
  return nullptr;
}

bool VerdictAccepted(const std::string& expected, const std::string& given) {
  // Both texts are compared as given, so callers pass normalised text. Only four expected verdicts
  // have alternatives, and the table is one-way: an expected "b" accepts only "b".
  if (expected == given) return true;
  static const std::map<std::string, std::set<std::string>> kAlso = {
      {"benar", {"true", "b", "setuju"}},
      {"salah", {"false", "s", "tidak setuju"}},
      {"true", {"benar", "b", "setuju"}},
      {"false", {"salah", "s", "tidak setuju"}},
  };
  auto it = kAlso.find(expected);
  return it != kAlso.end() && it->second.count(given) > 0;
}

namespace {

using json = nlohmann::json;

// ---- typed text ----

// ---- answers of one entry ----

// The essay text as JSON of the wanted kind, or null.
json ParseAs(const std::optional<std::string>& text, json::value_t kind) {
  if (!text) return json();
  // Parsing with exceptions off turns malformed text into a discarded value. The null returned
  // here iterates as empty in IdList and is rejected by EntryFor.
  json j = json::parse(*text, nullptr, false);
  if (j.is_discarded() || j.type() != kind) return json();
  return j;
}

// The option ids of a JSON list; elements that are not unsigned ids are skipped.
std::vector<std::uint64_t> IdList(const std::optional<std::string>& text) {
  std::vector<std::uint64_t> out;
  json j = ParseAs(text, json::value_t::array);
  for (const auto& e : j) {
    // Negative or fractional numbers and quoted ids such as "5" are dropped.
    if (e.is_number_unsigned()) out.push_back(e.get<std::uint64_t>());
  }
  return out;
}

// The entry of an object for an option id, as text; "" when absent or not text.
std::string EntryFor(const json& object, std::uint64_t id) {
  if (!object.is_object()) return "";
  auto it = object.find(std::to_string(id));
  if (it == object.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

bool HasText(const std::optional<std::string>& s) { return s && !NormalizeAnswerText(*s).empty(); }

double MultipleChoice(const model::Question& q, const AnswerState& a) {
  if (!a.selected_option_id) return 0;
  const auto* o = OptionById(q, *a.selected_option_id);
  // An id that is not among this question's options scores 0.
  return (o && o->is_correct) ? q.weight : 0;
}

double Statements(const model::Question& q, const AnswerState& a) {
  if (q.options.empty()) return 0;
  json given = ParseAs(a.essay_answer, json::value_t::object);
  std::size_t right = 0;
  for (const auto& o : q.options) {
    std::string expected = NormalizeAnswerText(o.pair_text);
    // A row without pair text takes its verdict from is_correct.
    if (expected.empty()) expected = o.is_correct ? "benar" : "salah";
    if (VerdictAccepted(expected, NormalizeAnswerText(EntryFor(given, o.id)))) ++right;
  }
  // With 3 of 4 rows right at weight 2, the result is 0.75 × 2 = 1.5.
  return static_cast<double>(right) / static_cast<double>(q.options.size()) * q.weight;
}

double TrueFalse(const model::Question& q, const AnswerState& a) {
  // Statement mode applies when any option has pair text, or when the answer's first non-blank
  // character is '{'; otherwise the single selected option is judged.
  bool statements = std::any_of(q.options.begin(), q.options.end(), [](const auto& o) { return !o.pair_text.empty(); });
  if (!statements && a.essay_answer) {
    std::string_view t = *a.essay_answer;
    auto first = t.find_first_not_of(" \t\r\n\v\f");
    statements = first != std::string_view::npos && t[first] == '{';
  }
  return statements ? Statements(q, a) : MultipleChoice(q, a);
}

double ComplexChoice(const model::Question& q, const AnswerState& a) {
  std::vector<std::uint64_t> picked = IdList(a.essay_answer);
  std::sort(picked.begin(), picked.end());
  // Sorting and removing duplicates makes [A, A, A] select A once.
  picked.erase(std::unique(picked.begin(), picked.end()), picked.end());
  if (picked.empty()) return 0;
  std::vector<std::uint64_t> correct;
  for (const auto& o : q.options)
    if (o.is_correct) correct.push_back(o.id);
  std::string mode = q.bank ? q.bank->complex_scoring_mode : "";
  // Strict mode, which is also used when no mode or no bank is set, gives the full weight only for
  // exactly the correct set. Every other mode earns partial credit.
  if (mode.empty() || mode == "strict") return equalSlicesUnordered(picked, correct) ? q.weight : 0;
  if (correct.empty()) return 0;
  std::size_t right = 0;
  for (auto id : picked) {
    // Partial mode: any wrong pick zeroes the question. With correct {1,2,3} at weight 3, picking
    // {1,2} earns 2, but picking {1,4} earns 0.
    if (std::find(correct.begin(), correct.end(), id) == correct.end()) return 0;
    ++right;
  }
  return static_cast<double>(right) / static_cast<double>(correct.size()) * q.weight;
}

double ShortAnswer(const model::Question& q, const AnswerState& a) {
  if (a.essay_answer) {
    std::string given = NormalizeAnswerText(*a.essay_answer);
    // The key must be a JSON array of strings; any other key allows no automatic match.
    json key = json::parse(q.answer_key, nullptr, false);
    if (!given.empty() && key.is_array()) {
      for (const auto& k : key) {
        if (!k.is_string()) continue;
        std::string accepted = NormalizeAnswerText(k.get<std::string>());
        if (!accepted.empty() && accepted == given) return q.weight;
      }
    }
  }
  // Without a key match, a positive stored score survives only when a grader is recorded.
  if (!a.graded_by.empty() && a.score_obtained > 0) return a.score_obtained;
  return 0;
}

double Essay(const model::Question& q, const AnswerState& a) {
  double s = a.score_obtained;
  // The stored score is clamped to [0, weight]; a weight of 0 or below sets no upper cap. At
  // weight 10, a score of 12 gives 10.
  if (s < 0) return 0;
  if (q.weight > 0 && s > q.weight) return q.weight;
  return s;
}

double Sorting(const model::Question& q, const AnswerState& a) {
  std::vector<std::uint64_t> order = IdList(a.essay_answer);
  if (order.size() != q.options.size()) return 0;
  std::vector<std::uint64_t> expected;
  for (const auto& o : q.options) expected.push_back(o.id);
  std::sort(expected.begin(), expected.end());
  // The expected order is ascending option id: options 7, 3 and 5 expect [3,5,7]. A list of
  // another length scores 0.
  return order == expected ? q.weight : 0;
}

bool IsDistractorRow(std::string_view option_text) {
  std::string left = NormalizeAnswerText(option_text);
  // Distractor rows are those left empty, a dash, or a bracketed label; they count neither as
  // right nor in the denominator.
  return left.empty() || left == "-" || left == "\u2013" || left == "\u2014" || left == "[pengecoh]" ||
         left == "[distractor]";
}

double Matching(const model::Question& q, const AnswerState& a) {
  json chosen = ParseAs(a.essay_answer, json::value_t::object);
  std::size_t counted = 0, right = 0;
  for (const auto& o : q.options) {
    if (IsDistractorRow(o.option_text)) continue;
    ++counted;
    // An unparsable answer still counts every real row, so the result is 0 rather than a skip.
    if (!chosen.is_object()) continue;
    auto it = chosen.find(std::to_string(o.id));
    if (it != chosen.end() && it->is_string() && matchPairText(it->get<std::string>(), o.pair_text)) ++right;
  }
  if (counted == 0) return 0;
  // With 4 real rows, 3 right and weight 8, the result is 6.
  return static_cast<double>(right) / static_cast<double>(counted) * q.weight;
}

std::string Lower(std::string_view s) {
  // ASCII-only lowercasing, used for policy names.
  std::string out(s);
  for (auto& ch : out)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return out;
}

struct Sums {
  double points = 0;
  double maximum = 0;
};

// Walks the questions of a session in ascending id: the sequence when there is
// one, else the keys of the answers object.
std::vector<std::uint64_t> QuestionsToScore(const AnswerMap& answers, const std::vector<std::uint64_t>& sequence) {
  // A non-empty sequence is used alone: answer entries outside it are not scored.
  std::vector<std::uint64_t> ids = sequence;
  if (ids.empty())
    for (const auto& [id, _] : answers) ids.push_back(id);
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

// The running sums over one session; `store` receives the points of each
// scored (not voided) question that has an entry.
template <class Store>
Sums Sum(const AnswerMap& answers, const std::vector<std::uint64_t>& sequence, const QuestionMap& questions,
         const VoidedMap& voided, Store&& store) {
  // Stands in for a question with no entry, so it is scored as blank.
  static const AnswerState kBlank{};
  Sums s;
  for (std::uint64_t id : QuestionsToScore(answers, sequence)) {
    auto q = questions.find(id);
    if (q == questions.end()) continue;
    auto entry = answers.find(id);
    const AnswerState& a = entry == answers.end() ? kBlank : entry->second;
    switch (PolicyOf(voided, id)) {
      case VoidPolicy::kDrop:
        continue;
      case VoidPolicy::kFull:
        // A bonus adds the full weight to both the points and the maximum, answered or not.
        s.maximum += q->second.weight;
        s.points += q->second.weight;
        continue;
      case VoidPolicy::kIfAnswered:
        s.maximum += q->second.weight;
        if (a.selected_option_id || HasText(a.essay_answer)) s.points += q->second.weight;
        continue;
      case VoidPolicy::kNone:
        break;
    }
    // The maximum comes from QuestionMaximum, so a weighted-choice question adds its best option
    // score. An unknown type adds its weight but earns 0.
    double pts = EvaluateSingleQuestionScore(q->second, a);
    s.maximum += QuestionMaximum(q->second);
    s.points += pts;
    // Points are stored only for existing entries, so blank questions create no entry.
    if (entry != answers.end()) store(id, pts);
  }
  return s;
}

double Total(double points, double maximum) {
  // For example, 7.5 points of a maximum 10 give 75. With a maximum of 0, the positive points
  // themselves are the total before clamping to 0–100.
  double total = maximum > 0 ? points / maximum * 100.0 : (points > 0 ? points : 0);
  total = std::clamp(total, 0.0, 100.0);
  return RoundHalfAway(total, 2);
}

}  // namespace

std::string NormalizeAnswerText(std::string_view s) { return text::NormalizeForCompare(s); }

std::string cleanHtmlText(std::string_view s) {
  if (s.empty()) return "";
  std::string plain;
  plain.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // A tag becomes a single blank; a '<' with no later '>' stays as text.
    if (s[i] == '<') {
      auto close = s.find('>', i + 1);
      if (close != std::string_view::npos) {
        plain.push_back(' ');
        i = close;
        continue;
      }
    }
    plain.push_back(s[i]);
  }
  static const std::pair<const char*, const char*> kEntities[] = {
      {"&nbsp;", " "}, {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"},
  };
  // Each entity pass runs over the output of the previous one, so "&amp;lt;" ends as "<".
  for (const auto& [from, to] : kEntities) {
    std::string out;
    std::string_view f(from);
    std::size_t pos = 0;
    while (true) {
      auto hit = plain.find(f, pos);
      if (hit == std::string::npos) break;
      out.append(plain, pos, hit - pos);
      out += to;
      pos = hit + f.size();
    }
    out.append(plain, pos, std::string::npos);
    plain.swap(out);
  }
  // Runs of white space become one blank; none at either end.
  std::string out;
  bool pending_space = false;
  for (std::size_t i = 0; i < plain.size();) {
    std::size_t len = 1;
    // Decodes one UTF-8 code point and sets `len` to its byte length.
    char32_t cp = text::DecodeUtf8(plain, i, len);
    if (text::IsSpace(cp)) {
      // The pending blank is only set after visible text and only written before more of it, so
      // leading and trailing white space disappear.
      pending_space = !out.empty();
    } else {
      if (pending_space) out.push_back(' ');
      pending_space = false;
      out.append(plain, i, len);
    }
    i += len;
  }
  return out;
}

bool matchPairText(std::string_view a, std::string_view b) {
  // The byte-equal shortcut skips the cleaning work for identical texts.
  if (a == b) return true;
  return NormalizeAnswerText(cleanHtmlText(a)) == NormalizeAnswerText(cleanHtmlText(b));
}

bool equalSlicesUnordered(const std::vector<std::uint64_t>& a, const std::vector<std::uint64_t>& b) {
  if (a.size() != b.size()) return false;
  std::vector<std::uint64_t> x = a, y = b;
  std::sort(x.begin(), x.end());
  std::sort(y.begin(), y.end());
  return x == y;
}

void NormalizeMatchingRows(model::Question& q) {
  if (q.type != "matching") return;
  auto trim = [](std::string_view v) {
    auto b = v.find_first_not_of(" \t\r\n\v\f");
    if (b == std::string_view::npos) return std::string();
    auto e = v.find_last_not_of(" \t\r\n\v\f");
    return std::string(v.substr(b, e - b + 1));
  };
  for (auto& o : q.options) {
    // Rows that already have a pair text are kept; only the first "::" splits, so "Paris ::
    // France" becomes "Paris" and "France".
    if (!o.pair_text.empty()) continue;
    auto sep = o.option_text.find("::");
    if (sep == std::string::npos) continue;
    std::string left = trim(std::string_view(o.option_text).substr(0, sep));
    std::string right = trim(std::string_view(o.option_text).substr(sep + 2));
    o.option_text = std::move(left);
    o.pair_text = std::move(right);
  }
}

double QuestionMaximum(const model::Question& q) {
  if (q.type == "weighted_choice") {
    double best = 0;
    for (const auto& o : q.options) best = std::max(best, o.score);
    // If no option scores above 0, the weight is the maximum.
    if (best > 0) return best;
  }
  return q.weight;
}

double EvaluateSingleQuestionScore(const model::Question& q, const AnswerState& a) {
  const std::string& t = q.type;
  if (t == "weighted_choice") {
    if (!a.selected_option_id) return 0;
    const auto* o = OptionById(q, *a.selected_option_id);
    // The chosen option's own score counts, not the question weight.
    return o ? o->score : 0;
  }
  if (t == "multiple_choice") return MultipleChoice(q, a);
  if (t == "true_false" || t == "agree_disagree") return TrueFalse(q, a);
  if (t == "complex_multiple_choice") return ComplexChoice(q, a);
  if (t == "short_answer") return ShortAnswer(q, a);
  if (t == "essay") return Essay(q, a);
  if (t == "sorting") return Sorting(q, a);
  if (t == "matching") return Matching(q, a);
  return 0;
}

VoidPolicy PolicyOf(const VoidedMap& voided, std::uint64_t question_id) {
  auto it = voided.find(question_id);
  if (it == voided.end()) return VoidPolicy::kNone;
  // Names are compared case-insensitively, and an empty policy counts as a bonus.
  std::string p = Lower(it->second.policy);
  if (p == "drop") return VoidPolicy::kDrop;
  if (p == "bonus" || p.empty()) return VoidPolicy::kFull;
  if (p == "all_valid") return VoidPolicy::kIfAnswered;
  return VoidPolicy::kNone;
}

double RoundHalfAway(double v, int decimals) {
  double scale = std::pow(10.0, decimals);
  // std::round rounds half away from zero: 2.5 with 0 decimals gives 3, and -2.5 gives -3.
  return std::round(v * scale) / scale;
}

double ScoreAnswers(AnswerMap& answers, const std::vector<std::uint64_t>& sequence, const QuestionMap& questions,
                    const VoidedMap& voided) {
  // An empty answers map gives 0 even when the sequence lists questions.
  if (answers.empty()) return 0;
  Sums s = Sum(answers, sequence, questions, voided,
               [&](std::uint64_t id, double pts) { answers[id].score_obtained = pts; });
  return Total(s.points, s.maximum);
}

double CalculateProvisionalScoreInMemory(const AnswerMap& answers, const std::vector<std::uint64_t>& sequence,
                                         const QuestionMap& questions, const VoidedMap& voided, double max_points) {
  if (answers.empty()) return 0;
  Sums s = Sum(answers, sequence, questions, voided, [](std::uint64_t, double) {});
  // A positive max_points replaces the summed maximum: 30 points against 40 give 75.
  return Total(s.points, max_points > 0 ? max_points : s.maximum);
}

const char* OutcomeText(Outcome o) {
  switch (o) {
    case Outcome::kCorrect:
      return "correct";
    case Outcome::kPartial:
      return "partial";
    case Outcome::kWrong:
      return "wrong";
    case Outcome::kUnanswered:
      break;
  }
  return "unanswered";
}

void OutcomeCounts::Add(Outcome o) {
  switch (o) {
    case Outcome::kCorrect:
      ++correct;
      break;
    case Outcome::kPartial:
      ++partial;
      break;
    case Outcome::kWrong:
      ++wrong;
      break;
    case Outcome::kUnanswered:
      ++unanswered;
      break;
  }
}

bool HasAnswer(const model::Question& q, const AnswerState& a) {
  if (a.selected_option_id) return true;
  if (!a.essay_answer) return false;
  // Essay and short answers are judged by text. Other answers are parsed as JSON: a list needs an
  // element, and an object needs a non-string value or a non-blank string.
  if (q.type == "essay" || q.type == "short_answer") return HasText(a.essay_answer);
  json j = json::parse(*a.essay_answer, nullptr, false);
  if (j.is_array()) return !j.empty();
  if (j.is_object()) {
    for (const auto& [_, v] : j.items())
      if (!v.is_string() || !NormalizeAnswerText(v.get<std::string>()).empty()) return true;
    return false;
  }
  // Text that is not a list or an object, including invalid JSON, is judged as plain text.
  return HasText(a.essay_answer);
}

Outcome JudgeOutcome(const model::Question* q, const AnswerState* a, const VoidedMap& voided,
                     std::uint64_t question_id) {
  static const AnswerState kBlank{};
  const AnswerState& entry = a ? *a : kBlank;
  // Without the question, only a selected option or non-blank text counts as answered.
  const bool answered = q ? HasAnswer(*q, entry) : (entry.selected_option_id || HasText(entry.essay_answer));
  double points = 0, maximum = 0;
  if (q) {
    switch (PolicyOf(voided, question_id)) {
      case VoidPolicy::kFull:
        points = maximum = q->weight;
        break;
      case VoidPolicy::kIfAnswered:
        maximum = q->weight;
        points = (entry.selected_option_id || HasText(entry.essay_answer)) ? q->weight : 0;
        break;
      // A dropped question leaves the total, so here it is judged by its answer's own points.
      case VoidPolicy::kDrop:
      case VoidPolicy::kNone:
        points = EvaluateSingleQuestionScore(*q, entry);
        maximum = QuestionMaximum(*q);
        break;
    }
  }
  // A sum of fractions can fall a hair short of the weight.
  constexpr double kSlack = 1e-9;
  // With kSlack, three thirds adding up to just under 1 still count as correct; with a maximum of
  // 0 or less, any points are correct.
  if (points > 0 && (maximum <= 0 || points >= maximum - kSlack)) return Outcome::kCorrect;
  if (points > 0) return Outcome::kPartial;
  return answered ? Outcome::kWrong : Outcome::kUnanswered;
}

OutcomeCounts CountOutcomes(const AnswerMap& answers, const std::vector<std::uint64_t>& sequence,
                            const QuestionMap& questions, const VoidedMap& voided) {
  OutcomeCounts counts;
  // A question missing from the map gets null and earns nothing, so it comes out wrong or
  // unanswered.
  for (std::uint64_t id : QuestionsToScore(answers, sequence)) {
    auto q = questions.find(id);
    auto a = answers.find(id);
    counts.Add(JudgeOutcome(q == questions.end() ? nullptr : &q->second, a == answers.end() ? nullptr : &a->second,
                            voided, id));
  }
  return counts;
}

VoidedMap VoidedByQuestion(const std::vector<VoidedQuestionItem>& items) {
  VoidedMap out;
  // A later item for the same question replaces the earlier one.
  for (const auto& v : items) out[v.question_id] = v;
  return out;
}

}  // namespace exam
