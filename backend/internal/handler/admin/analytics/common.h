#pragma once
// Shared pieces of the results and analysis handlers.

#include "internal/handler/common/params.h"
#include "internal/handler/common/reply.h"
#include "internal/middleware/identity.h"
#include "internal/service/analytics/reach.h"

namespace handler::analytics {

inline ::analytics::Caller CallerOf(const httpx::Context& c) {
  return ::analytics::Caller{middleware::getAuthUserID(c), middleware::getAuthRole(c)};
}

// Every failure of a service call: HTTP 500, status "error", its text.
inline handler::Answers ServiceFailure() {
  handler::Answers a;
  a.All(500);
  return a;
}

}  // namespace handler::analytics
