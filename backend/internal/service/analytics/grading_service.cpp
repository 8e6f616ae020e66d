/*
 * Serves essay grading. It lists schedules with essays, groups the finished sessions' essay
 * answers by question, checks and stores single grades, and picks the answers a batch should
 * grade. CheckGradable and SaveGrade both go through Store. Store runs every access and
 * gradability check in one transaction on the locked session row. Only when given a grade does it
 * write the answer entry and rescore the session through the scoring engine. BatchJobs builds on
 * GetGroupedEssayAnswers and leaves out answers graded "manual".
 */
#include "internal/service/analytics/grading_service.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <pqxx/pqxx>
#include <thread>

#include "internal/database/database.h"
#include "internal/model/jsonutil.h"
#include "internal/repository/analytics/grading_repository.h"
#include "internal/repository/analytics/pool_repository.h"
#include "internal/repository/exam/scoring_repository.h"
#include "internal/repository/monitoring/monitoring_repository.h"
#include "internal/service/analytics/result_service.h"
#include "internal/service/errors.h"
#include "internal/service/exam/exam_records.h"
#include "internal/service/exam/scoring_engine.h"
#include "internal/service/exam/session_locks.h"

namespace analytics {

namespace repo = repository::analytics;
using ojson = nlohmann::ordered_json;

ojson GroupedEssayAnswer::ToJSON() const {
  ojson j = ojson::object();
  j["session_id"] = session_id;
  j["question_id"] = question_id;
  j["question"] = {{"text", question_text}, {"key", key}, {"max_score", model::JsonNumber(max_score)}};
  j["student"] = {{"name", student_name}, {"nis", student_nis}};
  j["answer"] = answer;
  j["score"] = model::JsonNumber(score);
  j["ai_feedback"] = ai_feedback;
  j["matched_points"] = matched_points;
  j["missed_points"] = missed_points;
  j["confidence"] = confidence;
  // Who graded it ("manual" for a teacher): the screen asks before an AI grade replaces a teacher's.
  j["graded_by"] = graded_by;
  return j;
}

ojson BatchGradingResult::ToJSON() const {
  ojson j = ojson::object();
  j["session_id"] = session_id;
  j["question_id"] = question_id;
  // A missing result is written as JSON null; the error key appears only when there is an error.
  j["result"] = result ? result->ToJSON() : ojson();
  if (!error.empty()) j["error"] = error;
  return j;
}

GradingService::GradingService(std::shared_ptr<database::DB> db, std::shared_ptr<exam::DefaultScoringEngine> engine,
                               std::shared_ptr<exam::SessionLocks> locks)
    : db_(std::move(db)), engine_(std::move(engine)), locks_(std::move(locks)) {}

ojson GradingService::GetSchedulesWithEssays(const Caller& caller) {
  std::optional<std::uint64_t> user;
  // Roles that see every schedule pass no user id, so the repository does not narrow the list.
  if (!SeesEverySchedule(caller.role)) user = caller.id;
  auto list = db_->Run([&](pqxx::transaction_base& tx) { return repo::SchedulesWithEssays(tx, user); });
  ojson out = ojson::array();
  for (const auto& s : list) out.push_back(s);
  return out;
}

bool GradingService::CanAccessScheduleGrading(const Caller& caller, std::uint64_t schedule_id) {
  if (SeesEverySchedule(caller.role)) return true;
  return db_->Run([&](pqxx::transaction_base& tx) { return repo::MayGrade(tx, schedule_id, caller.id); });
}

std::map<std::uint64_t, std::vector<GroupedEssayAnswer>> GradingService::GetGroupedEssayAnswers(
    const Caller& caller, std::uint64_t schedule_id) {
  std::vector<repo::GradingSession> sessions;
  std::vector<model::Question> questions;
  db_->Run([&](pqxx::transaction_base& tx) {
    // Sessions are narrowed to the caller's reach. With none, the questions are never read and the
    // map comes back empty.
    sessions = repo::FinishedSessionsWithStudents(tx, schedule_id, ResultsReach(tx, caller).classes);
    if (sessions.empty()) return;
    for (auto& q : repo::SchedulePoolQuestions(tx, schedule_id)) {
      if (q.type == "essay") questions.push_back(std::move(q));
    }
  });
  std::map<std::uint64_t, std::vector<GroupedEssayAnswer>> out;
  for (const auto& s : sessions) {
    // Stored answers that are empty count as an empty object. Answers that cannot be parsed, or
    // that are not an object, skip that session without throwing, because parse is called with
    // exceptions off.
    auto parsed = nlohmann::json::parse(s.answers.empty() ? "{}" : s.answers, nullptr, false);
    if (!parsed.is_object()) continue;
    const exam::AnswerMap answers = exam::AnswersFromJson(parsed);
    for (const auto& q : questions) {
      auto it = answers.find(q.id);
      // Only questions the student answered with an essay_answer produce an entry, so a question
      // nobody answered gets no key in the map.
      if (it == answers.end() || !it->second.essay_answer) continue;
      const auto& a = it->second;
      GroupedEssayAnswer g;
      g.session_id = s.id;
      g.question_id = q.id;
      g.question_text = q.content;
      // The explanation is used as the grading key; answer_key is used only when the explanation
      // is empty.
      g.key = q.explanation.empty() ? q.answer_key : q.explanation;
      g.max_score = q.weight;
      g.student_name = s.student_name;
      g.student_nis = s.student_code;
      g.answer = *a.essay_answer;
      g.score = a.score_obtained;
      g.ai_feedback = a.ai_feedback;
      g.matched_points = a.matched_points;
      g.missed_points = a.missed_points;
      g.confidence = a.confidence;
      g.graded_by = a.graded_by;
      out[q.id].push_back(std::move(g));
    }
  }
  return out;
}

bool GradingService::Store(const Caller& caller, std::uint64_t session_id, std::uint64_t question_id,
                           const Grade* grade, const std::string& graded_by, bool keep_teacher, std::string* previous) {
  std::optional<exam::SessionLocks::Guard> guard;
  // The session lock is taken only for a write, and a check with a null grade runs without it. The
  // guard stays held until the transaction below has returned.
  if (locks_ && grade) guard.emplace(locks_->Lock(session_id));
  return db_->Tx([&](pqxx::transaction_base& tx) {
    auto rows = repository::exam::LockSessionsForScoring(tx, {session_id});
    if (rows.empty()) throw service::NotFound(kRecordNotFound);
    const auto& row = rows.front();
    if (!SeesEverySchedule(caller.role) && !repo::MayGrade(tx, row.schedule_id, caller.id))
      throw service::Forbidden(kGradingRefused);
    // An empty class list means no class limit; otherwise the session's group must lie in the
    // caller's classes.
    if (const Reach reach = ResultsReach(tx, caller); !reach.classes.empty()) {
      const auto scope = repository::monitoring::SessionScopes(tx, {session_id});
      if (scope.empty() || !reach.InClasses(scope.front().group_id)) throw service::Forbidden(kGradingRefused);
    }
    if (row.status != "finished") throw service::BadRequest(kNotFinished);

    auto parsed = nlohmann::json::parse(row.answers.empty() ? "{}" : row.answers, nullptr, false);
    if (!parsed.is_object())
      throw std::runtime_error("answers of exam session " + std::to_string(session_id) + " are not a JSON object");
    exam::AnswerMap answers = exam::AnswersFromJson(parsed);
    auto sequence = exam::ParseQuestionSequence(row.question_sequence);
    // With a question sequence, the question must appear in it; without one, an existing answer
    // entry is enough.
    const bool held = sequence.empty() ? answers.count(question_id) > 0
                                       : std::find(sequence.begin(), sequence.end(), question_id) != sequence.end();
    auto questions = repository::exam::QuestionsForScoring(tx, {question_id});
    auto q = questions.find(question_id);
    if (!held || q == questions.end() || (q->second.type != "essay" && q->second.type != "short_answer"))
      throw service::BadRequest(kNotGradable);
    const auto found = answers.find(question_id);
    const std::string before = found == answers.end() ? "" : found->second.graded_by;
    if (previous) *previous = before;
    // A pure check stops here after filling previous, so the transaction writes nothing.
    if (!grade) return false;
    if (keep_teacher && before == "manual") return false;

    // The score is clamped to the range 0 to weight, and a weight of 0 or less lifts the cap. For
    // example, with weight 10 a score of 12 becomes 10 and -3 becomes 0.
    double score = grade->score;
    if (q->second.weight > 0 && score > q->second.weight) score = q->second.weight;
    if (score < 0) score = 0;
    auto& entry = answers[question_id];
    entry.score_obtained = score;
    // Empty feedback or confidence, and missing point lists, leave what the entry already held.
    if (!grade->feedback.empty()) entry.ai_feedback = grade->feedback;
    if (!grade->confidence.empty()) entry.confidence = grade->confidence;
    if (grade->matched_points) entry.matched_points = *grade->matched_points;
    if (grade->missed_points) entry.missed_points = *grade->missed_points;
    entry.graded_by = graded_by;
    // Rescoring runs in the same transaction, so the grade and the session's new total commit
    // together or not at all.
    engine_->ScoreInTransaction(tx, session_id, &answers);
    return true;
  });
}

std::string GradingService::CheckGradable(const Caller& caller, std::uint64_t session_id, std::uint64_t question_id) {
  std::string previous;
  Store(caller, session_id, question_id, nullptr, "", false, &previous);
  return previous;
}

bool GradingService::SaveGrade(const Caller& caller, std::uint64_t session_id, std::uint64_t question_id,
                               const Grade& grade, const std::string& graded_by, bool keep_teacher) {
  return Store(caller, session_id, question_id, &grade, graded_by, keep_teacher, nullptr);
}

std::vector<GroupedEssayAnswer> GradingService::BatchJobs(const Caller& caller, std::uint64_t schedule_id,
                                                          std::optional<std::uint64_t> question_id,
                                                          std::size_t* skipped) {
  // Schedule access is checked first; the grouped answers are then narrowed further by the
  // caller's class reach.
  if (!CanAccessScheduleGrading(caller, schedule_id)) throw service::Forbidden(kGradingRefused);
  std::vector<GroupedEssayAnswer> jobs;
  std::size_t kept = 0;
  for (auto& [qid, list] : GetGroupedEssayAnswers(caller, schedule_id)) {
    // A question_id of 0 counts as no filter, the same as an empty optional.
    if (question_id && *question_id != 0 && qid != *question_id) continue;
    for (auto& g : list) {
      if (g.graded_by == "manual") {
        ++kept;
        continue;
      }
      jobs.push_back(std::move(g));
    }
  }
  // skipped may be null, in which case the count is dropped.
  if (skipped) *skipped = kept;
  return jobs;
}

}  // namespace analytics
