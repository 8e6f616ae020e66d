#pragma once
// Where the exam runner reads and replaces an exam session's question order
// and answers. The default reads the session row and writes both columns in
// one statement; the live answer state replaces it with one that answers from
// memory (the answers synced since the last write of the row included) and
// keeps memory and row together on a draw.
//
// Replace is called with the session's lock held (SessionLocks), after the
// caller has found the sequence still empty under that lock.

#include <cstdint>
#include <memory>
#include <vector>

#include "internal/service/exam/exam_records.h"

namespace database {
class DB;
}
namespace model {
struct ExamSession;
}

namespace exam {

struct SessionProgress {
  std::vector<std::uint64_t> sequence;
  AnswerMap answers;
};

class SessionAnswers {
 public:
  virtual ~SessionAnswers() = default;

  // The current order and answers of the session whose row was just read.
  virtual SessionProgress Current(const model::ExamSession& row) = 0;

  // Stores a fresh draw: the sequence and one blank answer per drawn question
  // replace what the session held. Throws when it cannot be stored; the
  // caller then answers with an error, never with an order that was not kept.
  virtual void Replace(std::uint64_t session_id, const std::vector<std::uint64_t>& sequence,
                       const AnswerMap& answers) = 0;
};

// The row is the truth: Current parses the two columns, Replace writes them
// in one UPDATE.
class RowSessionAnswers : public SessionAnswers {
 public:
  explicit RowSessionAnswers(std::shared_ptr<database::DB> db) : db_(std::move(db)) {}
  SessionProgress Current(const model::ExamSession& row) override;
  void Replace(std::uint64_t session_id, const std::vector<std::uint64_t>& sequence, const AnswerMap& answers) override;

 private:
  std::shared_ptr<database::DB> db_;
};

}  // namespace exam
