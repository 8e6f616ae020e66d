#pragma once
// Who is calling: the one place handlers learn the caller's id and role.
// JWTAuthMiddleware stores them in the request context; these helpers read them.

#include <cstdint>
#include <string>

#include "internal/httpx/http.h"

namespace middleware {

// Request-context keys set by JWTAuthMiddleware and nothing else.
inline constexpr const char* kUserIDKey = "userID";
inline constexpr const char* kRoleKey = "role";
// When the token was issued (Unix milliseconds as std::int64_t; -1 when it does not say).
inline constexpr const char* kIssuedAtKey = "tokenIssuedAt";

// The caller's id: a stored integer as it is, a stored floating-point number
// (the form the token middleware stores) with the fraction dropped; 0 when
// absent, empty, negative or of another kind.
std::uint64_t getAuthUserID(const httpx::Context& c);

// The caller's role text; empty when absent or not text.
std::string getAuthRole(const httpx::Context& c);

}  // namespace middleware
