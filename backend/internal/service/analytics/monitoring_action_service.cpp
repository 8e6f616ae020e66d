#include "internal/service/analytics/monitoring_action_service.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>

#include "internal/database/database.h"
#include "internal/logger/console.h"
#include "internal/repository/monitoring/monitoring_repository.h"
#include "internal/service/analytics/monitoring_service.h"
#include "internal/service/errors.h"
#include "internal/service/exam/exam_runner_submission.h"
#include "internal/service/exam/live_sessions.h"
#include "internal/utils/response/response.h"
#include "internal/utils/text/text.h"

namespace analytics {

namespace repo = repository::monitoring;

namespace {

constexpr const char* kRecordNotFound = "record not found";
// Sessions that can still be given time.
const std::vector<std::string> kNotFinished = {"not_started", "ongoing", "blocked"};
// The sessions extra time for a whole schedule reaches: every one running,
// a blocked one too (it goes on with the room once unblocked).
const std::vector<std::string> kRunning = {"ongoing", "blocked"};
constexpr const char* kAlreadyFinished = "session already finished";
constexpr const char* kBlankBroadcast = "judul dan isi pengumuman tidak boleh kosong";
constexpr std::int64_t kDefaultBroadcastSeconds = 15;
constexpr const char* kScheduleNotFound = "Jadwal tidak ditemukan";
constexpr const char* kExamEnded = "Ujian pada jadwal ini sudah berakhir, pengumuman tidak dapat disiarkan";

std::vector<std::uint64_t> IdsOf(const std::vector<repo::SessionState>& states) {
  std::vector<std::uint64_t> ids;
  ids.reserve(states.size());
  for (const auto& s : states) ids.push_back(s.id);
  return ids;
}

// The first failure of a bulk action is its reason.
void NoteFailure(BulkOutcome& out, const std::exception& e) {
  if (!out.reason.empty()) return;
  out.unavailable = database::IsUnavailable(e);
  out.reason = response::FailureText(e);
}

// Why an action on a finished session cannot take effect: how it ended, then
// `consequence`, then what the proctor can do instead.
[[noreturn]] void RefuseFinished(const repo::SessionState& st, const std::string& consequence) {
  std::string ended = "Ujian siswa ini sudah selesai";
  if (st.exit_mode == "timeout") ended = "Ujian siswa ini sudah berakhir karena waktunya habis";
  if (st.exit_mode == "proctor") ended = "Ujian siswa ini sudah dihentikan pengawas";
  throw service::Refused(ended + ", jadi " + consequence +
                         ". Pilih \"Buka kembali\" dan isi menit tambahan bila ia perlu melanjutkan ujian.");
}

// A bulk action that left sessions undone says so on the console.
void LogUndone(const std::string& what, const BulkOutcome& out) {
  if (out.failed() <= 0) return;
  logger::PrintError(what + ": " + std::to_string(out.failed()) + " dari " + std::to_string(out.total) +
                     " sesi gagal (" + out.reason + ")");
}

}  // namespace

MonitoringActionService::MonitoringActionService(std::shared_ptr<database::DB> db,
                                                 std::shared_ptr<MonitoringService> reads,
                                                 std::shared_ptr<exam::LiveSessions> live,
                                                 std::shared_ptr<exam::ExamSubmissionService> runner,
                                                 std::shared_ptr<exam::BroadcastBoard> broadcasts,
                                                 std::shared_ptr<ExamTokenStore> tokens, Options options)
    : db_(std::move(db)),
      reads_(std::move(reads)),
      live_(std::move(live)),
      runner_(std::move(runner)),
      broadcasts_(std::move(broadcasts)),
      tokens_(std::move(tokens)),
      scope_(db_),
      opt_(std::move(options)) {}

void MonitoringActionService::DropStats(const Caller& caller, std::uint64_t schedule_id,
                                        const std::vector<std::uint64_t>& sessions) {
  if (!reads_) return;
  if (sessions.empty()) {
    reads_->Changed(schedule_id, caller.id);
  } else {
    reads_->ChangedSessions(schedule_id, caller.id, sessions);
  }
}

void MonitoringActionService::ReopenedInMemory(std::uint64_t session_id, const std::vector<repo::Given>& given) {
  auto s = live_->Peek(session_id);
  if (!s) return;
  // The deadline moves with the row's minutes.
  for (const auto& g : given) live_->AddExtraTime(g.id, g.minutes);
  // A finished session holds no answers in memory any more: forget it, so the
  // next access reads the row it was reopened with.
  if (s->Status() == exam::LiveStatus::kFinished) {
    live_->Drop(session_id);
  } else {
    s->SetStatus(exam::LiveStatus::kOngoing);
    // The row's device binding was released with it.
    s->SetDevice("");
    // Its violations are cleared with the block (the caller holds the lock).
    s->unrecorded_violations = 0;
    s->stored_violations = 0;
  }
}

// ---- sessions ----

void MonitoringActionService::BlockSession(const Caller& caller, std::uint64_t session_id) {
  scope_.RequireSessions(caller, {session_id});
  std::optional<std::uint64_t> schedule_id;
  {
    auto guard = live_->locks().Lock(session_id);
    const bool changed = db_->Run([&](pqxx::nontransaction& n) { return repo::BlockOngoing(n, session_id); });
    if (!changed) return;
    live_->SetStatus(session_id, exam::LiveStatus::kBlocked);
    if (auto s = live_->Peek(session_id)) schedule_id = s->schedule_id;
  }
  if (!schedule_id) {
    auto st = db_->Run([&](pqxx::nontransaction& n) { return repo::FindSessionState(n, session_id); });
    if (st) schedule_id = st->schedule_id;
  }
  if (schedule_id) DropStats(caller, *schedule_id, {session_id});
}

void MonitoringActionService::UnblockSession(const Caller& caller, std::uint64_t session_id, std::int64_t minutes) {
  scope_.RequireSessions(caller, {session_id});
  std::uint64_t schedule_id = 0;
  {
    auto guard = live_->locks().Lock(session_id);
    auto st = db_->Run([&](pqxx::nontransaction& n) { return repo::FindSessionState(n, session_id); });
    if (!st) throw std::runtime_error(kRecordNotFound);
    schedule_id = st->schedule_id;
    // A finished session has no block left to lift (the sweep or a stop
    // came first); reopening it is another action, and says so.
    if (st->status == "finished") RefuseFinished(*st, "blokirnya tidak dapat dibuka lagi");
    // The runner blocks again as soon as the violations reach the limit, so
    // they go with the block, in the same transaction: a delete that fails
    // leaves the session blocked, and the unblock is not reported done. A
    // session whose time is over gets its minutes (or none, then it has the
    // sweep's grace from now) in the same transaction, so no sweep ends it
    // between.
    std::vector<repo::Given> given;
    db_->Tx([&](pqxx::work& tx) {
      if (!repo::UnblockSession(tx, session_id)) RefuseFinished(*st, "blokirnya tidak dapat dibuka lagi");
      repo::DeleteViolationsOf(tx, {session_id});
      given = repo::GiveMinutes(tx, {session_id}, minutes, {}, opt_.clock());
    });
    ReopenedInMemory(session_id, given);
  }
  DropStats(caller, schedule_id, {session_id});
}

void MonitoringActionService::ResetDevice(const Caller& caller, std::uint64_t session_id) {
  scope_.RequireSessions(caller, {session_id});
  // Under the session's lock: a start binding a device meanwhile binds it
  // before this release or after it, never between the row and memory.
  auto guard = live_->locks().Lock(session_id);
  db_->Run([&](pqxx::nontransaction& n) {
    if (!repo::FindSessionState(n, session_id)) throw std::runtime_error(kRecordNotFound);
    repo::ReleaseDevice(n, session_id);
  });
  // The next start binds the device it comes from; until then any device
  // of the student may go on.
  live_->SetDevice(session_id, "");
}

void MonitoringActionService::ResetSession(const Caller& caller, std::uint64_t session_id, bool clear_answers,
                                           std::int64_t minutes) {
  if (clear_answers && minutes > 0) throw service::BadRequest(kMinutesOnWipe);
  scope_.RequireSessions(caller, {session_id});
  auto st = db_->Run([&](pqxx::nontransaction& n) { return repo::FindSessionState(n, session_id); });
  if (!st) throw std::runtime_error(kRecordNotFound);
  {
    auto guard = live_->locks().Lock(session_id);
    // The violations go with the reset, in one transaction: a reset whose
    // delete failed is not done (the runner would block the session again).
    // A reopened session whose time is over gets its minutes in the same
    // transaction (or none: it then has the sweep's grace from now).
    std::vector<repo::Given> given;
    db_->Tx([&](pqxx::work& tx) {
      repo::DeleteViolationsOf(tx, {session_id});
      if (clear_answers) {
        repo::FullReset(tx, {session_id});
      } else {
        repo::ReopenSessions(tx, {session_id}, {});
        given = repo::GiveMinutes(tx, {session_id}, minutes, {}, opt_.clock());
      }
    });
    if (clear_answers) {
      // Forgotten once the row is reset (a failed reset keeps them).
      live_->Drop(session_id);
    } else {
      // The live answers stay: a running student goes on with what the
      // server holds.
      ReopenedInMemory(session_id, given);
    }
  }
  DropStats(caller, st->schedule_id, {session_id});
}

void MonitoringActionService::ForceStopSession(const Caller& caller, std::uint64_t session_id) {
  scope_.RequireSessions(caller, {session_id});
  auto st = db_->Run([&](pqxx::nontransaction& n) { return repo::FindSessionState(n, session_id); });
  if (!st) throw std::runtime_error(kRecordNotFound);
  if (st->status == "finished") {
    // A stop whose commit landed while its answer was lost with the
    // connection: the row is finished, the session in memory may not be yet.
    // Finishing once more writes nothing and brings memory in line, so the
    // runner hears of the stop and nothing more is acknowledged.
    try {
      runner_->CommitFinishExam(session_id, "", true);
    } catch (const std::exception&) {
      // The row stands as it is; the answer says so all the same.
    }
    throw std::runtime_error(kAlreadyFinished);
  }
  runner_->CommitFinishExam(session_id, "", true);
  DropStats(caller, st->schedule_id, {session_id});
}

void MonitoringActionService::ExtendTime(const Caller& caller, std::uint64_t session_id, std::int64_t minutes) {
  if (minutes < 1) throw std::runtime_error(kMinutesNotPositive);
  scope_.RequireSessions(caller, {session_id});
  std::optional<repo::SessionState> st;
  {
    // Under the lock the sweep cannot end the session between the row's
    // change and memory's; a session it ended first is refused.
    auto guard = live_->locks().Lock(session_id);
    const auto given = db_->Run([&](pqxx::nontransaction& n) {
      auto g = repo::GiveMinutes(n, {session_id}, minutes, kNotFinished, opt_.clock());
      st = repo::FindSessionState(n, session_id);
      return g;
    });
    if (!st) return;
    if (given.empty()) RefuseFinished(*st, "waktunya tidak dapat ditambah");
    live_->AddExtraTime(session_id, given.front().minutes);
  }
  // The proctor's list shows the minutes at once.
  DropStats(caller, st->schedule_id, {session_id});
}

BulkOutcome MonitoringActionService::BulkReset(const Caller& caller, const std::vector<std::uint64_t>& session_ids,
                                               bool clear_answers) {
  scope_.RequireSessions(caller, session_ids);
  if (session_ids.empty()) return {};
  std::vector<std::uint64_t> ids = session_ids;
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  auto states = db_->Run([&](pqxx::nontransaction& n) { return repo::SessionStates(n, ids); });
  const BulkOutcome out = ResetMany(ids, clear_answers, "Reset sesi terpilih");
  std::map<std::uint64_t, std::vector<std::uint64_t>> by_schedule;
  for (const auto& s : states) by_schedule[s.schedule_id].push_back(s.id);
  for (const auto& [schedule, sessions] : by_schedule) DropStats(caller, schedule, sessions);
  return out;
}

BulkOutcome MonitoringActionService::ResetMany(const std::vector<std::uint64_t>& ids, bool clear_answers,
                                               const std::string& what) {
  BulkOutcome out;
  out.total = static_cast<std::int64_t>(ids.size());
  try {
    auto guards = live_->locks().LockMany(ids);
    // Without clearing, answers saved since the last flush reach the row
    // first; the reopened session reads them back.
    if (!clear_answers) {
      for (auto id : ids) {
        auto s = live_->Peek(id);
        if (s && s->Status() != exam::LiveStatus::kFinished && s->Dirty()) {
          const std::string answers = s->AnswersJson();
          db_->Run([&](pqxx::nontransaction& n) { repo::WriteAnswers(n, id, answers); });
        }
      }
    }
    // One transaction: the violations are deleted and every row is reset (or
    // reopened and its device released), or nothing is.
    db_->Tx([&](pqxx::work& tx) {
      repo::DeleteViolationsOf(tx, ids);
      if (clear_answers) {
        repo::FullReset(tx, ids);
      } else {
        // A reopened session whose time is over has the sweep's grace
        // from now, so the room's extra time can follow.
        const auto reopened = repo::ReopenSessions(tx, ids, {"blocked", "finished"});
        repo::GiveMinutes(tx, reopened, 0, {}, opt_.clock());
        repo::ReleaseDeviceOfOngoing(tx, ids);
      }
    });
    // Memory forgets the sessions once their rows changed, so a reset that
    // failed leaves every session as it was.
    for (auto id : ids) live_->Drop(id);
    out.done = out.total;
  } catch (const std::exception& e) {
    NoteFailure(out, e);
  }
  LogUndone(what, out);
  return out;
}

// ---- schedules ----

BulkOutcome MonitoringActionService::ResetAll(const Caller& caller, std::uint64_t schedule_id, bool clear_answers) {
  const Reach reach = scope_.RequireSchedule(caller, schedule_id);
  auto sessions =
      db_->Run([&](pqxx::nontransaction& n) { return repo::ScheduleSessions(n, schedule_id, {}, reach.classes); });
  if (sessions.empty()) return {};
  const BulkOutcome out =
      ResetMany(IdsOf(sessions), clear_answers, "Reset semua sesi jadwal " + std::to_string(schedule_id));
  DropStats(caller, schedule_id);
  return out;
}

BulkOutcome MonitoringActionService::StopAll(const Caller& caller, std::uint64_t schedule_id) {
  const Reach reach = scope_.RequireSchedule(caller, schedule_id);
  auto sessions = db_->Run([&](pqxx::nontransaction& n) {
    return repo::ScheduleSessions(n, schedule_id, {"ongoing", "blocked"}, reach.classes);
  });
  // Sessions an earlier stop of this schedule could not confirm come again
  // (their finish may have landed with the answer lost).
  std::vector<std::uint64_t> ids = IdsOf(sessions);
  for (auto id : Unconfirmed(schedule_id, reach)) {
    if (!std::binary_search(ids.begin(), ids.end(), id)) ids.insert(std::upper_bound(ids.begin(), ids.end(), id), id);
  }
  BulkOutcome out;
  out.total = static_cast<std::int64_t>(ids.size());
  std::vector<std::uint64_t> failed;
  for (auto id : ids) {
    // One session that cannot be finished does not stop the others; it is
    // counted, and a repeated stop finds it again.
    try {
      runner_->CommitFinishExam(id, "", true);
      ++out.done;
    } catch (const service::NotFound&) {
      ++out.done;  // gone meanwhile: nothing left running
    } catch (const std::exception& e) {
      NoteFailure(out, e);
      failed.push_back(id);
    }
  }
  out.done += ConfirmStopped(schedule_id, ids, std::move(failed));
  LogUndone("Hentikan semua sesi jadwal " + std::to_string(schedule_id), out);
  DropStats(caller, schedule_id);
  return out;
}

BulkOutcome MonitoringActionService::ExtendTimeAll(const Caller& caller, std::uint64_t schedule_id,
                                                   std::int64_t minutes) {
  if (minutes < 1) throw std::runtime_error(kMinutesNotPositive);
  const Reach reach = scope_.RequireSchedule(caller, schedule_id);
  auto sessions = db_->Run(
      [&](pqxx::nontransaction& n) { return repo::ScheduleSessions(n, schedule_id, kRunning, reach.classes); });
  BulkOutcome out;
  out.total = static_cast<std::int64_t>(sessions.size());
  if (sessions.empty()) return out;
  const auto ids = IdsOf(sessions);
  // Under the locks no session is loaded into memory between the row's
  // change and memory's, so the minutes count once.
  auto guards = live_->locks().LockMany(ids);
  try {
    // One statement: every running session gets the minutes, or none does.
    const auto given =
        db_->Run([&](pqxx::nontransaction& n) { return repo::GiveMinutes(n, ids, minutes, kRunning, opt_.clock()); });
    for (const auto& g : given) live_->AddExtraTime(g.id, g.minutes);
    out.done = out.total;
  } catch (const std::exception& e) {
    NoteFailure(out, e);
  }
  LogUndone("Tambah waktu semua sesi jadwal " + std::to_string(schedule_id), out);
  guards.clear();
  DropStats(caller, schedule_id);
  return out;
}

std::vector<std::uint64_t> MonitoringActionService::Unconfirmed(std::uint64_t schedule_id, const Reach& reach) {
  std::vector<std::uint64_t> ids;
  {
    std::lock_guard<std::mutex> lock(unconfirmed_mu_);
    auto it = unconfirmed_.find(schedule_id);
    if (it == unconfirmed_.end()) return ids;
    ids.assign(it->second.begin(), it->second.end());
  }
  // Only those whose finish landed are taken up: a running one is in the
  // stop's own list, and one reset since has nothing to confirm.
  std::vector<std::uint64_t> landed;
  for (const auto& s : db_->Run([&](pqxx::nontransaction& n) { return repo::SessionStates(n, ids); })) {
    if (s.schedule_id == schedule_id && s.status == "finished") landed.push_back(s.id);
  }
  {
    std::lock_guard<std::mutex> lock(unconfirmed_mu_);
    if (auto it = unconfirmed_.find(schedule_id); it != unconfirmed_.end()) {
      for (auto id : ids) {
        if (!std::binary_search(landed.begin(), landed.end(), id)) it->second.erase(id);
      }
      if (it->second.empty()) unconfirmed_.erase(it);
    }
  }
  if (reach.classes.empty() || landed.empty()) return landed;
  std::vector<std::uint64_t> mine;
  for (const auto& s : db_->Run([&](pqxx::nontransaction& n) { return repo::SessionScopes(n, landed); })) {
    if (reach.InClasses(s.group_id)) mine.push_back(s.session_id);
  }
  return mine;
}

std::int64_t MonitoringActionService::ConfirmStopped(std::uint64_t schedule_id,
                                                     const std::vector<std::uint64_t>& handled,
                                                     std::vector<std::uint64_t> failed) {
  std::int64_t confirmed = 0;
  if (!failed.empty()) {
    // A finish whose commit landed while its answer was lost (the database
    // went away in that moment) did stop its session: the row says so. The
    // finish then runs once more, which only brings the session's state in
    // memory in line with its row.
    try {
      for (const auto& s : db_->Run([&](pqxx::nontransaction& n) { return repo::SessionStates(n, failed); })) {
        if (s.status != "finished") continue;
        try {
          runner_->CommitFinishExam(s.id, "", true);
        } catch (const std::exception&) {
          continue;
        }
        failed.erase(std::remove(failed.begin(), failed.end(), s.id), failed.end());
        ++confirmed;
      }
    } catch (const std::exception&) {
      // Still away: they stay unconfirmed, and the next stop tries them again.
    }
  }
  std::lock_guard<std::mutex> lock(unconfirmed_mu_);
  auto& left = unconfirmed_[schedule_id];
  for (auto id : handled) left.erase(id);
  left.insert(failed.begin(), failed.end());
  if (left.empty()) unconfirmed_.erase(schedule_id);
  return confirmed;
}

void MonitoringActionService::ResetScheduleViolations(const Caller& caller, std::uint64_t schedule_id) {
  const Reach reach = scope_.RequireSchedule(caller, schedule_id);
  auto sessions =
      db_->Run([&](pqxx::nontransaction& n) { return repo::ScheduleSessions(n, schedule_id, {}, reach.classes); });
  if (sessions.empty()) return;
  const auto ids = IdsOf(sessions);
  db_->Run([&](pqxx::nontransaction& n) { repo::DeleteViolationsOf(n, ids); });
}

// ---- exam token and proctor code ----

TokenInfo MonitoringActionService::GetToken() {
  TokenInfo out;
  auto rows = db_->Run([&](pqxx::nontransaction& n) {
    return repo::Settings(n, {"cbt_logout_code_enabled", "cbt_active_logout_code"});
  });
  if (auto it = rows.find("cbt_logout_code_enabled"); it != rows.end()) {
    out.logout_code_enabled = it->second == "1" || it->second == "true";
  }
  if (auto it = rows.find("cbt_active_logout_code"); it != rows.end()) out.logout_code = it->second;
  const auto token = tokens_->Current();
  out.token = token.token;
  out.countdown = token.countdown;
  return out;
}

TokenState MonitoringActionService::GenerateNewToken() { return tokens_->Refresh(); }

std::string MonitoringActionService::RefreshLogoutCode() {
  const std::string code = opt_.codes(5);
  const auto now = opt_.clock();
  db_->Run([&](pqxx::nontransaction& n) { repo::PutSetting(n, "cbt_active_logout_code", code, now); });
  if (opt_.settings_changed) opt_.settings_changed();
  return code;
}

// ---- announcements ----

exam::BroadcastMessage MonitoringActionService::SendBroadcast(const Caller& caller, std::uint64_t schedule_id,
                                                              const BroadcastInput& in) {
  scope_.RequireScheduleOfClasses(caller, schedule_id);
  if (text::Trim(in.title).empty() || text::Trim(in.message).empty()) throw service::BadRequest(kBlankBroadcast);
  CheckBroadcastTexts(in);
  const auto exam_end = db_->Run([&](pqxx::nontransaction& n) { return repo::ScheduleExamEnd(n, schedule_id); });
  if (!exam_end) throw service::BadRequest(kScheduleNotFound);
  exam::BroadcastMessage made;
  // Sends and withdrawals of one schedule run one at a time; the sync reads
  // the published list without waiting for them.
  broadcasts_->Update(schedule_id, [&](const exam::BroadcastBoard::List& current) {
    const auto now = opt_.clock();
    BroadcastInput bounded = in;
    bounded.duration_seconds = BroadcastSeconds(in.duration_seconds, now, *exam_end);
    made = MakeBroadcast(schedule_id, bounded, now, current);
    return WithBroadcast(current, made, now);
  });
  return made;
}

std::vector<exam::BroadcastMessage> MonitoringActionService::GetActiveBroadcasts(const Caller& caller,
                                                                                 std::uint64_t schedule_id) {
  scope_.RequireScheduleOfClasses(caller, schedule_id);
  const auto now = opt_.clock();
  std::vector<exam::BroadcastMessage> out;
  for (const auto& b : *broadcasts_->Get(schedule_id)) {
    if (b->expires_at > now) out.push_back(*b);
  }
  return out;
}

void MonitoringActionService::DeleteBroadcast(const Caller& caller, std::uint64_t schedule_id,
                                              const std::string& message_id) {
  scope_.RequireScheduleOfClasses(caller, schedule_id);
  broadcasts_->Update(schedule_id, [&](const exam::BroadcastBoard::List& current) {
    return WithoutBroadcast(current, message_id, opt_.clock());
  });
}

// ---- the announcement list ----

void CheckBroadcastTexts(const BroadcastInput& in) {
  const auto past = [](const std::string& s, std::size_t chars) {
    return text::FirstChars(s, chars).size() < s.size();
  };
  if (past(in.title, kBroadcastTitleChars)) {
    throw service::BadRequest("Judul pengumuman paling banyak " + std::to_string(kBroadcastTitleChars) + " karakter");
  }
  if (past(in.message, kBroadcastMessageChars)) {
    throw service::BadRequest("Isi pengumuman paling banyak " + std::to_string(kBroadcastMessageChars) + " karakter");
  }
  if (past(in.level, kBroadcastLabelChars) || past(in.display_type, kBroadcastLabelChars)) {
    throw service::BadRequest("Level dan jenis tampilan pengumuman paling banyak " +
                              std::to_string(kBroadcastLabelChars) + " karakter");
  }
}

std::int64_t BroadcastSeconds(std::int64_t asked, model::Time now, model::Time exam_end) {
  const auto left = std::chrono::floor<std::chrono::seconds>(exam_end - now).count();
  if (left < 1) throw service::BadRequest(kExamEnded);
  return std::min(asked > 0 ? asked : kDefaultBroadcastSeconds, left);
}

exam::BroadcastMessage MakeBroadcast(std::uint64_t schedule_id, const BroadcastInput& in, model::Time now,
                                     const exam::BroadcastBoard::List& current) {
  if (!current.empty() && current.back()->created_at >= now)
    now = current.back()->created_at + std::chrono::nanoseconds(1);
  exam::BroadcastMessage m;
  m.id = "bc_" + std::to_string(schedule_id) + "_" +
         std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count());
  m.schedule_id = schedule_id;
  m.level = in.level.empty() ? "warning" : in.level;
  m.display_type = in.display_type.empty() ? "banner" : in.display_type;
  m.title = in.title;
  m.message = in.message;
  m.duration_seconds = in.duration_seconds > 0 ? in.duration_seconds : kDefaultBroadcastSeconds;
  m.created_at = now;
  m.expires_at = now + std::chrono::seconds(m.duration_seconds);
  return m;
}

exam::BroadcastBoard::List WithBroadcast(const exam::BroadcastBoard::List& current, exam::BroadcastMessage m,
                                         model::Time now) {
  exam::BroadcastBoard::List next;
  next.reserve(current.size() + 1);
  for (const auto& b : current) {
    if (b->expires_at > now) next.push_back(b);
  }
  if (next.size() >= kBroadcastsPerSchedule) {
    throw service::BadRequest("Jadwal ini sudah memiliki " + std::to_string(kBroadcastsPerSchedule) +
                              " pengumuman yang berjalan. Tarik pengumuman lama terlebih dahulu");
  }
  next.push_back(std::make_shared<const exam::BroadcastMessage>(std::move(m)));
  return next;
}

exam::BroadcastBoard::List WithoutBroadcast(const exam::BroadcastBoard::List& current, const std::string& id,
                                            model::Time now) {
  exam::BroadcastBoard::List next;
  for (const auto& b : current) {
    if (b->id != id && b->expires_at > now) next.push_back(b);
  }
  return next;
}

}  // namespace analytics
