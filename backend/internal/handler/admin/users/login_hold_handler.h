#pragma once
// The login holds under /api/admin/login-holds: the accounts held now after
// failed logins, and lifting one. Both need the monitoring right, as the
// monitoring screens do (students' holds for every staff role that has it,
// staff accounts' for administrators).

#include <memory>

#include "internal/httpx/http.h"

namespace auth {
class LoginHolds;
}
namespace master_data {
class PrivilegeService;
}

namespace handler::users {

class LoginHoldHandler {
 public:
  LoginHoldHandler(std::shared_ptr<::auth::LoginHolds> holds,
                   std::shared_ptr<::master_data::PrivilegeService> privileges);

  void List(httpx::Context& c);
  void Lift(httpx::Context& c);

 private:
  std::shared_ptr<::auth::LoginHolds> holds_;
  std::shared_ptr<::master_data::PrivilegeService> privileges_;
};

}  // namespace handler::users
