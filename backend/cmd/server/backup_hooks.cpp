/*
 * Connects the backup service's restore and reset to the server's running exam services.
 * ServerLiveExamState copies shared pointers from App when it is built, so each hook works on the
 * same objects the request handlers use. Any of these pointers may be null, and its step is then
 * skipped. Hold closes the write gate and then takes the answer flusher's hold, and Release undoes
 * them in reverse. DropCopies clears every in-memory copy and then runs the registered hooks.
 * MakeLiveExamState is the only entry point, because the class itself sits in an unnamed
 * namespace.
 */
#include "cmd/server/backup_hooks.h"

#include "internal/service/admin/branding_cache.h"
#include "internal/service/analytics/monitoring_service.h"
#include "internal/service/auth/account_state.h"
#include "internal/service/auth/token_epoch.h"
#include "internal/service/exam/answer_flusher.h"
#include "internal/service/exam/broadcasts.h"
#include "internal/service/exam/exam_runner_service.h"
#include "internal/service/exam/live_sessions.h"
#include "internal/service/exam/scoring_pool.h"
#include "internal/service/exam/student_dashboard_svc.h"
#include "internal/service/exam/write_gate.h"
#include "internal/service/master_data/setting_service.h"
#include "internal/service/student/list_index.h"
#include "internal/service/system/dashboard_service.h"

namespace app {

namespace {

// How long a restore or reset waits for the database to take the live answers.
constexpr std::chrono::seconds kFlushPatience{20};

class ServerLiveExamState final : public backup::LiveExamState {
 public:
  ServerLiveExamState(App& app, std::shared_ptr<cache::MemoryCache> cache, std::vector<DropHook> more)
      : gate_(app.exam_write_gate),
        flusher_(app.answer_flusher),
        live_(app.live_sessions),
        settings_(app.setting_service),
        branding_(app.branding_service),
        runner_(app.exam_runner_service),
        dashboard_(app.student_dashboard_service),
        staff_dashboard_(app.dashboard_service),
        monitoring_(app.monitoring_service),
        broadcasts_(app.broadcasts),
        scoring_(app.scoring_pool),
        cache_(std::move(cache)),
        more_(std::move(more)) {}

  // With no flusher there is nothing in memory to write, so this counts as success. Otherwise the
  // result is whether FlushAll finished within kFlushPatience.
  bool Flush() override { return !flusher_ || flusher_->FlushAll(kFlushPatience); }

  bool Hold() override {
    if (gate_) gate_->Hold();
    // The gate closes before the flush so that no student write can land after the flusher has
    // emptied its buffer. If the flusher cannot hand back its lock in time, the gate is reopened,
    // so a failed Hold leaves the server as it was.
    if (flusher_) {
      flush_hold_ = flusher_->FlushAndHold(kFlushPatience);
      if (!flush_hold_.owns_lock()) {
        if (gate_) gate_->Release();
        return false;
      }
    }
    return true;
  }

  void Release() override {
    // The lock is released only if it was really taken, so calling Release after a failed Hold, or
    // twice, unlocks nothing. The flusher is let go before the gate reopens.
    if (flush_hold_.owns_lock()) flush_hold_.unlock();
    if (gate_) gate_->Release();
  }

  void DropCopies(bool factory) override {
    // The live sessions go first, then settings are reloaded from the new data. A failed reload is
    // swallowed so that the remaining copies are still dropped.
    if (live_) live_->DropAll();
    if (settings_) {
      try {
        settings_->Refresh();
      } catch (const std::exception&) {
        // Loaded again by the next change or start.
      }
    }
    if (branding_) branding_->InvalidateCache();
    student::ListIndex::Changed();
    auth::AccountStates::Changed();
    auth::AccountStates::StudentsChanged();
    if (cache_) cache_->Flush();  // the exam token's copy, monitoring figures
    if (runner_) runner_->ForgetCachedPools();
    if (dashboard_) dashboard_->ForgetCachedSummaries();
    if (staff_dashboard_) staff_dashboard_->ForgetFigures();
    if (monitoring_) monitoring_->ForgetAll();
    if (broadcasts_) broadcasts_->Clear();
    // The registered hooks run last and receive the same factory flag, after every built-in copy
    // has been dropped.
    for (const auto& hook : more_) hook(factory);
  }

  void QueueScoring(const std::vector<std::uint64_t>& session_ids) override {
    // With no scoring pool the ids are dropped and nothing is queued.
    if (!scoring_) return;
    for (auto id : session_ids) scoring_->Enqueue(id);
  }

  void RefuseTokensUntil(model::Time moment) override { auth::RefuseTokensIssuedUntil(moment); }

 private:
  std::shared_ptr<exam::WriteGate> gate_;
  std::shared_ptr<exam::AnswerFlusher> flusher_;
  std::shared_ptr<exam::LiveSessions> live_;
  std::shared_ptr<master_data::SettingService> settings_;
  std::shared_ptr<admin::BrandingService> branding_;
  std::shared_ptr<exam::ExamRunnerService> runner_;
  std::shared_ptr<exam::StudentDashboardService> dashboard_;
  std::shared_ptr<sysadmin::DashboardService> staff_dashboard_;
  std::shared_ptr<analytics::MonitoringService> monitoring_;
  std::shared_ptr<exam::BroadcastBoard> broadcasts_;
  std::shared_ptr<exam::ScoringPool> scoring_;
  std::shared_ptr<cache::MemoryCache> cache_;
  std::vector<DropHook> more_;
  // This holds the flusher's lock from a successful Hold until Release, and is empty otherwise. It
  // is a member so that the lock outlives the Hold call.
  std::unique_lock<std::mutex> flush_hold_;
};

}  // namespace

// The App's pointers are copied at this call. Any service assigned to App afterwards stays null in
// this object, so the call must follow the building of every service it reads.
std::shared_ptr<backup::LiveExamState> MakeLiveExamState(App& app, std::shared_ptr<cache::MemoryCache> cache,
                                                         std::vector<DropHook> more) {
  return std::make_shared<ServerLiveExamState>(app, std::move(cache), std::move(more));
}

}  // namespace app
