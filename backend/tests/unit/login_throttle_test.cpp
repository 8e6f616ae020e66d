// Failed logins cost the guessing client short, growing waits at that
// account; an account guessed at from anywhere is held for about a minute,
// except for its own marked device; a hold can be lifted; and nothing a client
// does at one account costs another account anything.

#include "internal/service/auth/login_throttle.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace login_throttle_test {

using namespace std::chrono_literals;

struct Moving {
  model::Time now = model::DateUTC(2026, 3, 2) + 8h;
};

// One attempt that fails; the wait when the throttle held it instead.
std::optional<std::chrono::seconds> Fail(auth::LoginThrottle& t, const std::string& account, const std::string& address,
                                         bool marked = false) {
  try {
    auth::LoginAttempt attempt(&t, account, {address, marked});
    attempt.Failed();
    return std::nullopt;
  } catch (const auth::LoginThrottled& held) {
    return held.wait;
  }
}

// One attempt that succeeds; false when the throttle held it.
bool Pass(auth::LoginThrottle& t, const std::string& account, const std::string& address, bool marked = false) {
  try {
    auth::LoginAttempt attempt(&t, account, {address, marked});
    attempt.Succeeded();
    return true;
  } catch (const auth::LoginThrottled&) {
    return false;
  }
}

class LoginThrottleTest : public ::testing::Test {
 protected:
  std::shared_ptr<Moving> clock_ = std::make_shared<Moving>();
  auth::LoginThrottle throttle_{{}, [c = clock_] { return c->now; }};
  const std::string ani_ = auth::StudentThrottleKey("S01");
  const std::string budi_ = auth::StudentThrottleKey("S02");
  const std::string guru_ = auth::StaffThrottleKey("Guru@Sekolah.id");
};

TEST_F(LoginThrottleTest, AClientWaitsLongerAfterEachFailureAtAnAccountUpToHalfAMinute) {
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(Fail(throttle_, guru_, "10.0.0.1")) << i;
  // From the fourth attempt on: 1 s, 2 s, 4 s, ... after the latest failure.
  for (auto step : {1s, 2s, 4s, 8s, 16s, 30s, 30s}) {
    EXPECT_EQ(Fail(throttle_, guru_, "10.0.0.1"), step);
    // The account's own hold (five within a minute) is over by then.
    clock_->now += std::max<std::chrono::seconds>(step, 60s);
    EXPECT_FALSE(Fail(throttle_, guru_, "10.0.0.1")) << step.count();
  }
  // Another address, or another account from this one, never waits for it.
  EXPECT_TRUE(Pass(throttle_, guru_, "10.0.0.2"));
  EXPECT_TRUE(Pass(throttle_, budi_, "10.0.0.1"));
  // The failures leave the window after fifteen minutes.
  clock_->now += 15min;
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(Fail(throttle_, guru_, "10.0.0.1")) << i;
  // A right password ends the client's waits at once.
  clock_->now += 1s;
  EXPECT_TRUE(Pass(throttle_, guru_, "10.0.0.1"));
  EXPECT_FALSE(Fail(throttle_, guru_, "10.0.0.1"));
}

TEST_F(LoginThrottleTest, AnAccountGuessedFromManyAddressesIsHeldForAMinuteExceptForItsOwnDevice) {
  auto from = [](int i) { return "10.1." + std::to_string(i) + ".1"; };
  // Five failures, a second apart, each from an address of its own.
  for (int i = 0; i < 5; ++i) {
    EXPECT_FALSE(Fail(throttle_, ani_, from(i))) << i;
    clock_->now += 1s;
  }
  // Held for every client without the mark until the first is a minute old,
  // the right password too; the same failures never hold another account.
  EXPECT_EQ(Fail(throttle_, ani_, "10.9.9.9"), 55s);
  EXPECT_FALSE(Pass(throttle_, ani_, "10.9.9.9"));
  EXPECT_TRUE(Pass(throttle_, budi_, from(3)));
  // The owner's marked device goes in; its failures are its own to wait for.
  EXPECT_TRUE(Pass(throttle_, ani_, "10.9.9.9", true));
  ASSERT_EQ(throttle_.Holds().size(), 1u);
  EXPECT_EQ(throttle_.Holds()[0].account, ani_);
  EXPECT_EQ(throttle_.Holds()[0].wait, 55s);
  // Once the minute has passed the owner is let in from anywhere.
  clock_->now += 55s;
  EXPECT_TRUE(Pass(throttle_, ani_, "10.9.9.9"));
  EXPECT_TRUE(throttle_.Holds().empty());
}

TEST_F(LoginThrottleTest, LiftingAHoldLetsTheOwnerInAtOnce) {
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(Fail(throttle_, ani_, "10.2.0." + std::to_string(i))) << i;
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(Fail(throttle_, budi_, "10.2.0.1")) << i;
  EXPECT_TRUE(Fail(throttle_, ani_, "10.2.0.1"));
  EXPECT_TRUE(Fail(throttle_, budi_, "10.2.0.1"));
  EXPECT_TRUE(throttle_.Lift(ani_));
  EXPECT_TRUE(Pass(throttle_, ani_, "10.2.0.1"));
  // A client's waits are lifted too; an account with neither says so.
  EXPECT_TRUE(throttle_.Lift(budi_));
  EXPECT_TRUE(Pass(throttle_, budi_, "10.2.0.1"));
  EXPECT_FALSE(throttle_.Lift(guru_));
}

TEST_F(LoginThrottleTest, TheOwnersOwnMistakesStopCountingOnceHeGetsIn) {
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(Fail(throttle_, ani_, "10.3.0.1")) << i;
  clock_->now += 1s;
  EXPECT_TRUE(Pass(throttle_, ani_, "10.3.0.1"));
  // With his three, two failures elsewhere would have made the five of a hold.
  EXPECT_FALSE(Fail(throttle_, ani_, "10.3.0.2"));
  EXPECT_FALSE(Fail(throttle_, ani_, "10.3.0.3"));
  EXPECT_TRUE(Pass(throttle_, ani_, "10.3.0.4"));
}

TEST_F(LoginThrottleTest, FailuresAtMadeUpAccountsFromTheSchoolsAddressHoldNoOneElse) {
  // Three hundred made-up accounts from the address every student shares,
  // each tried three times.
  for (int i = 0; i < 300; ++i)
    for (int k = 0; k < 3; ++k)
      EXPECT_FALSE(Fail(throttle_, auth::StudentThrottleKey("X" + std::to_string(i)), "203.0.113.7"));
  EXPECT_TRUE(Pass(throttle_, ani_, "203.0.113.7"));
  EXPECT_TRUE(Pass(throttle_, guru_, "203.0.113.7"));
  EXPECT_TRUE(Pass(throttle_, auth::StaffThrottleKey("admin@sekolah.local"), "203.0.113.7"));
}

TEST(LoginThrottleKeys, NameTheKindAndLogin) {
  const auto staff = auth::NameOfThrottleKey(auth::StaffThrottleKey("Guru@Sekolah.ID"));
  EXPECT_EQ(staff.kind, "staff");
  EXPECT_EQ(staff.login, "guru@sekolah.id");
  const auto student = auth::NameOfThrottleKey(auth::StudentThrottleKey("S-01"));
  EXPECT_EQ(student.kind, "student");
  EXPECT_EQ(student.login, "S-01");
}

}  // namespace login_throttle_test
