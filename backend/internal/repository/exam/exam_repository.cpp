/*
 * Reads what an exam session needs: schedules, students with their group, settings, a student's
 * sessions on a schedule, and the banks, questions, options and passages drawn from. Question
 * reads share kQuestionColumns and ReadQuestions, which fills the rows and then loads all their
 * options in one more query through AttachOptions. Id lists are bound as one bigint[] text built
 * by IdArray. The writes are EnsureParticipant, UpdateSessionColumns and WriteDraw.
 */
#include "internal/repository/exam/exam_repository.h"

#include <pqxx/pqxx>
#include <stdexcept>
#include <unordered_map>

namespace repository::exam {

namespace {

std::uint64_t U64(const pqxx::field& f) { return f.is_null() ? 0 : f.as<std::uint64_t>(); }
std::string Text(const pqxx::field& f) { return f.is_null() ? std::string() : std::string(f.c_str()); }

// Options of the questions, attached in ascending option id.
void AttachOptions(pqxx::transaction_base& tx, std::vector<QuestionRow>& questions) {
  // by_id points into questions, which is not resized here; with a duplicate id the later question
  // gets the options. Options arrive in ascending id and keep that order.
  if (questions.empty()) return;
  std::vector<std::uint64_t> ids;
  ids.reserve(questions.size());
  std::unordered_map<std::uint64_t, QuestionRow*> by_id;
  for (auto& q : questions) {
    ids.push_back(q.id);
    by_id[q.id] = &q;
  }
  auto rows = tx.exec_params(
      "SELECT id, question_id, option_text, pair_text FROM question_options "
      "WHERE question_id = ANY($1::bigint[]) ORDER BY id",
      IdArray(ids));
  for (const auto& r : rows) {
    OptionRow o;
    o.id = U64(r["id"]);
    o.question_id = U64(r["question_id"]);
    o.option_text = Text(r["option_text"]);
    o.pair_text = Text(r["pair_text"]);
    auto it = by_id.find(o.question_id);
    if (it != by_id.end()) it->second->options.push_back(std::move(o));
  }
}

std::vector<QuestionRow> ReadQuestions(pqxx::transaction_base& tx, const pqxx::result& rows) {
  std::vector<QuestionRow> out;
  out.reserve(rows.size());
  for (const auto& r : rows) {
    QuestionRow q;
    // NULL bank_id or passage_id reads as 0, so 0 means no passage; NULL text columns read "".
    q.id = U64(r["id"]);
    q.bank_id = U64(r["bank_id"]);
    q.passage_id = U64(r["passage_id"]);
    q.type = Text(r["type"]);
    q.content = Text(r["content"]);
    q.audio_path = Text(r["audio_path"]);
    q.video_url = Text(r["video_url"]);
    q.image_path = Text(r["image_path"]);
    out.push_back(std::move(q));
  }
  AttachOptions(tx, out);
  return out;
}

constexpr const char* kQuestionColumns =
    "SELECT id, bank_id, passage_id, type::text AS type, content, audio_path, video_url, image_path FROM questions ";

}  // namespace

// [1, 2, 3] gives "{1,2,3}"; an empty list gives "{}", which ANY matches against nothing.
std::string IdArray(const std::vector<std::uint64_t>& ids) {
  std::string out = "{";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i) out += ',';
    out += std::to_string(ids[i]);
  }
  return out + "}";
}

std::optional<model::Schedule> FindSchedule(pqxx::transaction_base& tx, std::uint64_t id) {
  auto rows = tx.exec_params("SELECT * FROM schedules WHERE id = $1", id);
  if (rows.empty()) return std::nullopt;
  return model::Schedule::FromRow(rows[0]);
}

bool ScheduleLinksGroup(pqxx::transaction_base& tx, std::uint64_t schedule_id, std::uint64_t group_id) {
  auto rows = tx.exec_params("SELECT 1 FROM schedule_groups WHERE schedule_id = $1 AND group_id = $2 LIMIT 1",
                             schedule_id, group_id);
  return !rows.empty();
}

bool ParticipantExists(pqxx::transaction_base& tx, std::uint64_t schedule_id, std::uint64_t student_id) {
  auto rows = tx.exec_params("SELECT 1 FROM exam_participants WHERE schedule_id = $1 AND student_id = $2 LIMIT 1",
                             schedule_id, student_id);
  return !rows.empty();
}

// ON CONFLICT leaves an existing participant row as it is, keeping its status and violation count.
void EnsureParticipant(pqxx::transaction_base& tx, std::uint64_t schedule_id, std::uint64_t student_id) {
  tx.exec_params(
      "INSERT INTO exam_participants (schedule_id, student_id, status, violation_count, created_at) "
      "VALUES ($1, $2, 'not_started', 0, now()) ON CONFLICT (schedule_id, student_id) DO NOTHING",
      schedule_id, student_id);
}

// The group is set only when the LEFT JOIN found one; rel_ aliases keep its columns apart from
// s.*.
std::optional<model::Student> FindStudent(pqxx::transaction_base& tx, std::uint64_t id) {
  auto rows = tx.exec_params(
      "SELECT s.*, g.id AS rel_g_id, g.name AS rel_g_name FROM students s "
      "LEFT JOIN groups g ON g.id = s.group_id WHERE s.id = $1",
      id);
  if (rows.empty()) return std::nullopt;
  auto s = model::Student::FromRow(rows[0]);
  if (!rows[0]["rel_g_id"].is_null()) {
    auto g = std::make_shared<model::Group>();
    g->id = U64(rows[0]["rel_g_id"]);
    g->name = Text(rows[0]["rel_g_name"]);
    s.group = std::move(g);
  }
  return s;
}

// A missing key gives nullopt; a NULL value gives "".
std::optional<std::string> Setting(pqxx::transaction_base& tx, const std::string& key) {
  auto rows = tx.exec_params("SELECT value FROM app_settings WHERE key = $1", key);
  if (rows.empty()) return std::nullopt;
  return Text(rows[0][0]);
}

std::optional<model::ExamSession> FindSession(pqxx::transaction_base& tx, std::uint64_t id) {
  auto rows = tx.exec_params("SELECT * FROM exam_sessions WHERE id = $1", id);
  if (rows.empty()) return std::nullopt;
  return model::ExamSession::FromRow(rows[0]);
}

// Newest (highest id) first; empty when none is finished.
std::vector<std::uint64_t> FinishedSessionIDs(pqxx::transaction_base& tx, std::uint64_t schedule_id,
                                              std::uint64_t student_id) {
  std::vector<std::uint64_t> out;
  for (const auto& r :
       tx.exec_params("SELECT id FROM exam_sessions WHERE schedule_id = $1 AND student_id = $2 AND status = 'finished' "
                      "ORDER BY id DESC",
                      schedule_id, student_id)) {
    out.push_back(U64(r[0]));
  }
  return out;
}

// Of the running sessions the lowest id wins; NULL extra_time reads 0, and nullopt means none is
// running.
std::optional<std::int64_t> RunningSessionExtraTime(pqxx::transaction_base& tx, std::uint64_t schedule_id,
                                                    std::uint64_t student_id) {
  auto rows = tx.exec_params(
      "SELECT COALESCE(extra_time, 0) FROM exam_sessions WHERE schedule_id = $1 AND student_id = $2 "
      "AND status IN ('ongoing', 'blocked') ORDER BY id LIMIT 1",
      schedule_id, student_id);
  if (rows.empty()) return std::nullopt;
  return rows[0][0].as<std::int64_t>();
}

// The highest-id session, whatever its status.
std::optional<model::ExamSession> LatestSession(pqxx::transaction_base& tx, std::uint64_t schedule_id,
                                                std::uint64_t student_id) {
  auto rows =
      tx.exec_params("SELECT * FROM exam_sessions WHERE schedule_id = $1 AND student_id = $2 ORDER BY id DESC LIMIT 1",
                     schedule_id, student_id);
  if (rows.empty()) return std::nullopt;
  return model::ExamSession::FromRow(rows[0]);
}

void UpdateSessionColumns(pqxx::transaction_base& tx, std::uint64_t id, const model::Values& columns) {
  model::Update(tx, model::ExamSession::Table(), id, columns);
}

void WriteDraw(pqxx::transaction_base& tx, std::uint64_t id, const std::string& sequence_json,
               const std::string& answers_json) {
  // A missing id updates no row and throws runtime_error, so the caller's transaction does not go
  // on as if the draw were stored.
  auto r = tx.exec_params(
      "UPDATE exam_sessions SET question_sequence = $2::jsonb, answers = $3::jsonb, updated_at = now() WHERE id = $1",
      id, sequence_json, answers_json);
  if (r.affected_rows() != 1) throw std::runtime_error("record not found");
}

std::vector<BankLinkRow> ScheduleBankLinks(pqxx::transaction_base& tx, std::uint64_t schedule_id) {
  std::vector<BankLinkRow> out;
  // The inner join drops links to deleted banks; rows follow sb.id, the order links were stored.
  for (const auto& r : tx.exec_params(
           "SELECT sb.bank_id, b.bank_type, b.question_config::text AS question_config FROM schedule_banks sb "
           "JOIN question_banks b ON b.id = sb.bank_id WHERE sb.schedule_id = $1 ORDER BY sb.id",
           schedule_id)) {
    BankLinkRow l;
    l.bank_id = U64(r["bank_id"]);
    l.bank_type = Text(r["bank_type"]);
    l.question_config = Text(r["question_config"]);
    out.push_back(std::move(l));
  }
  return out;
}

std::vector<QuestionRow> QuestionsOfBanks(pqxx::transaction_base& tx, const std::vector<std::uint64_t>& bank_ids) {
  // No query runs for an empty list; rows ascend by id and unknown ids are simply absent.
  if (bank_ids.empty()) return {};
  auto rows = tx.exec_params(std::string(kQuestionColumns) + "WHERE bank_id = ANY($1::bigint[]) ORDER BY id",
                             IdArray(bank_ids));
  return ReadQuestions(tx, rows);
}

std::vector<QuestionRow> QuestionsByIDs(pqxx::transaction_base& tx, const std::vector<std::uint64_t>& ids) {
  if (ids.empty()) return {};
  auto rows = tx.exec_params(std::string(kQuestionColumns) + "WHERE id = ANY($1::bigint[]) ORDER BY id", IdArray(ids));
  return ReadQuestions(tx, rows);
}

std::vector<PassageRow> PassagesByIDs(pqxx::transaction_base& tx, const std::vector<std::uint64_t>& ids) {
  std::vector<PassageRow> out;
  if (ids.empty()) return out;
  // Without ORDER BY the passages come in whatever order the database returns.
  for (const auto& r :
       tx.exec_params("SELECT id, title, content FROM question_passages WHERE id = ANY($1::bigint[])", IdArray(ids))) {
    out.push_back({U64(r["id"]), Text(r["title"]), Text(r["content"])});
  }
  return out;
}

}  // namespace repository::exam
