#include "internal/handler/admin/system/dashboard_handler.h"

#include "internal/middleware/identity.h"
#include "internal/service/system/dashboard_service.h"

namespace handler::system_admin {

namespace {

void SuccessData(httpx::Context& c, httpx::ojson data) {
  httpx::ojson body;
  body["status"] = "success";
  body["data"] = std::move(data);
  c.res.Json(200, body);
}

}  // namespace

DashboardHandler::DashboardHandler(std::shared_ptr<::sysadmin::DashboardService> service)
    : service_(std::move(service)) {}

void DashboardHandler::GetStats(httpx::Context& c) {
  SuccessData(c,
              ::sysadmin::ToJson(service_->GetDashboardData(middleware::getAuthUserID(c), middleware::getAuthRole(c))));
}

void DashboardHandler::GetTelemetry(httpx::Context& c) { SuccessData(c, ::sysadmin::ToJson(service_->GetTelemetry())); }

}  // namespace handler::system_admin
