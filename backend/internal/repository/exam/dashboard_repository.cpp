/*
 * Builds the student dashboard's queries: the schedules he may see in three lists, his current
 * seat-plan room, his sessions and grades, and the banks and question type counts behind a
 * schedule card. VisibleSchedules assembles its SQL from a per-list WHERE clause, the shared
 * kAdmits filter and an ordering; the other functions run fixed statements. U64 and Text read NULL
 * columns as 0 and "".
 */
#include "internal/repository/exam/dashboard_repository.h"

#include <pqxx/pqxx>

#include "internal/database/database.h"
#include "internal/repository/allocation/plan_room.h"
#include "internal/repository/exam/exam_repository.h"

namespace repository::exam {

namespace {

std::uint64_t U64(const pqxx::field& f) { return f.is_null() ? 0 : f.as<std::uint64_t>(); }
std::string Text(const pqxx::field& f) { return f.is_null() ? std::string() : std::string(f.c_str()); }

// Who may see a schedule s; $1 student id, $2 class id (0: none), $3 religion.
constexpr const char* kAdmits =
    " AND ((s.target_type = 'student' AND EXISTS (SELECT 1 FROM exam_participants p "
    "       WHERE p.schedule_id = s.id AND p.student_id = $1))"
    "  OR (COALESCE(s.target_type, '') <> 'student' AND $2::bigint > 0 AND EXISTS (SELECT 1 FROM schedule_groups g "
    "       WHERE g.schedule_id = s.id AND g.group_id = $2::bigint)))"
    " AND (COALESCE(s.target_religion, '') = '' OR upper(s.target_religion) = 'ALL'"
    "  OR ($3 <> '' AND lower(s.target_religion) = lower($3)))";

}  // namespace

std::vector<DashboardScheduleRow> VisibleSchedules(pqxx::transaction_base& tx, ScheduleList list,
                                                   std::uint64_t student_id, std::uint64_t group_id,
                                                   const std::string& religion, model::Time now) {
  // The LEFT JOIN keeps schedules with no event (name ""); the plan room comes from
  // allocation::PlanRoomSQL given the schedule id and the student id $1.
  std::string sql = "SELECT s.*, e.name AS rel_event_name, " + allocation::PlanRoomSQL("s.id", "$1") +
                    " AS rel_plan_room FROM schedules s LEFT JOIN exam_events e ON e.id = s.event_id ";
  // Active: started at or before now and not yet ended; upcoming: starts after now; both skip
  // inactive and archived schedules. History keeps inactive ones too and takes those already ended
  // plus those where the student has a finished session, even while they still run.
  switch (list) {
    case ScheduleList::kActive:
      sql +=
          "WHERE s.start_datetime <= $4::timestamptz AND s.end_datetime >= $4::timestamptz "
          "AND s.is_active AND NOT s.is_archived";
      break;
    case ScheduleList::kUpcoming:
      sql += "WHERE s.start_datetime > $4::timestamptz AND s.is_active AND NOT s.is_archived";
      break;
    case ScheduleList::kHistory:
      sql +=
          "WHERE NOT s.is_archived AND (s.end_datetime < $4::timestamptz OR EXISTS (SELECT 1 FROM exam_sessions x "
          "WHERE x.schedule_id = s.id AND x.student_id = $1 AND x.status = 'finished'))";
      break;
  }
  // kAdmits opens with AND, so it must follow a WHERE. A "student" schedule needs his participant
  // row, any other target a schedule_groups link to a group id above 0. An empty or ALL religion
  // target admits all; otherwise it must equal his religion ignoring case, so a student with no
  // religion sees only untargeted schedules.
  sql += kAdmits;
  sql += list == ScheduleList::kHistory ? " ORDER BY s.start_datetime DESC, s.id DESC"
                                        : " ORDER BY s.start_datetime ASC, s.id ASC";
  std::vector<DashboardScheduleRow> out;
  // Prepared once per connection: every dashboard of an arrival reads them.
  for (const auto& r : database::ExecPrepared(tx, sql, student_id, group_id, religion, model::FormatRFC3339UTC(now))) {
    out.push_back({model::Schedule::FromRow(r), Text(r["rel_event_name"]), Text(r["rel_plan_room"])});
  }
  return out;
}

std::optional<std::string> CurrentPlanRoom(pqxx::transaction_base& tx, std::uint64_t student_id, model::Time now) {
  // An event's end_date is the day it ends: it runs until that day is over.
  auto rows = tx.exec_params(
      "SELECT r.name FROM exam_allocations a JOIN exam_events e ON e.id = a.event_id "
      "JOIN rooms r ON r.id = a.room_id "
      "WHERE a.student_id = $1 AND e.end_date + interval '1 day' > $2::timestamptz AND COALESCE(r.name, '') <> '' "
      "ORDER BY e.start_date ASC, e.id ASC LIMIT 1",
      student_id, model::FormatRFC3339UTC(now));
  // Allocations to rooms with no name are skipped, so they cannot hide a later event's named room.
  if (rows.empty()) return std::nullopt;
  return Text(rows[0][0]);
}

std::vector<model::ExamSession> SessionsOfStudent(pqxx::transaction_base& tx, std::uint64_t student_id) {
  std::vector<model::ExamSession> out;
  // status <> 'finished' is false for finished rows, which sort first; NULL finish times go last.
  // Other statuses are left out.
  for (const auto& r : database::ExecPrepared(
           tx,
           "SELECT id, schedule_id, student_id, status, total_score, started_at, finished_at FROM exam_sessions "
           "WHERE student_id = $1 AND status IN ('finished', 'ongoing', 'blocked') "
           "ORDER BY status <> 'finished', finished_at DESC NULLS LAST, id DESC",
           student_id)) {
    out.push_back(model::ExamSession::FromRow(r));
  }
  return out;
}

// The inner join drops links to deleted banks; the LEFT JOIN leaves subject_id unset and name and
// code "" for a bank with no subject.
std::vector<CardBankRow> ScheduleCardBanks(pqxx::transaction_base& tx, std::uint64_t schedule_id) {
  std::vector<CardBankRow> out;
  for (const auto& r : tx.exec_params(
           "SELECT b.id, COALESCE(b.total_questions, 0) AS total_questions, b.question_config::text AS question_config,"
           " sub.id AS subject_id, sub.name AS subject_name, sub.code AS subject_code "
           "FROM schedule_banks sb JOIN question_banks b ON b.id = sb.bank_id "
           "LEFT JOIN subjects sub ON sub.id = b.subject_id WHERE sb.schedule_id = $1 ORDER BY sb.id",
           schedule_id)) {
    CardBankRow b;
    b.bank_id = U64(r["id"]);
    b.total_questions = r["total_questions"].as<std::int64_t>();
    b.question_config = Text(r["question_config"]);
    if (!r["subject_id"].is_null()) b.subject_id = U64(r["subject_id"]);
    b.subject_name = Text(r["subject_name"]);
    b.subject_code = Text(r["subject_code"]);
    out.push_back(std::move(b));
  }
  return out;
}

std::vector<TypeCountRow> QuestionTypeCounts(pqxx::transaction_base& tx, const std::vector<std::uint64_t>& bank_ids) {
  std::vector<TypeCountRow> out;
  // Without bank ids no query runs; a bank with no questions gets no row rather than a zero count.
  if (bank_ids.empty()) return out;
  for (const auto& r : tx.exec_params(
           "SELECT bank_id, type::text AS type, count(*) AS n FROM questions WHERE bank_id = ANY($1::bigint[]) "
           "GROUP BY bank_id, type",
           IdArray(bank_ids))) {
    out.push_back({U64(r["bank_id"]), Text(r["type"]), r["n"].as<std::int64_t>()});
  }
  return out;
}

std::vector<GradeRow> GradeRows(pqxx::transaction_base& tx, std::uint64_t student_id) {
  std::vector<GradeRow> out;
  // The inner join drops sessions whose schedule is gone; es_ aliases keep the session columns
  // apart from the same-named ones of s.* that Schedule::FromRow reads.
  for (const auto& r :
       tx.exec_params("SELECT es.id AS es_id, es.total_score AS es_total_score, es.started_at AS es_started_at, "
                      "es.finished_at AS es_finished_at, s.*, e.name AS rel_event_name "
                      "FROM exam_sessions es JOIN schedules s ON s.id = es.schedule_id "
                      "LEFT JOIN exam_events e ON e.id = s.event_id "
                      "WHERE es.student_id = $1 AND es.status = 'finished' "
                      "ORDER BY es.finished_at DESC NULLS LAST, es.id DESC",
                      student_id)) {
    GradeRow g;
    g.schedule = model::Schedule::FromRow(r);
    g.session.id = U64(r["es_id"]);
    g.session.schedule_id = g.schedule.id;
    g.session.student_id = student_id;
    // A NULL score reads as 0; NULL start or finish times leave those fields untouched.
    g.session.total_score = r["es_total_score"].is_null() ? 0 : r["es_total_score"].as<double>();
    if (!r["es_started_at"].is_null()) g.session.started_at = model::ParseDBTime(r["es_started_at"].c_str());
    if (!r["es_finished_at"].is_null()) g.session.finished_at = model::ParseDBTime(r["es_finished_at"].c_str());
    g.event_name = Text(r["rel_event_name"]);
    out.push_back(std::move(g));
  }
  return out;
}

}  // namespace repository::exam
