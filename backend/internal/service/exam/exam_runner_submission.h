#pragma once
// What a running exam sends: answer syncs, violation reports and the finish.
//
// Syncs change only the live state (live_sessions.h): a warm sync takes the
// session lock once and touches no database. The finish writes the answers,
// the finished status, finished_at and a pending-scoring row in one statement
// shared with the finishes of the same moment (finish_batcher.h) and answers
// only after it committed; the scoring pool scores the session afterwards.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/model/timeutil.h"
#include "internal/service/exam/broadcasts.h"
#include "internal/service/exam/finish_batcher.h"
#include "internal/service/exam/live_sessions.h"

namespace database {
class DB;
}
namespace master_data {
class SettingService;
}

namespace rate {
class KeyedLimit;
}

namespace exam {

struct SubmissionOptions {
  // Saves later than deadline + grace are not stored.
  std::chrono::nanoseconds deadline_grace = std::chrono::seconds(60);
  // A finish that says the time ran out skips the proctor code only when the
  // deadline is at most this far away.
  std::chrono::nanoseconds timeout_tolerance = std::chrono::seconds(5);
  // Violation reports stored as rows per session and second; the rest are
  // counted (toward the blur limit) but not stored.
  std::size_t stored_violations_per_second = 3;
  // After a proctor's stop the device's last copy (the answers it had not
  // sent yet) is still taken for this long, counted from the stop: a phone
  // offline for a minute, then retrying, arrives well inside it.
  std::chrono::nanoseconds stop_late_window = std::chrono::minutes(5);
};

// What became of a copy sent to a finished session (see
// ExamSubmissionService::SyncAnswers).
struct LateCopy {
  bool sent = false;          // the request carried answers
  std::size_t filled = 0;     // answers stored now (the session is scored again)
  std::size_t differing = 0;  // answers that differ from the one already stored, which stays
};

struct SyncResult {
  BroadcastBoard::Message broadcast;  // may be null
  std::int64_t remaining_seconds = 0;
  std::string status;
  // The server's time of the answer: the runner tells a withdrawn
  // announcement (gone before its expires_at) from one that ran out.
  model::Time now{};
  // A copy sent to a finished session.
  LateCopy late;
};

struct FinishRequest {
  std::string logout_code;
  bool is_timeout = false;
  // Answers sent with the finish (the runner's whole local copy).
  std::vector<AnswerInput> answers;
};

struct ViolationResult {
  bool is_blocked = false;
  std::int64_t violation_count = 0;
  std::int64_t limit = 0;
};

// The leading decimal number of cbt_blur_limit; 3 when missing, unreadable or
// not above 0.
std::int64_t BlurLimit(const std::optional<std::string>& value);

class ExamSubmissionService {
 public:
  ExamSubmissionService(std::shared_ptr<database::DB> db, std::shared_ptr<LiveSessions> live,
                        std::shared_ptr<BroadcastBoard> broadcasts,
                        std::shared_ptr<master_data::SettingService> settings,
                        std::function<void(std::uint64_t)> schedule_scoring, SubmissionOptions options = {},
                        model::Clock clock = model::SystemClock());

  // Stores the answers of a student's session (caller: the student's id).
  // Missing session: service::NotFound "Sesi tidak ditemukan"; another
  // student's: service::Forbidden; past deadline + grace: service::Refused
  // "waktu ujian sudah berakhir".
  // A finished session: answers it already holds are acknowledged (a
  // retry); a session a proctor stopped takes the copy within
  // stop_late_window of the stop (answers only added, see LiveSession::Fill)
  // and is scored again; anything else is refused and nothing changes:
  // service::Unprocessable for questions outside the session, service::InUse
  // for a finished session that takes no more answers.
  SyncResult SyncAnswers(std::uint64_t session_id, std::uint64_t caller, const std::vector<AnswerInput>& items);
  // What an open runner checks between its syncs, so that a proctor's action
  // reaches it in seconds: the status, the time left and the newest
  // announcement, with the sync's refusals. Stores nothing.
  SyncResult Status(std::uint64_t session_id, std::uint64_t caller) { return SyncAnswers(session_id, caller, {}); }

  // The newest unexpired announcement of the session's schedule, or null.
  BroadcastBoard::Message GetActiveBroadcastForSession(std::uint64_t session_id);

  // The student's finish (caller: the student's id). The finish of a finished
  // session takes its answers as a sync does (and refuses them as a sync
  // does); without answers it succeeds and writes nothing.
  LateCopy FinishExam(std::uint64_t session_id, std::uint64_t caller, const FinishRequest& request);
  // The finish as proctors use it: no proctor code, no owner check.
  // Missing session: service::NotFound "Sesi tidak ditemukan". A finished
  // session answers success and nothing is written again.
  void CommitFinishExam(std::uint64_t session_id, const std::string& logout_code, bool skip_code);

  // Records a reported violation and blocks the session at the limit.
  ViolationResult LogViolation(std::uint64_t session_id, std::uint64_t caller, const std::string& type,
                               const std::string& user_agent);

 private:
  LateCopy Finish(std::uint64_t session_id, std::optional<std::uint64_t> caller, const FinishRequest& request,
                  bool proctor);
  // Under the session's lock: the finish of a running session, committed
  // with its answers; whether it is to be scored.
  bool Commit(LiveSession& s, std::uint64_t session_id, const FinishRequest& request, bool proctor, model::Time now);
  // Under the session's lock: a copy sent to a finished session. Returns
  // whether the session is to be scored again.
  LateCopy TakeLateCopy(std::uint64_t session_id, const std::vector<AnswerInput>& items, model::Time now);
  bool LogoutCodeAccepted(std::uint64_t schedule_id, const std::string& code);
  bool SettingOn(const char* key);

  std::shared_ptr<database::DB> db_;
  std::shared_ptr<LiveSessions> live_;
  std::shared_ptr<BroadcastBoard> broadcasts_;
  std::shared_ptr<master_data::SettingService> settings_;
  std::function<void(std::uint64_t)> schedule_scoring_;
  std::shared_ptr<FinishBatcher> finishes_;
  SubmissionOptions options_;
  model::Clock clock_;
  std::shared_ptr<rate::KeyedLimit> stored_violations_;  // per session
};

}  // namespace exam
