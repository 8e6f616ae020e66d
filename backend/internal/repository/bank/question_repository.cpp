/*
 * Reads and writes questions and their options inside the caller's transaction. The question
 * readers return bare questions; AttachOptions then fills their options with one extra statement
 * through OptionsOfQuestions. The paged reader sizes each question with its own texts, its
 * options' texts and optionally its passage's text. Option edits go through UpdateOption,
 * DeleteOptionsExcept and MarkFirstOptionCorrect. Deleting questions removes their options first
 * within the same transaction.
 */
#include "internal/repository/bank/question_repository.h"

#include <map>
#include <pqxx/pqxx>

#include "internal/repository/bank/sql_util.h"
#include "internal/repository/rows.h"

namespace repository::bank {

std::vector<model::Question> QuestionsOfBank(pqxx::transaction_base& tx, std::uint64_t bank_id) {
  std::vector<model::Question> out;
  for (const auto& row : tx.exec_params("SELECT * FROM questions WHERE bank_id = $1 ORDER BY id", bank_id)) {
    out.push_back(model::Question::FromRow(row));
  }
  return out;
}

Page<model::Question> QuestionsOfBankAfter(pqxx::transaction_base& tx, std::uint64_t bank_id, std::uint64_t after,
                                           PageBound bound, bool with_passages) {
  // The stored text of a question: octet_length reads a long value's size
  // without reading the value.
  static const std::string kSize =
      "octet_length(t.content) + COALESCE(octet_length(t.explanation), 0) + "
      "COALESCE(octet_length(t.answer_key::text), 0) + COALESCE(octet_length(t.audio_path), 0) + "
      "COALESCE(octet_length(t.video_url), 0) + COALESCE(octet_length(t.image_path), 0) + "
      "COALESCE(octet_length(t.chapter), 0) + COALESCE(octet_length(t.material), 0) + 256 + "
      "COALESCE((SELECT sum(COALESCE(octet_length(o.option_text), 0) + COALESCE(octet_length(o.option_image), 0) + "
      "COALESCE(octet_length(o.pair_text), 0) + 128) FROM question_options o WHERE o.question_id = t.id), 0)";
  // Both statements are built once, on the first call. Each option adds its text bytes plus 128,
  // and each question adds 256. For example, 500 bytes of question text with two options of 20
  // bytes each gives 500 + 256 + 2 × 148 = 1052.
  static const std::string kSql = BankPageSql("questions", kSize);
  // A correlated subquery adds the text of the question's passage. A question with no passage adds
  // 0 through COALESCE.
  static const std::string kWithPassagesSql =
      BankPageSql("questions", kSize +
                                   " + COALESCE((SELECT octet_length(p.content) + COALESCE(octet_length(p.title), 0) "
                                   "FROM question_passages p WHERE p.id = t.passage_id), 0)");
  // Picks the statement that matches with_passages. The parameters fill $1 to $4 exactly as
  // BankPageSql expects.
  return PageOf<model::Question>(tx.exec_params(with_passages ? kWithPassagesSql : kSql, bank_id, after,
                                                static_cast<std::int64_t>(bound.rows),
                                                static_cast<std::int64_t>(bound.bytes)));
}

std::optional<model::Question> FindQuestion(pqxx::transaction_base& tx, std::uint64_t id) {
  auto rows = tx.exec_params("SELECT * FROM questions WHERE id = $1", id);
  if (rows.empty()) return std::nullopt;
  return model::Question::FromRow(rows[0]);
}

std::vector<model::QuestionOption> OptionsOfQuestions(pqxx::transaction_base& tx,
                                                      const std::vector<std::uint64_t>& question_ids) {
  std::vector<model::QuestionOption> out;
  // An empty list returns at once, with no statement sent.
  if (question_ids.empty()) return out;
  // Sorting by question_id and then id groups each question's options together in id order.
  // AttachOptions appends them in that order.
  for (const auto& row :
       tx.exec_params("SELECT * FROM question_options WHERE question_id = ANY($1::bigint[]) ORDER BY question_id, id",
                      IdArray(question_ids))) {
    out.push_back(model::QuestionOption::FromRow(row));
  }
  return out;
}

std::vector<model::QuestionOption> OptionsOfQuestion(pqxx::transaction_base& tx, std::uint64_t question_id) {
  std::vector<model::QuestionOption> out;
  for (const auto& row :
       tx.exec_params("SELECT * FROM question_options WHERE question_id = $1 ORDER BY id", question_id)) {
    out.push_back(model::QuestionOption::FromRow(row));
  }
  return out;
}

std::vector<model::Question> QuestionsInBank(pqxx::transaction_base& tx, const std::vector<std::uint64_t>& ids,
                                             std::uint64_t bank_id) {
  std::vector<model::Question> out;
  // Returns nothing for an empty list without querying. Ids of other banks are filtered out by the
  // bank_id condition.
  if (ids.empty()) return out;
  for (const auto& row :
       tx.exec_params("SELECT * FROM questions WHERE id = ANY($1::bigint[]) AND bank_id = $2 ORDER BY id", IdArray(ids),
                      bank_id)) {
    out.push_back(model::Question::FromRow(row));
  }
  return out;
}

std::int64_t DeleteQuestionsInBank(pqxx::transaction_base& tx, const std::vector<std::uint64_t>& ids,
                                   std::uint64_t bank_id) {
  // Returns 0 for an empty list, and neither delete runs.
  if (ids.empty()) return 0;
  const std::string list = IdArray(ids);
  // Options go first because their selection reads the questions table. If the questions were
  // deleted first, the subquery would find no rows and their options would remain.
  tx.exec_params(
      "DELETE FROM question_options WHERE question_id IN "
      "(SELECT id FROM questions WHERE id = ANY($1::bigint[]) AND bank_id = $2)",
      list, bank_id);
  // The returned count covers only question rows. Ids that are missing or in another bank add
  // nothing to it.
  return static_cast<std::int64_t>(
      tx.exec_params("DELETE FROM questions WHERE id = ANY($1::bigint[]) AND bank_id = $2", list, bank_id)
          .affected_rows());
}

void AttachOptions(pqxx::transaction_base& tx, std::vector<model::Question>& questions) {
  std::vector<std::uint64_t> ids;
  // Maps each question id to its position. If the same id appears twice, the later position wins,
  // and all its options go to that copy.
  std::map<std::uint64_t, std::size_t> index;
  for (std::size_t i = 0; i < questions.size(); ++i) {
    ids.push_back(questions[i].id);
    index[questions[i].id] = i;
  }
  // Every option returned belongs to an id in the list, so each lookup finds a position. Options
  // are appended, so questions that already hold options would end up with duplicates.
  for (auto& o : OptionsOfQuestions(tx, ids)) questions[index[o.question_id]].options.push_back(std::move(o));
}

std::vector<model::Question> QuestionsOfBankWithOptions(pqxx::transaction_base& tx, std::uint64_t bank_id) {
  auto questions = QuestionsOfBank(tx, bank_id);
  AttachOptions(tx, questions);
  return questions;
}

void InsertQuestion(pqxx::transaction_base& tx, model::Question& q, const model::Clock& clock) {
  model::InsertOptions opts;
  opts.clock = clock;
  model::Create(tx, q, opts);
}

void UpdateQuestion(pqxx::transaction_base& tx, const model::Question& q, const model::Clock& clock) {
  // passage_id is among the written columns, so an update can move a question to another passage
  // or clear its passage.
  model::UpdateColumns(tx, q,
                       {"passage_id", "type", "content", "weight", "explanation", "audio_path", "video_url",
                        "answer_key", "chapter", "material", "difficulty_level"},
                       clock);
}

void InsertOption(pqxx::transaction_base& tx, model::QuestionOption& o, const model::Clock& clock) {
  model::InsertOptions opts;
  opts.clock = clock;
  model::Create(tx, o, opts);
}

void UpdateOption(pqxx::transaction_base& tx, const model::QuestionOption& o, const model::Clock& clock) {
  model::UpdateColumns(tx, o, {"option_text", "option_image", "pair_text", "is_correct", "score"}, clock);
}

void DeleteOptionsExcept(pqxx::transaction_base& tx, std::uint64_t question_id,
                         const std::vector<std::uint64_t>& keep) {
  // An empty keep list becomes {}, so id = ANY('{}') is false for every row. The NOT makes the
  // condition true, and all of the question's options are deleted.
  tx.exec_params("DELETE FROM question_options WHERE question_id = $1 AND NOT (id = ANY($2::bigint[]))", question_id,
                 IdArray(keep));
}

void MarkFirstOptionCorrect(pqxx::transaction_base& tx, std::uint64_t question_id, const model::Clock& clock) {
  // Reads the clock once for the updated_at stamp.
  const std::string stamp = model::Value(clock()).text().value_or("");
  // The subquery picks the lowest id. A question with no options makes it null, so no row is
  // updated. The other options' is_correct values are not touched.
  tx.exec_params(
      "UPDATE question_options SET is_correct = true, updated_at = $2 WHERE id = "
      "(SELECT id FROM question_options WHERE question_id = $1 ORDER BY id LIMIT 1)",
      question_id, stamp);
}

}  // namespace repository::bank
