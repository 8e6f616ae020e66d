#pragma once
// The exam runner's view of a session's order and answers, through the live
// state: the runner payload shows the answers synced since the row was last
// written, and a draw writes the row and drops the live copy, so the next sync
// reads the new order.

#include <memory>

#include "internal/service/exam/live_sessions.h"
#include "internal/service/exam/session_answers.h"

namespace exam {

class LiveSessionAnswers : public SessionAnswers {
 public:
  LiveSessionAnswers(std::shared_ptr<database::DB> db, std::shared_ptr<LiveSessions> live)
      : row_(std::move(db)), live_(std::move(live)) {}

  // The live order and answers of a running session held in memory; else the
  // row's.
  SessionProgress Current(const model::ExamSession& row) override;
  // Writes the draw to the row, then drops the live copy (the caller holds
  // the session's lock).
  void Replace(std::uint64_t session_id, const std::vector<std::uint64_t>& sequence, const AnswerMap& answers) override;

 private:
  RowSessionAnswers row_;
  std::shared_ptr<LiveSessions> live_;
};

}  // namespace exam
