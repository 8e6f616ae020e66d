/*
 * Declares the handler behind both login routes. Both handlers share the one auth service given at
 * construction, which the handler keeps as a shared pointer.
 */
#pragma once
// POST /api/auth/admin/login and POST /api/auth/student/login.

#include <memory>

#include "internal/httpx/http.h"

namespace auth {
class AuthService;
}

namespace handler::auth {

class AuthHandler {
 public:
  explicit AuthHandler(std::shared_ptr<::auth::AuthService> service);

  void AdminLogin(httpx::Context& c);
  void StudentLogin(httpx::Context& c);

 private:
  std::shared_ptr<::auth::AuthService> service_;
};

}  // namespace handler::auth
