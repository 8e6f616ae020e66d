/*
 * Handles staff accounts: listing, creation, update, single and bulk deletion, avatars, and the
 * template, export and import workbooks. Most routes first pass RequireStaffPage. Update and
 * avatar upload go through OwnOrStaffTarget instead, which also lets a caller change their own
 * account and reports whether the staff page was used. Bodies are bound through static schemas.
 * Service calls run inside Serve, whose Answers table turns exceptions into status codes. The
 * caller's ID and role reach the service as a users::Caller.
 */
#include "internal/handler/admin/users/user_handler.h"

#include <filesystem>

#include "internal/handler/common/params.h"
#include "internal/handler/common/reply.h"
#include "internal/middleware/identity.h"
#include "internal/model/models.h"
#include "internal/service/master_data/privilege_service.h"
#include "internal/service/users/user_service.h"
#include "internal/utils/binding/binding.h"
#include "internal/utils/response/response.h"
#include "internal/utils/upload/upload.h"
#include "internal/utils/xlsx/workbook.h"

namespace handler::users {

namespace {

using nlohmann::json;
using ojson = nlohmann::ordered_json;

struct CreateRequest {
  std::string name;
  std::string nip;
  std::string email;
  std::string password;
  std::string role;
  // Optional, so an omitted value can be told apart from an explicit false.
  std::optional<bool> is_active;
  std::vector<std::uint64_t> group_ids;
};

struct BulkDeleteRequest {
  std::vector<std::uint64_t> user_ids;
  bool force = false;
  // Absent unless the client sends it; force defaults to false.
  std::optional<std::uint64_t> transfer_to_user_id;
};

// Email must be present and well-formed; NIP, is_active and group_ids may be omitted.
const binding::Schema<CreateRequest>& CreateSchema() {
  static const auto schema = binding::Schema<CreateRequest>()
                                 .Field(&CreateRequest::name, "name", "Name", "required")
                                 .Field(&CreateRequest::nip, "nip", "NIP")
                                 .Field(&CreateRequest::email, "email", "Email", "required,email")
                                 .Field(&CreateRequest::password, "password", "Password", "required")
                                 .Field(&CreateRequest::role, "role", "Role", "required")
                                 .Field(&CreateRequest::is_active, "is_active", "IsActive")
                                 .Field(&CreateRequest::group_ids, "group_ids", "GroupIDs");
  return schema;
}

const binding::Schema<BulkDeleteRequest>& BulkDeleteSchema() {
  static const auto schema =
      binding::Schema<BulkDeleteRequest>()
          .Field(&BulkDeleteRequest::user_ids, "user_ids", "UserIDs", "required")
          .Field(&BulkDeleteRequest::force, "force", "Force")
          .Field(&BulkDeleteRequest::transfer_to_user_id, "transfer_to_user_id", "TransferToUserID");
  return schema;
}

::users::Caller CallerOf(const httpx::Context& c) {
  return ::users::Caller{middleware::getAuthUserID(c), middleware::getAuthRole(c)};
}

// Each user goes through its own JSON conversion; an empty list gives [].
ojson UserList(const std::vector<model::User>& list) {
  ojson out = ojson::array();
  for (const auto& u : list) out.push_back(u);
  return out;
}

}  // namespace

Handler::Handler(std::shared_ptr<::users::UserService> svc, std::shared_ptr<::master_data::PrivilegeService> privileges)
    : svc_(std::move(svc)), privileges_(std::move(privileges)) {}

bool Handler::CanUseStaffPage(httpx::Context& c) {
  const std::string role = middleware::getAuthRole(c);
  // Administrators always pass. Other roles need the "users" privilege, and without a privilege
  // service only administrators pass.
  return role == model::role::kAdmin || (privileges_ && privileges_->CanAccess(role, "users"));
}

// The path ID is checked first (400 on a bad one), and staff_page is set for the caller's later
// use. Example: caller 7 without the staff page may reach /users/7, but /users/9 gets 403.
std::optional<std::uint64_t> Handler::OwnOrStaffTarget(httpx::Context& c, bool& staff_page) {
  const auto id = handler::PathID(c, "id", "ID tidak valid", Envelope::Error);
  if (!id) return std::nullopt;
  const ::users::Caller caller = CallerOf(c);
  staff_page = CanUseStaffPage(c);
  // A caller ID of 0 is refused outright, so it can never match a path ID of 0.
  if (!staff_page && (caller.id == 0 || *id != caller.id)) {
    response::Fail(c, 403, "Access denied");
    return std::nullopt;
  }
  return id;
}

bool Handler::RequireStaffPage(httpx::Context& c) {
  if (CanUseStaffPage(c)) return true;
  response::Fail(c, 403, "Access denied");
  return false;
}

namespace {

// Every failure as 400 (status "error") with its text, except the
// administrator guard: 403 "fail", and a password change held back by the
// login throttle: 429 "fail" with Retry-After, as the login answers it.
Answers Refusals() { return Answers().All(400).Forbidden(403).TooMany(429); }

}  // namespace

void Handler::GetUsers(httpx::Context& c) {
  if (!RequireStaffPage(c)) return;
  Serve(c, Answers().AllText(500, "Gagal mengambil data user"),
        [&] { response::Success(c, "Berhasil mengambil data user", UserList(svc_->GetUsers())); });
}

void Handler::GetUsersByRole(httpx::Context& c) {
  if (!RequireStaffPage(c)) return;
  Serve(c, Answers().AllText(500, "Gagal mengambil data user berdasarkan role"), [&] {
    // The role comes from the path and is passed to the service unchecked.
    response::Success(c, "Berhasil mengambil data user", UserList(svc_->GetUsersByRole(c.req.Param("role"))));
  });
}

void Handler::CreateUser(httpx::Context& c) {
  if (!RequireStaffPage(c)) return;
  CreateRequest req;
  if (!binding::BindJSON(c, CreateSchema(), req)) return;
  // The password and group IDs go to the service separately, not inside the row.
  model::NewRow<model::User> u;
  u.rec.name = req.name;
  u.rec.nip = req.nip;
  u.rec.email = req.email;
  u.rec.role = req.role;
  // Carries is_active over only together with its field name and the sent set, so that the row
  // records whether the client gave it.
  model::TakeSent(req.is_active, u.rec.is_active, "is_active", u.sent);
  Serve(c, Refusals(), [&] {
    Created(c, "User berhasil ditambahkan", svc_->CreateUser(CallerOf(c), u, req.password, req.group_ids));
  });
}

void Handler::UpdateUser(httpx::Context& c) {
  bool staff_page = false;
  const auto id = OwnOrStaffTarget(c, staff_page);
  if (!id) return;
  const ::users::Caller caller = CallerOf(c);
  json body;
  // The body is kept as a raw JSON map and passed whole to the service.
  if (!binding::BindMap(c, body)) return;

  std::vector<std::uint64_t> group_ids;
  bool supplied = false;
  // supplied is true for any present, non-null group_ids, even an empty array or a non-array. The
  // service therefore receives both the IDs and whether the key was sent.
  if (auto it = body.find("group_ids"); it != body.end() && !it->is_null()) {
    supplied = true;
    if (it->is_array()) {
      for (const auto& v : *it) {
        // Only unsigned integers are kept. Example: [3, "4", -1, 5] gives {3, 5}.
        if (v.is_number_unsigned()) group_ids.push_back(v.get<std::uint64_t>());
      }
    }
  }
  Serve(c, Refusals(), [&] {
    svc_->UpdateUser(caller, *id, body, group_ids, supplied, !staff_page, c.req.ClientIP());
    response::Success(c, "User berhasil diperbarui");
  });
}

void Handler::DeleteUser(httpx::Context& c) {
  if (!RequireStaffPage(c)) return;
  const auto id = handler::PathID(c, "id", "ID tidak valid", Envelope::Error);
  if (!id) return;
  Serve(c, Refusals(), [&] {
    svc_->DeleteUser(CallerOf(c), *id);
    response::Success(c, "User berhasil dihapus");
  });
}

void Handler::BulkDelete(httpx::Context& c) {
  if (!RequireStaffPage(c)) return;
  BulkDeleteRequest req;
  if (!binding::BindJSON(c, BulkDeleteSchema(), req)) return;
  // Every failure here is answered 500, unlike the 400/403 refusals of the single delete.
  Serve(c, Answers().All(500), [&] {
    auto res = svc_->BulkDeleteUsers(CallerOf(c), req.user_ids, req.force, req.transfer_to_user_id);
    response::Success(c, res.message, res.ToJSON());
  });
}

void Handler::UploadAvatar(httpx::Context& c) {
  bool staff_page = false;
  const auto id = OwnOrStaffTarget(c, staff_page);
  if (!id) return;
  const ::users::Caller caller = CallerOf(c);
  const httpx::MultipartPart* file = c.req.FormFile("file");
  if (file == nullptr) {
    response::Error(c, 400, "File tidak ditemukan");
    return;
  }
  // Format errors are tested before size; each gets its own 400 text.
  auto checked = upload::CheckImage(file->filename, file->data, upload::kAvatarMaxBytes);
  if (checked.error == upload::ImageError::kFormat) {
    response::Error(c, 400, upload::kUnsupportedFormat);
    return;
  }
  if (checked.error == upload::ImageError::kTooLarge) {
    response::Error(c, 400, upload::TooLargeMessage(upload::kAvatarMaxBytes));
    return;
  }
  std::error_code ec;
  // With an error_code this never throws, and an existing directory is not an error.
  std::filesystem::create_directories(upload::kAvatarDir, ec);
  if (ec) {
    response::Error(c, 500, "Gagal membuat direktori upload");
    return;
  }
  // The file name becomes user_<id>_<seconds><extension>, for example user_12_<seconds>.png.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(model::Now().time_since_epoch()).count();
  upload::StagedFile avatar(upload::kAvatarDir);
  try {
    avatar.Write("user_" + std::to_string(*id) + "_" + std::to_string(seconds) + checked.extension, file->data);
  } catch (const std::exception&) {
    response::Error(c, 500, "Gagal menyimpan file");
    return;
  }
  Serve(c, Answers().AllText(500, "Gagal memperbarui avatar").Forbidden(403), [&] {
    ojson data;
    // !staff_page tells the service that the caller came without the staff page.
    data["avatar_url"] = svc_->SetAvatar(caller, *id, avatar, !staff_page);
    response::Success(c, "Avatar berhasil diperbarui", std::move(data));
  });
}

void Handler::DownloadTemplate(httpx::Context& c) {
  if (!RequireStaffPage(c)) return;
  Serve(c, Answers().AllText(500, "Gagal membuat template"),
        [&] { SendWorkbook(c, "Template_Pengguna.xlsx", ::users::GenerateUserTemplate()); });
}

void Handler::ExportUsers(httpx::Context& c) {
  if (!RequireStaffPage(c)) return;
  // Export errors are caught here rather than through Serve. The WriteError handler must stay
  // before the std::exception one, or it would never run if WriteError derives from it.
  try {
    std::string bytes = svc_->ExportUsers();
    SendWorkbook(c, ::users::ExportFileName(model::Now()), std::move(bytes));
  } catch (const xlsx::WriteError&) {
    response::Error(c, 500, "Gagal menulis file ekspor");
  } catch (const std::exception& e) {
    response::Error(c, 500, "Gagal mengekspor data pengguna: " + response::ErrorText(e));
  }
}

void Handler::ImportUsers(httpx::Context& c) {
  if (!RequireStaffPage(c)) return;
  const httpx::MultipartPart* file = c.req.FormFile("file");
  if (file == nullptr) {
    response::Error(c, 400, "Gagal membaca file");
    return;
  }
  // Import failures are answered 400, 429 or 500 according to their kind.
  Serve(c, Answers().All(500).BadRequest(400).TooMany(429), [&] {
    auto result = svc_->ImportUsers(CallerOf(c), file->data);
    response::Success(c, "Proses import selesai", result.ToJSON());
  });
}

}  // namespace handler::users
