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

namespace exam {

struct SubmissionOptions {
  // Saves later than deadline + grace are not stored.
  std::chrono::nanoseconds deadline_grace = std::chrono::seconds(60);
  // A finish that says the time ran out skips the proctor code only when the
  // deadline is at most this far away.
  std::chrono::nanoseconds timeout_tolerance = std::chrono::seconds(5);
};

struct SyncResult {
  BroadcastBoard::Message broadcast;  // may be null
  std::int64_t remaining_seconds = 0;
  std::string status;
  // The server's time of the answer: the runner tells a withdrawn
  // announcement (gone before its expires_at) from one that ran out.
  model::Time now{};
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
  // "waktu ujian sudah berakhir". A finished session stores nothing.
  SyncResult SyncAnswers(std::uint64_t session_id, std::uint64_t caller, const std::vector<AnswerInput>& items);
  // What an open runner checks between its syncs, so that a proctor's action
  // reaches it in seconds: the status, the time left and the newest
  // announcement, with the sync's refusals. Stores nothing.
  SyncResult Status(std::uint64_t session_id, std::uint64_t caller) { return SyncAnswers(session_id, caller, {}); }

  // The newest unexpired announcement of the session's schedule, or null.
  BroadcastBoard::Message GetActiveBroadcastForSession(std::uint64_t session_id);

  // The student's finish (caller: the student's id).
  void FinishExam(std::uint64_t session_id, std::uint64_t caller, const FinishRequest& request);
  // The finish as proctors use it: no proctor code, no owner check.
  // Missing session: service::NotFound "Sesi tidak ditemukan". A finished
  // session answers success and nothing is written again.
  void CommitFinishExam(std::uint64_t session_id, const std::string& logout_code, bool skip_code);

  // Records a reported violation and blocks the session at the limit.
  ViolationResult LogViolation(std::uint64_t session_id, std::uint64_t caller, const std::string& type,
                               const std::string& user_agent);

 private:
  void Finish(std::uint64_t session_id, std::optional<std::uint64_t> caller, const FinishRequest& request,
              bool proctor);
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
};

}  // namespace exam
