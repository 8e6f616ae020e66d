#pragma once
// GET /api/admin/master/settings, PUT /api/admin/master/settings and the open
// GET /api/public/settings.

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "internal/httpx/http.h"

namespace master_data {
class SettingService;
class PrivilegeService;
}  // namespace master_data

namespace handler::master_data {

class SettingHandler {
 public:
  // The privilege service decides who may change settings (key "settings").
  SettingHandler(std::shared_ptr<::master_data::SettingService> service,
                 std::shared_ptr<::master_data::PrivilegeService> privileges);

  void GetGroupedSettings(httpx::Context& c);
  void UpdateSettings(httpx::Context& c);
  void GetPublicSettings(httpx::Context& c);

 private:
  std::shared_ptr<::master_data::SettingService> service_;
  std::shared_ptr<::master_data::PrivilegeService> privileges_;
  // The public answer, and the settings it was made from.
  std::mutex public_mu_;
  std::shared_ptr<const std::map<std::string, std::string>> public_source_;
  std::shared_ptr<const std::string> public_body_;
};

}  // namespace handler::master_data
