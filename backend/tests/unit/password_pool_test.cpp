// Password checks share their places fairly between client addresses: one
// address's waiting guesses never refuse a check from another address, and a
// known device is not refused for guesses spread over many addresses.

#include "internal/utils/crypto/password_pool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace password_pool_test {

using namespace std::chrono_literals;

// About a quarter of a second per check, so that the places stay taken while
// the test looks; and a quick one.
const char* const kSlow = "$2b$12$nS59D2i54.ZqVRfCFUk/UuEGSwhMLKXeVSbDS7dVYmAJzjV40ubQ.";
const char* const kQuick = "$2b$04$zEzfdax.yyPmAvtSLVG3W.DDl8hMkKP8JZplKqmyyzYhpbS.S8Tjq";

// Starts a slow wrong check from the address and lets it take its place.
std::future<std::optional<bool>> Guess(crypto::PasswordPool& pool, const std::string& address) {
  auto f = std::async(std::launch::async, [&pool, address] { return pool.Check("salah", kSlow, address); });
  std::this_thread::sleep_for(30ms);
  return f;
}

TEST(PasswordPool, OneAddressesGuessesNeverRefuseAnotherAddress) {
  crypto::PasswordPool pool(1, 4);
  std::vector<std::future<std::optional<bool>>> guesses;
  for (int i = 0; i < 4; ++i) guesses.push_back(Guess(pool, "10.0.0.66"));
  // Every place is taken: more from that address are refused...
  EXPECT_EQ(pool.Check("salah", kQuick, "10.0.0.66"), std::nullopt);
  // ...and a login from elsewhere takes the place of its newest guess, and is
  // checked next after the one running.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(pool.Check("benar", kQuick, "10.0.0.1"), std::optional<bool>(true));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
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
  for (int i = 0; i < 4; ++i) guesses.push_back(Guess(pool, "10.0.1." + std::to_string(i)));
  // Each address holds one place: a newcomer's fair share is no more.
  EXPECT_EQ(pool.Check("benar", kQuick, "10.0.0.1"), std::nullopt);
  EXPECT_EQ(pool.Check("benar", kQuick, "10.0.0.1", true), std::optional<bool>(true));
  int refused = 0;
  for (auto& g : guesses) refused += !g.get().has_value();
  EXPECT_EQ(refused, 1);
}

}  // namespace password_pool_test
