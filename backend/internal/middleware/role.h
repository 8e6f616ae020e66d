#pragma once
// The role gate of a route group or route.

#include <string>
#include <vector>

#include "internal/httpx/http.h"

namespace middleware {

// Lets the request through when the caller's role (set by JWTAuthMiddleware)
// equals one of roles exactly. No role: 403 "Role not found"; another role:
// 403 "Access denied". Refusals stop the chain.
httpx::HandlerFunc RoleMiddleware(std::vector<std::string> roles);

}  // namespace middleware
