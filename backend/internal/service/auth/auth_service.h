#pragma once
// Staff and student login: checks the credentials, records the login time and
// issues the bearer token of the caller's kind.

#include <cstdint>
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

  // Throws service::Refused for refused credentials (what() is the text the
  // caller sees); database errors pass through.
  // With a throttle set, a held-back login throws LoginThrottled (a valid
  // device mark of the account lets it past the account's hold), and with a
  // pool set a full pool throws LoginBusy.
  AdminLoginResult AdminLogin(const std::string& email, const std::string& password, const From& from = {});
  StudentLoginResult StudentLogin(const std::string& student_code, const std::string& password, const From& from = {});
  std::chrono::seconds MarkLifetime() const { return marks_.Lifetime(); }

  // Failed-login throttle and the password-check pool (both optional).
  void SetGuards(std::shared_ptr<LoginThrottle> throttle, std::shared_ptr<crypto::PasswordPool> pool);

 private:
  bool CheckPassword(const std::string& password, const std::string& hash, const LoginClient& client);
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
