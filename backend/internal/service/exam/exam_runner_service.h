#pragma once
// ExamRunnerService: the student's exam runner on the server side.
//
// Start (exam_runner_validation.cpp, exam_runner_session.cpp): the device
// rules, the start checks in their fixed order, and the creation or resumption
// of the student's exam session bound to the device it was opened on. Starts
// of one (schedule, student) pair run one at a time.
//
// First load (exam_runner_preparation.cpp): the draw of the questions, once
// per session under the exam session lock, and the runner payload. The
// questions come from the schedule's pool, loaded once and shared for a few
// seconds by every student of the schedule.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "internal/model/models.h"
#include "internal/model/timeutil.h"
#include "internal/service/exam/expiring_cache.h"
#include "internal/service/exam/option_ids.h"
#include "internal/service/exam/question_pool.h"
#include "internal/service/exam/session_answers.h"
#include "internal/service/exam/session_locks.h"

namespace database {
class DB;
}
namespace master_data {
class SettingService;
}
namespace pqxx {
class transaction_base;
}

namespace rate {
class KeyedLimit;
}

namespace exam {

struct StartRequest {
  std::uint64_t schedule_id = 0;
  std::uint64_t student_id = 0;
  std::string client_ip;
  std::string user_agent;
  std::string device_id;
  std::string token;
};

struct StartResult {
  // The student has used up his attempts: the newest finished session's id.
  std::optional<std::uint64_t> attempts_used_up;
  // Otherwise the created or resumed session, as stored.
  model::ExamSession session;
};

class ExamRunnerService {
 public:
  struct Options {
    model::Clock clock = model::SystemClock();
    // Seeds of the question and cluster shuffles of a draw.
    std::function<std::uint64_t()> seed;  // default: random_order::SecureSeed
    // How long a schedule's question pool is shared before it is read again.
    std::chrono::steady_clock::duration pool_lifetime = std::chrono::seconds(20);
    // Wrong exam tokens a student may send within token_window; then the
    // start answers 429 with the wait (the token is guessed no faster).
    std::size_t token_attempts = 10;
    std::chrono::seconds token_window{60};
  };

  ExamRunnerService(std::shared_ptr<database::DB> db, std::shared_ptr<SessionLocks> locks,
                    std::shared_ptr<const OpaqueOptionIDs> option_ids, Options options);
  ExamRunnerService(std::shared_ptr<database::DB> db, std::shared_ptr<SessionLocks> locks,
                    std::shared_ptr<const OpaqueOptionIDs> option_ids);
  ~ExamRunnerService();

  // Where the runner reads and replaces a session's order and answers
  // (default: the session row).
  void SetSessionAnswers(std::shared_ptr<SessionAnswers> answers) { answers_ = std::move(answers); }
  // Where the runner reads the settings it checks (default: the settings rows,
  // read per use).
  void SetSettings(std::shared_ptr<master_data::SettingService> settings) { settings_ = std::move(settings); }
  // Told of the session's device binding after each start that returns a
  // session, so that the live state refuses another device at once
  // (device_lock.h). Set once while wiring.
  void OnDeviceBound(std::function<void(std::uint64_t session_id, const std::string& device_id)> f) {
    device_bound_ = std::move(f);
  }
  const std::shared_ptr<SessionLocks>& Locks() const { return locks_; }
  const std::shared_ptr<const OpaqueOptionIDs>& OptionIDs() const { return option_ids_; }

  // ---- start ----

  // The device rules of the settings; throws service::Forbidden with the
  // refusal.
  void ValidateDevice(const std::string& user_agent);

  // The start checks, then the creation or resumption of the session.
  // A start that names no device is service::BadRequest. Refusals of the
  // checks are service::Forbidden (a missing token carries data
  // {"ask_token": true}); refusals of the session step are
  // service::Refused.
  StartResult Start(const StartRequest& request);

  // ---- first load ----

  // The runner payload of the caller's session, loaded on `device` (empty:
  // the request named none). A session of another student is
  // service::Forbidden, one bound to another device LockedElsewhere(); a
  // missing one service::NotFound kSessionMissing.
  nlohmann::ordered_json PrepareRunnerDataByID(std::uint64_t session_id, std::uint64_t caller_id,
                                               const std::string& device = "");

  // The payload of a loaded session (draws first when its order is empty).
  nlohmann::ordered_json PrepareRunnerData(const model::ExamSession& session,
                                           const std::optional<model::Student>& student);

  // The schedule's question pool, shared for pool_lifetime.
  std::shared_ptr<const QuestionPool> Pool(std::uint64_t schedule_id);

  // Drops every schedule's kept question pool (a restore or reset replaced them).
  void ForgetCachedPools() { pools_.Clear(); }

 private:
  // Start steps, in one transaction.
  std::optional<std::uint64_t> CanStartExam(pqxx::transaction_base& tx, const model::Schedule* schedule,
                                            const std::optional<model::Student>& student, const StartRequest& r);
  model::ExamSession InitOrGetSession(pqxx::transaction_base& tx, const StartRequest& r);

  // The sequence and answers of the session, drawing under its lock when the
  // sequence is empty.
  SessionProgress ProgressWithDraw(const model::ExamSession& session, const model::Schedule& schedule);

  // The value of a setting; nullopt when there is no such row.
  std::optional<std::string> SettingValue(pqxx::transaction_base& tx, const std::string& key);

  std::mutex& StartStripe(std::uint64_t schedule_id, std::uint64_t student_id);

  std::shared_ptr<database::DB> db_;
  std::shared_ptr<SessionLocks> locks_;
  std::shared_ptr<const OpaqueOptionIDs> option_ids_;
  std::shared_ptr<SessionAnswers> answers_;
  std::shared_ptr<master_data::SettingService> settings_;
  std::function<void(std::uint64_t, const std::string&)> device_bound_;
  Options opt_;
  ExpiringCache<QuestionPool> pools_;
  std::array<std::mutex, 256> start_stripes_;
  std::unique_ptr<rate::KeyedLimit> wrong_tokens_;  // per student
};

}  // namespace exam
