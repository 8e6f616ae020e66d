#include "internal/handler/admin/master_data/setting_handler.h"

#include "internal/handler/common/params.h"
#include "internal/handler/common/reply.h"
#include "internal/service/master_data/privilege_service.h"
#include "internal/service/master_data/setting_service.h"
#include "internal/utils/binding/binding.h"
#include "internal/utils/response/response.h"

namespace handler::master_data {

SettingHandler::SettingHandler(std::shared_ptr<::master_data::SettingService> service,
                               std::shared_ptr<::master_data::PrivilegeService> privileges)
    : service_(std::move(service)), privileges_(std::move(privileges)) {}

void SettingHandler::GetGroupedSettings(httpx::Context& c) {
  Serve(c, Answers().All(500), [&] {
    nlohmann::ordered_json data = nlohmann::ordered_json::object();
    for (const auto& [group, rows] : service_->GetGroupedSettings()) {
      auto& list = data[group] = nlohmann::ordered_json::array();
      for (const auto& s : rows) list.push_back(s);
    }
    response::Success(c, "Settings fetched", std::move(data));
  });
}

void SettingHandler::UpdateSettings(httpx::Context& c) {
  if (!RequirePrivilege(c, *privileges_, "settings")) return;
  nlohmann::json body;
  if (!binding::BindMap(c, body)) return;

  std::map<std::string, std::string> values;
  for (const auto& [key, value] : body.items()) values[key] = ::master_data::SettingValueText(value);
  Serve(c, Answers().All(500), [&] {
    service_->UpdateSettings(values);
    response::Success(c, "Settings updated");
  });
}

void SettingHandler::GetPublicSettings(httpx::Context& c) {
  Serve(c, Answers().All(500), [&] {
    nlohmann::ordered_json data = nlohmann::ordered_json::object();
    for (const auto& [key, value] : service_->GetPublicSettingsMap()) data[key] = value;
    response::Success(c, "Public settings fetched", std::move(data));
  });
}

}  // namespace handler::master_data
