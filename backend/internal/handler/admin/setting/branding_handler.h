#pragma once
// Branding over HTTP. The answers are small objects of their own, not the
// shared envelope:
//   GET  /api/public/branding          (open)  {"status":"success","data":<record>}
//   GET  /api/admin/master/branding    (staff) {"status":"success","data":<record read afresh>}
//   POST /api/admin/master/branding    (staff with the settings privilege)
//        {"status":"success","message":...,"data":<record read afresh>}; a bad
//        value 400 and any other failure 500, both {"status":"error","error":<text>}.
// The save takes JSON, a url-encoded form or a multipart form with the picture
// fields logo, logo_white, favicon, login_banner and copilot_avatar.

#include <memory>

#include "internal/httpx/http.h"

namespace admin {
class BrandingService;
}
namespace master_data {
class PrivilegeService;
}

namespace handler::setting {

class BrandingHandler {
 public:
  BrandingHandler(std::shared_ptr<::admin::BrandingService> service,
                  std::shared_ptr<::master_data::PrivilegeService> privileges);

  void GetPublicBranding(httpx::Context& c);
  void GetAdminBranding(httpx::Context& c);
  void UpdateBranding(httpx::Context& c);

 private:
  std::shared_ptr<::admin::BrandingService> service_;
  std::shared_ptr<::master_data::PrivilegeService> privileges_;
};

}  // namespace handler::setting
