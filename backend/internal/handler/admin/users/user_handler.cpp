#include "internal/handler/admin/users/user_handler.h"

#include <charconv>
#include <filesystem>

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
  std::optional<bool> is_active;
  std::vector<std::uint64_t> group_ids;
};

struct BulkDeleteRequest {
  std::vector<std::uint64_t> user_ids;
  bool force = false;
  std::optional<std::uint64_t> transfer_to_user_id;
};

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

std::optional<std::uint64_t> PathID(const std::string& text) {
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
    return std::nullopt;
  std::uint64_t v = 0;
  if (std::from_chars(text.data(), text.data() + text.size(), v).ec != std::errc()) return std::nullopt;
  return v;
}

::users::Caller CallerOf(const httpx::Context& c) {
  return ::users::Caller{middleware::getAuthUserID(c), middleware::getAuthRole(c)};
}

ojson UserList(const std::vector<model::User>& list) {
  ojson out = ojson::array();
  for (const auto& u : list) out.push_back(u);
  return out;
}

void Download(httpx::Context& c, const std::string& bytes, const std::string& file_name) {
  c.res.Bytes(200, xlsx::kContentType, bytes);
  c.res.headers.Set("Content-Disposition", xlsx::Attachment(file_name));
}

}  // namespace

Handler::Handler(std::shared_ptr<::users::UserService> svc, std::shared_ptr<::master_data::PrivilegeService> privileges)
    : svc_(std::move(svc)), privileges_(std::move(privileges)) {}

bool Handler::CanUseStaffPage(httpx::Context& c) {
  const std::string role = middleware::getAuthRole(c);
  return role == model::role::kAdmin || (privileges_ && privileges_->CanAccess(role, "users"));
}

std::optional<std::uint64_t> Handler::OwnOrStaffTarget(httpx::Context& c, bool& staff_page) {
  const auto id = PathID(c.req.Param("id"));
  if (!id) {
    response::Error(c, 400, "ID tidak valid");
    return std::nullopt;
  }
  const ::users::Caller caller = CallerOf(c);
  staff_page = CanUseStaffPage(c);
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

void Handler::GetUsers(httpx::Context& c) {
  if (!RequireStaffPage(c)) return;
  try {
    response::Success(c, "Berhasil mengambil data user", UserList(svc_->GetUsers()));
  } catch (const std::exception&) {
    response::Error(c, 500, "Gagal mengambil data user");
  }
}

void Handler::GetUsersByRole(httpx::Context& c) {
  try {
    response::Success(c, "Berhasil mengambil data user", UserList(svc_->GetUsersByRole(c.req.Param("role"))));
  } catch (const std::exception&) {
    response::Error(c, 500, "Gagal mengambil data user berdasarkan role");
  }
}

void Handler::CreateUser(httpx::Context& c) {
  if (!RequireStaffPage(c)) return;
  CreateRequest req;
  if (!binding::BindJSON(c, CreateSchema(), req)) return;
  model::User u;
  u.name = req.name;
  u.nip = req.nip;
  u.email = req.email;
  u.role = req.role;
  u.is_active = req.is_active.value_or(true);
  try {
    model::User created = svc_->CreateUser(CallerOf(c), u, req.password, req.group_ids);
    ojson data = created;
    c.res.Json(201, response::ApiResponse{"success", "User berhasil ditambahkan", std::move(data)}.ToJSON());
  } catch (const ::users::ForbiddenError& e) {
    response::Fail(c, 403, e.what());
  } catch (const std::exception& e) {
    response::Error(c, 400, response::ErrorText(e));
  }
}

void Handler::UpdateUser(httpx::Context& c) {
  bool staff_page = false;
  const auto id = OwnOrStaffTarget(c, staff_page);
  if (!id) return;
  const ::users::Caller caller = CallerOf(c);
  json body;
  if (!binding::BindMap(c, body)) return;

  std::vector<std::uint64_t> group_ids;
  bool supplied = false;
  if (auto it = body.find("group_ids"); it != body.end() && !it->is_null()) {
    supplied = true;
    if (it->is_array()) {
      for (const auto& v : *it) {
        if (v.is_number_unsigned()) group_ids.push_back(v.get<std::uint64_t>());
      }
    }
  }
  try {
    svc_->UpdateUser(caller, *id, body, group_ids, supplied, !staff_page);
    response::Success(c, "User berhasil diperbarui");
  } catch (const ::users::ForbiddenError& e) {
    response::Fail(c, 403, e.what());
  } catch (const std::exception& e) {
    response::Error(c, 400, response::ErrorText(e));
  }
}

void Handler::DeleteUser(httpx::Context& c) {
  if (!RequireStaffPage(c)) return;
  const auto id = PathID(c.req.Param("id"));
  if (!id) {
    response::Error(c, 400, "ID tidak valid");
    return;
  }
  try {
    svc_->DeleteUser(CallerOf(c), *id);
    response::Success(c, "User berhasil dihapus");
  } catch (const ::users::ForbiddenError& e) {
    response::Fail(c, 403, e.what());
  } catch (const std::exception& e) {
    response::Error(c, 400, response::ErrorText(e));
  }
}

void Handler::BulkDelete(httpx::Context& c) {
  if (!RequireStaffPage(c)) return;
  BulkDeleteRequest req;
  if (!binding::BindJSON(c, BulkDeleteSchema(), req)) return;
  try {
    auto res = svc_->BulkDeleteUsers(CallerOf(c), req.user_ids, req.force, req.transfer_to_user_id);
    response::Success(c, res.message, res.ToJSON());
  } catch (const std::exception& e) {
    response::Error(c, 500, response::ErrorText(e));
  }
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
  std::filesystem::create_directories(upload::kAvatarDir, ec);
  if (ec) {
    response::Error(c, 500, "Gagal membuat direktori upload");
    return;
  }
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(model::Now().time_since_epoch()).count();
  const std::string name = "user_" + std::to_string(*id) + "_" + std::to_string(seconds) + checked.extension;
  try {
    upload::WriteFile(upload::kAvatarDir, name, file->data);
  } catch (const std::exception&) {
    response::Error(c, 500, "Gagal menyimpan file");
    return;
  }
  const std::string url = "/uploads/avatars/" + name;
  try {
    svc_->UpdateUser(caller, *id, json{{"avatar_url", url}}, {}, false, !staff_page);
  } catch (const ::users::ForbiddenError& e) {
    upload::RemoveInside(upload::kAvatarDir, url);
    response::Fail(c, 403, e.what());
    return;
  } catch (const std::exception&) {
    upload::RemoveInside(upload::kAvatarDir, url);
    response::Error(c, 500, "Gagal memperbarui avatar");
    return;
  }
  ojson data;
  data["avatar_url"] = url;
  response::Success(c, "Avatar berhasil diperbarui", std::move(data));
}

void Handler::DownloadTemplate(httpx::Context& c) {
  if (!RequireStaffPage(c)) return;
  try {
    Download(c, ::users::GenerateUserTemplate(), "Template_Pengguna.xlsx");
  } catch (const std::exception&) {
    response::Error(c, 500, "Gagal membuat template");
  }
}

void Handler::ExportUsers(httpx::Context& c) {
  if (!RequireStaffPage(c)) return;
  try {
    const std::string bytes = svc_->ExportUsers();
    Download(c, bytes, ::users::ExportFileName(model::Now()));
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
  try {
    auto result = svc_->ImportUsers(CallerOf(c), file->data);
    response::Success(c, "Proses import selesai", result.ToJSON());
  } catch (const std::exception& e) {
    response::Error(c, 500, response::ErrorText(e));
  }
}

}  // namespace handler::users
