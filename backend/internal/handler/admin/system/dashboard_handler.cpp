/*
 * Passes the staff dashboard routes through to the dashboard service. Each method makes one
 * service call and wraps the JSON conversion of the result in the success envelope.
 */
#include "internal/handler/admin/system/dashboard_handler.h"

#include "internal/middleware/identity.h"
#include "internal/service/system/dashboard_service.h"
#include "internal/utils/response/response.h"

namespace handler::system_admin {

DashboardHandler::DashboardHandler(std::shared_ptr<::sysadmin::DashboardService> service)
    : service_(std::move(service)) {}

void DashboardHandler::GetStats(httpx::Context& c) {
  // Stats are built for the caller, so the authenticated user ID and role both go to the service.
  response::Success(
      c, "", ::sysadmin::ToJson(service_->GetDashboardData(middleware::getAuthUserID(c), middleware::getAuthRole(c))));
}

void DashboardHandler::GetTelemetry(httpx::Context& c) {
  response::Success(c, "", ::sysadmin::ToJson(service_->GetTelemetry()));
}

}  // namespace handler::system_admin
