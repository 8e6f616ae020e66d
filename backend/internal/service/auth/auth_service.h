#pragma once
// Staff and student login: checks the credentials, records the login time and
// issues the bearer token of the caller's kind.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "internal/config/config.h"
#include "internal/model/models.h"
#include "internal/model/timeutil.h"
#include "internal/service/auth/device_mark.h"
#include "internal/service/auth/login_throttle.h"

namespace database {
class DB;
}
namespace crypto {
class PasswordPool;
}

namespace auth {

inline constexpr const char* kInvalidStaffLogin = "invalid email or password";
inline constexpr const char* kAccountDisabled = "account is disabled";
inline constexpr const char* kInvalidStudentLogin = "invalid student code or password";
inline constexpr const char* kAccountBlocked = "account is blocked: ";

// What a student login tells the exam client about the student.
struct ParticipantData {
  std::uint64_t id = 0;
  std::string name;
  std::string nis;
  std::string participant_group;  // class name, or "Tanpa Rombel"
  std::string participant_id;
  std::string photo_url;
  std::string room;     // "-" when empty
  std::string session;  // "-" when empty

  nlohmann::ordered_json ToJSON() const;
};

// How a login waits (for a password check, or for a check of the same
// account under way) without holding its thread: the caller's side of it.
class LoginWait {
 public:
  virtual ~LoginWait() = default;
  // Called once, on the login's own thread, before the login returns with
  // its answer still to come.
  virtual void Suspend() = 0;
  // Runs fn on a worker thread (the database work after a wait); may be
  // called before Suspend, from any thread.
  virtual void Resume(std::function<void()> fn) = 0;
};

// The end of a login: a failure (service::Refused for refused credentials,
// LoginThrottled, LoginBusy, a database error) or the result.
template <class T>
using LoginDone = std::function<void(std::exception_ptr failure, T result)>;

class AuthService {
 public:
  AuthService(std::shared_ptr<database::DB> db, config::Config cfg, model::Clock clock = model::SystemClock());

  // Where a login comes from: the client's address and the device mark its
  // browser showed ("" when none).
  struct From {
    std::string address;
    std::string mark;
  };
  struct AdminLoginResult {
    std::string token;
    model::User user;  // the account as stored, without its groups
    std::string mark;  // the device mark of the account for this browser
  };
  struct StudentLoginResult {
    std::string token;
    ParticipantData student;
    std::string mark;
  };

  // done runs once: before the call returns (on its thread), or after
  // wait.Suspend from work wait.Resume runs. The throttle may hold a login
  // back (LoginThrottled; a valid device mark of the account or an address
  // the school's logins succeed from lets it past the account's hold), and
  // the password checks may be full (LoginBusy).
  void AdminLogin(const std::string& email, const std::string& password, const From& from,
                  std::shared_ptr<LoginWait> wait, LoginDone<AdminLoginResult> done);
  void StudentLogin(const std::string& student_code, const std::string& password, const From& from,
                    std::shared_ptr<LoginWait> wait, LoginDone<StudentLoginResult> done);
  std::chrono::seconds MarkLifetime() const { return marks_.Lifetime(); }

  // Failed-login throttle (one of its own until set) and the password-check
  // pool (without one, passwords are checked on the caller's thread).
  void SetGuards(std::shared_ptr<LoginThrottle> throttle, std::shared_ptr<crypto::PasswordPool> pool);

 private:
  using Fail = std::function<void(std::exception_ptr)>;
  using Attempt = std::shared_ptr<LoginAttempt>;
  // Weighs the attempt, then runs then(attempt): at once, or on a worker once
  // the checks under way of the account decided it.
  void Admit(const std::string& account, bool exists, const LoginClient& client, const std::shared_ptr<LoginWait>& wait,
             std::function<void(Attempt)> then, const Fail& fail);
  // Checks password against hash on the password threads (a marked attempt
  // first), then runs then(verdict) on a worker.
  void Check(const std::string& password, const std::string& hash, const LoginAttempt& attempt,
             const std::shared_ptr<LoginWait>& wait, std::function<void(bool)> then, const Fail& fail);
  LoginClient ClientOf(const From& from, const std::string& account) const;
  std::shared_ptr<LoginThrottle> throttle_;
  std::shared_ptr<crypto::PasswordPool> pool_;
  std::shared_ptr<database::DB> db_;
  config::Config cfg_;
  model::Clock clock_;
  DeviceMarks marks_;
};

// The claims of a token issued at now for the given lifetime in hours.
nlohmann::json LoginClaims(std::uint64_t subject, const std::string& role, model::Time now, int lifetime_hours);

// Equality of two secrets in time that does not depend on where they differ.
bool SecretsEqual(const std::string& a, const std::string& b);

}  // namespace auth
