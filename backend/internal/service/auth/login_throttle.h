#pragma once
// Failed logins slow down the guesser and nobody else.
//
// A client is an address, or an address together with a device mark of the
// account (a signed cookie given at a successful login on that device). The
// limits are per account, so that guesses at one account (or at accounts that
// do not exist) never cost another account anything, and a whole school
// behind one address is never held for what one of its clients does:
//
// - A client's failures at an account within `window`: the first
//   `free_failures` cost nothing; from then on each attempt waits, after the
//   client's latest failure, twice as long as the one before (1 s, 2 s, 4 s,
//   ... up to `max_wait`).
// - An account's failures from all clients within `hold` (a minute): at
//   `per_account` of them the account is held, until the oldest of them is a
//   minute old, for every client that has no way past it. Two kinds do: a
//   device with the account's mark, and an address this account (not
//   another) logged in from rightly within `known_for` (a day) that sent no
//   wrong password for it since. Their guesses count against their own
//   limits: such an address loses its way past the hold with its first
//   failure at the account (until it leaves the window), a mark with
//   `mark_failures` failures at the account over all addresses (so a copied
//   mark gives no more guesses from many addresses than from one). A login
//   of one account buys its address nothing at any other.
// - A proctor or an administrator can lift a hold (Lift), which also ends the
//   waits of the account's clients.
//
// Only a wrong password is a failure. A check under way is not, but until it
// ends it counts as one when the next attempt of the account is weighed: an
// attempt that would be let through were the checks under way right waits
// for them (it is parked) instead of being refused. So a burst of guesses at
// once gets no more checks than the limits, and right logins of one account
// at the same moment all get in.
//
// A successful login takes its client's failures at the account back (they
// were the owner's own mistakes) and makes its address known good for that
// account: past its hold, and in the school's turns of the password checks
// for logins naming it.
//
// Memory: every table has a ceiling, whatever is sent (see ThrottleLimits);
// the state lives in memory, so a restart of the server ends every hold.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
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
  std::size_t per_account = 5;  // at most kMaxPerAccount
  std::chrono::seconds hold{60};
  std::size_t mark_failures = 3;
  std::chrono::seconds known_for{24 * 3600};
  // Ceilings of the tables.
  std::size_t max_known_addresses = 16384;  // (account, address) pairs a login succeeded from
  std::size_t max_clients = 32768;          // clients' counts over all accounts
  std::size_t max_unknown_accounts = 8192;  // staff e-mails that name no account
  std::size_t max_parked = 256;             // attempts waiting for checks under way
  std::size_t max_parked_per_account = 16;
};

// Who makes an attempt: the address, and the issue of a valid device mark of
// the account it tries ("" when it showed none).
struct LoginClient {
  std::string address;
  std::string mark;
};

class LoginThrottle;

// An attempt let through: its password may be checked. Failed and Succeeded
// tell the verdict; an attempt that ends without either (an error, a busy
// password check, an account that does not exist) is taken back.
class LoginAttempt {
 public:
  ~LoginAttempt();
  LoginAttempt(const LoginAttempt&) = delete;
  LoginAttempt& operator=(const LoginAttempt&) = delete;
  void Failed();
  void Succeeded();
  const std::string& Address() const { return address_; }
  // Weighed as a device with the account's mark (past the account's hold).
  bool Marked() const { return !mark_key_.empty(); }
  // From an address known good for the account (its own login succeeded
  // from it lately); never so for an account the system does not have.
  bool School() const { return school_; }
  // At an account the system does not have.
  bool MadeUp() const { return made_up_; }

 private:
  friend class LoginThrottle;
  LoginAttempt() = default;
  void End(int verdict);
  LoginThrottle* throttle_ = nullptr;
  std::string account_, address_, key_, mark_key_;
  bool school_ = false;
  bool made_up_ = false;
  bool open_ = false;
};

class LoginThrottle {
 public:
  explicit LoginThrottle(ThrottleLimits limits = {}, model::Clock clock = model::SystemClock());

  // What becomes of an attempt: held back (wait, nothing counted), refused
  // for too many attempts of the account waiting already (busy), or let
  // through (attempt).
  struct Admission {
    std::optional<std::chrono::seconds> wait;
    bool busy = false;
    std::shared_ptr<LoginAttempt> attempt;
  };
  using Later = std::function<void(Admission)>;
  // Weighs an attempt at the account by the client (exists: the account is
  // one the system has; records of other accounts are kept apart, within
  // their own ceiling). Returns the admission when it is decided now; else
  // the attempt waits for the checks of the account under way, and `later`
  // gets the admission once, from the thread that ends them.
  std::optional<Admission> Begin(const std::string& account, bool exists, const LoginClient& client, Later later);
  // The same for a caller that cannot wait: throws LoginThrottled when held
  // back, also for an attempt that would have to wait for a check under way.
  std::shared_ptr<LoginAttempt> BeginNow(const std::string& account, const LoginClient& client);

  // An account held now, and for how long yet (accounts the system has only).
  struct Held {
    std::string account;
    std::chrono::seconds wait{};
  };
  std::vector<Held> Holds();
  // Ends the account's hold and its clients' waits; false when there was
  // neither.
  bool Lift(const std::string& account);

  // What the tables hold now.
  struct Sizes {
    std::size_t accounts = 0, unknown_accounts = 0, clients = 0, known_addresses = 0, parked = 0;
  };
  Sizes Count();

 private:
  friend class LoginAttempt;
  static constexpr std::size_t kMaxPerAccount = 16;
  static constexpr std::size_t kClientKept = 12;

  // The latest times of one count, oldest first; at most N.
  template <std::size_t N>
  struct Recent {
    model::Time at[N]{};
    std::uint8_t n = 0;
    void Add(model::Time t);
    std::size_t Since(model::Time from) const;
    model::Time Latest(std::size_t k = 1) const { return at[n - k]; }
    void Forget(model::Time t);
    void DropUpTo(model::Time t);
  };
  struct Account;
  struct Client {
    Recent<kClientKept> failures;  // within window
    std::uint32_t pending = 0;     // checks under way
    std::list<std::pair<Account*, const std::string*>>::iterator lru;
  };
  struct Parked {
    LoginClient client;
    Later later;
  };
  struct Account {
    Recent<kMaxPerAccount> failures;  // within hold
    std::uint32_t pending = 0;
    bool known = true;
    const std::string* name = nullptr;
    std::unordered_map<std::string, Client> clients;
    std::vector<Parked> parked;             // (a deque would allocate for every account)
    std::list<Account*>::iterator unknown;  // place among the unknown accounts
  };
  // Whose count an attempt is weighed on, and whether it may pass a hold.
  struct Standing {
    std::string key;       // the client's own count
    std::string mark_key;  // the mark's count over all addresses ("" without)
    bool exempt = false;
  };
  struct Decision {
    enum { kAdmit, kRefuse, kPark } kind = kAdmit;
    std::chrono::seconds wait{};
    Standing standing;
  };
  using Calls = std::vector<std::pair<Later, Admission>>;

  Account& AccountOf(const std::string& account, bool exists);
  std::size_t Failures(const Account& a, const std::string& key, model::Time now, bool with_pending) const;
  // Whether a login of the account succeeded from the address within known_for.
  bool KnownGood(const Account& a, const std::string& address, model::Time now) const;
  Standing StandingOf(const Account& a, const LoginClient& c, model::Time now, bool with_pending) const;
  std::optional<std::chrono::seconds> Refusal(const Account& a, const Standing& s, model::Time now,
                                              bool with_pending) const;
  std::optional<std::chrono::seconds> HeldFor(const Account& a, model::Time now) const;
  Decision Decide(const Account& a, const LoginClient& c, model::Time now) const;
  Admission Admit(Account& a, const std::string& account, const LoginClient& c, Standing s, model::Time now);
  Client& ClientOf(Account& a, const std::string& key);
  void Touch(Client& c);
  void Reweigh(Account& a, const std::string& account, model::Time now, Calls& calls);
  void Finish(LoginAttempt& t, int verdict);
  void RememberGood(const std::string& account, const std::string& address, model::Time now);
  // Drops what no longer counts; erases an account left with nothing unless it is `keep`.
  bool Tidy(Account& a, model::Time now);
  void EraseAccount(std::unordered_map<std::string, Account>::iterator it);
  void Prune(model::Time now);

  ThrottleLimits limits_;
  model::Clock clock_;
  std::mutex mu_;
  std::unordered_map<std::string, Account> accounts_;
  std::list<Account*> unknown_;                                 // least recently tried first
  std::list<std::pair<Account*, const std::string*>> clients_;  // least recently failed first
  std::size_t parked_ = 0;
  // Successful logins by account and address (GoodKey), least recent first
  // in good_order_.
  struct Good {
    model::Time at;
    std::list<const std::string*>::iterator place;
  };
  std::unordered_map<std::string, Good> good_;
  std::list<const std::string*> good_order_;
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

// A password of the account checked outside the login form (the current
// password of a password change, the reset's re-check), counted as a login of
// the account from the address: while the throttle holds the account it
// throws LoginThrottled before check runs; a false verdict of check counts as
// a failed login and a true one as a successful login. Returns the verdict.
// Without a throttle it only checks.
bool CheckAsLogin(LoginThrottle* throttle, const std::string& account, const std::string& address,
                  const std::function<bool()>& check);

// Thrown when password checks are all taken: the caller tries again shortly.
struct LoginBusy : std::runtime_error {
  LoginBusy();
};

}  // namespace auth
