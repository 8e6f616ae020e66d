/*
 * Serves the Safe Exam Browser page. The defaults route returns the service's values in the shared
 * envelope. The generate route binds and validates the JSON body against a schema built once. It
 * then asks the service for the file and sends it as an attachment with headers that forbid
 * caching.
 */
#include "internal/handler/admin/setting/seb_handler.h"

#include "internal/handler/common/reply.h"
#include "internal/service/admin/seb_service.h"
#include "internal/utils/binding/binding.h"
#include "internal/utils/response/response.h"

namespace handler::setting {

namespace {

struct SebGenerateRequest {
  std::string start_url;
  std::string admin_password;
  std::string quit_password;
  std::string settings_password;
};

// settings_password has an empty rule string, so it may be absent or empty, while the other three
// fields fail binding when missing. The two passwords also fail when shorter than 6 characters.
const binding::Schema<SebGenerateRequest>& SebGenerateSchema() {
  static const auto schema =
      binding::Schema<SebGenerateRequest>()
          .Field(&SebGenerateRequest::start_url, "start_url", "StartURL", "required")
          .Field(&SebGenerateRequest::admin_password, "admin_password", "AdminPassword", "required,min=6")
          .Field(&SebGenerateRequest::quit_password, "quit_password", "QuitPassword", "required,min=6")
          .Field(&SebGenerateRequest::settings_password, "settings_password", "SettingsPassword", "");
  return schema;
}

}  // namespace

SebHandler::SebHandler(std::shared_ptr<::admin::SebService> service) : service_(std::move(service)) {}

void SebHandler::GetDefaults(httpx::Context& c) {
  response::Success(c, "Berhasil mengambil konfigurasi SEB", service_->GetDefaults());
}

void SebHandler::GenerateSeb(httpx::Context& c) {
  SebGenerateRequest req;
  if (!binding::BindJSON(c, SebGenerateSchema(), req)) return;
  // A start address that is not a web address is refused like a field.
  Serve(c, Answers().BadRequest(400, "", Envelope::Fail).Other(500), [&] {
    // A bad-request failure is answered 400 in the fail envelope with no prefix, and every other
    // failure 500.
    auto file = service_->GenerateSeb(req.start_url, req.admin_password, req.quit_password, req.settings_password);
    c.res.Bytes(200, "application/seb", std::move(file.bytes));
    c.res.Attachment(file.name);
    c.res.headers.Set("Cache-Control", "no-store, no-cache, must-revalidate");
    c.res.headers.Set("Pragma", "no-cache");
  });
}

}  // namespace handler::setting
