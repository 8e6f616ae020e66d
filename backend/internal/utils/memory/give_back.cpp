#include "internal/utils/memory/give_back.h"

#include <malloc.h>
#include <unistd.h>

#include <cstdio>

namespace memory {

void TuneAllocator() {
  // Fixed thresholds (setting them turns off glibc's own raising of them,
  // which after one large free keeps every later block of that size in the
  // heap for good).
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  mallopt(M_TRIM_THRESHOLD, 8 << 20);
}

void GiveBack() { malloc_trim(0); }

std::uint64_t ResidentBytes() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  unsigned long long size = 0, resident = 0;
  const int n = std::fscanf(f, "%llu %llu", &size, &resident);
  std::fclose(f);
  if (n != 2) return 0;
  return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

Trimmer::Trimmer(std::chrono::milliseconds period, std::uint64_t growth)
    : period_(period), growth_(growth), thread_([this] { Run(); }) {}

Trimmer::~Trimmer() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void Trimmer::Run() {
  std::uint64_t mark = ResidentBytes();
  std::unique_lock lock(mu_);
  while (!wake_.wait_for(lock, period_, [this] { return stop_; })) {
    const std::uint64_t now = ResidentBytes();
    if (now > mark + growth_) {
      GiveBack();
      mark = ResidentBytes();
    } else if (now < mark) {
      mark = now;
    }
  }
}

}  // namespace memory
