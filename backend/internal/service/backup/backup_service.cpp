/*
 * Builds the JSON forms of restore and reset results and runs the export entry points of the
 * backup service. Each export first parses the module and throws BadRequest when it is invalid. It
 * then takes the one-at-a-time Operation lock and writes the live answers to the database. Export
 * writes into a temporary file in the staging folder. ExportTo writes a checked snapshot into a
 * path the caller chooses. ExportSnapshot picks a name in the snapshot folder, goes through
 * ExportTo, and removes the file when that fails.
 */
#include "internal/service/backup/backup_service.h"

#include "internal/repository/backup/backup_tables.h"
#include "internal/service/errors.h"
#include "internal/utils/tempfile/temp_file.h"

namespace backup {

BackupBusy::BackupBusy()
    : std::runtime_error(
          "Proses cadangan, pemulihan, atau reset lain sedang berjalan. Tunggu hingga selesai lalu coba lagi.") {}

// Uses ordered_json so the keys come out in the order they are set here.
nlohmann::ordered_json Replaced::ToJSON() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["exam_sessions"] = exam_sessions;
  j["answers"] = answers;
  j["finished_sessions"] = finished_sessions;
  j["settings"] = settings;
  return j;
}

nlohmann::ordered_json ImportResult::ToJSON() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["master_data"] = master_data;
  j["cbt_core"] = cbt_core;
  j["logistics"] = logistics;
  j["evaluation"] = evaluation;
  j["media_files"] = media_files;
  // The key is left out entirely when no account lacks a password.
  if (!accounts_without_password.empty()) j["accounts_without_password"] = accounts_without_password;
  j["replaced"] = replaced.ToJSON();
  // Only the first kMissingFilesListed files are listed; total counts them all, so the list can be
  // shorter than total.
  if (missing_files_total > 0) {
    nlohmann::ordered_json files = nlohmann::ordered_json::array();
    for (const auto& f : missing_files) files.push_back(nlohmann::ordered_json{{"what", f.what}, {"path", f.path}});
    j["missing_files"] = nlohmann::ordered_json{{"total", missing_files_total}, {"files", std::move(files)}};
  }
  // An empty name means a preview, so the key is omitted.
  if (!backup_snapshot.empty()) j["backup_snapshot"] = backup_snapshot;
  return j;
}

// Unlike ImportResult, all three keys are always written, even when empty.
nlohmann::ordered_json ResetResult::ToJSON() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["scope"] = scope;
  j["backup_snapshot"] = backup_snapshot;
  j["message"] = message;
  return j;
}

BackupService::BackupService(std::shared_ptr<database::DB> db, BackupOptions options,
                             std::shared_ptr<LiveExamState> live, model::Clock clock)
    : db_(std::move(db)),
      options_(std::move(options)),
      live_(std::move(live)),
      clock_(clock ? std::move(clock) : model::SystemClock()) {}

std::string BackupService::ExportFileName(const std::string& module) const {
  // An empty module is named "all", so Export("") gives "Backup_all_<stamp>.zorva".
  return "Backup_" + (module.empty() ? std::string("all") : module) + "_" +
         model::FormatLocal(clock_(), "%Y%m%d_%H%M%S") + ".zorva";
}

std::shared_ptr<tempfile::TempFile> BackupService::Export(const std::string& module) {
  auto scopes = repository::backup::ParseModule(module);
  if (!scopes) throw service::BadRequest("Modul tidak valid");
  // The lock is held until the archive is written; a concurrent export, restore or reset throws
  // BackupBusy here.
  Operation op(*this);
  // What students were told is saved is in the archive.
  if (live_) live_->Flush();
  auto file = std::make_shared<tempfile::TempFile>(tempfile::TempFile::CreateIn(options_.staging, "backup"));
  WriteArchive(*scopes, file->path());
  return file;
}

void BackupService::ExportTo(const std::string& module, const std::filesystem::path& file) {
  auto scopes = repository::backup::ParseModule(module);
  if (!scopes) throw service::BadRequest("Modul tidak valid");
  Operation op(*this);
  // Unlike Export, this path refuses to write when the live answers cannot be saved.
  if (live_ && !live_->Flush()) {
    throw std::runtime_error("jawaban ujian yang sedang berjalan belum dapat disimpan ke database");
  }
  WriteSnapshot(*scopes, file);
}

std::filesystem::path BackupService::ExportSnapshot(const std::string& prefix) {
  std::filesystem::create_directories(options_.snapshots);
  // The prefix goes before the whole generated name, giving "<prefix>Backup_all_<stamp>.zorva".
  const std::filesystem::path file = options_.snapshots / (prefix + ExportFileName("all"));
  try {
    // No lock is taken here, because ExportTo takes the Operation lock itself.
    ExportTo("all", file);
  } catch (...) {
    // Removal uses an error_code so a failed removal cannot replace the original exception, which
    // is rethrown.
    std::error_code ec;
    std::filesystem::remove(file, ec);
    throw;
  }
  return file;
}

}  // namespace backup
