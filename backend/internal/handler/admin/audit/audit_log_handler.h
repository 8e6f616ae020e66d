#pragma once
// GET /api/admin/audit-logs/:resource_type/:resource_id: one page of a
// resource's audit records (query page, default 1, and per_page, default 20).

#include <memory>

#include "internal/httpx/http.h"

namespace audit {
class AuditLogService;
}

namespace handler::audit {

class AuditLogHandler {
 public:
  explicit AuditLogHandler(std::shared_ptr<::audit::AuditLogService> service);

  void GetResourceLogs(httpx::Context& c);

 private:
  std::shared_ptr<::audit::AuditLogService> service_;
};

}  // namespace handler::audit
