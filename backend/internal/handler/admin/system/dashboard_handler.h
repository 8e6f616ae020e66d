#pragma once
// The staff dashboard:
//   GET /api/admin/dashboard/stats      {"status":"success","data":{...}} (teachers scoped)
//   GET /api/admin/dashboard/telemetry  {"status":"success","data":{...}} (a copy of the last sample)

#include <memory>

#include "internal/httpx/http.h"

namespace sysadmin {
class DashboardService;
}

namespace handler::system_admin {

class DashboardHandler {
 public:
  explicit DashboardHandler(std::shared_ptr<::sysadmin::DashboardService> service);

  void GetStats(httpx::Context& c);
  void GetTelemetry(httpx::Context& c);

 private:
  std::shared_ptr<::sysadmin::DashboardService> service_;
};

}  // namespace handler::system_admin
