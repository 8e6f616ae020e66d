#pragma once
// Failed logins slow down the guesser and nobody else.
//
// A client is an address, or an address together with a device mark of the
// account (a signed cookie given at a successful login on that device). Two
// limits, both per account, so that guesses at one account (or at accounts
// that do not exist) never cost another account anything, and a whole school
// behind one address is never held for what one of its clients does:
//
// - A client's failures at an account within `window`: the first
//   `free_failures` cost nothing; from then on each attempt waits, after the
//   client's latest failure, twice as long as the one before (1 s, 2 s, 4 s,
//   ... up to `max_wait`).
// - An account's failures from all clients within `hold` (a minute): at
//   `per_account` of them the account is held, until the oldest of them is a
//   minute old, for every client without the account's device mark. The
//   owner's own device still gets in; a proctor or an administrator can lift
//   the hold (Lift), which also ends the waits of the account's clients.
//
// A successful login takes its own attempt back and its client's failures at
// the account (they were the owner's own mistakes), ending its waits there;
// it is never delayed by other clients' failures unless its account is held.
//
// An attempt is counted before its password is checked and taken back when it
// succeeds (or ends without a verdict): a burst of concurrent guesses gets no
// more checks than the limits, however long each check takes. The state lives
// in memory: a restart of the server ends every hold.

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "internal/model/timeutil.h"
#include "internal/service/errors.h"
#include "internal/utils/rate/sliding_windows.h"  // WaitText, for the texts of holds

namespace auth {

struct ThrottleLimits {
  std::size_t free_failures = 3;
  std::chrono::seconds max_wait{30};
  std::chrono::seconds window{15 * 60};
  std::size_t per_account = 5;
  std::chrono::seconds hold{60};
};

// Who makes an attempt: the address, and whether it showed a valid device
// mark of the account it tries.
struct LoginClient {
  std::string address;
  bool marked = false;
};

class LoginThrottle {
 public:
  explicit LoginThrottle(ThrottleLimits limits = {}, model::Clock clock = model::SystemClock());

  // Counts an attempt of the account by the client at the returned time,
  // before its password is checked; when the throttle holds it back nothing
  // is counted and the wait is returned instead.
  struct Begun {
    std::optional<std::chrono::seconds> wait;
    model::Time at{};
  };
  Begun Begin(const std::string& account, const LoginClient& client);
  // The attempt begun at `at` was right: the client's failures at the account
  // are cleared (from the account's count too) and the attempt counts nowhere.
  void Succeeded(const std::string& account, const LoginClient& client, model::Time at);
  // The attempt begun at `at` reached no verdict (no check ran): taken back.
  void Withdraw(const std::string& account, const LoginClient& client, model::Time at);

  // An account held now, and for how long yet.
  struct Held {
    std::string account;
    std::chrono::seconds wait{};
  };
  std::vector<Held> Holds();
  // Ends the account's hold and its clients' waits; false when there was
  // neither.
  bool Lift(const std::string& account);

 private:
  struct Account {
    std::deque<model::Time> failures;                                  // within hold
    std::unordered_map<std::string, std::deque<model::Time>> clients;  // within window
  };
  std::optional<std::chrono::seconds> HeldFor(Account& a, model::Time now);
  void Prune(model::Time now);

  ThrottleLimits limits_;
  model::Clock clock_;
  std::mutex mu_;
  std::unordered_map<std::string, Account> accounts_;
  model::Time last_prune_{};
};

// The throttle's key of a staff account: its e-mail address in lower case.
// Every check of a staff password (the login, the reset's re-check, the
// current password of a password change) counts under it.
std::string StaffThrottleKey(const std::string& email);
// The throttle's key of a student's account: the student code as typed.
std::string StudentThrottleKey(const std::string& student_code);
// The account's kind ("staff" or "student") and login from its key.
struct AccountName {
  std::string kind;
  std::string login;
};
AccountName NameOfThrottleKey(const std::string& key);

// Thrown when the throttle holds a login back: answered 429 with the wait
// (Retry-After) wherever it is raised.
struct LoginThrottled : service::TooMany {
  explicit LoginThrottled(std::chrono::seconds wait);
  std::chrono::seconds wait;
};

// One attempt at a password of the account by the client. Counted when made
// (throws LoginThrottled while the throttle holds it back); a wrong password
// leaves it counted (Failed), a right one clears it (Succeeded), and one that
// ends with neither (an error, a full password pool, an account that does not
// exist) is taken back. Without a throttle it counts nothing.
class LoginAttempt {
 public:
  LoginAttempt(LoginThrottle* throttle, std::string account, LoginClient client);
  ~LoginAttempt();
  LoginAttempt(const LoginAttempt&) = delete;
  LoginAttempt& operator=(const LoginAttempt&) = delete;
  void Failed();
  void Succeeded();

 private:
  LoginThrottle* throttle_;
  std::string account_;
  LoginClient client_;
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
