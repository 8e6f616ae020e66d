#pragma once
// The bank archive and ZirEZE routes under /api/admin/banks: the archive
// download of one bank (the privilege "banks.export_archive" and the bank
// access rule), and the two imports that create banks (the privilege
// "banks.import_archive"; the ZirEZE import creates missing subjects only for
// callers who also hold "subjects").

#include <memory>

#include "internal/httpx/http.h"

namespace bank {
class ArchiveService;
class ZirEZEImportService;
}  // namespace bank
namespace master_data {
class PrivilegeService;
}

namespace handler::bank {

class ArchiveHandler {
 public:
  ArchiveHandler(std::shared_ptr<::bank::ArchiveService> archives, std::shared_ptr<::bank::ZirEZEImportService> zireze,
                 std::shared_ptr<::master_data::PrivilegeService> privileges);

  void ExportArchive(httpx::Context& c);  // GET :id/export-archive
  // In front of ImportArchive: whether the caller may import an archive at
  // all. A middleware of its own, so the upload's gate asks it before a byte
  // of the archive is read.
  void ImportGate(httpx::Context& c);
  void ImportArchive(httpx::Context& c);  // POST import-archive
  void ImportZirEZE(httpx::Context& c);   // POST import-zireze (also import-zyacbt)

 private:
  std::shared_ptr<::bank::ArchiveService> archives_;
  std::shared_ptr<::bank::ZirEZEImportService> zireze_;
  std::shared_ptr<::master_data::PrivilegeService> privileges_;
};

}  // namespace handler::bank
