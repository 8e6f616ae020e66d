// Update runs through HTTP against a server running from a copy of the built
// executable: refusals that change nothing, a failing migration, and a good
// signed package after which the same process serves as the new release.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <regex>
#include <thread>

#include "tests/support/fake_update.h"
#include "tests/support/files.h"
#include "tests/support/live_server.h"
#include "tests/support/update_package.h"

namespace {

namespace fs = std::filesystem;
using testsupport::PackageEntry;
using testsupport::StaffToken;

class SystemUpdateRunTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    install_ = new fs::path(fs::temp_directory_path() / ("zv-update-run-" + std::to_string(::getpid())));
    fs::remove_all(*install_);
    fs::create_directories(*install_);
    original_ = new std::string(testsupport::ReadFile(testsupport::ServerBinary()));
    testsupport::WriteFile(Exe(), *original_);
    fs::permissions(Exe(), fs::perms(0755));
    key_ = new testsupport::KeyPair(testsupport::NewEd25519Key());
    testsupport::WriteFile(*install_ / "release.pub", key_->public_pem);
    fake_ = new testsupport::FakeUpdateServer([](const testsupport::FakeUpdateRequest&) {
      return testsupport::FakeUpdateReply{404, "text/plain", "tidak ada"};
    });
    db_ = new testsupport::TestDatabase();
    auto env = testsupport::ServerEnv(db_->Host(), db_->Port(), db_->User(), db_->name());
    env["UPDATE_PUBLIC_KEY_FILE"] = (*install_ / "release.pub").string();
    server_ = new testsupport::ServerProcess(env, install_->string());
    server_->SetBinary(Exe().string());
    ASSERT_TRUE(server_->Start()) << server_->Stdout() << server_->Stderr();
    base_ = new std::string(server_->base_url());
  }
  static void TearDownTestSuite() {
    delete server_;
    delete db_;
    delete fake_;
    fs::remove_all(*install_);
    delete install_;
    delete original_;
    delete key_;
    delete base_;
  }
  static fs::path Exe() { return *install_ / "zv-quvela-server"; }
  static testsupport::HttpClient Staff(const std::string& role) {
    testsupport::HttpClient c(*base_);
    c.SetToken(StaffToken(role));
    return c;
  }
  static testsupport::HttpResponse Upload(const std::string& name, const std::string& bytes) {
    return Staff("admin").PostMultipart("/api/admin/system/manual-update",
                                        {{"package_file", bytes, name, "application/octet-stream"}});
  }
  // A package with the new server (and a migration tool exiting with `code`).
  static std::vector<PackageEntry> Release(const std::string& server, const std::string& marker, int code) {
    return {{"release/zv-quvela-server-linux-amd64", server, 0755},
            {"release/migrate-linux-amd64", testsupport::MigrationScript(marker, code), 0755},
            {"release/README.txt", "catatan"}};
  }
  static void ExpectUnchanged(const std::string& marker) {
    EXPECT_TRUE(testsupport::ReadFile(Exe()) == *original_) << "the executable was changed";
    EXPECT_FALSE(fs::exists(Exe().string() + ".old"));
    if (!marker.empty()) {
      EXPECT_FALSE(fs::exists(*install_ / marker)) << "the migration ran";
    }
  }

  static fs::path* install_;
  static std::string* original_;
  static testsupport::KeyPair* key_;
  static testsupport::FakeUpdateServer* fake_;
  static testsupport::TestDatabase* db_;
  static testsupport::ServerProcess* server_;
  static std::string* base_;
};

fs::path* SystemUpdateRunTest::install_ = nullptr;
std::string* SystemUpdateRunTest::original_ = nullptr;
testsupport::KeyPair* SystemUpdateRunTest::key_ = nullptr;
testsupport::FakeUpdateServer* SystemUpdateRunTest::fake_ = nullptr;
testsupport::TestDatabase* SystemUpdateRunTest::db_ = nullptr;
testsupport::ServerProcess* SystemUpdateRunTest::server_ = nullptr;
std::string* SystemUpdateRunTest::base_ = nullptr;

TEST_F(SystemUpdateRunTest, RefusedPackagesChangeNothing) {
  for (const std::string role : {"guru", "operator"}) {
    auto r = Staff(role).Post("/api/admin/system/auto-update", {{"download_url", fake_->base_url() + "/p.tar.gz"}});
    EXPECT_EQ(r.status, 403) << role;
    EXPECT_EQ(r.Json()["message"], "Access denied");
    EXPECT_EQ(
        Staff(role).PostMultipart("/api/admin/system/manual-update", {{"package_file", "x", "p.tar.gz", ""}}).status,
        403);
  }
  EXPECT_EQ(Staff("admin").Post("/api/admin/system/auto-update", nlohmann::json::object()).Json()["error"],
            "URL unduhan diperlukan");
  auto none = Staff("admin").PostMultipart("/api/admin/system/manual-update", {{"other", "x", "", ""}});
  EXPECT_EQ(none.status, 400);
  EXPECT_EQ(none.Json()["error"], "File paket update (.tar.gz / .zip) diperlukan");

  const auto other = testsupport::NewEd25519Key();
  const std::string good = testsupport::TarGz(Release("baru", "m-refused", 0));
  struct Case {
    std::string what, name, bytes, error;
  };
  const std::vector<Case> cases = {
      {"a .rar", "paket.rar", testsupport::Signed(good, key_->private_pem),
       "Format file tidak didukung. Harap upload file berekstensi .tar.gz, .tgz, atau .zip"},
      {"unsigned", "paket.tar.gz", good, "paket update ditolak: paket update tidak bertanda tangan"},
      {"signed by another key", "paket.tar.gz", testsupport::Signed(good, other.private_pem),
       "paket update ditolak: tanda tangan paket update tidak sah"},
      {"a changed byte", "paket.tar.gz",
       [&] {
         std::string s = testsupport::Signed(good, key_->private_pem);
         s[10] ^= 1;
         return s;
       }(),
       "paket update ditolak: tanda tangan paket update tidak sah"},
      {"an entry that climbs out", "paket.tar.gz",
       testsupport::Signed(testsupport::TarGz({{"../keluar.txt", "x"}, {"zv-quvela-server", "baru", 0755}}),
                           key_->private_pem),
       "gagal mengekstrak file tar.gz: entri paket tidak aman: ../keluar.txt"},
      {"a symlink", "paket.tar.gz",
       testsupport::Signed(testsupport::TarGz({{"zv-quvela-server", "", 0755, "/bin/sh"}}), key_->private_pem),
       "gagal mengekstrak file tar.gz: entri paket berupa tautan tidak diizinkan: zv-quvela-server"},
      {"a zip without the server", "paket.zip",
       testsupport::Signed(testsupport::Zip({{"lain/README.txt", "x"}}), key_->private_pem),
       "binary utama untuk linux-amd64 tidak ditemukan di dalam paket update"},
  };
  for (const auto& c : cases) {
    auto r = Upload(c.name, c.bytes);
    EXPECT_EQ(r.status, 500) << c.what << " " << r.body;
    EXPECT_EQ(r.Json()["error"], c.error) << c.what;
    ExpectUnchanged("m-refused");
  }
  EXPECT_FALSE(fs::exists(install_->parent_path() / "keluar.txt"));

  // The automatic run: the download answers 404.
  auto dl = Staff("admin").Post("/api/admin/system/auto-update", {{"download_url", fake_->base_url() + "/p.tar.gz"}});
  EXPECT_EQ(dl.status, 500);
  EXPECT_EQ(dl.Json()["error"], "gagal mengunduh update, HTTP status: 404");
  auto scheme = Staff("admin").Post("/api/admin/system/auto-update", {{"download_url", "file:///etc/passwd"}});
  EXPECT_EQ(scheme.Json()["error"], "gagal mengunduh update: alamat harus http:// atau https://");
  ExpectUnchanged("");
}

TEST_F(SystemUpdateRunTest, AFailingMigrationLeavesTheExecutableButTheSnapshotIsWritten) {
  const std::string pkg = testsupport::Signed(testsupport::TarGz(Release("baru", "m-fails", 1)), key_->private_pem);
  auto r = Upload("paket.tgz", pkg);
  EXPECT_EQ(r.status, 500) << r.body;
  EXPECT_EQ(r.Json()["error"], "gagal menjalankan migrasi database: exit status 1");
  EXPECT_TRUE(fs::exists(*install_ / "m-fails")) << "the tool ran in the install folder";
  EXPECT_TRUE(testsupport::ReadFile(Exe()) == *original_);
  bool snapshot = false;
  for (const auto& e : fs::directory_iterator(*install_ / "storage/backups/snapshots")) {
    const std::string name = e.path().filename().string();
    snapshot = snapshot || (name.rfind("pre-update-Backup_all_", 0) == 0 && fs::file_size(e.path()) > 0);
  }
  EXPECT_TRUE(snapshot);
}

// Last: the server becomes the new release.
TEST_F(SystemUpdateRunTest, ZGoodPackageRestartsTheSameProcessAsTheNewRelease) {
  std::string marker = "ZV-UPDATE-MARKER-" + std::to_string(std::random_device{}());
  const std::string next = *original_ + marker;
  const std::string pkg = testsupport::Signed(testsupport::TarGz(Release(next, "m-good", 0)), key_->private_pem);
  fake_->SetHandler([pkg](const testsupport::FakeUpdateRequest& req) {
    return req.path == "/rilis/paket.tar.gz" ? testsupport::FakeUpdateReply{200, "application/octet-stream", pkg}
                                             : testsupport::FakeUpdateReply{404, "text/plain", ""};
  });
  const int pid = server_->pid();
  const auto before = server_->Stdout();
  auto r = Staff("admin").Post("/api/admin/system/auto-update",
                               {{"download_url", fake_->base_url() + "/rilis/paket.tar.gz"}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Json()["message"], "Update berhasil. Sistem akan direstart secara otomatis.");
  EXPECT_TRUE(fs::exists(*install_ / "m-good"));
  EXPECT_TRUE(testsupport::ReadFile(Exe()) == next) << "the new executable is in place";

  // The same process stops gracefully and starts again as the new executable:
  // a second ready line names its port.
  const std::regex ready(R"(\[READY\].*listening on http://0\.0\.0\.0:(\d+))");
  int port = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline && port == 0) {
    const std::string out = server_->Stdout().substr(before.size());
    std::smatch m;
    if (std::regex_search(out, m, ready)) port = std::stoi(m[1]);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_GT(port, 0) << server_->Stdout();
  EXPECT_EQ(::kill(pid, 0), 0);

  testsupport::HttpClient fresh("http://127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(fresh.Get("/api/public/ping").status, 200);
  // Its image is the new file, and it removed the executable the update left.
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/exe"), Exe());
  EXPECT_FALSE(fs::exists(Exe().string() + ".old"));
}

}  // namespace
