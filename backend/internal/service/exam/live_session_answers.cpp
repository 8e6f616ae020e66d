/*
 * Serves a session's question order and answers from the live in-memory copy while that copy is
 * running and drawn, and otherwise from the stored row. Replace writes the row before dropping the
 * live copy.
 */
#include "internal/service/exam/live_session_answers.h"

#include "internal/model/models.h"

namespace exam {

SessionProgress LiveSessionAnswers::Current(const model::ExamSession& row) {
  if (auto s = live_->Peek(row.id)) {
    auto [sequence, answers] = s->SequenceAndAnswers();
    if (s->Status() != LiveStatus::kFinished && !sequence.empty()) return {std::move(sequence), std::move(answers)};
  }
  return row_.Current(row);
}

void LiveSessionAnswers::Replace(std::uint64_t session_id, const std::vector<std::uint64_t>& sequence,
                                 const AnswerMap& answers) {
  row_.Replace(session_id, sequence, answers);
  live_->Drop(session_id);
}

}  // namespace exam
