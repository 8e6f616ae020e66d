// Tables of exam events, rooms, time slots, seating, schedules, participants,
// exam sessions and violations.

#include "internal/model/models.h"
#include "internal/model/record.h"

namespace model {

using detail::Col;
using detail::PutList;
using detail::PutOne;
using detail::RecordDef;

namespace {

// The declarations read as tables; keep them aligned by hand.
// clang-format off
const RecordDef<ExamEvent>& ExamEventDef() {
  // Like every definition here, this one is built once on the first call. start_date and end_date
  // are plain dates with no time of day. code may be empty and has no unique index, so two events
  // can share a code.
  static const RecordDef<ExamEvent> def("exam_events", {
      Col("id", &ExamEvent::id, "bigserial").PrimaryKey(),
      Col("name", &ExamEvent::name, "varchar(255)").NotNull(),
      Col("code", &ExamEvent::code, "varchar(100)").OmitEmpty(),
      Col("start_date", &ExamEvent::start_date, "date").NotNull(),
      Col("end_date", &ExamEvent::end_date, "date").NotNull(),
      Col("is_active", &ExamEvent::is_active, "boolean").Default("true"),
      Col("created_at", &ExamEvent::created_at, "timestamptz").CreatedAt(),
      Col("updated_at", &ExamEvent::updated_at, "timestamptz").UpdatedAt(),
  });
  // Returns the one shared instance that the ZV_MODEL_DEFINE entry and to_json for ExamEvent both
  // use.
  return def;
}

// A room may belong to an event or to none, since event_id is optional. capacity defaults to 30
// and display_columns to 5 when an insert leaves them out. ip_range is free text of up to 100
// characters that the database does not parse.
const RecordDef<Room>& RoomDef() {
  static const RecordDef<Room> def("rooms", {
      Col("id", &Room::id, "bigserial").PrimaryKey(),
      Col("event_id", &Room::event_id, "bigint").OmitEmpty().References("exam_events", "fk_exam_events_rooms"),
      Col("name", &Room::name, "varchar(100)").NotNull(),
      Col("code", &Room::code, "varchar(50)").OmitEmpty(),
      Col("capacity", &Room::capacity, "bigint").Default("30"),
      Col("display_columns", &Room::display_columns, "bigint").Default("5"),
      Col("ip_range", &Room::ip_range, "varchar(100)").OmitEmpty(),
      Col("is_active", &Room::is_active, "boolean").Default("true"),
      Col("description", &Room::description, "text").OmitEmpty(),
      Col("created_at", &Room::created_at, "timestamptz").CreatedAt(),
      Col("updated_at", &Room::updated_at, "timestamptz").UpdatedAt(),
  });
  return def;
}

// Time slots always belong to an event. start_time and end_time are varchar(20) rather than a time
// type, so the database stores and compares them as text. For example, '9:00' sorts after '10:00',
// while zero-padded values such as '09:00' sort in time order.
const RecordDef<EventSession>& EventSessionDef() {
  static const RecordDef<EventSession> def("event_sessions", {
      Col("id", &EventSession::id, "bigserial").PrimaryKey(),
      Col("event_id", &EventSession::event_id, "bigint").NotNull().References("exam_events", "fk_exam_events_sessions"),
      Col("name", &EventSession::name, "varchar(100)").NotNull(),
      Col("start_time", &EventSession::start_time, "varchar(20)").NotNull(),
      Col("end_time", &EventSession::end_time, "varchar(20)").NotNull(),
      Col("is_active", &EventSession::is_active, "boolean").Default("true"),
      Col("created_at", &EventSession::created_at, "timestamptz").CreatedAt(),
      Col("updated_at", &EventSession::updated_at, "timestamptz").UpdatedAt(),
  });
  return def;
}

// The second list passed to the constructor declares indexes that span several columns, which the
// per-column Index and Unique calls cannot express; here idx_event_student covers event_id with
// student_id. exam_number is unique across the whole table, not per event, so two events cannot
// reuse a number. room_id and session_id are required, while student_id may be empty.
const RecordDef<ExamAllocation>& ExamAllocationDef() {
  static const RecordDef<ExamAllocation> def(
      "exam_allocations",
      {
          Col("id", &ExamAllocation::id, "bigserial").PrimaryKey(),
          Col("event_id", &ExamAllocation::event_id, "bigint").NotNull()
              .References("exam_events", "fk_exam_events_allocations"),
          Col("student_id", &ExamAllocation::student_id, "bigint").OmitEmpty()
              .References("students", "fk_exam_allocations_student"),
          Col("room_id", &ExamAllocation::room_id, "bigint").NotNull().References("rooms", "fk_exam_allocations_room"),
          Col("session_id", &ExamAllocation::session_id, "bigint").NotNull()
              .References("event_sessions", "fk_event_sessions_allocations"),
          Col("seat_number", &ExamAllocation::seat_number, "bigint").NotNull(),
          Col("exam_number", &ExamAllocation::exam_number, "varchar(50)").NotNull().Unique("idx_event_exam_number"),
          Col("created_at", &ExamAllocation::created_at, "timestamptz").CreatedAt(),
          Col("updated_at", &ExamAllocation::updated_at, "timestamptz").UpdatedAt(),
      },
      {IndexDef{"idx_event_student", {"event_id", "student_id"}, true, ""}});
  return def;
}

// A schedule may sit outside any event, since event_id is optional. created_by_id and
// archived_by_id both point at users, so each foreign key carries its own name, because constraint
// names must differ within a table. is_active defaults to false, unlike events, rooms and slots,
// so a new schedule starts inactive. passing_grade is kept here as well as on the bank, and both
// default to 75 on a decimal(5,2) scale.
const RecordDef<Schedule>& ScheduleDef() {
  static const RecordDef<Schedule> def("schedules", {
      Col("id", &Schedule::id, "bigserial").PrimaryKey(),
      Col("event_id", &Schedule::event_id, "bigint").OmitEmpty().References("exam_events", "fk_exam_events_schedules"),
      Col("title", &Schedule::title, "varchar(255)").NotNull(),
      Col("start_datetime", &Schedule::start_datetime, "timestamptz").NotNull(),
      Col("end_datetime", &Schedule::end_datetime, "timestamptz").NotNull(),
      Col("duration_minutes", &Schedule::duration_minutes, "bigint").NotNull(),
      Col("min_duration_minutes", &Schedule::min_duration_minutes, "bigint").Default("0"),
      Col("random_questions", &Schedule::random_questions, "boolean").Default("true"),
      Col("random_options", &Schedule::random_options, "boolean").Default("true"),
      Col("show_result", &Schedule::show_result, "boolean").Default("false"),
      Col("show_explanation", &Schedule::show_explanation, "boolean").Default("false"),
      Col("type_order", &Schedule::type_order, "jsonb").Default("'[]'").OmitEmpty(),
      Col("use_token", &Schedule::use_token, "boolean").Default("false"),
      Col("prevent_cheating", &Schedule::prevent_cheating, "boolean").Default("true"),
      Col("require_logout_code", &Schedule::require_logout_code, "boolean").Default("false"),
      Col("target_type", &Schedule::target_type, "varchar(20)").Default("'group'"),
      Col("strict_end_time", &Schedule::strict_end_time, "boolean").Default("false"),
      Col("must_answer_all", &Schedule::must_answer_all, "boolean").Default("true"),
      Col("max_attempts", &Schedule::max_attempts, "bigint").Default("1"),
      Col("passing_grade", &Schedule::passing_grade, "decimal(5,2)").Default("75"),
      Col("session_name", &Schedule::session_name, "varchar(100)").Default("'Sesi 1'"),
      Col("target_religion", &Schedule::target_religion, "varchar(30)").Default("''"),
      Col("scoring_system", &Schedule::scoring_system, "varchar(50)").Default("'classical'"),
      Col("irt_scale", &Schedule::irt_scale, "varchar(50)").Default("'standard_100'"),
      Col("irt_report", &Schedule::irt_report, "jsonb").Default("'{}'").OmitEmpty(),
      Col("diagnostic_report", &Schedule::diagnostic_report, "jsonb").Default("'{}'").OmitEmpty(),
      Col("voided_questions", &Schedule::voided_questions, "jsonb").Default("'[]'").OmitEmpty(),
      Col("created_by_id", &Schedule::created_by_id, "bigint").OmitEmpty().References("users", "fk_schedules_created_by"),
      Col("is_active", &Schedule::is_active, "boolean").Default("false"),
      Col("is_archived", &Schedule::is_archived, "boolean").Default("false"),
      Col("archived_at", &Schedule::archived_at, "timestamptz").OmitEmpty(),
      Col("archived_by_id", &Schedule::archived_by_id, "bigint").OmitEmpty()
          .References("users", "fk_schedules_archived_by"),
      Col("created_at", &Schedule::created_at, "timestamptz").CreatedAt(),
      Col("updated_at", &Schedule::updated_at, "timestamptz").UpdatedAt(),
  });
  return def;
}

// Each row places one bank in one schedule, and idx_schedule_bank spans the pair. sequence
// defaults to 0, so rows inserted without a position all share position 0.
const RecordDef<ScheduleBank>& ScheduleBankDef() {
  static const RecordDef<ScheduleBank> def(
      "schedule_banks",
      {
          Col("id", &ScheduleBank::id, "bigserial").PrimaryKey(),
          Col("schedule_id", &ScheduleBank::schedule_id, "bigint").NotNull()
              .References("schedules", "fk_schedules_schedule_banks"),
          Col("bank_id", &ScheduleBank::bank_id, "bigint").NotNull()
              .References("question_banks", "fk_question_banks_schedules"),
          Col("sequence", &ScheduleBank::sequence, "bigint").Default("0"),
      },
      {IndexDef{"idx_schedule_bank", {"schedule_id", "bank_id"}, true, ""}});
  return def;
}

// Links a schedule to one of its groups, with idx_schedule_group spanning the pair. Neither side
// may be empty.
const RecordDef<ScheduleGroup>& ScheduleGroupDef() {
  static const RecordDef<ScheduleGroup> def(
      "schedule_groups",
      {
          Col("id", &ScheduleGroup::id, "bigserial").PrimaryKey(),
          Col("schedule_id", &ScheduleGroup::schedule_id, "bigint").NotNull()
              .References("schedules", "fk_schedules_schedule_groups"),
          Col("group_id", &ScheduleGroup::group_id, "bigint").NotNull().References("groups", "fk_schedule_groups_group"),
      },
      {IndexDef{"idx_schedule_group", {"schedule_id", "group_id"}, true, ""}});
  return def;
}

// Each row ties a student to a schedule. room_id, seat_number and token may be empty, status
// starts as 'not_started' and violation_count at 0. status uses the database type
// participant_status, the same type exam_sessions uses, so a value added to that type becomes open
// to both tables.
const RecordDef<ExamParticipant>& ExamParticipantDef() {
  static const RecordDef<ExamParticipant> def(
      "exam_participants",
      {
          Col("id", &ExamParticipant::id, "bigserial").PrimaryKey(),
          Col("schedule_id", &ExamParticipant::schedule_id, "bigint").NotNull()
              .References("schedules", "fk_schedules_participants"),
          Col("student_id", &ExamParticipant::student_id, "bigint").NotNull()
              .References("students", "fk_exam_participants_student"),
          Col("room_id", &ExamParticipant::room_id, "bigint").OmitEmpty().References("rooms", "fk_rooms_participants"),
          Col("seat_number", &ExamParticipant::seat_number, "bigint").OmitEmpty(),
          Col("token", &ExamParticipant::token, "varchar(100)").OmitEmpty(),
          Col("status", &ExamParticipant::status, "participant_status").Default("'not_started'"),
          Col("violation_count", &ExamParticipant::violation_count, "bigint").Default("0"),
          Col("created_at", &ExamParticipant::created_at, "timestamptz").CreatedAt(),
      },
      {IndexDef{"idx_schedule_student", {"schedule_id", "student_id"}, true, ""}});
  return def;
}

const RecordDef<ExamSession>& ExamSessionDef() {
  // The condition strings on the partial indexes below are SQL. PostgreSQL uses such an index only
  // when a query's WHERE clause implies the same condition, such as status = 'finished', and every
  // status named there must be a value of participant_status. schedule_id and student_id also keep
  // full single-column indexes of their own.
  static const RecordDef<ExamSession> def(
      "exam_sessions",
      {
          Col("id", &ExamSession::id, "bigserial").PrimaryKey(),
          Col("schedule_id", &ExamSession::schedule_id, "bigint").NotNull().Index("idx_exam_sessions_schedule_id")
              .References("schedules", "fk_schedules_sessions"),
          Col("student_id", &ExamSession::student_id, "bigint").NotNull().Index("idx_exam_sessions_student_id")
              .References("students", "fk_exam_sessions_student"),
          Col("started_at", &ExamSession::started_at, "timestamptz").OmitEmpty(),
          Col("finished_at", &ExamSession::finished_at, "timestamptz").OmitEmpty(),
          Col("exit_mode", &ExamSession::exit_mode, "varchar(20)").OmitEmpty(),
          Col("ip_address", &ExamSession::ip_address, "varchar(45)").OmitEmpty(),
          Col("device_id", &ExamSession::device_id, "varchar(255)").OmitEmpty(),
          Col("user_agent", &ExamSession::user_agent, "text").OmitEmpty(),
          Col("status", &ExamSession::status, "participant_status").Default("'not_started'"),
          Col("reset_count", &ExamSession::reset_count, "bigint").Default("0"),
          Col("extra_time", &ExamSession::extra_time, "bigint").Default("0"),
          Col("total_score", &ExamSession::total_score, "decimal(8,2)").Default("0"),
          Col("theta", &ExamSession::theta, "decimal(6,4)").Default("0"),
          Col("raw_score", &ExamSession::raw_score, "decimal(8,2)").Default("0"),
          Col("answers", &ExamSession::answers, "jsonb").Default("'{}'"),
          Col("question_sequence", &ExamSession::question_sequence, "jsonb").Default("'[]'"),
          Col("runner_epoch", &ExamSession::runner_epoch, "bigint").Default("0").NoJson(),
          Col("restored_epoch", &ExamSession::restored_epoch, "bigint").Default("0").NoJson(),
          Col("created_at", &ExamSession::created_at, "timestamptz").CreatedAt(),
          Col("updated_at", &ExamSession::updated_at, "timestamptz").UpdatedAt(),
      },
      // Live monitoring looks up the ongoing sessions of a schedule. The staff
      // dashboard counts the finished ones by score range, for the whole
      // school or for a teacher's schedules, and charts them by the day they
      // finished: each from an index alone, however many sessions the school
      // has kept. The exam's own writes leave these columns alone. The
      // deadline sweep reads the running sessions alone.
      {IndexDef{"idx_sessions_ongoing", {"schedule_id"}, false, "status = 'ongoing'"},
       IndexDef{"idx_sessions_running", {"started_at"}, false, "status IN ('ongoing', 'blocked')"},
       IndexDef{"idx_sessions_finished_score", {"total_score"}, false, "status = 'finished'"},
       IndexDef{"idx_sessions_finished_schedule", {"schedule_id", "total_score"}, false, "status = 'finished'"},
       IndexDef{"idx_sessions_finished_at", {"finished_at", "schedule_id"}, false, "status = 'finished'"}},
      // The answers (kilobytes, rewritten every few seconds while a student
      // works) always live out of line, so a row in the table is a few
      // hundred bytes: the monitoring list reads every session of a schedule
      // from a tenth of the pages, and the answer writes fit beside the row
      // (heap-only updates, no new index entries) instead of bloating it.
      "toast_tuple_target=128");
  return def;
}

// A violation belongs to one session through an indexed session_id. Its time is kept in a column
// named timestamp, marked CreatedAt instead of a created_at column. type is free text of up to 50
// characters rather than a database enum.
const RecordDef<ExamViolation>& ExamViolationDef() {
  static const RecordDef<ExamViolation> def("exam_violations", {
      Col("id", &ExamViolation::id, "bigserial").PrimaryKey(),
      Col("session_id", &ExamViolation::session_id, "bigint").NotNull().Index("idx_exam_violations_session_id")
          .References("exam_sessions", "fk_exam_violations_session"),
      Col("type", &ExamViolation::type, "varchar(50)").NotNull(),
      Col("timestamp", &ExamViolation::timestamp, "timestamptz").CreatedAt(),
  });
  return def;
}

// clang-format on

}  // namespace

// Same pairing as in the other model files: each accessor is declared above the macro that names
// it and is reachable only from this file.
ZV_MODEL_DEFINE(ExamEvent, ExamEventDef)
ZV_MODEL_DEFINE(Room, RoomDef)
ZV_MODEL_DEFINE(EventSession, EventSessionDef)
ZV_MODEL_DEFINE(ExamAllocation, ExamAllocationDef)
ZV_MODEL_DEFINE(Schedule, ScheduleDef)
ZV_MODEL_DEFINE(ScheduleBank, ScheduleBankDef)
ZV_MODEL_DEFINE(ScheduleGroup, ScheduleGroupDef)
ZV_MODEL_DEFINE(ExamParticipant, ExamParticipantDef)
ZV_MODEL_DEFINE(ExamSession, ExamSessionDef)
ZV_MODEL_DEFINE(ExamViolation, ExamViolationDef)

void to_json(nlohmann::ordered_json& j, const ExamEvent& v) {
  // Keys follow the order of these calls, because ordered_json keeps insertion order: columns
  // first, then schedules, rooms, sessions and allocations.
  ExamEventDef().ToJson(j, v);
  PutList(j, "schedules", v.schedules);
  PutList(j, "rooms", v.rooms);
  PutList(j, "sessions", v.sessions);
  PutList(j, "allocations", v.allocations);
}

// A room adds its event and its participants after its columns.
void to_json(nlohmann::ordered_json& j, const Room& v) {
  RoomDef().ToJson(j, v);
  PutOne(j, "event", v.event);
  PutList(j, "participants", v.participants);
}

// A time slot adds its event and the allocations placed in it.
void to_json(nlohmann::ordered_json& j, const EventSession& v) {
  EventSessionDef().ToJson(j, v);
  PutOne(j, "event", v.event);
  PutList(j, "allocations", v.allocations);
}

// An allocation adds all four rows it points at: event, student, room and session.
void to_json(nlohmann::ordered_json& j, const ExamAllocation& v) {
  ExamAllocationDef().ToJson(j, v);
  PutOne(j, "event", v.event);
  PutOne(j, "student", v.student);
  PutOne(j, "room", v.room);
  PutOne(j, "session", v.session);
}

// A schedule adds its event, its creator and its archiver, then banks, groups, participants and
// sessions. The two user keys come from optional ids, so either may be absent in the stored row.
void to_json(nlohmann::ordered_json& j, const Schedule& v) {
  ScheduleDef().ToJson(j, v);
  PutOne(j, "event", v.event);
  PutOne(j, "created_by", v.created_by);
  PutOne(j, "archived_by", v.archived_by);
  PutList(j, "schedule_banks", v.schedule_banks);
  PutList(j, "schedule_groups", v.schedule_groups);
  PutList(j, "participants", v.participants);
  PutList(j, "sessions", v.sessions);
}

// The link row adds both ends: the schedule, then the bank.
void to_json(nlohmann::ordered_json& j, const ScheduleBank& v) {
  ScheduleBankDef().ToJson(j, v);
  PutOne(j, "schedule", v.schedule);
  PutOne(j, "bank", v.bank);
}

// The link row adds the schedule, then the group.
void to_json(nlohmann::ordered_json& j, const ScheduleGroup& v) {
  ScheduleGroupDef().ToJson(j, v);
  PutOne(j, "schedule", v.schedule);
  PutOne(j, "group", v.group);
}

// A participant adds its schedule, student and room; the room may be absent, since room_id is
// optional.
void to_json(nlohmann::ordered_json& j, const ExamParticipant& v) {
  ExamParticipantDef().ToJson(j, v);
  PutOne(j, "schedule", v.schedule);
  PutOne(j, "student", v.student);
  PutOne(j, "room", v.room);
}

// A session adds the schedule and student it belongs to after its columns.
void to_json(nlohmann::ordered_json& j, const ExamSession& v) {
  ExamSessionDef().ToJson(j, v);
  PutOne(j, "schedule", v.schedule);
  PutOne(j, "student", v.student);
}

// A violation adds only the session it was raised in.
void to_json(nlohmann::ordered_json& j, const ExamViolation& v) {
  ExamViolationDef().ToJson(j, v);
  PutOne(j, "session", v.session);
}

}  // namespace model
