// When the memory trimmer gives back: on growth past its mark, and after a
// flood of work ends (the resident size stays high though nothing grows),
// with tries spaced out while the server stays large for good.

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "internal/utils/memory/give_back.h"

namespace {

using memory::TrimPolicy;
using namespace std::chrono_literals;
constexpr std::uint64_t MiB = 1ull << 20;

// Moves the clock a second at a time through steps of the server's life and
// gives back as the policy asks; returns the seconds at which it gave back.
struct Step {
  int seconds;             // how long the step lasts
  std::uint64_t resident;  // the resident size as the step begins
  std::uint64_t after;     // what a give-back during the step leaves
};
std::vector<int> GiveBacks(const std::vector<Step>& steps) {
  TrimPolicy::Limits limits;
  limits.growth = 16 * MiB;
  limits.settle = 2s;
  limits.longest = 16s;
  auto now = TrimPolicy::Clock::time_point{};
  TrimPolicy policy(limits, now, steps.front().resident);
  std::vector<int> at;
  int t = 0;
  for (const auto& s : steps) {
    std::uint64_t resident = s.resident;
    for (int i = 0; i < s.seconds; ++i) {
      ++t;
      now += 1s;
      if (!policy.Due(now, resident)) continue;
      at.push_back(t);
      policy.GaveBack(now, resident, s.after);
      resident = s.after;
    }
  }
  return at;
}

TEST(MemoryTrim, GivesBackOnGrowthAndAgainOnceAFloodEnds) {
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::vector<int> expected;
  };
  const std::vector<Case> cases = {
      {"at rest nothing is given back", {{1, 100 * MiB, 100 * MiB}, {30, 110 * MiB, 110 * MiB}}, {}},
      // Growth past the mark gives back at once; what the flood holds stays
      // in use, so the mark moves up and the size stays.
      {"a flood, then its end",
       {{1, 100 * MiB, 100 * MiB}, {3, 600 * MiB, 600 * MiB}, {10, 600 * MiB, 105 * MiB}},
       // 2: growth; the try 2 s later finds the flood still under way, so
       // the next waits 4 s; the flood ended at 5, and the try at 8 brings
       // the size back to rest.
       {2, 4, 8}},
      {"a server larger for good tries less and less often",
       {{1, 100 * MiB, 100 * MiB}, {1, 300 * MiB, 300 * MiB}, {60, 300 * MiB, 300 * MiB}},
       // Growth at 2, then tries 2, 4, 8, 16 and 16 s apart.
       {2, 4, 8, 16, 32, 48}},
      {"a size that comes down by itself needs no give-back",
       {{1, 100 * MiB, 100 * MiB}, {1, 300 * MiB, 300 * MiB}, {1, 300 * MiB, 300 * MiB}, {20, 101 * MiB, 101 * MiB}},
       {2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(GiveBacks(c.steps), c.expected);
  }
}

}  // namespace
