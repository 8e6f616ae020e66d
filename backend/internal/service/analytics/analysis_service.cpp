/*
 * Builds the classical item analysis of a schedule without storing anything. GenerateItemAnalysis
 * reads the finished sessions, the schedule heading, the pool banks and their questions in one
 * transaction. ReadTaker turns each session's answers JSON into a Taker, and the takers are ranked
 * by total. Then, for each question, the ranked sessions that held it give P, D (with GroupSize),
 * a verdict (VerdictOf), per-option counts, the row spread (AddSpread), each row's share
 * (OptionShare) and, for essay and short-answer questions, a score distribution. ToJSON writes the
 * result as key-ordered JSON.
 */
#include "internal/service/analytics/analysis_service.h"

#include <algorithm>
#include <cmath>
#include <pqxx/pqxx>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "internal/database/database.h"
#include "internal/model/jsonutil.h"
#include "internal/repository/analytics/analysis_repository.h"
#include "internal/repository/analytics/pool_repository.h"
#include "internal/service/analytics/result_service.h"
#include "internal/service/analytics/review_rules.h"
#include "internal/service/errors.h"
#include "internal/service/exam/exam_records.h"
#include "internal/service/exam/scoring_rules.h"

namespace analytics {

namespace repo = repository::analytics;
using ojson = nlohmann::ordered_json;
using nlohmann::json;

namespace {

// Thrown only when finished sessions exist but the schedule's pool has no banks.
constexpr const char* kNoBanks = "jadwal tidak memiliki bank soal yang dialokasikan";

// What one session gave for one question.
struct Entry {
  double score = 0;  // score_obtained when a number, else 0
  // Every option id the session named: a positive selected_option_id, each id of a list answer and
  // each key of a text object; repeats are kept and each one counts.
  std::vector<std::uint64_t> named_options;
  // Set only when essay_answer is a JSON array made up entirely of unsigned integers.
  std::vector<std::uint64_t> order;                          // a list of ids, in its order
  std::vector<std::pair<std::uint64_t, std::string>> given;  // an object of texts by option id
};

// One finished session, read once.
struct Taker {
  std::uint64_t id = 0;
  double total = 0;
  // The question ids from the session's sequence, or the answered question ids when the sequence
  // is empty.
  std::unordered_set<std::uint64_t> holds;  // the question sequence
  std::unordered_map<std::uint64_t, Entry> entries;
};

// Rejects keys that do not parse as ids, and the id 0.
std::optional<std::uint64_t> NonZeroId(const std::string& key) {
  auto id = exam::ParseIdKey(key);
  if (!id || *id == 0) return std::nullopt;
  return id;
}

Taker ReadTaker(const repo::FinishedSession& s) {
  Taker t;
  t.id = s.id;
  t.total = s.total_score;
  // Parsing without exceptions turns malformed text into a discarded value, which is not an
  // object, so a broken answers column gives a taker with no entries instead of throwing; an empty
  // column becomes null.
  json answers = s.answers.empty() ? json() : json::parse(s.answers, nullptr, false);
  if (answers.is_object()) {
    for (const auto& [key, value] : answers.items()) {
      auto qid = NonZeroId(key);
      // Keys that are not non-zero ids, and values that are not objects, are skipped.
      if (!qid || !value.is_object()) continue;
      Entry e;
      if (auto it = value.find("score_obtained"); it != value.end() && it->is_number()) e.score = it->get<double>();
      if (auto it = value.find("selected_option_id"); it != value.end() && it->is_number()) {
        double v = it->get<double>();
        // The id is read as a double, and only positive values are kept, truncated by the cast.
        if (v > 0) e.named_options.push_back(static_cast<std::uint64_t>(v));
      }
      if (auto it = value.find("essay_answer"); it != value.end() && it->is_string()) {
        std::string text = it->get<std::string>();
        // Leading whitespace is skipped, and the first remaining character picks the shape: '['
        // for an order list, '{' for texts by option id; any other text names no option.
        auto b = text.find_first_not_of(" \t\r\n\v\f");
        if (b != std::string::npos) {
          if (text[b] == '[') {
            json list = json::parse(text, nullptr, false);
            if (list.is_array()) {
              std::vector<std::uint64_t> ids;
              bool ok = true;
              for (const auto& x : list) {
                // One element that is not an unsigned integer drops the whole list, so
                // named_options and order both stay untouched.
                if (!x.is_number_unsigned()) {
                  ok = false;
                  break;
                }
                ids.push_back(x.get<std::uint64_t>());
              }
              if (ok) {
                e.named_options.insert(e.named_options.end(), ids.begin(), ids.end());
                e.order = std::move(ids);
              }
            }
          } else if (text[b] == '{') {
            json object = json::parse(text, nullptr, false);
            if (object.is_object()) {
              // One value that is not a string drops the whole object; keys that are not non-zero
              // ids are then skipped one by one.
              bool texts = std::all_of(object.begin(), object.end(), [](const json& v) { return v.is_string(); });
              if (texts) {
                for (const auto& [k, v] : object.items()) {
                  if (auto id = NonZeroId(k)) {
                    e.named_options.push_back(*id);
                    e.given.emplace_back(*id, v.get<std::string>());
                  }
                }
              }
            }
          }
        }
      }
      // emplace keeps the first entry if two keys parse to the same id.
      t.entries.emplace(*qid, std::move(e));
    }
  }
  auto sequence = exam::ParseQuestionSequence(s.question_sequence);
  if (sequence.empty()) {
    for (const auto& [qid, _] : t.entries) t.holds.insert(qid);
  } else {
    t.holds.insert(sequence.begin(), sequence.end());
  }
  return t;
}

enum class SpreadKind { kNone, kStatements, kMatching, kSorting };

// Matching and sorting questions always get a spread; true_false and agree_disagree get one only
// in statement form, where at least one option has pair text.
SpreadKind SpreadOf(const model::Question& q) {
  if (q.type == "matching") return SpreadKind::kMatching;
  if (q.type == "sorting") return SpreadKind::kSorting;
  if (q.type == "true_false" || q.type == "agree_disagree") {
    bool statements =
        std::any_of(q.options.begin(), q.options.end(), [](const auto& o) { return !o.pair_text.empty(); });
    return statements ? SpreadKind::kStatements : SpreadKind::kNone;
  }
  return SpreadKind::kNone;
}

// What the sessions that held a statement, matching or sorting question
// answered for each of its rows, and how many got each row right, judged as
// scoring judges it (verdict synonyms, pair texts compared cleaned, the
// place in the order of ascending option ids).
void AddSpread(model::Question q, const std::vector<const Taker*>& held, std::vector<OptionAnalysis>& options) {
  // q arrives as a copy, so the normalisation below never touches the caller's question.
  const SpreadKind kind = SpreadOf(q);
  if (kind == SpreadKind::kNone) return;
  exam::NormalizeMatchingRows(q);
  // The correct place of a sorting row is its index among the ascending option ids. For ids 7, 3
  // and 9, ascending is 3, 7, 9, so row 7 belongs second: an order of [3,7,9] tallies "2" for it
  // and counts as right.
  std::vector<std::uint64_t> ascending;
  for (const auto& o : q.options) ascending.push_back(o.id);
  std::sort(ascending.begin(), ascending.end());
  // Rows are paired by index with the analysis rows and bounded by the shorter of the two lists.
  for (std::size_t k = 0; k < q.options.size() && k < options.size(); ++k) {
    const auto& o = q.options[k];
    std::string expected = exam::NormalizeAnswerText(o.pair_text);
    // A statement row whose pair text normalises to empty expects "benar" when it is marked
    // correct, else "salah".
    if (expected.empty()) expected = o.is_correct ? "benar" : "salah";
    const auto place =
        static_cast<std::size_t>(std::find(ascending.begin(), ascending.end(), o.id) - ascending.begin());
    std::vector<GivenAnswer> spread;
    // Counts distinct answers by exact text, in the order they are first seen.
    auto tally = [&](const std::string& answer) {
      auto it = std::find_if(spread.begin(), spread.end(), [&](const GivenAnswer& g) { return g.answer == answer; });
      if (it == spread.end())
        spread.push_back({answer, 1});
      else
        ++it->count;
    };
    std::int64_t right = 0;
    for (const auto* t : held) {
      auto e = t->entries.find(q.id);
      // A held session with no entry for the question adds nothing to the tally but still counts
      // in the divisor below.
      if (e == t->entries.end()) continue;
      if (kind == SpreadKind::kSorting) {
        const auto& order = e->second.order;
        auto at = std::find(order.begin(), order.end(), o.id);
        if (at == order.end()) continue;
        const auto pos = static_cast<std::size_t>(at - order.begin());
        tally(std::to_string(pos + 1));
        // A place counts as right only when the session ordered every option; a partial order is
        // tallied but never right.
        if (pos == place && order.size() == ascending.size()) ++right;
        continue;
      }
      const auto& given = e->second.given;
      auto g = std::find_if(given.begin(), given.end(), [&](const auto& p) { return p.first == o.id; });
      if (g == given.end()) continue;
      if (kind == SpreadKind::kStatements) {
        const std::string verdict = exam::NormalizeAnswerText(g->second);
        if (verdict.empty()) continue;
        tally(verdict);
        if (exam::VerdictAccepted(expected, verdict)) ++right;
      } else {
        // The tally shows the HTML-stripped pair text, while rightness is judged by matchPairText
        // on the raw given and expected texts.
        const std::string pair = stripAnalysisHTML(g->second);
        if (pair.empty()) continue;
        tally(pair);
        if (exam::matchPairText(g->second, o.pair_text)) ++right;
      }
    }
    // The answers given most come first, and equal counts keep their first-seen order.
    std::stable_sort(spread.begin(), spread.end(),
                     [](const GivenAnswer& a, const GivenAnswer& b) { return a.count > b.count; });
    options[k].answers = std::move(spread);
    options[k].right_count = right;
    // The divisor is every session that held the question, answered or not; for example, 30 right
    // of 40 held gives 75.
    options[k].right_percentage =
        held.empty() ? 0 : static_cast<double>(right) / static_cast<double>(held.size()) * 100.0;
  }
}

struct Verdict {
  const char* label;
  const char* recommendation;
  int counter;  // 0 accepted, 1 revised, 2 rejected
};

// Lower bounds are inclusive: 0.35 is Baik and accepted, 0.2 is Cukup and revised, 0 is Buruk and
// revised, -0.1 is rejected.
Verdict VerdictOf(double d) {
  if (d >= 0.4) return {"Sangat Baik", "✅ Diterima (Sangat Baik)", 0};
  if (d >= 0.3) return {"Baik", "✅ Diterima (Baik)", 0};
  if (d >= 0.2) return {"Cukup", "⚠️ Perlu Revisi", 1};
  if (d >= 0) return {"Buruk", "⚠️ Kurang Efektif", 1};
  return {"Sangat Buruk", "❌ Kunci Cacat / Ditolak", 2};
}

}  // namespace

// Rows with a spread show how many got them right; other rows show how many chose them.
double OptionShare(const OptionAnalysis& o) { return o.answers ? o.right_percentage : o.percentage; }

std::string CutUtf8(const std::string& s, std::size_t max_bytes) {
  if (s.size() <= max_bytes) return s;
  std::size_t end = max_bytes;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return s.substr(0, end) + "...";
}

std::int64_t GroupSize(std::int64_t n) {
  // The group is 27% of n rounded up, capped at n/2 and never below 1. For example, 10 gives 3 and
  // 40 gives 11. For n = 1 the cap makes it 0, the last step restores 1, and the upper and lower
  // groups are the same session, so D is 0.
  auto g = static_cast<std::int64_t>(std::ceil(0.27 * static_cast<double>(n)));
  if (g < 1) g = 1;
  if (g > n / 2) g = n / 2;
  if (g == 0) g = 1;
  return g;
}

ojson ScheduleAnalysisResult::ToJSON() const {
  // ordered_json keeps keys in insertion order, so the output follows the order written here.
  ojson meta = ojson::object();
  meta["schedule_id"] = metadata.schedule_id;
  meta["schedule_title"] = metadata.schedule_title;
  if (!metadata.subject_name.empty()) meta["subject_name"] = metadata.subject_name;
  if (!metadata.teacher_name.empty()) meta["teacher_name"] = metadata.teacher_name;
  if (!metadata.teacher_nip.empty()) meta["teacher_nip"] = metadata.teacher_nip;

  ojson st = ojson::object();
  st["total_participants"] = stats.total_participants;
  st["avg_score"] = model::JsonNumber(stats.avg_score);
  st["max_score"] = model::JsonNumber(stats.max_score);
  st["min_score"] = model::JsonNumber(stats.min_score);
  st["total_questions"] = stats.total_questions;
  st["accepted_count"] = stats.accepted_count;
  st["revised_count"] = stats.revised_count;
  st["rejected_count"] = stats.rejected_count;
  st["easy_count"] = stats.easy_count;
  st["medium_count"] = stats.medium_count;
  st["hard_count"] = stats.hard_count;

  ojson list = ojson::array();
  for (const auto& q : items) {
    ojson j = ojson::object();
    j["question_id"] = q.question_id;
    j["type"] = q.type;
    j["weight"] = model::JsonNumber(q.weight);
    j["preview"] = q.preview;
    j["correct_count"] = q.correct_count;
    // The sessions that held the question: every figure of the item counts over them.
    j["total_takers"] = q.takers;
    j["difficulty_index"] = model::JsonNumber(q.difficulty_index);
    j["difficulty_label"] = q.difficulty_label;
    j["discrimination_index"] = model::JsonNumber(q.discrimination_index);
    j["discrimination_label"] = q.discrimination_label;
    j["recommendation"] = q.recommendation;
    if (!q.options.empty()) {
      ojson opts = ojson::array();
      for (const auto& o : q.options) {
        ojson oj = ojson::object();
        oj["id"] = o.id;
        oj["text"] = o.text;
        if (!o.pair_text.empty()) oj["pair_text"] = o.pair_text;
        oj["is_correct"] = o.is_correct;
        if (o.score != 0) oj["score"] = model::JsonNumber(o.score);
        oj["order"] = o.order;
        oj["count"] = o.count;
        oj["percentage"] = model::JsonNumber(o.percentage);
        // answers, right_count and right_percentage appear only for rows that carry a spread;
        // share is always written.
        if (o.answers) {
          ojson given = ojson::array();
          for (const auto& g : *o.answers) {
            ojson a = ojson::object();
            a["answer"] = g.answer;
            a["count"] = g.count;
            given.push_back(std::move(a));
          }
          oj["answers"] = std::move(given);
          oj["right_count"] = o.right_count;
          oj["right_percentage"] = model::JsonNumber(o.right_percentage);
        }
        oj["share"] = model::JsonNumber(o.share);
        opts.push_back(std::move(oj));
      }
      j["options"] = std::move(opts);
    }
    if (q.score_distribution) {
      const auto& d = *q.score_distribution;
      ojson dj = ojson::object();
      dj["full_score_count"] = d.full_score_count;
      dj["partial_score_count"] = d.partial_score_count;
      dj["zero_score_count"] = d.zero_score_count;
      dj["average_score"] = model::JsonNumber(d.average_score);
      dj["max_score"] = model::JsonNumber(d.max_score);
      j["score_distribution"] = std::move(dj);
    }
    list.push_back(std::move(j));
  }

  ojson out = ojson::object();
  out["metadata"] = std::move(meta);
  out["stats"] = std::move(st);
  out["items"] = std::move(list);
  return out;
}

AnalysisService::AnalysisService(std::shared_ptr<database::DB> db) : db_(std::move(db)) {}

ScheduleAnalysisResult AnalysisService::GenerateItemAnalysis(const Caller& caller, std::uint64_t schedule_id) {
  // Reach is checked in its own run, and the unchecked overload then loads the data in a separate
  // transaction.
  db_->Run([&](pqxx::transaction_base& tx) { RequireSchedule(tx, ResultsReach(tx, caller), schedule_id); });
  return GenerateItemAnalysis(schedule_id);
}

ScheduleAnalysisResult AnalysisService::GenerateItemAnalysis(std::uint64_t schedule_id) {
  std::vector<repo::FinishedSession> sessions;
  std::optional<repo::ScheduleHeading> heading;
  std::vector<model::Question> questions;
  bool no_banks = false;
  db_->Tx([&](pqxx::transaction_base& tx) {
    sessions = repo::FinishedSessionsOf(tx, schedule_id);
    heading = repo::HeadingOf(tx, schedule_id);
    // A missing heading or no finished sessions ends the read before the banks are looked up.
    if (!heading || sessions.empty()) return;
    auto banks = repo::PoolBankIDs(tx, schedule_id);
    if (banks.empty()) {
      no_banks = true;
      return;
    }
    questions = repo::QuestionsOfBanks(tx, banks);
  });
  if (!heading) throw service::NotFound(kRecordNotFound);

  ScheduleAnalysisResult result;
  result.metadata.schedule_id = heading->id;
  result.metadata.schedule_title = heading->title;
  result.metadata.subject_name = heading->subject_name;
  result.metadata.teacher_name = heading->teacher_name;
  result.metadata.teacher_nip = heading->teacher_nip;
  // With no finished sessions the result carries only metadata, before the bank check, so a
  // schedule without banks throws only once sessions exist.
  if (sessions.empty()) return result;
  if (no_banks) throw std::runtime_error(kNoBanks);

  // Ranked: highest total first, equal totals by ascending session id.
  std::vector<Taker> takers;
  takers.reserve(sessions.size());
  for (const auto& s : sessions) takers.push_back(ReadTaker(s));
  // Ties on total are broken by ascending session id, so the upper and lower groups do not depend
  // on the order the sessions were read.
  std::stable_sort(takers.begin(), takers.end(), [](const Taker& a, const Taker& b) {
    if (a.total != b.total) return a.total > b.total;
    return a.id < b.id;
  });

  auto& st = result.stats;
  const auto n = static_cast<std::int64_t>(takers.size());
  st.total_participants = n;
  double sum = 0;
  // takers is non-empty here because an empty session list has already returned.
  st.max_score = takers.front().total;
  st.min_score = takers.front().total;
  for (const auto& t : takers) {
    sum += t.total;
    st.max_score = std::max(st.max_score, t.total);
    st.min_score = std::min(st.min_score, t.total);
  }
  st.avg_score = sum / static_cast<double>(n);

  for (const auto& q : questions) {
    // The ranked sessions that held this question.
    std::vector<const Taker*> held;
    for (const auto& t : takers) {
      // held is filled in rank order, which the upper and lower group cut below relies on.
      if (t.holds.count(q.id)) held.push_back(&t);
    }
    const auto nq = static_cast<std::int64_t>(held.size());
    // A session scores on the question only with an entry whose score is above 0.
    auto scored = [&](const Taker* t) {
      auto it = t->entries.find(q.id);
      return it != t->entries.end() && it->second.score > 0;
    };

    QuestionAnalysis item;
    item.question_id = q.id;
    item.type = q.type;
    item.weight = q.weight;
    item.takers = nq;
    item.preview = CutUtf8(stripAnalysisHTML(q.content), 120);

    std::unordered_map<std::uint64_t, std::int64_t> counts;
    std::vector<double> scores;
    for (const auto* t : held) {
      auto it = t->entries.find(q.id);
      // A held session without an entry is left out of scores and correct_count but stays in nq.
      if (it == t->entries.end()) continue;
      scores.push_back(it->second.score);
      if (it->second.score > 0) ++item.correct_count;
      for (auto id : it->second.named_options) ++counts[id];
    }

    // For example, 18 scored of 30 held gives P = 0.6, Sedang; exactly 0.7 or 0.3 is also Sedang.
    item.difficulty_index = nq > 0 ? static_cast<double>(item.correct_count) / static_cast<double>(nq) : 0;
    const double p = item.difficulty_index;
    if (p > 0.7) {
      item.difficulty_label = "Mudah";
      ++st.easy_count;
    } else if (p < 0.3) {
      item.difficulty_label = "Sukar";
      ++st.hard_count;
    } else {
      item.difficulty_label = "Sedang";
      ++st.medium_count;
    }

    double d = 0;
    if (nq > 0) {
      // For example, with nq = 10 the group size is 3: held[0..2] are upper and held[9..7] lower.
      // Three upper and one lower scoring give (3-1)/3 ≈ 0.67, Sangat Baik. With no held session,
      // D stays 0 and the item counts as revised.
      const auto g = GroupSize(nq);
      std::int64_t upper = 0, lower = 0;
      for (std::int64_t i = 0; i < g; ++i) {
        if (scored(held[static_cast<std::size_t>(i)])) ++upper;
        if (scored(held[static_cast<std::size_t>(nq - 1 - i)])) ++lower;
      }
      d = std::clamp(static_cast<double>(upper - lower) / static_cast<double>(g), -1.0, 1.0);
    }
    item.discrimination_index = d;
    Verdict v = VerdictOf(d);
    item.discrimination_label = v.label;
    item.recommendation = v.recommendation;
    if (v.counter == 0) ++st.accepted_count;
    if (v.counter == 1) ++st.revised_count;
    if (v.counter == 2) ++st.rejected_count;
    // An extreme P replaces the recommendation text but not the counters, and rejected items keep
    // their own text; D 0.5 with P 0.95 counts as accepted yet reads "Terlalu Mudah".
    if (v.counter != 2) {
      if (p < 0.15) {
        item.recommendation = "⚠️ Terlalu Sukar (Revisi)";
      } else if (p > 0.9) {
        item.recommendation = "⚠️ Terlalu Mudah (Revisi)";
      }
    }

    std::int64_t order = 0;
    for (const auto& o : q.options) {
      OptionAnalysis oa;
      oa.id = o.id;
      oa.text = CutUtf8(stripAnalysisHTML(o.option_text), 100);
      oa.pair_text = stripAnalysisHTML(o.pair_text);
      oa.is_correct = o.is_correct;
      oa.score = o.score;
      // order is the 1-based position in the question's option list.
      oa.order = ++order;
      auto c = counts.find(o.id);
      oa.count = c == counts.end() ? 0 : c->second;
      // Sessions can name several options, or one option twice, so the percentages of a question
      // can add up to more than 100.
      oa.percentage = nq > 0 ? static_cast<double>(oa.count) / static_cast<double>(nq) * 100.0 : 0;
      item.options.push_back(std::move(oa));
    }
    AddSpread(q, held, item.options);
    // share is worked out after AddSpread so that rows with a spread take right_percentage.
    for (auto& o : item.options) o.share = OptionShare(o);

    if (q.type == "essay" || q.type == "short_answer") {
      ScoreDistributionAnalysis dist;
      double total = 0;
      for (double s : scores) {
        total += s;
        if (s > dist.max_score) dist.max_score = s;
        // Full score means at least 80% of the weight; for weight 10, 8 is full and 5 is partial.
        // With a weight of 0 or less nobody is full.
        if (q.weight > 0 && s >= 0.8 * q.weight) {
          ++dist.full_score_count;
        } else if (s > 0) {
          ++dist.partial_score_count;
        } else {
          ++dist.zero_score_count;
        }
      }
      // The average divides by every held session, so a session with no entry counts as 0.
      dist.average_score = nq > 0 ? total / static_cast<double>(nq) : 0;
      // Held sessions without an entry are added to the zero count, so the three counts add up to
      // nq.
      if (nq > dist.full_score_count + dist.partial_score_count + dist.zero_score_count)
        dist.zero_score_count = nq - dist.full_score_count - dist.partial_score_count;
      item.score_distribution = dist;
    }
    result.items.push_back(std::move(item));
  }
  // Every pool question yields an item, including those no session held.
  st.total_questions = static_cast<std::int64_t>(result.items.size());
  return result;
}

}  // namespace analytics
