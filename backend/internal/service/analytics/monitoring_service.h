#pragma once
// The read side of the monitoring screen: the schedules a staff member may
// watch, live counts, the participant list with device, client, progress and
// a live score, the live-score board, the violation report and one session's
// violation log. Nothing here writes to the database.
//
// - Counts without a class limit are kept 3 seconds (`stats_lifetime`);
//   counts under a class limit are computed afresh.
// - Progress and the live score of a running session come from the answers
//   held in memory (copied under the session's own lock), else from the row.
//   Beside `progress` (the entries held) each row says how many questions
//   hold an answer (`answered`) out of the sequence's (`question_count`): the
//   screen's "Progres" reads 6/8.
// - Live scores use the schedule's question pool with its voided list and
//   highest possible points (`ScheduleScoringCache`), loaded at most once per
//   180 seconds per schedule and only read afterwards; no row reads per
//   participant.
// - User-agent keywords of the client classification are read once per
//   request (for the participant rows, once per shared read).
// - The participant list and the live-score board share one read of a
//   schedule's participant rows for a second (`participants_lifetime`).
//   Filters other than the name search are applied to it; progress and live
//   scores still come from memory on every read.
// - The counts and the shared rows are each read by one request at a time,
//   however many proctors ask: once a copy is past half its lifetime, a
//   refresher thread reads it again while every reader is served the copy it
//   has. A reader waits only when there is no copy within the lifetime (the
//   first read of a schedule, or a read again slower than half the
//   lifetime), and then shares the one read in flight.
// - An action on a few sessions (ChangedSessions: a block, an unblock, a
//   reset or stop of one session) reads just their rows again, and every
//   read shows those rows over an older copy of the list until a copy read
//   after them is in: the proctor who acted sees his action at once, and
//   nobody waits for the whole list to be read again.
// - An action on a whole schedule (Changed) starts a new read at once. The
//   proctor who acted waits for it, so he sees his action; the others keep
//   their copy within its lifetime until it is in.
// - Counts follow either kind of action as a schedule-wide one.
//
// Every operation first checks the caller's reach (monitoring_scope.h).

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "internal/model/timeutil.h"
#include "internal/service/analytics/client_classification.h"
#include "internal/service/analytics/monitoring_scope.h"
#include "internal/service/exam/expiring_cache.h"
#include "internal/service/exam/scoring_rules.h"

namespace database {
class DB;
}
namespace exam {
class LiveSessions;
}
namespace master_data {
class PrivilegeService;
}

namespace analytics {

struct ActiveSchedule {
  std::uint64_t id = 0;
  std::string title;
  model::Time start_time{};
  model::Time end_time{};
  bool use_token = false;
  bool require_logout_code = false;
  bool is_active = false;
  std::string timeline;  // "live", "upcoming" or "finished"
};
nlohmann::ordered_json ActiveScheduleToJson(const ActiveSchedule& s);

struct LiveStats {
  std::int64_t total = 0, ongoing = 0, finished = 0, blocked = 0;
};
nlohmann::ordered_json LiveStatsToJson(const LiveStats& s);

struct ParticipantQuery {
  std::string search;
  std::string status;
  std::string room;
  std::uint64_t group_id = 0;
  std::int64_t page = 1;
  std::int64_t per_page = 20;
};

struct GroupRef {
  std::uint64_t id = 0;
  std::string name;
};

// One participant page or the live-score board, as the screen reads it.
struct ParticipantPage {
  nlohmann::ordered_json data;  // list of participant items
  std::vector<GroupRef> groups;
  std::vector<std::string> rooms;
  std::int64_t total = 0, page = 0, per_page = 0;
};
nlohmann::ordered_json ParticipantPageToJson(const ParticipantPage& p);

struct ViolationQuery {
  std::string search;
  std::string risk_level;
  std::string room;
  std::uint64_t group_id = 0;
  std::int64_t page = 1;
  std::int64_t per_page = 50;
};

// The violation labels of the summary and of the log.
std::string SummaryLabel(const std::string& type);
std::string LogLabel(const std::string& type);
// "critical", "warning" or "minor".
std::string RiskLevel(std::int64_t dev_tools, std::int64_t total, bool blocked);

// A schedule's question pool as live scores need it: built once, only read.
struct ScheduleScoringCache {
  exam::QuestionMap questions;
  exam::VoidedMap voided;
  double max_possible_score = 0;
};

class MonitoringService {
 public:
  struct Options {
    model::Clock clock = model::SystemClock();
    std::chrono::steady_clock::duration scoring_cache_lifetime = std::chrono::seconds(180);
    std::chrono::nanoseconds stats_lifetime = std::chrono::seconds(3);
    // How long the participant rows of a schedule, read once, serve the
    // participant list and the live-score board (zero: every read asks the
    // database).
    std::chrono::nanoseconds participants_lifetime = std::chrono::seconds(1);
  };

  MonitoringService(std::shared_ptr<database::DB> db, std::shared_ptr<exam::LiveSessions> live,
                    std::shared_ptr<master_data::PrivilegeService> privileges, Options options);

  std::vector<ActiveSchedule> GetActiveSchedules(const Caller& caller, bool all, std::uint64_t schedule_id);
  LiveStats GetLiveStats(const Caller& caller, std::uint64_t schedule_id);
  ParticipantPage GetParticipants(const Caller& caller, std::uint64_t schedule_id, const ParticipantQuery& q);
  // The live-score board: every participant (at most 1000), no filter. After
  // the reach, the live-score rule of the privileges decides: a refusal is
  // service::Forbidden with its text, a failure of the check a plain error.
  ParticipantPage GetLiveScore(const Caller& caller, std::uint64_t schedule_id);
  nlohmann::ordered_json GetViolations(const Caller& caller, std::uint64_t schedule_id, ViolationQuery q);
  nlohmann::ordered_json GetStudentViolationLogs(const Caller& caller, std::uint64_t session_id);

  // The schedule's pool for live scores; nullptr when the schedule cannot be
  // loaded.
  std::shared_ptr<const ScheduleScoringCache> getScheduleScoringCache(std::uint64_t schedule_id);

  // A proctor's action changed statuses of the schedule: his next reads show
  // it (they wait for a read begun after it); the others' within the
  // lifetimes.
  void Changed(std::uint64_t schedule_id, std::uint64_t caller_id);
  // A proctor's action changed these sessions of the schedule: every
  // participant read shows their rows as read now; the counts as Changed.
  void ChangedSessions(std::uint64_t schedule_id, std::uint64_t caller_id,
                       const std::vector<std::uint64_t>& session_ids);

  // Drops the kept scoring pools (a question was saved): live scores read
  // its options again.
  void ForgetScoringPools() { scoring_.Clear(); }

  // Drops every kept figure of every schedule: scoring pools, counts and
  // participant rows (a restore or reset replaced the data).
  void ForgetAll() {
    scoring_.Clear();
    stats_.Clear();
    snapshots_.Clear();
    std::lock_guard g(fresh_mu_);
    fresh_.clear();
  }

 private:
  ParticipantPage Participants(const Reach& reach, std::uint64_t schedule_id, const ParticipantQuery& q,
                               std::chrono::steady_clock::time_point not_before);
  std::vector<std::string> getCustomUserAgentKeywords();
  struct ParticipantSnapshot;
  struct FreshRows;
  void Describe(ParticipantSnapshot& s, std::uint64_t schedule_id);
  // The rows read again after actions on the schedule's sessions, or null.
  std::shared_ptr<const FreshRows> FreshRowsOf(std::uint64_t schedule_id);
  LiveStats Count(std::uint64_t schedule_id, const std::vector<std::uint64_t>& classes);
  // When the caller last changed the schedule, or the epoch: any change for
  // the counts (`rows` false), a schedule-wide one for the participant rows.
  std::chrono::steady_clock::time_point ChangedBy(std::uint64_t schedule_id, std::uint64_t caller_id,
                                                  bool rows = false);
  void Mark(std::uint64_t schedule_id, std::uint64_t caller_id, std::chrono::steady_clock::time_point stats_at,
            std::chrono::steady_clock::time_point rows_at);

  std::shared_ptr<database::DB> db_;
  std::shared_ptr<exam::LiveSessions> live_;
  std::shared_ptr<master_data::PrivilegeService> privileges_;
  MonitoringScope scope_;
  Options opt_;
  exam::ExpiringCache<ScheduleScoringCache> scoring_;
  exam::ExpiringCache<LiveStats> stats_;
  exam::ExpiringCache<ParticipantSnapshot> snapshots_;
  struct Marks {
    std::chrono::steady_clock::time_point stats, rows;
  };
  std::mutex changes_mu_;
  std::map<std::pair<std::uint64_t, std::uint64_t>, Marks> changes_;
  std::mutex fresh_mu_;
  std::map<std::uint64_t, std::shared_ptr<const FreshRows>> fresh_;  // by schedule
  // Declared last, so it ends (and finishes its reads) before what they use.
  exam::Refresher refresher_;
};

}  // namespace analytics
