#pragma once
// Writes the live answers of running sessions to their rows: every interval
// (EXAM_FLUSH_INTERVAL) the sessions changed since their last write, in
// set-wise batches, and everything once more when the server stops. It also
// drops sessions that have been idle for a long time and are written.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace exam {

class LiveSessions;

class AnswerFlusher {
 public:
  AnswerFlusher(std::shared_ptr<LiveSessions> live, std::chrono::milliseconds interval);
  ~AnswerFlusher();
  AnswerFlusher(const AnswerFlusher&) = delete;
  AnswerFlusher& operator=(const AnswerFlusher&) = delete;

  void Start();
  // Stops the timer, then writes every unwritten change, retrying for at most
  // `patience` while the database is away. Returns whether all was written.
  bool Stop(std::chrono::seconds patience);
  // Writes every change made before the call now (a planned restart: update,
  // restore; students may go on syncing meanwhile); retries for at most
  // `patience`. Returns whether all of it was written.
  bool FlushAll(std::chrono::seconds patience);
  // FlushAll, then no flush runs until the returned lock is released (a
  // restore or reset replaces the rows the live state would be written to).
  // Empty when not everything could be written within `patience`.
  std::unique_lock<std::mutex> FlushAndHold(std::chrono::seconds patience);

 private:
  void Loop();

  std::shared_ptr<LiveSessions> live_;
  std::chrono::milliseconds interval_;
  std::mutex mu_;
  std::mutex flush_mu_;  // one flush at a time
  std::condition_variable cv_;
  bool stopping_ = false;
  bool warned_ = false;
  std::thread thread_;
};

}  // namespace exam
