#include "internal/handler/admin/audit/audit_log_handler.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "internal/handler/common/params.h"
#include "internal/handler/common/reply.h"
#include "internal/middleware/identity.h"
#include "internal/service/audit/audit_log_service.h"
#include "internal/utils/response/response.h"

namespace handler::audit {

AuditLogHandler::AuditLogHandler(std::shared_ptr<::audit::AuditLogService> service) : service_(std::move(service)) {}

void AuditLogHandler::GetResourceLogs(httpx::Context& c) {
  const std::string resource_type = c.req.Param("resource_type");
  auto resource_id = ParseUint(c.req.Param("resource_id"));
  if (!resource_id) {
    response::Fail(c, 400, "ID resource tidak valid");
    return;
  }

  // page: 1 when absent, 0 when not a number; per_page: 20 when absent, not a
  // number, or not positive.
  std::int64_t page = 1;
  if (auto q = c.req.QueryOpt("page")) page = ParseInt(*q).value_or(0);
  std::int64_t per_page = 20;
  if (auto q = c.req.QueryOpt("per_page")) {
    per_page = ParseInt(*q).value_or(0);
    if (per_page <= 0) per_page = 20;
  }
  std::int64_t offset = 0;
  if (page >= 1 && __builtin_mul_overflow(page - 1, per_page, &offset)) {
    offset = std::numeric_limits<std::int64_t>::max();  // far past the last record
  }

  // A resource the caller may not open: 403 or 404 (Fail), as its own routes refuse.
  Serve(c, Answers().All(500).Forbidden(403).NotFound(404, "", Envelope::Fail), [&] {
    auto result = service_->GetResourceLogs(middleware::getAuthUserID(c), middleware::getAuthRole(c), resource_type,
                                            *resource_id, per_page, offset);
    response::ojson list = response::ojson::array();
    for (const auto& rec : result.logs) list.push_back(rec);
    response::ojson data = response::ojson::object();
    data["data"] = std::move(list);
    data["total"] = result.total;
    response::Success(c, "Logs fetched", std::move(data));
  });
}

}  // namespace handler::audit
