#pragma once
// Every statement on exam schedules, their bank and class links and their
// participants, and the reads of banks, classes, events and questions that the
// schedule screens need.
//
// `Visibility` narrows a statement to the schedules a staff member may see:
// nullopt means every schedule (administrators and operators); a user id means
// the schedules that user created, or that use a bank the user owns or holds an
// access row for.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/model/models.h"
#include "internal/model/timeutil.h"

namespace pqxx {
class transaction_base;
}

namespace repository::schedule {

using Ids = std::vector<std::uint64_t>;
using Visibility = std::optional<std::uint64_t>;

// ---- one schedule ----

std::optional<model::Schedule> FindSchedule(pqxx::transaction_base& tx, std::uint64_t id);
// The row locked until the transaction ends.
std::optional<model::Schedule> FindScheduleForUpdate(pqxx::transaction_base& tx, std::uint64_t id);
// Whether a schedule with this id exists and the visibility admits it.
bool IsVisible(pqxx::transaction_base& tx, std::uint64_t id, std::uint64_t user_id);
// Of the ids, those that exist and the visibility admits, in the order given, without repeats.
Ids VisibleIDs(pqxx::transaction_base& tx, const Ids& ids, const Visibility& visible_to);

// Inserts the record (zero values take the column defaults, except in the
// columns the caller chose, `sent`) and reads the stored row back.
void InsertSchedule(pqxx::transaction_base& tx, model::Schedule& rec, const model::Clock& clock,
                    const model::SentColumns& sent = {});
// Inserts a copy of the source row with the given title and creator: the rule
// columns as stored, the columns a copy does not take at their defaults.
model::Schedule InsertScheduleCopy(pqxx::transaction_base& tx, std::uint64_t source_id, const std::string& title,
                                   std::optional<std::uint64_t> created_by, model::Time now);
// Writes the named columns (and updated_at).
void UpdateScheduleColumns(pqxx::transaction_base& tx, std::uint64_t id, const model::Values& columns,
                           const model::Clock& clock);
void DeleteSchedule(pqxx::transaction_base& tx, const Ids& ids);

// ---- archive ----

// Archives the schedules that are not archived yet (or, with include_archived,
// every listed one); returns the rows changed.
std::int64_t ArchiveSchedules(pqxx::transaction_base& tx, const Ids& ids, std::uint64_t archived_by, model::Time now,
                              bool include_archived);
// Restores the listed schedules that are archived; returns the rows changed.
std::int64_t RestoreSchedules(pqxx::transaction_base& tx, const Ids& ids, model::Time now);

// ---- links ----

std::vector<model::ScheduleBank> FindScheduleBanks(pqxx::transaction_base& tx, std::uint64_t schedule_id);
std::vector<model::ScheduleGroup> FindScheduleGroups(pqxx::transaction_base& tx, std::uint64_t schedule_id);
// One row per bank, sequence 1, 2, 3 ... in list order.
void InsertScheduleBanks(pqxx::transaction_base& tx, std::uint64_t schedule_id, const Ids& bank_ids);
// One row per class, in list order.
void InsertScheduleGroups(pqxx::transaction_base& tx, std::uint64_t schedule_id, const Ids& group_ids);
// One row per distinct class of the listed students that have one.
void InsertGroupsOfStudents(pqxx::transaction_base& tx, std::uint64_t schedule_id, const Ids& student_ids);
void CopyScheduleBanks(pqxx::transaction_base& tx, std::uint64_t from, std::uint64_t to);
void CopyScheduleGroups(pqxx::transaction_base& tx, std::uint64_t from, std::uint64_t to);
void DeleteScheduleBanks(pqxx::transaction_base& tx, const Ids& schedule_ids);
void DeleteScheduleGroups(pqxx::transaction_base& tx, const Ids& schedule_ids);
// The class ids linked to the schedule.
Ids ScheduleGroupIDs(pqxx::transaction_base& tx, std::uint64_t schedule_id);

// ---- participants ----

// Enrols every active student of the classes whose religion matches (an
// empty religion or "ALL" takes every religion); existing pairs stay as they are.
void EnrollGroups(pqxx::transaction_base& tx, std::uint64_t schedule_id, const Ids& group_ids,
                  const std::string& religion);
// Enrols the listed students that are active; existing pairs stay as they are.
void EnrollStudents(pqxx::transaction_base& tx, std::uint64_t schedule_id, const Ids& student_ids);
// Deletes the participants still "not_started" that have no exam session of the
// schedule; with `keep`, those whose student is listed stay too.
void DeleteUnstartedParticipants(pqxx::transaction_base& tx, std::uint64_t schedule_id, const Ids* keep);
void DeleteParticipants(pqxx::transaction_base& tx, const Ids& schedule_ids);

// ---- exam sessions ----

std::int64_t CountSessions(pqxx::transaction_base& tx, std::uint64_t schedule_id);
std::int64_t CountOngoingSessions(pqxx::transaction_base& tx, std::uint64_t schedule_id);
// Deletes the violations of the schedules' exam sessions, then the exam sessions.
void DeleteSessionsAndViolations(pqxx::transaction_base& tx, const Ids& schedule_ids);
// The question_sequence texts of the schedule's exam sessions, by id.
std::vector<std::string> SessionSequences(pqxx::transaction_base& tx, std::uint64_t schedule_id);

// ---- banks ----

// Of the ids, the banks that exist and are not deleted.
Ids LiveBankIDs(pqxx::transaction_base& tx, const Ids& ids);
// The distinct banks of the questions.
Ids BanksOfQuestions(pqxx::transaction_base& tx, const Ids& question_ids);

// ---- lists ----

struct ListQuery {
  std::string search;  // part of the title, any letter case; empty: any
  std::uint64_t event_id = 0;
  bool archived = false;
  std::int64_t limit = 15;
  std::int64_t offset = 0;
  Visibility visible_to;
};

std::int64_t CountSchedules(pqxx::transaction_base& tx, const ListQuery& q);
std::vector<model::Schedule> FindSchedulesPage(pqxx::transaction_base& tx, const ListQuery& q);

struct StatsRow {
  std::int64_t total = 0, active = 0, archived = 0, ongoing = 0, upcoming = 0, past = 0;
};
StatsRow CountStats(pqxx::transaction_base& tx, model::Time now, const Visibility& visible_to);

// Relations of a list of schedules, one statement each.
std::vector<model::ExamEvent> FindEvents(pqxx::transaction_base& tx, const Ids& ids);
std::vector<model::User> FindUsers(pqxx::transaction_base& tx, const Ids& ids);
std::vector<model::ScheduleBank> FindBanksLinks(pqxx::transaction_base& tx, const Ids& schedule_ids);
std::vector<model::ScheduleGroup> FindGroupLinks(pqxx::transaction_base& tx, const Ids& schedule_ids);
std::vector<model::ExamParticipant> FindParticipants(pqxx::transaction_base& tx, const Ids& schedule_ids);
std::vector<model::QuestionBank> FindBanks(pqxx::transaction_base& tx, const Ids& ids);
std::vector<model::Subject> FindSubjects(pqxx::transaction_base& tx, const Ids& ids);
std::vector<model::Group> FindGroups(pqxx::transaction_base& tx, const Ids& ids);
std::vector<model::Level> FindLevels(pqxx::transaction_base& tx, const Ids& ids);
// The students enrolled in the schedules, without their passwords.
std::vector<model::Student> FindParticipantStudents(pqxx::transaction_base& tx, const Ids& schedule_ids);

// Of the schedules that enrol classes with a target religion: the active
// students of their classes who are not participants, counted by schedule and
// by the religion they hold as stored ("" for none).
struct UnenrolledReligion {
  std::uint64_t schedule_id = 0;
  std::string target_religion;
  std::string religion;
  std::int64_t students = 0;
};
std::vector<UnenrolledReligion> FindUnenrolledReligions(pqxx::transaction_base& tx, const Ids& schedule_ids);

// ---- form choices ----

struct BankChoice {
  std::uint64_t id = 0;
  std::string title, code, subject_name;
  std::int64_t total_questions = 0;
  double passing_grade = 0;
};
struct GroupChoice {
  std::uint64_t id = 0;
  std::string name, code, level_name;
};
struct EventChoice {
  std::uint64_t id = 0;
  std::string name, code;
};
// Active banks that are not deleted, by title; only the owner's when owner is set.
std::vector<BankChoice> FindBankChoices(pqxx::transaction_base& tx, std::optional<std::uint64_t> owner);
std::vector<GroupChoice> FindGroupChoices(pqxx::transaction_base& tx);
std::vector<EventChoice> FindEventChoices(pqxx::transaction_base& tx);

// ---- questions ----

// Every question of the banks by id, with its options (by id) and its bank.
std::vector<model::Question> FindQuestionsOfBanks(pqxx::transaction_base& tx, const Ids& bank_ids);

// ---- voided questions ----

// Writes the schedule's voided_questions text (and updated_at).
void WriteVoidedQuestions(pqxx::transaction_base& tx, std::uint64_t schedule_id, const std::string& json_text,
                          model::Time now);

// ---- staff ----

// The user's name; nullopt when there is no such user.
std::optional<std::string> FindUserName(pqxx::transaction_base& tx, std::uint64_t id);

}  // namespace repository::schedule
