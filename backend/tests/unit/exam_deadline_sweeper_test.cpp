// The deadline sweep: every overdue session is ended, one that cannot be
// ended keeps no other running, the moment asked for is now less the grace,
// and a restore or reset holding the students' exam writes skips the sweep.

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "internal/service/exam/deadline_sweeper.h"
#include "internal/service/exam/write_gate.h"

namespace {

using namespace std::chrono_literals;

TEST(ExamDeadlineSweeper, EndsEveryOverdueSessionWhateverOneOfThemDoes) {
  const model::Time now = model::Now();
  std::vector<std::uint64_t> ended, tried;
  model::Time asked{};
  auto gate = std::make_shared<exam::WriteGate>();
  exam::DeadlineSweeper sweeper(
      [&](model::Time before) {
        asked = before;
        return std::vector<std::uint64_t>{1, 2, 3, 4};
      },
      [&](std::uint64_t id) {
        tried.push_back(id);
        if (id == 2) throw std::runtime_error("database away");
        if (id == 3) return false;  // finished meanwhile by its device
        ended.push_back(id);
        return true;
      },
      gate, exam::DeadlineSweeper::Options{.grace = 60s, .interval = 1h, .clock = [now] { return now; }});

  EXPECT_THROW(sweeper.SweepOnce(), std::runtime_error) << "a failure is told";
  EXPECT_EQ(asked, now - 60s);
  EXPECT_EQ(tried, (std::vector<std::uint64_t>{1, 2, 3, 4}));
  EXPECT_EQ(ended, (std::vector<std::uint64_t>{1, 4})) << "the one that failed kept no other running";

  // A restore holds the students' writes: the sweep waits for the next turn.
  tried.clear();
  gate->Hold();
  EXPECT_EQ(sweeper.SweepOnce(), 0u);
  EXPECT_TRUE(tried.empty());
  gate->Release();
}

}  // namespace
