#pragma once
// The bulk deletion answer shared by time slots and rooms.

#include <cstdint>
#include <cstdio>
#include <vector>

#include "internal/handler/common/bind.h"
#include "internal/handler/common/reply.h"
#include "internal/service/schedule/session_service.h"
#include "internal/utils/response/response.h"

namespace handler::schedule {

// Binds {"ids": [...]}, runs remove(ids) -> ::schedule::BulkDeleteResult and
// answers 200 with deleted_count and the service's warning, or `done` (a
// format with one %zu for the count). A refusal or a database error is
// answered 400 "fail" with its text.
template <class F>
void AnswerBulkDelete(httpx::Context& c, const char* done, F&& remove) {
  std::vector<std::uint64_t> ids;  // must be sent; an empty list is allowed
  if (!handler::BindIds(c, ids)) return;
  handler::Serve(c, handler::Answers().All(400, "", handler::Envelope::Fail), [&] {
    const ::schedule::BulkDeleteResult r = remove(ids);
    std::string message = r.warning;
    if (message.empty()) {
      char buf[96];
      std::snprintf(buf, sizeof buf, done, r.deleted_count);
      message = buf;
    }
    response::Success(c, message, nlohmann::ordered_json{{"deleted_count", r.deleted_count}});
  });
}

}  // namespace handler::schedule
