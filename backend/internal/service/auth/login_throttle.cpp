#include "internal/service/auth/login_throttle.h"

#include <cctype>

namespace auth {

namespace {

std::string PairKey(const std::string& account, const std::string& address) { return account + '\n' + address; }

}  // namespace

std::string StaffThrottleKey(const std::string& email) {
  std::string key = "staff:";
  for (char ch : email) key.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(ch))));
  return key;
}

LoginThrottled::LoginThrottled(std::chrono::seconds w)
    : service::TooMany("Terlalu banyak percobaan login yang gagal. Silakan coba lagi dalam " + rate::WaitText(w) + ".",
                       w),
      wait(w) {}

bool CheckAsLogin(LoginThrottle* throttle, const std::string& account, const std::string& address,
                  const std::function<bool()>& check) {
  if (throttle == nullptr) return check();
  if (auto wait = throttle->Wait(account, address)) throw LoginThrottled(*wait);
  const bool right = check();
  if (right) {
    throttle->Succeeded(account, address);
  } else {
    throttle->Failed(account, address);
  }
  return right;
}

LoginBusy::LoginBusy() : std::runtime_error("Server sedang sibuk memeriksa login. Silakan coba lagi sebentar lagi.") {}

LoginThrottle::LoginThrottle(ThrottleLimits limits, model::Clock clock)
    : limits_(limits),
      clock_(std::move(clock)),
      pairs_(limits.window),
      accounts_(limits.window),
      addresses_(limits.window) {}

std::optional<std::chrono::seconds> LoginThrottle::Wait(const std::string& account, const std::string& address) {
  const model::Time now = clock_();
  std::lock_guard lock(mu_);
  std::optional<std::chrono::seconds> wait;
  const auto longest = [&](rate::SlidingWindows& windows, const std::string& key, std::size_t limit) {
    windows.Prune(now);
    if (auto w = windows.Wait(key, limit, now); w && (!wait || *w > *wait)) wait = w;
  };
  longest(pairs_, PairKey(account, address), limits_.per_account_address);
  longest(accounts_, account, limits_.per_account);
  longest(addresses_, address, limits_.per_address);
  return wait;
}

void LoginThrottle::Failed(const std::string& account, const std::string& address) {
  const model::Time now = clock_();
  std::lock_guard lock(mu_);
  pairs_.Add(PairKey(account, address), limits_.per_account_address, now);
  accounts_.Add(account, limits_.per_account, now);
  addresses_.Add(address, limits_.per_address, now);
}

void LoginThrottle::Succeeded(const std::string& account, const std::string& address) {
  std::lock_guard lock(mu_);
  pairs_.Erase(PairKey(account, address));
}

}  // namespace auth
