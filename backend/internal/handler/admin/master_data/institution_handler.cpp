#include "internal/handler/admin/master_data/institution_handler.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "internal/model/models.h"
#include "internal/service/admin/branding_cache.h"
#include "internal/service/master_data/institution_service.h"
#include "internal/utils/response/response.h"
#include "internal/utils/upload/upload.h"

namespace handler::master_data {

namespace {

struct ImageSlot {
  const char* part;    // file part of the form
  const char* prefix;  // start of the stored file's name
  const char* column;  // profile column holding the URL path
  const char* delete_field;
  std::string model::Institution::*current;
};

const std::vector<ImageSlot>& ImageSlots() {
  static const std::vector<ImageSlot> slots = {
      {"logo", "logo", "logo_path", "delete_logo", &model::Institution::logo_path},
      {"left_logo", "left", "left_logo_path", "delete_left_logo", &model::Institution::left_logo_path},
      {"signature", "signature", "signature_path", "delete_signature", &model::Institution::signature_path},
  };
  return slots;
}

const std::vector<const char*>& TextColumns() {
  static const std::vector<const char*> cols = {"name",         "npsn",        "address",   "city",
                                                "postal_code",  "contact",     "email",     "website",
                                                "leader_title", "leader_name", "leader_nip"};
  return cols;
}

}  // namespace

InstitutionHandler::InstitutionHandler(std::shared_ptr<::master_data::InstitutionService> service,
                                       std::shared_ptr<::admin::BrandingService> branding)
    : service_(std::move(service)), brandingService_(std::move(branding)) {}

void InstitutionHandler::GetInstitution(httpx::Context& c) {
  try {
    nlohmann::ordered_json data = service_->GetProfile();
    response::Success(c, "Profil institusi dimuat", std::move(data));
  } catch (const std::exception&) {
    response::Error(c, 500, "Gagal memuat profil institusi");
  }
}

void InstitutionHandler::UpdateInstitution(httpx::Context& c) {
  const auto& req = c.req;
  const std::string name = req.FormValue("name").value_or("");
  if (name.empty()) {
    response::ValidationError(c, binding::BindError::Rules({{"Name", "required", ""}}));
    return;
  }

  // Every picture is checked before anything is written, so a refused one
  // changes nothing.
  struct Incoming {
    const ImageSlot* slot;
    const httpx::MultipartPart* part;
    std::string extension;
  };
  std::vector<Incoming> incoming;
  for (const auto& slot : ImageSlots()) {
    const httpx::MultipartPart* part = req.FormFile(slot.part);
    if (part == nullptr) continue;
    auto checked = upload::CheckImage(part->filename, part->data, upload::kInstitutionMaxBytes);
    if (checked.error == upload::ImageError::kFormat) {
      response::Fail(c, 400, upload::kUnsupportedFormat);
      return;
    }
    if (checked.error == upload::ImageError::kTooLarge) {
      response::Fail(c, 400, upload::TooLargeMessage(upload::kInstitutionMaxBytes));
      return;
    }
    incoming.push_back(Incoming{&slot, part, checked.extension});
  }

  model::Values columns;
  for (const char* col : TextColumns()) columns[col] = req.FormValue(col).value_or("");
  std::string header = req.FormValue("header").value_or("");
  columns["header"] = header.empty() ? std::string("{}") : header;

  std::optional<model::Institution> current;
  try {
    current = service_->GetProfile();
  } catch (const std::exception&) {
    // The save below reports the database's trouble.
  }

  std::vector<std::string> old_files;
  std::vector<std::string> new_files;
  for (const auto& slot : ImageSlots()) {
    const std::string old_value = current ? (*current).*(slot.current) : std::string();
    auto in = std::find_if(incoming.begin(), incoming.end(), [&](const Incoming& i) { return i.slot == &slot; });
    if (in != incoming.end()) {
      try {
        std::string path = service_->SaveLogo(in->part->data, in->extension, slot.prefix);
        columns[slot.column] = path;
        new_files.push_back(path);
        if (!old_value.empty()) old_files.push_back(old_value);
      } catch (const std::exception&) {
        // The stored picture stays when the new one cannot be written.
      }
    } else if (req.FormValue(slot.delete_field).value_or("") == "1") {
      columns[slot.column] = std::string();
      if (!old_value.empty()) old_files.push_back(old_value);
    }
  }

  try {
    service_->UpdateProfile(columns);
  } catch (const std::exception& e) {
    for (const auto& path : new_files) upload::RemoveInside(upload::kInstitutionImageDir, path);
    response::Error(c, 500, "Gagal menyimpan profil institusi: " + response::ErrorText(e));
    return;
  }
  for (const auto& path : old_files) upload::RemoveInside(upload::kInstitutionImageDir, path);
  if (brandingService_) brandingService_->InvalidateCache();
  response::Success(c, "Profil institusi berhasil disimpan");
}

}  // namespace handler::master_data
