/*
 * Scores finished exam sessions in the background with a fixed number of worker threads that share
 * one queue guarded by `mu_`. Start first loads every id left in the pending table, then spawns
 * the workers; Enqueue adds ids later. Each worker takes up to kBatch ids, hands them to the
 * engine's ScorePending, and puts failed or re-finished ids back in the queue. `queued_` holds
 * every id that is queued or in hand, so an id is never queued twice. WaitIdle and WaitScored
 * block on the condition variables that each worker signals after every batch.
 */
#include "internal/service/exam/scoring_pool.h"

#include <algorithm>

#include "internal/database/database.h"
#include "internal/logger/console.h"
#include "internal/repository/exam/scoring_repository.h"
#include "internal/service/exam/scoring_engine.h"

namespace exam {

ScoringPool::ScoringPool(std::shared_ptr<DefaultScoringEngine> engine, int workers)
    : engine_(std::move(engine)), workers_(std::max(1, workers)) {}

ScoringPool::~ScoringPool() { Stop(); }

void ScoringPool::Start() {
  {
    std::lock_guard lk(mu_);
    // A second Start while threads run does nothing; resetting `stopping_` lets a stopped pool
    // start again.
    if (!threads_.empty()) return;
    stopping_ = false;
  }
  // A failed read of the pending table is only logged: the workers still start, and the idle
  // rescan retries the query later.
  try {
    // Runs outside the lock because it takes `mu_` itself and waits on a database query.
    QueuePendingRows();
  } catch (const std::exception& e) {
    logger::PrintWarning(std::string("Antrean penilaian belum terbaca: ") + e.what());
  }
  std::lock_guard lk(mu_);
  for (int i = 0; i < workers_; ++i) threads_.emplace_back([this] { Work(); });
}

void ScoringPool::QueuePendingRows() {
  auto ids = engine_->db().Run([](pqxx::transaction_base& tx) { return repository::exam::PendingScorings(tx); });
  std::lock_guard lk(mu_);
  // Recording the scan time here pushes the next idle rescan back by a full 60 seconds.
  last_scan_ = std::chrono::steady_clock::now();
  for (auto id : ids) {
    // A false insert means the id is already queued or in hand, so a row seen again by a rescan is
    // not added twice.
    if (queued_.insert(id).second) queue_.push_back(id);
  }
  cv_.notify_all();
}

void ScoringPool::Enqueue(std::uint64_t session_id) {
  std::lock_guard lk(mu_);
  if (queued_.insert(session_id).second) {
    queue_.push_back(session_id);
    cv_.notify_one();
  } else if (in_hand_ids_.count(session_id)) {
    again_.insert(session_id);  // finished again while its scoring runs
  }
}

void ScoringPool::Stop() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lk(mu_);
    stopping_ = true;
    // The threads are taken under the lock but joined outside it, because each worker needs `mu_`
    // to see `stopping_` and return.
    threads.swap(threads_);
  }
  cv_.notify_all();
  // Wakes WaitScored callers, whose predicate also accepts `stopping_`.
  batch_done_cv_.notify_all();
  for (auto& t : threads) t.join();
}

std::size_t ScoringPool::Backlog() {
  std::lock_guard lk(mu_);
  return queue_.size() + in_hand_;
}

bool ScoringPool::WaitIdle(std::chrono::milliseconds timeout) {
  std::unique_lock lk(mu_);
  return idle_cv_.wait_for(lk, timeout, [&] { return queue_.empty() && in_hand_ == 0; });
}

bool ScoringPool::WaitScored(std::uint64_t session_id, std::chrono::milliseconds timeout) {
  std::unique_lock lk(mu_);
  return batch_done_cv_.wait_for(lk, timeout, [&] { return stopping_ || queued_.count(session_id) == 0; });
}

void ScoringPool::Work() {
  auto pause = std::chrono::milliseconds(500);
  while (true) {
    std::vector<std::uint64_t> batch;
    bool rescan = false;
    {
      std::unique_lock lk(mu_);
      // The 60-second timeout is what drives the periodic rescan while the queue stays empty.
      cv_.wait_for(lk, std::chrono::seconds(60), [&] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      if (queue_.empty()) {
        auto now = std::chrono::steady_clock::now();
        // With the last scan at t=0, a worker waking at t=60s claims the rescan; one waking at
        // t=61s sees 1s and waits again.
        rescan = now - last_scan_ >= std::chrono::seconds(60);
        // One worker claims the rescan; the others go back to waiting instead
        // of each opening a connection for the same query.
        if (rescan) last_scan_ = now;
      } else {
        while (!queue_.empty() && batch.size() < kBatch) {
          batch.push_back(queue_.front());
          in_hand_ids_.insert(queue_.front());
          queue_.pop_front();
        }
        // Counted before unlocking, so Backlog and WaitIdle never see the batch as finished early.
        in_hand_ += batch.size();
      }
    }
    if (rescan) {
      try {
        QueuePendingRows();
      } catch (const std::exception&) {
      }
      continue;
    }
    if (batch.empty()) continue;  // woken with nothing to do: no transaction for nothing
    std::vector<std::uint64_t> failed;
    // The whole batch goes first as one call; only if it throws is each id retried on its own.
    try {
      engine_->ScorePending(batch);
    } catch (const std::exception& e) {
      // One session must not hold back the others: score them one by one.
      for (auto id : batch) {
        try {
          engine_->ScorePending({id});
        } catch (const std::exception&) {
          failed.push_back(id);
        }
      }
      if (!failed.empty())
        logger::PrintWarning("Penilaian " + std::to_string(failed.size()) +
                             " sesi ujian tertunda, dicoba lagi: " + e.what());
    }
    const bool ok = failed.empty();
    if (ok) pause = std::chrono::milliseconds(500);
    {
      std::lock_guard lk(mu_);
      in_hand_ -= batch.size();
      for (auto id : batch) {
        in_hand_ids_.erase(id);
        // An id goes back into the queue if it failed alone or was enqueued again meanwhile;
        // erasing from `again_` consumes that mark.
        bool retry = std::find(failed.begin(), failed.end(), id) != failed.end() || again_.erase(id) > 0;
        if (retry)
          queue_.push_back(id);  // still in queued_
        else
          queued_.erase(id);
      }
      if (!queue_.empty()) cv_.notify_one();
      if (queue_.empty() && in_hand_ == 0) idle_cv_.notify_all();
      batch_done_cv_.notify_all();
    }
    if (!ok) {
      std::unique_lock lk(mu_);
      // Waiting on `cv_` with a `stopping_` predicate lets Stop cut the pause short. The pause is
      // per worker: 500, 1000, 2000 ms and so on, capped at 10000 ms, and reset to 500 by a batch
      // with no failures.
      cv_.wait_for(lk, pause, [&] { return stopping_; });
      pause = std::min(pause * 2, std::chrono::milliseconds(10000));
    }
  }
}

}  // namespace exam
