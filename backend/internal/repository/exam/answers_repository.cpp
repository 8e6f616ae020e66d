/*
 * Reads and writes the live state of exam_sessions rows for the exam runner. LoadLiveRow gathers
 * one session, its schedule's timing and the option ids of its sorting and matching questions in
 * one statement, then decodes the packed text with KeyedOf and IdsOfList. FlushAnswers,
 * FinishSessions and WriteLateAnswers write many rows set-wise and guard on status and on
 * reset_count as a generation, so a copy taken before a reset or after a finish is not stored. The
 * finish and the late write also queue pending_scorings rows. NextRunnerEpoch and
 * StampRestoredSessions keep runner_epoch rising across loads and restores.
 */
#include "internal/repository/exam/answers_repository.h"

#include <algorithm>
#include <pqxx/pqxx>
#include <unordered_map>

#include "internal/database/database.h"
#include "internal/utils/text/text.h"

namespace repository::exam {

namespace {

// A NULL timestamp column becomes nullopt; otherwise the database's text is parsed.
std::optional<model::Time> TimeOf(const pqxx::field& f) {
  if (f.is_null()) return std::nullopt;
  return model::ParseDBTime(f.c_str());
}

// Empty pieces are skipped, so "" gives no ids and "121,,122" gives [121, 122]; a piece that is
// not a number makes std::stoull throw.
std::vector<std::uint64_t> IdsOfList(const std::string& csv) {
  std::vector<std::uint64_t> out;
  std::size_t pos = 0;
  while (pos < csv.size()) {
    auto comma = csv.find(',', pos);
    if (comma == std::string::npos) comma = csv.size();
    if (comma > pos) out.push_back(std::stoull(csv.substr(pos, comma - pos)));
    pos = comma + 1;
  }
  return out;
}

// "12:121,122;m15:151" -> 12 (sorting): [121, 122], 15 (matching): [151]
std::vector<LiveRow::KeyedQuestion> KeyedOf(const std::string& text) {
  std::vector<LiveRow::KeyedQuestion> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto end = text.find(';', pos);
    if (end == std::string::npos) end = text.size();
    std::string item = text.substr(pos, end - pos);
    auto colon = item.find(':');
    // Items without a colon are dropped. For "m15:151" the 'm' is skipped, so the id text is "15"
    // and the option list is "151".
    if (colon != std::string::npos) {
      LiveRow::KeyedQuestion q;
      q.matching = !item.empty() && item[0] == 'm';
      q.id = std::stoull(item.substr(q.matching ? 1 : 0, colon - (q.matching ? 1 : 0)));
      q.options = IdsOfList(item.substr(colon + 1));
      out.push_back(std::move(q));
    }
    pos = end + 1;
  }
  return out;
}

}  // namespace

// The LEFT JOIN lets a session whose schedule is gone still load, with has_schedule false and zero
// duration. Column 13 packs the keyed questions; only sequence elements of 1 to 18 digits are cast
// to bigint, so a non-array sequence or a non-numeric element gives no keyed question instead of a
// cast error. nullopt when the session row does not exist.
std::optional<LiveRow> LoadLiveRow(pqxx::transaction_base& tx, std::uint64_t session_id) {
  auto rows = database::ExecPrepared(
      tx,
      "SELECT es.id, es.student_id, es.schedule_id, es.status::text, COALESCE(es.reset_count, 0), es.started_at, "
      "COALESCE(es.extra_time, 0), COALESCE(es.answers::text, ''), COALESCE(es.question_sequence::text, ''), "
      "s.id IS NOT NULL, COALESCE(s.duration_minutes, 0), COALESCE(s.strict_end_time, false), s.end_datetime, "
      "(SELECT COALESCE(string_agg(CASE WHEN q.type = 'matching' THEN 'm' ELSE '' END || q.id::text || ':' || "
      "  COALESCE((SELECT string_agg(o.id::text, ',' ORDER BY o.id) "
      "  FROM question_options o WHERE o.question_id = q.id), ''), ';' ORDER BY q.id), '') FROM questions q "
      " WHERE q.type IN ('sorting', 'matching') AND q.id IN ("
      "  SELECT e::bigint FROM jsonb_array_elements_text(CASE WHEN jsonb_typeof(es.question_sequence) = 'array' "
      "  THEN es.question_sequence ELSE '[]'::jsonb END) AS e WHERE e ~ '^[0-9]{1,18}$')), "
      "COALESCE(es.exit_mode, ''), es.finished_at, COALESCE(es.device_id, ''), COALESCE(es.restored_epoch, 0) "
      "FROM exam_sessions es LEFT JOIN schedules s ON s.id = es.schedule_id WHERE es.id = $1",
      session_id);
  if (rows.empty()) return std::nullopt;
  const auto& r = rows[0];
  LiveRow out;
  out.id = r[0].as<std::uint64_t>();
  out.student_id = r[1].as<std::uint64_t>(0);
  out.schedule_id = r[2].as<std::uint64_t>(0);
  out.status = r[3].as<std::string>("");
  out.reset_count = r[4].as<std::int64_t>();
  out.started_at = TimeOf(r[5]);
  out.extra_time = r[6].as<std::int64_t>();
  out.answers = r[7].as<std::string>();
  out.question_sequence = r[8].as<std::string>();
  out.has_schedule = r[9].as<bool>();
  out.duration_minutes = r[10].as<std::int64_t>();
  out.strict_end_time = r[11].as<bool>();
  out.end_datetime = TimeOf(r[12]);
  out.keyed_questions = KeyedOf(r[13].as<std::string>());
  out.exit_mode = r[14].as<std::string>();
  out.finished_at = TimeOf(r[15]);
  out.device_id = r[16].as<std::string>();
  // A negative stored restored_epoch is clamped to 0 before it turns unsigned.
  out.restored_epoch = static_cast<std::uint64_t>(std::max<std::int64_t>(0, r[17].as<std::int64_t>()));
  return out;
}

// The three parallel arrays are unnested into rows u(id, gen, answers); generations travel as
// decimal text. A row is written only when it is not finished and its reset_count (NULL as 0)
// equals the generation, so a copy of generation 2 is dropped once a reset raised the row to 3. An
// empty list runs no statement.
std::vector<std::uint64_t> FlushAnswers(pqxx::transaction_base& tx, const std::vector<AnswersToFlush>& items) {
  std::vector<std::uint64_t> written;
  if (items.empty()) return written;
  std::vector<std::uint64_t> ids;
  std::vector<std::string> gens, answers;
  ids.reserve(items.size());
  for (const auto& it : items) {
    ids.push_back(it.id);
    gens.push_back(std::to_string(it.generation));
    answers.push_back(it.answers);
  }
  auto rows =
      database::ExecPrepared(tx,
                             "UPDATE exam_sessions AS es SET answers = u.answers::jsonb, updated_at = now() "
                             "FROM unnest($1::bigint[], $2::bigint[], $3::text[]) AS u(id, gen, answers) "
                             "WHERE es.id = u.id AND es.status <> 'finished' AND COALESCE(es.reset_count, 0) = u.gen "
                             "RETURNING es.id",
                             text::IdArray(ids), text::TextArray(gens), text::TextArray(answers));
  written.reserve(rows.size());
  for (const auto& r : rows) written.push_back(r[0].as<std::uint64_t>());
  return written;
}

std::optional<RowState> FindRowState(pqxx::transaction_base& tx, std::uint64_t session_id) {
  auto rows = database::ExecPrepared(
      tx, "SELECT status::text, COALESCE(reset_count, 0) FROM exam_sessions WHERE id = $1", session_id);
  if (rows.empty()) return std::nullopt;
  return RowState{rows[0][0].as<std::string>(""), rows[0][1].as<std::int64_t>()};
}

std::vector<FinishOutcome> FinishSessions(pqxx::transaction_base& tx, const std::vector<SessionToFinish>& items) {
  // Each slot starts as kMissing, which an id the statement does not return keeps.
  std::vector<FinishOutcome> out(items.size(), FinishOutcome::kMissing);
  if (items.empty()) return out;
  std::vector<std::uint64_t> ids;
  std::vector<std::string> answers, times, exits;
  ids.reserve(items.size());
  answers.reserve(items.size());
  times.reserve(items.size());
  for (const auto& i : items) {
    ids.push_back(i.id);
    answers.push_back(i.answers);
    times.push_back(model::FormatRFC3339(i.finished_at));
    exits.push_back(i.exit_mode);
  }
  // All CTEs see one snapshot: done writes the unfinished rows, queued adds a pending_scorings row
  // per written id (an existing one stays), and the final SELECT reports per input id whether it
  // was written and whether the row exists. Empty answers keep the stored ones; an empty exit mode
  // stores NULL.
  auto rows = database::ExecPrepared(
      tx,
      "WITH input AS (SELECT * FROM unnest($1::bigint[], $2::text[], $3::timestamptz[], $4::text[]) "
      "AS u(id, answers, at, ended)), "
      "done AS (UPDATE exam_sessions AS es SET answers = CASE WHEN input.answers = '' THEN es.answers "
      "ELSE input.answers::jsonb END, status = 'finished', finished_at = input.at, "
      "exit_mode = NULLIF(input.ended, ''), updated_at = now() FROM input WHERE es.id = input.id "
      "AND es.status <> 'finished' "
      "RETURNING es.id), "
      "queued AS (INSERT INTO pending_scorings (session_id) SELECT id FROM done "
      "ON CONFLICT (session_id) DO NOTHING) "
      "SELECT input.id, done.id IS NOT NULL, EXISTS (SELECT 1 FROM exam_sessions e WHERE e.id = input.id) "
      "FROM input LEFT JOIN done ON done.id = input.id",
      text::IdArray(ids), text::TextArray(answers), text::TextArray(times), text::TextArray(exits));
  std::unordered_map<std::uint64_t, FinishOutcome> by_id;
  by_id.reserve(rows.size());
  for (const auto& r : rows) {
    // Written comes first; a row that exists but was not written was already finished. Items [5,
    // 9] with 5 running and 9 finished give [kWritten, kAlreadyFinished].
    FinishOutcome o = r[1].as<bool>()   ? FinishOutcome::kWritten
                      : r[2].as<bool>() ? FinishOutcome::kAlreadyFinished
                                        : FinishOutcome::kMissing;
    by_id[r[0].as<std::uint64_t>()] = o;
  }
  // Outcomes are mapped back by id into the order of items.
  for (std::size_t k = 0; k < items.size(); ++k) {
    auto it = by_id.find(items[k].id);
    if (it != by_id.end()) out[k] = it->second;
  }
  return out;
}

void InsertViolation(pqxx::transaction_base& tx, std::uint64_t session_id, const std::string& type) {
  // "timestamp" is quoted because it is also an SQL type name.
  database::ExecPrepared(tx, "INSERT INTO exam_violations (session_id, type, \"timestamp\") VALUES ($1, $2, now())",
                         session_id, type);
}

// The first non-empty user agent stays; later calls then change nothing.
void FillEmptyUserAgent(pqxx::transaction_base& tx, std::uint64_t session_id, const std::string& user_agent) {
  database::ExecPrepared(
      tx, "UPDATE exam_sessions SET user_agent = $2 WHERE id = $1 AND (user_agent IS NULL OR user_agent = '')",
      session_id, user_agent);
}

std::int64_t CountViolations(pqxx::transaction_base& tx, std::uint64_t session_id) {
  auto r = database::ExecPrepared(tx, "SELECT count(*) FROM exam_violations WHERE session_id = $1", session_id);
  // count(*) always returns one row, so row 0 exists even with no violations.
  return r[0][0].as<std::int64_t>();
}

void SetSessionStatus(pqxx::transaction_base& tx, std::uint64_t session_id, const std::string& status) {
  // The text is cast to the participant_status enum, so a value outside it makes the statement
  // fail.
  database::ExecPrepared(tx,
                         "UPDATE exam_sessions SET status = $2::participant_status, updated_at = now() WHERE id = $1",
                         session_id, status);
}

bool WriteLateAnswers(pqxx::transaction_base& tx, std::uint64_t session_id, std::int64_t generation,
                      const std::string& answers) {
  // Only a row ended by a proctor's stop or a time-out and still of the copy's generation matches;
  // a student's own finish (NULL exit_mode) or a reopened row does not. The written row is queued
  // for scoring again.
  auto rows = database::ExecPrepared(
      tx,
      "WITH done AS (UPDATE exam_sessions SET answers = $3::jsonb, updated_at = now() WHERE id = $1 "
      "AND status = 'finished' AND exit_mode IN ('proctor', 'timeout') AND COALESCE(reset_count, 0) = $2 "
      "RETURNING id), "
      "queued AS (INSERT INTO pending_scorings (session_id) SELECT id FROM done ON CONFLICT (session_id) DO NOTHING) "
      "SELECT count(*) FROM done",
      session_id, generation, answers);
  return rows[0][0].as<std::int64_t>() > 0;
}

std::optional<std::uint64_t> NextRunnerEpoch(pqxx::transaction_base& tx, std::uint64_t session_id) {
  // A NULL epoch counts as 0, so the first load gets 1.
  auto r = database::ExecPrepared(
      tx, "UPDATE exam_sessions SET runner_epoch = COALESCE(runner_epoch, 0) + 1 WHERE id = $1 RETURNING runner_epoch",
      session_id);
  if (r.empty()) return std::nullopt;
  return r[0][0].as<std::uint64_t>();
}

void StampRestoredSessions(pqxx::transaction_base& tx) {
  // The rows this transaction wrote carry its id as xmin. Epochs stay below
  // 2^52: the runner keeps them as JavaScript numbers.
  tx.exec(
      "UPDATE exam_sessions es SET runner_epoch = w.epoch, restored_epoch = w.epoch "
      "FROM (SELECT s.id, LEAST(4503599627370495, GREATEST(COALESCE(s.runner_epoch, 0), COALESCE(("
      "  SELECT max((e.v->>'epoch')::numeric) FROM jsonb_each(CASE WHEN jsonb_typeof(s.answers) = 'object' "
      "  THEN s.answers ELSE '{}'::jsonb END) AS e(k, v) WHERE jsonb_typeof(e.v->'epoch') = 'number'), 0)) + 1)"
      "  ::bigint AS epoch FROM exam_sessions s WHERE s.xmin = pg_current_xact_id()::xid) AS w "
      "WHERE es.id = w.id");
}

bool ScheduleRequiresLogoutCode(pqxx::transaction_base& tx, std::uint64_t schedule_id) {
  auto r = database::ExecPrepared(tx, "SELECT COALESCE(require_logout_code, false) FROM schedules WHERE id = $1",
                                  schedule_id);
  // A missing schedule or a NULL flag reads as false.
  return !r.empty() && r[0][0].as<bool>();
}

}  // namespace repository::exam
