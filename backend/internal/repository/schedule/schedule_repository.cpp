/*
 * Builds and runs the SQL for exam schedules: the schedule rows, their bank and class links, their
 * participants and exam sessions, and the reads of related rows that the schedule screens need.
 * Each function works inside the caller's open transaction. Most statements are assembled through
 * a local Query, which appends each value to its parameter list and splices the matching "$n"
 * placeholder into the text, and Exec sends both to exec_params. Id lists travel as one bigint
 * array parameter compared with ANY or unnested. VisibleClause supplies the per-user visibility
 * condition shared by the single, list and stats reads.
 */
#include "internal/repository/schedule/schedule_repository.h"

#include <pqxx/pqxx>
#include <unordered_map>
#include <unordered_set>

namespace repository::schedule {

namespace {

using Params = std::vector<std::optional<std::string>>;

// A statement and its bind parameters, built side by side.
struct Query {
  // Placeholders are numbered by the order of the Param calls, not by where they sit in this text,
  // so a placeholder string may be used several times or spliced in before others.
  std::string sql;
  Params params;
  // Appends the value and returns its placeholder, numbered by the new list size: the first call
  // gives "$1", the second "$2". An empty optional is bound as SQL NULL.
  std::string Param(std::optional<std::string> v) {
    params.push_back(std::move(v));
    return "$" + std::to_string(params.size());
  }
  // The id travels as decimal text; where the placeholder sits decides how the server reads it.
  std::string Id(std::uint64_t v) { return Param(std::to_string(v)); }
  // Builds one array literal for the whole list, e.g. {3, 7} becomes "{3,7}" bound as a single
  // parameter and cast to bigint[]; an empty list gives "{}", an empty array.
  std::string Ids(const schedule::Ids& ids) {
    std::string text = "{";
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if (i) text += ",";
      text += std::to_string(ids[i]);
    }
    return Param(text + "}") + "::bigint[]";
  }
  // The time is sent as RFC 3339 text and cast so the server compares it as a timestamptz.
  std::string At(model::Time t) { return Param(model::FormatRFC3339(t)) + "::timestamptz"; }
};

// Binds q.params in list order to $1, $2 and so on.
pqxx::result Exec(pqxx::transaction_base& tx, const Query& q) {
  return tx.exec_params(q.sql, pqxx::prepare::make_dynamic_params(q.params));
}

// A NULL field and an empty one both come back as "", so callers cannot tell them apart.
std::string Text(const pqxx::field& f) { return f.is_null() ? std::string() : std::string(f.c_str()); }

// One record per row, built by R::FromRow, in the order the result holds them.
template <class R>
std::vector<R> Records(const pqxx::result& rows) {
  std::vector<R> out;
  out.reserve(rows.size());
  for (const auto& row : rows) out.push_back(R::FromRow(row));
  return out;
}

// The condition "schedule s is visible to the user", its parameter added to q.
std::string VisibleClause(Query& q, std::uint64_t user_id) {
  // The user id is bound once and its placeholder repeated three times. The condition admits a
  // schedule the user created, or one linked to a bank the user owns or has a cbt_bank_accesses
  // row for.
  const std::string u = q.Id(user_id);
  return "(s.created_by_id = " + u +
         " OR EXISTS (SELECT 1 FROM schedule_banks vsb JOIN question_banks vqb ON vqb.id = vsb.bank_id "
         "WHERE vsb.schedule_id = s.id AND (vqb.owner_id = " +
         u + " OR EXISTS (SELECT 1 FROM cbt_bank_accesses vba WHERE vba.bank_id = vqb.id AND vba.user_id = " + u +
         "))))";
}

// Reads only the first row; a missing id gives nullopt. With lock, FOR UPDATE holds the row lock
// until the transaction ends, so other writers of that row wait.
std::optional<model::Schedule> FindOne(pqxx::transaction_base& tx, std::uint64_t id, bool lock) {
  Query q;
  q.sql = "SELECT * FROM schedules WHERE id = " + q.Id(id);
  if (lock) q.sql += " FOR UPDATE";
  auto rows = Exec(tx, q);
  if (rows.empty()) return std::nullopt;
  return model::Schedule::FromRow(rows[0]);
}

}  // namespace

// ---- one schedule ----

std::optional<model::Schedule> FindSchedule(pqxx::transaction_base& tx, std::uint64_t id) {
  return FindOne(tx, id, false);
}

std::optional<model::Schedule> FindScheduleForUpdate(pqxx::transaction_base& tx, std::uint64_t id) {
  return FindOne(tx, id, true);
}

// A missing schedule and a hidden one both give an empty result and so false.
bool IsVisible(pqxx::transaction_base& tx, std::uint64_t id, std::uint64_t user_id) {
  Query q;
  q.sql = "SELECT 1 FROM schedules s WHERE s.id = " + q.Id(id);
  q.sql += " AND " + VisibleClause(q, user_id);
  return !Exec(tx, q).empty();
}

// An empty list returns without a query. Without a visibility user only existence is checked.
Ids VisibleIDs(pqxx::transaction_base& tx, const Ids& ids, const Visibility& visible_to) {
  if (ids.empty()) return {};
  Query q;
  q.sql = "SELECT s.id FROM schedules s WHERE s.id = ANY(" + q.Ids(ids) + ")";
  if (visible_to) q.sql += " AND " + VisibleClause(q, *visible_to);
  std::unordered_set<std::uint64_t> found;
  for (const auto& row : Exec(tx, q)) found.insert(row[0].as<std::uint64_t>());
  Ids out;
  // Walking the input and erasing from the found set keeps the caller's order and drops repeats:
  // ids {5,3,5,9} with 3 and 5 found give {5,3}.
  for (auto id : ids) {
    if (found.erase(id)) out.push_back(id);
  }
  return out;
}

// Delegates to model::Create with the clock and the columns the caller chose to send.
void InsertSchedule(pqxx::transaction_base& tx, model::Schedule& rec, const model::Clock& clock,
                    const model::SentColumns& sent) {
  model::InsertOptions opts;
  opts.clock = clock;
  opts.sent = sent;
  model::Create(tx, rec, opts);
}

// Parameters bind as title $1, creator $2, time $3 and source id $4; the time fills both
// created_at and updated_at. The COALESCE calls replace stored gaps: NULL flags become false, a
// max_attempts of 0 or NULL becomes 1, a passing_grade of 0 or NULL becomes 75, and an empty or
// NULL session_name becomes 'Sesi 1'. Columns outside the list take the table's defaults.
model::Schedule InsertScheduleCopy(pqxx::transaction_base& tx, std::uint64_t source_id, const std::string& title,
                                   std::optional<std::uint64_t> created_by, model::Time now) {
  Query q;
  const std::string t = q.Param(title);
  // No creator binds NULL; the ::bigint cast below gives that parameter its type.
  const std::string by = q.Param(created_by ? std::optional<std::string>(std::to_string(*created_by)) : std::nullopt);
  const std::string at = q.At(now);
  q.sql =
      "INSERT INTO schedules (event_id, title, start_datetime, end_datetime, duration_minutes, min_duration_minutes, "
      "random_questions, random_options, show_result, show_explanation, type_order, use_token, prevent_cheating, "
      "require_logout_code, strict_end_time, must_answer_all, max_attempts, passing_grade, session_name, "
      "target_religion, created_by_id, created_at, updated_at) "
      "SELECT event_id, " +
      t +
      ", start_datetime, end_datetime, duration_minutes, COALESCE(min_duration_minutes, 0), "
      "COALESCE(random_questions, false), COALESCE(random_options, false), COALESCE(show_result, false), "
      "COALESCE(show_explanation, false), COALESCE(type_order, '[]'::jsonb), COALESCE(use_token, false), "
      "COALESCE(prevent_cheating, false), COALESCE(require_logout_code, false), COALESCE(strict_end_time, false), "
      "COALESCE(must_answer_all, false), COALESCE(NULLIF(max_attempts, 0), 1), "
      "COALESCE(NULLIF(passing_grade, 0), 75), COALESCE(NULLIF(session_name, ''), 'Sesi 1'), "
      "COALESCE(target_religion, ''), " +
      by + "::bigint, " + at + ", " + at + " FROM schedules WHERE id = " + q.Id(source_id) + " RETURNING *";
  auto rows = Exec(tx, q);
  // RETURNING yields no row only when no schedule has the source id.
  if (rows.empty()) throw std::runtime_error("record not found");
  return model::Schedule::FromRow(rows[0]);
}

void UpdateScheduleColumns(pqxx::transaction_base& tx, std::uint64_t id, const model::Values& columns,
                           const model::Clock& clock) {
  model::Update(tx, model::Schedule::Table(), id, columns, clock);
}

// Removes only the schedule rows; links, participants and sessions have their own delete
// functions.
void DeleteSchedule(pqxx::transaction_base& tx, const Ids& ids) {
  if (ids.empty()) return;
  Query q;
  q.sql = "DELETE FROM schedules WHERE id = ANY(" + q.Ids(ids) + ")";
  Exec(tx, q);
}

// ---- archive ----

std::int64_t ArchiveSchedules(pqxx::transaction_base& tx, const Ids& ids, std::uint64_t archived_by, model::Time now,
                              bool include_archived) {
  // Archiving also sets is_active to false. Without include_archived, rows already archived keep
  // their archived_at and archived_by_id: ids {1,2} with 2 archived changes one row and returns 1.
  if (ids.empty()) return 0;
  Query q;
  const std::string at = q.At(now);
  q.sql = "UPDATE schedules SET is_archived = true, is_active = false, archived_at = " + at +
          ", archived_by_id = " + q.Id(archived_by) + ", updated_at = " + at + " WHERE id = ANY(" + q.Ids(ids) + ")";
  if (!include_archived) q.sql += " AND is_archived = false";
  return static_cast<std::int64_t>(Exec(tx, q).affected_rows());
}

// is_active is left as it is, so a schedule archived here comes back inactive. Only rows currently
// archived change and count.
std::int64_t RestoreSchedules(pqxx::transaction_base& tx, const Ids& ids, model::Time now) {
  if (ids.empty()) return 0;
  Query q;
  q.sql =
      "UPDATE schedules SET is_archived = false, archived_at = NULL, archived_by_id = NULL, updated_at = " + q.At(now) +
      " WHERE id = ANY(" + q.Ids(ids) + ") AND is_archived = true";
  return static_cast<std::int64_t>(Exec(tx, q).affected_rows());
}

// ---- links ----

std::vector<model::ScheduleBank> FindScheduleBanks(pqxx::transaction_base& tx, std::uint64_t schedule_id) {
  // The single id is wrapped into a one-element list.
  return FindBanksLinks(tx, {schedule_id});
}

std::vector<model::ScheduleGroup> FindScheduleGroups(pqxx::transaction_base& tx, std::uint64_t schedule_id) {
  return FindGroupLinks(tx, {schedule_id});
}

// WITH ORDINALITY numbers the array elements from 1 in list order, and that number becomes the
// sequence: {9,4} inserts (9,1) then (4,2).
void InsertScheduleBanks(pqxx::transaction_base& tx, std::uint64_t schedule_id, const Ids& bank_ids) {
  if (bank_ids.empty()) return;
  Query q;
  q.sql = "INSERT INTO schedule_banks (schedule_id, bank_id, sequence) SELECT " + q.Id(schedule_id) +
          ", b.id, b.n FROM unnest(" + q.Ids(bank_ids) + ") WITH ORDINALITY AS b(id, n) ORDER BY b.n";
  Exec(tx, q);
}

// The ordinality number is not stored; it only makes the rows go in list order.
void InsertScheduleGroups(pqxx::transaction_base& tx, std::uint64_t schedule_id, const Ids& group_ids) {
  if (group_ids.empty()) return;
  Query q;
  q.sql = "INSERT INTO schedule_groups (schedule_id, group_id) SELECT " + q.Id(schedule_id) + ", g.id FROM unnest(" +
          q.Ids(group_ids) + ") WITH ORDINALITY AS g(id, n) ORDER BY g.n";
  Exec(tx, q);
}

// DISTINCT collapses students of the same class into one link; students without a class add
// nothing. Rows go in class id order, not list order.
void InsertGroupsOfStudents(pqxx::transaction_base& tx, std::uint64_t schedule_id, const Ids& student_ids) {
  if (student_ids.empty()) return;
  Query q;
  q.sql = "INSERT INTO schedule_groups (schedule_id, group_id) SELECT DISTINCT " + q.Id(schedule_id) +
          "::bigint, group_id FROM students WHERE id = ANY(" + q.Ids(student_ids) +
          ") AND group_id IS NOT NULL ORDER BY group_id";
  Exec(tx, q);
}

// The sequence values are copied as stored, and rows go in the source's link id order. A source
// without links inserts nothing.
void CopyScheduleBanks(pqxx::transaction_base& tx, std::uint64_t from, std::uint64_t to) {
  Query q;
  q.sql = "INSERT INTO schedule_banks (schedule_id, bank_id, sequence) SELECT " + q.Id(to) +
          ", bank_id, sequence FROM schedule_banks WHERE schedule_id = " + q.Id(from) + " ORDER BY id";
  Exec(tx, q);
}

void CopyScheduleGroups(pqxx::transaction_base& tx, std::uint64_t from, std::uint64_t to) {
  Query q;
  q.sql = "INSERT INTO schedule_groups (schedule_id, group_id) SELECT " + q.Id(to) +
          ", group_id FROM schedule_groups WHERE schedule_id = " + q.Id(from) + " ORDER BY id";
  Exec(tx, q);
}

void DeleteScheduleBanks(pqxx::transaction_base& tx, const Ids& schedule_ids) {
  if (schedule_ids.empty()) return;
  Query q;
  q.sql = "DELETE FROM schedule_banks WHERE schedule_id = ANY(" + q.Ids(schedule_ids) + ")";
  Exec(tx, q);
}

void DeleteScheduleGroups(pqxx::transaction_base& tx, const Ids& schedule_ids) {
  if (schedule_ids.empty()) return;
  Query q;
  q.sql = "DELETE FROM schedule_groups WHERE schedule_id = ANY(" + q.Ids(schedule_ids) + ")";
  Exec(tx, q);
}

// Link id order, that is the order the links were inserted.
Ids ScheduleGroupIDs(pqxx::transaction_base& tx, std::uint64_t schedule_id) {
  Query q;
  q.sql = "SELECT group_id FROM schedule_groups WHERE schedule_id = " + q.Id(schedule_id) + " ORDER BY id";
  Ids out;
  for (const auto& row : Exec(tx, q)) out.push_back(row[0].as<std::uint64_t>());
  return out;
}

// ---- participants ----

void EnrollGroups(pqxx::transaction_base& tx, std::uint64_t schedule_id, const Ids& group_ids,
                  const std::string& religion) {
  // The religion placeholder is used twice. Matching ignores letter case; "ALL" in any case admits
  // every student, and an empty religion adds no filter at all. A student with a NULL religion
  // fails a specific religion. ON CONFLICT leaves pairs already enrolled, and their status,
  // unchanged.
  if (group_ids.empty()) return;
  Query q;
  q.sql = "INSERT INTO exam_participants (schedule_id, student_id, status, violation_count, created_at) SELECT " +
          q.Id(schedule_id) + ", st.id, 'not_started', 0, now() FROM students st WHERE st.group_id = ANY(" +
          q.Ids(group_ids) + ") AND st.status = 'active'";
  if (!religion.empty()) {
    const std::string r = q.Param(religion);
    q.sql += " AND (upper(" + r + ") = 'ALL' OR upper(st.religion) = upper(" + r + "))";
  }
  q.sql += " ORDER BY st.id ON CONFLICT (schedule_id, student_id) DO NOTHING";
  Exec(tx, q);
}

// Inactive or unknown student ids are skipped without error.
void EnrollStudents(pqxx::transaction_base& tx, std::uint64_t schedule_id, const Ids& student_ids) {
  if (student_ids.empty()) return;
  Query q;
  q.sql = "INSERT INTO exam_participants (schedule_id, student_id, status, violation_count, created_at) SELECT " +
          q.Id(schedule_id) + ", st.id, 'not_started', 0, now() FROM students st WHERE st.id = ANY(" +
          q.Ids(student_ids) +
          ") AND st.status = 'active' ORDER BY st.id ON CONFLICT (schedule_id, student_id) DO NOTHING";
  Exec(tx, q);
}

// A null keep and an empty keep act alike: NOT (id = ANY('{}')) is true for every row.
// Participants with any other status or with an exam session of this schedule are never deleted
// here.
void DeleteUnstartedParticipants(pqxx::transaction_base& tx, std::uint64_t schedule_id, const Ids* keep) {
  Query q;
  q.sql = "DELETE FROM exam_participants p WHERE p.schedule_id = " + q.Id(schedule_id) +
          " AND p.status = 'not_started' AND NOT EXISTS (SELECT 1 FROM exam_sessions es "
          "WHERE es.schedule_id = p.schedule_id AND es.student_id = p.student_id)";
  if (keep != nullptr) q.sql += " AND NOT (p.student_id = ANY(" + q.Ids(*keep) + "))";
  Exec(tx, q);
}

void DeleteParticipants(pqxx::transaction_base& tx, const Ids& schedule_ids) {
  if (schedule_ids.empty()) return;
  Query q;
  q.sql = "DELETE FROM exam_participants WHERE schedule_id = ANY(" + q.Ids(schedule_ids) + ")";
  Exec(tx, q);
}

// ---- exam sessions ----

std::int64_t CountSessions(pqxx::transaction_base& tx, std::uint64_t schedule_id) {
  Query q;
  q.sql = "SELECT count(*) FROM exam_sessions WHERE schedule_id = " + q.Id(schedule_id);
  // count(*) always returns exactly one row, holding 0 when there are no sessions.
  return Exec(tx, q)[0][0].as<std::int64_t>();
}

std::int64_t CountOngoingSessions(pqxx::transaction_base& tx, std::uint64_t schedule_id) {
  Query q;
  q.sql = "SELECT count(*) FROM exam_sessions WHERE schedule_id = " + q.Id(schedule_id) + " AND status = 'ongoing'";
  return Exec(tx, q)[0][0].as<std::int64_t>();
}

// Violations go first because they are found through the sessions of the schedules; deleting
// sessions first would leave nothing for that subquery to match. Each statement has its own Query
// because each numbers its placeholders from $1.
void DeleteSessionsAndViolations(pqxx::transaction_base& tx, const Ids& schedule_ids) {
  if (schedule_ids.empty()) return;
  Query v;
  v.sql = "DELETE FROM exam_violations WHERE session_id IN (SELECT id FROM exam_sessions WHERE schedule_id = ANY(" +
          v.Ids(schedule_ids) + "))";
  Exec(tx, v);
  Query s;
  s.sql = "DELETE FROM exam_sessions WHERE schedule_id = ANY(" + s.Ids(schedule_ids) + ")";
  Exec(tx, s);
}

// Each sequence is read as text; a NULL one comes back as "".
std::vector<std::string> SessionSequences(pqxx::transaction_base& tx, std::uint64_t schedule_id) {
  Query q;
  q.sql = "SELECT question_sequence::text FROM exam_sessions WHERE schedule_id = " + q.Id(schedule_id) + " ORDER BY id";
  std::vector<std::string> out;
  for (const auto& row : Exec(tx, q)) out.push_back(Text(row[0]));
  return out;
}

// ---- banks ----

Ids LiveBankIDs(pqxx::transaction_base& tx, const Ids& ids) {
  if (ids.empty()) return {};
  Query q;
  q.sql = "SELECT id FROM question_banks WHERE id = ANY(" + q.Ids(ids) + ") AND deleted_at IS NULL";
  Ids out;
  for (const auto& row : Exec(tx, q)) out.push_back(row[0].as<std::uint64_t>());
  return out;
}

// Each bank appears once, in bank id order.
Ids BanksOfQuestions(pqxx::transaction_base& tx, const Ids& question_ids) {
  if (question_ids.empty()) return {};
  Query q;
  q.sql = "SELECT DISTINCT bank_id FROM questions WHERE id = ANY(" + q.Ids(question_ids) + ") ORDER BY bank_id";
  Ids out;
  for (const auto& row : Exec(tx, q)) out.push_back(row[0].as<std::uint64_t>());
  return out;
}

// ---- lists ----

namespace {

// Shared by the count and the page so both filter the same way. The flag is bound as text and cast
// to boolean; the search is wrapped in % so it matches anywhere in the title; an event_id of 0
// means any event.
std::string ListConditions(Query& q, const ListQuery& lq) {
  std::string where = " WHERE s.is_archived = " + q.Param(lq.archived ? "true" : "false") + "::boolean";
  if (lq.visible_to) where += " AND " + VisibleClause(q, *lq.visible_to);
  if (!lq.search.empty()) where += " AND s.title ILIKE " + q.Param("%" + lq.search + "%");
  if (lq.event_id != 0) where += " AND s.event_id = " + q.Id(lq.event_id);
  return where;
}

}  // namespace

std::int64_t CountSchedules(pqxx::transaction_base& tx, const ListQuery& lq) {
  Query q;
  q.sql = "SELECT count(*) FROM schedules s" + ListConditions(q, lq);
  return Exec(tx, q)[0][0].as<std::int64_t>();
}

// Newest first, with the id breaking ties so rows keep their place between pages: limit 15 and
// offset 30 give the third page.
std::vector<model::Schedule> FindSchedulesPage(pqxx::transaction_base& tx, const ListQuery& lq) {
  Query q;
  q.sql = "SELECT s.* FROM schedules s" + ListConditions(q, lq);
  q.sql += " ORDER BY s.created_at DESC, s.id DESC LIMIT " + q.Param(std::to_string(lq.limit)) + "::bigint OFFSET " +
           q.Param(std::to_string(lq.offset)) + "::bigint";
  return Records<model::Schedule>(Exec(tx, q));
}

// All six counts come from one scan using FILTER; only the archived count includes archived rows.
// Both time bounds are inclusive: a schedule ending at 11:00 counts as ongoing at 11:00, not past.
// The visibility condition narrows all six counts at once.
StatsRow CountStats(pqxx::transaction_base& tx, model::Time now, const Visibility& visible_to) {
  Query q;
  const std::string at = q.At(now);
  q.sql =
      "SELECT count(*) FILTER (WHERE NOT s.is_archived), "
      "count(*) FILTER (WHERE s.is_active AND NOT s.is_archived), "
      "count(*) FILTER (WHERE s.is_archived), "
      "count(*) FILTER (WHERE s.start_datetime <= " +
      at + " AND s.end_datetime >= " + at +
      " AND NOT s.is_archived), "
      "count(*) FILTER (WHERE s.start_datetime > " +
      at +
      " AND NOT s.is_archived), "
      "count(*) FILTER (WHERE s.end_datetime < " +
      at + " AND NOT s.is_archived) FROM schedules s";
  if (visible_to) q.sql += " WHERE " + VisibleClause(q, *visible_to);
  const auto row = Exec(tx, q)[0];
  StatsRow out;
  out.total = row[0].as<std::int64_t>();
  out.active = row[1].as<std::int64_t>();
  out.archived = row[2].as<std::int64_t>();
  out.ongoing = row[3].as<std::int64_t>();
  out.upcoming = row[4].as<std::int64_t>();
  out.past = row[5].as<std::int64_t>();
  return out;
}

std::vector<model::ExamEvent> FindEvents(pqxx::transaction_base& tx, const Ids& ids) {
  if (ids.empty()) return {};
  Query q;
  q.sql = "SELECT * FROM exam_events WHERE id = ANY(" + q.Ids(ids) + ")";
  return Records<model::ExamEvent>(Exec(tx, q));
}

std::vector<model::User> FindUsers(pqxx::transaction_base& tx, const Ids& ids) {
  if (ids.empty()) return {};
  Query q;
  q.sql = "SELECT * FROM users WHERE id = ANY(" + q.Ids(ids) + ")";
  return Records<model::User>(Exec(tx, q));
}

// Ordered by schedule, then sequence, with the link id breaking ties.
std::vector<model::ScheduleBank> FindBanksLinks(pqxx::transaction_base& tx, const Ids& schedule_ids) {
  if (schedule_ids.empty()) return {};
  Query q;
  q.sql = "SELECT * FROM schedule_banks WHERE schedule_id = ANY(" + q.Ids(schedule_ids) +
          ") ORDER BY schedule_id, sequence, id";
  return Records<model::ScheduleBank>(Exec(tx, q));
}

std::vector<model::ScheduleGroup> FindGroupLinks(pqxx::transaction_base& tx, const Ids& schedule_ids) {
  if (schedule_ids.empty()) return {};
  Query q;
  q.sql = "SELECT * FROM schedule_groups WHERE schedule_id = ANY(" + q.Ids(schedule_ids) + ") ORDER BY schedule_id, id";
  return Records<model::ScheduleGroup>(Exec(tx, q));
}

std::vector<model::ExamParticipant> FindParticipants(pqxx::transaction_base& tx, const Ids& schedule_ids) {
  if (schedule_ids.empty()) return {};
  Query q;
  q.sql =
      "SELECT * FROM exam_participants WHERE schedule_id = ANY(" + q.Ids(schedule_ids) + ") ORDER BY schedule_id, id";
  return Records<model::ExamParticipant>(Exec(tx, q));
}

// Keeps schedules whose target_type is not 'student' (NULL included, through IS DISTINCT FROM) and
// whose target_religion is neither empty nor "ALL" in any case. It joins their classes' active
// students, drops those already enrolled and counts the rest per schedule and stored religion,
// with NULL religion read as "".
std::vector<UnenrolledReligion> FindUnenrolledReligions(pqxx::transaction_base& tx, const Ids& schedule_ids) {
  if (schedule_ids.empty()) return {};
  Query q;
  q.sql =
      "SELECT s.id, s.target_religion, COALESCE(st.religion, ''), count(*) FROM schedules s "
      "JOIN schedule_groups sg ON sg.schedule_id = s.id "
      "JOIN students st ON st.group_id = sg.group_id AND st.status = 'active' "
      "WHERE s.id = ANY(" +
      q.Ids(schedule_ids) +
      ") AND s.target_type IS DISTINCT FROM 'student' AND COALESCE(s.target_religion, '') <> '' "
      "AND upper(s.target_religion) <> 'ALL' "
      "AND NOT EXISTS (SELECT 1 FROM exam_participants p WHERE p.schedule_id = s.id AND p.student_id = st.id) "
      "GROUP BY 1, 2, 3 ORDER BY 1, 3";
  std::vector<UnenrolledReligion> out;
  for (const auto& r : Exec(tx, q)) {
    out.push_back({r[0].as<std::uint64_t>(), r[1].c_str(), r[2].c_str(), r[3].as<std::int64_t>()});
  }
  return out;
}

std::vector<model::QuestionBank> FindBanks(pqxx::transaction_base& tx, const Ids& ids) {
  if (ids.empty()) return {};
  Query q;
  q.sql = "SELECT * FROM question_banks WHERE id = ANY(" + q.Ids(ids) + ")";
  return Records<model::QuestionBank>(Exec(tx, q));
}

std::vector<model::Subject> FindSubjects(pqxx::transaction_base& tx, const Ids& ids) {
  if (ids.empty()) return {};
  Query q;
  q.sql = "SELECT * FROM subjects WHERE id = ANY(" + q.Ids(ids) + ")";
  return Records<model::Subject>(Exec(tx, q));
}

std::vector<model::Group> FindGroups(pqxx::transaction_base& tx, const Ids& ids) {
  if (ids.empty()) return {};
  Query q;
  q.sql = "SELECT * FROM groups WHERE id = ANY(" + q.Ids(ids) + ")";
  return Records<model::Group>(Exec(tx, q));
}

std::vector<model::Level> FindLevels(pqxx::transaction_base& tx, const Ids& ids) {
  if (ids.empty()) return {};
  Query q;
  q.sql = "SELECT * FROM levels WHERE id = ANY(" + q.Ids(ids) + ")";
  return Records<model::Level>(Exec(tx, q));
}

// The columns are listed one by one so the rest of the student row stays unread. IN returns a
// student enrolled in several of the schedules only once.
std::vector<model::Student> FindParticipantStudents(pqxx::transaction_base& tx, const Ids& schedule_ids) {
  if (schedule_ids.empty()) return {};
  Query q;
  q.sql =
      "SELECT st.id, st.student_id, st.name, st.level_id, st.group_id, st.program_id, st.religion, st.status, "
      "st.blocked_reason, st.blocked_at, st.photo_path, st.session_name, st.room_name, st.last_activity, "
      "st.current_activity, st.browser_info, st.created_at, st.updated_at FROM students st "
      "WHERE st.id IN (SELECT student_id FROM exam_participants WHERE schedule_id = ANY(" +
      q.Ids(schedule_ids) + "))";
  return Records<model::Student>(Exec(tx, q));
}

// ---- form choices ----

std::vector<BankChoice> FindBankChoices(pqxx::transaction_base& tx, std::optional<std::uint64_t> owner) {
  Query q;
  q.sql =
      "SELECT b.id, b.title, b.code, b.total_questions, b.passing_grade, sub.name FROM question_banks b "
      "LEFT JOIN subjects sub ON sub.id = b.subject_id WHERE b.is_active = true AND b.deleted_at IS NULL";
  if (owner) q.sql += " AND b.owner_id = " + q.Id(*owner);
  q.sql += " ORDER BY b.title ASC, b.id ASC";
  std::vector<BankChoice> out;
  for (const auto& row : Exec(tx, q)) {
    BankChoice b;
    b.id = row[0].as<std::uint64_t>();
    b.title = Text(row[1]);
    b.code = Text(row[2]);
    b.total_questions = row[3].is_null() ? 0 : row[3].as<std::int64_t>();
    b.passing_grade = row[4].is_null() ? 0 : row[4].as<double>();
    b.subject_name = Text(row[5]);
    out.push_back(std::move(b));
  }
  return out;
}

// No values are bound, so the plain exec is used. A class without a level gets an empty level
// name.
std::vector<GroupChoice> FindGroupChoices(pqxx::transaction_base& tx) {
  auto rows = tx.exec(
      "SELECT g.id, g.name, g.code, l.name FROM groups g LEFT JOIN levels l ON l.id = g.level_id "
      "ORDER BY g.name ASC, g.id ASC");
  std::vector<GroupChoice> out;
  for (const auto& row : rows) {
    out.push_back(GroupChoice{row[0].as<std::uint64_t>(), Text(row[1]), Text(row[2]), Text(row[3])});
  }
  return out;
}

std::vector<EventChoice> FindEventChoices(pqxx::transaction_base& tx) {
  auto rows = tx.exec("SELECT id, name, code FROM exam_events WHERE is_active = true ORDER BY name ASC, id ASC");
  std::vector<EventChoice> out;
  for (const auto& row : rows) out.push_back(EventChoice{row[0].as<std::uint64_t>(), Text(row[1]), Text(row[2])});
  return out;
}

// ---- questions ----

std::vector<model::Question> FindQuestionsOfBanks(pqxx::transaction_base& tx, const Ids& bank_ids) {
  if (bank_ids.empty()) return {};
  Query qq;
  qq.sql = "SELECT * FROM questions WHERE bank_id = ANY(" + qq.Ids(bank_ids) + ") ORDER BY id ASC";
  auto questions = Records<model::Question>(Exec(tx, qq));
  if (questions.empty()) return questions;

  Query qo;
  qo.sql = "SELECT o.* FROM question_options o JOIN questions q ON q.id = o.question_id WHERE q.bank_id = ANY(" +
           qo.Ids(bank_ids) + ") ORDER BY o.id ASC";
  std::unordered_map<std::uint64_t, std::vector<model::QuestionOption>> options;
  for (const auto& row : Exec(tx, qo)) {
    auto o = model::QuestionOption::FromRow(row);
    options[o.question_id].push_back(std::move(o));
  }
  std::unordered_map<std::uint64_t, std::shared_ptr<model::QuestionBank>> banks;
  for (auto& b : FindBanks(tx, bank_ids)) {
    const auto id = b.id;
    banks[id] = std::make_shared<model::QuestionBank>(std::move(b));
  }
  for (auto& q : questions) {
    if (auto it = options.find(q.id); it != options.end()) q.options = std::move(it->second);
    if (auto it = banks.find(q.bank_id); it != banks.end()) q.bank = it->second;
  }
  return questions;
}

// ---- voided questions ----

void WriteVoidedQuestions(pqxx::transaction_base& tx, std::uint64_t schedule_id, const std::string& json_text,
                          model::Time now) {
  // The ::jsonb cast makes the statement fail on text that is not valid JSON. An unknown schedule
  // id changes nothing and raises no error.
  Query q;
  q.sql = "UPDATE schedules SET voided_questions = " + q.Param(json_text) + "::jsonb, updated_at = " + q.At(now) +
          " WHERE id = " + q.Id(schedule_id);
  Exec(tx, q);
}

// ---- staff ----

std::optional<std::string> FindUserName(pqxx::transaction_base& tx, std::uint64_t id) {
  // A user whose name is NULL gives "" rather than nullopt.
  Query q;
  q.sql = "SELECT name FROM users WHERE id = " + q.Id(id);
  auto rows = Exec(tx, q);
  if (rows.empty()) return std::nullopt;
  return Text(rows[0][0]);
}

}  // namespace repository::schedule
