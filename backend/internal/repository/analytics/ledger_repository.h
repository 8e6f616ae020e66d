#pragma once
// The reads of the grade ledger: its filter choices, the schedules that make
// its columns, the students that make its rows, and their scores.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/model/models.h"

namespace pqxx {
class transaction_base;
}

namespace repository::analytics {

using Ids = std::vector<std::uint64_t>;

// ---- filter choices ----

// Every exam event, the latest start date first.
std::vector<model::ExamEvent> LedgerEvents(pqxx::transaction_base& tx);
// The subjects of the banks that some schedule draws from, each once, by name.
std::vector<model::Subject> SubjectsOfScheduledBanks(pqxx::transaction_base& tx);
// Every subject by name.
std::vector<model::Subject> AllSubjects(pqxx::transaction_base& tx);
// Every schedule, archived and inactive ones included, the highest id first.
std::vector<model::Schedule> AllSchedulesNewestFirst(pqxx::transaction_base& tx);
// The bank and class links of the schedules, and the banks they name.
std::vector<model::ScheduleBank> BankLinksOf(pqxx::transaction_base& tx, const Ids& schedule_ids);
std::vector<model::ScheduleGroup> GroupLinksOf(pqxx::transaction_base& tx, const Ids& schedule_ids);
std::vector<model::QuestionBank> BanksByID(pqxx::transaction_base& tx, const Ids& ids);
std::vector<model::Subject> SubjectsByID(pqxx::transaction_base& tx, const Ids& ids);
// Every class by name.
std::vector<model::Group> AllGroupsByName(pqxx::transaction_base& tx);

// A schedule and the class of a student who has an exam session in it; each
// pair once, by schedule then class. Students without a class are left out.
struct ActiveGroupRow {
  std::uint64_t schedule_id = 0;
  std::uint64_t group_id = 0;
};
std::vector<ActiveGroupRow> ActiveGroupRows(pqxx::transaction_base& tx);

// ---- the matrix ----

struct LedgerColumnRow {
  std::uint64_t schedule_id = 0;
  std::string title;
  double passing_grade = 0;
};
// The column schedules, by start time then id: one schedule, the schedules of
// an event, those drawing from a bank of a subject, or (all 0) every schedule.
std::vector<LedgerColumnRow> ScheduleColumnByID(pqxx::transaction_base& tx, std::uint64_t schedule_id);
std::vector<LedgerColumnRow> ScheduleColumnsOfEvent(pqxx::transaction_base& tx, std::uint64_t event_id);
std::vector<LedgerColumnRow> ScheduleColumnsOfSubject(pqxx::transaction_base& tx, std::uint64_t subject_id);
std::vector<LedgerColumnRow> AllScheduleColumns(pqxx::transaction_base& tx);

struct LedgerStudentRow {
  std::uint64_t id = 0;
  std::string name;
  std::string code;        // the login code
  std::string group_name;  // empty without a class
  std::optional<std::uint64_t> group_id;
};
// Students of any status by name, each with the name of its class.
std::vector<LedgerStudentRow> StudentsOfGroup(pqxx::transaction_base& tx, std::uint64_t group_id);
// Students with an exam session in one of the schedules, whose class is linked
// to one of them, or who take part in one of them.
std::vector<LedgerStudentRow> StudentsOfSchedules(pqxx::transaction_base& tx, const Ids& schedule_ids);
// Students with an exam session in one of the schedules.
std::vector<LedgerStudentRow> StudentsWithSessions(pqxx::transaction_base& tx, const Ids& schedule_ids);
std::vector<LedgerStudentRow> AllStudents(pqxx::transaction_base& tx);

struct LedgerScoreRow {
  std::uint64_t student_id = 0;
  std::uint64_t schedule_id = 0;
  std::optional<double> score;  // none without a finished attempt
  bool running = false;         // an attempt is under way ("ongoing" or "blocked")
};
// For each (student, schedule) pair with exam sessions, the highest total of
// its finished attempts, and whether an attempt is under way: a running
// session's stored total is not its score.
std::vector<LedgerScoreRow> LedgerScores(pqxx::transaction_base& tx, const Ids& schedule_ids, const Ids& student_ids);

}  // namespace repository::analytics
