// zv-quvela-server: start-up, serving and graceful shutdown.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "cmd/server/wiring.h"
#include "internal/cache/memory_cache.h"
#include "internal/config/config.h"
#include "internal/database/database.h"
#include "internal/database/migrate.h"
#include "internal/database/seed.h"
#include "internal/database/server_lock.h"
#include "internal/httpx/guards.h"
#include "internal/httpx/server.h"
#include "internal/logger/console.h"
#include "internal/logger/crash.h"
#include "internal/logger/request_log.h"
#include "internal/logger/rotate.h"
#include "internal/logger/structured.h"
#include "internal/middleware/auth.h"
#include "internal/middleware/identity.h"
#include "internal/router/body_limits.h"
#include "internal/router/engine.h"
#include "internal/service/backup/backup_service.h"
#include "internal/service/master_data/setting_service.h"
#include "internal/service/system/update_service.h"
#include "internal/utils/memory/give_back.h"

namespace {

// The executable left behind by a self-update is removed at start.
void RemoveOldExecutable() {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return;
  std::filesystem::remove(self.string() + ".old", ec);
}

void PrintRepairGuide(const config::DBConfig& db) {
  const std::string rule(56, '=');
  std::string guide;
  guide += "\n" + rule + "\n";
  guide += "\xE2\x9A\xA0\xEF\xB8\x8F  PANDUAN PERBAIKAN KONEKSI DATABASE:\n";
  guide += rule + "\n";
  guide += "1. Pastikan PostgreSQL Server sudah berjalan / aktif.\n";
  guide += "2. Buka file '.env' di folder aplikasi ini:\n";
  guide += "   - DB_HOST=" + db.Host + "\n";
  guide += "   - DB_PORT=" + db.Port + "\n";
  guide += "   - DB_NAME=" + db.Name + "\n";
  guide += "   - DB_USER=" + db.User + "\n";
  guide += "3. Pastikan kolom DB_PASS atau DB_PASSWORD diisi dengan password PostgreSQL Anda.\n";
  guide += rule + "\n";
  guide += "Aplikasi akan keluar dalam 10 detik...\n";
  logger::WriteRaw(guide);
}

int Run() {
  // What the last run left half done (staged media, unfinished snapshots)
  // is told apart from this run's by this moment.
  const model::Time started = model::SystemClock()();
  // Signals are taken by this thread alone (sigwait below); every thread
  // started from here on inherits the blocked mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  // Memory freed after large work (imports, large answers, refused bodies)
  // goes back to the system within seconds.
  memory::TuneAllocator();
  const memory::Trimmer trimmer;

  RemoveOldExecutable();
  // The configuration is read before the first line is written (and reported
  // in its place below): it sets the configured time zone, so that every line
  // carries that zone's time, the banner's included.
  config::Config cfg;
  std::optional<std::string> config_error;
  try {
    cfg = config::Load();
  } catch (const config::ConfigError& e) {
    config_error = e.what();
  }
  logger::InitLogger();
  logger::PrintBanner();
  logger::StartLogRotator(10, 5, 7);

  logger::PrintCheck("Memuat konfigurasi .env");
  if (config_error) {
    logger::PrintError("Gagal memuat konfigurasi: " + *config_error);
    logger::Sync();
    std::_Exit(1);
  }
  // ".env dimuat" only when a .env file was really read.
  logger::PrintCheckSuccess(
      std::string(config::EnvFileRead() ? "Konfigurasi .env dimuat" : "Konfigurasi dari environment dimuat") +
      " (port: " + cfg.Server.Port + ")");

  logger::PrintCheck("Menyiapkan router HTTP");

  logger::PrintCheck("Menghubungkan ke database");
  database::DBPtr db;
  try {
    db = database::Connect(cfg.DB);
  } catch (const std::exception& e) {
    logger::PrintError(std::string("Koneksi PostgreSQL gagal: ") + e.what());
    PrintRepairGuide(cfg.DB);
    std::this_thread::sleep_for(std::chrono::seconds(10));
    logger::Sync();
    std::_Exit(1);
  }
  logger::PrintCheckSuccess("PostgreSQL terhubung");

  // One server per database: live exam answers are held by one process.
  std::unique_ptr<database::ServerLock> server_lock;
  try {
    server_lock = database::ServerLock::TryAcquire(cfg.DB);
  } catch (const std::exception& e) {
    logger::PrintError(std::string("Koneksi PostgreSQL gagal: ") + e.what());
    logger::Sync();
    std::_Exit(1);
  }
  if (!server_lock) {
    logger::PrintError("Server lain sedang memakai database ini. Hentikan server itu terlebih dahulu.");
    logger::Sync();
    std::_Exit(1);
  }
  server_lock->StartKeeper();

  logger::PrintCheck("Memeriksa migrasi database");
  try {
    database::AutoMigrate(*db);
    logger::PrintCheckSuccess("Automigrate selesai");
  } catch (const std::exception& e) {
    logger::PrintError(std::string("Database automigrate error: ") + e.what());
  }
  try {
    database::Seed(*db);
    logger::PrintCheckSuccess("Database seeding siap");
  } catch (const std::exception& e) {
    logger::PrintError(std::string("Database seeder error: ") + e.what());
  }

  logger::PrintCheck("Menjalankan background services");
  auto memory_cache = cache::NewDefault();
  logger::PrintCheckSuccess("Sinkronisasi berjalan");

  app::App application = app::BuildApp(cfg, db, memory_cache);
  // A restore or import that a crash or a kill cut short left its staged
  // media and maybe an unfinished snapshot behind: they go now.
  if (application.backup_service) {
    if (const std::size_t left = application.backup_service->RemoveLeftovers(started); left > 0) {
      logger::PrintInfo("Sisa pemulihan atau impor yang terputus dihapus (" + std::to_string(left) + " berkas/folder)");
    }
  }
  app::StartBackground(application);
  db->Warm();

  const auto engine_settings = config::Engine();
  httpx::ServerOptions opts;
  opts.address = "0.0.0.0";
  int port_number = 0;
  try {
    port_number = std::stoi(cfg.Server.Port);
  } catch (...) {
    port_number = -1;
  }
  opts.io_threads = engine_settings.io_threads;
  opts.worker_threads = engine_settings.worker_threads;
  // Students' exam requests (syncs, heartbeats, start, finish) have a lane of
  // their own, so they never wait behind proctors' boards or admin work.
  opts.fast_lane_prefix = "/api/student/exam/";
  // Proctors' monitoring runs on at most a quarter of the general workers:
  // however slow its reads get while thousands of students arrive, logins,
  // the students' dashboard and the other staff screens keep the rest.
  opts.limited_prefix = "/api/admin/monitoring/";
  // A head or body that trickles in is cut; one address holds a bounded
  // share of the connections, and a smaller one of connections that have
  // not brought a whole request yet (a proxy the server trusts brings many
  // clients: no cap).
  opts.header_timeout = engine_settings.header_timeout;
  opts.body_timeout = engine_settings.body_timeout;
  opts.idle_timeout = engine_settings.idle_timeout;
  opts.max_connections_per_address = engine_settings.max_connections_per_address;
  opts.max_new_connections_per_address = engine_settings.max_new_connections_per_address;
  opts.uncapped_address = [](std::string_view address) { return httpx::IsTrustedProxy(address); };
  opts.warn = [](const std::string& msg) { logger::PrintWarning(msg); };
  httpx::SetTrustedProxies(config::GetString("TRUSTED_PROXIES"));
  // What a request may make the server hold: plain bodies and anything sent
  // without credentials stay small; uploads, workbooks and whole packages
  // have their own caps; bodies above the plain limit are few at a time.
  router::BodyLimits body_limits;
  const int json_kb = config::GetInt("HTTP_MAX_JSON_KB");
  body_limits.json = static_cast<std::uint64_t>(json_kb > 0 ? json_kb : 1024) * 1024;
  const int upload_mb = config::GetInt("MAX_UPLOAD_SIZE_MB");
  body_limits.upload =
      std::min(engine_settings.max_body_bytes, static_cast<std::uint64_t>(upload_mb > 0 ? upload_mb : 512) << 20);
  body_limits.workbook = std::min(engine_settings.max_body_bytes, body_limits.workbook);
  body_limits.package = engine_settings.max_body_bytes;
  const int speedtest_mb = config::GetInt("SPEEDTEST_MAX_UPLOAD_MB");
  body_limits.speedtest =
      std::min(engine_settings.max_body_bytes, static_cast<std::uint64_t>(speedtest_mb > 0 ? speedtest_mb : 64) << 20);
  opts.body_limit = [body_limits](const httpx::ServerOptions::BodyHead& head) {
    return router::BodyLimitFor(body_limits, head);
  };
  // The engine holds no body larger than the largest one a route keeps in
  // memory (the packages go to disk).
  opts.max_body_bytes = std::max({body_limits.json, body_limits.upload, body_limits.workbook, body_limits.speedtest});
  opts.plain_body_bytes = body_limits.json;
  const int budget_mb = config::GetInt("HTTP_BODY_BUDGET_MB");
  opts.body_budget_bytes = static_cast<std::uint64_t>(budget_mb > 0 ? budget_mb : 1024) << 20;
  const int rate_kb = config::GetInt("HTTP_MIN_UPLOAD_KBPS");
  opts.min_body_rate = static_cast<std::uint64_t>(rate_kb > 0 ? rate_kb : 16) * 1024;
  // Answers are timed as bodies are: a reader that keeps a connection by
  // taking a few bytes now and then is cut.
  const int answer_kb = config::GetInt("HTTP_MIN_DOWNLOAD_KBPS");
  opts.min_answer_rate = static_cast<std::uint64_t>(answer_kb > 0 ? answer_kb : 4) * 1024;
  router::Engine* engine = application.engine.get();
  // Backups to restore, bank archives and update packages go to disk as
  // they arrive, under a cap of their own and never past the free space.
  opts.spool.route = router::IsSpoolRoute;
  // A login the server signed, staff or student, and still valid: what a
  // body beyond the plain limit needs (the route's own gate comes after).
  opts.spool.credentials = [staff = cfg.JWT.Secret, student = cfg.JWT.StudentSecret](const std::string& authorization) {
    const auto now = model::SystemClock()();
    return middleware::CheckBearer(authorization, staff, now).claims.has_value() ||
           middleware::CheckBearer(authorization, student, now).claims.has_value();
  };
  // The speed test's body is counted and dropped as it arrives, never held.
  opts.discard_body = router::IsCountedOnlyRoute;
  // An upload is written to disk, or a large body read, only for whom the
  // route's handler would take it: the route's own middleware decides,
  // before a byte is read. Administrators have upload places of their own.
  opts.spool.gate = [engine](const std::string& method, const std::string& path, const std::string& authorization) {
    httpx::Context c;
    c.req.method = method;
    c.req.path = path;
    c.req.headers.Add("Authorization", authorization);
    httpx::GateVerdict verdict;
    if (engine->Admits(c)) {
      verdict.account = std::to_string(middleware::getAuthUserID(c));
      verdict.administrator = middleware::getAuthRole(c) == "admin";
      return verdict;
    }
    verdict.status = c.res.status;
    verdict.body = std::string(c.res.Content());
    return verdict;
  };
  opts.spool.dir = "storage/tmp/uploads";
  opts.spool.max_bytes = engine_settings.max_package_upload_bytes;
  const int large = config::GetInt("HTTP_MAX_LARGE_BODIES");
  opts.max_large_bodies = static_cast<std::size_t>(large > 0 ? large : 8);
  std::unique_ptr<httpx::Server> server;
  if (port_number < 0 || port_number > 65535) {
    logger::PrintError("Server failed: listen tcp: address " + cfg.Server.Port + ": invalid port");
  } else {
    opts.port = static_cast<std::uint16_t>(port_number);
    server = std::make_unique<httpx::Server>(opts, [engine](httpx::Context& c) { engine->Serve(c); });
    // The ready box is printed once the port is really bound, with the port
    // the system chose when SERVER_PORT is 0.
    std::string err = server->Start();
    if (err.empty()) {
      logger::BoxPrint(std::to_string(server->Port()));
    } else {
      logger::PrintError("Server failed: " + err);
      server.reset();
    }
  }
  // A server that cannot listen serves nobody: it stops (the exit code says
  // so) and lets go of the database, so that the server it stood in for, or
  // one started on another port, can take it.
  const bool listening = server != nullptr;
  if (!listening) {
    logger::PrintError("Port " + cfg.Server.Port +
                       " tidak dapat dipakai, server dihentikan. Hentikan program lain yang memakai port itu atau ubah "
                       "SERVER_PORT di file .env, lalu jalankan server lagi.");
  }

  // SIGHUP reads the settings again (after app_settings was edited outside
  // the server); SIGINT and SIGTERM stop it.
  int sig = 0;
  while (listening && sigwait(&signals, &sig) == 0 && sig == SIGHUP) {
    try {
      application.setting_service->Refresh();
      logger::PrintInfo("Pengaturan dimuat ulang");
    } catch (const std::exception& e) {
      logger::PrintError(std::string("Gagal memuat ulang pengaturan: ") + e.what());
    }
  }

  logger::FlushRequestLog();
  logger::PrintInfo("Menutup aplikasi...");
  app::BeforeStop(application);
  if (server && !server->Shutdown(std::chrono::seconds(30))) {
    logger::PrintError("Shutdown paksa: context deadline exceeded");
  }
  logger::FlushRequestLog();  // the lines of the requests answered while stopping
  app::StopBackground(application);
  server_lock.reset();
  if (std::string err = database::Close(); !err.empty()) {
    logger::PrintError("Gagal menutup database: " + err);
  }
  logger::PrintCheckSuccess("Aplikasi ditutup dengan aman.");
  logger::Sync();
  return listening ? 0 : 1;
}

}  // namespace

int main() {
  try {
    const int code = Run();
    // After a self-update the stopped server becomes the new release.
    std::filesystem::path next;
    if (sysadmin::RestartRequested(&next)) {
      logger::PrintInfo("Memulai ulang dengan versi baru...");
      logger::Sync();
      sysadmin::ExecInto(next);
      logger::PrintError("Versi baru tidak dapat dijalankan: " + std::string(std::strerror(errno)));
      return 1;
    }
    return code;
  } catch (const std::exception& e) {
    logger::LogCrash("Server Root Process (Main)", e.what());
  } catch (...) {
    logger::LogCrash("Server Root Process (Main)", "unknown exception");
  }
  logger::FlushRequestLog();
  logger::WriteRaw(
      "\xE2\x9A\xA0\xEF\xB8\x8F  Aplikasi terhenti. Laporan crash tersimpan di: " + logger::GetCrashLogPath() + "\n");
  logger::Sync();
  return 0;
}
