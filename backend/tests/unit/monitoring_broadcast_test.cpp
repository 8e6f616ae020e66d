// A schedule's announcement list: what a send and a withdrawal leave, with the
// clock handed in.

#include <gtest/gtest.h>

#include "internal/service/analytics/exam_token.h"
#include "internal/service/analytics/monitoring_action_service.h"
#include "internal/service/errors.h"

namespace {

using analytics::BroadcastInput;
using exam::BroadcastBoard;

// The epoch is fixed at 1,800,000,000 s, which is 1,800,000,000,000,000,000 ns, so ids built from
// the clock are predictable.
model::Time At(int seconds) { return model::Time(std::chrono::seconds(1'800'000'000 + seconds)); }

// Makes a message against the current list, then returns a new list with it appended and the
// expired entries dropped.
BroadcastBoard::List Send(const BroadcastBoard::List& list, const std::string& title, int duration, model::Time now) {
  BroadcastInput in;
  in.title = title;
  in.message = "isi";
  in.duration_seconds = duration;
  return analytics::WithBroadcast(list, analytics::MakeBroadcast(7, in, now, list), now);
}

TEST(MonitoringBroadcast, DefaultsAndIds) {
  BroadcastInput in;
  in.title = "  Judul  ";
  in.message = "Pesan";
  // Unset level, display type and duration take warning, banner and 15 s, and expiry is the
  // creation time plus the duration.
  const auto m = analytics::MakeBroadcast(7, in, At(0), {});
  EXPECT_EQ(m.level, "warning");
  EXPECT_EQ(m.display_type, "banner");
  EXPECT_EQ(m.duration_seconds, 15);
  EXPECT_EQ(m.title, "  Judul  ");  // as sent
  EXPECT_EQ(m.expires_at - m.created_at, std::chrono::seconds(15));
  EXPECT_EQ(m.id, "bc_7_1800000000000000000");
  in.level = "danger";
  in.display_type = "modal";
  // A negative duration falls back to 15 s.
  in.duration_seconds = -4;
  // The earlier message is passed in as the list, so the new id can be placed after it.
  const auto n = analytics::MakeBroadcast(7, in, At(0), {std::make_shared<const exam::BroadcastMessage>(m)});
  EXPECT_EQ(n.level, "danger");
  EXPECT_EQ(n.display_type, "modal");
  EXPECT_EQ(n.duration_seconds, 15);
  // Sent within the same instant as the newest: just after it, another id.
  EXPECT_EQ(n.id, "bc_7_1800000000000000001");
}

TEST(MonitoringBroadcast, SendsKeepOrderAndDropTheExpired) {
  BroadcastBoard::List list;
  list = Send(list, "a", 10, At(0));
  list = Send(list, "b", 100, At(1));
  list = Send(list, "c", 100, At(2));
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]->title, "a");
  EXPECT_EQ(list[2]->title, "c");
  // "a" has run out at 10 s: the next send leaves it out.
  list = Send(list, "d", 100, At(10));
  // After the send at 10 s the list holds b, c and d.
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]->title, "b");
  // The objects of the earlier list are shared, never changed.
  const auto before = list;
  list = Send(list, "e", 5, At(11));
  // Pointer equality shows that surviving entries are the same objects, not copies.
  EXPECT_EQ(before[0].get(), list[0].get());
}

TEST(MonitoringBroadcast, AWithdrawalDropsTheOneAndTheExpired) {
  BroadcastBoard::List list;
  list = Send(list, "a", 5, At(0));
  list = Send(list, "b", 100, At(1));
  list = Send(list, "c", 100, At(2));
  const std::string b = list[1]->id;
  // At 20 s, a (5 s) has run out and b is withdrawn, which leaves only c.
  auto after = analytics::WithoutBroadcast(list, b, At(20));
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0]->title, "c");
  // An unknown id still drops the expired ones.
  EXPECT_EQ(analytics::WithoutBroadcast(list, "bc_0_0", At(20)).size(), 2u);
  EXPECT_TRUE(analytics::WithoutBroadcast({}, "x", At(0)).empty());
}

TEST(MonitoringBroadcast, ItsLifeEndsWithTheExam) {
  using std::chrono::milliseconds;
  struct Case {
    std::int64_t asked;
    milliseconds exam_left;
    std::int64_t expected;  // 0: refused, the exam has ended
  };
  // The requested length is capped by the exam time left, truncated to whole seconds: 7,200,000 ms
  // gives 7200 and 30,900 ms gives 30. 900 ms or less gives 0 and throws service::Error. A zero or
  // negative request means 15.
  const std::vector<Case> cases = {
      {60, milliseconds(3'600'000), 60},      {0, milliseconds(3'600'000), 15}, {-5, milliseconds(3'600'000), 15},
      {86400, milliseconds(7'200'000), 7200}, {60, milliseconds(30'900), 30},   {60, milliseconds(900), 0},
      {60, milliseconds(-10'000), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.asked) + " s asked, " + std::to_string(c.exam_left.count()) + " ms left");
    if (c.expected > 0) {
      EXPECT_EQ(analytics::BroadcastSeconds(c.asked, At(0), At(0) + c.exam_left), c.expected);
    } else {
      EXPECT_THROW(analytics::BroadcastSeconds(c.asked, At(0), At(0) + c.exam_left), service::Error);
    }
  }
}

TEST(MonitoringToken, LifeSetting) {
  // Only digits with an optional plus sign count. Missing, empty, non-numeric, zero, negative,
  // blank-led or suffixed values give 15; "1" gives 1.
  const std::vector<std::pair<std::optional<std::string>, std::int64_t>> cases = {
      {std::nullopt, 15}, {"", 15},    {"abc", 15}, {"0", 15},   {"-5", 15},
      {"30", 30},         {"+20", 20}, {" 30", 15}, {"30m", 15}, {"1", 1}};
  for (const auto& [value, want] : cases) EXPECT_EQ(analytics::TokenLifeMinutes(value), want) << value.value_or("-");
}

}  // namespace
