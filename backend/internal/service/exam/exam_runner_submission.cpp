#include "internal/service/exam/exam_runner_submission.h"

#include <algorithm>
#include <cctype>

#include "internal/database/database.h"
#include "internal/repository/exam/answers_repository.h"
#include "internal/service/errors.h"
#include "internal/service/exam/device_lock.h"
#include "internal/service/master_data/setting_service.h"
#include "internal/utils/rate/sliding_windows.h"

namespace exam {

namespace {

constexpr const char* kTimeOver = "waktu ujian sudah berakhir";
constexpr const char* kOutsideSession =
    "Jawaban untuk soal yang tidak termasuk dalam sesi ujian ini tidak diterima; tidak ada jawaban yang disimpan";
constexpr const char* kFinishedNoMore = "Ujian sudah selesai; jawaban yang dikirim tidak disimpan";
constexpr const char* kTimeLeft = "Waktu ujian belum habis menurut server; ujian dilanjutkan";
constexpr const char* kNotDrawn =
    "Soal ujian belum dimuat; buka halaman ujian terlebih dahulu. Jawaban yang dikirim tidak disimpan";
constexpr const char* kWasReset =
    "Ujian Anda di-reset oleh pengawas; jawaban yang dikirim tidak disimpan. Mulai ujian kembali dari dashboard";

// "5 menit" / "90 detik": the window as a student reads it.
std::string WindowText(std::chrono::nanoseconds window) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(window).count();
  if (seconds >= 60 && seconds % 60 == 0) return std::to_string(seconds / 60) + " menit";
  return std::to_string(seconds) + " detik";
}

// A session a proctor reset takes nothing from the attempt before: the
// runner, told by `reset`, starts again from the dashboard.
service::Error WasReset(std::size_t not_stored) {
  return service::Error(service::ErrorKind::InUse, kWasReset,
                        nlohmann::ordered_json{{"not_stored", not_stored}, {"reset", true}});
}

// Answers sent to a running session whose questions were never drawn (its
// runner never loaded): it holds no question to take them.
service::Error NotDrawn(std::size_t not_stored) {
  return service::Error(service::ErrorKind::InUse, kNotDrawn, nlohmann::ordered_json{{"not_stored", not_stored}});
}

// An item not taken because the session holds a later answer says whether
// that answer came from a later load of the runner (the exam opened again in
// another tab of the device) rather than a later change: the older tab tells
// the student to go on in the newer one.
void NameNewerLoads(const std::vector<AnswerInput>& items, std::vector<NotTaken>& not_taken) {
  for (auto& n : not_taken) {
    if (n.reason != NotTaken::Reason::kNewer || !n.held) continue;
    const auto item = std::find_if(items.begin(), items.end(), [&](const AnswerInput& in) {
      return in.question_id == n.question_id && in.revision != 0;
    });
    if (item != items.end() && n.held->epoch > item->epoch) n.reason = NotTaken::Reason::kNewerLoad;
  }
}

}  // namespace

std::int64_t BlurLimit(const std::optional<std::string>& value) {
  if (!value) return 3;
  const std::string& v = *value;
  std::size_t i = 0;
  while (i < v.size() && (v[i] == ' ' || v[i] == '\t' || v[i] == '\n' || v[i] == '\r')) ++i;
  bool neg = false;
  if (i < v.size() && (v[i] == '+' || v[i] == '-')) neg = v[i++] == '-';
  std::int64_t n = 0;
  std::size_t digits = 0;
  while (i < v.size() && std::isdigit(static_cast<unsigned char>(v[i])) && digits < 18) {
    n = n * 10 + (v[i] - '0');
    ++i;
    ++digits;
  }
  if (digits == 0 || neg || n <= 0) return 3;
  return n;
}

ExamSubmissionService::ExamSubmissionService(std::shared_ptr<database::DB> db, std::shared_ptr<LiveSessions> live,
                                             std::shared_ptr<BroadcastBoard> broadcasts,
                                             std::shared_ptr<master_data::SettingService> settings,
                                             std::function<void(std::uint64_t)> schedule_scoring,
                                             SubmissionOptions options, model::Clock clock)
    : db_(std::move(db)),
      live_(std::move(live)),
      broadcasts_(std::move(broadcasts)),
      settings_(std::move(settings)),
      schedule_scoring_(std::move(schedule_scoring)),
      finishes_(std::make_shared<FinishBatcher>(db_)),
      options_(options),
      clock_(std::move(clock)),
      stored_violations_(
          std::make_shared<rate::KeyedLimit>(options_.stored_violations_per_second, std::chrono::seconds(1), clock_)) {}

std::shared_ptr<LiveSession> ExamSubmissionService::Checked(const SessionLocks::Guard& guard,
                                                            std::optional<std::uint64_t> caller,
                                                            const std::string& device) {
  auto s = live_->Acquire(guard);
  if (s && s->Status() == LiveStatus::kNotStarted) {
    // A reset attempt is started again from the dashboard, which changes
    // only the row: read it again rather than trust the copy.
    live_->Drop(guard.id());
    s = live_->Acquire(guard);
  }
  if (!s) throw service::NotFound(kSessionMissing);
  if (caller && s->student_id != *caller) throw service::Forbidden();
  if (caller && !DeviceMayUse(s->Device(), device)) throw LockedElsewhere();
  return s;
}

SyncResult ExamSubmissionService::SyncAnswers(std::uint64_t session_id, std::uint64_t caller, const std::string& device,
                                              const std::vector<AnswerInput>& items) {
  const model::Time now = clock_();
  SyncResult out;
  out.now = now;
  std::uint64_t schedule_id = 0;
  bool score = false;
  std::size_t too_late = 0;
  {
    auto guard = live_->locks().Lock(session_id);
    auto s = Checked(guard, caller, device);
    schedule_id = s->schedule_id;
    out.restored_epoch = s->restored_epoch;
    const LiveStatus status = s->Status();
    out.status = std::string(StatusText(status));
    if (status == LiveStatus::kNotStarted && !items.empty()) throw WasReset(items.size());
    if (status != LiveStatus::kFinished) {
      if (s->has_deadline && now > s->Deadline() + options_.deadline_grace) {
        // The time is over. The status check says so (the runner then
        // finishes); answers are the device's copy after the end, taken as
        // its finish takes them.
        if (items.empty()) throw service::Refused(kTimeOver);
        FinishRequest finish;
        finish.answers = items;
        Committed c = Commit(*s, session_id, finish, false, now);
        score = c.written;
        too_late = c.too_late;
        out.late = c.late;
        out.late.sent = true;
        out.status = std::string(StatusText(s->Status()));
      } else {
        if (!items.empty() && !s->Drawn()) throw NotDrawn(items.size());
        s->Apply(items, live_->sorting_ids(), &out.not_taken);
        NameNewerLoads(items, out.not_taken);
        out.remaining_seconds = s->RemainingSeconds(now);
      }
    } else if (!items.empty()) {
      out.late = TakeLateCopy(session_id, items, now);
      score = out.late.stored > 0;
    }
  }
  if (score && schedule_scoring_) schedule_scoring_(session_id);
  if (too_late) throw TooLate("timeout", too_late);
  out.broadcast = broadcasts_ ? broadcasts_->Active(schedule_id, now) : nullptr;
  return out;
}

service::Error ExamSubmissionService::TooLate(std::string_view ended_by, std::size_t not_stored) const {
  const std::string window = WindowText(options_.stop_late_window);
  const std::string reason = ended_by == "proctor" ? "Ujian dihentikan pengawas lebih dari " + window + " yang lalu"
                                                   : "Waktu ujian berakhir lebih dari " + window + " yang lalu";
  return service::Error(service::ErrorKind::InUse, reason + "; jawaban yang dikirim tidak disimpan",
                        nlohmann::ordered_json{{"not_stored", not_stored}});
}

LateCopy ExamSubmissionService::TakeLateCopy(std::uint64_t session_id, const std::vector<AnswerInput>& items,
                                             model::Time now) {
  // A finished session's answers live in its row only: read it (a rare
  // request, never a running session's sync) and merge into a copy.
  auto row = db_->Run([&](pqxx::transaction_base& tx) { return repository::exam::LoadLiveRow(tx, session_id); });
  if (!row) throw service::NotFound(kSessionMissing);
  if (row->status != "finished") {
    // Reopened behind the live state: read again at the next request, which
    // the runner sends as it keeps its copy.
    live_->Drop(session_id);
    throw std::runtime_error("Sesi ujian sedang berubah; jawaban akan dikirim ulang");
  }
  LiveSession copy;
  copy.id = session_id;
  copy.restored_epoch = row->restored_epoch;
  copy.Load(LiveStatus::kOngoing, row->reset_count, 0, row->answers, row->question_sequence, KeyedQuestions(*row));
  live_->AdoptRenames(copy);
  const LiveSession::Taken merge = copy.Take(items, live_->sorting_ids(), LiveSession::Outside::kRefused);
  if (merge.outside) throw service::Unprocessable(kOutsideSession);

  LateCopy out;
  out.sent = true;
  out.stored = merge.stored;
  out.unchanged = merge.unchanged;
  // The server holds every answer sent. A raised revision alone is written
  // below where the copy is still taken, so that an older change arriving
  // later cannot win over it.
  if (merge.stored == 0 && merge.unchanged == 0 && merge.raised == 0) return out;

  // A copy is taken only after a stop or the end of the time (the device
  // could not finish itself), and only within the window of that end. After
  // the student's own finish, which carried his whole copy, answers that
  // differ are refused: the device keeps them, and a proctor decides.
  const bool ended_for_it = (row->exit_mode == "proctor" || row->exit_mode == "timeout") && row->finished_at;
  if (!ended_for_it) {
    if (merge.stored + merge.unchanged == 0) return out;  // only revisions of the answers held: nothing differs
    throw service::Error(service::ErrorKind::InUse, kFinishedNoMore,
                         nlohmann::ordered_json{{"not_stored", merge.stored + merge.unchanged}});
  }
  if (merge.stored == 0 && merge.raised == 0) return out;  // the server holds newer answers (or keeps its own)
  if (now > *row->finished_at + options_.stop_late_window) {
    if (merge.stored == 0) return out;
    throw TooLate(row->exit_mode, merge.stored);
  }
  const std::string answers = copy.AnswersJson();
  const bool written = db_->Tx([&](pqxx::transaction_base& tx) {
    return repository::exam::WriteLateAnswers(tx, session_id, row->reset_count, answers);
  });
  if (!written) {
    live_->Drop(session_id);
    throw std::runtime_error("Sesi ujian sedang berubah; jawaban akan dikirim ulang");
  }
  return out;
}

BroadcastBoard::Message ExamSubmissionService::GetActiveBroadcastForSession(std::uint64_t session_id) {
  std::uint64_t schedule_id = 0;
  {
    auto guard = live_->locks().Lock(session_id);
    auto s = live_->Acquire(guard);
    if (!s) return nullptr;
    schedule_id = s->schedule_id;
  }
  return broadcasts_ ? broadcasts_->Active(schedule_id, clock_()) : nullptr;
}

bool ExamSubmissionService::SettingOn(const char* key) {
  auto v = settings_->GetValue(key);
  return v && (*v == "1" || *v == "true");
}

bool ExamSubmissionService::LogoutCodeAccepted(std::uint64_t schedule_id, const std::string& code) {
  // The setting is read from memory; the schedule only when it is on.
  if (!SettingOn("cbt_logout_code_enabled")) return true;
  bool required = db_->Run(
      [&](pqxx::transaction_base& tx) { return repository::exam::ScheduleRequiresLogoutCode(tx, schedule_id); });
  if (!required) return true;
  auto active = settings_->GetValue("cbt_active_logout_code");
  return !active || *active == code;
}

LateCopy ExamSubmissionService::FinishExam(std::uint64_t session_id, std::uint64_t caller,
                                           const FinishRequest& request) {
  return Finish(session_id, caller, request, false);
}

void ExamSubmissionService::CommitFinishExam(std::uint64_t session_id, const std::string& logout_code, bool skip_code) {
  FinishRequest r;
  r.logout_code = logout_code;
  r.is_timeout = skip_code;
  Finish(session_id, std::nullopt, r, skip_code);
}

bool ExamSubmissionService::EndTimedOut(std::uint64_t session_id) {
  const model::Time now = clock_();
  Committed c;
  {
    auto guard = live_->locks().Lock(session_id);
    auto s = Checked(guard, std::nullopt, {});
    const LiveStatus status = s->Status();
    if (status != LiveStatus::kOngoing && status != LiveStatus::kBlocked) return false;
    if (!s->has_deadline || now <= s->Deadline() + options_.deadline_grace) return false;
    c = Commit(*s, session_id, FinishRequest{}, false, now);
  }
  if (c.written && schedule_scoring_) schedule_scoring_(session_id);
  return c.written;
}

LateCopy ExamSubmissionService::Finish(std::uint64_t session_id, std::optional<std::uint64_t> caller,
                                       const FinishRequest& request, bool proctor) {
  const model::Time now = clock_();
  Committed c;
  {
    auto guard = live_->locks().Lock(session_id);
    auto s = Checked(guard, caller, request.device);
    if (s->Status() == LiveStatus::kFinished) {
      // Finished once; only answers it does not hold yet (the last copy of
      // a session that was stopped or ran out of time) are taken, as a sync
      // takes them.
      if (request.answers.empty()) return c.late;
      c.late = TakeLateCopy(session_id, request.answers, now);
      c.written = c.late.stored > 0;
    } else {
      c = Commit(*s, session_id, request, proctor, now);
    }
  }
  if (c.written && schedule_scoring_) schedule_scoring_(session_id);
  if (c.too_late) throw TooLate("timeout", c.too_late);
  return c.late;
}

ExamSubmissionService::Committed ExamSubmissionService::Commit(LiveSession& live, std::uint64_t session_id,
                                                               const FinishRequest& request, bool proctor,
                                                               model::Time now) {
  LiveSession* s = &live;
  Committed out;
  // Once the deadline and its grace have passed, the session ends as a
  // time-out: its device's copy still counts within the window after the
  // deadline (the answers were given before the end: the runner takes none
  // after it), or at any time once a proctor reopened it.
  const bool time_over = s->has_deadline && now > s->Deadline() + options_.deadline_grace;
  std::string exit_mode = proctor ? "proctor" : "";
  model::Time finished_at = now;
  if (time_over && !proctor) {
    // A time-out ends at the deadline; a session a proctor reopened after
    // its time ends now, so that its device's copy is still taken within
    // the window from this end.
    exit_mode = "timeout";
    if (!s->reopened) finished_at = std::min(now, s->Deadline());
  }
  if (!proctor && s->Status() == LiveStatus::kNotStarted) throw WasReset(request.answers.size());
  // The answers sent with the finish are taken like a sync first: whatever
  // happens next (a wrong code, the database away), the server holds them.
  if (!request.answers.empty()) {
    if (!s->Drawn()) throw NotDrawn(request.answers.size());
    const bool in_time = !time_over || s->reopened || now <= s->Deadline() + options_.stop_late_window;
    const LiveSession::Taken taken =
        s->Take(request.answers, live_->sorting_ids(), LiveSession::Outside::kSkipped, in_time);
    out.late.stored = taken.stored;
    out.late.unchanged = taken.unchanged;
    if (!in_time && taken.stored > 0) {
      // Too late: the session ends with what the server holds, and the
      // device keeps its copy (a proctor's reopening brings it in).
      out.too_late = taken.stored;
      out.late.stored = 0;
    }
  }

  // The browser's "time is up" counts only when the server's deadline agrees
  // (a phone's clock may run ahead): earlier, the exam goes on, and the reply
  // says how long. Once the time is over no code is asked.
  if (!proctor && !time_over && request.is_timeout && s->has_deadline &&
      now < s->Deadline() - options_.timeout_tolerance) {
    throw service::Error(service::ErrorKind::InUse, kTimeLeft,
                         nlohmann::ordered_json{{"remaining_seconds", s->RemainingSeconds(now)}});
  }
  bool skip_code = proctor || time_over;
  if (!skip_code && request.is_timeout)
    skip_code = !s->has_deadline || now >= s->Deadline() - options_.timeout_tolerance;
  if (!skip_code && !LogoutCodeAccepted(s->schedule_id, request.logout_code))
    throw service::BadRequest("Kode pengawas tidak valid");

  // Written with the other finishes of this moment; the session lock stays
  // held until the commit, so nothing changes the session meanwhile.
  // When the row already holds these answers (the flusher wrote this very
  // copy and nothing changed since, the usual case when the runner's last
  // sync came a few seconds before), only the status is written. A copy
  // read from the row and never changed is written whole, as before.
  const std::uint64_t version = s->Version();
  const bool row_holds_them = version > 0 && !s->Dirty();
  using repository::exam::FinishOutcome;
  const FinishOutcome outcome =
      finishes_->Finish(session_id, row_holds_them ? std::string() : s->AnswersJson(), finished_at, exit_mode);
  if (outcome == FinishOutcome::kMissing) {
    live_->Drop(session_id);
    throw service::NotFound(kSessionMissing);
  }
  s->Finished(version);
  // Finished meanwhile by someone who did not go through here: success,
  // and the row is left as that finish wrote it.
  out.written = outcome != FinishOutcome::kAlreadyFinished;
  return out;
}

ViolationResult ExamSubmissionService::LogViolation(std::uint64_t session_id, std::uint64_t caller,
                                                    const std::string& device, const std::string& type,
                                                    const std::string& user_agent) {
  auto guard = live_->locks().Lock(session_id);
  auto s = live_->Acquire(guard);
  if (!s) throw service::NotFound("record not found");
  if (s->student_id != caller) throw service::Forbidden();
  // A page left open on a device the session is no longer bound to reports
  // nothing that could block the device the student works on.
  if (!DeviceMayUse(s->Device(), device)) throw LockedElsewhere();
  if (s->Status() == LiveStatus::kFinished) return {};

  const std::int64_t limit = BlurLimit(settings_->GetValue("cbt_blur_limit"));
  ViolationResult out;
  out.limit = limit;
  if (stored_violations_->TryAdd(std::to_string(session_id))) {
    // A flood of reports: counted toward the limit, not stored; the database
    // hears of it only when the count reaches the limit.
    ++s->unrecorded_violations;
    out.violation_count = s->stored_violations + s->unrecorded_violations;
    if (out.violation_count >= limit && s->Status() != LiveStatus::kBlocked) {
      db_->Tx([&](pqxx::transaction_base& tx) { repository::exam::SetSessionStatus(tx, session_id, "blocked"); });
    }
  } else {
    out.violation_count = db_->Tx([&](pqxx::transaction_base& tx) {
      repository::exam::InsertViolation(tx, session_id, type);
      if (!user_agent.empty()) repository::exam::FillEmptyUserAgent(tx, session_id, user_agent);
      const std::int64_t rows = repository::exam::CountViolations(tx, session_id);
      // Fewer rows than before this one: a proctor cleared them, and what was
      // only counted goes with them.
      if (rows <= s->stored_violations) s->unrecorded_violations = 0;
      s->stored_violations = rows;
      const std::int64_t n = s->stored_violations + s->unrecorded_violations;
      if (n >= limit) repository::exam::SetSessionStatus(tx, session_id, "blocked");
      return n;
    });
  }
  out.is_blocked = out.violation_count >= limit;
  if (out.is_blocked) s->SetStatus(LiveStatus::kBlocked);
  return out;
}

}  // namespace exam
