#include "internal/service/auth/login_throttle.h"

#include <algorithm>

namespace auth {

namespace {

std::string WaitText(std::chrono::seconds wait) {
  const auto minutes = (wait.count() + 59) / 60;
  if (wait.count() < 60) return std::to_string(std::max<long long>(1, wait.count())) + " detik";
  return std::to_string(minutes) + " menit";
}

std::string PairKey(const std::string& account, const std::string& address) { return account + '\n' + address; }

}  // namespace

LoginThrottled::LoginThrottled(std::chrono::seconds w)
    : std::runtime_error("Terlalu banyak percobaan login yang gagal. Silakan coba lagi dalam " + WaitText(w) + "."),
      wait(w) {}

LoginBusy::LoginBusy() : std::runtime_error("Server sedang sibuk memeriksa login. Silakan coba lagi sebentar lagi.") {}

LoginThrottle::LoginThrottle(ThrottleLimits limits, model::Clock clock) : limits_(limits), clock_(std::move(clock)) {}

std::optional<std::chrono::seconds> LoginThrottle::WaitOf(Times& times, std::size_t limit, model::Time now) const {
  while (!times.empty() && times.front() + limits_.window <= now) times.pop_front();
  if (times.size() < limit) return std::nullopt;
  // Free again when enough of the failures have left the window.
  const model::Time free_at = times[times.size() - limit] + limits_.window;
  return std::max(std::chrono::seconds(1), std::chrono::ceil<std::chrono::seconds>(free_at - now));
}

void LoginThrottle::Prune(model::Time now) {
  if (now - last_prune_ < std::chrono::minutes(1)) return;
  last_prune_ = now;
  for (auto* map : {&pairs_, &accounts_, &addresses_}) {
    for (auto it = map->begin(); it != map->end();) {
      if (it->second.empty() || it->second.back() + limits_.window <= now) {
        it = map->erase(it);
      } else {
        ++it;
      }
    }
  }
}

std::optional<std::chrono::seconds> LoginThrottle::Wait(const std::string& account, const std::string& address) {
  const model::Time now = clock_();
  std::lock_guard lock(mu_);
  Prune(now);
  std::optional<std::chrono::seconds> wait;
  const auto longest = [&](std::unordered_map<std::string, Times>& map, const std::string& key, std::size_t limit) {
    auto it = map.find(key);
    if (it == map.end()) return;
    if (auto w = WaitOf(it->second, limit, now); w && (!wait || *w > *wait)) wait = w;
  };
  longest(pairs_, PairKey(account, address), limits_.per_account_address);
  longest(accounts_, account, limits_.per_account);
  longest(addresses_, address, limits_.per_address);
  return wait;
}

void LoginThrottle::Failed(const std::string& account, const std::string& address) {
  const model::Time now = clock_();
  std::lock_guard lock(mu_);
  const auto add = [now](Times& times, std::size_t limit) {
    times.push_back(now);
    while (times.size() > limit) times.pop_front();
  };
  add(pairs_[PairKey(account, address)], limits_.per_account_address);
  add(accounts_[account], limits_.per_account);
  add(addresses_[address], limits_.per_address);
}

void LoginThrottle::Succeeded(const std::string& account, const std::string& address) {
  std::lock_guard lock(mu_);
  pairs_.erase(PairKey(account, address));
}

}  // namespace auth
