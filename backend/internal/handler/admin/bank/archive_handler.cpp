/*
 * Serves the archive routes for question banks. ExportArchive checks the export privilege and a
 * signed path id, then sends the bank as "Backup-Bank-<id>.zorva". ImportArchive does no privilege
 * check of its own, because ImportGate runs ahead of it as middleware and aborts the chain for
 * callers without the import privilege. ImportZirEZE checks the privilege itself and hands the
 * upload's in-memory bytes to the ZirEZE importer. Whether the caller also holds "subjects"
 * decides if that importer may create subjects.
 */
#include "internal/handler/admin/bank/archive_handler.h"

#include "internal/handler/admin/bank/caller.h"
#include "internal/handler/common/params.h"
#include "internal/handler/common/part_file.h"
#include "internal/handler/common/reply.h"
#include "internal/service/bank/archive_service.h"
#include "internal/service/bank/zireze_import_service.h"
#include "internal/service/master_data/privilege_service.h"
#include "internal/utils/response/response.h"
#include "internal/utils/tempfile/temp_file.h"

namespace handler::bank {

namespace {

constexpr const char* kExportPrivilege = "banks.export_archive";
constexpr const char* kImportPrivilege = "banks.import_archive";

// A refused upload (a cap passed) answers 400 "fail"; a refusal of the
// caller 403; anything else 500 "error" with the importer's sentence.
Answers ImportAnswers() { return Answers().BadRequest(400, "", Envelope::Fail); }

}  // namespace

ArchiveHandler::ArchiveHandler(std::shared_ptr<::bank::ArchiveService> archives,
                               std::shared_ptr<::bank::ZirEZEImportService> zireze,
                               std::shared_ptr<::master_data::PrivilegeService> privileges)
    : archives_(std::move(archives)), zireze_(std::move(zireze)), privileges_(std::move(privileges)) {}

void ArchiveHandler::ExportArchive(httpx::Context& c) {
  if (!RequirePrivilege(c, *privileges_, kExportPrivilege)) return;
  const auto id = SignedPathID(c, "id", kBadBankID);
  if (!id) return;
  Serve(c, Answers(), [&] {
    auto file = archives_->ExportZorva(CallerOf(c), *id);
    SendFile(c, std::move(file), "Backup-Bank-" + std::to_string(*id) + ".zorva", "application/octet-stream");
  });
}

void ArchiveHandler::ImportGate(httpx::Context& c) {
  // On a refusal the chain is aborted, so ImportArchive never runs. The reply is left to
  // RequirePrivilege.
  if (!RequirePrivilege(c, *privileges_, kImportPrivilege)) c.Abort();
}

void ArchiveHandler::ImportArchive(httpx::Context& c) {
  // A missing "file" field is refused before anything else runs.
  const httpx::MultipartPart* file = c.req.FormFile("file");
  if (file == nullptr) {
    response::Fail(c, 400, "File arsip (.zorva / .zip) wajib diunggah");
    return;
  }
  Serve(c, ImportAnswers(), [&] {
    // Read from disk: a large archive was written there as it arrived.
    const auto on_disk = handler::PartFile::Of(*file, "bank-archive");
    const auto result = archives_->ImportZorvaFile(on_disk.path(), CallerOf(c).id);
    nlohmann::ordered_json data;
    data["bank_id"] = result.bank_id;
    data["media_files"] = result.media_files;
    data["skipped_media"] = result.skipped_media;
    response::Success(c, "Archive imported successfully", std::move(data));
  });
}

void ArchiveHandler::ImportZirEZE(httpx::Context& c) {
  if (!RequirePrivilege(c, *privileges_, kImportPrivilege)) return;
  const httpx::MultipartPart* file = c.req.FormFile("file");
  if (file == nullptr) {
    response::Fail(c, 400, "File arsip backup ZirEZE (.zip) wajib diunggah");
    return;
  }
  const auto caller = CallerOf(c);
  // This is checked once, before the import, and passed down as a flag rather than asked again
  // inside the service.
  const bool may_create_subjects = privileges_->CanAccess(caller.role, "subjects");
  Serve(c, ImportAnswers(), [&] {
    // This import reads the part's bytes from memory, unlike ImportArchive, which reads from disk.
    const auto summary = zireze_->ImportZirEZEZip(file->data, caller.id, may_create_subjects);
    response::Success(c, "Data ZirEZE berhasil diimpor ke Quvela", summary.ToJSON());
  });
}

}  // namespace handler::bank
