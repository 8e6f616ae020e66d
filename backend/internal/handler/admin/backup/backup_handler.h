#pragma once
// The backup routes (administrators only, the /backup group's gate):
//   GET  /api/admin/backup/export?module=...   the archive (.zorva) to save
//   POST /api/admin/backup/import              multipart field backup_file
//   POST /api/admin/backup/import/preview      the same; what a restore of it
//                                              would write and replace
//   POST /api/admin/backup/reset               {scope, password, confirm_text}
// A second backup, restore or reset while one runs answers 409.

#include <filesystem>
#include <functional>
#include <memory>

#include "internal/httpx/http.h"

namespace backup {
class BackupService;
}

namespace handler::backup {

class BackupHandler {
 public:
  explicit BackupHandler(std::shared_ptr<::backup::BackupService> service);

  void Export(httpx::Context& c);
  void Import(httpx::Context& c);
  void Preview(httpx::Context& c);
  void ResetSystem(httpx::Context& c);

 private:
  // The uploaded archive (field backup_file) as a file for `run`, and the
  // answers of its failures.
  void RestoreFrom(httpx::Context& c, const std::function<void(const std::filesystem::path&)>& run);

  std::shared_ptr<::backup::BackupService> service_;
};

}  // namespace handler::backup
