#pragma once
// Safe Exam Browser files for the staff's configuration page:
//   GET  /api/admin/master/seb/defaults   the envelope with the generator's defaults
//   POST /api/admin/master/seb/generate   the .seb file (application/seb) to save
// The body of the download: start_url (required), admin_password and
// quit_password (required, at least 6 characters), settings_password
// (optional; encrypts the file when given). Passwords are never logged.

#include <memory>

#include "internal/httpx/http.h"

namespace admin {
class SebService;
}

namespace handler::setting {

class SebHandler {
 public:
  explicit SebHandler(std::shared_ptr<::admin::SebService> service);

  void GetDefaults(httpx::Context& c);
  void GenerateSeb(httpx::Context& c);

 private:
  std::shared_ptr<::admin::SebService> service_;
};

}  // namespace handler::setting
