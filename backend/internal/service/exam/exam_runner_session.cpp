// Session start and device binding of ExamRunnerService.

#include <functional>
#include <pqxx/pqxx>

#include "internal/database/database.h"
#include "internal/repository/exam/exam_repository.h"
#include "internal/service/errors.h"
#include "internal/service/exam/device_lock.h"
#include "internal/service/exam/exam_runner_service.h"
#include "internal/utils/random/shuffle.h"
#include "internal/utils/rate/sliding_windows.h"

namespace exam {

namespace {

constexpr const char* kNoDevice =
    "ID perangkat tidak terkirim, jadi ujian tidak dapat dimulai. Muat ulang halaman lalu mulai ujian dari dashboard.";

}  // namespace

ExamRunnerService::ExamRunnerService(std::shared_ptr<database::DB> db, std::shared_ptr<SessionLocks> locks,
                                     std::shared_ptr<const OpaqueOptionIDs> option_ids, Options options)
    : db_(std::move(db)),
      locks_(std::move(locks)),
      option_ids_(std::move(option_ids)),
      answers_(std::make_shared<RowSessionAnswers>(db_)),
      opt_(std::move(options)),
      pools_(opt_.pool_lifetime) {
  if (!opt_.clock) opt_.clock = model::SystemClock();
  if (!opt_.seed) opt_.seed = random_order::SecureSeed;
  wrong_tokens_ = std::make_unique<rate::KeyedLimit>(opt_.token_attempts, opt_.token_window, opt_.clock);
}

ExamRunnerService::~ExamRunnerService() = default;

ExamRunnerService::ExamRunnerService(std::shared_ptr<database::DB> db, std::shared_ptr<SessionLocks> locks,
                                     std::shared_ptr<const OpaqueOptionIDs> option_ids)
    : ExamRunnerService(std::move(db), std::move(locks), std::move(option_ids), Options{}) {}

std::mutex& ExamRunnerService::StartStripe(std::uint64_t schedule_id, std::uint64_t student_id) {
  const std::uint64_t h = std::hash<std::uint64_t>{}(schedule_id * 0x9E3779B97F4A7C15ull ^ student_id);
  return start_stripes_[h % start_stripes_.size()];
}

StartResult ExamRunnerService::Start(const StartRequest& r) {
  // A session is bound to the device it is started on; a start that names
  // none would leave it bound to none, open to any device.
  if (r.device_id.empty()) throw service::BadRequest(kNoDevice);
  // Two starts of one student for one schedule must not both create a
  // session: the second waits and resumes the first one's.
  std::lock_guard<std::mutex> serial(StartStripe(r.schedule_id, r.student_id));
  StartResult started = db_->Tx([&](pqxx::work& tx) {
    StartResult out;
    auto schedule = repository::exam::FindSchedule(tx, r.schedule_id);
    auto student = repository::exam::FindStudent(tx, r.student_id);
    if (auto newest = CanStartExam(tx, schedule ? &*schedule : nullptr, student, r)) {
      out.attempts_used_up = newest;
      return out;
    }
    // A student of a linked class who joined it after the schedule was saved
    // gets his participant row now, so monitoring lists him.
    if (schedule->target_type != "student") repository::exam::EnsureParticipant(tx, r.schedule_id, r.student_id);
    out.session = InitOrGetSession(tx, r);
    return out;
  });
  if (!started.attempts_used_up && device_bound_) device_bound_(started.session.id, started.session.device_id);
  return started;
}

model::ExamSession ExamRunnerService::InitOrGetSession(pqxx::transaction_base& tx, const StartRequest& r) {
  const auto now = opt_.clock();
  auto latest = repository::exam::LatestSession(tx, r.schedule_id, r.student_id);
  if (!latest || latest->status == model::participant_status::kFinished) {
    model::ExamSession s;
    s.schedule_id = r.schedule_id;
    s.student_id = r.student_id;
    s.started_at = now;
    s.ip_address = r.client_ip;
    s.user_agent = r.user_agent;
    s.device_id = r.device_id;
    s.status = model::participant_status::kOngoing;
    s.answers = "{}";
    model::InsertOptions opts;
    opts.clock = opt_.clock;
    model::Create(tx, s, opts);
    return s;
  }

  model::ExamSession& s = *latest;
  model::Values changes;
  if (!s.device_id.empty()) {
    // Another device (an empty id counts as another one here): refused with
    // a sentence of the school's own (409), not an error of the server.
    if (s.device_id != r.device_id) throw LockedElsewhere();
    if (s.ip_address != r.client_ip || s.user_agent != r.user_agent || s.user_agent.empty()) {
      changes["ip_address"] = r.client_ip;
      changes["user_agent"] = r.user_agent;
    }
  } else {
    // The first start that names a device binds the session to it.
    changes["device_id"] = r.device_id;
    changes["ip_address"] = r.client_ip;
    changes["user_agent"] = r.user_agent;
  }
  // After a full reset the session has no start time: it starts now, once.
  if (!s.started_at) changes["started_at"] = now;
  if (s.status != model::participant_status::kBlocked && s.status != model::participant_status::kOngoing) {
    changes["status"] = std::string(model::participant_status::kOngoing);
  }
  if (!changes.empty()) {
    model::Update(tx, model::ExamSession::Table(), s.id, changes, opt_.clock);
    if (auto fresh = repository::exam::FindSession(tx, s.id)) return *fresh;
  }
  return s;
}

}  // namespace exam
