#pragma once
// GET and PUT /api/admin/master/institution: the school's profile, its
// letterhead and its three pictures.

#include <memory>

#include "internal/httpx/http.h"

namespace master_data {
class PrivilegeService;
class InstitutionService;
}  // namespace master_data
namespace admin {
class BrandingService;
}

namespace handler::master_data {

class InstitutionHandler {
 public:
  InstitutionHandler(std::shared_ptr<::master_data::InstitutionService> service,
                     std::shared_ptr<::admin::BrandingService> branding);
  // The update then needs the caller's role to hold the "institution" privilege.
  InstitutionHandler(std::shared_ptr<::master_data::InstitutionService> service,
                     std::shared_ptr<::admin::BrandingService> branding,
                     std::shared_ptr<::master_data::PrivilegeService> privileges);

  void GetInstitution(httpx::Context& c);
  void UpdateInstitution(httpx::Context& c);

 private:
  std::shared_ptr<::master_data::InstitutionService> service_;
  std::shared_ptr<::admin::BrandingService> brandingService_;
  std::shared_ptr<::master_data::PrivilegeService> privileges_;
};

}  // namespace handler::master_data
