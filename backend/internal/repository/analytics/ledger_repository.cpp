/*
 * Reads the inputs of a score ledger: schedules as columns with title and passing grade, and
 * students as rows with their class. For each student and schedule it reads the best finished
 * score and whether a session still runs. It also reads the events, subjects, banks, classes and
 * links used to choose and label them. Column queries share one select list and order, and so do
 * student queries; Columns and Students read each back by position. A function taking an id list
 * returns without a statement when the list is empty. The two student reads are the exception:
 * they query anyway and match nothing.
 */
#include "internal/repository/analytics/ledger_repository.h"

#include <pqxx/pqxx>

#include "internal/repository/analytics/fields.h"
#include "internal/repository/rows.h"
#include "internal/utils/text/text.h"

namespace repository::analytics {

namespace {

// An id above INT64_MAX cannot be cast to bigint and is dropped, so {5, 18446744073709551615}
// becomes {5}. If every id is dropped, ANY over the empty array matches nothing.
std::string IdArray(const Ids& ids) {
  // An id beyond the signed 64-bit range names no row and is left out.
  Ids kept;
  kept.reserve(ids.size());
  for (auto id : ids) {
    if (id <= static_cast<std::uint64_t>(INT64_MAX)) kept.push_back(id);
  }
  return text::IdArray(kept);
}

std::uint64_t U64(const pqxx::field& f) { return f.is_null() ? 0 : f.as<std::uint64_t>(); }
double Number(const pqxx::field& f) { return f.is_null() ? 0 : f.as<double>(); }

std::vector<LedgerColumnRow> Columns(const pqxx::result& rows) {
  std::vector<LedgerColumnRow> out;
  out.reserve(rows.size());
  // Positions follow kColumnSelect: id, title, passing_grade. A NULL passing grade reads as 0.
  for (const auto& r : rows) out.push_back({U64(r[0]), Text(r[1]), Number(r[2])});
  return out;
}

std::vector<LedgerStudentRow> Students(const pqxx::result& rows) {
  std::vector<LedgerStudentRow> out;
  out.reserve(rows.size());
  for (const auto& r : rows) {
    LedgerStudentRow row{U64(r[0]), Text(r[1]), Text(r[2]), Text(r[3]), std::nullopt};
    // group_id stays unset for a student without a class rather than reading as 0.
    if (!r[4].is_null()) row.group_id = U64(r[4]);
    out.push_back(std::move(row));
  }
  return out;
}

constexpr const char* kColumnSelect = "SELECT s.id, s.title, s.passing_grade FROM schedules s ";
constexpr const char* kColumnOrder = " ORDER BY s.start_datetime ASC, s.id ASC";
constexpr const char* kStudentSelect =
    "SELECT st.id, st.name, st.student_id, g.name, st.group_id FROM students st LEFT JOIN groups g ON g.id = "
    "st.group_id ";
constexpr const char* kStudentOrder = " ORDER BY st.name ASC, st.id ASC";

}  // namespace

std::vector<model::ExamEvent> LedgerEvents(pqxx::transaction_base& tx) {
  return All<model::ExamEvent>(tx.exec("SELECT * FROM exam_events ORDER BY start_date DESC, id DESC"));
}

std::vector<model::Subject> SubjectsOfScheduledBanks(pqxx::transaction_base& tx) {
  // IN lists each subject once, however many scheduled banks carry it.
  return All<model::Subject>(
      tx.exec("SELECT * FROM subjects WHERE id IN (SELECT qb.subject_id FROM question_banks qb JOIN schedule_banks sb "
              "ON sb.bank_id = qb.id) ORDER BY name ASC, id ASC"));
}

std::vector<model::Subject> AllSubjects(pqxx::transaction_base& tx) {
  return All<model::Subject>(tx.exec("SELECT * FROM subjects ORDER BY name ASC, id ASC"));
}

std::vector<model::Schedule> AllSchedulesNewestFirst(pqxx::transaction_base& tx) {
  return All<model::Schedule>(tx.exec("SELECT * FROM schedules ORDER BY id DESC"));
}

std::vector<model::ScheduleBank> BankLinksOf(pqxx::transaction_base& tx, const Ids& schedule_ids) {
  if (schedule_ids.empty()) return {};
  return All<model::ScheduleBank>(tx.exec_params(
      "SELECT * FROM schedule_banks WHERE schedule_id = ANY($1::bigint[]) ORDER BY schedule_id, sequence, id",
      IdArray(schedule_ids)));
}

std::vector<model::ScheduleGroup> GroupLinksOf(pqxx::transaction_base& tx, const Ids& schedule_ids) {
  if (schedule_ids.empty()) return {};
  return All<model::ScheduleGroup>(
      tx.exec_params("SELECT * FROM schedule_groups WHERE schedule_id = ANY($1::bigint[]) ORDER BY schedule_id, id",
                     IdArray(schedule_ids)));
}

std::vector<model::QuestionBank> BanksByID(pqxx::transaction_base& tx, const Ids& ids) {
  if (ids.empty()) return {};
  return All<model::QuestionBank>(
      tx.exec_params("SELECT * FROM question_banks WHERE id = ANY($1::bigint[])", IdArray(ids)));
}

std::vector<model::Subject> SubjectsByID(pqxx::transaction_base& tx, const Ids& ids) {
  if (ids.empty()) return {};
  return All<model::Subject>(tx.exec_params("SELECT * FROM subjects WHERE id = ANY($1::bigint[])", IdArray(ids)));
}

std::vector<model::Group> AllGroupsByName(pqxx::transaction_base& tx) {
  return All<model::Group>(tx.exec("SELECT * FROM groups ORDER BY name ASC, id ASC"));
}

std::vector<ActiveGroupRow> ActiveGroupRows(pqxx::transaction_base& tx) {
  // Pairs each schedule with every class that has a student holding a session in it. Students
  // without a class are left out.
  const auto rows = tx.exec(
      "SELECT DISTINCT es.schedule_id, st.group_id FROM exam_sessions es JOIN students st ON st.id = es.student_id "
      "WHERE st.group_id IS NOT NULL ORDER BY es.schedule_id, st.group_id");
  std::vector<ActiveGroupRow> out;
  out.reserve(rows.size());
  for (const auto& r : rows) out.push_back({U64(r[0]), U64(r[1])});
  return out;
}

std::vector<LedgerColumnRow> ScheduleColumnByID(pqxx::transaction_base& tx, std::uint64_t schedule_id) {
  // The id is sent as text and cast with ::bigint in the statement. The result holds one row, or
  // none for an unknown id.
  return Columns(tx.exec_params(std::string(kColumnSelect) + "WHERE s.id = $1::bigint" + kColumnOrder,
                                std::to_string(schedule_id)));
}

std::vector<LedgerColumnRow> ScheduleColumnsOfEvent(pqxx::transaction_base& tx, std::uint64_t event_id) {
  return Columns(tx.exec_params(std::string(kColumnSelect) + "WHERE s.event_id = $1::bigint" + kColumnOrder,
                                std::to_string(event_id)));
}

std::vector<LedgerColumnRow> ScheduleColumnsOfSubject(pqxx::transaction_base& tx, std::uint64_t subject_id) {
  // A schedule is one of the subject's columns when any of its linked banks has that subject;
  // EXISTS lists it once.
  return Columns(tx.exec_params(std::string(kColumnSelect) +
                                    "WHERE EXISTS (SELECT 1 FROM schedule_banks sb JOIN question_banks qb ON qb.id = "
                                    "sb.bank_id WHERE sb.schedule_id = s.id AND qb.subject_id = $1::bigint)" +
                                    kColumnOrder,
                                std::to_string(subject_id)));
}

std::vector<LedgerColumnRow> AllScheduleColumns(pqxx::transaction_base& tx) {
  return Columns(tx.exec(std::string(kColumnSelect) + kColumnOrder));
}

std::vector<LedgerStudentRow> StudentsOfGroup(pqxx::transaction_base& tx, std::uint64_t group_id) {
  return Students(tx.exec_params(std::string(kStudentSelect) + "WHERE st.group_id = $1::bigint" + kStudentOrder,
                                 std::to_string(group_id)));
}

std::vector<LedgerStudentRow> StudentsOfSchedules(pqxx::transaction_base& tx, const Ids& schedule_ids) {
  // A student is included if he has a session in one of the schedules, is in a linked class, or is
  // a listed participant; $1 serves all three tests.
  return Students(tx.exec_params(
      std::string(kStudentSelect) +
          "WHERE st.id IN (SELECT student_id FROM exam_sessions WHERE schedule_id = ANY($1::bigint[])) "
          "OR st.group_id IN (SELECT group_id FROM schedule_groups WHERE schedule_id = ANY($1::bigint[])) "
          "OR st.id IN (SELECT student_id FROM exam_participants WHERE schedule_id = ANY($1::bigint[]))" +
          kStudentOrder,
      IdArray(schedule_ids)));
}

std::vector<LedgerStudentRow> StudentsWithSessions(pqxx::transaction_base& tx, const Ids& schedule_ids) {
  return Students(tx.exec_params(
      std::string(kStudentSelect) +
          "WHERE st.id IN (SELECT student_id FROM exam_sessions WHERE schedule_id = ANY($1::bigint[]))" + kStudentOrder,
      IdArray(schedule_ids)));
}

std::vector<LedgerStudentRow> AllStudents(pqxx::transaction_base& tx) {
  return Students(tx.exec(std::string(kStudentSelect) + kStudentOrder));
}

std::vector<LedgerScoreRow> LedgerScores(pqxx::transaction_base& tx, const Ids& schedule_ids, const Ids& student_ids) {
  if (schedule_ids.empty() || student_ids.empty()) return {};
  // Pairs without any session get no row. The score is the highest finished total (a NULL total
  // counts as 0), or NULL when none finished. The flag is true when any session is ongoing or
  // blocked. Finished totals of 60 and 75 plus one ongoing session give 75 and true.
  const auto rows = tx.exec_params(
      "SELECT student_id, schedule_id, MAX(COALESCE(total_score, 0)) FILTER (WHERE status = 'finished'), "
      "bool_or(status IN ('ongoing', 'blocked')) FROM exam_sessions WHERE schedule_id = ANY($1::bigint[]) "
      "AND student_id = ANY($2::bigint[]) GROUP BY student_id, schedule_id",
      IdArray(schedule_ids), IdArray(student_ids));
  std::vector<LedgerScoreRow> out;
  out.reserve(rows.size());
  for (const auto& r : rows) {
    // A NULL flag reads as false. The score is set only when some session finished.
    LedgerScoreRow row{U64(r[0]), U64(r[1]), std::nullopt, r[3].as<bool>(false)};
    if (!r[2].is_null()) row.score = Number(r[2]);
    out.push_back(row);
  }
  return out;
}

}  // namespace repository::analytics
