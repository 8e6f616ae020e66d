#pragma once
// The login holds staff see and lift from the screen: a proctor lifts a
// student's hold when the student stands before him; only an administrator
// sees and lifts staff accounts' holds.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace auth {

class LoginThrottle;

class LoginHolds {
 public:
  explicit LoginHolds(std::shared_ptr<LoginThrottle> throttle);

  struct Entry {
    std::string kind;   // "student" or "staff"
    std::string login;  // the student code, or the staff e-mail in lower case
    std::chrono::seconds wait{};
  };
  // The accounts held now; staff accounts only for an administrator.
  std::vector<Entry> List(bool admin) const;
  // Ends the account's hold and its clients' waits. service::BadRequest for an
  // unknown kind, service::Forbidden for a staff account unless admin,
  // service::NotFound when the account is neither held nor waited on.
  void Lift(const std::string& kind, const std::string& login, bool admin) const;

 private:
  std::shared_ptr<LoginThrottle> throttle_;
};

}  // namespace auth
