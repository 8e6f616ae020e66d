#pragma once
// Failed logins slow down guessing, counted within a window three ways: an
// account tried from one address is held after a few failures; an account
// tried from everywhere together after many more (guessing spread over
// addresses), so failures from elsewhere cannot lock a student out of his own
// computer for long; and a client address after many failures over all
// accounts (a whole school may reach the server through one address). A
// student's account is also held, from every address, after a few failures
// within a minute from any number of addresses: its password is short and
// quick to check, and guesses spread over addresses would otherwise all be
// checked. That hold lasts at most the minute, and holds that one account
// only, never the other students behind the same address. A successful login
// clears its account's failures from that address; it is never delayed.
//
// An attempt is counted before its password is checked and taken back when it
// succeeds (or ends without a verdict): a burst of concurrent guesses gets no
// more checks than the limit, however long each check takes. Attempts in
// flight count against the address too; they are bounded by the worker
// threads, far below the address's limit.

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "internal/model/timeutil.h"
#include "internal/service/errors.h"
#include "internal/utils/rate/sliding_windows.h"

namespace auth {

struct ThrottleLimits {
  std::size_t per_account_address = 5;
  std::size_t per_account = 100;
  std::size_t per_address = 300;
  std::chrono::seconds window{15 * 60};
  // A student's account from all addresses together, within student_window
  // (one address alone meets its own limit of five first).
  std::size_t per_student = 10;
  std::chrono::seconds student_window{60};
};

class LoginThrottle {
 public:
  explicit LoginThrottle(ThrottleLimits limits = {}, model::Clock clock = model::SystemClock());

  // Counts an attempt of the account from the address at the returned time,
  // before its password is checked; when the throttle holds the pair nothing
  // is counted and the wait is returned instead.
  struct Begun {
    std::optional<std::chrono::seconds> wait;
    model::Time at{};
  };
  Begun Begin(const std::string& account, const std::string& address);
  // The attempt begun at `at` was right: the account's failures from the
  // address are cleared and the attempt counts nowhere.
  void Succeeded(const std::string& account, const std::string& address, model::Time at);
  // The attempt begun at `at` reached no verdict (no check ran): taken back.
  void Withdraw(const std::string& account, const std::string& address, model::Time at);

 private:
  ThrottleLimits limits_;
  model::Clock clock_;
  std::mutex mu_;
  rate::SlidingWindows pairs_;  // account and address
  rate::SlidingWindows accounts_;
  rate::SlidingWindows addresses_;
  rate::SlidingWindows students_;  // students' accounts, over the short window
};

// The throttle's key of a staff account: its e-mail address in lower case.
// Every check of a staff password (the login, the reset's re-check, the
// current password of a password change) counts under it.
std::string StaffThrottleKey(const std::string& email);
// The throttle's key of a student's account: the student code as typed.
std::string StudentThrottleKey(const std::string& student_code);

// Thrown when the throttle holds a login back: answered 429 with the wait
// (Retry-After) wherever it is raised.
struct LoginThrottled : service::TooMany {
  explicit LoginThrottled(std::chrono::seconds wait);
  std::chrono::seconds wait;
};

// One attempt at a password of the account from the address. Counted when
// made (throws LoginThrottled while the throttle holds the account); a wrong
// password leaves it counted (Failed), a right one clears it (Succeeded), and
// one that ends with neither (an error, a full password pool) is taken back.
// Without a throttle it counts nothing.
class LoginAttempt {
 public:
  LoginAttempt(LoginThrottle* throttle, std::string account, std::string address);
  ~LoginAttempt();
  LoginAttempt(const LoginAttempt&) = delete;
  LoginAttempt& operator=(const LoginAttempt&) = delete;
  void Failed();
  void Succeeded();

 private:
  LoginThrottle* throttle_;
  std::string account_;
  std::string address_;
  model::Time at_{};
  bool open_ = false;
};

// A password of the account checked outside the login form (the current
// password of a password change, the reset's re-check), counted as a login of
// the account from the address (a LoginAttempt): while the throttle holds the
// account it throws LoginThrottled before check runs; a false verdict of check
// counts as a failed login and a true one as a successful login. Returns the
// verdict.
// Without a throttle it only checks.
bool CheckAsLogin(LoginThrottle* throttle, const std::string& account, const std::string& address,
                  const std::function<bool()>& check);

// Thrown when password checks are all taken: the caller tries again shortly.
struct LoginBusy : std::runtime_error {
  LoginBusy();
};

}  // namespace auth
