/*
 * Serves the administrator backup routes. Export sends the archive for the module named in the
 * query as a download. Import and Preview share RestoreFrom, which turns the multipart field
 * backup_file into a file on disk and hands its path to a callback that runs the service.
 * RestoreFrom also maps the failures. ResetSystem accepts only role "admin" with a nonzero user
 * id, binds three required fields and passes them with the client IP to the service. BackupBusy
 * answers 409 on every route.
 */
#include "internal/handler/admin/backup/backup_handler.h"

#include <optional>

#include "internal/handler/common/part_file.h"
#include "internal/handler/common/reply.h"
#include "internal/middleware/identity.h"
#include "internal/service/backup/backup_service.h"
#include "internal/service/errors.h"
#include "internal/utils/binding/binding.h"
#include "internal/utils/response/response.h"
#include "internal/utils/tempfile/temp_file.h"

namespace handler::backup {

namespace {

// The three fields arrive as given. Checking the password and confirm_text is left to
// BackupService::ResetSystem.
struct ResetRequest {
  std::string scope;
  std::string password;
  std::string confirm_text;
};

const binding::Schema<ResetRequest>& ResetSchema() {
  static const auto schema = binding::Schema<ResetRequest>()
                                 .Field(&ResetRequest::scope, "scope", "Scope", "required")
                                 .Field(&ResetRequest::password, "password", "Password", "required")
                                 .Field(&ResetRequest::confirm_text, "confirm_text", "ConfirmText", "required");
  return schema;
}

}  // namespace

BackupHandler::BackupHandler(std::shared_ptr<::backup::BackupService> service) : service_(std::move(service)) {}

void BackupHandler::Export(httpx::Context& c) {
  const std::string module = c.req.Query("module");
  try {
    auto file = service_->Export(module);
    SendFile(c, std::move(file), service_->ExportFileName(module), "application/octet-stream");
  } catch (const ::backup::BackupBusy& e) {
    response::Error(c, 409, e.what());
  } catch (const service::Error& e) {
    // A BadRequest kind is the caller's mistake and answers 400; any other service kind answers
    // 500.
    response::Error(c, e.kind() == service::ErrorKind::BadRequest ? 400 : 500, e.what());
  } catch (const std::exception& e) {
    response::Error(c, 500, response::ErrorText(e));
  }
}

void BackupHandler::Import(httpx::Context& c) {
  RestoreFrom(c, [&](const std::filesystem::path& file) {
    response::Success(c, "Backup berhasil di-restore!", service_->ImportFile(file).ToJSON());
  });
}

void BackupHandler::Preview(httpx::Context& c) {
  RestoreFrom(c, [&](const std::filesystem::path& file) {
    response::Success(c, "Isi cadangan berhasil diperiksa", service_->PreviewFile(file).ToJSON());
  });
}

void BackupHandler::RestoreFrom(httpx::Context& c, const std::function<void(const std::filesystem::path&)>& run) {
  const httpx::MultipartPart* part = c.req.FormFile("backup_file");
  if (part == nullptr) {
    response::Fail(c, 400, "File backup (.zorva / .zip) wajib diunggah");
    return;
  }
  // The archive is read from disk: a large one was written there as it arrived.
  std::optional<handler::PartFile> file;
  try {
    file.emplace(handler::PartFile::Of(*part, "restore"));
  } catch (const std::exception&) {
    response::Error(c, 500, "Gagal membuka file backup");
    return;
  }
  try {
    run(file->path());
  } catch (const ::backup::BackupBusy& e) {
    response::Error(c, 409, e.what());
  } catch (const service::TooMany& e) {
    // Other imports hold the server's import budget.
    c.res.headers.Set("Retry-After", std::to_string(e.retry_after.count()));
    response::Fail(c, 429, e.what());
  } catch (const service::Error& e) {
    // An upload that is not a backup, or one past a limit: the sender's to mend.
    if (e.kind() == service::ErrorKind::BadRequest) {
      response::Fail(c, 400, e.what());
    } else {
      response::Error(c, 500, response::ErrorText(e));
    }
  } catch (const std::exception& e) {
    response::Error(c, 500, response::ErrorText(e));
  }
}

void BackupHandler::ResetSystem(httpx::Context& c) {
  // The role is checked before the user id, so a non-admin gets 403 even when the id is 0.
  if (middleware::getAuthRole(c) != "admin") {
    response::Fail(c, 403,
                   "Hanya Administrator (Role: Admin) yang memiliki hak akses untuk melakukan reset data sistem.");
    return;
  }
  const std::uint64_t caller = middleware::getAuthUserID(c);
  if (caller == 0) {
    response::Fail(c, 401, "User tidak terotentikasi");
    return;
  }
  ResetRequest req;
  // BindJSON writes its own refusal, so a failed bind only needs a return here.
  if (!binding::BindJSON(c, ResetSchema(), req)) return;
  try {
    auto result = service_->ResetSystem(caller, req.scope, req.password, req.confirm_text, c.req.ClientIP());
    response::Success(c, result.message, result.ToJSON());
  } catch (const ::backup::BackupBusy& e) {
    response::Fail(c, 409, e.what());
  } catch (const service::TooMany& e) {
    c.res.headers.Set("Retry-After", std::to_string(e.retry_after.count()));
    response::Fail(c, 429, e.what());
  } catch (const std::exception& e) {
    // Every other failure of a reset, including ones that are not service errors, answers 400
    // "fail" with the error text.
    response::Fail(c, 400, response::ErrorText(e));
  }
}

}  // namespace handler::backup
