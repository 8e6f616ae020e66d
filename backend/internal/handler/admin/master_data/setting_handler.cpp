/*
 * Gives settings three ways: grouped for the admin screen, updated from a flat JSON object, and as
 * a public key-to-value view. Updates need the "settings" privilege, and every value passes
 * through SettingValueText, so the service receives only text. The public route keeps its
 * serialised answer and reuses it for as long as PublicSettings returns the same shared map.
 */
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
    // Each group becomes an array in the order the service gives, so a group with no rows still
    // appears as [].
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
  // BindMap accepts any object, so this handler checks no keys and leaves that to the service.
  for (const auto& [key, value] : body.items()) values[key] = ::master_data::SettingValueText(value);
  // Unknown keys: 400 naming them.
  Serve(c, Answers().All(500).BadRequest(400, "", Envelope::Fail), [&] {
    service_->UpdateSettings(values);
    response::Success(c, "Settings updated");
  });
}

void SettingHandler::GetPublicSettings(httpx::Context& c) {
  Serve(c, Answers().All(500), [&] {
    // The answer is the same until the settings change: made once per change.
    auto settings = service_->PublicSettings();
    std::shared_ptr<const std::string> body;
    {
      std::lock_guard lock(public_mu_);
      // The test compares pointers, not contents. A new map from PublicSettings rebuilds the body
      // even when its values are equal.
      if (public_source_ == settings) body = public_body_;
    }
    // The lock covers only the pointer reads and writes. Two requests that miss together both
    // build a body, and whichever writes last stays cached.
    if (!body) {
      nlohmann::ordered_json data = nlohmann::ordered_json::object();
      for (const auto& [key, value] : *settings) data[key] = value;
      // The envelope is rendered into a scratch Context, so the exact bytes response::Success
      // produces can be kept and sent again.
      httpx::Context made;
      response::Success(made, "Public settings fetched", std::move(data));
      body = std::make_shared<const std::string>(std::move(made.res.body));
      std::lock_guard lock(public_mu_);
      public_source_ = settings;
      public_body_ = body;
    }
    c.res.Bytes(200, "application/json; charset=utf-8", *body);
  });
}

}  // namespace handler::master_data
