#pragma once
// What proctors do to running exams from the monitoring screen: block and
// unblock, release the device binding, reopen or wipe sessions (one, a chosen
// list or a whole schedule), clear a schedule's violation log, stop one or all
// running sessions, give extra minutes; the exam token and the proctor code;
// announcements to the exam screens of a schedule.
//
// Every action goes through the live exam state (service/exam/live_sessions.h)
// as well as the rows:
// - block and unblock change the in-memory status together with the row, under
//   the session's lock; a session reopened from "finished" is forgotten in
//   memory, so the next access reads the row again; a finished session is
//   not unblocked (refused: there is no block left, it is reopened instead);
// - resets take the session locks in ascending id and hold them until their
//   rows are written; the violations are deleted in the same transaction as
//   the rows are reset or reopened (a delete that fails fails the reset, and
//   a reset that fails changes nothing); memory forgets the live answers
//   once the rows changed, and `reset_count` rises, so neither a sync nor a
//   flush in flight brings the old answers back; bulk and schedule-wide
//   resets without clearing first write the live answers to the row, so
//   nothing unsaved is lost;
// - extra time moves the in-memory deadline with the row, so the next sync
//   reports it; its minutes count from the later of the deadline and now
//   (repository::monitoring::GiveMinutes), for a whole schedule they reach
//   the blocked sessions too, and a finished session is refused with why;
// - a reopening or unblock gives a session whose time is over its minutes in
//   the same transaction (none: its deadline is brought to now, so the
//   sweep leaves it for the grace), so no sweep ends it in between;
// - stops go through the runner's finish (CommitFinishExam): durable, queued
//   for scoring;
// - the device reset changes the binding under the session's lock, so a start
//   binding a device at the same moment is not undone half way.
// A stop finishes its sessions one after another; every other action writes
// its rows in one transaction.
//
// An action over many sessions (stop all, reset all, the bulk reset, extra
// time for all) answers what it did: how many sessions it was to act on, how
// many it did and why the rest were not (the first failure). A failure is
// written to the console. Repeating the action acts on the sessions still
// left (a stop finds only the running ones). A stop counts what it really
// stopped: a finish whose commit landed while its answer was lost (the
// database went away in that moment) counts as done once the row says so,
// read again at the stop's end, or at the next stop of the schedule, which
// takes such sessions up again.
//
// Every operation first checks the caller's reach (monitoring_scope.h).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "internal/model/timeutil.h"
#include "internal/service/analytics/exam_token.h"
#include "internal/service/analytics/monitoring_scope.h"
#include "internal/service/exam/broadcasts.h"

namespace database {
class DB;
}
namespace repository::monitoring {
struct Given;
}
namespace exam {
class LiveSessions;
class ExamSubmissionService;
}  // namespace exam

namespace analytics {

class MonitoringService;

inline constexpr const char* kMinutesNotPositive = "menit tambahan harus lebih dari 0";
inline constexpr const char* kMinutesOnWipe =
    "Menit tambahan hanya untuk sesi yang dibuka kembali; reset total memulai ujian dari awal";

// What an action over many sessions did.
struct BulkOutcome {
  std::int64_t total = 0;  // sessions it was to act on
  std::int64_t done = 0;
  std::string reason;        // why the others were not (the first failure)
  bool unavailable = false;  // the database could not be reached

  std::int64_t failed() const { return total - done; }
};

struct TokenInfo {
  std::string token;
  std::int64_t countdown = 0;
  bool logout_code_enabled = false;
  std::string logout_code;
};

struct BroadcastInput {
  std::string level;
  std::string display_type;
  std::string title;
  std::string message;
  std::int64_t duration_seconds = 0;
};

// ---- a schedule's announcement list (copy on write) ----

// An announcement goes to every exam screen of its schedule (and its text
// once to each): its texts are bounded, in characters, and so is the number
// running at once on one schedule.
inline constexpr std::size_t kBroadcastTitleChars = 200;
inline constexpr std::size_t kBroadcastMessageChars = 2000;
inline constexpr std::size_t kBroadcastLabelChars = 32;  // level and display type
inline constexpr std::size_t kBroadcastsPerSchedule = 50;

// Throws BadRequest with the sentence of the first text past its bound.
void CheckBroadcastTexts(const BroadcastInput& in);
// How long an announcement asked to run `asked` seconds at `now` runs: 0 or
// less is 15 seconds, and none outlives its exam (`exam_end`, as
// repository::monitoring::ScheduleExamEnd gives it). Throws BadRequest once
// the exam has ended.
std::int64_t BroadcastSeconds(std::int64_t asked, model::Time now, model::Time exam_end);

// The announcement a send makes at `now` ("bc_<schedule>_<unix nanoseconds>"):
// empty level "warning", empty display "banner", a duration of 0 or less 15
// seconds. An instant not later than the newest of `current` moves just past
// it, so ids never repeat.
exam::BroadcastMessage MakeBroadcast(std::uint64_t schedule_id, const BroadcastInput& in, model::Time now,
                                     const exam::BroadcastBoard::List& current);
// The list after a send: the announcements still running at `now`, then `m`.
// Throws BadRequest when kBroadcastsPerSchedule are running already.
exam::BroadcastBoard::List WithBroadcast(const exam::BroadcastBoard::List& current, exam::BroadcastMessage m,
                                         model::Time now);
// The list after a withdrawal: the announcements still running at `now`
// whose id is not `id`.
exam::BroadcastBoard::List WithoutBroadcast(const exam::BroadcastBoard::List& current, const std::string& id,
                                            model::Time now);

class MonitoringActionService {
 public:
  struct Options {
    model::Clock clock = model::SystemClock();
    CodeSource codes = SecureCodes();
    // Called after the proctor code row is written, so readers of the settings
    // cache see the new code.
    std::function<void()> settings_changed;
  };

  // reads: the monitoring reads whose kept copies the actions drop (may be
  // null).
  MonitoringActionService(std::shared_ptr<database::DB> db, std::shared_ptr<MonitoringService> reads,
                          std::shared_ptr<exam::LiveSessions> live, std::shared_ptr<exam::ExamSubmissionService> runner,
                          std::shared_ptr<exam::BroadcastBoard> broadcasts, std::shared_ptr<ExamTokenStore> tokens,
                          Options options);

  // ---- sessions ----
  void BlockSession(const Caller& caller, std::uint64_t session_id);
  // Unblock and reopen give a session whose time is over `minutes` from now
  // (none: it has the sweep's grace from now); a finished session is not
  // unblocked (service::Refused, with why and what to do instead).
  void UnblockSession(const Caller& caller, std::uint64_t session_id, std::int64_t minutes = 0);
  void ResetDevice(const Caller& caller, std::uint64_t session_id);
  // Minutes go with a reopening only (service::BadRequest with clearing).
  void ResetSession(const Caller& caller, std::uint64_t session_id, bool clear_answers, std::int64_t minutes = 0);
  void ForceStopSession(const Caller& caller, std::uint64_t session_id);
  // The minutes count from the later of the deadline and now; a finished
  // session is refused (service::Refused).
  void ExtendTime(const Caller& caller, std::uint64_t session_id, std::int64_t minutes);
  BulkOutcome BulkReset(const Caller& caller, const std::vector<std::uint64_t>& session_ids, bool clear_answers);

  // ---- schedules ----
  BulkOutcome ResetAll(const Caller& caller, std::uint64_t schedule_id, bool clear_answers);
  BulkOutcome StopAll(const Caller& caller, std::uint64_t schedule_id);
  BulkOutcome ExtendTimeAll(const Caller& caller, std::uint64_t schedule_id, std::int64_t minutes);
  void ResetScheduleViolations(const Caller& caller, std::uint64_t schedule_id);

  // ---- exam token and proctor code ----
  TokenInfo GetToken();
  TokenState GenerateNewToken();
  std::string RefreshLogoutCode();

  // ---- announcements ----
  exam::BroadcastMessage SendBroadcast(const Caller& caller, std::uint64_t schedule_id, const BroadcastInput& in);
  std::vector<exam::BroadcastMessage> GetActiveBroadcasts(const Caller& caller, std::uint64_t schedule_id);
  void DeleteBroadcast(const Caller& caller, std::uint64_t schedule_id, const std::string& message_id);

 private:
  // Resets of several sessions (bulk and schedule-wide): violations deleted,
  // then, under the sessions' locks, the live state written back (without
  // clearing) or dropped, and the rows reset or reopened (all or none).
  // `what` names the action in the console's line when it fails.
  BulkOutcome ResetMany(const std::vector<std::uint64_t>& ids, bool clear_answers, const std::string& what);
  // Sessions of the schedule an earlier stop could not confirm and whose row
  // is finished (their finish landed), within the reach; the others are
  // forgotten (running ones are in the stop's own list).
  std::vector<std::uint64_t> Unconfirmed(std::uint64_t schedule_id, const Reach& reach);
  // After a stop's loop over `handled`: of the `failed` sessions, those whose
  // row is finished all the same (their finish landed, its answer lost), run
  // once more so that memory follows the row; returns how many. The others
  // are remembered for the next stop of the schedule.
  std::int64_t ConfirmStopped(std::uint64_t schedule_id, const std::vector<std::uint64_t>& handled,
                              std::vector<std::uint64_t> failed);
  // With the session's lock held, after its row became "ongoing" again and
  // got the minutes `given`.
  void ReopenedInMemory(std::uint64_t session_id, const std::vector<repository::monitoring::Given>& given);
  // The monitoring reads show the change to the caller at once: with
  // `sessions`, the change of just these sessions of the schedule.
  void DropStats(const Caller& caller, std::uint64_t schedule_id, const std::vector<std::uint64_t>& sessions = {});

  std::shared_ptr<database::DB> db_;
  std::shared_ptr<MonitoringService> reads_;
  std::shared_ptr<exam::LiveSessions> live_;
  std::shared_ptr<exam::ExamSubmissionService> runner_;
  std::shared_ptr<exam::BroadcastBoard> broadcasts_;
  std::shared_ptr<ExamTokenStore> tokens_;
  MonitoringScope scope_;
  Options opt_;
  std::mutex unconfirmed_mu_;
  std::map<std::uint64_t, std::set<std::uint64_t>> unconfirmed_;  // schedule -> sessions
};

}  // namespace analytics
