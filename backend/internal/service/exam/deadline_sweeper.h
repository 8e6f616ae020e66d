#pragma once
// Ends the sessions whose time is over, whatever their devices do.
//
// A runner finishes its exam itself at 00:00, and a device's request after
// deadline + grace ends the session as a time-out. A device that went silent
// (a phone switched off, a closed tab) or that only sends empty syncs would
// leave its session running and unscored until a proctor stopped it. The
// sweep ends such sessions: every interval (EXAM_DEADLINE_SWEEP) one
// statement reads the running sessions past deadline + grace (an index holds
// the running rows only, so finished sessions cost nothing), and each is
// ended through the runner's own time-out finish under its session lock
// (ExamSubmissionService::EndTimedOut): the answers the server holds are
// written with the finished status and a pending-scoring row, and the
// scoring pool scores it. A session finished meanwhile by its device, a
// proctor or another sweep is left alone, so each ends once.
//
// The first sweep runs at start, so sessions whose time ran out while the
// server was down are ended then. A sweep waits while a restore or reset
// holds the students' exam writes (WriteGate), and one that fails (the
// database away) is tried again at the next interval.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "internal/model/timeutil.h"

namespace database {
class DB;
}

namespace exam {

class ExamSubmissionService;
class WriteGate;

class DeadlineSweeper {
 public:
  struct Options {
    // How long after its deadline a session still counts as running.
    std::chrono::nanoseconds grace = std::chrono::seconds(60);
    // Time between sweeps.
    std::chrono::milliseconds interval = std::chrono::seconds(15);
    model::Clock clock = model::SystemClock();
  };

  // The sessions past a moment's deadline (the database's read, replaceable
  // in tests); `end` ends one (EndTimedOut).
  using Overdue = std::function<std::vector<std::uint64_t>(model::Time before)>;
  using End = std::function<bool(std::uint64_t session_id)>;

  DeadlineSweeper(std::shared_ptr<database::DB> db, std::shared_ptr<ExamSubmissionService> submission,
                  std::shared_ptr<WriteGate> gate, Options options);
  DeadlineSweeper(Overdue overdue, End end, std::shared_ptr<WriteGate> gate, Options options);
  ~DeadlineSweeper();
  DeadlineSweeper(const DeadlineSweeper&) = delete;
  DeadlineSweeper& operator=(const DeadlineSweeper&) = delete;

  // Sweeps at once, then every interval, on a thread of its own.
  void Start();
  // Lets the sweep under way end the session in hand and stops.
  void Stop();

  // One sweep: ends every running session past deadline + grace; returns
  // how many it ended. Throws when the sessions cannot be read.
  std::size_t SweepOnce();

 private:
  void Loop();

  Overdue overdue_;
  End end_;
  std::shared_ptr<WriteGate> gate_;
  Options opt_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  bool warned_ = false;
  std::thread thread_;
};

}  // namespace exam
