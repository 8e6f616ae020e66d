/*
 * Loads what the result and explanation pages read: one exam session joined to its schedule,
 * student and class, plus the questions it refers to with their options. LoadResultRow flattens
 * the joins into a ResultRow, with flags for joins that found no row. QuestionsWithOptions builds
 * its map from two queries: questions first, then options attached to them.
 */
#include "internal/repository/exam/result_repository.h"

#include <pqxx/pqxx>

#include "internal/database/database.h"
#include "internal/utils/text/text.h"

namespace repository::exam {

namespace {
// A NULL timestamp stays nullopt instead of being parsed.
std::optional<model::Time> TimeOf(const pqxx::field& f) {
  if (f.is_null()) return std::nullopt;
  return model::ParseDBTime(f.c_str());
}
}  // namespace

std::optional<ResultRow> LoadResultRow(pqxx::transaction_base& tx, std::uint64_t session_id) {
  // LEFT JOINs keep the session even when its schedule, student or class row is gone. The "IS NOT
  // NULL" columns report which joins matched, and COALESCE gives the defaults. The last column is
  // true when restored_epoch is positive and exit_mode is not 'reopened'. A NULL exit_mode counts
  // as not reopened.
  auto rows = database::ExecPrepared(
      tx,
      "SELECT es.id, es.student_id, es.status::text, COALESCE(es.total_score, 0)::float8, es.started_at, "
      "es.finished_at, COALESCE(es.answers::text, ''), COALESCE(es.question_sequence::text, ''), "
      "st.id IS NOT NULL, COALESCE(st.name, ''), COALESCE(g.name, ''), "
      "s.id IS NOT NULL, COALESCE(s.title, ''), COALESCE(s.show_result, false), COALESCE(s.show_explanation, false), "
      "COALESCE(s.is_active, false), s.end_datetime, COALESCE(s.passing_grade, 0)::float8, "
      "COALESCE(s.voided_questions::text, ''), "
      "es.restored_epoch > 0 AND COALESCE(es.exit_mode, '') <> 'reopened' "
      "FROM exam_sessions es LEFT JOIN schedules s ON s.id = es.schedule_id "
      "LEFT JOIN students st ON st.id = es.student_id LEFT JOIN groups g ON g.id = st.group_id "
      "WHERE es.id = $1",
      session_id);
  if (rows.empty()) return std::nullopt;
  const auto& r = rows[0];
  ResultRow out;
  out.id = r[0].as<std::uint64_t>();
  // A NULL student_id reads as 0.
  out.student_id = r[1].as<std::uint64_t>(0);
  out.status = r[2].as<std::string>("");
  out.total_score = r[3].as<double>();
  out.started_at = TimeOf(r[4]);
  out.finished_at = TimeOf(r[5]);
  out.answers = r[6].as<std::string>();
  out.question_sequence = r[7].as<std::string>();
  out.has_student = r[8].as<bool>();
  out.student_name = r[9].as<std::string>();
  out.class_name = r[10].as<std::string>();
  out.has_schedule = r[11].as<bool>();
  out.title = r[12].as<std::string>();
  out.show_result = r[13].as<bool>();
  out.show_explanation = r[14].as<bool>();
  out.is_active = r[15].as<bool>();
  out.end_datetime = TimeOf(r[16]);
  out.passing_grade = r[17].as<double>();
  out.voided_questions = r[18].as<std::string>();
  // A NULL restored_epoch makes the comparison NULL, which reads as false here.
  out.restored_last = r[19].as<bool>(false);
  return out;
}

::exam::QuestionMap QuestionsWithOptions(pqxx::transaction_base& tx, const std::vector<std::uint64_t>& ids) {
  ::exam::QuestionMap out;
  // An empty id list returns an empty map without querying.
  if (ids.empty()) return out;
  // The same array literal serves both queries.
  const std::string list = text::IdArray(ids);
  auto rows = database::ExecPrepared(
      tx,
      "SELECT q.id, q.type::text, COALESCE(q.content, ''), COALESCE(q.weight, 0)::float8, "
      "COALESCE(q.explanation, ''), COALESCE(q.answer_key::text, ''), b.id, COALESCE(b.complex_scoring_mode, '') "
      "FROM questions q LEFT JOIN question_banks b ON b.id = q.bank_id WHERE q.id = ANY($1::bigint[])",
      list);
  for (const auto& r : rows) {
    model::Question q;
    q.id = r[0].as<std::uint64_t>();
    q.type = r[1].as<std::string>("");
    q.content = r[2].as<std::string>();
    q.weight = r[3].as<double>();
    q.explanation = r[4].as<std::string>();
    q.answer_key = r[5].as<std::string>();
    // The bank pointer stays null when the question's bank row is not found.
    if (!r[6].is_null()) {
      q.bank = std::make_shared<model::QuestionBank>();
      q.bank->id = r[6].as<std::uint64_t>();
      q.bank->complex_scoring_mode = r[7].as<std::string>();
    }
    out.emplace(q.id, std::move(q));
  }
  // Ordering by question and then by id leaves each question's option list in ascending id, since
  // options are appended in row order.
  auto opts = database::ExecPrepared(
      tx,
      "SELECT id, question_id, COALESCE(option_text, ''), COALESCE(pair_text, ''), COALESCE(is_correct, false), "
      "COALESCE(score, 0)::float8 FROM question_options WHERE question_id = ANY($1::bigint[]) "
      "ORDER BY question_id, id",
      list);
  for (const auto& r : opts) {
    auto it = out.find(r[1].as<std::uint64_t>());
    // An option whose question row was not loaded is dropped.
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
  return out;
}

}  // namespace repository::exam
