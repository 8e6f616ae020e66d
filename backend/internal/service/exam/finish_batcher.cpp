/*
 * Collects finishes that arrive at the same moment into batches, each written by one database
 * statement. Each caller queues a Waiter that lives on its own stack and then, under mu_, either
 * waits or, when a writer slot is free, becomes the writer of the oldest queued waiters, whether
 * or not its own is among them. It marks the whole batch done and wakes everyone. Each caller
 * returns only its own outcome or rethrows its own error.
 */
#include "internal/service/exam/finish_batcher.h"

#include <algorithm>
#include <exception>

#include "internal/database/database.h"

namespace exam {

using repository::exam::FinishOutcome;

struct FinishBatcher::Waiter {
  repository::exam::SessionToFinish item;
  FinishOutcome outcome = FinishOutcome::kMissing;
  std::exception_ptr error;
  bool done = false;
};

FinishBatcher::FinishBatcher(std::shared_ptr<database::DB> db, int writers, std::size_t max_batch)
    : db_(std::move(db)), writers_(std::max(1, writers)), max_batch_(std::max<std::size_t>(1, max_batch)) {}

FinishOutcome FinishBatcher::Finish(std::uint64_t session_id, std::string answers, model::Time finished_at,
                                    std::string exit_mode) {
  // Queue_ holds a pointer to this stack object; the loop keeps the caller here until done is set
  // under mu_, so the pointer stays valid.
  Waiter me;
  me.item.exit_mode = std::move(exit_mode);
  me.item.id = session_id;
  me.item.answers = std::move(answers);
  me.item.finished_at = finished_at;

  std::unique_lock lk(mu_);
  queue_.push_back(&me);
  while (!me.done) {
    // An empty queue here means another writer has taken our item, so we wait for it to mark us
    // done.
    if (writing_ >= writers_ || queue_.empty()) {
      cv_.wait(lk);
      continue;
    }
    // Write what waits now (oldest first), ours or not, then look again.
    const std::size_t n = std::min(queue_.size(), max_batch_);
    // With 5 queued and max_batch_ 2, this thread writes the oldest 2 and loops; its own item may
    // still be waiting.
    std::vector<Waiter*> batch(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(n));
    queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(n));
    ++writing_;
    lk.unlock();
    try {
      Write(batch);
    } catch (...) {
      // Errors already set per item inside Write are kept.
      for (auto* w : batch)
        if (!w->error) w->error = std::current_exception();
    }
    lk.lock();
    --writing_;
    for (auto* w : batch) w->done = true;
    cv_.notify_all();
  }
  if (me.error) std::rethrow_exception(me.error);
  return me.outcome;
}

void FinishBatcher::Write(std::vector<Waiter*>& batch) {
  // Ascending ids, as the flusher writes its batches, so the two lock shared
  // rows in the same order.
  std::sort(batch.begin(), batch.end(), [](const Waiter* a, const Waiter* b) { return a->item.id < b->item.id; });
  std::vector<repository::exam::SessionToFinish> items;
  items.reserve(batch.size());
  for (auto* w : batch) items.push_back(w->item);
  bool retried = false;
  try {
    // One statement outside a transaction: it commits before the result comes.
    auto outcomes = db_->Run([&](pqxx::transaction_base& tx) { return repository::exam::FinishSessions(tx, items); });
    // Outcomes are matched to waiters by position in the sorted batch.
    for (std::size_t k = 0; k < batch.size(); ++k) batch[k]->outcome = outcomes[k];
  } catch (...) {
    if (batch.size() == 1) {
      batch[0]->error = std::current_exception();
    } else {
      // One failing item must not fail the rest, so each is written again on its own and keeps its
      // own outcome or error.
      retried = true;
      for (std::size_t k = 0; k < batch.size(); ++k) {
        try {
          auto one =
              db_->Run([&](pqxx::transaction_base& tx) { return repository::exam::FinishSessions(tx, {items[k]}); });
          batch[k]->outcome = one.front();
        } catch (...) {
          batch[k]->error = std::current_exception();
        }
      }
    }
  }
  std::lock_guard lk(mu_);
  ++stats_.batches;
  stats_.finishes += batch.size();
  if (retried) ++stats_.retried_batches;
}

FinishBatcher::Stats FinishBatcher::stats() const {
  std::lock_guard lk(mu_);
  return stats_;
}

}  // namespace exam
