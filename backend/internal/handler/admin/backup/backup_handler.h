#pragma once
// The backup routes (administrators only, the /backup group's gate):
//   GET  /api/admin/backup/export?module=...   the archive (.zorva) to save
//   POST /api/admin/backup/import              multipart field backup_file
//   POST /api/admin/backup/reset               {scope, password, confirm_text}
// A second backup, restore or reset while one runs answers 409.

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
  void ResetSystem(httpx::Context& c);

 private:
  std::shared_ptr<::backup::BackupService> service_;
};

}  // namespace handler::backup
