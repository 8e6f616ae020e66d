/*
 * Calibrates item response theory parameters for a schedule's question pool and scores its
 * finished sessions. Each taker's answers become per-question responses between 0 and 1
 * (IrtResponse). Difficulty comes from the logit of the clamped proportion correct, discrimination
 * from how far the upper group's mean raw score lies above the overall mean, and guessing from the
 * question type. Each taker's likelihood over the grid then goes to IrtEapTheta.
 * CalibrateAndScoreSchedule reads the schedule, pool and takers in separate database runs,
 * computes everything in memory with CalibrateIrt, and writes all scores and the report in one
 * transaction; empty or classical systems go to the classical callback instead.
 */
#include "internal/service/exam/irt_engine.h"

#include <algorithm>
#include <cmath>
#include <pqxx/pqxx>
#include <set>
#include <stdexcept>
#include <unordered_set>

#include "internal/database/database.h"
#include "internal/model/jsonutil.h"
#include "internal/repository/analytics/pool_repository.h"
#include "internal/repository/exam/irt_repository.h"

namespace exam {

namespace {

using nlohmann::json;
using ojson = nlohmann::ordered_json;

constexpr int kNodes = 81;
// Added to every node's log weight in IrtEapTheta, so it cancels out of the posterior mean there;
// only the exp(-θ²/2) shape of the prior affects θ.
constexpr double kPriorScale = 0.3989422804014327;

// Grid node k: k = 0 gives -4.0, k = 40 gives 0.0, and k = 80, the last of kNodes, gives 4.0.
double Node(int k) { return k * 0.1 - 4.0; }

// Lowers ASCII A–Z only; every other byte, including UTF-8 multibyte sequences, passes unchanged,
// so stored text such as "IRT_2PL" compares equal to "irt_2pl".
std::string Lower(std::string s) {
  for (auto& ch : s)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return s;
}

// Types the classical engine judges, scored here with a weight of 1.
bool JudgedClassically(const std::string& type) {
  return type == "multiple_choice" || type == "true_false" || type == "agree_disagree" || type == "sorting" ||
         type == "matching";
}

// The distinct option ids of a JSON list; elements that are not ids are skipped.
std::set<std::uint64_t> PickedIds(const std::optional<std::string>& text) {
  std::set<std::uint64_t> out;
  if (!text) return out;
  // Parsed with exceptions off: malformed text yields a discarded value that is not an array, so
  // the set stays empty instead of throwing.
  json j = json::parse(*text, nullptr, false);
  if (!j.is_array()) return out;
  for (const auto& e : j) {
    // Only unsigned integers count; negative numbers, floats and strings such as "12" are skipped,
    // and duplicates collapse in the set.
    if (e.is_number_unsigned()) out.insert(e.get<std::uint64_t>());
  }
  return out;
}

// Partial credit is the number of correct ids picked over the number of correct ids; wrong picks
// subtract nothing. Example: correct {3,5,7} and picked {3,5,9} give 2/3, and picked {3,5,7} gives
// 1 through the exact-set shortcut.
double ComplexResponse(const model::Question& q, const AnswerState& a) {
  std::set<std::uint64_t> correct;
  for (const auto& o : q.options)
    if (o.is_correct) correct.insert(o.id);
  auto picked = PickedIds(a.essay_answer);
  // No correct option or nothing picked gives 0, which also keeps the division below from having a
  // zero denominator.
  if (correct.empty() || picked.empty()) return 0;
  if (picked == correct) return 1;
  std::size_t right = 0;
  for (auto id : picked) right += correct.count(id);
  return static_cast<double>(right) / static_cast<double>(correct.size());
}

// The answer and each accepted key go through NormalizeAnswerText before an exact comparison; the
// key is a JSON array, and its non-string elements are ignored.
double ShortAnswerResponse(const model::Question& q, const AnswerState& a) {
  if (!a.essay_answer) return 0;
  const std::string given = NormalizeAnswerText(*a.essay_answer);
  // An answer that is empty after normalizing scores 0 before any key is tried, so it never
  // matches a key that also normalizes to empty.
  if (given.empty()) return 0;
  json key = json::parse(q.answer_key, nullptr, false);
  if (!key.is_array()) return 0;
  for (const auto& k : key) {
    if (k.is_string() && NormalizeAnswerText(k.get<std::string>()) == given) return 1;
  }
  return 0;
}

// The chosen option's score over the largest option score. Example: scores {0, 2, 4} with the
// option scored 2 chosen gives 0.5. A selected id that is not among the options gives 0.
double WeightedResponse(const model::Question& q, const AnswerState& a) {
  double best = 0;
  for (const auto& o : q.options) best = std::max(best, o.score);
  // best starts at 0, so when every option score is 0 or negative the result is 0 and there is no
  // division by a non-positive value.
  if (best <= 0 || !a.selected_option_id) return 0;
  for (const auto& o : q.options) {
    if (o.id == *a.selected_option_id) return o.score / best;
  }
  return 0;
}

// Empty input returns 0 instead of dividing by zero.
double MeanOf(const std::vector<double>& v) {
  double s = 0;
  for (double x : v) s += x;
  return v.empty() ? 0 : s / static_cast<double>(v.size());
}

// Divides by n, not n − 1, and returns 0 for empty input.
double PopulationSD(const std::vector<double>& v, double mean) {
  if (v.empty()) return 0;
  double s = 0;
  for (double x : v) s += (x - mean) * (x - mean);
  return std::sqrt(s / static_cast<double>(v.size()));
}

}  // namespace

// Linear map followed by a clamp, then rounding. Example: utbk_800 with θ = 1.2 gives 620. With
// anbk_1000, θ = −5 gives −125, clamped to 0. Any other scale text uses the 0..100 map, where θ =
// 0 gives 50 and θ = 3 gives 100.0001, clamped to 100.
double IrtScaleScore(const std::string& scale, double theta) {
  const std::string s = Lower(scale);
  double score, lo, hi;
  if (s == "utbk_800") {
    score = 500 + 100 * theta;
    lo = 200;
    hi = 800;
  } else if (s == "anbk_1000") {
    score = 500 + 125 * theta;
    lo = 0;
    hi = 1000;
  } else {
    score = 50 + 16.6667 * theta;
    lo = 0;
    hi = 100;
  }
  return RoundHalfAway(std::clamp(score, lo, hi), 2);
}

// Dispatches on the question type; a type not listed leaves r at 0. The result is forced into [0,
// 1] and a non-finite value becomes 0. Example: an essay graded 6 with weight 4 gives 1.5, clamped
// to 1.
double IrtResponse(const model::Question& q, const AnswerState* a) {
  if (!a) return 0;
  double r = 0;
  const std::string& t = q.type;
  if (t == "essay") {
    // A weight of 0 or less gives 0 instead of dividing.
    r = q.weight > 0 ? a->score_obtained / q.weight : 0;
  } else if (JudgedClassically(t)) {
    // Classical scoring runs with weight 1, so its result is already a fraction of full marks; the
    // copy is skipped when the weight is already 1.
    if (q.weight == 1) {
      r = EvaluateSingleQuestionScore(q, *a);
    } else {
      model::Question unit = q;
      unit.weight = 1;
      r = EvaluateSingleQuestionScore(unit, *a);
    }
  } else if (t == "complex_multiple_choice") {
    r = ComplexResponse(q, *a);
  } else if (t == "short_answer") {
    r = ShortAnswerResponse(q, *a);
  } else if (t == "weighted_choice") {
    r = WeightedResponse(q, *a);
  }
  if (!std::isfinite(r)) return 0;
  return std::clamp(r, 0.0, 1.0);
}

// Posterior mean over the grid. Each node's log weight is the log prior plus the log-likelihood.
// The largest weight is subtracted before exp, so at least one weight is exactly 1 and long tests
// cannot underflow to all zeros. Nodes past the end of the vector get log-likelihood 0. When all
// log-likelihoods are equal, θ is the prior mean, 0.
double IrtEapTheta(const std::vector<double>& log_likelihood) {
  double lw[kNodes];
  double top = -INFINITY;
  for (int k = 0; k < kNodes; ++k) {
    const double theta = Node(k);
    const double ll = k < static_cast<int>(log_likelihood.size()) ? log_likelihood[static_cast<std::size_t>(k)] : 0;
    lw[k] = std::log(kPriorScale) - theta * theta / 2 + ll;
    top = std::max(top, lw[k]);
  }
  // If no node's log weight is finite (for example every likelihood is −infinity), θ falls back to
  // 0.
  if (!std::isfinite(top)) return 0;
  double num = 0, den = 0;
  for (int k = 0; k < kNodes; ++k) {
    const double w = std::exp(lw[k] - top);
    num += Node(k) * w;
    den += w;
  }
  const double theta = den > 0 ? num / den : 0;
  // Clamped to ±3.5 even though the grid reaches ±4.
  return std::clamp(theta, -3.5, 3.5);
}

IrtCalibration CalibrateIrt(const std::string& model_name, const std::vector<model::Question>& pool_in,
                            const VoidedMap& voided, const std::vector<IrtTaker>& takers, const std::string& scale) {
  const std::string model = Lower(model_name);
  // Any model text other than these two, irt_1pl included, keeps a = 1 and c = 0 for every item.
  const bool estimate_a = model == "irt_2pl" || model == "irt_3pl";
  const bool estimate_c = model == "irt_3pl";

  // The calibrated questions (dropped ones left out), ascending id; the
  // classical types held with a weight of 1.
  struct Item {
    model::Question q;
    bool full = false;  // voided with a policy that gives everyone 1
  };
  std::vector<Item> items;
  for (const auto& q : pool_in) {
    auto policy = PolicyOf(voided, q.id);
    if (policy == VoidPolicy::kDrop) continue;
    // A full item gives every taker a response of 1, whatever they answered.
    Item it{q, policy == VoidPolicy::kFull || policy == VoidPolicy::kIfAnswered};
    // Matching options are split here, as IrtResponse requires.
    NormalizeMatchingRows(it.q);
    if (JudgedClassically(it.q.type)) it.q.weight = 1;
    items.push_back(std::move(it));
  }
  // Ascending id fixes the item order, and with it the order of floating-point sums, whatever the
  // order of the input pool.
  std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.q.id < b.q.id; });
  // The check runs after dropping, so a pool whose questions are all dropped fails the same way as
  // an empty one.
  if (items.empty()) throw std::runtime_error(kIrtEmptyPool);

  IrtCalibration out;
  const std::size_t n_items = items.size();
  const std::size_t n = takers.size();
  // No takers: the result has no items and no takers, with mean and sd 0, and nothing below
  // divides by n.
  if (n == 0) return out;

  // Responses, one row per taker.
  std::vector<double> resp(n * n_items, 0.0);
  std::vector<double> raw(n, 0.0);
  // resp is row-major: taker t, item i sits at t * n_items + i.
  for (std::size_t t = 0; t < n; ++t) {
    const auto& taker = takers[t];
    std::unordered_set<std::uint64_t> held(taker.sequence.begin(), taker.sequence.end());
    double sum = 0;
    for (std::size_t i = 0; i < n_items; ++i) {
      double r;
      if (items[i].full) {
        r = 1;
      } else {
        const AnswerState* a = nullptr;
        const auto id = items[i].q.id;
        // An empty sequence lets every answer count; otherwise an answer to a question outside the
        // taker's sequence is ignored and scores 0.
        if (held.empty() || held.count(id)) {
          auto e = taker.answers.find(id);
          if (e != taker.answers.end()) a = &e->second;
        }
        r = IrtResponse(items[i].q, a);
      }
      resp[t * n_items + i] = r;
      sum += r;
    }
    raw[t] = sum;
  }
  const double mean_raw = MeanOf(raw);
  double sd_raw = PopulationSD(raw, mean_raw);
  // When all raw scores are equal the sd is 0. Using 1 avoids dividing by zero, and m1 then equals
  // mean_raw, so r is 0 and clamps to 0.15.
  if (sd_raw == 0) sd_raw = 1;

  // Calibration.
  struct Param {
    double a, b, c;
  };
  std::vector<Param> params(n_items);
  out.items.reserve(n_items);
  for (std::size_t i = 0; i < n_items; ++i) {
    double sum = 0;
    for (std::size_t t = 0; t < n; ++t) sum += resp[t * n_items + i];
    // Clamping the proportion to 0.02..0.98 keeps the logit finite, and b is minus that logit.
    // Examples: p = 0.5 gives b = 0; p = 0.8 gives −ln 4 ≈ −1.386; p = 0.98 gives about −3.89,
    // clamped to −3.
    const double p = std::clamp(sum / static_cast<double>(n), 0.02, 0.98);
    const double b = std::clamp(-std::log(p / (1 - p)), -3.0, 3.0);
    double a = 1;
    if (estimate_a) {
      double upper_sum = 0;
      std::size_t upper = 0;
      for (std::size_t t = 0; t < n; ++t) {
        // The upper group is the takers whose response on this item is at least 0.5.
        if (resp[t * n_items + i] >= 0.5) {
          upper_sum += raw[t];
          ++upper;
        }
      }
      // If the upper group is empty or holds every taker, the estimate has no meaning and a stays
      // 1.
      if (upper > 0 && upper < n) {
        const double m1 = upper_sum / static_cast<double>(upper);
        // The upper group's mean raw score above the overall mean, in standard deviations, scaled
        // by √(p/(1−p)). After clamping, r becomes a = 2r/√(1−r²). Example: r = 0.6 gives 1.2/0.8
        // = 1.5. The ends give about 0.30 and 3.23, and the latter clamps to 2.5.
        double r = (m1 - mean_raw) / sd_raw * std::sqrt(p / (1 - p));
        r = std::clamp(r, 0.15, 0.85);
        a = std::clamp(2 * r / std::sqrt(1 - r * r), 0.3, 2.5);
      }
    }
    double c = 0;
    if (estimate_c) {
      const auto& q = items[i].q;
      // c is set from the question type, not estimated: 0.5 for the two-way types, one over the
      // option count for multiple choice (0.2 when it has no options), and 0 for every other type.
      if (q.type == "true_false" || q.type == "agree_disagree") {
        c = 0.5;
      } else if (q.type == "multiple_choice") {
        c = q.options.empty() ? 0.2 : 1.0 / static_cast<double>(q.options.size());
      }
    }
    IrtItemParam ip;
    ip.question_id = items[i].q.id;
    ip.difficulty = RoundHalfAway(b, 3);
    ip.discrimination = RoundHalfAway(a, 3);
    ip.pseudo_guessing = RoundHalfAway(c, 3);
    // The summed partial responses are rounded, so fractional credit counts toward correct_count.
    ip.correct_count = std::llround(sum);
    ip.total_takers = static_cast<std::int64_t>(n);
    ip.prop_correct = RoundHalfAway(p, 3);
    // θ is estimated from the 3-decimal rounded parameters, so the reported parameters are exactly
    // the ones that produced the scores.
    params[i] = {ip.discrimination, ip.difficulty, ip.pseudo_guessing};
    out.items.push_back(ip);
  }

  // ln P and ln(1 - P) of every question at every node, from the rounded values.
  std::vector<double> lp(kNodes * n_items), lq(kNodes * n_items);
  // ln P and ln(1 − P) are computed once per node and item, stored at k * n_items + i, so the
  // per-taker loop below only multiplies and adds.
  for (int k = 0; k < kNodes; ++k) {
    const double theta = Node(k);
    for (std::size_t i = 0; i < n_items; ++i) {
      const auto& pr = params[i];
      // Logistic curve with a lower asymptote c. With c = 0 and θ = b, P is 0.5 whatever a is.
      double P = pr.c + (1 - pr.c) / (1 + std::exp(-1.7 * pr.a * (theta - pr.b)));
      // Clamped so neither logarithm is −infinity; a single item can therefore never rule out a
      // grid node completely.
      P = std::clamp(P, 0.001, 0.999);
      lp[static_cast<std::size_t>(k) * n_items + i] = std::log(P);
      lq[static_cast<std::size_t>(k) * n_items + i] = std::log(1 - P);
    }
  }

  std::vector<double> ll(kNodes);
  std::vector<double> thetas;
  thetas.reserve(n);
  out.takers.reserve(n);
  for (std::size_t t = 0; t < n; ++t) {
    const double* row = &resp[t * n_items];
    for (int k = 0; k < kNodes; ++k) {
      const double* a = &lp[static_cast<std::size_t>(k) * n_items];
      const double* b = &lq[static_cast<std::size_t>(k) * n_items];
      double s = 0;
      // A fractional response weighs both logs. For example, r = 0.5 adds half of ln P and half of
      // ln(1 − P).
      for (std::size_t i = 0; i < n_items; ++i) s += row[i] * a[i] + (1 - row[i]) * b[i];
      ll[static_cast<std::size_t>(k)] = s;
    }
    const double theta = IrtEapTheta(ll);
    thetas.push_back(theta);
    // The scale score uses the clamped, unrounded θ.
    out.takers.push_back({takers[t].session_id, theta, IrtScaleScore(scale, theta), raw[t]});
  }
  const double mean_theta = MeanOf(thetas);
  out.mean_theta = RoundHalfAway(mean_theta, 3);
  out.sd_theta = RoundHalfAway(PopulationSD(thetas, mean_theta), 3);
  return out;
}

// An empty clock falls back to the system clock.
IrtEngine::IrtEngine(std::shared_ptr<database::DB> db, std::function<std::int64_t(std::uint64_t)> classical,
                     model::Clock clock)
    : db_(std::move(db)), classical_(std::move(classical)), clock_(clock ? std::move(clock) : model::SystemClock()) {}

std::int64_t IrtEngine::RescoreSchedule(std::uint64_t schedule_id) {
  auto report = CalibrateAndScoreSchedule(schedule_id);
  // When nothing was scored here (a classical schedule or no finished sessions), the rescored
  // count is 0.
  if (!report) return 0;
  return (*report)["participant_count"].get<std::int64_t>();
}

std::optional<ojson> IrtEngine::CalibrateAndScoreSchedule(std::uint64_t schedule_id) {
  std::optional<repository::exam::IrtSchedule> schedule;
  // The schedule is read in its own run, and a missing one throws before the pool or the sessions
  // are read.
  db_->Run([&](pqxx::transaction_base& tx) { schedule = repository::exam::FindIrtSchedule(tx, schedule_id); });
  if (!schedule) throw std::runtime_error("jadwal tidak ditemukan: record not found");

  const std::string system = Lower(schedule->scoring_system);
  // For an empty or classical system, the callback (if set) does the rescoring and its count is
  // discarded; nullopt makes RescoreSchedule report 0.
  if (system.empty() || system == "classical") {
    if (classical_) classical_(schedule_id);
    return std::nullopt;
  }
  std::string scale = Lower(schedule->irt_scale);
  // An empty scale becomes standard_100, which is also IrtScaleScore's fallback, so the report
  // names the mapping that was used.
  if (scale.empty()) scale = "standard_100";

  std::vector<model::Question> pool;
  std::vector<repository::exam::IrtTakerRow> rows;
  const VoidedMap voided = VoidedByQuestion(ParseVoidedQuestions(schedule->voided_questions));
  // Pool and takers are read in one run. The empty-pool check runs before the takers are read,
  // with the same message CalibrateIrt throws.
  db_->Run([&](pqxx::transaction_base& tx) {
    pool = repository::analytics::SchedulePoolQuestions(tx, schedule_id);
    bool any = std::any_of(pool.begin(), pool.end(),
                           [&](const model::Question& q) { return PolicyOf(voided, q.id) != VoidPolicy::kDrop; });
    if (!any) throw std::runtime_error(kIrtEmptyPool);
    rows = repository::exam::FinishedTakers(tx, schedule_id);
  });
  // With no finished sessions nothing is written, not even the report.
  if (rows.empty()) return std::nullopt;

  std::vector<IrtTaker> takers;
  takers.reserve(rows.size());
  for (const auto& r : rows) {
    takers.push_back({r.id, ParseAnswers(r.answers), ParseQuestionSequence(r.question_sequence)});
  }
  const IrtCalibration cal = CalibrateIrt(system, pool, voided, takers, scale);
  // The test hook runs after the calculation and before the write transaction opens, so a test can
  // change the database in between.
  if (before_writes_) before_writes_();

  std::vector<repository::exam::IrtScoreRow> scores;
  scores.reserve(cal.takers.size());
  for (const auto& t : cal.takers) {
    // The stored θ is rounded to 4 decimals and the raw score to 2; the scale score already has 2
    // decimals.
    scores.push_back({t.session_id, t.score, RoundHalfAway(t.theta, 4), RoundHalfAway(t.raw_score, 2)});
  }

  ojson items = ojson::object();
  for (const auto& ip : cal.items) {
    ojson j = ojson::object();
    j["question_id"] = ip.question_id;
    j["difficulty"] = model::JsonNumber(ip.difficulty);
    j["discrimination"] = model::JsonNumber(ip.discrimination);
    j["pseudo_guessing"] = model::JsonNumber(ip.pseudo_guessing);
    j["correct_count"] = ip.correct_count;
    j["total_takers"] = ip.total_takers;
    j["prop_correct"] = model::JsonNumber(ip.prop_correct);
    // ordered_json keeps insertion order, so the items appear in ascending question id, the order
    // of cal.items.
    items[IdKey(ip.question_id)] = std::move(j);
  }
  ojson report = ojson::object();
  report["scoring_system"] = system;
  report["scale"] = scale;
  report["item_count"] = static_cast<std::int64_t>(cal.items.size());
  report["participant_count"] = static_cast<std::int64_t>(cal.takers.size());
  report["mean_theta"] = model::JsonNumber(cal.mean_theta);
  report["sd_theta"] = model::JsonNumber(cal.sd_theta);
  report["items"] = std::move(items);
  report["calibrated_at"] = model::FormatRFC3339(clock_());
  // The totals and the report are one calibration: written together, or not
  // at all (the failure goes to the caller and the old totals stay).
  const std::string text = report.dump(-1, ' ', false, ojson::error_handler_t::replace);
  // Scores go in chunks of kWriteBatch inside this one transaction, together with the report.
  // Example: 1,200 scores are written as 500, 500 and 200, and a failure in any chunk rolls back
  // all of them.
  db_->Tx([&](pqxx::transaction_base& tx) {
    for (std::size_t from = 0; from < scores.size(); from += kWriteBatch) {
      std::vector<repository::exam::IrtScoreRow> batch(
          scores.begin() + static_cast<std::ptrdiff_t>(from),
          scores.begin() + static_cast<std::ptrdiff_t>(std::min(scores.size(), from + kWriteBatch)));
      repository::exam::WriteIrtScores(tx, batch);
    }
    repository::exam::WriteIrtReport(tx, schedule_id, text);
  });
  return report;
}

}  // namespace exam
