#pragma once
// The durable write of finishes, shared by the finishes that wait at the same
// moment: one statement writes a whole batch (answers, "finished",
// finished_at, the pending_scorings row) and commits, and every finish of the
// batch learns its own outcome only after that commit.
//
// A thousand students pressing "finish" together cost a few commits instead of
// a thousand: each commit waits for its WAL flush, and the finishes that
// queue meanwhile go together in the next one. A lone finish is written at
// once (nothing waits for company).
//
// No threads of its own: the first waiting caller writes the queue on its
// thread while the others wait; at most `writers` batches are written at a
// time. A batch the database refuses is written again one session at a time,
// so one bad row fails only its own finish.
//
// The caller keeps holding its exam session lock while it waits, so a session
// is never in two batches at once.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal/model/timeutil.h"
#include "internal/repository/exam/answers_repository.h"

namespace database {
class DB;
}

namespace exam {

class FinishBatcher {
 public:
  explicit FinishBatcher(std::shared_ptr<database::DB> db, int writers = 2, std::size_t max_batch = 256);
  FinishBatcher(const FinishBatcher&) = delete;
  FinishBatcher& operator=(const FinishBatcher&) = delete;

  // Writes one session's finish and returns once it is committed (or throws
  // what its write threw). `exit_mode`: how the session ended (the row
  // remembers it; see repository::exam::SessionToFinish).
  repository::exam::FinishOutcome Finish(std::uint64_t session_id, std::string answers, model::Time finished_at,
                                         std::string exit_mode = "");

  // Batches written so far and the finishes they held (for measurements).
  struct Stats {
    std::uint64_t batches = 0;
    std::uint64_t finishes = 0;
    std::uint64_t retried_batches = 0;  // written again one by one
  };
  Stats stats() const;

 private:
  struct Waiter;
  void Write(std::vector<Waiter*>& batch);

  std::shared_ptr<database::DB> db_;
  const int writers_;
  const std::size_t max_batch_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Waiter*> queue_;
  int writing_ = 0;
  Stats stats_;
};

}  // namespace exam
