// The first load of the exam runner: the draw and the runner payload.

#include <algorithm>
#include <nlohmann/json.hpp>
#include <pqxx/pqxx>
#include <set>
#include <stdexcept>

#include "internal/database/database.h"
#include "internal/repository/exam/answers_repository.h"
#include "internal/repository/exam/exam_repository.h"
#include "internal/service/errors.h"
#include "internal/service/exam/device_lock.h"
#include "internal/service/exam/exam_runner_service.h"
#include "internal/service/exam/question_draw.h"
#include "internal/service/exam/runner_payload.h"

namespace exam {

namespace {

using nlohmann::ordered_json;

// An unset time is written as JSON null, otherwise as RFC 3339 text.
ordered_json TimeOrNull(const model::OptTime& t) {
  return t ? ordered_json(model::FormatRFC3339(*t)) : ordered_json(nullptr);
}

// Whole seconds from now to the session's deadline, 0 once it has passed.
std::int64_t RemainingSeconds(const model::ExamSession& s, const model::Schedule& sch, model::Time now) {
  using std::chrono::minutes;
  // A session not yet started counts from now, so it reports its full time. For example, with a
  // start of 09:00, 90 minutes and 5 extra, the deadline is 10:35; a strict end of 10:00 moves it
  // to 10:05, and at 10:00 this returns 300.
  const model::Time start = s.started_at.value_or(now);
  model::Time deadline = start + minutes(sch.duration_minutes) + minutes(s.extra_time);
  if (sch.strict_end_time) {
    const model::Time strict = sch.end_datetime + minutes(s.extra_time);
    if (strict < deadline) deadline = strict;
  }
  if (deadline <= now) return 0;
  // duration_cast truncates, so 59.9 seconds left reports 59.
  return std::chrono::duration_cast<std::chrono::seconds>(deadline - now).count();
}

}  // namespace

// pools_ keeps one pool per schedule; the lambda reads it from the database in a non-transaction
// whenever pools_ runs it.
std::shared_ptr<const QuestionPool> ExamRunnerService::Pool(std::uint64_t schedule_id) {
  return pools_.Get(
      schedule_id, [&] { return db_->Run([&](pqxx::nontransaction& n) { return LoadQuestionPool(n, schedule_id); }); });
}

ordered_json ExamRunnerService::PrepareRunnerDataByID(std::uint64_t session_id, std::uint64_t caller_id,
                                                      const std::string& device) {
  auto [session, student] = db_->Run([&](pqxx::nontransaction& n) {
    auto s = repository::exam::FindSession(n, session_id);
    std::optional<model::Student> st;
    if (s) st = repository::exam::FindStudent(n, s->student_id);
    return std::make_pair(std::move(s), std::move(st));
  });
  // The checks run in order: a missing session is 404, another student's session is forbidden, and
  // a device the lock refuses throws LockedElsewhere. The epoch is taken only after all three
  // pass.
  if (!session) throw service::NotFound(kSessionMissing);
  if (session->student_id != caller_id) throw service::Forbidden("Access denied");
  if (!DeviceMayUse(session->device_id, device)) throw LockedElsewhere();
  // Each load answers in an epoch of its own, after every load before it.
  auto epoch = db_->Tx([&](pqxx::work& tx) { return repository::exam::NextRunnerEpoch(tx, session_id); });
  // An empty result from NextRunnerEpoch is answered as a missing session.
  if (!epoch) throw service::NotFound(kSessionMissing);
  // The new epoch goes into the in-memory copy so that the payload below carries it.
  session->runner_epoch = static_cast<std::int64_t>(*epoch);
  return PrepareRunnerData(*session, student);
}

SessionProgress ExamRunnerService::ProgressWithDraw(const model::ExamSession& session,
                                                    const model::Schedule& schedule) {
  // Fast path without the lock, for a session whose order is already stored.
  SessionProgress progress = answers_->Current(session);
  if (!progress.sequence.empty()) return progress;

  // Two loads of a new session (two tabs, a fast reload) draw once: the
  // second finds the first one's order once it holds the lock.
  auto guard = locks_->Lock(session.id);
  // The caller's session copy may predate another load's draw, so the row is read again under the
  // lock.
  auto fresh = db_->Run([&](pqxx::nontransaction& n) { return repository::exam::FindSession(n, session.id); });
  if (!fresh) throw service::NotFound(kSessionMissing);
  progress = answers_->Current(*fresh);
  if (!progress.sequence.empty()) return progress;

  auto pool = Pool(schedule.id);
  random_order::Engine rng(opt_.seed());
  auto sequence = DrawQuestionSequence(*pool, schedule.random_questions, schedule.type_order, rng);
  if (sequence.empty()) {
    // Nothing to draw yet: the next load reads the banks afresh and tries again.
    pools_.Forget(schedule.id);
    return progress;
  }
  auto blank = BlankAnswers(sequence);
  // The order and blank answers are stored before the lock is released, so a waiting load finds
  // them. The return value is what was stored.
  answers_->Replace(session.id, sequence, blank);
  return {std::move(sequence), std::move(blank)};
}

ordered_json ExamRunnerService::PrepareRunnerData(const model::ExamSession& session,
                                                  const std::optional<model::Student>& student) {
  auto [schedule, logout_code] = db_->Run([&](pqxx::nontransaction& n) {
    auto found = repository::exam::FindSchedule(n, session.schedule_id);
    return std::make_pair(std::move(found), SettingValue(n, "cbt_logout_code_enabled"));
  });
  // A session whose schedule is gone cannot be prepared.
  if (!schedule) throw std::runtime_error("record not found");
  // The global switch counts as on only for the text "1" or "true"; a missing setting means off.
  const bool logout_code_on = logout_code && (*logout_code == "1" || *logout_code == "true");

  SessionProgress progress = ProgressWithDraw(session, *schedule);

  // Questions come from the shared pool; ids it lacks (a bank unlinked after
  // the draw) are read on their own, and ids that no longer exist are skipped.
  // Without a sequence there is nothing to look up.
  std::shared_ptr<const QuestionPool> pool =
      progress.sequence.empty() ? std::make_shared<const QuestionPool>() : Pool(schedule->id);
  QuestionPool extra;
  {
    std::vector<std::uint64_t> missing;
    for (auto id : progress.sequence) {
      if (!pool->Question(id)) missing.push_back(id);
    }
    if (!missing.empty()) {
      db_->Run([&](pqxx::nontransaction& n) {
        auto rows = repository::exam::QuestionsByIDs(n, missing);
        std::set<std::uint64_t> passage_ids;
        for (const auto& q : rows) {
          // Only passages that the pool lacks are fetched; a passage_id of 0 means the question
          // has none.
          if (q.passage_id && !pool->Passage(q.passage_id)) passage_ids.insert(q.passage_id);
        }
        extra.Add(std::move(rows), repository::exam::PassagesByIDs(n, {passage_ids.begin(), passage_ids.end()}));
      });
    }
  }
  // Looks in the shared pool first, then in the rows fetched for this load; nullptr means the
  // question no longer exists.
  auto question = [&](std::uint64_t id) -> const QuestionRow* {
    if (const auto* q = pool->Question(id)) return q;
    return extra.Question(id);
  };
  auto passage = [&](std::uint64_t id) -> const PassageRow* {
    if (const auto* p = pool->Passage(id)) return p;
    return extra.Passage(id);
  };

  const auto now = opt_.clock();
  ordered_json data = ordered_json::object();

  ordered_json s = ordered_json::object();
  s["id"] = session.id;
  s["status"] = session.status;
  s["started_at"] = TimeOrNull(session.started_at);
  s["extra_time"] = session.extra_time;
  s["ip_address"] = session.ip_address;
  s["device_id"] = session.device_id;
  // The load's epoch: the runner gives its answers in it (live_sessions.h).
  s["epoch"] = session.runner_epoch;
  data["session"] = std::move(s);

  ordered_json sch = ordered_json::object();
  sch["id"] = schedule->id;
  sch["title"] = schedule->title;
  // The title is sent under both "title" and "name".
  sch["name"] = schedule->title;
  sch["duration_minutes"] = schedule->duration_minutes;
  sch["remaining_seconds"] = RemainingSeconds(session, *schedule, now);
  sch["must_answer_all"] = schedule->must_answer_all;
  sch["strict_end_time"] = schedule->strict_end_time;
  sch["prevent_cheating"] = schedule->prevent_cheating;
  sch["show_result"] = schedule->show_result;
  sch["show_explanation"] = schedule->show_explanation;
  // The logout code is required only when both the schedule and the global setting ask for it.
  sch["require_logout_code"] = schedule->require_logout_code && logout_code_on;
  data["schedule"] = std::move(sch);

  PayloadContext ctx;
  ctx.session_id = session.id;
  ctx.random_options = schedule->random_options;
  ctx.option_ids = option_ids_.get();
  // A negative restored epoch is clamped to 0 before the unsigned cast, so -1 becomes 0.
  ctx.restored_epoch = static_cast<std::uint64_t>(std::max<std::int64_t>(0, session.restored_epoch));
  data["questions"] = RunnerQuestions(progress.sequence, question, passage, progress.answers, ctx);

  if (student) {
    // A student without a group gets "" in both group and class_name.
    const std::string class_name = student->group ? student->group->name : "";
    ordered_json p = ordered_json::object();
    p["id"] = student->id;
    p["name"] = student->name;
    p["nis"] = student->student_code;
    p["group"] = class_name;
    p["class_name"] = class_name;
    p["room"] = student->room_name;
    p["session"] = student->session_name;
    p["photo_path"] = student->photo_path;
    data["participant"] = std::move(p);
  }
  return data;
}

}  // namespace exam
