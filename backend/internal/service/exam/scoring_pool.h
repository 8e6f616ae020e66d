#pragma once
// The scoring of finished sessions, off the request path: a bounded set of
// workers (EXAM_SCORING_WORKERS) takes session ids from one queue and scores
// them in batches, each batch one transaction that also removes the batch's
// rows from pending_scorings.
//
// The finish writes a pending_scorings row in its own transaction before it
// answers, so a scoring that is lost to a crash is found again at start-up
// (Start queues every row). A batch that fails (the database away) goes back
// into the queue after a pause; its rows stay in the table meanwhile.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <vector>

namespace exam {

class DefaultScoringEngine;

class ScoringPool {
 public:
  ScoringPool(std::shared_ptr<DefaultScoringEngine> engine, int workers);
  ~ScoringPool();
  ScoringPool(const ScoringPool&) = delete;
  ScoringPool& operator=(const ScoringPool&) = delete;

  // Starts the workers, and queues every session left in pending_scorings
  // (again every minute while the queue is empty, so nothing waits forever).
  void Start();
  // Queues one finished session (once, however often it is queued).
  void Enqueue(std::uint64_t session_id);
  // Lets the workers finish the batches in hand and stops them; what is still
  // queued stays in pending_scorings for the next start.
  void Stop();

  // Sessions queued or in hand.
  std::size_t Backlog();
  // Waits until nothing is queued or in hand; false on timeout.
  bool WaitIdle(std::chrono::milliseconds timeout);
  // Waits until this session is neither queued nor in hand (scored, or never
  // queued); false on timeout.
  bool WaitScored(std::uint64_t session_id, std::chrono::milliseconds timeout);

  static constexpr std::size_t kBatch = 64;

 private:
  void Work();
  void QueuePendingRows();

  std::shared_ptr<DefaultScoringEngine> engine_;
  int workers_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::condition_variable idle_cv_;
  std::condition_variable batch_done_cv_;  // a batch left the workers' hands
  std::deque<std::uint64_t> queue_;
  std::unordered_set<std::uint64_t> queued_;  // queued or in hand
  std::unordered_set<std::uint64_t> in_hand_ids_;
  std::unordered_set<std::uint64_t> again_;  // finished again while in hand
  std::size_t in_hand_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
  std::chrono::steady_clock::time_point last_scan_{};
};

}  // namespace exam
