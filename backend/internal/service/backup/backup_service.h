#pragma once
// The system backup: the whole database (or one group of tables) out as an
// archive, an archive back in, and the three reset scopes with an emergency
// snapshot first.
//
// The archive (.zorva) is a ZIP: data.json first (the member layout of
// repository/backup/backup_tables.h), then the uploaded files as
// "uploads/...": for the scope all every file under uploads (bank media, the
// school's logos and signature, students' photos, avatars, branding), for
// cbt_core the files under uploads/banks (backup_files.h). It is written into
// a file (never held in memory) from one consistent snapshot of the database.
//
// Restore: the archive's media are written into a staging folder and moved
// under uploads only after the database commit; the running exams are held,
// an emergency snapshot of the whole school is written (the restore stops
// when it cannot be), then the document is read streaming and every record is
// written in one transaction with the replication role "replica" (foreign
// keys off), in the member order of the document (rooms wait for the exam
// events they name). The replication-role right is checked before anything is
// written. Before the records of exam sessions and settings are written, the
// stored rows they overwrite are compared with them: the result counts the
// exam sessions updated in the database after the file's copy to another status or answers (their answers
// that differ, the finished ones the file takes back to unfinished) and the
// settings whose value changes. PreviewFile counts the same without writing.
// The result names the uploaded files that restored records point at but that
// neither the archive nor the server holds (an archive of an older server
// carries no logos or photos).
//
// Reset: the caller's own password (wrong ones counted by the staff login's
// throttle, with the staff logins of the same account), the confirmation
// text, then an emergency snapshot that must be complete and readable before anything is cleared.
// Media folders are moved aside inside the operation and removed after the
// commit (put back when it fails).
//
// Only one export, restore or reset runs at a time (BackupBusy otherwise).
// Around a restore or reset the running exams are held still (LiveExamState):
// students' answer writes wait, every acknowledged answer is written to the
// database first, and every in-memory copy the change invalidates is dropped
// after the commit.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "internal/model/timeutil.h"
#include "internal/service/backup/backup_files.h"

namespace auth {
class LoginThrottle;
}
namespace database {
class DB;
}
namespace tempfile {
class TempFile;
}
namespace zipfile {
class Reader;
}

namespace backup {

// Another backup, restore or reset is running.
struct BackupBusy : std::runtime_error {
  BackupBusy();
};

// What a restore or reset needs of the running exams. The server's own is
// made at start-up (cmd/server); tests and tools may pass none.
class LiveExamState {
 public:
  virtual ~LiveExamState() = default;
  // Writes every acknowledged live answer to the database (an export's start).
  virtual bool Flush() = 0;
  // Holds students' exam writes (they are answered "busy" and try again) and
  // writes every acknowledged answer; false when the answers could not be
  // written (nothing is held then).
  virtual bool Hold() = 0;
  // Lets students' exam writes in again.
  virtual void Release() = 0;
  // Drops every in-memory copy of data that a restore or reset replaced:
  // live sessions, settings, branding, lists, monitoring and scoring figures,
  // account states, the exam token. factory: accounts were replaced too.
  virtual void DropCopies(bool factory) = 0;
  // Queues restored finished sessions for scoring.
  virtual void QueueScoring(const std::vector<std::uint64_t>& session_ids) = 0;
  // Tokens issued up to this time (to the millisecond) are refused from now on.
  virtual void RefuseTokensUntil(model::Time moment) = 0;
};

// What a restore overwrites that the database holds newer or otherwise.
struct Replaced {
  std::int64_t exam_sessions = 0;      // updated in the database after the file's copy, to another status or answers
  std::int64_t answers = 0;            // their stored answers the file's copy lacks or differs in
  std::int64_t finished_sessions = 0;  // of them finished in the database, not in the file
  std::int64_t settings = 0;           // settings whose stored value differs from the file's

  nlohmann::ordered_json ToJSON() const;
};

struct ImportResult {
  std::int64_t master_data = 0;
  std::int64_t cbt_core = 0;
  std::int64_t logistics = 0;
  std::int64_t evaluation = 0;
  std::int64_t media_files = 0;
  // Staff accounts restored without a password hash that got an unusable one
  // (their e-mails): an administrator sets their passwords.
  std::vector<std::string> accounts_without_password;
  Replaced replaced;
  // Files restored records name that are missing after the restore (for a
  // preview: that neither the archive nor the server holds); the first
  // kMissingFilesListed of them, missing_files_total counting all.
  std::vector<MissingFile> missing_files;
  std::int64_t missing_files_total = 0;
  static constexpr std::size_t kMissingFilesListed = 50;
  // The emergency snapshot written before the restore (file name, without
  // folder); empty for a preview.
  std::string backup_snapshot;

  nlohmann::ordered_json ToJSON() const;
};

struct ResetResult {
  std::string scope;
  std::string backup_snapshot;  // file name, without folder
  std::string message;

  nlohmann::ordered_json ToJSON() const;
};

struct BackupOptions {
  std::filesystem::path uploads = "uploads";
  std::filesystem::path snapshots = "storage/backups/snapshots";
  std::filesystem::path staging = "storage/tmp";
  // The installation's default administrator password and whether it was
  // configured (a generated one is never given to restored accounts).
  std::string default_admin_password;
  bool default_admin_password_configured = false;
  // Deflate level of the archives (1 fastest .. 9 smallest).
  int zip_level = 1;
  // Caps of a restored archive, counted while inflating.
  std::uint64_t max_document_bytes = 8ull << 30;
  // One value of the document (a text, a key, a number as written): records
  // are written as they are read, so only a value is held whole.
  std::uint64_t max_value_bytes = 16ull << 20;
  std::uint64_t max_media_file_bytes = 200ull << 20;
  std::uint64_t max_total_bytes = 32ull << 30;
  std::uint64_t max_entries = 500000;
  // The staff login's throttle: the reset's password check counts as a
  // login of the caller's account from the caller's address (none: no limit).
  std::shared_ptr<auth::LoginThrottle> password_throttle;
};

class BackupService {
 public:
  BackupService(std::shared_ptr<database::DB> db, BackupOptions options = {},
                std::shared_ptr<LiveExamState> live = nullptr, model::Clock clock = model::SystemClock());

  // The archive of a module ("" or "all", master_data, cbt_core, logistics,
  // evaluation) in a temporary file. Throws service::BadRequest "Modul tidak
  // valid", BackupBusy, or the failure of the database or the file.
  std::shared_ptr<tempfile::TempFile> Export(const std::string& module);
  // The same into a file of the caller's (for example an update's emergency
  // snapshot), after the live answers are written: created private (0600)
  // under the name plus kUnfinishedSuffix, synced, read back as a valid
  // archive and only then renamed to its name. Throws when any of that fails
  // (nothing is left under the name then), BackupBusy while another backup
  // operation runs.
  void ExportTo(const std::string& module, const std::filesystem::path& file);
  // The whole school into "<prefix>Backup_all_<stamp>.zorva" in the snapshot
  // folder, as ExportTo; a file that failed is removed. Returns its path.
  std::filesystem::path ExportSnapshot(const std::string& prefix);
  // "Backup_<module>_<yyyymmdd>_<hhmmss>.zorva" in the server's zone.
  std::string ExportFileName(const std::string& module) const;

  // At start: what restores, imports and snapshots cut short by a crash or a
  // kill left behind from before `started`: the staged media folders
  // (staged-*) under the staging folder and the unfinished snapshots
  // (*.zorva.part) in the snapshot folder. Returns how many were removed.
  std::size_t RemoveLeftovers(model::Time started);
  // The suffix a snapshot is written under until it is complete.
  static constexpr const char* kUnfinishedSuffix = ".part";

  // Restores an archive held in memory or in a file.
  ImportResult Import(std::string_view archive);
  ImportResult ImportFile(const std::filesystem::path& archive);
  // What restoring this archive would write and replace, with the live
  // answers written first; nothing of the archive is written.
  ImportResult PreviewFile(const std::filesystem::path& archive);

  // The reset of one scope (exam_transactions, exam_and_banks,
  // factory_reset) by the staff account caller_id from the client address.
  // Throws service::TooMany while the throttle holds the account's password
  // checks back.
  ResetResult ResetSystem(std::uint64_t caller_id, const std::string& scope, const std::string& password,
                          const std::string& confirm_text, const std::string& address = "");

  static constexpr const char* kConfirmText = "PWUWH LELP RTZ XTMLTPWW";

 private:
  // Holds the one-at-a-time lock of exports, restores and resets.
  class Operation {
   public:
    explicit Operation(BackupService& svc) : lock_(svc.op_mu_, std::try_to_lock) {
      if (!lock_.owns_lock()) throw BackupBusy();
    }

   private:
    std::unique_lock<std::mutex> lock_;
  };
  void WriteArchive(unsigned scopes, const std::filesystem::path& file);
  ImportResult Restore(zipfile::Reader& reader, bool preview);
  // Writes a private archive file (an emergency snapshot); throws with the
  // reason when it is not complete and readable.
  void WriteSnapshot(unsigned scopes, const std::filesystem::path& file);
  // The emergency snapshot of the whole school before a reset or a restore:
  // "emergency_snapshot_<stamp>.zorva" in the snapshot folder (with "_2",
  // "_3", ... when that name is taken); returns its file name. When it cannot be written the file is removed and
  // BadRequest("<abort> cadangan darurat tidak dapat ditulis (...). <unchanged>")
  // is thrown.
  std::string WriteEmergencySnapshot(const std::string& abort, const std::string& unchanged);

  std::shared_ptr<database::DB> db_;
  BackupOptions options_;
  std::shared_ptr<LiveExamState> live_;
  model::Clock clock_;
  std::mutex op_mu_;
};

}  // namespace backup
