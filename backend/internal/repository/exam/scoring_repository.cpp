/*
 * Data access for classical scoring: it locks the sessions to score, reads their schedules'
 * scoring settings and their questions with options, writes totals and rescored answers in one
 * batch, and manages the pending_scorings queue. All calls run in the caller's transaction. The
 * FOR UPDATE locks therefore last until that transaction ends, so a lock followed by a write in
 * the same transaction keeps other transactions off those rows in between.
 */
#include "internal/repository/exam/scoring_repository.h"

#include <pqxx/pqxx>

#include "internal/database/database.h"
#include "internal/utils/text/text.h"

namespace repository::exam {

using text::IdArray;
using text::TextArray;

std::vector<SessionToScore> LockSessionsForScoring(pqxx::transaction_base& tx, const std::vector<std::uint64_t>& ids) {
  std::vector<SessionToScore> out;
  if (ids.empty()) return out;
  auto rows = database::ExecPrepared(
      tx,
      "SELECT id, schedule_id, status::text, COALESCE(answers::text, ''), COALESCE(question_sequence::text, '') "
      "FROM exam_sessions WHERE id = ANY($1::bigint[]) ORDER BY id FOR UPDATE",
      IdArray(ids));
  out.reserve(rows.size());
  for (const auto& r : rows) {
    SessionToScore s;
    s.id = r[0].as<std::uint64_t>();
    // A NULL schedule_id reads as 0.
    s.schedule_id = r[1].as<std::uint64_t>(0);
    s.status = r[2].as<std::string>("");
    s.answers = r[3].as<std::string>();
    s.question_sequence = r[4].as<std::string>();
    out.push_back(std::move(s));
  }
  return out;
}

std::map<std::uint64_t, ScheduleScoring> SchedulesForScoring(pqxx::transaction_base& tx,
                                                             const std::vector<std::uint64_t>& ids) {
  std::map<std::uint64_t, ScheduleScoring> out;
  // Ids with no schedule row are absent from the map, so callers must check the lookup result.
  if (ids.empty()) return out;
  auto rows = database::ExecPrepared(
      tx,
      "SELECT id, COALESCE(scoring_system, ''), COALESCE(voided_questions::text, '') FROM schedules "
      "WHERE id = ANY($1::bigint[])",
      IdArray(ids));
  for (const auto& r : rows) {
    ScheduleScoring s;
    s.id = r[0].as<std::uint64_t>();
    s.scoring_system = r[1].as<std::string>();
    s.voided_questions = r[2].as<std::string>();
    out.emplace(s.id, std::move(s));
  }
  return out;
}

::exam::QuestionMap QuestionsForScoring(pqxx::transaction_base& tx, const std::vector<std::uint64_t>& ids) {
  ::exam::QuestionMap out;
  if (ids.empty()) return out;
  const std::string list = IdArray(ids);
  auto rows = database::ExecPrepared(
      tx,
      "SELECT q.id, q.bank_id, q.type::text, COALESCE(q.weight, 0)::float8, COALESCE(q.answer_key::text, ''), "
      "b.id, COALESCE(b.complex_scoring_mode, '') "
      "FROM questions q LEFT JOIN question_banks b ON b.id = q.bank_id WHERE q.id = ANY($1::bigint[])",
      list);
  out.reserve(rows.size());
  for (const auto& r : rows) {
    model::Question q;
    q.id = r[0].as<std::uint64_t>();
    // bank_id comes from the question itself, while the bank pointer below is set only when the
    // joined bank row exists.
    q.bank_id = r[1].as<std::uint64_t>(0);
    q.type = r[2].as<std::string>("");
    q.weight = r[3].as<double>();
    q.answer_key = r[4].as<std::string>();
    if (!r[5].is_null()) {
      q.bank = std::make_shared<model::QuestionBank>();
      q.bank->id = r[5].as<std::uint64_t>();
      q.bank->complex_scoring_mode = r[6].as<std::string>();
    }
    out.emplace(q.id, std::move(q));
  }
  auto opts = database::ExecPrepared(
      tx,
      "SELECT id, question_id, COALESCE(option_text, ''), COALESCE(pair_text, ''), COALESCE(is_correct, false), "
      "COALESCE(score, 0)::float8 FROM question_options WHERE question_id = ANY($1::bigint[]) "
      "ORDER BY question_id, id",
      list);
  for (const auto& r : opts) {
    auto it = out.find(r[1].as<std::uint64_t>());
    // Options of questions that were not loaded are dropped.
    if (it == out.end()) continue;
    model::QuestionOption o;
    o.id = r[0].as<std::uint64_t>();
    o.question_id = it->first;
    o.option_text = r[2].as<std::string>();
    o.pair_text = r[3].as<std::string>();
    o.is_correct = r[4].as<bool>();
    o.score = r[5].as<double>();
    it->second.options.push_back(std::move(o));
  }
  // This runs only after every option is attached, because it reshapes each question's option
  // rows.
  for (auto& [_, q] : out) ::exam::NormalizeMatchingRows(q);
  return out;
}

void WriteScores(pqxx::transaction_base& tx, const std::vector<ScoredSession>& scored) {
  if (scored.empty()) return;
  std::vector<std::uint64_t> ids;
  std::vector<std::string> totals, answers;
  for (const auto& s : scored) {
    ids.push_back(s.id);
    // The total is kept at two decimals: 7.5 is sent as "7.50", and the numeric cast in SQL parses
    // it.
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", s.total_score);
    totals.emplace_back(buf);
    answers.push_back(s.answers);
  }
  // Rows are matched by id alone, with no status check. Each answers text is cast to jsonb, so a
  // single invalid entry makes the whole statement fail.
  database::ExecPrepared(
      tx,
      "UPDATE exam_sessions AS es SET total_score = u.total, answers = u.answers::jsonb, updated_at = now() "
      "FROM unnest($1::bigint[], $2::numeric[], $3::text[]) AS u(id, total, answers) WHERE es.id = u.id",
      IdArray(ids), TextArray(totals), TextArray(answers));
}

// The finished set is selected once. The insert skips sessions already queued, and the returned
// list holds every finished session, whether it was queued just now or before. PostgreSQL runs a
// data-modifying CTE even though no other part of the query reads its result.
std::vector<std::uint64_t> QueueFinishedSessionsOf(pqxx::transaction_base& tx, std::uint64_t schedule_id) {
  std::vector<std::uint64_t> out;
  auto rows = database::ExecPrepared(
      tx,
      "WITH finished AS (SELECT id FROM exam_sessions WHERE schedule_id = $1 AND status = 'finished'), "
      "queued AS (INSERT INTO pending_scorings (session_id) SELECT id FROM finished "
      "ON CONFLICT (session_id) DO NOTHING) "
      "SELECT id FROM finished ORDER BY id",
      schedule_id);
  for (const auto& r : rows) out.push_back(r[0].as<std::uint64_t>());
  return out;
}

void RemovePendingScorings(pqxx::transaction_base& tx, const std::vector<std::uint64_t>& session_ids) {
  // An empty list sends no statement.
  if (session_ids.empty()) return;
  database::ExecPrepared(tx, "DELETE FROM pending_scorings WHERE session_id = ANY($1::bigint[])", IdArray(session_ids));
}

std::vector<std::uint64_t> PendingScorings(pqxx::transaction_base& tx) {
  std::vector<std::uint64_t> out;
  // session_id breaks ties between equal created_at values, which keeps the order stable.
  auto rows = tx.exec("SELECT session_id FROM pending_scorings ORDER BY created_at, session_id");
  for (const auto& r : rows) out.push_back(r[0].as<std::uint64_t>());
  return out;
}

}  // namespace repository::exam
