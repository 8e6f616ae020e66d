// The system reset: checks, the emergency snapshot, the truncations in one
// transaction with the media folders moved aside until it commits.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <pqxx/pqxx>

#include "internal/database/database.h"
#include "internal/database/seed.h"
#include "internal/repository/backup/backup_repository.h"
#include "internal/repository/users/user_repository.h"
#include "internal/service/auth/login_throttle.h"
#include "internal/service/backup/backup_service.h"
#include "internal/service/errors.h"
#include "internal/utils/crypto/password.h"
#include "internal/utils/response/response.h"
#include "internal/utils/text/text.h"
#include "internal/utils/upload/staged_folder.h"
#include "internal/utils/zip/reader.h"

namespace backup {

namespace {

namespace repo = repository::backup;
namespace fs = std::filesystem;

struct ResetScope {
  const char* name;
  int reach;  // 1 exam history, 2 with the banks, 3 everything
  const char* message;
};
constexpr ResetScope kScopes[] = {
    {"exam_transactions", 1, "Seluruh riwayat sesi ujian dan jadwal berhasil dibersihkan."},
    {"exam_and_banks", 2, "Seluruh riwayat ujian dan bank soal berhasil dibersihkan."},
    {"factory_reset", 3, "Sistem berhasil di-reset ke pengaturan bawaan pabrik (Default Seed)."},
};

// A folder moved out of the way for the length of the reset: removed once
// the data change commits, put back otherwise.
class AsideFolder {
 public:
  AsideFolder(fs::path folder, const fs::path& staging, const std::string& tag) : folder_(std::move(folder)) {
    std::error_code ec;
    if (!fs::exists(folder_, ec)) return;
    fs::create_directories(staging, ec);
    aside_ = staging / ("reset-" + tag + "-" + folder_.filename().string());
    fs::remove_all(aside_, ec);
    fs::rename(folder_, aside_, ec);
    if (ec) {
      // Another file system: the folder stays and goes after the commit.
      aside_.clear();
      in_place_ = true;
    }
  }
  ~AsideFolder() {
    std::error_code ec;
    if (committed_) {
      if (!aside_.empty()) fs::remove_all(aside_, ec);
      if (in_place_) fs::remove_all(folder_, ec);
    } else if (!aside_.empty()) {
      fs::rename(aside_, folder_, ec);
    }
  }
  AsideFolder(const AsideFolder&) = delete;
  AsideFolder& operator=(const AsideFolder&) = delete;
  void Commit() { committed_ = true; }

 private:
  fs::path folder_;
  fs::path aside_;
  bool in_place_ = false;
  bool committed_ = false;
};

struct HeldForReset {
  LiveExamState* live = nullptr;
  ~HeldForReset() {
    if (live) live->Release();
  }
};

}  // namespace

void BackupService::WriteSnapshot(unsigned scopes, const fs::path& file) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  // Written under a name of its own and renamed once it is complete and
  // read back: a crash, a kill or a full disk never leaves a half (or empty)
  // archive under the name an administrator looks for. What such a cut
  // leaves under the temporary name goes at the next start (RemoveLeftovers).
  const fs::path part = fs::path(file.string() + kUnfinishedSuffix);
  try {
    // Private from the start: the archive holds password hashes and answers.
    const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) throw std::runtime_error("file tidak dapat dibuat di " + file.parent_path().string());
    ::fchmod(fd, 0600);
    ::close(fd);
    WriteArchive(scopes, part);
    const int sync_fd = ::open(part.c_str(), O_RDONLY | O_CLOEXEC);
    if (sync_fd >= 0) {
      ::fsync(sync_fd);
      ::close(sync_fd);
    }
    // Read back: the directory, and data.json inflated to its end (its checksum).
    zipfile::Limits limits;
    limits.max_entries = options_.max_entries;
    limits.max_entry_bytes = options_.max_document_bytes;
    limits.max_total_bytes = options_.max_total_bytes;
    {
      auto reader = zipfile::Reader::OpenFile(part, limits);
      const zipfile::Entry* doc = reader.Find("data.json");
      if (doc == nullptr) throw std::runtime_error("data.json tidak ada di dalam arsip");
      reader.Stream(*doc, [](std::string_view) {});
    }
    fs::rename(part, file);
    // The rename itself survives a power cut once the folder is synced.
    const int dir_fd =
        ::open(file.parent_path().empty() ? "." : file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd >= 0) {
      ::fsync(dir_fd);
      ::close(dir_fd);
    }
  } catch (...) {
    fs::remove(part, ec);
    throw;
  }
}

std::size_t BackupService::RemoveLeftovers(model::Time started) {
  const std::string_view suffix = kUnfinishedSuffix;
  const auto unfinished = [suffix](std::string_view name) {
    return name.size() > suffix.size() && name.substr(name.size() - suffix.size()) == suffix;
  };
  return upload::RemoveStaleStagedFolders(options_.staging, started) +
         upload::RemoveStaleEntries(options_.snapshots, unfinished, false, started);
}

std::string BackupService::WriteEmergencySnapshot(const std::string& abort, const std::string& unchanged) {
  // Two in one second (a restore after a restore) never share a file: the
  // later one takes the next free "_2", "_3", ...
  const std::string stem = "emergency_snapshot_" + model::FormatLocal(clock_(), "%Y%m%d_%H%M%S");
  std::string name = stem + ".zorva";
  std::error_code exists_ec;
  for (int n = 2; fs::exists(options_.snapshots / name, exists_ec); ++n)
    name = stem + "_" + std::to_string(n) + ".zorva";
  const fs::path snapshot = options_.snapshots / name;
  try {
    WriteSnapshot(repo::kAllScopes, snapshot);
  } catch (const std::exception& e) {
    std::error_code ec;
    fs::remove(snapshot, ec);
    throw service::BadRequest(abort + " cadangan darurat tidak dapat ditulis (" + e.what() + "). " + unchanged);
  }
  return name;
}

ResetResult BackupService::ResetSystem(std::uint64_t caller_id, const std::string& scope, const std::string& password,
                                       const std::string& confirm_text, const std::string& address) {
  if (text::TrimAscii(confirm_text) != kConfirmText) {
    throw service::BadRequest(std::string("teks konfirmasi tidak sesuai. Harap ketik '") + kConfirmText + "'");
  }
  const ResetScope* chosen = nullptr;
  for (const auto& s : kScopes)
    if (scope == s.name) chosen = &s;
  if (chosen == nullptr) throw service::BadRequest("Cakupan reset tidak dikenal");

  auto account = db_->Run([&](pqxx::nontransaction& n) { return repository::users::FindByID(n, caller_id); });
  if (!account) throw service::BadRequest("pengguna tidak ditemukan");
  // Wrong passwords count as failed logins of the account: a stolen session
  // gets no more guesses here than at the login.
  bool right = false;
  try {
    right = auth::CheckAsLogin(options_.password_throttle.get(), auth::StaffThrottleKey(account->email), address, [&] {
      return !account->password_hash.empty() && crypto::CheckPassword(password, account->password_hash);
    });
  } catch (const auth::LoginThrottled& held) {
    throw service::TooMany(
        "Terlalu banyak percobaan password yang salah. Silakan coba lagi dalam " + rate::WaitText(held.wait) + ".",
        held.wait);
  }
  if (!right) throw service::BadRequest("password verifikasi Administrator salah. Gunakan password akun aktif Anda");

  Operation op(*this);
  HeldForReset held;
  if (live_) {
    if (!live_->Hold()) {
      throw service::BadRequest(
          "Reset dibatalkan: jawaban ujian yang sedang berjalan belum dapat disimpan ke database. Tidak ada data yang "
          "dihapus.");
    }
    held.live = live_.get();
  }

  // The moment of the reset in the server's zone: it names the folders set
  // aside (and the emergency snapshot).
  const std::string tag = model::FormatLocal(clock_(), "%Y%m%d_%H%M%S");
  ResetResult result;
  result.scope = scope;
  result.message = chosen->message;
  result.backup_snapshot = WriteEmergencySnapshot("Reset dibatalkan:", "Tidak ada data yang dihapus.");

  std::optional<AsideFolder> banks, uploads;
  db_->Tx([&](pqxx::work& tx) {
    try {
      repo::TruncateExamTransactions(tx);
    } catch (const std::exception& e) {
      throw std::runtime_error("gagal bersihkan transaksi ujian: " + response::ErrorText(e));
    }
    if (chosen->reach >= 2) {
      try {
        repo::TruncateQuestionBanks(tx);
      } catch (const std::exception& e) {
        throw std::runtime_error("gagal bersihkan bank soal: " + response::ErrorText(e));
      }
    }
    if (chosen->reach >= 3) {
      try {
        repo::TruncateMasterData(tx);
      } catch (const std::exception& e) {
        throw std::runtime_error("gagal bersihkan master data: " + response::ErrorText(e));
      }
      try {
        database::Seed(tx);
      } catch (const std::exception& e) {
        throw std::runtime_error("gagal seeding default factory: " + response::ErrorText(e));
      }
    }
    try {
      database::SyncSequences(tx);
    } catch (const std::exception&) {
      // Sequences are set again by the next start.
    }
    // The media go aside now and stay away only if this commits.
    if (chosen->reach >= 3) {
      uploads.emplace(options_.uploads, options_.staging, tag);
    } else if (chosen->reach >= 2) {
      banks.emplace(options_.uploads / "banks", options_.staging, tag);
    }
  });
  if (banks) banks->Commit();
  if (uploads) uploads->Commit();
  banks.reset();
  uploads.reset();

  if (live_) {
    live_->DropCopies(chosen->reach >= 3);
    // Read after the commit: a token issued while the reset ran (by an
    // account it removed) is refused as well.
    if (chosen->reach >= 3) live_->RefuseTokensUntil(clock_());
  }
  return result;
}

}  // namespace backup
