/*
 * Reads and saves the institution profile. The GET sends whatever InstitutionService::GetProfile
 * returns. The PUT reads a multipart form, checks all of it first, then passes the text columns
 * and one picture change per slot to UpdateProfile in a single call. ImageSlots ties each file
 * part to its stored-name prefix, profile column and delete flag, and TextColumns lists the plain
 * fields; both are walked in a fixed order. After a save succeeds, the branding cache is
 * invalidated.
 */
#include "internal/handler/admin/master_data/institution_handler.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "internal/handler/common/params.h"
#include "internal/handler/common/reply.h"
#include "internal/model/models.h"
#include "internal/service/admin/branding_cache.h"
#include "internal/service/master_data/institution_service.h"
#include "internal/utils/binding/binding.h"
#include "internal/utils/response/response.h"
#include "internal/utils/upload/upload.h"

namespace handler::master_data {

namespace {

// delete_field names the form value that asks for the stored picture to be dropped; it counts only
// when it is exactly "1" and no new file is sent for that slot.
struct ImageSlot {
  const char* part;    // file part of the form
  const char* prefix;  // start of the stored file's name
  const char* column;  // profile column holding the URL path
  const char* delete_field;
};

// UpdateInstitution matches Incoming::slot by address against these entries, which works because
// every call returns the same static vector.
const std::vector<ImageSlot>& ImageSlots() {
  static const std::vector<ImageSlot> slots = {
      {"logo", "logo", "logo_path", "delete_logo"},
      {"left_logo", "left", "left_logo_path", "delete_left_logo"},
      {"signature", "signature", "signature_path", "delete_signature"},
  };
  return slots;
}

// An absent form field is written as an empty string, so leaving a field out of the form clears
// that column.
const std::vector<const char*>& TextColumns() {
  static const std::vector<const char*> cols = {"name",         "npsn",        "address",   "city",
                                                "postal_code",  "contact",     "email",     "website",
                                                "leader_title", "leader_name", "leader_nip"};
  return cols;
}

}  // namespace

// With this constructor privileges_ stays empty, and the update then checks no privilege at all.
InstitutionHandler::InstitutionHandler(std::shared_ptr<::master_data::InstitutionService> service,
                                       std::shared_ptr<::admin::BrandingService> branding)
    : service_(std::move(service)), brandingService_(std::move(branding)) {}

InstitutionHandler::InstitutionHandler(std::shared_ptr<::master_data::InstitutionService> service,
                                       std::shared_ptr<::admin::BrandingService> branding,
                                       std::shared_ptr<::master_data::PrivilegeService> privileges)
    : service_(std::move(service)), brandingService_(std::move(branding)), privileges_(std::move(privileges)) {}

void InstitutionHandler::GetInstitution(httpx::Context& c) {
  Serve(c, Answers().AllText(500, "Gagal memuat profil institusi"), [&] {
    nlohmann::ordered_json data = service_->GetProfile();
    response::Success(c, "Profil institusi dimuat", std::move(data));
  });
}

// Checks run in this order: privilege, required name, NUL bytes, then every picture. The first
// failure answers, and nothing is saved.
void InstitutionHandler::UpdateInstitution(httpx::Context& c) {
  if (privileges_ && !RequirePrivilege(c, *privileges_, "institution")) return;
  const auto& req = c.req;
  // FormValue gives nothing for an absent field, so a missing name and an empty name both get the
  // same validation error.
  const std::string name = req.FormValue("name").value_or("");
  if (name.empty()) {
    response::ValidationError(c, binding::BindError::Rules({{"Name", "required", ""}}));
    return;
  }

  // A NUL would be cut off on its way to the database.
  std::vector<std::string> text_fields = {"header"};
  for (const char* col : TextColumns()) text_fields.emplace_back(col);
  for (const auto& field : text_fields) {
    if (req.FormValue(field).value_or("").find('\0') != std::string::npos) {
      response::ValidationError(c, binding::NulError(field));
      return;
    }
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
    // Each part is checked against the institution size limit; the extension CheckImage returns is
    // kept for the stored file name.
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
  // An empty header is stored as {} so the column always holds some text; a non-empty header is
  // stored as sent.
  columns["header"] = header.empty() ? std::string("{}") : header;

  // All three slots always get a PictureChange, and a new file wins over the delete flag. For
  // example, a form with a new logo and delete_signature=1 gives logo with data, left_logo with
  // neither data nor drop, and signature with drop set.
  std::vector<::master_data::PictureChange> pictures;
  for (const auto& slot : ImageSlots()) {
    ::master_data::PictureChange pic;
    pic.column = slot.column;
    pic.prefix = slot.prefix;
    auto in = std::find_if(incoming.begin(), incoming.end(), [&](const Incoming& i) { return i.slot == &slot; });
    if (in != incoming.end()) {
      pic.data = in->part->data;
      pic.extension = in->extension;
    } else {
      pic.drop = req.FormValue(slot.delete_field).value_or("") == "1";
    }
    pictures.push_back(std::move(pic));
  }

  // Serve returns false when the body failed and the failure has been answered, so the cache is
  // invalidated only after a successful save.
  const bool saved = Serve(c, Answers().All(500, "Gagal menyimpan profil institusi: "),
                           [&] { service_->UpdateProfile(std::move(columns), pictures); });
  if (!saved) return;
  if (brandingService_) brandingService_->InvalidateCache();
  response::Success(c, "Profil institusi berhasil disimpan");
}

}  // namespace handler::master_data
