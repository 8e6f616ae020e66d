/*
 * Reads and writes question_passages rows inside the caller's transaction. The list readers filter
 * by bank and sort by id. The paged reader estimates each row's size with the shared BankPageSql
 * statement. The question helpers work on questions.passage_id, so a passage's questions can be
 * counted and then detached before DeletePassage removes the row, leaving no question whose
 * passage_id names it.
 */
#include "internal/repository/bank/passage_repository.h"

#include <pqxx/pqxx>

#include "internal/repository/bank/sql_util.h"
#include "internal/repository/rows.h"

namespace repository::bank {

std::vector<model::QuestionPassage> PassagesOfBank(pqxx::transaction_base& tx, std::uint64_t bank_id) {
  std::vector<model::QuestionPassage> out;
  // ORDER BY id gives the ascending order the header promises. FromRow turns each row into a
  // model, so the result has one element per stored passage and is empty for a bank with none.
  for (const auto& row : tx.exec_params("SELECT * FROM question_passages WHERE bank_id = $1 ORDER BY id", bank_id)) {
    out.push_back(model::QuestionPassage::FromRow(row));
  }
  return out;
}

Page<model::QuestionPassage> PassagesOfBankAfter(pqxx::transaction_base& tx, std::uint64_t bank_id, std::uint64_t after,
                                                 PageBound bound) {
  // Built once, on the first call. A row's size is its content bytes plus its title bytes, plus
  // 128 per row. A null title counts 0 through COALESCE. For example, 1000 content bytes and a
  // null title give 1128.
  static const std::string kSql =
      BankPageSql("question_passages", "octet_length(t.content) + COALESCE(octet_length(t.title), 0) + 128");
  // The four values fill $1 bank, $2 after, $3 rows and $4 bytes in that order. The bounds go as
  // signed 64-bit numbers to match the bigint comparisons in the statement.
  return PageOf<model::QuestionPassage>(tx.exec_params(kSql, bank_id, after, static_cast<std::int64_t>(bound.rows),
                                                       static_cast<std::int64_t>(bound.bytes)));
}

std::vector<model::QuestionPassage> PassagesOfBankByIDs(pqxx::transaction_base& tx, std::uint64_t bank_id,
                                                        const std::vector<std::uint64_t>& ids) {
  std::vector<model::QuestionPassage> out;
  // An empty id list returns at once, without sending a statement.
  if (ids.empty()) return out;
  // The whole id list travels as one array parameter such as {4,9}. Ids of other banks or of
  // missing rows simply yield no row, and a repeated id still matches its row only once.
  for (const auto& row :
       tx.exec_params("SELECT * FROM question_passages WHERE bank_id = $1 AND id = ANY($2::bigint[]) ORDER BY id",
                      bank_id, IdArray(ids))) {
    out.push_back(model::QuestionPassage::FromRow(row));
  }
  return out;
}

// Looks up by id alone, with no bank condition. Callers that need ownership can check it with
// PassageInBank.
std::optional<model::QuestionPassage> FindPassage(pqxx::transaction_base& tx, std::uint64_t id) {
  auto rows = tx.exec_params("SELECT * FROM question_passages WHERE id = $1", id);
  if (rows.empty()) return std::nullopt;
  return model::QuestionPassage::FromRow(rows[0]);
}

bool PassageInBank(pqxx::transaction_base& tx, std::uint64_t passage_id, std::uint64_t bank_id) {
  // An empty result means either no such passage or one that belongs to another bank; the two
  // cases are not told apart.
  return !tx.exec_params("SELECT 1 FROM question_passages WHERE id = $1 AND bank_id = $2", passage_id, bank_id).empty();
}

void InsertPassage(pqxx::transaction_base& tx, model::QuestionPassage& p, const model::Clock& clock) {
  model::InsertOptions opts;
  opts.clock = clock;
  model::Create(tx, p, opts);
}

void UpdatePassage(pqxx::transaction_base& tx, const model::QuestionPassage& p, const model::Clock& clock) {
  model::UpdateColumns(tx, p, {"title", "content"}, clock);
}

std::int64_t CountQuestionsOfPassage(pqxx::transaction_base& tx, std::uint64_t passage_id) {
  // count(*) with no GROUP BY always yields exactly one row, so reading [0][0] needs no emptiness
  // check.
  return tx.exec_params("SELECT count(*) FROM questions WHERE passage_id = $1", passage_id)[0][0].as<std::int64_t>();
}

void DetachQuestionsFromPassage(pqxx::transaction_base& tx, std::uint64_t passage_id, model::Time now) {
  // A single statement clears every question pointing at the passage, whatever its bank, and
  // stamps them all with the same time.
  tx.exec_params("UPDATE questions SET passage_id = NULL, updated_at = $2 WHERE passage_id = $1", passage_id,
                 model::Value(now).text().value_or(""));
}

void DeletePassage(pqxx::transaction_base& tx, std::uint64_t id) {
  // Deletes by id alone. A missing id affects no row and raises nothing.
  tx.exec_params("DELETE FROM question_passages WHERE id = $1", id);
}

}  // namespace repository::bank
