#pragma once
// Every statement of live monitoring and the proctor actions: settings rows of
// the exam token and the proctor code, the schedules a proctor may watch, the
// scope of sessions, live counts, the participant list, the violation report,
// a session's violation log, and the updates of the actions.
//
// `ClassLimit` narrows a statement to students of the listed classes; an empty
// list means no limit.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "internal/model/timeutil.h"

namespace pqxx {
class transaction_base;
}

namespace repository::monitoring {

using Ids = std::vector<std::uint64_t>;
using ClassLimit = std::vector<std::uint64_t>;

// The SQL of a session's deadline, for a session row and its schedule row
// named by their aliases: the runner's (start + the schedule's duration, or
// the schedule's end when it is strict and earlier, + the extra minutes);
// NULL before the start.
std::string SessionDeadline(const std::string& session, const std::string& schedule);

// ---- settings ----

// The values of the rows that exist among the keys.
std::map<std::string, std::string> Settings(pqxx::transaction_base& tx, const std::vector<std::string>& keys);
// Writes the value of the row, or creates the row with the key and the value
// (its other columns at their defaults).
void PutSetting(pqxx::transaction_base& tx, const std::string& key, const std::string& value, model::Time now);

// ---- schedules ----

struct ScheduleRow {
  std::uint64_t id = 0;
  std::string title;
  model::Time start_datetime{};
  model::Time end_datetime{};
  bool use_token = false;
  bool require_logout_code = false;
  bool is_active = false;
};

// Schedules not archived, newest start first. With `running_today`, only the
// active ones that run at `now` or whose date span covers `today`
// ("2026-03-01", the server's date).
std::vector<ScheduleRow> ActiveSchedules(pqxx::transaction_base& tx, bool running_today, model::Time now,
                                         const std::string& today);
std::optional<ScheduleRow> FindScheduleRow(pqxx::transaction_base& tx, std::uint64_t id);
// The last moment an exam of the schedule can still run: its end, or the
// deadline of a running session when that is later (a session started
// before an end that is not strict runs its whole duration; extra minutes
// come on top). nullopt when the schedule does not exist.
std::optional<model::Time> ScheduleExamEnd(pqxx::transaction_base& tx, std::uint64_t schedule_id);

// Ids of the questions of the banks, ascending.
Ids QuestionIDsOfBanks(pqxx::transaction_base& tx, const Ids& bank_ids);
// The schedule's voided_questions text; nullopt when the schedule is missing.
std::optional<std::string> ScheduleVoidedQuestions(pqxx::transaction_base& tx, std::uint64_t schedule_id);

// ---- scope ----

struct SessionScope {
  std::uint64_t session_id = 0;
  std::uint64_t schedule_id = 0;
  std::optional<std::uint64_t> group_id;  // the student's class
};

// The listed sessions that exist, ascending id.
std::vector<SessionScope> SessionScopes(pqxx::transaction_base& tx, const Ids& session_ids);
// Whether one of the classes takes part in the schedule: a participant or a
// session of its students, or the class linked to the schedule.
bool ScheduleHasClasses(pqxx::transaction_base& tx, std::uint64_t schedule_id, const Ids& classes);

// ---- live counts ----

struct Counts {
  std::int64_t total = 0, ongoing = 0, finished = 0, blocked = 0;
};
Counts LiveCounts(pqxx::transaction_base& tx, std::uint64_t schedule_id, const ClassLimit& limit);

// ---- participants ----

struct ParticipantFilter {
  std::string search;
  std::string status;  // "" or "all": any
  std::string room;    // "" or "all": any
  std::uint64_t group_id = 0;
  ClassLimit limit;
};

struct ParticipantRow {
  std::uint64_t participant_id = 0;
  std::string name;
  std::string username;
  std::string level_name;
  std::optional<std::uint64_t> group_id;
  std::string class_name;  // empty without class
  // The room the screens name and filter by: the seat plan's, else the
  // participant row's, else the student's own room_name; "" when none.
  std::string room;
  std::optional<std::uint64_t> session_id;
  std::string session_status;
  std::string ip_address;
  std::string device_id;
  std::string user_agent;
  std::optional<model::Time> started_at;
  std::optional<model::Time> finished_at;
  double total_score = 0;
  std::int64_t extra_time = 0;
  std::optional<model::Time> deadline;  // none before the start
};

// What the row holds of a session's answers, for sessions whose answers are
// not held in memory.
struct StoredAnswers {
  std::int64_t progress = 0;  // entries of the stored answers object
  // Entries holding an answer (a chosen option or exam::HoldsAnswerText), and
  // the questions of the sequence.
  std::int64_t answered = 0;
  std::int64_t question_count = 0;
  // Only for running sessions whose stored total is 0 (their live score).
  std::string answers;
  std::string question_sequence;
};

std::int64_t CountParticipants(pqxx::transaction_base& tx, std::uint64_t schedule_id, const ParticipantFilter& f);
// limit < 0: every row.
std::vector<ParticipantRow> ParticipantPage(pqxx::transaction_base& tx, std::uint64_t schedule_id,
                                            const ParticipantFilter& f, std::int64_t offset, std::int64_t limit);
// Every participant row of the schedule in ParticipantPage's order, without
// a filter: the list kept in memory. Prepared once per connection.
std::vector<ParticipantRow> AllParticipantRows(pqxx::transaction_base& tx, std::uint64_t schedule_id);
// The participant rows of these sessions of the schedule (no order).
std::vector<ParticipantRow> ParticipantRowsOfSessions(pqxx::transaction_base& tx, std::uint64_t schedule_id,
                                                      const Ids& session_ids);
// By session id; sessions that do not exist are left out.
std::unordered_map<std::uint64_t, StoredAnswers> StoredAnswersOf(pqxx::transaction_base& tx, const Ids& session_ids);

struct GroupItem {
  std::uint64_t id = 0;
  std::string name;
};
// Classes of the schedule's participants, by name.
std::vector<GroupItem> ParticipantGroups(pqxx::transaction_base& tx, std::uint64_t schedule_id);
// Classes of students with an exam session of the schedule, by name.
std::vector<GroupItem> SessionGroups(pqxx::transaction_base& tx, std::uint64_t schedule_id);
// The distinct non-empty rooms the participants sit the schedule in (as
// ParticipantRow::room), ascending.
std::vector<std::string> ParticipantRooms(pqxx::transaction_base& tx, std::uint64_t schedule_id);

// ---- violations ----

// type -> count over the schedule's sessions, by type.
std::vector<std::pair<std::string, std::int64_t>> ViolationCategories(pqxx::transaction_base& tx,
                                                                      std::uint64_t schedule_id,
                                                                      const ClassLimit& limit);

struct ViolationFilter {
  std::string search;
  std::string room;  // "" or "all": any
  std::uint64_t group_id = 0;
  ClassLimit limit;
};

std::int64_t CountViolators(pqxx::transaction_base& tx, std::uint64_t schedule_id, const ViolationFilter& f);
// Students with a blocked session of the schedule or a blocked account.
std::int64_t CountBlockedStudents(pqxx::transaction_base& tx, std::uint64_t schedule_id, const ClassLimit& limit);

struct ViolationAggregateRow {
  std::uint64_t session_id = 0;
  std::uint64_t student_id = 0;
  std::string participant_name;
  std::string participant_nis;
  std::string participant_room;  // as ParticipantRow::room
  std::string group_name;
  std::string session_status;
  std::string student_status;
  std::int64_t total = 0, tab_blur = 0, fullscreen_exit = 0, dev_tools = 0, copy_paste = 0, other = 0;
  std::optional<model::Time> latest;
  std::string ip_address;
  std::string user_agent;
};
// One row per session with violations, most violations first, then newest.
std::vector<ViolationAggregateRow> ViolationAggregates(pqxx::transaction_base& tx, std::uint64_t schedule_id,
                                                       const ViolationFilter& f);

struct SessionLogHead {
  std::uint64_t session_id = 0;
  std::uint64_t schedule_id = 0;
  std::uint64_t student_id = 0;
  bool has_student = false;
  std::string participant_name;
  std::string participant_nis;
  std::string group_name;  // empty without class
  std::string room_name;   // as ParticipantRow::room
  std::string session_status;
  std::string student_status;
  std::string ip_address;
  std::string user_agent;
};
std::optional<SessionLogHead> FindSessionLogHead(pqxx::transaction_base& tx, std::uint64_t session_id);

struct ViolationRow {
  std::uint64_t id = 0;
  std::string type;
  std::optional<model::Time> timestamp;
};
// Newest first.
std::vector<ViolationRow> SessionViolations(pqxx::transaction_base& tx, std::uint64_t session_id);

// ---- actions ----

struct SessionState {
  std::uint64_t id = 0;
  std::uint64_t schedule_id = 0;
  std::string status;
  std::string exit_mode;  // how a finished session ended ("timeout", "proctor", ...)
};
std::optional<SessionState> FindSessionState(pqxx::transaction_base& tx, std::uint64_t id);
std::vector<SessionState> SessionStates(pqxx::transaction_base& tx, const Ids& ids);
// Sessions of the schedule (any status when `statuses` is empty), ascending id.
std::vector<SessionState> ScheduleSessions(pqxx::transaction_base& tx, std::uint64_t schedule_id,
                                           const std::vector<std::string>& statuses, const ClassLimit& limit);

// "ongoing" -> "blocked"; whether a row changed.
bool BlockOngoing(pqxx::transaction_base& tx, std::uint64_t id);
// A session that is not finished -> "ongoing" with the device binding
// released; whether a row changed (a finished one is left alone).
bool UnblockSession(pqxx::transaction_base& tx, std::uint64_t id);
void ReleaseDevice(pqxx::transaction_base& tx, std::uint64_t id);
// Status "ongoing", finished_at NULL, device binding released, a finished row
// marked as reopened; only rows in one of `from` (any status when empty).
// Raises reset_count. Returns the ids changed.
Ids ReopenSessions(pqxx::transaction_base& tx, const Ids& ids, const std::vector<std::string>& from);
// The device binding of the listed sessions that are "ongoing" released.
void ReleaseDeviceOfOngoing(pqxx::transaction_base& tx, const Ids& ids);
// The full reset: not started, no times, score 0, answers "{}", sequence "[]",
// no extra time, device released; raises reset_count.
void FullReset(pqxx::transaction_base& tx, const Ids& ids);
// Writes the answers of a session that is not finished.
void WriteAnswers(pqxx::transaction_base& tx, std::uint64_t id, const std::string& answers_json);
// The finish of a proctor without the live state: status "finished" and now.
void FinishRow(pqxx::transaction_base& tx, std::uint64_t id, model::Time now);
// What a session was given: the minutes its extra_time rose by.
struct Given {
  std::uint64_t id = 0;
  std::int64_t minutes = 0;
};
// Gives each listed session (only those in one of `statuses`; any status
// when empty) `minutes` counted from the later of its deadline and `now`:
// extra_time (NULL counts as 0) rises by the minutes and, when the deadline
// lies before `now`, by the whole minutes that bring it to `now` or just
// past it. A session not started yet gets the minutes alone. Returns the
// sessions whose extra_time rose, ascending id.
std::vector<Given> GiveMinutes(pqxx::transaction_base& tx, const Ids& ids, std::int64_t minutes,
                               const std::vector<std::string>& statuses, model::Time now);

std::int64_t DeleteViolationsOf(pqxx::transaction_base& tx, const Ids& session_ids);

}  // namespace repository::monitoring
