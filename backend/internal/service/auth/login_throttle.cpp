#include "internal/service/auth/login_throttle.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <utility>

namespace auth {

namespace {

constexpr std::string_view kStudentKey = "student:";
constexpr std::string_view kStaffKey = "staff:";

// Failures kept at most of an account and of a client at an account: enough
// for the limits, with room for attempts in flight.
constexpr std::size_t kKept = 64;

std::string ClientKey(const LoginClient& client) { return client.marked ? client.address + "\nmark" : client.address; }

std::chrono::seconds WholeSeconds(std::chrono::nanoseconds d) {
  return std::max(std::chrono::seconds(1), std::chrono::ceil<std::chrono::seconds>(d));
}

void Forget(std::deque<model::Time>& times, model::Time at) {
  if (auto it = std::find(times.begin(), times.end(), at); it != times.end()) times.erase(it);
}

void DropOlder(std::deque<model::Time>& times, model::Time since) {
  while (!times.empty() && times.front() <= since) times.pop_front();
}

}  // namespace

std::string StaffThrottleKey(const std::string& email) {
  std::string key(kStaffKey);
  for (char ch : email) key.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(ch))));
  return key;
}

std::string StudentThrottleKey(const std::string& student_code) { return std::string(kStudentKey) + student_code; }

AccountName NameOfThrottleKey(const std::string& key) {
  if (key.starts_with(kStudentKey)) return {"student", key.substr(kStudentKey.size())};
  if (key.starts_with(kStaffKey)) return {"staff", key.substr(kStaffKey.size())};
  return {"", key};
}

LoginThrottled::LoginThrottled(std::chrono::seconds w)
    : service::TooMany("Terlalu banyak percobaan login yang gagal. Silakan coba lagi dalam " + rate::WaitText(w) + ".",
                       w),
      wait(w) {}

bool CheckAsLogin(LoginThrottle* throttle, const std::string& account, const std::string& address,
                  const std::function<bool()>& check) {
  LoginAttempt attempt(throttle, account, LoginClient{address, false});
  const bool right = check();
  if (right) {
    attempt.Succeeded();
  } else {
    attempt.Failed();
  }
  return right;
}

LoginAttempt::LoginAttempt(LoginThrottle* throttle, std::string account, LoginClient client)
    : throttle_(throttle), account_(std::move(account)), client_(std::move(client)) {
  if (throttle_ == nullptr) return;
  auto begun = throttle_->Begin(account_, client_);
  if (begun.wait) throw LoginThrottled(*begun.wait);
  at_ = begun.at;
  open_ = true;
}

LoginAttempt::~LoginAttempt() {
  if (open_) throttle_->Withdraw(account_, client_, at_);
}

void LoginAttempt::Failed() { open_ = false; }

void LoginAttempt::Succeeded() {
  if (!open_) return;
  open_ = false;
  throttle_->Succeeded(account_, client_, at_);
}

LoginBusy::LoginBusy() : std::runtime_error("Server sedang sibuk memeriksa login. Silakan coba lagi sebentar lagi.") {}

LoginThrottle::LoginThrottle(ThrottleLimits limits, model::Clock clock) : limits_(limits), clock_(std::move(clock)) {}

std::optional<std::chrono::seconds> LoginThrottle::HeldFor(Account& a, model::Time now) {
  DropOlder(a.failures, now - limits_.hold);
  if (limits_.per_account == 0 || a.failures.size() < limits_.per_account) return std::nullopt;
  return WholeSeconds(a.failures[a.failures.size() - limits_.per_account] + limits_.hold - now);
}

LoginThrottle::Begun LoginThrottle::Begin(const std::string& account, const LoginClient& client) {
  const model::Time now = clock_();
  const std::string client_key = ClientKey(client);
  std::lock_guard lock(mu_);
  Prune(now);
  Begun begun;
  begun.at = now;
  Account& a = accounts_[account];
  if (!client.marked)
    begun.wait = HeldFor(a, now);
  else
    DropOlder(a.failures, now - limits_.hold);
  auto& mine = a.clients[client_key];
  DropOlder(mine, now - limits_.window);
  if (mine.size() >= limits_.free_failures && !mine.empty()) {
    const auto doublings = std::min<std::size_t>(mine.size() - limits_.free_failures, 30);
    const auto step = std::min<std::chrono::seconds>(std::chrono::seconds(1LL << doublings), limits_.max_wait);
    if (mine.back() + step > now) {
      const auto wait = WholeSeconds(mine.back() + step - now);
      if (!begun.wait || wait > *begun.wait) begun.wait = wait;
    }
  }
  if (begun.wait) return begun;
  a.failures.push_back(now);
  if (a.failures.size() > std::max(kKept, limits_.per_account)) a.failures.pop_front();
  mine.push_back(now);
  if (mine.size() > kKept) mine.pop_front();
  return begun;
}

void LoginThrottle::Succeeded(const std::string& account, const LoginClient& client, model::Time at) {
  std::lock_guard lock(mu_);
  auto it = accounts_.find(account);
  if (it == accounts_.end()) return;
  Account& a = it->second;
  Forget(a.failures, at);
  // The client's earlier failures were the owner's own mistakes: they no
  // longer count against the account either.
  if (auto c = a.clients.find(ClientKey(client)); c != a.clients.end()) {
    for (model::Time t : c->second) Forget(a.failures, t);
    a.clients.erase(c);
  }
  if (a.failures.empty() && a.clients.empty()) accounts_.erase(it);
}

void LoginThrottle::Withdraw(const std::string& account, const LoginClient& client, model::Time at) {
  std::lock_guard lock(mu_);
  auto it = accounts_.find(account);
  if (it == accounts_.end()) return;
  Account& a = it->second;
  Forget(a.failures, at);
  if (auto c = a.clients.find(ClientKey(client)); c != a.clients.end()) {
    Forget(c->second, at);
    if (c->second.empty()) a.clients.erase(c);
  }
  // Codes of no account are taken back at once: they leave nothing behind.
  if (a.failures.empty() && a.clients.empty()) accounts_.erase(it);
}

std::vector<LoginThrottle::Held> LoginThrottle::Holds() {
  const model::Time now = clock_();
  std::lock_guard lock(mu_);
  std::vector<Held> out;
  for (auto& [key, a] : accounts_) {
    if (auto wait = HeldFor(a, now)) out.push_back({key, *wait});
  }
  std::sort(out.begin(), out.end(), [](const Held& x, const Held& y) { return x.account < y.account; });
  return out;
}

bool LoginThrottle::Lift(const std::string& account) {
  const model::Time now = clock_();
  std::lock_guard lock(mu_);
  auto it = accounts_.find(account);
  if (it == accounts_.end()) return false;
  bool held = HeldFor(it->second, now).has_value();
  for (auto& [key, times] : it->second.clients) {
    DropOlder(times, now - limits_.window);
    held = held || times.size() >= limits_.free_failures;
  }
  accounts_.erase(it);
  return held;
}

void LoginThrottle::Prune(model::Time now) {
  if (now - last_prune_ < std::chrono::minutes(1)) return;
  last_prune_ = now;
  for (auto it = accounts_.begin(); it != accounts_.end();) {
    Account& a = it->second;
    DropOlder(a.failures, now - limits_.hold);
    for (auto c = a.clients.begin(); c != a.clients.end();) {
      DropOlder(c->second, now - limits_.window);
      c = c->second.empty() ? a.clients.erase(c) : std::next(c);
    }
    it = a.failures.empty() && a.clients.empty() ? accounts_.erase(it) : std::next(it);
  }
}

}  // namespace auth
