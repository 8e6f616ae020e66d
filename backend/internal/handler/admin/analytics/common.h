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

// A refusal of the caller's reach (service::Forbidden): HTTP 403, status
// "fail"; every other failure of a service call: HTTP 500, status "error",
// its text (a prefix before it when given).
inline handler::Answers ServiceFailure(std::string prefix = "") {
  handler::Answers a;
  a.All(500, std::move(prefix));
  a.Forbidden(403, "", handler::Envelope::Fail);
  return a;
}

}  // namespace handler::analytics
