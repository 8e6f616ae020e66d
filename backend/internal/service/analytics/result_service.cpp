/*
 * Serves a schedule's results: a ranked page of its sessions, the review of one session, and its
 * rescoring. Each method first builds the caller's Reach and checks it inside a database run, then
 * shapes the rows outside that run. GetResults takes a ResultRanks shared across pages, so ranks
 * carry on from page to page. The review judges each answer twice: once for its own score, and
 * once for the outcome the scoring rules count.
 */
#include "internal/service/analytics/result_service.h"

#include <algorithm>
#include <pqxx/pqxx>
#include <unordered_map>

#include "internal/database/database.h"
#include "internal/model/jsonutil.h"
#include "internal/repository/analytics/pool_repository.h"
#include "internal/repository/analytics/result_repository.h"
#include "internal/service/analytics/review_rules.h"
#include "internal/service/errors.h"
#include "internal/service/exam/exam_records.h"
#include "internal/service/exam/scoring_engine.h"
#include "internal/service/exam/scoring_rules.h"

namespace analytics {

namespace repo = repository::analytics;
using ojson = nlohmann::ordered_json;

ojson ParticipantResult::ToJSON() const {
  ojson j = ojson::object();
  j["session_id"] = session_id;
  j["student_name"] = student_name;
  j["student_code"] = student_code;
  j["group_name"] = group_name;
  j["room"] = room;
  // An absent total or rank becomes JSON null, not 0.
  j["total_score"] = total_score ? model::JsonNumber(*total_score) : ojson();
  j["status"] = status;
  j["rank"] = rank ? ojson(*rank) : ojson();
  return j;
}

ResultService::ResultService(std::shared_ptr<database::DB> db, std::shared_ptr<exam::DefaultScoringEngine> engine)
    : db_(std::move(db)), engine_(std::move(engine)) {}

repository::Page<ParticipantResult> ResultService::GetResults(const Caller& caller, std::uint64_t schedule_id,
                                                              const std::optional<repo::ResultKey>& after,
                                                              repository::PageBound bound, ResultRanks& ranks,
                                                              repo::ResultKey* last) {
  repository::Page<repo::ResultRow> rows;
  db_->Run([&](pqxx::transaction_base& tx) {
    const Reach reach = ResultsReach(tx, caller);
    RequireSchedule(tx, reach, schedule_id);
    // reach.classes narrows the rows to an operator's students; an empty list keeps them all.
    rows = repo::ResultsOf(tx, schedule_id, reach.classes, after, bound);
  });
  // The page end is read from the repository rows before they are moved, and only for a non-empty
  // page; otherwise last keeps its previous value.
  if (last != nullptr && !rows.items.empty()) *last = rows.items.back().key;
  repository::Page<ParticipantResult> page;
  page.more = rows.more;
  std::vector<ParticipantResult>& out = page.items;
  out.reserve(rows.items.size());
  for (auto& r : rows.items) {
    ParticipantResult p;
    p.session_id = r.session_id;
    p.total_score = r.total_score;
    // Ranks are handed out in row order, so pages must be fetched in sequence with the same ranks.
    // A running session's empty total takes no rank and uses up no place.
    p.rank = ranks.Next(p.total_score);
    p.status = std::move(r.status);
    // Without a student every text field shows "-". Otherwise a blank group shows "-" and the room
    // repeats the group name.
    if (!r.has_student) {
      p.student_name = p.student_code = p.group_name = p.room = "-";
    } else {
      p.student_name = std::move(r.student_name);
      p.student_code = std::move(r.student_code);
      p.group_name = r.group_name.empty() ? "-" : r.group_name;
      p.room = p.group_name;
    }
    out.push_back(std::move(p));
  }
  return page;
}

ojson ResultService::GetSessionReview(const Caller& caller, std::uint64_t session_id) {
  std::optional<repo::ReviewRow> row;
  exam::AnswerMap answers;
  std::vector<model::Question> questions;
  db_->Run([&](pqxx::transaction_base& tx) {
    // The reach check runs before any review data is read; for an unlimited reach a missing
    // session is already NotFound here.
    RequireSession(tx, ResultsReach(tx, caller), session_id);
    row = repo::ReviewOf(tx, session_id);
    if (!row) return;
    answers = exam::ParseAnswers(row->answers);
    std::vector<std::uint64_t> ids;
    for (const auto& [id, _] : answers) ids.push_back(id);
    questions = repo::QuestionsByIDs(tx, ids);
  });
  // ReviewOf can still find nothing, and that becomes NotFound once the run has ended.
  if (!row) throw service::NotFound(kRecordNotFound);

  std::unordered_map<std::uint64_t, model::Question*> by_id;
  for (auto& q : questions) by_id[q.id] = &q;
  std::vector<model::Question*> order;
  // Questions follow the stored sequence, skipping ids with no fetched question and any repeats.
  // For example, sequence 7,3,7 with questions 3 and 7 gives 7,3.
  for (auto id : exam::ParseQuestionSequence(row->question_sequence)) {
    auto it = by_id.find(id);
    if (it != by_id.end() && std::find(order.begin(), order.end(), it->second) == order.end())
      order.push_back(it->second);
  }
  // With no usable sequence, the questions keep the order the repository returned.
  if (order.empty()) {
    for (auto& q : questions) order.push_back(&q);
  }

  const exam::VoidedMap voided = exam::VoidedByQuestion(exam::ParseVoidedQuestions(row->voided_questions));
  exam::OutcomeCounts counts;
  ojson items = ojson::array();
  for (auto* q : order) {
    // Matching rows are normalized in place before either judgement reads the question.
    exam::NormalizeMatchingRows(*q);
    const auto& a = answers[q->id];
    auto judged = JudgeForReview(*q, a);
    // The outcome comes from the scoring rules and the voided questions, apart from
    // JudgeForReview, and only the outcome feeds the counts.
    const exam::Outcome outcome = exam::JudgeOutcome(q, &a, voided, q->id);
    counts.Add(outcome);
    ojson item = ojson::object();
    item["question_id"] = q->id;
    item["text"] = q->content;
    item["type"] = q->type;
    item["weight"] = model::JsonNumber(q->weight);
    ojson options = ojson::array();
    for (const auto& o : q->options) options.push_back(o);
    item["options"] = std::move(options);
    item["selected_option_id"] = a.selected_option_id ? ojson(*a.selected_option_id) : ojson();
    item["essay_answer"] = a.essay_answer ? ojson(*a.essay_answer) : ojson();
    item["score"] = model::JsonNumber(judged.score);
    item["is_correct"] = judged.is_correct;
    item["outcome"] = exam::OutcomeText(outcome);
    items.push_back(std::move(item));
  }

  ojson d = ojson::object();
  d["session_id"] = row->session_id;
  d["student_name"] = row->student_name;
  d["student_code"] = row->student_code;
  d["total_score"] = row->total_score ? model::JsonNumber(*row->total_score) : ojson();
  d["start_time"] = row->start_time;
  d["end_time"] = row->end_time;
  d["duration"] = row->duration;
  d["items"] = std::move(items);
  ojson c = ojson::object();
  c["correct"] = counts.correct;
  c["partial"] = counts.partial;
  c["wrong"] = counts.wrong;
  c["unanswered"] = counts.unanswered;
  d["counts"] = std::move(c);
  return d;
}

double ResultService::RecalculateTotalScore(const Caller& caller, std::uint64_t session_id) {
  // Reach is checked in its own run; the engine then computes and saves the score outside it.
  db_->Run([&](pqxx::transaction_base& tx) { RequireSession(tx, ResultsReach(tx, caller), session_id); });
  return engine_->CalculateAndSaveScore(session_id);
}

}  // namespace analytics
