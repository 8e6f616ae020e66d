#pragma once
// Memory the server's allocator holds but no longer uses, given back to the
// system. glibc's malloc keeps freed memory in its arenas (one per thread
// that allocated), so after a large import, a large answer, a refused body
// or a flood of connections the process would stay as large as its peak.
// Three things keep it close to its resting size:
//
//   memory::TuneAllocator();   // at start: blocks of 1 MiB and more are mapped
//                              // apart and unmapped when freed
//   memory::GiveBack();        // after large work, on the worker that did it
//   memory::Trimmer trimmer;   // a thread that gives back when the resident
//                              // size grew past a mark, and again while it
//                              // stays above its resting size
//
// ResidentBytes reads the resident size from /proc/self/statm.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace memory {

void TuneAllocator();
void GiveBack();
std::uint64_t ResidentBytes();

// When the trimmer gives back. Growth alone does not tell it: memory that a
// flood of work held is freed when the flood ends, and then the resident
// size stays where it was (nothing grows) until something gives it back. So
// besides a give-back whenever the resident size grew more than `growth`
// past the mark (the size after the last give-back), the trimmer gives back
// again every `settle` while the size stays more than `growth` above the
// resting size (the least it came down to after a give-back). A give-back
// that brings back less than `growth` doubles the wait before the next one,
// up to `longest` (a server that is larger for good tries now and then); one
// that brings back more, or growth, starts the waits again at `settle`.
class TrimPolicy {
 public:
  using Clock = std::chrono::steady_clock;
  struct Limits {
    std::uint64_t growth = 16ull << 20;
    std::chrono::milliseconds settle{2000};
    std::chrono::milliseconds longest{16000};
  };

  TrimPolicy(Limits limits, Clock::time_point now, std::uint64_t resident);

  // Whether to give back now, with the resident size read now.
  bool Due(Clock::time_point now, std::uint64_t resident);
  // A give-back ended at now: the resident size before and after it.
  void GaveBack(Clock::time_point now, std::uint64_t before, std::uint64_t after);

 private:
  Limits limits_;
  std::uint64_t mark_;
  std::uint64_t rest_;
  std::chrono::milliseconds wait_;
  Clock::time_point next_;
};

class Trimmer {
 public:
  // Every period, asks the policy whether to give back.
  explicit Trimmer(std::chrono::milliseconds period = std::chrono::milliseconds(1000), TrimPolicy::Limits limits = {});
  ~Trimmer();
  Trimmer(const Trimmer&) = delete;
  Trimmer& operator=(const Trimmer&) = delete;

 private:
  void Run();

  std::chrono::milliseconds period_;
  TrimPolicy::Limits limits_;
  std::mutex mu_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace memory
