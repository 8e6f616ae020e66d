#pragma once
// The staff dashboard: counters, three seven-day charts, the question types,
// the score ranges of finished sessions, the exams running now, facts about
// the server with the cached update status, and the server's health figures.
//
// Administrators and operators see everything. Anyone else (a teacher) sees
// the banks he owns or collaborates on, the schedules he created or that draw
// on such a bank, and the sessions of those schedules that are not archived;
// the number of students is never scoped.
//
// One read runs four statements whatever the number of days or exams, and
// never waits for the network. A count whose statement fails stays 0: the
// dashboard always answers, but such figures are not kept as a copy.
//
// The figures are read ahead, away from the readers, as the proctors' live
// counts are: a staff member's first read waits for them; from then on each
// read is served the copy he has at once, and one read past half `lifetime`
// has it read again in the background (the copy is served while that read
// runs; one older than five lifetimes is waited for). The whole school's
// figures, the same for every administrator and operator and the dearest to
// count (every finished session), are one copy they all share; a teacher's
// are his own. The server's facts, its health figures and the update status
// are always the current ones.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "internal/model/timeutil.h"
#include "internal/service/exam/expiring_cache.h"
#include "internal/service/system/telemetry.h"

namespace database {
class DB;
}

namespace sysadmin {

// The update service's cached answer: (has update, latest version), and
// whether those are known. `checked` is true only when the last check was
// answered and read; otherwise the status is unknown, and `error_text` says
// why the last check failed (empty while no check has finished yet).
struct CachedUpdateStatus {
  bool has_update = false;
  std::string latest_version;
  bool checked = false;
  std::string error_text;
};
using UpdateStatusSource = std::function<CachedUpdateStatus()>;

struct DashboardStats {
  std::int64_t total_students = 0, active_participants = 0, total_banks = 0, active_schedules = 0, total_score = 0;
};
struct ChartData {
  std::vector<std::string> dates;
  std::vector<std::int64_t> counts;
};
struct QuestionTypeStat {
  std::string type, label;
  std::int64_t count = 0;
};
struct ScoreRangeStat {
  std::string range, label;
  std::int64_t count = 0;
};
struct ActiveExamSummary {
  std::uint64_t schedule_id = 0;
  std::string title, session_name, start_datetime, end_datetime;
  int duration_minutes = 0;
  std::int64_t total_participants = 0, active_students = 0, finished_students = 0;
  double progress_pct = 0;
};
struct SystemInfo {
  std::string server_name, version, server_timezone;
  CachedUpdateStatus update;
};
struct DashboardResponse {
  DashboardStats stats;
  ChartData chart_exams, chart_participants, chart_questions;
  std::vector<QuestionTypeStat> question_type_stats;
  std::vector<ScoreRangeStat> score_range_stats;
  SystemInfo system_info;
  TelemetryData telemetry;
  std::vector<ActiveExamSummary> active_exams;
};
nlohmann::ordered_json ToJson(const DashboardResponse& d);

// The label of a question type key (the key itself when unknown).
std::string QuestionTypeLabel(const std::string& type);

class DashboardService {
 public:
  struct Options {
    model::Clock clock = model::SystemClock();
    std::chrono::steady_clock::duration lifetime = std::chrono::seconds(5);
    exam::ExpiringCache<DashboardResponse>::Clock steady_clock = std::chrono::steady_clock::now;
  };

  DashboardService(std::shared_ptr<database::DB> db, std::shared_ptr<TelemetryCollector> telemetry,
                   UpdateStatusSource update_status, Options options);
  DashboardService(std::shared_ptr<database::DB> db, std::shared_ptr<TelemetryCollector> telemetry,
                   UpdateStatusSource update_status)
      : DashboardService(std::move(db), std::move(telemetry), std::move(update_status), Options{}) {}

  DashboardResponse GetDashboardData(std::uint64_t user_id, const std::string& role);
  TelemetryData GetTelemetry();

  // Drops every copy of the figures (after a restore or a reset replaced the
  // data under them).
  void ForgetFigures() { figures_.Clear(); }

 private:
  // The figures the database gives (everything but the server's facts and
  // health): the whole school's when scope_all, else the teacher's.
  // *complete is cleared when a count could not be read (it stays 0).
  DashboardResponse ReadFigures(bool scope_all, std::uint64_t user_id, bool* complete);

  std::shared_ptr<database::DB> db_;
  std::shared_ptr<TelemetryCollector> telemetry_;
  UpdateStatusSource update_status_;
  model::Clock clock_;
  // By user id; the whole school's under 0, which names no user.
  exam::ExpiringCache<DashboardResponse> figures_;
  // Last: its threads end (running what is queued) before the rest goes.
  exam::Refresher refresher_{2};
};

}  // namespace sysadmin
