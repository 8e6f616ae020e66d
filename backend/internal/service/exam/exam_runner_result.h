#pragma once
// The student's result page and answer explanation, computed from the stored
// exam session (total, sequence, answers) and the schedule's settings.
//
// Departures, for the school's sake:
// - the counts follow the one rule of every screen and workbook (Outcome in
//   scoring_rules.h): correct_answers (full points), partial_answers (some),
//   wrong_answers (an answer without points) and unanswered add up to
//   total_questions, over every question type, so they agree with the score;
//   the explanation says the same of each question (`outcome`);
// - with show_result off, the result leaves out total_score, passed, mid and
//   both counts, so hidden scores do not reach the browser; so does the
//   result of a session that is not finished, which would otherwise tell a
//   running student whether the answers he synced are right;
// - the explanation shows keys only for a finished session;
// - the result names the session's `status`, so a page opened while the
//   session goes on (a proctor reopened it) says so.

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>

#include "internal/model/timeutil.h"

namespace database {
class DB;
}

namespace exam {

class ExamResultService {
 public:
  explicit ExamResultService(std::shared_ptr<database::DB> db, model::Clock clock = model::SystemClock());

  // service::NotFound for a missing session, service::Forbidden for another
  // student's (caller 0: no owner check).
  nlohmann::ordered_json GetResultStats(std::uint64_t session_id, std::uint64_t caller);
  // As above, and service::NotFound ("pembahasan belum diizinkan ...",
  // "pembahasan hanya dapat diakses ...", "sesi ujian belum selesai") where the
  // explanation may not be shown.
  nlohmann::ordered_json GetExplanation(std::uint64_t session_id, std::uint64_t caller);

  // Called with the session before its result is read: waits (briefly) while
  // the session's scoring is queued or running, so a result page opened
  // right after the finish shows the score instead of a total not yet
  // written. Set once while wiring, before requests are served.
  void AwaitScoringWith(std::function<void(std::uint64_t)> await) { await_scoring_ = std::move(await); }

 private:
  std::shared_ptr<database::DB> db_;
  model::Clock clock_;
  std::function<void(std::uint64_t)> await_scoring_;
};

}  // namespace exam
