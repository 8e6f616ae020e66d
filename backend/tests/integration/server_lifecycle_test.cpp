/*
 * Runs the server binary as a child process and checks its exit code and console output from
 * start-up to shutdown. It covers missing configuration, settings read from a .env in the working
 * folder, an unreachable database, normal serving with request logging and uploads confined to
 * their folder, and a port that is already taken. Tests that need a database create their own
 * TestDatabase and hand its connection to the server through ServerEnv; two running servers never
 * share one.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/support/pg.h"
#include "tests/support/server.h"

namespace {

using testsupport::HttpClient;
using testsupport::ServerProcess;

// The server environment for connecting to the given test database.
std::map<std::string, std::string> EnvFor(testsupport::TestDatabase& db) {
  return testsupport::ServerEnv(db.Host(), db.Port(), db.User(), db.name());
}

// Without any environment or working folder, the server exits with 1 and names DB_NAME, the first
// missing key, after printing its start banner. Output goes to a pipe, so it must carry no
// terminal colour codes.
TEST(ServerLifecycle, MissingConfigurationExitsWithOne) {
  auto r = testsupport::RunProgram(ZV_SERVER_BIN, {}, {}, "", std::chrono::seconds(20));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find("[ERROR] Gagal memuat konfigurasi: DB_NAME is required"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("[SYSTEM] Starting ZV-Quvela Enterprise v1.2.2..."), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("\033["), std::string::npos) << "no escape codes off a terminal";
}

TEST(ServerLifecycle, EnvFileIsReadFromTheWorkingFolder) {
  // .env has everything but the student secret: the error names exactly that key.
  auto dir = std::filesystem::temp_directory_path() / ("zv-envfile-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / ".env") << "DB_NAME=x\nDB_USER=y\nJWT_SECRET=z\n";
  auto r = testsupport::RunProgram(ZV_SERVER_BIN, {}, {}, dir.string(), std::chrono::seconds(20));
  std::filesystem::remove_all(dir);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find("Gagal memuat konfigurasi: JWT_STUDENT_SECRET is required"), std::string::npos) << r.out;
}

TEST(ServerLifecycle, UnreachableDatabasePrintsTheRepairGuide) {
  // FreePort gives a port where nothing listens, so the database connection fails. The 40-second
  // limit covers the server's 10-second wait before it exits.
  auto env = testsupport::ServerEnv("127.0.0.1", std::to_string(testsupport::FreePort()), "schooluser", "cbt");
  env["DB_PASS"] = "very-secret-password";
  auto r = testsupport::RunProgram(ZV_SERVER_BIN, {}, env, "", std::chrono::seconds(40));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find("[ERROR] Koneksi PostgreSQL gagal: failed to connect to database: "), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("PANDUAN PERBAIKAN KONEKSI DATABASE:"), std::string::npos);
  EXPECT_NE(r.out.find("   - DB_HOST=127.0.0.1\n"), std::string::npos);
  EXPECT_NE(r.out.find("   - DB_USER=schooluser\n"), std::string::npos);
  EXPECT_NE(r.out.find("Aplikasi akan keluar dalam 10 detik..."), std::string::npos);
  // The database password appears in neither stdout nor stderr, even inside the repair guide.
  EXPECT_EQ(r.out.find("very-secret-password"), std::string::npos);
  EXPECT_EQ(r.err.find("very-secret-password"), std::string::npos);
}

TEST(ServerLifecycle, StartsServesAndStopsGracefully) {
  testsupport::TestDatabase db;
  ServerProcess server(EnvFor(db));
  // A left-over executable from an earlier update is removed at start.
  const std::string old_exe = std::string(ZV_SERVER_BIN) + ".old";
  // Created before Start so the test can see the server remove it during start-up.
  std::ofstream(old_exe) << "old";
  ASSERT_TRUE(server.Start()) << server.Stdout() << server.Stderr();
  EXPECT_FALSE(std::filesystem::exists(old_exe));
  auto out = server.Stdout();
  // No .env in the working folder: the start-up line does not claim one was
  // read. It names the port asked for (0: the system's choice); the ready
  // line names the port bound.
  EXPECT_NE(out.find("[INFO] Konfigurasi dari environment dimuat (port: 0)"), std::string::npos) << out;
  // The environment asks for port 0, so port() is the port the system actually bound.
  EXPECT_GT(server.port(), 0);
  EXPECT_EQ(out.find(".env dimuat"), std::string::npos) << out;
  EXPECT_NE(out.find("[INFO] PostgreSQL terhubung"), std::string::npos);
  EXPECT_NE(out.find("[READY] ZV-Quvela Enterprise v1.2.2 listening on http://0.0.0.0:" +
                     std::to_string(server.port()) + " (bound on port " + std::to_string(server.port()) + ")"),
            std::string::npos);

  HttpClient http(server.base_url());
  auto missing = http.Get("/api/nothing-here");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.Json()["error"], "Endpoint not found");
  auto client = http.Get("/admin/login");
  EXPECT_EQ(client.status, 200);
  EXPECT_NE(client.headers["content-type"].find("text/html"), std::string::npos);
  // The 404 is logged; the 200 GET is not. Lines go out in batches.
  std::string log;
  // Polls up to 100 × 20 ms = 2 s, since log lines are written in batches and may trail the
  // response.
  for (int i = 0; i < 100 && (log = server.Stdout()).find("/api/nothing-here") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_NE(log.find("| 404 |"), std::string::npos) << log;
  EXPECT_NE(log.find("| GET    | /api/nothing-here"), std::string::npos) << log;
  EXPECT_EQ(log.find("/admin/login"), std::string::npos) << log;

  // Files outside uploads/ never come back, however the path is written.
  std::filesystem::create_directories(std::filesystem::path(server.workdir()) / "uploads");
  std::ofstream(std::filesystem::path(server.workdir()) / "uploads" / "ok.txt") << "visible";
  std::ofstream(std::filesystem::path(server.workdir()) / "secret.txt") << "TOP-SECRET";
  EXPECT_EQ(http.Get("/uploads/ok.txt").body, "visible");
  for (const char* p : {"/uploads/../secret.txt", "/uploads/%2e%2e/secret.txt", "/uploads/..%2fsecret.txt",
                        "/storage/%2E%2E/secret.txt", "/storage/uploads/%2e%2e/%2e%2e/secret.txt"}) {
    auto r = http.Get(p);
    EXPECT_EQ(r.body.find("TOP-SECRET"), std::string::npos) << p;
  }

  // SIGTERM ends the process with exit code 0 after it prints its shutdown lines.
  EXPECT_EQ(server.Stop(SIGTERM), 0);
  out = server.Stdout();
  EXPECT_NE(out.find("[INFO] Menutup aplikasi..."), std::string::npos) << out;
  EXPECT_NE(out.find("[INFO] Aplikasi ditutup dengan aman."), std::string::npos) << out;
}

// A second server given the first one's port fails to listen, prints the reason and its fix, exits
// with 1 and never reports ready.
TEST(ServerLifecycle, APortInUseStopsTheServerAndFreesItsDatabase) {
  testsupport::TestDatabase db;
  ServerProcess first(EnvFor(db));
  ASSERT_TRUE(first.Start());
  // A database of its own: two servers never share one.
  testsupport::TestDatabase other;
  auto env = EnvFor(other);
  // PORT is set in the environment while the .env sets SERVER_PORT to empty; the "(port: N)" line
  // shows PORT was taken.
  env["PORT"] = std::to_string(first.port());
  // SERVER_PORT given empty in .env: PORT is used.
  auto dir = std::filesystem::temp_directory_path() / ("zv-port-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / ".env") << "SERVER_PORT=\n";
  const auto r = testsupport::RunProgram(ZV_SERVER_BIN, {}, env, dir.string(), std::chrono::seconds(60));
  std::filesystem::remove_all(dir);
  EXPECT_EQ(r.exit_code, 1) << r.out;
  const std::string port = std::to_string(first.port());
  EXPECT_NE(r.out.find("(port: " + port + ")"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("[ERROR] Server failed: listen tcp :" + port), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("[ERROR] Port " + port +
                       " tidak dapat dipakai, server dihentikan. Hentikan program lain yang memakai port itu atau "
                       "ubah SERVER_PORT di file .env, lalu jalankan server lagi."),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("[READY]"), std::string::npos);
  // It let go of its database: a server on a free port takes it at once.
  ServerProcess next(EnvFor(other));
  ASSERT_TRUE(next.Start()) << next.Stdout();
  EXPECT_EQ(HttpClient(next.base_url()).Get("/api/nothing-here").status, 404);
  EXPECT_EQ(next.Stop(SIGTERM), 0);
}

}  // namespace
