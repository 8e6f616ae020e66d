#pragma once
// Memory the server's allocator holds but no longer uses, given back to the
// system. glibc's malloc keeps freed memory in its arenas (one per thread
// that allocated), so after a large import, a large answer or a refused body
// the process would stay as large as its peak. Three things keep it close
// to its resting size:
//
//   memory::TuneAllocator();   // at start: blocks of 1 MiB and more are mapped
//                              // apart and unmapped when freed
//   memory::GiveBack();        // after large work, on the worker that did it
//   memory::Trimmer trimmer;   // a thread that gives back whenever the
//                              // resident size grew past a mark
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

class Trimmer {
 public:
  // Every period, gives back when the resident size is more than growth
  // above what it was after the last give-back.
  explicit Trimmer(std::chrono::milliseconds period = std::chrono::milliseconds(1000),
                   std::uint64_t growth = 16ull << 20);
  ~Trimmer();
  Trimmer(const Trimmer&) = delete;
  Trimmer& operator=(const Trimmer&) = delete;

 private:
  void Run();

  std::chrono::milliseconds period_;
  std::uint64_t growth_;
  std::mutex mu_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace memory
