#pragma once
// What a running exam sends: answer syncs, violation reports and the finish.
//
// Syncs change only the live state (live_sessions.h): a warm sync takes the
// session lock once and touches no database. The finish writes the answers,
// the finished status, finished_at and a pending-scoring row in one statement
// shared with the finishes of the same moment (finish_batcher.h) and answers
// only after it committed; the scoring pool scores the session afterwards.
//
// Each answer carries when the device gave it (LiveSession::Take): the answer
// given last wins, across devices and tabs, a stale retry changes nothing,
// and a copy that arrives after the session ended never replaces a newer
// stored answer. A sync names each item it did not store as sent.
// A session ends by the student's finish, a proctor's stop, or its time:
// after a stop or the deadline the device's copy is still taken within
// stop_late_window, and later refused with the reason, so the device keeps it
// (a proctor's reopening brings it in). Every route refuses a device other
// than the session's own (device_lock.h).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/model/timeutil.h"
#include "internal/service/errors.h"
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
  // After a proctor's stop, or once the time ran out, the device's last copy
  // (the answers it had not sent yet) is still taken for this long, counted
  // from the stop or the deadline: a phone offline for a minute, then
  // retrying, arrives well inside it.
  std::chrono::nanoseconds stop_late_window = std::chrono::minutes(5);
};

// What became of the answers a device sent with a finish, or to a session
// that had ended (see ExamSubmissionService::SyncAnswers).
struct LateCopy {
  bool sent = false;          // the session had ended and the request carried answers
  std::size_t stored = 0;     // answers stored now (a session that had ended is scored again)
  std::size_t unchanged = 0;  // answers that differ from the one the server holds, which stays
};

struct SyncResult {
  BroadcastBoard::Message broadcast;  // may be null
  std::int64_t remaining_seconds = 0;
  std::string status;
  // The server's time of the answer: the runner tells a withdrawn
  // announcement (gone before its expires_at) from one that ran out.
  model::Time now{};
  // Answers sent to a session that had ended.
  LateCopy late;
  // Items of a running session's sync not stored as they were sent, each with
  // the answer the session holds: the runner shows that one and says why.
  std::vector<NotTaken> not_taken;
  // The epoch at which a restore last wrote the session (0: never): a runner
  // loaded at an epoch below it loads the server's answers again.
  std::uint64_t restored_epoch = 0;
};

struct FinishRequest {
  // The device the finish comes from (empty: the request named none).
  std::string device;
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

  // Stores the answers of a student's session (caller: the student's id) sent
  // from `device` (empty: the request named none). Missing session:
  // service::NotFound "Sesi tidak ditemukan"; another student's:
  // service::Forbidden; bound to another device: LockedElsewhere().
  // Past deadline + grace the session's time is over: without answers (the
  // status check) service::Refused "waktu ujian sudah berakhir"; with
  // answers the session is finished as the finish does it (FinishExam).
  // A session a proctor reset (not started again) refuses answers
  // (service::InUse, data `reset`); a running one whose questions were never
  // drawn refuses them too (service::InUse, `not_stored`). A running
  // session takes each item on its own: items it does not store as sent are
  // named in `not_taken`.
  // A session that had ended: answers it already holds are acknowledged (a
  // retry); one a proctor stopped or whose time ran out takes the copy within
  // stop_late_window of its end and is scored again; anything else is refused
  // and nothing changes: service::Unprocessable for questions outside the
  // session, service::InUse for a session that takes no more answers (its
  // data says how many were not stored: `not_stored`).
  SyncResult SyncAnswers(std::uint64_t session_id, std::uint64_t caller, const std::string& device,
                         const std::vector<AnswerInput>& items);
  // What an open runner checks between its syncs, so that a proctor's action
  // reaches it in seconds: the status, the time left and the newest
  // announcement, with the sync's refusals. Stores nothing.
  SyncResult Status(std::uint64_t session_id, std::uint64_t caller, const std::string& device) {
    return SyncAnswers(session_id, caller, device, {});
  }

  // The newest unexpired announcement of the session's schedule, or null.
  BroadcastBoard::Message GetActiveBroadcastForSession(std::uint64_t session_id);

  // The student's finish (caller: the student's id), carrying the device's
  // whole copy. Once the time is over (past deadline + grace) no proctor code
  // is asked and the session ends as a time-out: the copy is taken within
  // stop_late_window of the deadline (at any time once a proctor reopened
  // the session); later the session ends with what the server holds and the
  // copy is refused (service::InUse, the reason). The finish of a session
  // that had ended takes its answers as a sync does (and refuses them as a
  // sync does); without answers it succeeds and writes nothing. A finish
  // that says the time ran out while the server's deadline is further away
  // than timeout_tolerance finishes nothing: service::InUse with the
  // `remaining_seconds` in its data (the answers sent are taken as a sync
  // takes them).
  LateCopy FinishExam(std::uint64_t session_id, std::uint64_t caller, const FinishRequest& request);
  // The finish as proctors use it: no proctor code, no owner check.
  // Missing session: service::NotFound "Sesi tidak ditemukan". A finished
  // session answers success and nothing is written again.
  void CommitFinishExam(std::uint64_t session_id, const std::string& logout_code, bool skip_code);
  // The server's own end of a running session whose time is over (past
  // deadline + grace), whatever its device does (deadline_sweeper.h): the
  // time-out finish with the answers the server holds, scored like any
  // finish. A session that is not running, or whose time is not over (given
  // more time meanwhile), is left alone. Returns whether it ended it.
  bool EndTimedOut(std::uint64_t session_id);

  // Records a reported violation from `device` and blocks the session at the
  // limit; a device other than the session's own is LockedElsewhere().
  ViolationResult LogViolation(std::uint64_t session_id, std::uint64_t caller, const std::string& device,
                               const std::string& type, const std::string& user_agent);

 private:
  // The session under its lock, checked for the caller and his device (the
  // proctors' finish names no caller). A session reset to "not_started" is
  // read again.
  std::shared_ptr<LiveSession> Checked(const SessionLocks::Guard& guard, std::optional<std::uint64_t> caller,
                                       const std::string& device);
  LateCopy Finish(std::uint64_t session_id, std::optional<std::uint64_t> caller, const FinishRequest& request,
                  bool proctor);
  // Under the session's lock: the finish of a running session, committed
  // with its answers.
  struct Committed {
    bool written = false;      // the row became "finished": to be scored
    LateCopy late;             // what became of the answers sent
    std::size_t too_late = 0;  // answers refused: the time is over and they came past the window
  };
  Committed Commit(LiveSession& s, std::uint64_t session_id, const FinishRequest& request, bool proctor,
                   model::Time now);
  // Under the session's lock: a copy sent to a finished session. Its stored
  // count says whether the session is to be scored again.
  LateCopy TakeLateCopy(std::uint64_t session_id, const std::vector<AnswerInput>& items, model::Time now);
  // The refusal of answers that came later than the window after a session's
  // end ("proctor": a stop, "timeout": the time), with how many were not
  // stored.
  service::Error TooLate(std::string_view ended_by, std::size_t not_stored) const;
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
