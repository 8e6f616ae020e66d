// The uploads that carry whole packages (a backup to restore, a bank
// archive, an update package) through the real server with small limits:
// they are taken from disk past the memory limit, answered with their own
// cap above it, and leave no file behind, also when the client leaves.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "tests/integration/people_fixture.h"
#include "tests/support/live_server.h"
#include "tests/support/raw_zip.h"
#include "tests/support/server.h"

namespace {

using namespace peopletest;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Bytes that do not compress, behind a picture's signature.
std::string Picture(std::size_t size) {
  std::string s = Png(8);
  s.reserve(size);
  std::uint64_t x = 0x9E3779B97F4A7C15ULL;
  while (s.size() < size) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    s.push_back(static_cast<char>(x));
  }
  return s;
}

class PackageUploadsTest : public PeopleTest {
 protected:
  // Bodies held in memory stop at 1 MB; packages may bring 2 MB.
  static void SetUpTestSuite() { StartServer({{"HTTP_MAX_BODY_MB", "1"}, {"MAX_PACKAGE_UPLOAD_MB", "2"}}); }
  static void TearDownTestSuite() { StopServer(); }

  static testsupport::HttpResponse Restore(const std::string& archive, const std::string& name = "cadangan.zorva") {
    return Admin().PostMultipart("/api/admin/backup/import",
                                 {{"backup_file", archive, name, "application/octet-stream"}});
  }
  static fs::path SpoolFolder() { return Work() / "storage/tmp/uploads"; }
  static std::size_t FilesBeingSpooled() {
    std::size_t n = 0;
    std::error_code ec;
    for (fs::directory_iterator it(SpoolFolder(), ec), end; !ec && it != end; it.increment(ec)) ++n;
    return n;
  }
  // A connection of its own to the server, with the head of an upload and
  // the first half of its body sent under the token; -1 when it failed.
  static int HalfAnUpload(const std::string& token, const std::string& path) {
    const std::string boundary = "zvHalf";
    const std::string body = "--" + boundary +
                             "\r\nContent-Disposition: form-data; name=\"backup_file\"; filename=\"c.zorva\"\r\n\r\n" +
                             Picture(1'800'000) + "\r\n--" + boundary + "--\r\n";
    const int fd = testsupport::ConnectLoopback(server_->port(), std::chrono::seconds(10));
    if (fd < 0) return -1;
    const std::string sent = "POST " + path + " HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token +
                             "\r\nContent-Type: multipart/form-data; boundary=" + boundary +
                             "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                             body.substr(0, body.size() / 2);
    if (::send(fd, sent.data(), sent.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(sent.size())) {
      ::close(fd);
      return -1;
    }
    return fd;
  }
  static int HalfARestore(const std::string& token) { return HalfAnUpload(token, "/api/admin/backup/import"); }
  // The head of the connection's answer ("" when it closed without one).
  static std::string AnswerHead(int fd) {
    std::string got;
    char buf[4096];
    while (got.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
  }
  static bool SpoolEmpties() {
    for (int i = 0; i < 500; ++i) {
      if (FilesBeingSpooled() == 0) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
};

TEST_F(PackageUploadsTest, PackagesPastTheMemoryLimitAreReadFromDiskAndLeaveNothingThere) {
  const std::string media = Picture(1'500'000);
  {
    testsupport::RawZip z;
    z.Add("data.json", R"({"md_levels":[{"id":900,"code":"L900","name":"Level 900"}]})");
    z.Add("uploads/banks/900/media/besar.png", media, {.method = 0});
    auto res = Restore(z.Bytes());
    ASSERT_EQ(res.status, 200) << res.body;
    EXPECT_EQ(res.Json()["data"]["master_data"], 1);
    EXPECT_EQ(res.Json()["data"]["media_files"], 1);
    EXPECT_EQ(One("SELECT name FROM levels WHERE id = 900"), "Level 900");
    EXPECT_TRUE(ReadAll(Work() / "uploads/banks/900/media/besar.png") == media);
  }
  {
    testsupport::RawZip z;
    z.Add("data.json", json{{"bank",
                             {{"id", 77},
                              {"owner_id", 1},
                              {"code", "ARS"},
                              {"title", "Arsip Besar"},
                              {"slug", "arsip-besar"},
                              {"question_config", "{}"}}},
                            {"questions", json::array()},
                            {"passages", json::array()}}
                           .dump());
    z.Add("media/besar.png", media, {.method = 0});
    auto res = Admin().PostMultipart("/api/admin/banks/import-archive",
                                     {{"file", z.Bytes(), "Backup-Bank-77.zorva", "application/octet-stream"}});
    ASSERT_EQ(res.status, 200) << res.body;
    const auto bank = res.Json()["data"]["bank_id"].get<std::uint64_t>();
    EXPECT_EQ(res.Json()["data"]["media_files"], 1);
    EXPECT_EQ(One("SELECT title FROM question_banks WHERE id = " + std::to_string(bank)), "Arsip Besar (Restored)");
    EXPECT_TRUE(ReadAll(Work() / ("uploads/banks/" + std::to_string(bank) + "/media/besar.png")) == media);
  }
  // Both went through the spool folder, which is empty again.
  EXPECT_TRUE(fs::is_directory(SpoolFolder()));
  EXPECT_TRUE(SpoolEmpties());
}

TEST_F(PackageUploadsTest, TheRestoreFindsItsDocumentUnderTheNamesArchiversWrite) {
  struct Case {
    const char* entry;
    bool found;
  } cases[] = {
      {"data.json", true},
      {"./data.json", true},  // archivers that prefix the folder they ran in
      {"cbt_backup_data.json", true},
      {"./cbt_backup_data.json", true},
      {"cadangan/data.json", false},
  };
  int id = 910;
  for (const auto& c : cases) {
    ++id;
    testsupport::RawZip z;
    z.Add("./", "");
    z.Add(c.entry, R"({"md_levels":[{"id":)" + std::to_string(id) + R"(,"code":"L)" + std::to_string(id) +
                       R"(","name":"Level"}]})");
    auto res = Restore(z.Bytes(), "cadangan sekolah");
    if (c.found) {
      EXPECT_EQ(res.status, 200) << c.entry << ": " << res.body;
      EXPECT_EQ(One("SELECT count(*) FROM levels WHERE id = " + std::to_string(id)), "1") << c.entry;
    } else {
      EXPECT_EQ(res.status, 400) << c.entry;  // not a backup of this server: the sender's to mend
      EXPECT_EQ(res.Json()["message"],
                "File ini bukan file cadangan: di dalamnya tidak ada data cadangan (data.json). Untuk memulihkan, "
                "pilih file cadangan (.zorva) yang diunduh dari menu Pengaturan, tab Cadangan.")
          << c.entry;
    }
  }
}

TEST_F(PackageUploadsTest, AnUpdatePackageOverTheLimitIsAnsweredWithTheLimit) {
  auto big = Admin().PostMultipart("/api/admin/system/manual-update",
                                   {{"package_file", Picture(3'000'000), "zv-quvela-1.3.0.zip", "application/zip"}});
  ASSERT_EQ(big.status, 413) << big.body;
  EXPECT_EQ(big.Json()["message"], "Ukuran data terlalu besar (maksimal 2 MB)");

  // Under the limit (still past the memory limit) the update itself judges the package.
  auto small = Admin().PostMultipart("/api/admin/system/manual-update",
                                     {{"package_file", Picture(1'500'000), "zv-quvela-1.3.0.zip", "application/zip"}});
  EXPECT_EQ(small.status, 500) << small.body;
  EXPECT_TRUE(small.Json().contains("error")) << small.body;
  EXPECT_TRUE(SpoolEmpties());
}

TEST_F(PackageUploadsTest, AnUploadWhoseClientLeavesLeavesNoFile) {
  const int fd = HalfARestore(admin_token_);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < 500 && FilesBeingSpooled() == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(FilesBeingSpooled(), 1u) << "the upload is being written";
  ::close(fd);
  EXPECT_TRUE(SpoolEmpties());
  // The server goes on serving.
  EXPECT_EQ(Admin().Get("/api/admin/master/levels").status, 200);
}

// A login the staff gate would not take (forged, or signed with another
// key) gets its 401 at once: nothing of its body goes to disk, whatever its
// size.
TEST_F(PackageUploadsTest, AnUploadWithoutAValidLoginKeepsNothing) {
  for (const std::string token : {std::string("bukan-token"), testsupport::StudentToken(1)}) {
    const int fd = HalfARestore(token);
    ASSERT_GE(fd, 0);
    const std::string got = AnswerHead(fd);
    EXPECT_EQ(FilesBeingSpooled(), 0u) << token;
    ::close(fd);
    EXPECT_EQ(got.rfind("HTTP/1.1 401", 0), 0u) << "answered before the body came: " << got.substr(0, 200);
  }
}

// The route's own gate (token, account, role, privilege) decides before a
// byte of the body is read: whom the handler would refuse gets its answer at
// once and nothing goes to disk.
TEST_F(PackageUploadsTest, OnlyWhomTheRouteAdmitsGetsABodyWritten) {
  const std::uint64_t guru = MakeUser("Guru Unggah", "guru.unggah@sekolah.local", "guru");
  const std::uint64_t retired = MakeUser("Admin Lama", "admin.lama@sekolah.local", "admin");
  Query("UPDATE users SET is_active = false WHERE id = " + std::to_string(retired));
  ASSERT_EQ(Admin().Put("/api/admin/master/privilege/guru", {{"config", {{"banks.import_archive", false}}}}).status,
            200);
  struct Case {
    const char* what;
    std::string token;
    std::string path;
    int status;
  } cases[] = {
      {"a teacher on the restore", Token(guru, "guru"), "/api/admin/backup/import", 403},
      {"a teacher on the update package", Token(guru, "guru"), "/api/admin/system/manual-update", 403},
      {"a teacher without the archive privilege", Token(guru, "guru"), "/api/admin/banks/import-archive", 403},
      {"a deactivated administrator", Token(retired, "admin"), "/api/admin/backup/import", 401},
  };
  for (const auto& c : cases) {
    const int fd = HalfAnUpload(c.token, c.path);
    ASSERT_GE(fd, 0);
    const std::string head = AnswerHead(fd);
    EXPECT_EQ(head.rfind("HTTP/1.1 " + std::to_string(c.status), 0), 0u) << c.what << ": " << head.substr(0, 200);
    EXPECT_NE(head.find("Connection: close"), std::string::npos) << c.what;
    EXPECT_EQ(FilesBeingSpooled(), 0u) << c.what;
    ::close(fd);
  }
  EXPECT_EQ(Admin().Put("/api/admin/master/privilege/guru", {{"config", {{"banks.import_archive", true}}}}).status,
            200);
}

// One account holds at most two uploads at once; another account is not
// kept out by them.
TEST_F(PackageUploadsTest, OneAccountHoldsAtMostTwoUploadPlaces) {
  std::vector<int> held;
  for (int i = 0; i < 2; ++i) {
    held.push_back(HalfARestore(admin_token_));
    ASSERT_GE(held.back(), 0);
  }
  for (int i = 0; i < 500 && FilesBeingSpooled() < 2; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(FilesBeingSpooled(), 2u);
  const int third = HalfARestore(admin_token_);
  ASSERT_GE(third, 0);
  const std::string busy = AnswerHead(third);
  EXPECT_EQ(busy.rfind("HTTP/1.1 503", 0), 0u) << busy.substr(0, 200);
  EXPECT_NE(busy.find("Retry-After: 5"), std::string::npos);
  ::close(third);
  const std::uint64_t other = MakeUser("Admin Kedua", "admin.kedua@sekolah.local", "admin");
  const int theirs = HalfARestore(Token(other, "admin"));
  for (int i = 0; i < 500 && FilesBeingSpooled() < 3; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(FilesBeingSpooled(), 3u) << "another account's upload is taken";
  ::close(theirs);
  for (int fd : held) ::close(fd);
  EXPECT_TRUE(SpoolEmpties());
}

}  // namespace
