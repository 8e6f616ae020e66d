#pragma once
// The staff-account endpoints under /api/admin/users. The staff page's
// operations need the privilege "users" (administrators always have it); the
// list by role, the update of one's own account and one's own avatar are open
// to every staff role.

#include <cstdint>
#include <memory>
#include <optional>

#include "internal/httpx/http.h"

namespace users {
class UserService;
}
namespace master_data {
class PrivilegeService;
}

namespace handler::users {

class Handler {
 public:
  Handler(std::shared_ptr<::users::UserService> svc, std::shared_ptr<::master_data::PrivilegeService> privileges);

  void GetUsers(httpx::Context& c);
  void GetUsersByRole(httpx::Context& c);
  void CreateUser(httpx::Context& c);
  void UpdateUser(httpx::Context& c);
  void DeleteUser(httpx::Context& c);
  void BulkDelete(httpx::Context& c);
  void UploadAvatar(httpx::Context& c);

  void DownloadTemplate(httpx::Context& c);
  void ExportUsers(httpx::Context& c);
  void ImportUsers(httpx::Context& c);

 private:
  // Whether the caller may use the staff page; writes the 403 answer when not.
  bool RequireStaffPage(httpx::Context& c);
  bool CanUseStaffPage(httpx::Context& c);
  // The account named by the path, when the caller may change it: any account
  // with the staff page, else only its own. Writes the 400/403 answer when not.
  std::optional<std::uint64_t> OwnOrStaffTarget(httpx::Context& c, bool& staff_page);

  std::shared_ptr<::users::UserService> svc_;
  std::shared_ptr<::master_data::PrivilegeService> privileges_;
};

}  // namespace handler::users
