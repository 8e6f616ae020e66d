/*
 * Gates a route by role. The handler continues only when the string stored under kRoleKey equals
 * one of the captured roles, and otherwise answers 403 and aborts.
 */
#include "internal/middleware/role.h"

#include <algorithm>
#include <any>

#include "internal/middleware/identity.h"
#include "internal/utils/response/response.h"

namespace middleware {

httpx::HandlerFunc RoleMiddleware(std::vector<std::string> roles) {
  return [roles = std::move(roles)](httpx::Context& c) {
    const std::any* stored = c.Get(kRoleKey);
    if (stored == nullptr) {
      response::Fail(c, 403, "Role not found");
      c.Abort();
      return;
    }
    // A stored value that is not a std::string yields null here.
    const std::string* role = std::any_cast<std::string>(stored);
    if (role == nullptr || std::find(roles.begin(), roles.end(), *role) == roles.end()) {
      response::Fail(c, 403, "Access denied");
      c.Abort();
      return;
    }
    c.Next();
  };
}

}  // namespace middleware
