#pragma once
// GET /api/admin/master/privilege and PUT /api/admin/master/privilege/:role.
// These answer bare objects ({"success": ..., ...}), not the envelope.

#include <memory>

#include "internal/httpx/http.h"

namespace master_data {
class PrivilegeService;
}

namespace handler::master_data {

class PrivilegeHandler {
 public:
  explicit PrivilegeHandler(std::shared_ptr<::master_data::PrivilegeService> service);

  void GetPrivileges(httpx::Context& c);
  void UpdateRolePrivileges(httpx::Context& c);

 private:
  std::shared_ptr<::master_data::PrivilegeService> service_;
};

}  // namespace handler::master_data
