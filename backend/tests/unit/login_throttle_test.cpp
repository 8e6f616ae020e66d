// Failed logins cost the guessing client short, growing waits at that
// account; an account guessed at from anywhere is held for about a minute,
// except for its own marked device and the addresses it logged in from that
// sent it no wrong password; a copied mark gives no more guesses from many addresses
// than from one; checks under way are no failures; a hold can be lifted;
// nothing a client does at one account costs another account anything; and
// the tables stay within their ceilings whatever is sent.

#include "internal/service/auth/login_throttle.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace login_throttle_test {

using namespace std::chrono_literals;

struct Moving {
  model::Time now = model::DateUTC(2026, 3, 2) + 8h;
};

// One attempt that fails; the wait when the throttle held it instead.
std::optional<std::chrono::seconds> Fail(auth::LoginThrottle& t, const std::string& account, const std::string& address,
                                         const std::string& mark = "") {
  try {
    t.BeginNow(account, {address, mark})->Failed();
    return std::nullopt;
  } catch (const auth::LoginThrottled& held) {
    return held.wait;
  }
}

// One attempt that succeeds; false when the throttle held it.
bool Pass(auth::LoginThrottle& t, const std::string& account, const std::string& address,
          const std::string& mark = "") {
  try {
    t.BeginNow(account, {address, mark})->Succeeded();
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
  // Five failures, a second apart, each from an address of its own outside
  // the school: the account is held for the minute.
  void HoldFromOutside(const std::string& account, int round = 0) {
    for (int i = 0; i < 5; ++i) {
      ASSERT_FALSE(Fail(throttle_, account, "198.51." + std::to_string(round) + "." + std::to_string(i))) << i;
      clock_->now += 1s;
    }
  }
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
  HoldFromOutside(ani_);
  // Held for every client without a way past it until the first failure is a
  // minute old, the right password too; the same failures never hold
  // another account.
  EXPECT_EQ(Fail(throttle_, ani_, "10.9.9.9"), 55s);
  EXPECT_FALSE(Pass(throttle_, ani_, "10.9.9.9"));
  EXPECT_TRUE(Pass(throttle_, budi_, "198.51.0.3"));
  // The owner's marked device goes in.
  EXPECT_TRUE(Pass(throttle_, ani_, "10.9.9.9", "1772438400"));
  ASSERT_EQ(throttle_.Holds().size(), 1u);
  EXPECT_EQ(throttle_.Holds()[0].account, ani_);
  EXPECT_EQ(throttle_.Holds()[0].wait, 55s);
  // Once the minute has passed the owner is let in from anywhere.
  clock_->now += 55s;
  EXPECT_TRUE(Pass(throttle_, ani_, "10.9.9.9"));
  EXPECT_TRUE(throttle_.Holds().empty());
}

// An address the account's own login succeeded from gets past its hold
// while it sent no wrong password for it; its first one costs it that, at
// that account only, and only for the window. Another account's login from
// the address (a classmate's, the guesser's own) buys it nothing.
TEST_F(LoginThrottleTest, AnAddressTheAccountLoggedInFromGetsPastItsHoldUntilItGuessesThatAccount) {
  const std::string school = "203.0.113.7";
  EXPECT_TRUE(Pass(throttle_, ani_, school));
  EXPECT_TRUE(Pass(throttle_, guru_, school));
  HoldFromOutside(ani_);
  EXPECT_FALSE(Pass(throttle_, ani_, "10.9.9.9"));
  EXPECT_TRUE(Pass(throttle_, ani_, school));
  // Guesses from there: the first is checked, then the hold stands for it
  // as for anyone; the other accounts that logged in from it are not touched.
  EXPECT_FALSE(Fail(throttle_, ani_, school));
  EXPECT_TRUE(Fail(throttle_, ani_, school));
  EXPECT_FALSE(Pass(throttle_, ani_, school));
  HoldFromOutside(guru_);
  EXPECT_TRUE(Pass(throttle_, guru_, school));
  // The failure leaves the window, and the way past comes back.
  clock_->now += 15min;
  HoldFromOutside(ani_, 2);
  EXPECT_TRUE(Pass(throttle_, ani_, school));
  // A day without a login of the account from it, and it has no way past.
  clock_->now += 25h;
  HoldFromOutside(ani_, 3);
  EXPECT_FALSE(Pass(throttle_, ani_, school));
}

// A student logs in rightly as himself from many addresses of his own: none
// of them gets past a classmate's or an administrator's hold, and none of
// his attempts there (nor at made-up accounts) is weighed as the school's.
TEST_F(LoginThrottleTest, OnesOwnLoginBuysAnAddressNothingAtAnotherAccount) {
  const std::string admin = auth::StaffThrottleKey("admin@sekolah.local");
  std::vector<std::string> mine;
  for (int i = 0; i < 20; ++i) {
    mine.push_back("10.77.0." + std::to_string(i));
    ASSERT_TRUE(Pass(throttle_, budi_, mine.back()));
  }
  HoldFromOutside(ani_);
  HoldFromOutside(admin, 1);
  for (const auto& address : mine) {
    EXPECT_FALSE(Pass(throttle_, ani_, address)) << address;
    EXPECT_FALSE(Pass(throttle_, admin, address)) << address;
    auto own = throttle_.BeginNow(budi_, {address, ""});
    EXPECT_TRUE(own->School());
    own->Succeeded();
  }
  // Before any hold: his guesses at a classmate and at made-up e-mails are
  // checked as from outside.
  const std::string other = auth::StudentThrottleKey("S03");
  auto guess = throttle_.BeginNow(other, {mine[0], ""});
  EXPECT_FALSE(guess->School());
  guess->Failed();
  auto made_up = throttle_.Begin(auth::StaffThrottleKey("palsu@sekolah.id"), false, {mine[1], ""},
                                 [](auth::LoginThrottle::Admission) {});
  ASSERT_TRUE(made_up && made_up->attempt);
  EXPECT_FALSE(made_up->attempt->School());
  made_up->attempt->Succeeded();  // (a made-up account never succeeds; were it told so, it gains nothing)
  auto again = throttle_.Begin(auth::StaffThrottleKey("palsu@sekolah.id"), false, {mine[1], ""},
                               [](auth::LoginThrottle::Admission) {});
  ASSERT_TRUE(again && again->attempt);
  EXPECT_FALSE(again->attempt->School());
}

// A mark copied and tried from ten addresses: its failures count together,
// so the copy gets the checks of one client; the owner's marked phone at the
// school's address, or with the new mark of its next login, is never held.
TEST_F(LoginThrottleTest, ACopiedMarkGivesNoMoreChecksFromManyAddresses) {
  const std::string school = "203.0.113.7";
  EXPECT_TRUE(Pass(throttle_, ani_, school));
  const std::string copied = "1772438400";
  int checked = 0;
  for (int round = 0; round < 60; ++round) {
    for (int a = 0; a < 10; ++a) checked += !Fail(throttle_, ani_, "198.51.100." + std::to_string(a), copied);
    clock_->now += 1s;
  }
  // Three with the mark, then two more before the account's hold: in the
  // minute, as many as any guesser without a mark gets.
  EXPECT_EQ(checked, 5);
  EXPECT_TRUE(Pass(throttle_, ani_, school, copied));
  EXPECT_TRUE(Pass(throttle_, ani_, "10.9.9.9", "1772440000"));
}

// Checks under way are no failures: six right logins of one account at once
// all get in (the ones beyond the free failures wait for the first), while a
// burst of wrong ones gets the free failures' checks and is then held.
TEST_F(LoginThrottleTest, ChecksUnderWayAreNoFailures) {
  struct Outcome {
    std::optional<auth::LoginThrottle::Admission> now;
    std::optional<auth::LoginThrottle::Admission> later;
  };
  auto burst = [&](const std::string& account) {
    std::vector<std::shared_ptr<Outcome>> out;
    for (int i = 0; i < 6; ++i) {
      auto o = std::make_shared<Outcome>();
      o->now = throttle_.Begin(account, true, {"203.0.113.7", ""},
                               [o](auth::LoginThrottle::Admission a) { o->later = std::move(a); });
      out.push_back(o);
    }
    return out;
  };
  auto right = burst(ani_);
  int waiting = 0;
  for (auto& o : right) waiting += !o->now;
  EXPECT_EQ(waiting, 3);
  // As each check ends right, the next waiting one is let through.
  for (std::size_t i = 0; i < right.size(); ++i) {
    auto& a = right[i]->now ? right[i]->now : right[i]->later;
    ASSERT_TRUE(a && a->attempt) << i;
    a->attempt->Succeeded();
  }

  auto wrong = burst(budi_);
  for (auto& o : wrong)
    if (o->now && o->now->attempt) o->now->attempt->Failed();
  int refused = 0;
  for (auto& o : wrong) {
    ASSERT_TRUE(o->now || o->later);
    auto& a = o->now ? o->now : o->later;
    refused += a->wait.has_value();
  }
  EXPECT_EQ(refused, 3);
  EXPECT_EQ(throttle_.Count().parked, 0u);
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
  for (int i = 0; i < 300; ++i) {
    for (int k = 0; k < 3; ++k) {
      auto a = throttle_.Begin(auth::StaffThrottleKey("x" + std::to_string(i) + "@sekolah.id"), false,
                               {"203.0.113.7", ""}, [](auth::LoginThrottle::Admission) {});
      ASSERT_TRUE(a && a->attempt);
      a->attempt->Failed();
    }
  }
  EXPECT_TRUE(Pass(throttle_, ani_, "203.0.113.7"));
  EXPECT_TRUE(Pass(throttle_, guru_, "203.0.113.7"));
  EXPECT_TRUE(Pass(throttle_, auth::StaffThrottleKey("admin@sekolah.local"), "203.0.113.7"));
  // Made-up accounts are no holds to lift, even one guessed from five
  // addresses as a real account would be held for.
  const std::string made_up = auth::StaffThrottleKey("tebakan@sekolah.id");
  for (int i = 0; i < 5; ++i) {
    auto a =
        throttle_.Begin(made_up, false, {"198.51.7." + std::to_string(i), ""}, [](auth::LoginThrottle::Admission) {});
    ASSERT_TRUE(a && a->attempt) << i;
    a->attempt->Failed();
    clock_->now += 1s;
  }
  EXPECT_TRUE(throttle_.Holds().empty());
}

// Floods of made-up accounts from many addresses, and successes from many
// more: every table stays at its ceiling, and a real account's hold is never
// pushed out by them.
TEST(LoginThrottleCeilings, NoFloodGrowsTheTablesPastTheirCeilings) {
  auto clock = std::make_shared<Moving>();
  auth::ThrottleLimits limits;
  limits.max_unknown_accounts = 100;
  limits.max_clients = 300;
  limits.max_known_addresses = 50;
  limits.max_parked_per_account = 2;
  auth::LoginThrottle t(limits, [clock] { return clock->now; });
  const std::string ani = auth::StudentThrottleKey("S01");
  for (int i = 0; i < 5; ++i) ASSERT_FALSE(Fail(t, ani, "198.51.100." + std::to_string(i)));
  for (int i = 0; i < 5000; ++i) {
    const std::string address = "10." + std::to_string(i % 250) + ".0." + std::to_string(i / 250);
    auto a = t.Begin(auth::StaffThrottleKey(std::string(240, 'x') + std::to_string(i) + "@sekolah.id"), false,
                     {address, ""}, [](auth::LoginThrottle::Admission) {});
    ASSERT_TRUE(a && a->attempt);
    a->attempt->Failed();
    ASSERT_TRUE(Pass(t, auth::StudentThrottleKey("P" + std::to_string(i)),
                     "172.16." + std::to_string(i % 200) + "." + std::to_string(i / 200)));
  }
  const auto sizes = t.Count();
  EXPECT_LE(sizes.unknown_accounts, 100u);
  EXPECT_LE(sizes.clients, 300u);
  EXPECT_LE(sizes.known_addresses, 50u);
  EXPECT_LE(sizes.accounts, 100u + 1u);
  EXPECT_FALSE(Pass(t, ani, "10.9.9.9"));
  // Attempts waiting for a check under way are bounded too.
  auto first = t.BeginNow(auth::StudentThrottleKey("S02"), {"10.0.0.1", ""});
  std::vector<std::optional<auth::LoginThrottle::Admission>> more;
  for (int i = 0; i < 5; ++i) {
    // Three at once are let through, the next two wait, one more is refused.
    if (i < 2) {
      more.push_back(t.Begin(auth::StudentThrottleKey("S02"), true, {"10.0.0.1", ""}, {}));
      continue;
    }
    more.push_back(
        t.Begin(auth::StudentThrottleKey("S02"), true, {"10.0.0.1", ""}, [](auth::LoginThrottle::Admission) {}));
  }
  EXPECT_EQ(t.Count().parked, 2u);
  ASSERT_TRUE(more[4]);
  EXPECT_TRUE(more[4]->busy);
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
