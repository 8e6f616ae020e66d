/*
 * Carries out one update run and the restart that follows it. AutoUpdate downloads the package
 * into a private work folder. ManualUpdate spools the uploaded bytes into one, and
 * ManualUpdateFile uses an upload already on disk. Each route takes run_mu_ without waiting,
 * passes Gate, and hands the package to Apply. Apply verifies the signature, unpacks, finds the
 * programs, snapshots and migrates when a migration tool is present, then swaps the executable. On
 * success it sets applied_ and, after restart_delay, records the new executable in process-wide
 * state and calls the restart hook. The entry point reads that state through RestartRequested and
 * calls ExecInto.
 */
#include "internal/service/system/update_service.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "internal/service/system/update_package.h"
#include "internal/utils/httpclient/httpclient.h"
#include "internal/utils/text/text.h"

// The migration tool inherits this process's whole environment through environ.
extern char** environ;

namespace sysadmin {

namespace fs = std::filesystem;

namespace {

// Process-wide so the entry point can read the request after the server has stopped. g_restart_mu
// guards both values.
std::mutex g_restart_mu;
bool g_restart = false;
fs::path g_restart_exe;

// Removes the work folder when the run returns, whatever happened.
struct WorkFolder {
  fs::path path;
  ~WorkFolder() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
};

// The folder is named by the prefix and the wall clock in nanoseconds, and is restricted to its
// owner once created.
std::string MakeWorkFolder(const fs::path& base, const char* prefix, WorkFolder* out) {
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const fs::path dir = base / (std::string(prefix) + std::to_string(ns));
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return "gagal membuat direktori sementara: " + ec.message();
  fs::permissions(dir, fs::perms::owner_all, ec);  // the package is nobody else's business
  out->path = dir;
  return "";
}

// Loops because write may accept fewer bytes than asked. fsync runs before close so that success
// means the bytes reached the disk, and any of these failures gives the same message.
std::string Spool(const fs::path& file, std::string_view bytes) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return "tidak dapat membuat berkas";
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) {
      ::close(fd);
      return "tidak dapat menulis berkas";
    }
    done += static_cast<std::size_t>(n);
  }
  const bool ok = ::fsync(fd) == 0;
  return ::close(fd) == 0 && ok ? "" : "tidak dapat menulis berkas";
}

bool LooksLikeZip(const fs::path& file) {
  char head[4] = {};
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const ssize_t n = ::read(fd, head, sizeof head);
  ::close(fd);
  // Only the first two bytes are compared, so any file starting with "PK" counts as ZIP. A file
  // shorter than two bytes does not.
  return n >= 2 && head[0] == 'P' && head[1] == 'K';
}

// Runs the migration tool in the install folder, its output joined to ours.
std::string RunMigration(const fs::path& tool, const fs::path& install_dir) {
  std::error_code ec;
  // Makes the tool executable first, because an entry without execute bits was unpacked as 0644.
  fs::permissions(tool, fs::perms(0755), ec);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // With this glibc extension the child changes into install_dir before exec, so relative paths
  // used by the tool resolve there.
  posix_spawn_file_actions_addchdir_np(&actions, install_dir.c_str());
  // The tool starts with no signal blocked (the server blocks the stop signals).
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  const std::string path = tool.string();
  char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
  pid_t pid = 0;
  // posix_spawn returns its error instead of setting errno, which is why strerror(rc) is used
  // below.
  const int rc = posix_spawn(&pid, path.c_str(), &actions, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::string("fork/exec ") + path + ": " + std::strerror(rc);
  int status = 0;
  // Waits again when a signal interrupts waitpid, so the run blocks until the tool ends, with no
  // time limit.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return "wait: " + std::string(std::strerror(errno));
  }
  // Exit code 0 is success. A nonzero code or a terminating signal becomes the reason, for example
  // "exit status 3".
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  return "signal: " + std::to_string(WTERMSIG(status));
}

// Creates the target as 0755 and calls fchmod afterwards, because the open mode is masked by the
// umask and ignored for a file that already exists.
std::string CopyExecutable(const fs::path& from, const fs::path& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return std::strerror(errno);
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
  if (out < 0) {
    const std::string e = std::strerror(errno);
    ::close(in);
    return e;
  }
  std::string err;
  char buf[1 << 16];
  while (true) {
    const ssize_t n = ::read(in, buf, sizeof buf);
    if (n == 0) break;
    // A read error or a write that accepts fewer than n bytes stops the copy.
    if (n < 0 || ::write(out, buf, static_cast<std::size_t>(n)) != n) {
      err = std::strerror(errno);
      break;
    }
  }
  if (err.empty() && ::fsync(out) != 0) err = std::strerror(errno);
  ::fchmod(out, 0755);
  if (::close(out) != 0 && err.empty()) err = std::strerror(errno);
  ::close(in);
  return err;
}

}  // namespace

// Records the request under the mutex. A later call replaces the executable path.
void RequestRestartInto(const fs::path& executable) {
  std::lock_guard lk(g_restart_mu);
  g_restart = true;
  g_restart_exe = executable;
}

// The path is copied out only when a restart was requested and a pointer was given, so passing
// null just asks whether one is pending.
bool RestartRequested(fs::path* executable) {
  std::lock_guard lk(g_restart_mu);
  if (g_restart && executable) *executable = g_restart_exe;
  return g_restart;
}

// The signal mask survives execv, so it is cleared first. Otherwise the new image would start with
// the server's stop signals still blocked.
void ExecInto(const fs::path& executable) {
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  const std::string path = executable.string();
  char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
  ::execv(path.c_str(), argv);
  // errno is saved because the fallback's filesystem calls may change it. It is restored so the
  // caller learns why the new executable failed.
  const int failed = errno;
  // The new executable would not start: the old one goes back and runs.
  std::error_code ec;
  // The fallback runs only when "<exe>.old" exists. If that second execv also fails, the function
  // returns with the first error.
  const fs::path old = path + ".old";
  if (fs::exists(old, ec)) {
    fs::remove(executable, ec);
    fs::rename(old, executable, ec);
    ::execv(path.c_str(), argv);
  }
  errno = failed;
}

// Defaults are filled once, so every run sees the same paths. When /proc/self/exe cannot be read,
// executable stays empty and Apply refuses to swap.
UpdateRunner::UpdateRunner(Options opts) : opts_(std::move(opts)) {
  if (opts_.executable.empty()) {
    std::error_code ec;
    opts_.executable = fs::read_symlink("/proc/self/exe", ec);
  }
  if (opts_.temp_dir.empty()) {
    std::error_code ec;
    opts_.temp_dir = fs::temp_directory_path(ec);
    if (ec) opts_.temp_dir = "/tmp";
  }
}

UpdateRunner::~UpdateRunner() = default;

// try_to_lock fails while another run holds run_mu_. After a swap, applied_ keeps every later run
// Busy even though the lock has been released. The environment check ignores case, so
// "Development" also blocks.
std::optional<UpdateOutcome> UpdateRunner::Gate(std::unique_lock<std::mutex>& run, const char* blocked) const {
  if (!run.owns_lock() || applied_) {
    return UpdateOutcome{UpdateOutcome::Kind::Busy, "Pembaruan lain sedang berjalan. Tunggu hingga selesai."};
  }
  const std::string env = text::AsciiLower(opts_.app_env);
  if (env == "development" || env == "local") return UpdateOutcome{UpdateOutcome::Kind::Failed, blocked};
  return std::nullopt;
}

UpdateOutcome UpdateRunner::AutoUpdate(const std::string& url) {
  std::unique_lock run(run_mu_, std::try_to_lock);
  if (auto refused =
          Gate(run, "Auto-update diblokir karena Anda sedang berada dalam mode pengembangan (development)")) {
    return *refused;
  }
  auto fail = [](std::string text) { return UpdateOutcome{UpdateOutcome::Kind::Failed, std::move(text)}; };
  // The scheme is the lowercased text before the first colon. A URL without a colon yields the
  // whole URL, which fails the check.
  const std::string scheme = text::AsciiLower(url.substr(0, url.find(':')));
  if (scheme != "http" && scheme != "https") return fail("gagal mengunduh update: alamat harus http:// atau https://");
  WorkFolder work;
  if (auto e = MakeWorkFolder(opts_.temp_dir, "zv-exam-update-", &work); !e.empty()) return fail(e);
  const fs::path package = work.path / "downloaded_update.pkg";
  const auto got = httpclient::Download(url, package, opts_.max_package_bytes, opts_.download_stall);
  if (!got.ok) {
    // The client's "cannot create" prefix separates a local file problem from a network one.
    if (got.error.rfind("cannot create", 0) == 0) return fail("gagal membuat file temporary unduhan: " + got.error);
    return fail("gagal mengunduh update: " + got.error);
  }
  if (got.status != 200) return fail("gagal mengunduh update, HTTP status: " + std::to_string(got.status));
  // Either the file's first bytes or a .zip URL marks the package as ZIP. The flag only chooses
  // message wording, because UnpackPackage detects the format by itself.
  const bool zip = LooksLikeZip(package) || text::AsciiLower(url).ends_with(".zip");
  // No refused flag is passed, so the automatic route reports every failure as Failed.
  std::string err = Apply(true, work.path, package, zip);
  return err.empty() ? UpdateOutcome{} : fail(err);
}

UpdateOutcome UpdateRunner::ManualUpdate(const std::string& file_name, std::string_view bytes) {
  // bytes is captured as a view. Manual calls the lambda before it returns, so the caller's buffer
  // is still alive when it is read.
  return Manual(file_name, [bytes](const fs::path& work, bool zip, fs::path* package) -> std::string {
    *package = work / (zip ? "upload.zip" : "upload.tar.gz");
    if (auto e = Spool(*package, bytes); !e.empty()) {
      return (zip ? "gagal menulis file zip: " : "gagal menyimpan file upload: ") + e;
    }
    return "";
  });
}

UpdateOutcome UpdateRunner::ManualUpdateFile(const std::string& file_name, const fs::path& uploaded) {
  // The upload is already on disk: it is checked and unpacked where it lies.
  return Manual(file_name, [uploaded](const fs::path&, bool, fs::path* package) -> std::string {
    *package = uploaded;
    return "";
  });
}

// Shared by both manual routes. The lowercased extension picks the ZIP or tar wording and the
// spool name, so "UPDATE.TGZ" is accepted, and an unsupported extension is Refused before any
// folder is made.
UpdateOutcome UpdateRunner::Manual(
    const std::string& file_name,
    const std::function<std::string(const fs::path& work, bool zip, fs::path* package)>& package_in) {
  std::unique_lock run(run_mu_, std::try_to_lock);
  if (auto refused =
          Gate(run, "Pembaruan sistem diblokir karena Anda sedang berada dalam mode pengembangan (development)")) {
    return *refused;
  }
  auto fail = [](std::string text) { return UpdateOutcome{UpdateOutcome::Kind::Failed, std::move(text)}; };
  const std::string name = text::AsciiLower(file_name);
  const bool zip = name.ends_with(".zip");
  if (!zip && !name.ends_with(".tar.gz") && !name.ends_with(".tgz")) {
    return UpdateOutcome{UpdateOutcome::Kind::Refused,
                         "Format file tidak didukung. Harap upload file berekstensi .tar.gz, .tgz, atau .zip"};
  }
  WorkFolder work;
  if (auto e = MakeWorkFolder(opts_.temp_dir, "zv-exam-manual-update-", &work); !e.empty()) return fail(e);
  fs::path package;
  if (auto e = package_in(work.path, zip, &package); !e.empty()) return fail(e);
  bool refused = false;
  // Apply flags package faults (signature, entries, no server program) and those become Refused.
  // Key, snapshot, migration and swap problems stay Failed.
  std::string err = Apply(false, work.path, package, zip, &refused);
  if (err.empty()) return UpdateOutcome{};
  return refused ? UpdateOutcome{UpdateOutcome::Kind::Refused, std::move(err)} : fail(err);
}

std::string UpdateRunner::Apply(bool automatic, const fs::path& work, const fs::path& package, bool zip,
                                bool* refused) {
  auto package_fault = [&](std::string text) {
    if (refused) *refused = true;
    return text;
  };
  // Authenticity before anything of the package is read.
  if (opts_.public_key_file.empty()) {
    return "Pembaruan ditolak: kunci publik rilis belum dipasang. Simpan kunci publik rilis proyek (berkas PEM) di "
           "server, isi UPDATE_PUBLIC_KEY_FILE di .env dengan lokasinya, lalu jalankan ulang server.";
  }
  // A missing or unreadable key is the installation's problem rather than the package's, so these
  // returns leave refused unset.
  std::string pem;
  if (auto e = ReadTrustedKey(opts_.public_key_file, &pem); !e.empty()) return "Pembaruan ditolak: " + e;
  std::uint64_t archive_size = 0;
  // archive_size excludes the 72-byte trailer, and only that prefix is unpacked below.
  if (auto e = VerifyPackage(package, pem, &archive_size); !e.empty())
    return package_fault("paket update ditolak: " + e);

  const fs::path unpacked = work / "unpacked";
  std::error_code ec;
  fs::create_directories(unpacked, ec);
  if (auto e = UnpackPackage(package, archive_size, unpacked); !e.empty()) {
    if (automatic)
      return package_fault((zip ? "gagal mengekstrak paket zip: " : "gagal mengekstrak paket tar.gz: ") + e);
    return package_fault((zip ? "gagal mengekstrak file zip: " : "gagal mengekstrak file tar.gz: ") + e);
  }
  const FoundPrograms found = FindPrograms(unpacked);
  if (found.server.empty()) {
    return package_fault(std::string("binary utama untuk linux-amd64 tidak ditemukan di dalam ") +
                         (automatic ? "arsip update" : "paket update"));
  }
  if (opts_.executable.empty()) return "gagal mendapatkan path executable saat ini: /proc/self/exe tidak terbaca";
  const fs::path exe = opts_.executable;
  // The migration tool runs with this folder as its working directory.
  const fs::path install_dir = exe.parent_path();

  if (!found.migrate.empty()) {
    // The database as it was, before the new release's migration touches it.
    const std::string snap =
        opts_.snapshot ? opts_.snapshot() : std::string("penulis cadangan darurat belum tersedia di server ini");
    if (!snap.empty()) return "gagal membuat cadangan darurat sebelum migrasi: " + snap;
    if (auto e = RunMigration(found.migrate, install_dir); !e.empty())
      return "gagal menjalankan migrasi database: " + e;
  }

  // The swap: the running executable moves aside, the new one takes its name.
  const fs::path old = exe.string() + ".old";
  // Any earlier "<exe>.old" is discarded. After the rename, the running process keeps its mapped
  // image while the install path is free for the copy.
  fs::remove(old, ec);
  fs::rename(exe, old, ec);
  if (ec) return "gagal merename binary lama ke " + old.string() + ": " + ec.message();
  // When the copy fails, the partial file is removed and the old executable is renamed back, so
  // the install path again holds the running release.
  if (auto e = CopyExecutable(found.server, exe); !e.empty()) {
    std::error_code back;
    fs::remove(exe, back);
    fs::rename(old, exe, back);
    return "gagal menyalin binary baru ke " + exe.string() + ": " + e;
  }

  applied_ = true;  // no later run passes the gate, so the restart below starts once
  // The hook runs on a detached thread after restart_delay, so the route can send its answer
  // first. RequestRestartInto is called before the hook so the entry point finds the path once the
  // server stops. Without a hook, no restart is recorded.
  if (opts_.restart) {
    std::thread([restart = opts_.restart, delay = opts_.restart_delay, exe] {
      std::this_thread::sleep_for(delay);
      RequestRestartInto(exe);
      restart();
    }).detach();
  }
  return "";
}

}  // namespace sysadmin
