#include "internal/utils/memory/give_back.h"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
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

TrimPolicy::TrimPolicy(Limits limits, Clock::time_point now, std::uint64_t resident)
    : limits_(limits), mark_(resident), rest_(resident), wait_(limits.settle), next_(now + limits.settle) {}

bool TrimPolicy::Due(Clock::time_point now, std::uint64_t resident) {
  if (resident > mark_ + limits_.growth) return true;
  if (resident < mark_) mark_ = resident;
  return resident > rest_ + limits_.growth && now >= next_;
}

void TrimPolicy::GaveBack(Clock::time_point now, std::uint64_t before, std::uint64_t after) {
  // Much given back, or grown (the work that grew is still under way and may
  // end any moment): the next try comes soon. A try that found little waits
  // twice as long as the last.
  const bool grown = before > mark_ + limits_.growth;
  wait_ = before > after + limits_.growth || grown ? limits_.settle : std::min(wait_ * 2, limits_.longest);
  mark_ = after;
  if (after < rest_) rest_ = after;
  next_ = now + wait_;
}

Trimmer::Trimmer(std::chrono::milliseconds period, TrimPolicy::Limits limits)
    : period_(period), limits_(limits), thread_([this] { Run(); }) {}

Trimmer::~Trimmer() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void Trimmer::Run() {
  TrimPolicy policy(limits_, TrimPolicy::Clock::now(), ResidentBytes());
  std::unique_lock lock(mu_);
  while (!wake_.wait_for(lock, period_, [this] { return stop_; })) {
    const std::uint64_t now = ResidentBytes();
    if (!policy.Due(TrimPolicy::Clock::now(), now)) continue;
    GiveBack();
    policy.GaveBack(TrimPolicy::Clock::now(), now, ResidentBytes());
  }
}

}  // namespace memory
