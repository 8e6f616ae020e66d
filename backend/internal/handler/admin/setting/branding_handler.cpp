/*
 * Serves the branding settings. The public read writes a prebuilt answer from the service as raw
 * bytes. The admin read and the save each build their own small status object instead of the
 * shared envelope. The save checks the "settings" privilege only when a privilege service was
 * given. It then reads the change from a JSON body or from form fields and passes it to the
 * service. After a successful save it reads the admin record afresh for the reply. A service error
 * of the bad-request kind answers 400 and any other failure 500, both through BrandingFailure.
 */
#include "internal/handler/admin/setting/branding_handler.h"

#include "internal/handler/common/bind.h"
#include "internal/handler/common/params.h"
#include "internal/service/admin/branding_cache.h"
#include "internal/service/errors.h"
#include "internal/utils/response/response.h"

namespace handler::setting {

namespace {

// The error shape of these routes: {"status":"error","error":text}, written with whatever status
// the caller picked.
void BrandingFailure(httpx::Context& c, int status, const std::string& text) {
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["status"] = "error";
  body["error"] = text;
  c.res.Json(status, body);
}

// The change form: JSON, or the fields of a form. A value of the wrong kind
// is passed over, as the form never refuses a save by its shape.
::admin::BrandingChange ReadChange(const httpx::Request& req) {
  using Change = ::admin::BrandingChange;
  // Starts default-built, so a field the request leaves out keeps the value the change type gives
  // it.
  Change change;
  struct Text {
    const char* name;
    // A pointer to member lets this one table drive both the JSON reading and the form reading
    // below.
    std::string Change::*member;
  };
  static const Text texts[] = {
      {"brand_name", &Change::brand_name},
      {"brand_tagline", &Change::brand_tagline},
      {"primary_color", &Change::primary_color},
      {"secondary_color", &Change::secondary_color},
      {"copilot_name", &Change::copilot_name},
      {"copilot_greeting", &Change::copilot_greeting},
      {"footer_copyright", &Change::footer_copyright},
  };
  if (!IsForm(req)) {
    // Parsing with exceptions off yields a discarded value on bad JSON. That value is not an
    // object, so an unparsable body becomes an empty change, not an error.
    auto body = nlohmann::json::parse(req.body, nullptr, false);
    if (!body.is_object()) return change;
    for (const auto& t : texts) {
      auto it = body.find(t.name);
      if (it != body.end() && it->is_string()) change.*t.member = it->get<std::string>();
    }
    auto badge = body.find("hide_badge");
    if (badge != body.end() && badge->is_boolean()) change.hide_badge = badge->get<bool>();
    return change;
  }
  // In a form, a missing text field becomes an empty string. In JSON, by contrast, a missing field
  // leaves the member untouched.
  for (const auto& t : texts) change.*t.member = req.FormValue(t.name).value_or("");
  const std::string badge = req.FormValue("hide_badge").value_or("");
  // An empty or absent value leaves hide_badge unset. "true" or "1" sets it to true, and any other
  // text, such as "yes", sets it to false.
  if (!badge.empty()) change.hide_badge = badge == "true" || badge == "1";
  // Pictures are read only from a form. A JSON body never carries files, so its change has an
  // empty files list.
  for (const char* field : {"logo", "logo_white", "favicon", "login_banner", "copilot_avatar"}) {
    if (const auto* part = req.FormFile(field)) change.files.push_back({field, part->filename, part->data});
  }
  return change;
}

}  // namespace

BrandingHandler::BrandingHandler(std::shared_ptr<::admin::BrandingService> service,
                                 std::shared_ptr<::master_data::PrivilegeService> privileges)
    : service_(std::move(service)), privileges_(std::move(privileges)) {}

void BrandingHandler::GetPublicBranding(httpx::Context& c) {
  // The answer is sent byte for byte as the service holds it, with no JSON building on this route.
  c.res.Bytes(200, "application/json; charset=utf-8", *service_->PublicAnswer());
}

void BrandingHandler::GetAdminBranding(httpx::Context& c) {
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["status"] = "success";
  body["data"] = service_->GetAdminBranding();
  c.res.Json(200, body);
}

void BrandingHandler::UpdateBranding(httpx::Context& c) {
  // A handler built with a null privileges_ saves without any privilege check.
  if (privileges_ && !RequirePrivilege(c, *privileges_, "settings")) return;
  try {
    service_->UpdateBranding(ReadChange(c.req));
  } catch (const service::Error& e) {
    BrandingFailure(c, e.kind() == service::ErrorKind::BadRequest ? 400 : 500, e.what());
    return;
  } catch (const std::exception& e) {
    BrandingFailure(c, 500, response::HumanizeErrorMessage(response::ErrorText(e)));
    return;
  }
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["status"] = "success";
  body["message"] = "Pengaturan branding dan tema berhasil disimpan.";
  // The record is read again after the save, so the reply shows what the service stored rather
  // than echoing the request.
  body["data"] = service_->GetAdminBranding();
  c.res.Json(200, body);
}

}  // namespace handler::setting
