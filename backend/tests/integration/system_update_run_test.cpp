// Update runs through HTTP against a server running from a copy of the built
// executable: refusals that change nothing, a failing migration, and a good
// package signed by the release script after which the same process serves as
// the new release.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <regex>
#include <thread>

#include "tests/integration/exam_answers_fixture.h"
#include "tests/support/fake_update.h"
#include "tests/support/files.h"
#include "tests/support/live_server.h"
#include "tests/support/server.h"
#include "tests/support/update_package.h"

namespace {

namespace fs = std::filesystem;
using testsupport::PackageEntry;
using testsupport::StaffToken;

// Every process still running an executable from dir (the update may leave
// one the server handle no longer stands for), stopped by its id.
void KillProcessesRunningFrom(const fs::path& dir) {
  const std::string prefix = dir.string() + "/";
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    if (pid == ::getpid()) continue;
    std::error_code link_ec;
    const std::string exe = fs::read_symlink(e.path() / "exe", link_ec).string();
    if (link_ec || exe.rfind(prefix, 0) != 0) continue;
    ::kill(pid, SIGKILL);
    // Reaped when it is our child; otherwise wait until it is gone.
    for (int i = 0; i < 250 && fs::exists(e.path() / "exe", link_ec); ++i) {
      if (::waitpid(pid, nullptr, WNOHANG) == pid) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
}

class SystemUpdateRunTest : public testsupport::LiveServerTest {
 protected:
  static void SetUpTestSuite() {
    install_ = new fs::path(fs::temp_directory_path() / ("zv-update-run-" + std::to_string(::getpid())));
    fs::remove_all(*install_);
    fs::create_directories(*install_);
    original_ = new std::string(testsupport::ReadFile(testsupport::ServerBinary()));
    testsupport::WriteFile(Exe(), *original_);
    fs::permissions(Exe(), fs::perms(0755));
    installed_ = Identity(Exe());
    key_ = new testsupport::KeyPair(testsupport::NewEd25519Key());
    testsupport::WriteFile(*install_ / "release.pub", key_->public_pem);
    fake_ = new testsupport::FakeUpdateServer([](const testsupport::FakeUpdateRequest&) {
      return testsupport::FakeUpdateReply{404, "text/plain", "tidak ada"};
    });
    // Live answers reach the database only when something asks for it (the
    // flusher waits an hour): what the restart must not lose.
    StartSuite({{"UPDATE_PUBLIC_KEY_FILE", (*install_ / "release.pub").string()}, {"EXAM_FLUSH_INTERVAL", "1h"}},
               install_->string(), Exe().string());
  }
  static void TearDownTestSuite() {
    LiveServerTest::TearDownTestSuite();
    KillProcessesRunningFrom(*install_);
    delete fake_;
    fs::remove_all(*install_);
    delete install_;
    delete original_;
    delete key_;
  }
  static fs::path Exe() { return *install_ / "zv-quvela-server"; }
  static testsupport::HttpClient Staff(const std::string& role) { return Client(StaffToken(role)); }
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
  // The archive signed the way a release is: by scripts/sign-update.
  static std::string SignedForRelease(const std::string& archive) {
    const fs::path dir = *install_ / "release-signing";
    testsupport::WriteFile(dir / "release.key", key_->private_pem);
    testsupport::WriteFile(dir / "paket.tar.gz", archive);
    const auto r = testsupport::RunProgram("/bin/bash",
                                           {std::string(ZV_SOURCE_DIR) + "/scripts/sign-update",
                                            (dir / "release.key").string(), (dir / "paket.tar.gz").string()},
                                           {}, dir.string());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::string bytes = testsupport::ReadFile(dir / "paket.tar.gz");
    fs::remove_all(dir);
    return bytes;
  }
  // The file, its size and its last write: a swap or a write in place changes one.
  static std::string Identity(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return "missing";
    return std::to_string(st.st_ino) + "/" + std::to_string(st.st_size) + "/" + std::to_string(st.st_mtim.tv_sec) +
           "." + std::to_string(st.st_mtim.tv_nsec);
  }
  static void ExpectUnchanged(const std::string& marker) {
    EXPECT_EQ(Identity(Exe()), installed_) << "the executable was changed";
    EXPECT_FALSE(fs::exists(Exe().string() + ".old"));
    if (!marker.empty()) {
      EXPECT_FALSE(fs::exists(*install_ / marker)) << "the migration ran";
    }
  }

  static inline fs::path* install_ = nullptr;
  static inline std::string* original_ = nullptr;
  static inline std::string installed_;
  static inline testsupport::KeyPair* key_ = nullptr;
  static inline testsupport::FakeUpdateServer* fake_ = nullptr;
};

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
      {"not a zip at all", "paket.zip", testsupport::Signed(std::string(4000, 'x'), key_->private_pem),
       "gagal mengekstrak file zip: "},
  };
  for (const auto& c : cases) {
    auto r = Upload(c.name, c.bytes);
    EXPECT_EQ(r.status, 400) << c.what << " " << r.body;  // the package is the sender's to mend
    const std::string error = r.Json()["error"];
    if (c.error.back() == ' ') {
      EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.what << " " << error;  // the unpacker's own words follow
    } else {
      EXPECT_EQ(error, c.error) << c.what;
    }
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
  const std::string pkg = SignedForRelease(testsupport::TarGz(Release(next, "m-good", 0)));
  fake_->SetHandler([pkg](const testsupport::FakeUpdateRequest& req) {
    return req.path == "/rilis/paket.tar.gz" ? testsupport::FakeUpdateReply{200, "application/octet-stream", pkg}
                                             : testsupport::FakeUpdateReply{404, "text/plain", ""};
  });
  // A student answering while the update runs.
  examtest::Rows rows(*db_);
  const auto essay = rows.Add(rows.Bank(), "essay", 1, {});
  const auto student = rows.Student("Siswa");
  const auto session = rows.Session(rows.Schedule(), student, {essay.id});
  int revision = 0;  // each answer a newer change
  auto sync = [&](const std::string& base, const std::string& text) {
    testsupport::HttpClient c(base);
    c.SetToken(testsupport::StudentToken(student));
    return c.Post("/api/student/exam/" + std::to_string(session) + "/sync",
                  examtest::Sync({examtest::Item(essay.id, nullptr, text, false, ++revision)}));
  };
  auto essay_answer = [&] { return rows.Answers(session)[std::to_string(essay.id)]["essay_answer"]; };
  ASSERT_EQ(sync(server_->base_url(), "sebelum pembaruan").status, 200);

  const int pid = server_->pid();
  const auto before = server_->Stdout();
  auto r = Staff("admin").Post("/api/admin/system/auto-update",
                               {{"download_url", fake_->base_url() + "/rilis/paket.tar.gz"}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Json()["message"], "Update berhasil. Sistem akan direstart secara otomatis.");
  // The snapshot before the migration wrote the answer held until then.
  EXPECT_EQ(essay_answer(), "sebelum pembaruan");
  // An answer saved after the snapshot, before the server stops, is written by the stop.
  const bool saved_late = sync(server_->base_url(), "sesudah cadangan").status == 200;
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

  // Nothing the student was told is saved went missing, and the exam goes on.
  if (saved_late) {
    EXPECT_EQ(essay_answer(), "sesudah cadangan");
  }
  EXPECT_EQ(sync("http://127.0.0.1:" + std::to_string(port), "di versi baru").status, 200);
}

}  // namespace
