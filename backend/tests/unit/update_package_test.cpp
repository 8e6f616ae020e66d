// Update packages, the update run's gates and the update check's cached
// answer, without a server (a loopback stand-in answers the checks).

#include "internal/service/system/update_package.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "internal/service/system/update_check.h"
#include "internal/service/system/update_service.h"
#include "tests/support/fake_update.h"
#include "tests/support/files.h"
#include "tests/support/update_package.h"

namespace {

namespace fs = std::filesystem;
using testsupport::PackageEntry;

// Each test gets its own scoped work folder. Put writes the given bytes to a file there and
// returns its path.
class UpdatePackageTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = std::make_unique<testsupport::ScopedWorkDir>("update-package"); }
  fs::path Put(const std::string& name, const std::string& bytes) {
    testsupport::WriteFile(dir_->path() / name, bytes);
    return dir_->path() / name;
  }
  std::unique_ptr<testsupport::ScopedWorkDir> dir_;
};

// VerifyPackage returns empty text on success and an Indonesian message otherwise. On success the
// size it reports is that of the bare archive, without the signature.
TEST_F(UpdatePackageTest, SignatureCoversEveryByteOfTheArchive) {
  const auto key = testsupport::NewEd25519Key();
  const std::string archive = testsupport::TarGz({{"a.txt", "isi"}});
  std::uint64_t size = 0;
  EXPECT_EQ(sysadmin::VerifyPackage(Put("ok", testsupport::Signed(archive, key.private_pem)), key.public_pem, &size),
            "");
  EXPECT_EQ(size, archive.size());
  EXPECT_EQ(sysadmin::VerifyPackage(Put("plain", archive), key.public_pem, &size),
            "paket update tidak bertanda tangan");
  // An empty file is reported the same way as an archive with no signature.
  EXPECT_EQ(sysadmin::VerifyPackage(Put("empty", ""), key.public_pem, &size), "paket update tidak bertanda tangan");
  std::string tampered = testsupport::Signed(archive, key.private_pem);
  // Flipping a single bit in the signed file is enough to make the signature invalid.
  tampered[3] ^= 0x40;
  EXPECT_EQ(sysadmin::VerifyPackage(Put("bad", tampered), key.public_pem, &size),
            "tanda tangan paket update tidak sah");
  std::string pem;
  // ReadTrustedKey accepts a PEM public key and rejects text that is not a key.
  EXPECT_EQ(sysadmin::ReadTrustedKey(Put("k.pub", key.public_pem), &pem), "");
  EXPECT_NE(sysadmin::ReadTrustedKey(Put("k.priv", "bukan kunci"), &pem), "");
}

// Entries escaping the target through "..", an absolute path or a path that climbs out are
// refused, and so are both kinds of link entry. The message names the entry. Modes are masked:
// 04777 becomes 0755 and 0666 becomes 0644.
TEST_F(UpdatePackageTest, UnpackingIsConfinedAndMasksModes) {
  struct Case {
    std::vector<PackageEntry> entries;
    std::string error;  // "" when it unpacks
  };
  const std::vector<Case> cases = {
      {{{"../x", "a"}}, "entri paket tidak aman: ../x"},
      {{{"/etc/x", "a"}}, "entri paket tidak aman: /etc/x"},
      {{{"a/../../x", "a"}}, "entri paket tidak aman: a/../../x"},
      {{{"l", "", 0777, "/etc/passwd"}}, "entri paket berupa tautan tidak diizinkan: l"},
      {{{"a", "isi"}, {"b", "", 0644, "", "a"}}, "entri paket berupa tautan tidak diizinkan: b"},
      {{{"bin/run", "x", 04777}, {"doc/a.txt", "y", 0666}}, ""},
  };
  // n gives each case its own target folder and package file. Because the unpackable case is last,
  // the folder t<n> left after the loop holds its output.
  int n = 0;
  for (const auto& c : cases) {
    const std::string archive = testsupport::TarGz(c.entries);
    const fs::path target = dir_->path() / ("t" + std::to_string(++n));
    fs::create_directories(target);
    EXPECT_EQ(sysadmin::UnpackPackage(Put("p" + std::to_string(n), archive), archive.size(), target), c.error) << n;
  }
  const fs::path ok = dir_->path() / ("t" + std::to_string(n));
  EXPECT_EQ(fs::status(ok / "bin/run").permissions(), fs::perms(0755));
  EXPECT_EQ(fs::status(ok / "doc/a.txt").permissions(), fs::perms(0644));
  EXPECT_EQ(testsupport::ReadFile(ok / "doc/a.txt"), "y");

  // Limits apply to zip archives too. Three entries exceed max_entries 2, and a 4-byte entry
  // exceeds max_entry_bytes 3. Resetting small to its defaults between them keeps the first limit
  // from masking the second.
  sysadmin::UnpackLimits small;
  small.max_entries = 2;
  const std::string three = testsupport::Zip({{"a", "1"}, {"b", "2"}, {"c", "3"}});
  EXPECT_EQ(sysadmin::UnpackPackage(Put("three", three), three.size(), dir_->path(), small),
            "paket berisi terlalu banyak entri");
  small = {};
  small.max_entry_bytes = 3;
  const std::string big = testsupport::Zip({{"a", "1234"}});
  EXPECT_EQ(sysadmin::UnpackPackage(Put("big", big), big.size(), dir_->path(), small),
            "isi paket melebihi batas ukuran");
}

// The server and migrate programs are found in any subfolder by their Linux names, and a Windows
// .exe is passed over. A program with the plain name is also accepted, but an archive whose name
// starts the same way is not.
TEST_F(UpdatePackageTest, ProgramsAreFoundByThisPlatformsNames) {
  const fs::path root = dir_->path() / "tree";
  testsupport::WriteFile(root / "a/zv-quvela-server-windows-amd64.exe", "w");
  testsupport::WriteFile(root / "a/migrate-linux-amd64", "m");
  testsupport::WriteFile(root / "b/zv-quvela-server-linux-amd64", "s");
  auto found = sysadmin::FindPrograms(root);
  EXPECT_EQ(found.server, root / "b/zv-quvela-server-linux-amd64");
  EXPECT_EQ(found.migrate, root / "a/migrate-linux-amd64");

  const fs::path plain = dir_->path() / "plain";
  testsupport::WriteFile(plain / "zv-quvela-server", "s");
  testsupport::WriteFile(plain / "zv-quvela-server.tar.gz", "z");
  found = sysadmin::FindPrograms(plain);
  EXPECT_EQ(found.server, plain / "zv-quvela-server");
  EXPECT_TRUE(found.migrate.empty());
}

// The development environment refuses both kinds of update before anything else happens.
TEST_F(UpdatePackageTest, RunsAreGatedBeforeAnythingIsWritten) {
  sysadmin::UpdateRunner::Options o;
  o.temp_dir = dir_->path() / "tmp";
  o.executable = dir_->path() / "zv-quvela-server";
  o.app_env = "development";
  sysadmin::UpdateRunner dev(o);
  EXPECT_EQ(dev.ManualUpdate("p.tar.gz", "x").error,
            "Pembaruan sistem diblokir karena Anda sedang berada dalam mode pengembangan (development)");
  EXPECT_EQ(dev.AutoUpdate("http://127.0.0.1:1/p.tar.gz").error,
            "Auto-update diblokir karena Anda sedang berada dalam mode pengembangan (development)");

  o.app_env = "production";
  // An unsupported extension is refused before the temporary folder is created.
  sysadmin::UpdateRunner nokey(o);
  EXPECT_EQ(nokey.ManualUpdate("p.rar", "x").error,
            "Format file tidak didukung. Harap upload file berekstensi .tar.gz, .tgz, atau .zip");
  EXPECT_FALSE(fs::exists(o.temp_dir)) << "no folder for a refused name";
  // A supported name without a configured trusted key fails with a message naming
  // UPDATE_PUBLIC_KEY_FILE. The temporary folder then exists but is left empty.
  const auto out = nokey.ManualUpdate("p.tar.gz", "x");
  EXPECT_EQ(out.kind, sysadmin::UpdateOutcome::Kind::Failed);
  EXPECT_NE(out.error.find("UPDATE_PUBLIC_KEY_FILE"), std::string::npos) << out.error;
  EXPECT_TRUE(fs::is_empty(o.temp_dir)) << "the work folder is removed";
}

// The first check runs after the delay; a fresh answer is served as it is; a
// stale one is served at once while exactly one background check replaces it,
// however many reads find it stale meanwhile.
TEST(SystemUpdateCache, AStaleAnswerStartsOneBackgroundCheck) {
  // hold makes the fake server stall its answer, answering counts the requests it has begun, and
  // version sets the release it reports.
  std::atomic<bool> hold{false};
  std::atomic<int> answering{0};
  std::atomic<const char*> version{"1.1.0"};
  testsupport::FakeUpdateServer fake([&](const testsupport::FakeUpdateRequest&) {
    ++answering;
    while (hold) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return testsupport::FakeUpdateReply{200, "application/json",
                                        std::string(R"({"latest_version":")") + version.load() + R"("})"};
  });
  // The checker's clock reads now_s as seconds, so freshness is driven only by the test.
  std::atomic<std::int64_t> now_s{1000};
  sysadmin::UpdateChecker::Options o;
  o.endpoint = fake.base_url() + "/check";
  o.running_version = "1.0.0";
  o.first_check_delay = std::chrono::milliseconds(0);
  o.fresh_for = std::chrono::hours(6);
  o.clock = [&] { return model::Time(std::chrono::seconds(now_s.load())); };
  sysadmin::UpdateChecker checker(o);

  // Polls for up to 400 × 25 ms, about 10 seconds, until the cached answer names the expected
  // release.
  auto wait_for = [&](const std::string& latest) {
    sysadmin::CachedUpdateStatus s;
    for (int i = 0; i < 400 && s.latest_version != latest; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
      s = checker.GetCachedUpdateStatus();
    }
    return s;
  };
  EXPECT_EQ(checker.GetCachedUpdateStatus().latest_version, "") << "nothing before the task runs";
  checker.Start();
  auto s = wait_for("1.1.0");
  EXPECT_TRUE(s.has_update);
  EXPECT_EQ(s.latest_version, "1.1.0");
  ASSERT_EQ(fake.Log().size(), 1u);

  version = "1.2.0";
  // 5 hours is still inside the 6-hour freshness window.
  now_s += 5 * 3600;  // still fresh
  EXPECT_EQ(checker.GetCachedUpdateStatus().latest_version, "1.1.0");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(fake.Log().size(), 1u) << "a fresh answer asks nobody";

  hold = true;
  // Now 7 hours have passed, which is stale. The held server cannot answer, yet every read must
  // return the old answer at once.
  now_s += 2 * 3600;  // stale now
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(checker.GetCachedUpdateStatus().latest_version, "1.1.0") << "reads never wait for the check";
  }
  // Waits until the server has begun the second request, so that the reads below fall while that
  // check is in flight.
  for (int i = 0; i < 400 && answering < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  for (int i = 0; i < 20; ++i) checker.GetCachedUpdateStatus();  // while the check is under way
  hold = false;
  EXPECT_EQ(wait_for("1.2.0").latest_version, "1.2.0");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Exactly two requests in all: the first check and one refresh, despite some 40 stale reads.
  EXPECT_EQ(fake.Log().size(), 2u) << "one check for every stale read";
  // Stop is called while the fake server and the locals captured by its lambdas are still alive.
  checker.Stop();
}

}  // namespace
