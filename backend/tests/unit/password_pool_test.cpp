// Password checks wait without a thread of their caller, and share their
// places fairly between client addresses: one address's waiting guesses never
// refuse a check from another address, a newcomer waits behind at most one
// check of each address, a known device goes first and is not refused for
// guesses spread over many addresses, and made-up accounts' checks go after
// real accounts' ones.

#include "internal/utils/crypto/password_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace password_pool_test {

using namespace std::chrono_literals;

// About a quarter of a second per check, so that the places stay taken while
// the test looks; and a quick one.
const char* const kSlow = "$2b$12$nS59D2i54.ZqVRfCFUk/UuEGSwhMLKXeVSbDS7dVYmAJzjV40ubQ.";
const char* const kQuick = "$2b$04$zEzfdax.yyPmAvtSLVG3W.DDl8hMkKP8JZplKqmyyzYhpbS.S8Tjq";

// Hands a check over; its verdict arrives in the future (nullopt: its place
// was taken). A check refused at once gives no future.
std::optional<std::future<std::optional<bool>>> Submit(crypto::PasswordPool& pool, const std::string& password,
                                                       const char* hash, const std::string& address, bool known = false,
                                                       std::function<void()> then = {}, bool school = true,
                                                       bool made_up = false) {
  auto verdict = std::make_shared<std::promise<std::optional<bool>>>();
  auto future = verdict->get_future();
  crypto::PasswordPool::Check c{password, hash, address, known, school, [verdict, then](std::optional<bool> v) {
                                  if (then) then();
                                  verdict->set_value(v);
                                }};
  c.made_up = made_up;
  if (!pool.Submit(std::move(c))) return std::nullopt;
  return future;
}

// The checks' order of ending, by name.
struct Order {
  std::mutex mu;
  std::vector<std::string> names;
  std::function<void()> Of(std::string name) {
    return [this, name] {
      std::lock_guard lock(mu);
      names.push_back(name);
    };
  }
};

TEST(PasswordPool, OneAddressesGuessesNeverRefuseAnotherAddress) {
  crypto::PasswordPool pool(1, 4);
  std::vector<std::future<std::optional<bool>>> guesses;
  for (int i = 0; i < 4; ++i) guesses.push_back(*Submit(pool, "salah", kSlow, "10.0.0.66"));
  // Every place is taken: more from that address are refused...
  EXPECT_FALSE(Submit(pool, "salah", kQuick, "10.0.0.66"));
  // ...and a login from elsewhere takes the place of its newest guess.
  auto login = Submit(pool, "benar", kQuick, "10.0.0.1");
  ASSERT_TRUE(login);
  EXPECT_EQ(login->get(), std::optional<bool>(true));
  int refused = 0;
  for (auto& g : guesses) {
    const auto verdict = g.get();
    refused += !verdict.has_value();
    if (verdict) EXPECT_FALSE(*verdict);
  }
  EXPECT_EQ(refused, 1);
}

TEST(PasswordPool, AKnownDeviceIsNotRefusedForGuessesFromManyAddresses) {
  crypto::PasswordPool pool(1, 4);
  std::vector<std::future<std::optional<bool>>> guesses;
  for (int i = 0; i < 4; ++i) guesses.push_back(*Submit(pool, "salah", kSlow, "10.0.1." + std::to_string(i)));
  // Each address holds one place: a newcomer's fair share is no more.
  EXPECT_FALSE(Submit(pool, "benar", kQuick, "10.0.0.1"));
  auto known = Submit(pool, "benar", kQuick, "10.0.0.1", true);
  ASSERT_TRUE(known);
  EXPECT_EQ(known->get(), std::optional<bool>(true));
  int refused = 0;
  for (auto& g : guesses) refused += !g.get().has_value();
  EXPECT_EQ(refused, 1);
}

// While one slow check runs, two addresses queue ten guesses each; a
// newcomer is checked after one of each, and a known device before all.
TEST(PasswordPool, ANewcomerWaitsBehindAtMostOneCheckOfEachAddress) {
  crypto::PasswordPool pool(1, 64);
  Order order;
  std::vector<std::future<std::optional<bool>>> all;
  all.push_back(*Submit(pool, "salah", kSlow, "10.0.0.66", false, order.Of("running")));
  std::this_thread::sleep_for(30ms);
  for (int i = 0; i < 10; ++i) {
    all.push_back(*Submit(pool, "salah", kQuick, "10.0.0.66", false, order.Of("a")));
    all.push_back(*Submit(pool, "salah", kQuick, "10.0.0.77", false, order.Of("b")));
  }
  all.push_back(*Submit(pool, "benar", kQuick, "10.0.0.1", false, order.Of("newcomer")));
  all.push_back(*Submit(pool, "benar", kQuick, "10.0.0.2", true, order.Of("known")));
  for (auto& f : all) EXPECT_TRUE(f.get().has_value());
  ASSERT_EQ(order.names.size(), 23u);
  // Whether or not the slow check had started when the others came: the
  // known device before every other waiting check, the newcomer after at
  // most one of each address.
  std::vector<std::string> waited;
  for (const auto& n : order.names)
    if (n != "running") waited.push_back(n);
  EXPECT_EQ(waited[0], "known");
  const auto at = std::find(waited.begin(), waited.end(), "newcomer") - waited.begin();
  EXPECT_LE(at, 3) << "behind one check of each address";
}

// Guesses from outside the school hold at most half of the places, however
// many addresses they come from; the school's logins find the rest.
TEST(PasswordPool, GuessesFromOutsideNeverTakeTheSchoolsPlaces) {
  crypto::PasswordPool pool(1, 8);
  std::vector<std::future<std::optional<bool>>> guesses;
  for (int i = 0; i < 4; ++i)
    guesses.push_back(*Submit(pool, "salah", kSlow, "198.51.100." + std::to_string(i), false, {}, false));
  EXPECT_FALSE(Submit(pool, "salah", kQuick, "198.51.100.9", false, {}, false));
  EXPECT_EQ(pool.HeldOutside(), 4u);
  std::vector<std::future<std::optional<bool>>> school;
  for (int i = 0; i < 4; ++i) {
    auto login = Submit(pool, "benar", kQuick, "203.0.113.7");
    ASSERT_TRUE(login) << i;
    school.push_back(std::move(*login));
  }
  for (auto& s : school) EXPECT_EQ(s.get(), std::optional<bool>(true));
  for (auto& g : guesses) EXPECT_EQ(g.get(), std::optional<bool>(false));
}

// Made-up accounts' guesses from many addresses hold every place open to
// outside, each address one: a real account's logins from a new address
// (a teacher on a lab PC) take their places and are checked before them; a
// made-up check is never weighed as the school's, and takes no real one's
// place.
TEST(PasswordPool, MadeUpAccountsGoAfterRealOnes) {
  crypto::PasswordPool pool(1, 8);
  Order order;
  std::vector<std::future<std::optional<bool>>> spray;
  spray.push_back(*Submit(pool, "salah", kSlow, "10.77.0.0", false, order.Of("running"), false, true));
  std::this_thread::sleep_for(30ms);
  for (int i = 1; i < 4; ++i)
    spray.push_back(
        *Submit(pool, "salah", kQuick, "10.77.0." + std::to_string(i), false, order.Of("made-up"), true, true));
  EXPECT_EQ(pool.HeldOutside(), 4u);
  EXPECT_FALSE(Submit(pool, "salah", kQuick, "10.77.0.9", true, {}, true, true));
  std::vector<std::future<std::optional<bool>>> staff;
  for (int i = 0; i < 2; ++i) {
    auto login = Submit(pool, "benar", kQuick, "10.9.0.1", false, order.Of("staff"), false);
    ASSERT_TRUE(login) << i;
    staff.push_back(std::move(*login));
  }
  EXPECT_FALSE(Submit(pool, "salah", kQuick, "10.77.0.8", false, {}, false, true));
  for (auto& s : staff) EXPECT_EQ(s.get(), std::optional<bool>(true));
  int refused = 0;
  for (auto& g : spray) refused += !g.get().has_value();
  EXPECT_EQ(refused, 2);
  // The two that lost their places are told so at once, while the slow
  // check still runs; then the staff's, then the made-up one left.
  EXPECT_EQ(order.names, (std::vector<std::string>{"made-up", "made-up", "running", "staff", "staff", "made-up"}));
}

// A pool of one place still checks a login from outside when it is idle.
TEST(PasswordPool, AOnePlacePoolTakesAnOutsideLoginWhenIdle) {
  crypto::PasswordPool pool(1, 1);
  auto login = Submit(pool, "benar", kQuick, "198.51.100.1", false, {}, false);
  ASSERT_TRUE(login);
  EXPECT_EQ(login->get(), std::optional<bool>(true));
}

// Guesses from fifty addresses outside wait with three logins of the
// school's address: the school and the outsiders take turns, so the
// school's three are checked among the first six, not after fifty.
TEST(PasswordPool, TheSchoolAndTheOutsidersTakeTurns) {
  crypto::PasswordPool pool(1, 128);
  Order order;
  std::vector<std::future<std::optional<bool>>> all;
  all.push_back(*Submit(pool, "salah", kSlow, "203.0.113.7", false, order.Of("running")));
  std::this_thread::sleep_for(30ms);
  for (int i = 0; i < 50; ++i)
    all.push_back(*Submit(pool, "salah", kQuick, "198.51.100." + std::to_string(i), false, order.Of("outside"), false));
  for (int i = 0; i < 3; ++i) all.push_back(*Submit(pool, "benar", kQuick, "203.0.113.7", false, order.Of("school")));
  for (auto& f : all) EXPECT_TRUE(f.get().has_value());
  ASSERT_EQ(order.names.size(), 54u);
  const std::vector<std::string> first(order.names.begin() + 1, order.names.begin() + 7);
  EXPECT_EQ(std::count(first.begin(), first.end(), "school"), 3);
}

}  // namespace password_pool_test
