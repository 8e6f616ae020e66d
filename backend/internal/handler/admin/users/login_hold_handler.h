#pragma once
// The login holds under /api/admin/login-holds: the accounts held now after
// failed logins, and lifting one (students' for every staff role, staff
// accounts' for administrators).

#include <memory>

#include "internal/httpx/http.h"

namespace auth {
class LoginHolds;
}

namespace handler::users {

class LoginHoldHandler {
 public:
  explicit LoginHoldHandler(std::shared_ptr<::auth::LoginHolds> holds);

  void List(httpx::Context& c);
  void Lift(httpx::Context& c);

 private:
  std::shared_ptr<::auth::LoginHolds> holds_;
};

}  // namespace handler::users
