/*
 * Reads a session's question order and answers from its row's two text columns, and stores a fresh
 * draw by writing both columns together inside one database transaction.
 */
#include "internal/service/exam/session_answers.h"

#include "internal/database/database.h"
#include "internal/model/models.h"
#include "internal/repository/exam/exam_repository.h"

namespace exam {

SessionProgress RowSessionAnswers::Current(const model::ExamSession& row) {
  return {ParseQuestionSequence(row.question_sequence), ParseAnswers(row.answers)};
}

void RowSessionAnswers::Replace(std::uint64_t session_id, const std::vector<std::uint64_t>& sequence,
                                const AnswerMap& answers) {
  // Both columns go in one write, so a stored order never lands without its blank answers.
  db_->Tx([&](pqxx::work& tx) {
    repository::exam::WriteDraw(tx, session_id, DumpQuestionSequence(sequence), DumpAnswers(answers));
  });
}

}  // namespace exam
