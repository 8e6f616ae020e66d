// The short hold of a student's account: a few failures within a minute from
// any number of addresses hold that account everywhere, for at most the
// minute, and nothing else (staff accounts, other students on the same
// addresses).

#include "internal/service/auth/login_throttle.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using namespace std::chrono_literals;

struct Moving {
  model::Time now = model::DateUTC(2026, 3, 2) + 8h;
};

// One attempt that fails; the wait when the throttle held it instead.
std::optional<std::chrono::seconds> Fail(auth::LoginThrottle& t, const std::string& account,
                                         const std::string& address) {
  try {
    auth::LoginAttempt attempt(&t, account, address);
    attempt.Failed();
    return std::nullopt;
  } catch (const auth::LoginThrottled& held) {
    return held.wait;
  }
}

TEST(LoginThrottle, AStudentsAccountIsHeldBrieflyAfterFailuresFromManyAddresses) {
  auto clock = std::make_shared<Moving>();
  auth::LoginThrottle throttle({}, [clock] { return clock->now; });
  const std::string ani = auth::StudentThrottleKey("S01");
  const std::string budi = auth::StudentThrottleKey("S02");
  const std::string guru = auth::StaffThrottleKey("guru@sekolah.id");
  auto from = [](int i) { return "10.1." + std::to_string(i) + ".1"; };

  // Ten failures, a second apart, each from an address of its own.
  for (int i = 0; i < 10; ++i) {
    EXPECT_FALSE(Fail(throttle, ani, from(i))) << i;
    EXPECT_FALSE(Fail(throttle, guru, from(i))) << i;
    clock->now += 1s;
  }
  // The account is held from any address, also a new one, until the first
  // failure is a minute old; the same guesses at a staff account are not.
  const auto held = Fail(throttle, ani, "10.9.9.9");
  ASSERT_TRUE(held);
  EXPECT_EQ(*held, 50s);
  EXPECT_FALSE(Fail(throttle, guru, "10.9.9.9"));
  // Another student behind the same addresses is not held.
  EXPECT_FALSE(Fail(throttle, budi, from(3)));
  // Once the minute has passed the owner is let in again.
  clock->now += 50s;
  EXPECT_FALSE(Fail(throttle, ani, "10.9.9.9"));
}

}  // namespace
