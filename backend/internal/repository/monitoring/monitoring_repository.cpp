/*
 * Builds and runs the SQL behind exam monitoring: schedule listings, live session counts, the
 * participant list with its filters, violation reports, and the session actions (block, unblock,
 * reopen, reset, extra time, finish). Each statement is assembled in a Query, which appends every
 * bind value to its parameter list and returns that value's $n placeholder, so the text and the
 * parameters grow together and Exec sends them on the caller's transaction. Shared FROM fragments
 * and WHERE builders are reused by the count and the row functions, so a count and its page read
 * the same joined rows. Fields are read through helpers that turn NULL into empty text, zero,
 * false or nullopt.
 */
#include "internal/repository/monitoring/monitoring_repository.h"

#include <algorithm>
#include <pqxx/pqxx>

#include "internal/database/database.h"
#include "internal/repository/allocation/plan_room.h"

namespace repository::monitoring {

namespace {

using Params = std::vector<std::optional<std::string>>;

// A statement and its bind parameters, built side by side.
struct Query {
  // Statement text whose $n placeholders refer to params by position; pieces get their numbers
  // from the builder methods below.
  std::string sql;
  // Bind values in placeholder order; a nullopt entry is sent as SQL NULL.
  Params params;
  // Appends v and returns a placeholder numbered by the new list size: the first call gives "$1",
  // the third "$3". A value used twice should be taken once and its placeholder reused, as the
  // search pattern is in ParticipantWhere.
  std::string Param(std::optional<std::string> v) {
    params.push_back(std::move(v));
    return "$" + std::to_string(params.size());
  }
  // Ids go as decimal text without a cast, leaving the server to type them from the column they
  // are compared with.
  std::string Id(std::uint64_t v) { return Param(std::to_string(v)); }
  // Cast explicitly, because LIMIT, OFFSET and arithmetic give the server no column to infer a
  // type from.
  std::string Int(std::int64_t v) { return Param(std::to_string(v)) + "::bigint"; }
  // Packs the whole list into one array parameter, so ANY(...) takes any number of ids with a
  // single placeholder: ids 3 and 7 become the text "{3,7}" cast to bigint[]. An empty list gives
  // "{}", an empty array that matches nothing.
  std::string Ids(const std::vector<std::uint64_t>& ids) {
    std::string text = "{";
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if (i) text += ",";
      text += std::to_string(ids[i]);
    }
    return Param(text + "}") + "::bigint[]";
  }
  // For example, the items a and b"c become {"a","b\"c"} cast to text[]; an empty list gives an
  // empty array.
  std::string Texts(const std::vector<std::string>& items) {
    // Every element quoted, so any text (commas, quotes, braces) travels as it is.
    std::string text = "{";
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i) text += ",";
      text += '"';
      for (char ch : items[i]) {
        // Inside a quoted array element, backslash and double quote are the two characters that
        // must be escaped.
        if (ch == '"' || ch == '\\') text += '\\';
        text += ch;
      }
      text += '"';
    }
    return Param(text + "}") + "::text[]";
  }
  // Times travel as RFC 3339 text and are cast on the server, so the offset written in the text
  // fixes the instant.
  std::string At(model::Time t) { return Param(model::FormatRFC3339(t)) + "::timestamptz"; }
};

// Binds q.params in the order they were appended, matching the $n numbers written into q.sql.
pqxx::result Exec(pqxx::transaction_base& tx, const Query& q) {
  return tx.exec_params(q.sql, pqxx::prepare::make_dynamic_params(q.params));
}

// NULL reads as "", so callers cannot tell a NULL column from an empty string.
std::string Text(const pqxx::field& f) { return f.is_null() ? std::string() : std::string(f.c_str()); }
// NULL reads as 0, as for Num below; Bool reads NULL as false.
std::int64_t Int(const pqxx::field& f) { return f.is_null() ? 0 : f.as<std::int64_t>(); }
double Num(const pqxx::field& f) { return f.is_null() ? 0 : f.as<double>(); }
bool Bool(const pqxx::field& f) { return !f.is_null() && f.as<bool>(); }
// Keeps NULL apart from any id, for outer-joined columns such as a student's class or a session
// id.
std::optional<std::uint64_t> OptId(const pqxx::field& f) {
  if (f.is_null()) return std::nullopt;
  return f.as<std::uint64_t>();
}
// NULL stays nullopt; other values go through ParseDBTime on the field's text form.
std::optional<model::Time> OptTime(const pqxx::field& f) {
  if (f.is_null()) return std::nullopt;
  return model::ParseDBTime(f.c_str());
}

// " AND <student>.group_id = ANY(...)" when the limit holds classes.
std::string LimitClause(Query& q, const ClassLimit& limit, const char* student_alias) {
  // An empty limit adds nothing, so it means every class, not none. The alias must name a joined
  // students table; ViolationCategories and ScheduleSessions join students only when the limit is
  // not empty for this reason.
  if (limit.empty()) return "";
  return std::string(" AND ") + student_alias + ".group_id = ANY(" + q.Ids(limit) + ")";
}

// Both "" and "all" mean no filter; any other value filters on exactly that value.
bool Wanted(const std::string& v) { return !v.empty() && v != "all"; }

// The room a participant sits the schedule in, as every monitoring reply
// names it (the participant list with its room filter and choices, the
// violation report, a session's violation log): the seat plan's room, else
// the room of his participant row, else his own room_name (the workbook's
// placement); "" when none names one. RoomJoins reaches the rooms from a
// query that holds the participant row (its alias; NULL on an outer join)
// and the student as `st`; kRoom then reads them. Every join follows a key or
// the plan's (event, student) index.
std::string RoomJoins(const std::string& schedule, const std::string& student, const std::string& participant) {
  // Joins the participant row's room as room_row and the schedule again as room_s, then hands
  // room_s to PlanRoomJoins for the plan's room as room_plan; room_s also serves the deadline in
  // kParticipantColumns.
  return " LEFT JOIN rooms room_row ON room_row.id = " + participant +
         ".room_id"
         " LEFT JOIN schedules room_s ON room_s.id = " +
         schedule + allocation::PlanRoomJoins("room_s", student, "room_plan");
}
// NULLIF makes an empty name count as missing, so it falls through to the next source: a plan name
// of "" with a participant room "R2" gives "R2".
constexpr const char* kRoom =
    "COALESCE(NULLIF(room_plan.name, ''), NULLIF(room_row.name, ''), NULLIF(st.room_name, ''), '')";

// The participant list's rows: participants with their student, class, level,
// room and every exam session of the same student and schedule.
const std::string kParticipantFrom =
    " FROM exam_participants p"
    " JOIN students st ON st.id = p.student_id"
    " LEFT JOIN groups g ON g.id = st.group_id"
    " LEFT JOIN levels l ON l.id = st.level_id"
    " LEFT JOIN exam_sessions es ON es.schedule_id = p.schedule_id AND es.student_id = p.student_id" +
    RoomJoins("p.schedule_id", "p.student_id", "p");

// Because every session of the same student and schedule is outer-joined, the status filter tests
// each session row, and a participant with no session still appears as one row with a NULL
// session.
std::string ParticipantWhere(Query& q, std::uint64_t schedule_id, const ParticipantFilter& f) {
  std::string w = " WHERE p.schedule_id = " + q.Id(schedule_id);
  w += LimitClause(q, f.limit, "st");
  if (!f.search.empty()) {
    // One pattern parameter serves both ILIKE tests, matching the text anywhere in the name or the
    // student number regardless of letter case.
    const std::string p = q.Param("%" + f.search + "%");
    w += " AND (st.name ILIKE " + p + " OR st.student_id ILIKE " + p + ")";
  }
  // A class id of zero means any class.
  if (f.group_id > 0) w += " AND st.group_id = " + q.Id(f.group_id);
  // Compares the resolved room name, so the filter picks the same rooms the list shows and
  // ParticipantRooms offers.
  if (Wanted(f.room)) w += std::string(" AND ") + kRoom + " = " + q.Param(f.room);
  if (Wanted(f.status)) {
    if (f.status == "not_started") {
      // A participant without any session counts as not started.
      w += " AND (es.id IS NULL OR es.status = 'not_started')";
    } else {
      // Other statuses compare as text, so a status name the column does not know matches no row
      // instead of failing the cast.
      w += " AND es.status::text = " + q.Param(f.status);
    }
  }
  return w;
}

// The participant row of a session's student and schedule, and his room
// (kRoom), after a FROM holding the session as `es` and the student as `st`.
const std::string kSessionRoomJoins =
    " LEFT JOIN exam_participants p ON p.schedule_id = es.schedule_id AND p.student_id = es.student_id" +
    RoomJoins("es.schedule_id", "es.student_id", "p");

// The violation scope: violations of the schedule's sessions with their
// session, student, class, the participant row of the pair and the room.
const std::string kViolationFrom =
    " FROM exam_violations v"
    " JOIN exam_sessions es ON es.id = v.session_id"
    " JOIN students st ON st.id = es.student_id"
    " LEFT JOIN groups g ON g.id = st.group_id" +
    kSessionRoomJoins;

// Unlike the participant filter, the search here also matches the resolved room and the class
// name; a student without a class just fails the g.name test.
std::string ViolationWhere(Query& q, std::uint64_t schedule_id, const ViolationFilter& f) {
  std::string w = " WHERE es.schedule_id = " + q.Id(schedule_id);
  w += LimitClause(q, f.limit, "st");
  if (!f.search.empty()) {
    const std::string p = q.Param("%" + f.search + "%");
    w += " AND (st.name ILIKE " + p + " OR st.student_id ILIKE " + p + " OR " + kRoom + " ILIKE " + p +
         " OR g.name ILIKE " + p + ")";
  }
  // As in ParticipantWhere, zero means any class and the room filter compares the resolved room
  // name.
  if (f.group_id > 0) w += " AND st.group_id = " + q.Id(f.group_id);
  if (Wanted(f.room)) w += std::string(" AND ") + kRoom + " = " + q.Param(f.room);
  return w;
}

// Reads id, schedule_id, status and exit_mode by position; each caller selects them in exactly
// that order, with exit_mode already coalesced to "".
SessionState StateOf(const pqxx::row& row) {
  return SessionState{row[0].as<std::uint64_t>(), row[1].as<std::uint64_t>(), Text(row[2]), Text(row[3])};
}

// Takes the first column of each row, in the order the rows came back.
Ids IdsOf(const pqxx::result& rows) {
  Ids out;
  out.reserve(rows.size());
  for (const auto& row : rows) out.push_back(row[0].as<std::uint64_t>());
  return out;
}

// The columns of a released device binding.
constexpr const char* kReleaseDevice = "device_id = '', user_agent = '', ip_address = NULL";
// Part of an UPDATE that makes a row "ongoing" again.
constexpr const char* kMarkReopened = "exit_mode = CASE WHEN status = 'finished' THEN 'reopened' ELSE exit_mode END";

}  // namespace

// Returns an SQL expression for when a session must end: its start plus the schedule's duration,
// capped by the schedule's end only when strict_end_time is set, then extended by the session's
// extra minutes. LEAST ignores NULLs: start 09:00, 90 minutes, strict end 10:00 and 15 extra give
// LEAST(10:30, 10:00) + 15 = 10:15. Without started_at the result is NULL, or the strict end plus
// extra time when the schedule is strict.
std::string SessionDeadline(const std::string& session, const std::string& schedule) {
  return "LEAST(" + session + ".started_at + make_interval(mins => COALESCE(" + schedule +
         ".duration_minutes, 0)::int), CASE WHEN COALESCE(" + schedule + ".strict_end_time, false) THEN " + schedule +
         ".end_datetime END) + make_interval(mins => COALESCE(" + session + ".extra_time, 0)::int)";
}

// ---- settings ----

std::map<std::string, std::string> Settings(pqxx::transaction_base& tx, const std::vector<std::string>& keys) {
  // Only keys stored in app_settings come back; if a key had two rows, the first by id wins, since
  // emplace keeps an entry already present.
  Query q;
  q.sql = "SELECT key, value FROM app_settings WHERE key = ANY(" + q.Texts(keys) + ") ORDER BY id";
  std::map<std::string, std::string> out;
  for (const auto& row : Exec(tx, q)) out.emplace(Text(row[0]), Text(row[1]));
  return out;
}

// Upserts by key: a new key gets both stamps from now, while an existing key keeps its created_at
// and takes the new value and updated_at. One placeholder serves both stamps.
void PutSetting(pqxx::transaction_base& tx, const std::string& key, const std::string& value, model::Time now) {
  Query q;
  const std::string at = q.At(now);
  q.sql = "INSERT INTO app_settings (key, value, created_at, updated_at) VALUES (" + q.Param(key) + ", " +
          q.Param(value) + ", " + at + ", " + at +
          ") ON CONFLICT (key) DO UPDATE SET value = EXCLUDED.value, updated_at = EXCLUDED.updated_at";
  Exec(tx, q);
}

// ---- schedules ----

namespace {
// ScheduleOf reads these columns by position, so the two must change together.
constexpr const char* kScheduleColumns =
    "s.id, s.title, s.start_datetime, s.end_datetime, s.use_token, s.require_logout_code, s.is_active";

// NULL start or end times become a default model::Time rather than an error.
ScheduleRow ScheduleOf(const pqxx::row& row) {
  ScheduleRow s;
  s.id = row[0].as<std::uint64_t>();
  s.title = Text(row[1]);
  s.start_datetime = OptTime(row[2]).value_or(model::Time{});
  s.end_datetime = OptTime(row[3]).value_or(model::Time{});
  s.use_token = Bool(row[4]);
  s.require_logout_code = Bool(row[5]);
  s.is_active = Bool(row[6]);
  return s;
}
}  // namespace

// Without running_today it lists every unarchived schedule, active or not. With it, an active
// schedule qualifies when it spans now or its dates span today's date: a schedule running
// 08:00–10:00 today is still listed at 15:00 through the date test. The ::date casts follow the
// database session's time zone.
std::vector<ScheduleRow> ActiveSchedules(pqxx::transaction_base& tx, bool running_today, model::Time now,
                                         const std::string& today) {
  Query q;
  q.sql = std::string("SELECT ") + kScheduleColumns + " FROM schedules s WHERE s.is_archived = false";
  if (running_today) {
    const std::string at = q.At(now);
    const std::string day = q.Param(today) + "::date";
    q.sql += " AND s.is_active = true AND ((s.start_datetime <= " + at + " AND s.end_datetime >= " + at +
             ") OR (s.start_datetime::date <= " + day + " AND s.end_datetime::date >= " + day + "))";
  }
  // Newest start first; the id breaks ties between equal start times.
  q.sql += " ORDER BY s.start_datetime DESC, s.id DESC";
  std::vector<ScheduleRow> out;
  for (const auto& row : Exec(tx, q)) out.push_back(ScheduleOf(row));
  return out;
}

// nullopt only when no schedule has the id; archived and inactive schedules are returned like any
// other.
std::optional<ScheduleRow> FindScheduleRow(pqxx::transaction_base& tx, std::uint64_t id) {
  Query q;
  q.sql = std::string("SELECT ") + kScheduleColumns + " FROM schedules s WHERE s.id = " + q.Id(id);
  auto rows = Exec(tx, q);
  if (rows.empty()) return std::nullopt;
  return ScheduleOf(rows[0]);
}

// The later of the schedule's end and the latest deadline among its started ongoing or blocked
// sessions, so extra time and strict or late starts can push the end past end_datetime. GREATEST
// ignores NULLs, so with no such session the schedule's end alone is returned; nullopt when the
// schedule is missing or both values are NULL.
std::optional<model::Time> ScheduleExamEnd(pqxx::transaction_base& tx, std::uint64_t schedule_id) {
  Query q;
  q.sql = "SELECT GREATEST(s.end_datetime, (SELECT max(" + SessionDeadline("e", "s") +
          ") FROM exam_sessions e WHERE e.schedule_id = s.id AND e.status IN ('ongoing', 'blocked') "
          "AND e.started_at IS NOT NULL)) FROM schedules s WHERE s.id = " +
          q.Id(schedule_id);
  const auto rows = Exec(tx, q);
  return rows.empty() ? std::nullopt : OptTime(rows[0][0]);
}

// An empty bank list returns nothing without querying; question ids come back ascending.
Ids QuestionIDsOfBanks(pqxx::transaction_base& tx, const Ids& bank_ids) {
  if (bank_ids.empty()) return {};
  Query q;
  q.sql = "SELECT id FROM questions WHERE bank_id = ANY(" + q.Ids(bank_ids) + ") ORDER BY id";
  return IdsOf(Exec(tx, q));
}

// nullopt only when the schedule is missing; a NULL column reads as "", so a caller can tell a
// missing schedule from one with nothing voided.
std::optional<std::string> ScheduleVoidedQuestions(pqxx::transaction_base& tx, std::uint64_t schedule_id) {
  Query q;
  q.sql = "SELECT COALESCE(voided_questions::text, '') FROM schedules WHERE id = " + q.Id(schedule_id);
  auto rows = Exec(tx, q);
  if (rows.empty()) return std::nullopt;
  return Text(rows[0][0]);
}

// ---- scope ----

std::vector<SessionScope> SessionScopes(pqxx::transaction_base& tx, const Ids& session_ids) {
  // Unknown session ids are absent from the result; the group is nullopt when the student row is
  // gone or has no class, since students are outer-joined.
  if (session_ids.empty()) return {};
  Query q;
  q.sql =
      "SELECT es.id, es.schedule_id, st.group_id FROM exam_sessions es LEFT JOIN students st ON st.id = "
      "es.student_id WHERE es.id = ANY(" +
      q.Ids(session_ids) + ") ORDER BY es.id";
  std::vector<SessionScope> out;
  for (const auto& row : Exec(tx, q)) {
    out.push_back(SessionScope{row[0].as<std::uint64_t>(), row[1].as<std::uint64_t>(), OptId(row[2])});
  }
  return out;
}

// True when any of the classes is assigned to the schedule, or any student of those classes is a
// participant or has a session in it. An empty list returns false without querying; the id and
// class placeholders are each reused in several subqueries.
bool ScheduleHasClasses(pqxx::transaction_base& tx, std::uint64_t schedule_id, const Ids& classes) {
  if (classes.empty()) return false;
  Query q;
  const std::string id = q.Id(schedule_id), in = q.Ids(classes);
  q.sql = "SELECT EXISTS (SELECT 1 FROM schedule_groups WHERE schedule_id = " + id + " AND group_id = ANY(" + in +
          ")) OR EXISTS (SELECT 1 FROM students st WHERE st.group_id = ANY(" + in +
          ") AND (EXISTS (SELECT 1 FROM exam_participants p WHERE p.schedule_id = " + id +
          " AND p.student_id = st.id) OR EXISTS (SELECT 1 FROM exam_sessions es WHERE es.schedule_id = " + id +
          " AND es.student_id = st.id)))";
  // A bare EXISTS expression always yields exactly one row.
  return Exec(tx, q)[0][0].as<bool>();
}

// ---- live counts ----

Counts LiveCounts(pqxx::transaction_base& tx, std::uint64_t schedule_id, const ClassLimit& limit) {
  // The participant count comes from exam_participants, while ongoing, finished and blocked come
  // from session rows; not-started sessions are not counted here, and a student with several
  // sessions adds each of them to the status counts.
  Query q;
  const std::string sch = q.Id(schedule_id);
  if (limit.empty()) {
    q.sql = "SELECT (SELECT count(*) FROM exam_participants p WHERE p.schedule_id = " + sch +
            "), count(*) FILTER (WHERE es.status = 'ongoing'), count(*) FILTER (WHERE es.status = 'finished'),"
            " count(*) FILTER (WHERE es.status = 'blocked') FROM exam_sessions es WHERE es.schedule_id = " +
            sch;
  } else {
    // The limited form joins students in both the subquery and the outer query so each count sees
    // only the listed classes; one placeholder serves both.
    const std::string groups = q.Ids(limit);
    q.sql =
        "SELECT (SELECT count(*) FROM exam_participants p JOIN students st ON st.id = p.student_id"
        " WHERE p.schedule_id = " +
        sch + " AND st.group_id = ANY(" + groups +
        ")), count(*) FILTER (WHERE es.status = 'ongoing'), count(*) FILTER (WHERE es.status = 'finished'),"
        " count(*) FILTER (WHERE es.status = 'blocked') FROM exam_sessions es JOIN students st ON st.id = "
        "es.student_id WHERE es.schedule_id = " +
        sch + " AND st.group_id = ANY(" + groups + ")";
  }
  // An aggregate without GROUP BY always returns exactly one row, even when no session matches.
  auto row = Exec(tx, q)[0];
  return Counts{Int(row[0]), Int(row[1]), Int(row[2]), Int(row[3])};
}

// ---- participants ----

std::int64_t CountParticipants(pqxx::transaction_base& tx, std::uint64_t schedule_id, const ParticipantFilter& f) {
  // Counts joined rows rather than participants: a participant with two sessions counts twice,
  // just as ParticipantPage returns two rows for him, so the count and the pages agree.
  Query q;
  q.sql = std::string("SELECT count(*)") + kParticipantFrom;
  q.sql += ParticipantWhere(q, schedule_id, f);
  return Int(Exec(tx, q)[0][0]);
}

namespace {

// Column order is what ParticipantRows reads by position; the deadline uses room_s, the schedule
// joined by RoomJoins.
const std::string kParticipantColumns =
    std::string("SELECT p.id, st.name, st.student_id, COALESCE(l.name, ''), st.group_id, g.name, ") + kRoom +
    ", es.id, es.status, COALESCE(es.ip_address, ''), COALESCE(es.device_id, ''),"
    " COALESCE(es.user_agent, ''), es.started_at, es.finished_at,"
    " COALESCE(es.total_score, 0), COALESCE(es.extra_time, 0), " +
    SessionDeadline("es", "room_s");

// For a participant without a session the session fields stay "" , 0 or nullopt, because the
// session is outer-joined.
std::vector<ParticipantRow> ParticipantRows(const pqxx::result& rows) {
  std::vector<ParticipantRow> out;
  out.reserve(rows.size());
  for (const auto& row : rows) {
    ParticipantRow r;
    r.participant_id = row[0].as<std::uint64_t>();
    r.name = Text(row[1]);
    r.username = Text(row[2]);
    r.level_name = Text(row[3]);
    r.group_id = OptId(row[4]);
    r.class_name = Text(row[5]);
    r.room = Text(row[6]);
    r.session_id = OptId(row[7]);
    r.session_status = Text(row[8]);
    r.ip_address = Text(row[9]);
    r.device_id = Text(row[10]);
    r.user_agent = Text(row[11]);
    r.started_at = OptTime(row[12]);
    r.finished_at = OptTime(row[13]);
    r.total_score = Num(row[14]);
    r.extra_time = Int(row[15]);
    r.deadline = OptTime(row[16]);
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace

// A negative limit means no LIMIT and an offset of zero or less is left out; limit 20 with offset
// 40 returns the third page of 20 rows.
std::vector<ParticipantRow> ParticipantPage(pqxx::transaction_base& tx, std::uint64_t schedule_id,
                                            const ParticipantFilter& f, std::int64_t offset, std::int64_t limit) {
  Query q;
  q.sql = kParticipantColumns;
  q.sql += kParticipantFrom;
  q.sql += ParticipantWhere(q, schedule_id, f);
  // A fixed order keeps pages apart; the screen sorts as it likes.
  q.sql += " ORDER BY p.id, es.id";
  if (limit >= 0) q.sql += " LIMIT " + q.Int(limit);
  if (offset > 0) q.sql += " OFFSET " + q.Int(offset);
  return ParticipantRows(Exec(tx, q));
}

// Every participant of the schedule, with no filter and no class limit; the statement is built
// once and run prepared with the schedule as $1.
std::vector<ParticipantRow> AllParticipantRows(pqxx::transaction_base& tx, std::uint64_t schedule_id) {
  static const std::string sql = kParticipantColumns + kParticipantFrom + " WHERE p.schedule_id = $1";
  auto out = ParticipantRows(database::ExecPrepared(tx, sql, schedule_id));
  // The order of ParticipantPage (sessions without an id last), sorted here
  // rather than by the database.
  std::sort(out.begin(), out.end(), [](const ParticipantRow& a, const ParticipantRow& b) {
    if (a.participant_id != b.participant_id) return a.participant_id < b.participant_id;
    // A row with a session sorts before one without, as ORDER BY es.id puts NULLs last in
    // ascending order.
    if (a.session_id.has_value() != b.session_id.has_value()) return a.session_id.has_value();
    return a.session_id.value_or(0) < b.session_id.value_or(0);
  });
  return out;
}

// Participants without a session never satisfy es.id = ANY, so only rows holding one of the given
// sessions return; an empty list returns nothing without querying.
std::vector<ParticipantRow> ParticipantRowsOfSessions(pqxx::transaction_base& tx, std::uint64_t schedule_id,
                                                      const Ids& session_ids) {
  if (session_ids.empty()) return {};
  Query q;
  q.sql = kParticipantColumns + kParticipantFrom + " WHERE p.schedule_id = " + q.Id(schedule_id) + " AND es.id = ANY(" +
          q.Ids(session_ids) + ")";
  return ParticipantRows(Exec(tx, q));
}

// Per session, progress counts the keys of answers; the answers and question sequence texts are
// returned only for ongoing sessions with no score yet, otherwise NULL read as ""; answered counts
// entries that are objects with a numeric selected_option_id or an essay answer that is not "", []
// or {} once whitespace is removed; question_count is the sequence length. JSON of another shape
// counts as zero.
std::unordered_map<std::uint64_t, StoredAnswers> StoredAnswersOf(pqxx::transaction_base& tx, const Ids& session_ids) {
  std::unordered_map<std::uint64_t, StoredAnswers> out;
  if (session_ids.empty()) return out;
  Query q;
  q.sql =
      "SELECT es.id,"
      " CASE WHEN jsonb_typeof(es.answers) = 'object' THEN (SELECT count(*) FROM jsonb_object_keys(es.answers))"
      " ELSE 0 END,"
      " CASE WHEN es.status = 'ongoing' AND COALESCE(es.total_score, 0) = 0 THEN es.answers::text END,"
      " CASE WHEN es.status = 'ongoing' AND COALESCE(es.total_score, 0) = 0 THEN es.question_sequence::text END,"
      // The rule of exam::HoldsAnswerText, in SQL.
      " CASE WHEN jsonb_typeof(es.answers) = 'object' THEN (SELECT count(*) FROM jsonb_each(es.answers) e"
      "  WHERE jsonb_typeof(e.value) = 'object' AND (jsonb_typeof(e.value->'selected_option_id') = 'number'"
      "   OR regexp_replace(COALESCE(e.value->>'essay_answer', ''), '[[:space:]]', '', 'g') NOT IN ('', '[]', '{}')))"
      " ELSE 0 END,"
      " CASE WHEN jsonb_typeof(es.question_sequence) = 'array' THEN jsonb_array_length(es.question_sequence) ELSE 0 END"
      " FROM exam_sessions es WHERE es.id = ANY(" +
      q.Ids(session_ids) + ")";
  // Sessions that are not found are simply absent from the map.
  for (const auto& row : Exec(tx, q)) {
    StoredAnswers s;
    s.progress = Int(row[1]);
    s.answers = Text(row[2]);
    s.question_sequence = Text(row[3]);
    s.answered = Int(row[4]);
    s.question_count = Int(row[5]);
    out.emplace(row[0].as<std::uint64_t>(), std::move(s));
  }
  return out;
}

// Each class of the schedule's participants once, by name with the id breaking ties; students
// without a class drop out through the inner join.
std::vector<GroupItem> ParticipantGroups(pqxx::transaction_base& tx, std::uint64_t schedule_id) {
  Query q;
  q.sql =
      "SELECT DISTINCT g.id, g.name FROM exam_participants p JOIN students st ON st.id = p.student_id"
      " JOIN groups g ON g.id = st.group_id WHERE p.schedule_id = " +
      q.Id(schedule_id) + " ORDER BY g.name, g.id";
  std::vector<GroupItem> out;
  for (const auto& row : Exec(tx, q)) out.push_back(GroupItem{row[0].as<std::uint64_t>(), Text(row[1])});
  return out;
}

// Built from sessions rather than participants, so it can list classes that ParticipantGroups does
// not, and the reverse.
std::vector<GroupItem> SessionGroups(pqxx::transaction_base& tx, std::uint64_t schedule_id) {
  Query q;
  q.sql =
      "SELECT DISTINCT g.id, g.name FROM exam_sessions es JOIN students st ON st.id = es.student_id"
      " JOIN groups g ON g.id = st.group_id WHERE es.schedule_id = " +
      q.Id(schedule_id) + " ORDER BY g.name, g.id";
  std::vector<GroupItem> out;
  for (const auto& row : Exec(tx, q)) out.push_back(GroupItem{row[0].as<std::uint64_t>(), Text(row[1])});
  return out;
}

// The resolved room names of the schedule's participants, each once and sorted, as choices for the
// room filter; empty names are dropped only after resolving, so a participant with no room adds
// nothing.
std::vector<std::string> ParticipantRooms(pqxx::transaction_base& tx, std::uint64_t schedule_id) {
  Query q;
  q.sql = std::string("SELECT DISTINCT name FROM (SELECT ") + kRoom +
          " AS name FROM exam_participants p JOIN students st ON st.id = p.student_id" +
          RoomJoins("p.schedule_id", "p.student_id", "p") + " WHERE p.schedule_id = " + q.Id(schedule_id) +
          ") names WHERE name <> '' ORDER BY name";
  std::vector<std::string> out;
  for (const auto& row : Exec(tx, q)) out.push_back(Text(row[0]));
  return out;
}

// ---- violations ----

std::vector<std::pair<std::string, std::int64_t>> ViolationCategories(pqxx::transaction_base& tx,
                                                                      std::uint64_t schedule_id,
                                                                      const ClassLimit& limit) {
  // Counts violations per type, sorted by type name; students are joined only when a class limit
  // needs the st alias.
  Query q;
  q.sql = "SELECT v.type, count(*) FROM exam_violations v JOIN exam_sessions es ON es.id = v.session_id";
  if (!limit.empty()) q.sql += " JOIN students st ON st.id = es.student_id";
  q.sql += " WHERE es.schedule_id = " + q.Id(schedule_id);
  q.sql += LimitClause(q, limit, "st");
  q.sql += " GROUP BY v.type ORDER BY v.type";
  std::vector<std::pair<std::string, std::int64_t>> out;
  for (const auto& row : Exec(tx, q)) out.emplace_back(Text(row[0]), Int(row[1]));
  return out;
}

// Distinct students with at least one matching violation, so several sessions or violations of one
// student count once.
std::int64_t CountViolators(pqxx::transaction_base& tx, std::uint64_t schedule_id, const ViolationFilter& f) {
  Query q;
  q.sql = std::string("SELECT count(DISTINCT st.id)") + kViolationFrom;
  q.sql += ViolationWhere(q, schedule_id, f);
  return Int(Exec(tx, q)[0][0]);
}

// A student counts when one of his sessions in the schedule is blocked or his student record is
// blocked; DISTINCT keeps one count per student across several sessions.
std::int64_t CountBlockedStudents(pqxx::transaction_base& tx, std::uint64_t schedule_id, const ClassLimit& limit) {
  Query q;
  q.sql =
      "SELECT count(DISTINCT st.id) FROM exam_sessions es JOIN students st ON st.id = es.student_id"
      " WHERE es.schedule_id = " +
      q.Id(schedule_id) + " AND (es.status = 'blocked' OR st.status = 'blocked')";
  q.sql += LimitClause(q, limit, "st");
  return Int(Exec(tx, q)[0][0]);
}

std::vector<ViolationAggregateRow> ViolationAggregates(pqxx::transaction_base& tx, std::uint64_t schedule_id,
                                                       const ViolationFilter& f) {
  // One row per session that has violations. dev_tools and inspect_element share one bucket, and
  // other takes every type outside the four named buckets; the latest violation time feeds the
  // ordering.
  Query q;
  q.sql = std::string("SELECT es.id, st.id, st.name, st.student_id, ") + kRoom +
          ", COALESCE(g.name, '-'),"
          " es.status, st.status, count(v.id),"
          " count(v.id) FILTER (WHERE v.type = 'tab_blur'),"
          " count(v.id) FILTER (WHERE v.type = 'fullscreen_exit'),"
          " count(v.id) FILTER (WHERE v.type IN ('dev_tools', 'inspect_element')),"
          " count(v.id) FILTER (WHERE v.type = 'copy_paste'),"
          " count(v.id) FILTER (WHERE v.type NOT IN ('tab_blur', 'fullscreen_exit', 'dev_tools', 'inspect_element',"
          " 'copy_paste')),"
          " max(v.timestamp), COALESCE(es.ip_address, ''), COALESCE(es.user_agent, '')";
  q.sql += kViolationFrom;
  q.sql += ViolationWhere(q, schedule_id, f);
  // Most violations first, then the most recent violation, then the session id so equal rows keep
  // a stable order.
  q.sql += std::string(" GROUP BY es.id, st.id, g.name, ") + kRoom +
           " ORDER BY count(v.id) DESC, max(v.timestamp) DESC, es.id";
  std::vector<ViolationAggregateRow> out;
  for (const auto& row : Exec(tx, q)) {
    ViolationAggregateRow a;
    a.session_id = row[0].as<std::uint64_t>();
    a.student_id = row[1].as<std::uint64_t>();
    a.participant_name = Text(row[2]);
    a.participant_nis = Text(row[3]);
    a.participant_room = Text(row[4]);
    a.group_name = Text(row[5]);
    a.session_status = Text(row[6]);
    a.student_status = Text(row[7]);
    a.total = Int(row[8]);
    a.tab_blur = Int(row[9]);
    a.fullscreen_exit = Int(row[10]);
    a.dev_tools = Int(row[11]);
    a.copy_paste = Int(row[12]);
    a.other = Int(row[13]);
    a.latest = OptTime(row[14]);
    a.ip_address = Text(row[15]);
    a.user_agent = Text(row[16]);
    out.push_back(std::move(a));
  }
  return out;
}

// Student and class are outer-joined, so a session whose student row is gone still returns, with
// has_student false and empty names; nullopt only when the session itself is missing.
std::optional<SessionLogHead> FindSessionLogHead(pqxx::transaction_base& tx, std::uint64_t session_id) {
  Query q;
  q.sql = std::string(
              "SELECT es.id, es.schedule_id, es.student_id, st.id IS NOT NULL, COALESCE(st.name, ''),"
              " COALESCE(st.student_id, ''), COALESCE(g.name, ''), ") +
          kRoom +
          ", es.status,"
          " COALESCE(st.status::text, ''), COALESCE(es.ip_address, ''), COALESCE(es.user_agent, '')"
          " FROM exam_sessions es LEFT JOIN students st ON st.id = es.student_id"
          " LEFT JOIN groups g ON g.id = st.group_id" +
          kSessionRoomJoins + " WHERE es.id = " + q.Id(session_id);
  auto rows = Exec(tx, q);
  if (rows.empty()) return std::nullopt;
  const auto& row = rows[0];
  SessionLogHead h;
  h.session_id = row[0].as<std::uint64_t>();
  h.schedule_id = row[1].as<std::uint64_t>();
  h.student_id = row[2].as<std::uint64_t>();
  h.has_student = Bool(row[3]);
  h.participant_name = Text(row[4]);
  h.participant_nis = Text(row[5]);
  h.group_name = Text(row[6]);
  h.room_name = Text(row[7]);
  h.session_status = Text(row[8]);
  h.student_status = Text(row[9]);
  h.ip_address = Text(row[10]);
  h.user_agent = Text(row[11]);
  return h;
}

// Newest violation first; the id breaks ties between equal timestamps.
std::vector<ViolationRow> SessionViolations(pqxx::transaction_base& tx, std::uint64_t session_id) {
  Query q;
  q.sql = "SELECT id, type, timestamp FROM exam_violations WHERE session_id = " + q.Id(session_id) +
          " ORDER BY timestamp DESC, id DESC";
  std::vector<ViolationRow> out;
  for (const auto& row : Exec(tx, q))
    out.push_back(ViolationRow{row[0].as<std::uint64_t>(), Text(row[1]), OptTime(row[2])});
  return out;
}

// ---- actions ----

std::optional<SessionState> FindSessionState(pqxx::transaction_base& tx, std::uint64_t id) {
  // nullopt when no session has the id; a NULL exit_mode reads as "".
  Query q;
  q.sql = "SELECT id, schedule_id, status, COALESCE(exit_mode, '') FROM exam_sessions WHERE id = " + q.Id(id);
  auto rows = Exec(tx, q);
  if (rows.empty()) return std::nullopt;
  return StateOf(rows[0]);
}

// Unknown ids are skipped; states come back by ascending id, and an empty list returns nothing
// without querying.
std::vector<SessionState> SessionStates(pqxx::transaction_base& tx, const Ids& ids) {
  if (ids.empty()) return {};
  Query q;
  q.sql = "SELECT id, schedule_id, status, COALESCE(exit_mode, '') FROM exam_sessions WHERE id = ANY(" + q.Ids(ids) +
          ") ORDER BY id";
  std::vector<SessionState> out;
  for (const auto& row : Exec(tx, q)) out.push_back(StateOf(row));
  return out;
}

// An empty status list means any status; a class limit joins students so LimitClause has its st
// alias. Sessions come back by ascending id.
std::vector<SessionState> ScheduleSessions(pqxx::transaction_base& tx, std::uint64_t schedule_id,
                                           const std::vector<std::string>& statuses, const ClassLimit& limit) {
  Query q;
  q.sql = "SELECT es.id, es.schedule_id, es.status, COALESCE(es.exit_mode, '') FROM exam_sessions es";
  if (!limit.empty()) q.sql += " JOIN students st ON st.id = es.student_id";
  q.sql += " WHERE es.schedule_id = " + q.Id(schedule_id);
  if (!statuses.empty()) q.sql += " AND es.status::text = ANY(" + q.Texts(statuses) + ")";
  q.sql += LimitClause(q, limit, "st");
  q.sql += " ORDER BY es.id";
  std::vector<SessionState> out;
  for (const auto& row : Exec(tx, q)) out.push_back(StateOf(row));
  return out;
}

// Only an ongoing session becomes blocked; returns false when the session is missing or in another
// status, so a repeated call reports no change.
bool BlockOngoing(pqxx::transaction_base& tx, std::uint64_t id) {
  Query q;
  q.sql = "UPDATE exam_sessions SET status = 'blocked', updated_at = now() WHERE id = " + q.Id(id) +
          " AND status = 'ongoing'";
  return Exec(tx, q).affected_rows() > 0;
}

// Turns any session that is not finished, including a blocked or not_started one, into ongoing and
// clears its device binding; returns false for a finished or missing session.
bool UnblockSession(pqxx::transaction_base& tx, std::uint64_t id) {
  Query q;
  q.sql = std::string("UPDATE exam_sessions SET status = 'ongoing', ") + kReleaseDevice +
          ", updated_at = now() WHERE id = " + q.Id(id) + " AND status <> 'finished'";
  return Exec(tx, q).affected_rows() > 0;
}

// Clears the device binding whatever the session's status; a missing id changes nothing and is no
// error.
void ReleaseDevice(pqxx::transaction_base& tx, std::uint64_t id) {
  Query q;
  q.sql = std::string("UPDATE exam_sessions SET ") + kReleaseDevice + ", updated_at = now() WHERE id = " + q.Id(id);
  Exec(tx, q);
}

// Sets the sessions back to ongoing, clears finished_at and the device, bumps reset_count, and
// marks exit_mode 'reopened' on rows that were finished, since the CASE reads the row's old
// status. A non-empty from limits which current statuses are reopened; the ids actually changed
// are returned in the database's order.
Ids ReopenSessions(pqxx::transaction_base& tx, const Ids& ids, const std::vector<std::string>& from) {
  if (ids.empty()) return {};
  Query q;
  q.sql = std::string("UPDATE exam_sessions SET status = 'ongoing', finished_at = NULL, ") + kReleaseDevice + ", " +
          kMarkReopened + ", reset_count = COALESCE(reset_count, 0) + 1, updated_at = now() WHERE id = ANY(" +
          q.Ids(ids) + ")";
  if (!from.empty()) q.sql += " AND status::text = ANY(" + q.Texts(from) + ")";
  q.sql += " RETURNING id";
  return IdsOf(Exec(tx, q));
}

// Sessions that are not ongoing keep their binding.
void ReleaseDeviceOfOngoing(pqxx::transaction_base& tx, const Ids& ids) {
  if (ids.empty()) return;
  Query q;
  q.sql = std::string("UPDATE exam_sessions SET ") + kReleaseDevice + ", updated_at = now() WHERE id = ANY(" +
          q.Ids(ids) + ") AND status = 'ongoing'";
  Exec(tx, q);
}

// Returns the sessions to not_started with answers, order, score, times, extra time and device
// cleared, and bumps reset_count; exit_mode is left as it is and no status is checked.
void FullReset(pqxx::transaction_base& tx, const Ids& ids) {
  if (ids.empty()) return;
  Query q;
  q.sql = std::string(
              "UPDATE exam_sessions SET status = 'not_started', started_at = NULL, finished_at = NULL,"
              " total_score = 0, answers = '{}', question_sequence = '[]', extra_time = 0, ") +
          kReleaseDevice + ", reset_count = COALESCE(reset_count, 0) + 1, updated_at = now() WHERE id = ANY(" +
          q.Ids(ids) + ")";
  Exec(tx, q);
}

// Finished sessions are left unchanged; text that does not parse as JSON fails the statement and
// so the caller's transaction.
void WriteAnswers(pqxx::transaction_base& tx, std::uint64_t id, const std::string& answers_json) {
  Query q;
  q.sql = "UPDATE exam_sessions SET answers = " + q.Param(answers_json) +
          "::jsonb, updated_at = now() WHERE id = " + q.Id(id) + " AND status <> 'finished'";
  Exec(tx, q);
}

// No status check, so any session is finished; finished_at takes the caller's time while
// updated_at takes the database clock.
void FinishRow(pqxx::transaction_base& tx, std::uint64_t id, model::Time now) {
  Query q;
  q.sql = "UPDATE exam_sessions SET status = 'finished', finished_at = " + q.At(now) +
          ", updated_at = now() WHERE id = " + q.Id(id);
  Exec(tx, q);
}

// Each session gets minutes plus the whole minutes, rounded up, by which its deadline already lies
// before now, so an expired session ends at least minutes after now: deadline 10:00, now 10:04:30
// and 5 minutes give 5 + ceil(4.5) = 10, a new deadline of 10:10. A session without a deadline
// gets just minutes; rows whose share is zero or less are neither updated nor returned.
std::vector<Given> GiveMinutes(pqxx::transaction_base& tx, const Ids& ids, std::int64_t minutes,
                               const std::vector<std::string>& statuses, model::Time now) {
  if (ids.empty()) return {};
  Query q;
  // The rows are locked while their share is worked out, so a change of
  // extra time meanwhile is added to, never written over.
  std::string where = "es.id = ANY(" + q.Ids(ids) + ")";
  if (!statuses.empty()) where += " AND es.status::text = ANY(" + q.Texts(statuses) + ")";
  // The CTE locks the rows with FOR UPDATE OF es, and the update adds share.added to the stored
  // extra_time instead of writing a computed total.
  q.sql = "WITH share AS (SELECT es.id, " + q.Int(minutes) + " + GREATEST(0, CEIL(EXTRACT(EPOCH FROM (" + q.At(now) +
          " - (" + SessionDeadline("es", "s") +
          "))) / 60))::bigint AS added FROM exam_sessions es LEFT JOIN schedules s ON s.id = es.schedule_id WHERE " +
          where +
          " FOR UPDATE OF es) UPDATE exam_sessions es SET extra_time = COALESCE(es.extra_time, 0) + share.added, "
          "updated_at = now() FROM share WHERE es.id = share.id AND share.added > 0 RETURNING es.id, share.added";
  std::vector<Given> out;
  for (const auto& row : Exec(tx, q)) out.push_back(Given{row[0].as<std::uint64_t>(), row[1].as<std::int64_t>()});
  // RETURNING gives no order, so the result is sorted by session id.
  std::sort(out.begin(), out.end(), [](const Given& a, const Given& b) { return a.id < b.id; });
  return out;
}

// Returns how many violations were deleted; an empty list returns 0 without querying.
std::int64_t DeleteViolationsOf(pqxx::transaction_base& tx, const Ids& session_ids) {
  if (session_ids.empty()) return 0;
  Query q;
  q.sql = "DELETE FROM exam_violations WHERE session_id = ANY(" + q.Ids(session_ids) + ")";
  return Exec(tx, q).affected_rows();
}

}  // namespace repository::monitoring
