// What large bodies hold while they arrive, through the HTTP server in
// process (raw sockets, small settings): disk and memory are reserved as the
// bytes come, not by what a head declares; the speed test holds nothing;
// other accounts' uploads never keep an administrator's restore out; a
// route's gate answers a large body's head; and every upload that ends
// early gives back its place, its reservation and its file.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "internal/handler/admin/system/system_handler.h"
#include "internal/httpx/server.h"
#include "internal/router/engine.h"
#include "tests/support/server.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testsupport::Answer;
using testsupport::ClosedWithin;
using testsupport::ReadAnswer;
using testsupport::SendAll;

using testsupport::kMB;

const std::string kBoundary = "----zvReserve";

// A form's head part and tail around a file of `size` bytes.
std::string FormHead() {
  return "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"cadangan.zorva\"\r\n\r\n";
}
std::string FormTail() { return "\r\n--" + kBoundary + "--\r\n"; }
std::uint64_t FormSize(std::uint64_t file) { return FormHead().size() + file + FormTail().size(); }

std::string Head(const std::string& path, const std::string& token, std::uint64_t length,
                 const std::string& type = "multipart/form-data; boundary=" + kBoundary) {
  std::string h = "POST " + path + " HTTP/1.1\r\nHost: x\r\n";
  if (!token.empty()) h += "Authorization: Bearer " + token + "\r\n";
  return h + "Content-Type: " + type + "\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}

class HttpReservationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zv-reserve-http-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    const auto answer_size = [](httpx::Context& c) {
      const httpx::MultipartPart* part = c.req.FormFile("file");
      const std::uint64_t size = part ? (part->spooled_path.empty() ? part->data.size() : part->spooled_size) : 0;
      c.res.Text(200, std::to_string(size));
    };
    engine_.Root().POST("/api/admin/backup/import", answer_size);
    engine_.Root().POST("/api/admin/banks/import-archive", answer_size);
    engine_.Root().POST("/api/admin/picture", answer_size);
    engine_.Root().POST("/api/public/speedtest/upload", [this](httpx::Context& c) { system_.SpeedtestUpload(c); });
  }
  void TearDown() override {
    for (int fd : open_) ::close(fd);
    if (server_) server_->Shutdown(5s);
    server_.reset();
    fs::remove_all(dir_);
  }

  struct Settings {
    std::uint64_t max_body = 4 * kMB;       // bodies held in memory
    std::uint64_t budget = 16 * kMB;        // the memory they share, taken as bodies arrive
    std::uint64_t reserve_step = kMB;       // disk, taken this much at a time
    std::uint64_t max_upload = 8ULL << 30;  // uploads to disk
    std::size_t places = 8;
    std::chrono::seconds read_timeout = 120s;
    std::chrono::milliseconds rate_window = 30s;
    std::chrono::milliseconds body_timeout = 10s;
  };
  void Start(const Settings& s) {
    httpx::ServerOptions o;
    o.address = "127.0.0.1";
    o.port = 0;
    o.io_threads = 2;
    o.worker_threads = 4;
    o.max_body_bytes = s.max_body;
    o.body_budget_bytes = s.budget;
    o.max_large_bodies = s.places;
    o.read_timeout = s.read_timeout;
    o.rate_window = s.rate_window;
    o.body_timeout = s.body_timeout;
    o.min_body_rate = 16 * 1024;
    o.plain_body_bytes = s.max_body;
    o.discard_body = [](std::string_view method, std::string_view path) {
      return method == "POST" && path == "/api/public/speedtest/upload";
    };
    o.spool.route = [](std::string_view method, std::string_view path) {
      return method == "POST" && (path == "/api/admin/backup/import" || path == "/api/admin/banks/import-archive");
    };
    // "guru-<n>": a teacher; "admin": an administrator; "siswa": a student,
    // whom no staff route takes; the restore is an administrator's.
    o.spool.gate = [](const std::string&, const std::string& path, const std::string& authorization) {
      httpx::GateVerdict v;
      const std::string token = authorization.substr(7);
      if (token == "siswa") {
        v.status = 401;
        v.body = R"({"status":"fail","message":"Invalid or expired token"})";
      } else if (token == "admin") {
        v.account = "1";
        v.administrator = true;
      } else if (path == "/api/admin/backup/import") {
        v.status = 403;
        v.body = R"({"status":"fail","message":"Akses ditolak"})";
      } else {
        v.account = token;
      }
      return v;
    };
    o.spool.dir = dir_;
    o.spool.max_bytes = s.max_upload;
    o.spool.keep_free = 0;
    o.spool.reserve_step = s.reserve_step;
    o.spool.free_bytes = [this](const fs::path&) { return free_.load(); };
    server_ = std::make_unique<httpx::Server>(o, [this](httpx::Context& c) { engine_.Serve(c); });
    ASSERT_EQ(server_->Start(), "");
  }

  // A connection that sent text (closed with the test).
  int Open(const std::string& text) {
    const int fd = testsupport::ConnectLoopback(server_->Port(), std::chrono::seconds(10));
    EXPECT_GE(fd, 0);
    if (fd >= 0) {
      open_.push_back(fd);
      EXPECT_TRUE(SendAll(fd, text));
    }
    return fd;
  }
  void Close(int fd) {
    std::erase(open_, fd);
    ::close(fd);
  }
  // The head of an upload and `sent` bytes of its form around a file of
  // `file` bytes.
  int StartUpload(const std::string& path, const std::string& token, std::uint64_t file, std::uint64_t sent) {
    const std::string head = Head(path, token, FormSize(file));
    std::string body = FormHead();
    body.append(static_cast<std::size_t>(sent - std::min<std::uint64_t>(sent, body.size())), 'u');
    return Open(head + body);
  }
  // Sends the rest of an upload StartUpload began.
  static bool FinishUpload(int fd, std::uint64_t file, std::uint64_t sent) {
    sent = std::max<std::uint64_t>(sent, FormHead().size());  // StartUpload sent the form's head at least
    const std::uint64_t total = FormSize(file);
    std::string rest(static_cast<std::size_t>(total - FormTail().size() - sent), 'u');
    return SendAll(fd, rest + FormTail());
  }
  // Waits until fn holds (or a few seconds pass).
  template <class Fn>
  bool Eventually(Fn fn) {
    for (int i = 0; i < 500; ++i) {
      if (fn()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return fn();
  }
  std::size_t FilesOnDisk() {
    std::size_t n = 0;
    std::error_code ec;
    for (fs::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec)) ++n;
    return n;
  }
  // Nothing held any more: no place, no reservation, no file, no request.
  bool AllGivenBack() {
    return Eventually([&] {
      const httpx::BodyHoldings h = server_->Holdings();
      return h.upload_places == 0 && h.uploads == 0 && h.disk_reserved == 0 && h.memory_reserved == 0 &&
             FilesOnDisk() == 0 && server_->InFlight() == 0;
    });
  }
  std::string Held() {
    const httpx::BodyHoldings h = server_->Holdings();
    return "places " + std::to_string(h.upload_places) + ", uploads " + std::to_string(h.uploads) + ", disk " +
           std::to_string(h.disk_reserved) + ", memory " + std::to_string(h.memory_reserved) + ", files " +
           std::to_string(FilesOnDisk()) + ", in flight " + std::to_string(server_->InFlight());
  }

  fs::path dir_;
  router::Engine engine_;
  handler::system_admin::SystemHandler system_{nullptr, nullptr};
  std::unique_ptr<httpx::Server> server_;
  std::atomic<std::uint64_t> free_{1ULL << 40};
  std::vector<int> open_;
};

// Four teachers each start two bank archives declaring 4 GB and send a
// little: they take the places others may take, never the administrators'
// own, and hold a step of disk each, not what they declared. The
// administrator's restore goes through meanwhile.
TEST_F(HttpReservationsTest, TeachersUploadsNeverKeepTheAdministratorsRestoreOut) {
  Start({});
  std::vector<int> teachers;
  std::vector<Answer> refused;
  for (int t = 1; t <= 4; ++t) {
    for (int k = 0; k < 2; ++k) {
      const int fd = StartUpload("/api/admin/banks/import-archive", "guru-" + std::to_string(t), 4ULL << 30, 64 * 1024);
      if (teachers.size() < 6) {
        ASSERT_TRUE(Eventually([&] { return server_->Holdings().upload_places == teachers.size() + 1; })) << Held();
        teachers.push_back(fd);
      } else {
        refused.push_back(ReadAnswer(fd));
      }
    }
  }
  // Six of the eight places are the others'; the last two teachers' uploads wait for one.
  ASSERT_EQ(refused.size(), 2u);
  for (const Answer& a : refused) {
    EXPECT_EQ(a.status, 503) << a.head;
    EXPECT_NE(a.head.find("Retry-After: 5"), std::string::npos) << a.head;
  }
  const httpx::BodyHoldings h = server_->Holdings();
  EXPECT_LE(h.disk_reserved, 6 * kMB) << "a step each, not 4 GB each";
  EXPECT_EQ(h.memory_reserved, 0u);

  // The restore: 3 MB, past several steps of disk.
  const std::uint64_t file = 3 * kMB;
  const int restore = StartUpload("/api/admin/backup/import", "admin", file, 0);
  ASSERT_TRUE(FinishUpload(restore, file, 0));
  const Answer a = ReadAnswer(restore);
  EXPECT_EQ(a.status, 200) << a.head << a.body;
  EXPECT_EQ(a.body, std::to_string(file));

  for (int fd : teachers) Close(fd);
  EXPECT_TRUE(AllGivenBack()) << Held();
}

// On a small disk one teacher's two uploads declare nearly half of it each
// and send little: the administrator's restore, nearly half the disk too,
// is written whole. An upload whose next step the disk cannot hold is
// answered 507 at once, before its body is over.
TEST_F(HttpReservationsTest, DiskIsReservedAsTheBodyArrives) {
  Start({});
  free_ = 20 * kMB;
  const int first = StartUpload("/api/admin/banks/import-archive", "guru-1", 9 * kMB, 300 * 1024);
  const int second = StartUpload("/api/admin/banks/import-archive", "guru-1", 9 * kMB, 300 * 1024);
  ASSERT_TRUE(Eventually([&] { return server_->Holdings().upload_places == 2; })) << Held();
  EXPECT_LE(server_->Holdings().disk_reserved, 2 * kMB);

  const std::uint64_t file = 9 * kMB;
  const int restore = StartUpload("/api/admin/backup/import", "admin", file, 0);
  ASSERT_TRUE(FinishUpload(restore, file, 0));
  const Answer done = ReadAnswer(restore);
  EXPECT_EQ(done.status, 200) << done.head << done.body;
  EXPECT_EQ(done.body, std::to_string(file));

  // The disk fills meanwhile: the first upload's next step finds no room.
  free_ = 512 * 1024;
  ASSERT_TRUE(SendAll(first, std::string(2 * kMB, 'u')));
  const Answer full = ReadAnswer(first);
  EXPECT_EQ(full.status, 507) << full.head;
  EXPECT_NE(full.body.find("Ruang disk server habis"), std::string::npos) << full.body;
  EXPECT_NE(full.head.find("Connection: close"), std::string::npos) << full.head;
  EXPECT_TRUE(ClosedWithin(first, 5s));
  Close(first);
  Close(second);
  EXPECT_TRUE(AllGivenBack()) << Held();
}

// Sixteen open speed tests declaring the largest body and sending slowly
// hold nothing of the memory budget: a teacher's picture is taken
// meanwhile, and a whole speed test is counted.
TEST_F(HttpReservationsTest, TheSpeedTestCountsItsBodyAndHoldsNothing) {
  Start({.max_body = 4 * kMB, .budget = 16 * kMB});
  std::vector<int> tests;
  for (int i = 0; i < 16; ++i) {
    tests.push_back(Open(Head("/api/public/speedtest/upload", "", 4 * kMB, "application/octet-stream") +
                         std::string(100'000, 's')));
  }
  const std::string picture(600 * 1024, 'p');
  const std::string form = FormHead() + picture + FormTail();
  const int teacher = Open(Head("/api/admin/picture", "guru-1", form.size()) + form);
  const Answer pic = ReadAnswer(teacher);
  EXPECT_EQ(pic.status, 200) << pic.head << pic.body;
  EXPECT_EQ(pic.body, std::to_string(picture.size()));
  // The picture's share is given back just after its answer is written.
  EXPECT_TRUE(Eventually([&] { return server_->Holdings().memory_reserved == 0u; }))
      << "the speed tests hold nothing: " << Held();

  ASSERT_TRUE(SendAll(tests[0], std::string(4 * kMB - 100'000, 's')));
  const Answer counted = ReadAnswer(tests[0]);
  EXPECT_EQ(counted.status, 200) << counted.head << counted.body;
  EXPECT_NE(counted.body.find("\"bytes_received\":4194304"), std::string::npos) << counted.body;

  // Its own limit still holds.
  const int over = Open(Head("/api/public/speedtest/upload", "", 4 * kMB + 1, "application/octet-stream"));
  EXPECT_EQ(ReadAnswer(over).status, 413);
  for (int fd : tests) Close(fd);
  EXPECT_TRUE(AllGivenBack()) << Held();
}

// A large body for a staff route under a student's token, or a teacher's
// restore, is answered by the route's gate at its head: nothing of it is
// read or held.
TEST_F(HttpReservationsTest, TheRoutesGateAnswersEveryLargeBodyAtItsHead) {
  Start({});
  struct Case {
    const char* what;
    std::string path, token;
    std::uint64_t length;
    int status;
  } cases[] = {
      {"a student's picture", "/api/admin/picture", "siswa", 3 * kMB, 401},
      {"a student's archive", "/api/admin/banks/import-archive", "siswa", 1ULL << 30, 401},
      {"a teacher's restore", "/api/admin/backup/import", "guru-1", 1ULL << 30, 403},
  };
  for (const auto& c : cases) {
    // Only the head goes: the answer comes before any of the body.
    const int fd = Open(Head(c.path, c.token, c.length));
    const Answer a = ReadAnswer(fd);
    EXPECT_EQ(a.status, c.status) << c.what << ": " << a.head;
    EXPECT_TRUE(ClosedWithin(fd, 5s)) << c.what;
    EXPECT_EQ(server_->Holdings().memory_reserved, 0u) << c.what;
    Close(fd);
  }
  EXPECT_TRUE(AllGivenBack()) << Held();
}

// Memory is taken as a body arrives: two bodies that together pass the
// budget start alike; the one whose next step finds no room is answered
// 503 before its body is over, and the other is served whole.
TEST_F(HttpReservationsTest, MemoryIsReservedAsTheBodyArrives) {
  Start({.max_body = 2 * kMB, .budget = 2 * kMB});
  const std::string picture(1536 * 1024, 'p');
  const std::string form = FormHead() + picture + FormTail();
  const std::string head = Head("/api/admin/picture", "guru-1", form.size());
  const int first = Open(head + form.substr(0, 1200 * 1024));
  ASSERT_TRUE(Eventually([&] { return server_->Holdings().memory_reserved >= 1200 * 1024; })) << Held();
  EXPECT_LE(server_->Holdings().memory_reserved, 1200 * 1024) << "what arrived, not what was declared";
  const int second = Open(head + form.substr(0, 1200 * 1024));
  const Answer busy = ReadAnswer(second);
  EXPECT_EQ(busy.status, 503) << busy.head;
  EXPECT_NE(busy.head.find("Retry-After: 5"), std::string::npos) << busy.head;
  EXPECT_TRUE(ClosedWithin(second, 5s));
  Close(second);
  EXPECT_LE(server_->Holdings().memory_reserved, 2 * kMB);

  ASSERT_TRUE(SendAll(first, form.substr(1200 * 1024)));
  const Answer whole = ReadAnswer(first);
  EXPECT_EQ(whole.status, 200) << whole.head << whole.body;
  EXPECT_EQ(whole.body, std::to_string(picture.size()));
  Close(first);
  EXPECT_TRUE(AllGivenBack()) << Held();
}

// Every upload that ends before its body is over gives back what it held:
// one whose client leaves, one that stops sending (swept at the read time),
// one that crawls below the minimum rate; uploads to disk and bodies in
// memory alike.
TEST_F(HttpReservationsTest, UploadsThatEndEarlyGiveEverythingBack) {
  Start({.read_timeout = 2s, .rate_window = 1s, .body_timeout = 1s});
  const std::string picture_head = Head("/api/admin/picture", "guru-2", 3 * kMB);
  const int gone = StartUpload("/api/admin/banks/import-archive", "guru-1", 8 * kMB, 2 * kMB);
  const int stalled = StartUpload("/api/admin/backup/import", "admin", 8 * kMB, 2 * kMB);
  const int crawling = StartUpload("/api/admin/banks/import-archive", "guru-3", 8 * kMB, 512 * 1024);
  const int gone_memory = Open(picture_head + std::string(kMB, 'p'));
  const int crawling_memory = Open(picture_head + std::string(kMB, 'p'));
  ASSERT_TRUE(Eventually([&] {
    const httpx::BodyHoldings h = server_->Holdings();
    return h.upload_places == 3 && FilesOnDisk() == 3 && h.memory_reserved >= 2 * kMB;
  })) << Held();
  Close(gone);
  Close(gone_memory);
  for (int i = 0; i < 8; ++i) {
    std::this_thread::sleep_for(300ms);
    SendAll(crawling, "u");
    SendAll(crawling_memory, "p");
  }
  EXPECT_TRUE(ClosedWithin(stalled, 10s)) << "a stalled body is cut";
  EXPECT_TRUE(ClosedWithin(crawling, 10s)) << "a crawling body is cut";
  EXPECT_TRUE(ClosedWithin(crawling_memory, 10s)) << "a crawling body is cut";
  EXPECT_TRUE(AllGivenBack()) << Held();

  // Every place is free again.
  const std::uint64_t file = 100'000;
  const int next = StartUpload("/api/admin/backup/import", "admin", file, 0);
  ASSERT_TRUE(FinishUpload(next, file, 0));
  EXPECT_EQ(ReadAnswer(next).body, std::to_string(file));
}

}  // namespace
