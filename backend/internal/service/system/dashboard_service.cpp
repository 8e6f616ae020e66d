/*
 * Builds the dashboard: totals and score bands, today's running exams, seven-day series, and
 * question-type counts, read through the dashboard repository for the whole school or for one
 * user. figures_ caches the result per key, which is 0 for admin and operator, else the user id. A
 * read in which any query failed is returned only to its caller and never cached. Host name,
 * version, time zone, update status and telemetry are added to each copy after it leaves the
 * cache, so the cache never holds them.
 */
#include "internal/service/system/dashboard_service.h"

#include <unistd.h>

#include <array>
#include <ctime>

#include "internal/config/config.h"
#include "internal/database/database.h"
#include "internal/logger/console.h"
#include "internal/repository/dashboard/dashboard_repository.h"

namespace sysadmin {

namespace {

namespace repo = repository::dashboard;

constexpr int kChartDays = 7;
constexpr int kListedExams = 5;

// Local midnight of the day `days_from` days after t's local date.
model::Time LocalMidnight(model::Time t, int days_from) {
  // mktime normalizes an overflowing day, so day 31 plus 1 becomes the 1st of the next month.
  // tm_isdst -1 lets mktime decide daylight saving for that date.
  std::tm tm = model::LocalTm(t);
  tm.tm_mday += days_from;
  tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
  tm.tm_isdst = -1;
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::from_time_t(mktime(&tm)));
}

std::string HostName() {
  char buf[256] = {};
  // The buffer starts zeroed and gethostname may fill only 255 bytes, so the name always ends in a
  // NUL. An error or an empty name gives the fallback label.
  if (gethostname(buf, sizeof buf - 1) != 0 || buf[0] == '\0') return "Local Server";
  return buf;
}

std::string TimeZoneName() {
  std::string zone = config::EffectiveTimezone("");
  return zone.empty() ? "Local" : zone;
}

// Runs one statement; a failure leaves the result at its empty value and
// clears *complete.
template <class F>
auto Quietly(database::DB& db, bool* complete, F&& f) -> decltype(db.Tx(f)) {
  // Each call is its own transaction. Any exception, standard or not, yields a value-initialized
  // result and marks the whole read incomplete.
  try {
    return db.Tx(std::forward<F>(f));
  } catch (...) {
    *complete = false;
    return {};
  }
}

// Figures with a count that could not be read: answered to the reader who
// asked, never kept as the copy others are served.
struct Incomplete {
  // Thrown out of the cache loader, so partial figures reach the caller without being stored as
  // the value served to other readers.
  DashboardResponse figures;
};

nlohmann::ordered_json ChartJson(const ChartData& c) { return {{"dates", c.dates}, {"counts", c.counts}}; }

template <class T, class F>
nlohmann::ordered_json ListOrNull(const std::vector<T>& items, F&& one) {
  // An empty list is sent as JSON null, not as [].
  if (items.empty()) return nullptr;
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& i : items) out.push_back(one(i));
  return out;
}

}  // namespace

std::string QuestionTypeLabel(const std::string& type) {
  // Single and multiple choice share one label. A type not in the table is returned as it stands.
  static const std::array<std::pair<const char*, const char*>, 10> kLabels = {{
      {"single_choice", "Pilihan Ganda"},
      {"multiple_choice", "Pilihan Ganda"},
      {"complex_multiple_choice", "Pilihan Ganda Kompleks"},
      {"true_false", "Benar / Salah"},
      {"agree_disagree", "Setuju / Tidak Setuju"},
      {"matching", "Menjodohkan"},
      {"sorting", "Mengurutkan / Skala"},
      {"weighted_choice", "Pilihan Ganda Berbobot"},
      {"short_answer", "Isian Singkat"},
      {"essay", "Esai / Uraian"},
  }};
  for (const auto& [k, v] : kLabels) {
    if (type == k) return v;
  }
  return type;
}

nlohmann::ordered_json ToJson(const DashboardResponse& d) {
  nlohmann::ordered_json out;
  out["stats"] = {{"total_students", d.stats.total_students},
                  {"active_participants", d.stats.active_participants},
                  {"total_banks", d.stats.total_banks},
                  {"active_schedules", d.stats.active_schedules},
                  {"total_score", d.stats.total_score}};
  out["chart_exams"] = ChartJson(d.chart_exams);
  out["chart_participants"] = ChartJson(d.chart_participants);
  out["chart_questions"] = ChartJson(d.chart_questions);
  out["question_type_stats"] = ListOrNull(d.question_type_stats, [](const QuestionTypeStat& s) {
    return nlohmann::ordered_json{{"type", s.type}, {"label", s.label}, {"count", s.count}};
  });
  out["score_range_stats"] = ListOrNull(d.score_range_stats, [](const ScoreRangeStat& s) {
    return nlohmann::ordered_json{{"range", s.range}, {"label", s.label}, {"count", s.count}};
  });
  out["system_info"] = {{"server_name", d.system_info.server_name},
                        {"version", d.system_info.version},
                        {"server_timezone", d.system_info.server_timezone},
                        {"update",
                         {{"has_update", d.system_info.update.has_update},
                          {"latest_version", d.system_info.update.latest_version},
                          {"checked", d.system_info.update.checked},
                          {"error_text", d.system_info.update.error_text}}}};
  out["telemetry"] = ToJson(d.telemetry);
  out["active_exams"] = ListOrNull(d.active_exams, [](const ActiveExamSummary& e) {
    return nlohmann::ordered_json{{"schedule_id", e.schedule_id},
                                  {"title", e.title},
                                  {"session_name", e.session_name},
                                  {"start_datetime", e.start_datetime},
                                  {"end_datetime", e.end_datetime},
                                  {"duration_minutes", e.duration_minutes},
                                  {"total_participants", e.total_participants},
                                  {"active_students", e.active_students},
                                  {"finished_students", e.finished_students},
                                  {"progress_pct", e.progress_pct}};
  });
  return out;
}

// figures_ gets the lifetime, a second value of half the lifetime paired with a job runner that
// hands jobs to refresher_, and the steady clock.
DashboardService::DashboardService(std::shared_ptr<database::DB> db, std::shared_ptr<TelemetryCollector> telemetry,
                                   UpdateStatusSource update_status, Options options)
    : db_(std::move(db)),
      telemetry_(std::move(telemetry)),
      update_status_(std::move(update_status)),
      clock_(std::move(options.clock)),
      figures_(options.lifetime,
               {options.lifetime / 2, [this](std::function<void()> job) { refresher_.Run(std::move(job)); }},
               std::move(options.steady_clock)) {}

TelemetryData DashboardService::GetTelemetry() { return telemetry_ ? telemetry_->Current() : TelemetryData{}; }

DashboardResponse DashboardService::GetDashboardData(std::uint64_t user_id, const std::string& role) {
  // Every admin and operator shares cache key 0. Any other role gets its own entry under its user
  // id, with figures scoped to that user.
  const bool whole_school = role == "admin" || role == "operator";
  DashboardResponse d;
  try {
    // d receives a copy of the cached figures, so the per-call fields set below never change the
    // shared value.
    d = *figures_.Get(whole_school ? 0 : user_id, [this, whole_school, user_id] {
      bool complete = true;
      auto figures = ReadFigures(whole_school, user_id, &complete);
      if (!complete) throw Incomplete{std::move(figures)};
      return std::make_shared<const DashboardResponse>(std::move(figures));
    });
  } catch (Incomplete& partial) {
    d = std::move(partial.figures);
  }
  d.system_info.server_name = HostName();
  d.system_info.version = std::string("v") + logger::kVersion + " Enterprise";
  d.system_info.server_timezone = TimeZoneName();
  if (update_status_) d.system_info.update = update_status_();
  d.telemetry = GetTelemetry();
  return d;
}

DashboardResponse DashboardService::ReadFigures(bool scope_all, std::uint64_t user_id, bool* complete) {
  repo::Scope scope;
  scope.all = scope_all;
  scope.user_id = user_id;
  const model::Time now = clock_();
  DashboardResponse d;

  const auto totals = Quietly(*db_, complete, [&](auto& tx) { return repo::CountTotals(tx, scope); });
  d.stats.total_students = totals.students;
  d.stats.active_participants = totals.ongoing;
  d.stats.total_banks = totals.banks;
  d.stats.total_score = totals.finished;
  static constexpr std::array<std::pair<const char*, const char*>, 4> kRanges = {{
      {"85-100", "Sangat Baik (\xE2\x89\xA5 85)"},
      {"70-84", "Baik (70 - 84)"},
      {"55-69", "Cukup (55 - 69)"},
      {"<55", "Perlu Remedial (< 55)"},
  }};
  for (std::size_t i = 0; i < kRanges.size(); ++i) {
    d.score_range_stats.push_back({kRanges[i].first, kRanges[i].second, totals.score_ranges[i]});
  }

  std::int64_t running = 0;
  const auto exams = Quietly(*db_, complete, [&](auto& tx) {
    // Today's window runs from local midnight to the next midnight. At most kListedExams rows come
    // back, while running receives the full count of running schedules.
    return repo::RunningSchedules(tx, scope, now, LocalMidnight(now, 0), LocalMidnight(now, 1), kListedExams, &running);
  });
  d.stats.active_schedules = running;
  for (const auto& x : exams) {
    ActiveExamSummary e;
    e.schedule_id = x.id;
    e.title = x.title;
    e.session_name = x.session_name;
    e.start_datetime = model::FormatLocal(x.start, "%H:%M");
    e.end_datetime = model::FormatLocal(x.end, "%H:%M");
    e.duration_minutes = x.duration_minutes;
    e.total_participants = x.sessions;
    e.active_students = x.ongoing;
    e.finished_students = x.finished;
    // For example, 12 finished of 40 sessions gives 30.0. A schedule with no sessions shows 0
    // instead of dividing by zero.
    e.progress_pct = x.sessions > 0 ? static_cast<double>(x.finished) / static_cast<double>(x.sessions) * 100.0 : 0;
    d.active_exams.push_back(std::move(e));
  }

  std::vector<model::Time> bounds;
  // i runs from -6 to 1, giving eight midnights. They bound seven whole days, ending with
  // tomorrow's midnight so that today is complete.
  for (int i = -(kChartDays - 1); i <= 1; ++i) bounds.push_back(LocalMidnight(now, i));
  // "05 Mar": the process keeps the C locale, so the month is English.
  std::vector<std::string> dates;
  // Each label is the start of its day, taken from the first seven bounds.
  for (int day = 0; day < kChartDays; ++day) dates.push_back(model::FormatLocal(bounds[day], "%d %b"));
  auto per_day = Quietly(*db_, complete, [&](auto& tx) { return repo::CountPerDay(tx, scope, bounds); });
  // resize only adds missing series. After a failed count all three series are zero-filled, and
  // series that were returned keep their own values.
  per_day.resize(3, std::vector<std::int64_t>(kChartDays, 0));  // none when the count failed
  ChartData* charts[3] = {&d.chart_exams, &d.chart_participants, &d.chart_questions};
  // The order exams, participants, questions must match the order of the series CountPerDay
  // returns.
  for (int series = 0; series < 3; ++series) {
    charts[series]->dates = dates;
    charts[series]->counts = std::move(per_day[series]);
  }

  for (const auto& [type, count] :
       Quietly(*db_, complete, [&](auto& tx) { return repo::CountQuestionTypes(tx, scope); })) {
    d.question_type_stats.push_back({type, QuestionTypeLabel(type), count});
  }
  return d;
}

}  // namespace sysadmin
