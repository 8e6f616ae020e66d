#pragma once
// The token gate of a protected route group.

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "internal/httpx/http.h"
#include "internal/model/timeutil.h"
#include "internal/service/auth/account_state.h"

namespace middleware {

// Checks "Authorization: Bearer <token>" under the group's key (HS256/384/512
// only; exp and nbf when present, no leeway) and stores the token's sub claim
// under "userID" (as a double, the form JSON numbers decode to) and its role
// claim under "role". Refusals answer 401 and stop the chain:
// "Missing authorization header", "Invalid authorization header format",
// "Invalid or expired token".
httpx::HandlerFunc JWTAuthMiddleware(std::string key, model::Clock clock = model::SystemClock());

// What JWTAuthMiddleware makes of an Authorization header: the token's claims,
// or the refusal's text.
struct BearerCheck {
  std::optional<nlohmann::json> claims;
  const char* refusal = nullptr;
};
BearerCheck CheckBearer(const std::string& header, const std::string& key, model::Time now);

// The current state of the account with an id (nullopt: no such account).
using AccountLookup = std::function<std::optional<auth::AccountState>(std::uint64_t)>;

// After JWTAuthMiddleware: a token is only as good as the account behind it.
// A missing or deactivated account (a staff account switched off, a student
// blocked or deleted) answers 401; the account's current role replaces the
// role the token was issued with. An account whose state cannot be known
// because the database is away answers 503 (see auth::AccountStates).
httpx::HandlerFunc CurrentAccountMiddleware(AccountLookup lookup);

}  // namespace middleware
