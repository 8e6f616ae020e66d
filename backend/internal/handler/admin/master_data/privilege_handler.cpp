/*
 * Lists the role privilege configuration and changes the configuration of one role, replying with
 * bare objects built by hand rather than through Serve. An update needs the "settings" privilege
 * and a valid config map. A caller who is not "admin" must also grant no new admin privileges, and
 * only then is UpdatePrivileges called.
 */
#include "internal/handler/admin/master_data/privilege_handler.h"

#include "internal/handler/common/params.h"
#include "internal/middleware/identity.h"
#include "internal/service/master_data/privilege_service.h"
#include "internal/utils/binding/binding.h"
#include "internal/utils/response/response.h"

namespace handler::master_data {

namespace {

// Maps privilege keys to on or off. The keys are not checked here, so every key in the body
// reaches the service.
struct UpdatePrivilegesRequest {
  std::map<std::string, bool> config;
};

const binding::Schema<UpdatePrivilegesRequest>& UpdatePrivilegesSchema() {
  static const auto schema = binding::Schema<UpdatePrivilegesRequest>().Field(&UpdatePrivilegesRequest::config,
                                                                              "config", "Config", "required");
  return schema;
}

}  // namespace

PrivilegeHandler::PrivilegeHandler(std::shared_ptr<::master_data::PrivilegeService> service)
    : service_(std::move(service)) {}

void PrivilegeHandler::GetPrivileges(httpx::Context& c) {
  nlohmann::ordered_json out;
  out["success"] = true;
  // Converting through nlohmann::json, not ordered_json, gives sorted object keys.
  out["data"] = nlohmann::json(service_->GetPrivileges());
  c.res.Json(200, out);
}

void PrivilegeHandler::UpdateRolePrivileges(httpx::Context& c) {
  if (!RequirePrivilege(c, *service_, "settings")) return;
  // The caller's role comes from the identity, and the role being changed comes from the path.
  const std::string caller = middleware::getAuthRole(c);
  UpdatePrivilegesRequest req;
  if (!binding::BindJSON(c, UpdatePrivilegesSchema(), req)) return;

  const std::string role = c.req.Param("role");
  // Staff management and settings can only be handed out by an administrator.
  if (caller != "admin" && !service_->NewlyGrantedAdminPrivileges(role, req.config).empty()) {
    response::Fail(c, 403, "Access denied");
    return;
  }

  // A failure gets the same bare shape as a success: a fixed message plus the error text from
  // FailureText, with status 500.
  try {
    service_->UpdatePrivileges(role, req.config);
  } catch (const std::exception& e) {
    nlohmann::ordered_json out;
    out["success"] = false;
    out["message"] = "Gagal memperbarui hak akses";
    out["error"] = response::FailureText(e);
    c.res.Json(500, out);
    return;
  }
  nlohmann::ordered_json out;
  out["success"] = true;
  out["message"] = "Hak akses berhasil diperbarui";
  c.res.Json(200, out);
}

}  // namespace handler::master_data
