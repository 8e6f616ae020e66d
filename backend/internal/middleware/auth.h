#pragma once
// The token gate of a protected route group.

#include <string>

#include "internal/httpx/http.h"
#include "internal/model/timeutil.h"

namespace middleware {

// Checks "Authorization: Bearer <token>" under the group's key (HS256/384/512
// only; exp and nbf when present, no leeway) and stores the token's sub claim
// under "userID" (as a double, the form JSON numbers decode to) and its role
// claim under "role". Refusals answer 401 and stop the chain:
// "Missing authorization header", "Invalid authorization header format",
// "Invalid or expired token".
httpx::HandlerFunc JWTAuthMiddleware(std::string key, model::Clock clock = model::SystemClock());

}  // namespace middleware
