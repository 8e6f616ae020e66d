#include "internal/service/auth/login_throttle.h"

#include <cctype>
#include <string_view>
#include <utility>

namespace auth {

namespace {

constexpr std::string_view kStudentKey = "student:";

std::string PairKey(const std::string& account, const std::string& address) { return account + '\n' + address; }

bool IsStudent(const std::string& account) { return account.starts_with(kStudentKey); }

}  // namespace

std::string StaffThrottleKey(const std::string& email) {
  std::string key = "staff:";
  for (char ch : email) key.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(ch))));
  return key;
}

std::string StudentThrottleKey(const std::string& student_code) { return std::string(kStudentKey) + student_code; }

LoginThrottled::LoginThrottled(std::chrono::seconds w)
    : service::TooMany("Terlalu banyak percobaan login yang gagal. Silakan coba lagi dalam " + rate::WaitText(w) + ".",
                       w),
      wait(w) {}

bool CheckAsLogin(LoginThrottle* throttle, const std::string& account, const std::string& address,
                  const std::function<bool()>& check) {
  LoginAttempt attempt(throttle, account, address);
  const bool right = check();
  if (right) {
    attempt.Succeeded();
  } else {
    attempt.Failed();
  }
  return right;
}

LoginAttempt::LoginAttempt(LoginThrottle* throttle, std::string account, std::string address)
    : throttle_(throttle), account_(std::move(account)), address_(std::move(address)) {
  if (throttle_ == nullptr) return;
  auto begun = throttle_->Begin(account_, address_);
  if (begun.wait) throw LoginThrottled(*begun.wait);
  at_ = begun.at;
  open_ = true;
}

LoginAttempt::~LoginAttempt() {
  if (open_) throttle_->Withdraw(account_, address_, at_);
}

void LoginAttempt::Failed() { open_ = false; }

void LoginAttempt::Succeeded() {
  if (!open_) return;
  open_ = false;
  throttle_->Succeeded(account_, address_, at_);
}

LoginBusy::LoginBusy() : std::runtime_error("Server sedang sibuk memeriksa login. Silakan coba lagi sebentar lagi.") {}

LoginThrottle::LoginThrottle(ThrottleLimits limits, model::Clock clock)
    : limits_(limits),
      clock_(std::move(clock)),
      pairs_(limits.window),
      accounts_(limits.window),
      addresses_(limits.window),
      students_(limits.student_window) {}

LoginThrottle::Begun LoginThrottle::Begin(const std::string& account, const std::string& address) {
  const model::Time now = clock_();
  const std::string pair = PairKey(account, address);
  std::lock_guard lock(mu_);
  Begun begun;
  begun.at = now;
  const auto longest = [&](rate::SlidingWindows& windows, const std::string& key, std::size_t limit) {
    windows.Prune(now);
    if (auto w = windows.Wait(key, limit, now); w && (!begun.wait || *w > *begun.wait)) begun.wait = w;
  };
  longest(pairs_, pair, limits_.per_account_address);
  longest(accounts_, account, limits_.per_account);
  longest(addresses_, address, limits_.per_address);
  const bool student = IsStudent(account);
  if (student) longest(students_, account, limits_.per_student);
  if (begun.wait) return begun;
  pairs_.Add(pair, limits_.per_account_address, now);
  accounts_.Add(account, limits_.per_account, now);
  addresses_.Add(address, limits_.per_address, now);
  if (student) students_.Add(account, limits_.per_student, now);
  return begun;
}

void LoginThrottle::Succeeded(const std::string& account, const std::string& address, model::Time at) {
  std::lock_guard lock(mu_);
  pairs_.Erase(PairKey(account, address));
  accounts_.Take(account, at);
  addresses_.Take(address, at);
  students_.Take(account, at);
}

void LoginThrottle::Withdraw(const std::string& account, const std::string& address, model::Time at) {
  std::lock_guard lock(mu_);
  pairs_.Take(PairKey(account, address), at);
  accounts_.Take(account, at);
  addresses_.Take(address, at);
  students_.Take(account, at);
}

}  // namespace auth
