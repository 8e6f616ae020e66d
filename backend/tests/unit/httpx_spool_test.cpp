// Large uploads on their way to disk, without sockets: the form read in
// pieces of any size, and the diverter that takes bodies away from the
// parser, which must leave every other byte of a connection as it came.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "internal/httpx/multipart.h"
#include "internal/httpx/spool.h"

namespace {

namespace fs = std::filesystem;
using httpx::BodyDiverter;
using httpx::MultipartPart;
using httpx::MultipartReader;
using httpx::SpooledBody;
using httpx::SpoolHub;

// What a reader found: each part's head and its bytes.
struct Collected : MultipartReader::Sink {
  std::vector<std::pair<MultipartPart, std::string>> parts;
  int open = 0;
  void PartBegin(const MultipartPart& head) override {
    parts.emplace_back(head, "");
    ++open;
  }
  void PartData(std::string_view bytes) override { parts.back().second.append(bytes); }
  void PartEnd() override { --open; }
};

std::string Form(const std::string& boundary, const std::vector<std::array<std::string, 3>>& parts) {
  std::string body = "preamble\r\n";
  for (const auto& [name, filename, data] : parts) {
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"";
    if (!filename.empty()) body += "; filename=\"" + filename + "\"\r\nContent-Type: application/octet-stream";
    body += "\r\n\r\n" + data + "\r\n";
  }
  return body + "--" + boundary + "--\r\nepilogue";
}

// Bytes that look like the boundary's beginning, CR LF pairs and dashes.
std::string Tricky(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  const std::string alphabet = "\r\n-xb";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s.push_back(alphabet[rng() % alphabet.size()]);
  return s;
}

TEST(SpoolFormTest, ReadsLikeTheWholeBodyParserWhateverThePieces) {
  const std::string boundary = "----xb7Ma";
  const std::string file = Tricky(3000, 1) + "\r\n------xb7M" + Tricky(500, 2);
  const std::string body =
      Form(boundary, {{"note", "", "halo\r\n--"}, {"backup_file", "sekolah/cadangan.zorva", file}});

  // The same body held in memory, as the request parser reads it.
  httpx::Request whole;
  whole.headers.Add("Content-Type", "multipart/form-data; boundary=" + boundary);
  whole.SetBody(body);
  ASSERT_TRUE(whole.ParseMultipart());
  ASSERT_EQ(whole.Parts().size(), 2u);

  for (std::size_t piece : {1u, 2u, 7u, 13u, 64u, 4096u, 1u << 20}) {
    MultipartReader reader(boundary);
    Collected got;
    for (std::size_t at = 0; at < body.size(); at += piece) {
      ASSERT_TRUE(reader.Feed(std::string_view(body).substr(at, piece), got)) << piece;
    }
    ASSERT_TRUE(reader.Complete()) << piece;
    ASSERT_EQ(got.parts.size(), 2u) << piece;
    EXPECT_EQ(got.open, 0);
    for (std::size_t i = 0; i < 2; ++i) {
      const auto& want = whole.Parts()[i];
      EXPECT_EQ(got.parts[i].first.name, want.name);
      EXPECT_EQ(got.parts[i].first.filename, want.filename);
      EXPECT_EQ(got.parts[i].first.content_type, want.content_type);
      EXPECT_EQ(got.parts[i].second, want.data) << piece << " part " << i;
    }
  }
  EXPECT_EQ(whole.Parts()[1].filename, "cadangan.zorva");
}

TEST(SpoolFormTest, BrokenFormsAreSeen) {
  const std::string b = "B";
  struct Case {
    const char* what;
    std::string body;
    bool ok;        // Feed never refused
    bool complete;  // closing delimiter read
  } cases[] = {
      {"cut before the closing delimiter", "--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nxyz", true, false},
      {"no delimiter at all", "just text", true, false},
      {"garbage after a delimiter", "--B\r\nX: y\r\n\r\nv\r\n--Bjunk", false, false},
      {"a head without its end", "--B\r\n" + std::string(MultipartReader::kMaxPartHead + 10, 'h'), false, false},
      {"empty form", "--B--", true, true},
  };
  for (const auto& c : cases) {
    MultipartReader reader(b);
    Collected got;
    EXPECT_EQ(reader.Feed(c.body, got), c.ok) << c.what;
    EXPECT_EQ(reader.Complete(), c.complete) << c.what;
  }
}

// A hub writing into a fresh folder, with every check open unless a test
// narrows it.
class SpoolDiverterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zv-spool-unit-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
  }
  void TearDown() override {
    if (hub_) hub_->Stop();
    fs::remove_all(dir_);
  }
  void MakeHub(std::uint64_t max_bytes = 1 << 30, std::uint64_t free = 1ULL << 40, std::size_t places = 8,
               std::size_t high_water = 2 << 20, std::function<void()> before_write = {}) {
    httpx::SpoolOptions o;
    o.before_write = std::move(before_write);
    o.high_water = high_water;
    o.dir = dir_;
    o.max_bytes = max_bytes;
    o.keep_free = 0;
    o.route = [](std::string_view method, std::string_view path) { return method == "POST" && path == "/up"; };
    free_ = free;
    o.free_bytes = [this](const fs::path&) { return free_.load(); };
    o.reserve_step = reserve_step_;
    o.take_place = [this, places](const std::string&, bool) {
      if (places_ >= places) return false;
      ++places_;
      return true;
    };
    o.give_place = [this](const std::string&, bool) { --places_; };
    hub_ = std::make_shared<SpoolHub>(o);
    ASSERT_EQ(hub_->Start(), "");
  }
  // Feeds a connection's bytes in pieces of the given size (as the socket
  // would read them into the parser's buffer) and returns what the parser
  // gets. Bodies the diverter takes are read into the upload's own room, as
  // the socket does.
  std::string Feed(BodyDiverter& d, const std::string& stream, std::size_t piece) {
    std::string out;
    std::vector<char> buf(piece);
    std::size_t at = 0;
    while (at < stream.size() || d.HasPending()) {
      if (d.HasPending()) {
        const std::size_t n = d.TakePending(buf.data(), buf.size());
        out.append(buf.data(), n);
        continue;
      }
      if (d.Filling()) {
        auto room = d.Room();
        const std::size_t n = std::min({room.second, piece, stream.size() - at});
        std::memcpy(room.first, stream.data() + at, n);
        at += n;
        d.BodyRead(n);
        continue;
      }
      const std::size_t n = std::min(piece, stream.size() - at);
      std::memcpy(buf.data(), stream.data() + at, n);
      at += n;
      const std::size_t got = d.Process(buf.data(), n);
      out.append(buf.data(), got);
    }
    return out;
  }
  // The body an upload id names, once the writer has it.
  std::shared_ptr<const SpooledBody> Await(const std::string& id, const std::string& peer = "p") {
    auto spool = hub_->Claim(id, peer);
    if (!spool) return nullptr;
    std::mutex mu;
    std::condition_variable cv;
    bool ready = false;
    std::shared_ptr<const SpooledBody> body;
    spool->Await(
        [&](std::shared_ptr<const SpooledBody> b, std::string error) {
          EXPECT_EQ(error, "");
          std::lock_guard lock(mu);
          body = std::move(b);
          ready = true;
          cv.notify_all();
        },
        [&] {
          std::lock_guard lock(mu);
          ready = true;
          cv.notify_all();
        });
    std::unique_lock lock(mu);
    cv.wait_for(lock, std::chrono::seconds(10), [&] { return ready; });
    return body;
  }
  static std::string HeaderOf(const std::string& heads, std::size_t nth) {
    std::size_t at = 0;
    for (std::size_t i = 0; i <= nth; ++i) {
      at = heads.find("X-Zv-Spool: ", at);
      if (at == std::string::npos) return "";
      at += 12;
    }
    return heads.substr(at, heads.find("\r\n", at) - at);
  }
  std::size_t FilesInDir() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_)) ++n;
    return n;
  }

  fs::path dir_;
  std::shared_ptr<SpoolHub> hub_;
  std::size_t places_ = 0;
  std::atomic<std::uint64_t> free_{0};
  std::uint64_t reserve_step_ = 16 << 20;
};

TEST_F(SpoolDiverterTest, EveryOtherByteReachesTheParserAsItCame) {
  MakeHub();
  // Pipelined requests of every kind the diverter must pass untouched: line
  // ends between them, bodies, a bare-LF head, an upload route without
  // credentials, a GET on the upload route, a body that looks like a head.
  const std::string stream =
      "\r\nGET /a HTTP/1.1\r\nHost: x\r\n\r\n"
      "POST /b HTTP/1.1\r\nContent-Length: 11\r\n\r\nhello\r\n\r\n!!"
      "POST /up HTTP/1.1\r\nContent-Length: 6\r\n\r\nnoauth"
      "GET /up HTTP/1.1\nAuthorization: Bearer t\n\n"
      "POST /c HTTP/1.1\r\ncontent-length:  3 \r\n\r\nabc\r\n"
      "POST /d HTTP/1.1\r\nContent-Length: 31\r\n\r\nGET /hidden HTTP/1.1\r\nA: b\r\n\r\n"
      "POST /up HTTP/1.1\r\nAuthorization: Bearer t\r\nContent-Length: 0\r\n\r\n";
  for (std::size_t piece : {1u, 3u, 17u, 64u, 4096u}) {
    BodyDiverter d(hub_, "p", -1);
    EXPECT_EQ(Feed(d, stream, piece), stream) << piece;
  }
}

TEST_F(SpoolDiverterTest, AnUploadGoesToDiskAndTheParserGetsItsHeadWithoutBody) {
  MakeHub();
  const std::string boundary = "zzB";
  const std::string file = Tricky(700'000, 3);  // several pieces of the writer
  const std::string form = Form(boundary, {{"name", "", "nilai"}, {"backup_file", "a.zorva", file}});
  const std::string stream =
      "POST /up?x=1 HTTP/1.1\r\nHost: h\r\nAuthorization: Bearer t\r\nX-Zv-Spool: forged\r\n"
      "Content-Type: multipart/form-data; boundary=" +
      boundary + "\r\nContent-Length: " + std::to_string(form.size()) + "\r\n\r\n" + form +
      "GET /after HTTP/1.1\r\nX-Zv-Spool: forged-too\r\n\r\n";
  for (std::size_t piece : {5u, 4096u}) {
    BodyDiverter d(hub_, "p", -1);
    const std::string parser = Feed(d, stream, piece);
    const std::string id = HeaderOf(parser, 0);
    ASSERT_EQ(id.size(), 32u) << parser;
    EXPECT_EQ(parser, "POST /up?x=1 HTTP/1.1\r\nX-Zv-Spool: " + id +
                          "\r\nContent-Length: 0\r\nHost: h\r\nAuthorization: Bearer t\r\nContent-Type: "
                          "multipart/form-data; boundary=" +
                          boundary + "\r\n\r\nGET /after HTTP/1.1\r\n\r\n");
    // Another peer cannot take the upload; its own connection can, once.
    EXPECT_EQ(hub_->Claim(id, "q"), nullptr);
    auto body = Await(id);
    ASSERT_TRUE(body);
    EXPECT_EQ(hub_->Claim(id, "p"), nullptr);
    ASSERT_TRUE(body->multipart_ok);
    ASSERT_EQ(body->parts.size(), 2u);
    EXPECT_EQ(body->parts[0].data, "nilai");
    EXPECT_EQ(body->parts[1].filename, "a.zorva");
    EXPECT_EQ(body->parts[1].spooled_size, file.size());
    std::ifstream in(body->parts[1].spooled_path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_TRUE(ss.str() == file);
    EXPECT_EQ(FilesInDir(), 1u);
    body.reset();
    EXPECT_EQ(FilesInDir(), 0u) << "the file goes with the request";
  }
  EXPECT_EQ(places_, 2u) << "each delivered upload's place is its request's to give back";
}

TEST_F(SpoolDiverterTest, RefusedUploadsCarryTheReasonAndNothingAfterTheirHeadIsRead) {
  const std::string next = "GET /next HTTP/1.1\r\n\r\n";
  const auto upload = [&](std::size_t size) {
    return "POST /up HTTP/1.1\r\nAuthorization: Bearer t\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n" +
           std::string(size, 'x') + next;
  };
  // The parser gets one request the adapter answers at once: the refusal's
  // JSON is its body, and nothing of the upload or what follows it comes.
  const auto refusal = [](const std::string& value, const std::string& message) {
    const std::string json = R"({"status":"error","message":")" + message + R"("})";
    return "POST / HTTP/1.1\r\nHost: zv\r\nContent-Type: application/json\r\nX-Zv-Spool: refuse " + value +
           "\r\nContent-Length: " + std::to_string(json.size()) + "\r\n\r\n" + json;
  };
  {
    MakeHub(/*max_bytes=*/100);
    BodyDiverter d(hub_, "p", -1);
    EXPECT_EQ(Feed(d, upload(101), 64), refusal("413", "Ukuran data terlalu besar (maksimal 100 byte)"));
    BodyDiverter ok(hub_, "p", -1);
    EXPECT_EQ(Feed(ok, upload(100), 64).find("refuse"), std::string::npos) << "the cap itself is allowed";
    hub_->Stop();
  }
  {
    MakeHub(1 << 30, /*free=*/1000);
    BodyDiverter d(hub_, "p", -1);
    EXPECT_EQ(Feed(d, upload(1001), 64),
              refusal("507",
                      "Ruang kosong di disk server tidak cukup untuk menerima berkas ini (ukuran 1001 byte, "
                      "ruang yang bisa dipakai 1000 byte). Kosongkan ruang disk server lalu coba lagi."));
    EXPECT_EQ(places_, 0u) << "a refused upload holds no place";
    hub_->Stop();
  }
  {
    MakeHub(1 << 30, 1ULL << 40, /*places=*/0);
    BodyDiverter d(hub_, "p", -1);
    EXPECT_EQ(HeaderOf(Feed(d, upload(10), 64), 0), "refuse 503 5");
    hub_->Stop();
  }
  {
    MakeHub();
    BodyDiverter d(hub_, "p", -1);
    const std::string chunked =
        "POST /up HTTP/1.1\r\nAuthorization: Bearer t\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n" +
        next;
    EXPECT_EQ(HeaderOf(Feed(d, chunked, 64), 0), "refuse 411");
  }
}

TEST_F(SpoolDiverterTest, AConnectionThatClosesDropsItsUploads) {
  MakeHub();
  const std::string head = "POST /up HTTP/1.1\r\nAuthorization: Bearer t\r\nContent-Length: 600000\r\n\r\n";
  // Half a body: the client left.
  {
    BodyDiverter d(hub_, "p", -1);
    const std::string parser = Feed(d, head + std::string(300'000, 'a'), 4096);
    const std::string id = HeaderOf(parser, 0);
    auto spool = hub_->Claim(id, "p");
    ASSERT_TRUE(spool);
    bool gone = false;
    std::mutex mu;
    std::condition_variable cv;
    spool->Await([](std::shared_ptr<const SpooledBody>, std::string) { ADD_FAILURE() << "never complete"; },
                 [&] {
                   std::lock_guard lock(mu);
                   gone = true;
                   cv.notify_all();
                 });
    d.Close();
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return gone; }));
  }
  // A whole body whose request never took it (the connection closed first).
  {
    BodyDiverter d(hub_, "p", -1);
    Feed(d, head + std::string(600'000, 'b'), 4096);
    d.Close();
  }
  for (int i = 0; i < 200 && (FilesInDir() > 0 || hub_->Active() > 0); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(FilesInDir(), 0u);
  EXPECT_EQ(hub_->Active(), 0u);
  EXPECT_EQ(places_, 0u);
}

TEST_F(SpoolDiverterTest, AConnectionWaitsWhileTheWriterIsBehind) {
  // One piece waiting for the writer is already too much: the connection
  // must wait for it again and again, and every byte still arrives. The
  // writer writes a piece only when the test lets it, so it is behind
  // whatever the machine's scheduling.
  std::mutex gate_mu;
  std::condition_variable gate_cv;
  std::size_t writes_allowed = 0;
  const auto allow = [&](std::size_t n) {
    {
      std::lock_guard lock(gate_mu);
      writes_allowed += n;
    }
    gate_cv.notify_all();
  };
  struct Release {
    std::function<void()> fn;
    ~Release() { fn(); }
  } release{[&] { allow(1u << 20); }};
  MakeHub(1 << 30, 1ULL << 40, 8, /*high_water=*/httpx::Spool::kPiece, [&] {
    std::unique_lock lock(gate_mu);
    gate_cv.wait(lock, [&] { return writes_allowed > 0; });
    --writes_allowed;
  });
  constexpr std::size_t kPieces = 16;
  const std::string body = Tricky(kPieces * httpx::Spool::kPiece, 9);
  BodyDiverter d(hub_, "p", -1);
  const std::string head =
      "POST /up HTTP/1.1\r\nAuthorization: Bearer t\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  std::string buf = head;
  std::string parser(buf.data(), d.Process(buf.data(), buf.size()));
  while (d.HasPending()) {
    char more[256];
    parser.append(more, d.TakePending(more, sizeof more));
  }
  const std::string id = HeaderOf(parser, 0);
  ASSERT_EQ(id.size(), 32u);
  int paused = 0;
  std::size_t at = 0;
  while (d.Filling()) {
    if (d.Filling()->Behind()) {
      ++paused;
      std::mutex mu;
      std::condition_variable cv;
      bool resumed = false;
      d.Filling()->WhenCaughtUp([&] {
        std::lock_guard lock(mu);
        resumed = true;
        cv.notify_all();
      });
      allow(1);
      std::unique_lock lock(mu);
      ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return resumed; }));
      continue;
    }
    auto room = d.Room();
    std::memcpy(room.first, body.data() + at, room.second);
    at += room.second;
    d.BodyRead(room.second);
  }
  EXPECT_GE(paused, static_cast<int>(kPieces) - 1);
  allow(1u << 20);
  auto spooled = Await(id);
  ASSERT_TRUE(spooled);
  ASSERT_EQ(spooled->files.size(), 1u);
  std::ifstream in(spooled->files[0], std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_TRUE(ss.str() == body);
}

// Disk is reserved a step at a time as the body arrives; when the disk
// cannot hold the next step, nothing more is written, the request learns
// why, and the rest of the connection's bytes are dropped.
TEST_F(SpoolDiverterTest, DiskIsReservedAStepAtATime) {
  reserve_step_ = 100'000;
  MakeHub(1 << 30, /*free=*/10 << 20);
  const std::string head = "POST /up HTTP/1.1\r\nAuthorization: Bearer t\r\nContent-Length: 5000000\r\n\r\n";
  BodyDiverter d(hub_, "p", -1);
  const std::string parser = Feed(d, head + std::string(350'000, 'a'), 4096);
  const std::string id = HeaderOf(parser, 0);
  ASSERT_EQ(id.size(), 32u) << parser;
  EXPECT_GT(hub_->Reserved(), 0u);
  EXPECT_LE(hub_->Reserved(), 400'000u) << "what arrived and a step, not 5 MB";

  free_ = 0;
  EXPECT_EQ(Feed(d, std::string(200'000, 'b') + "GET /after HTTP/1.1\r\n\r\n", 4096), "")
      << "the rest is dropped, and so is what follows";
  EXPECT_EQ(d.Filling(), nullptr);
  EXPECT_TRUE(d.Refused()) << "the connection ends after the answer";
  auto spool = hub_->Claim(id, "p");
  ASSERT_TRUE(spool);
  std::mutex mu;
  std::condition_variable cv;
  bool ready = false;
  std::string error;
  std::shared_ptr<const SpooledBody> body;
  spool->Await(
      [&](std::shared_ptr<const SpooledBody> b, std::string e) {
        std::lock_guard lock(mu);
        body = std::move(b);
        error = std::move(e);
        ready = true;
        cv.notify_all();
      },
      [&] {
        std::lock_guard lock(mu);
        ready = true;
        cv.notify_all();
      });
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return ready; }));
  }
  EXPECT_EQ(error, "Ruang disk server habis saat menyimpan unggahan. Kosongkan ruang disk server lalu coba lagi.");
  ASSERT_TRUE(body);
  EXPECT_LE(body->size, 400'000u) << "nothing past the reservation is written";
  EXPECT_EQ(hub_->Reserved(), 0u);
  body.reset();
  EXPECT_EQ(FilesInDir(), 0u);
}

// Bodies held in memory take the budget as their bytes arrive (nothing at
// the head, never more than came) and reach the parser whole, head and body
// together; a body whose next bytes find no room is refused before anything
// of it reached the parser; bodies without a login share a part of the
// budget of their own; a counted body holds nothing and reaches the parser
// as its head and its count.
class HeldBodyTest : public ::testing::Test {
 protected:
  // without_login: the part of the budget bodies without a login share (0:
  // all of it); "Bearer guru" and "Bearer siswa" are logins the server signed.
  std::shared_ptr<BodyDiverter> Make(std::uint64_t capacity, std::uint64_t without_login = 0) {
    budget_ = std::make_shared<httpx::BodyBudget>(capacity, without_login);
    auto f = std::make_shared<httpx::Framing>();
    f->budget = budget_;
    f->signed_in = [](const std::string& authorization) {
      return authorization == "Bearer guru" || authorization == "Bearer siswa";
    };
    f->counted_from = 1000;
    f->discard = [](std::string_view method, std::string_view path) { return method == "POST" && path == "/speed"; };
    f->gate = gate_;
    framing_ = f;
    return std::make_shared<BodyDiverter>(f, "p", -1);
  }
  // Feeds bytes in reads of 4 KB; returns what the parser gets.
  static std::string Feed(BodyDiverter& d, const std::string& stream) {
    std::string out;
    std::vector<char> buf(4096);
    for (std::size_t at = 0; at < stream.size() || d.HasPending();) {
      if (d.HasPending()) {
        out.append(buf.data(), d.TakePending(buf.data(), buf.size()));
        continue;
      }
      const std::size_t n = std::min(buf.size(), stream.size() - at);
      std::memcpy(buf.data(), stream.data() + at, n);
      at += n;
      out.append(buf.data(), d.Process(buf.data(), n));
      if (d.Gating()) {
        bool decided = false;
        d.WhenDecided([&] { decided = true; });
        EXPECT_TRUE(decided) << "the test's gate answers at once";
        const std::size_t got = d.Resume(buf.data(), buf.size());
        out.append(buf.data(), got);
      }
    }
    return out;
  }

  std::shared_ptr<httpx::BodyBudget> budget_;
  std::shared_ptr<const httpx::Framing> framing_;  // of the last Make
  std::function<void(std::string_view, std::string_view, const std::string&, std::function<void(httpx::GateVerdict)>)>
      gate_;
};

TEST_F(HeldBodyTest, AHeldBodyTakesTheBudgetAsItArrives) {
  auto d = Make(1 << 20);
  const std::string body = Tricky(300'000, 4);
  const std::string head = "POST /m HTTP/1.1\r\nHost: h\r\nContent-Length: 300000\r\n\r\n";
  EXPECT_EQ(Feed(*d, head), "");
  EXPECT_EQ(budget_->Held(), 0u) << "nothing for what the head declares";
  EXPECT_EQ(Feed(*d, body.substr(0, 100'000)), "") << "nothing before the body is whole";
  EXPECT_EQ(budget_->Held(), 100'000u) << "what arrived, no more";
  const std::string next = "GET /next HTTP/1.1\r\n\r\n";
  EXPECT_EQ(Feed(*d, body.substr(100'000) + next),
            "POST /m HTTP/1.1\r\nX-Zv-Spool: memory 1\r\nHost: h\r\nContent-Length: 300000\r\n\r\n" + body + next);
  EXPECT_EQ(budget_->Held(), 300'000u) << "never past what the head declared";
  budget_->Claim("1").reset();
  EXPECT_EQ(budget_->Held(), 0u);
}

TEST_F(HeldBodyTest, ABodyWhoseNextStepFindsNoRoomIsRefused) {
  auto d = Make(200'000);
  auto other = budget_->Take(100'000);
  const std::string head = "POST /m HTTP/1.1\r\nContent-Length: 150000\r\n\r\n";
  const std::string out = Feed(*d, head + std::string(150'000, 'x') + "GET /hidden HTTP/1.1\r\n\r\n");
  EXPECT_EQ(out.rfind("POST / HTTP/1.1\r\n", 0), 0u) << out.substr(0, 200);
  EXPECT_NE(out.find("X-Zv-Spool: refuse 503 5\r\n"), std::string::npos) << out.substr(0, 300);
  EXPECT_EQ(out.find("hidden"), std::string::npos);
  EXPECT_EQ(out.find("xxx"), std::string::npos) << "nothing of the body reaches the parser";
  EXPECT_TRUE(d->Refused());
  EXPECT_EQ(budget_->Held(), 100'000u) << "its share went back";
}

// Bodies without a login (none, or one the server did not sign) hold their
// own part of the budget together; a login's body has the rest.
TEST_F(HeldBodyTest, BodiesWithoutALoginShareASmallPart) {
  auto first = Make(1 << 20, 100'000);
  const auto head = [](const std::string& authorization) {
    return "POST /m HTTP/1.1\r\n" + (authorization.empty() ? "" : "Authorization: " + authorization + "\r\n") +
           "Content-Length: 150000\r\n\r\n";
  };
  // The first anonymous body holds 60,000 of the 100,000.
  EXPECT_EQ(Feed(*first, head("") + std::string(60'000, 'a')), "");
  EXPECT_EQ(budget_->HeldWithoutLogin(), 60'000u);
  for (const std::string authorization : {"", "Bearer palsu"}) {
    SCOPED_TRACE(authorization);
    auto d = std::make_shared<BodyDiverter>(framing_, "p", -1);
    const std::string out = Feed(*d, head(authorization) + std::string(60'000, 'x'));
    EXPECT_NE(out.find("X-Zv-Spool: refuse 503 5\r\n"), std::string::npos) << out.substr(0, 300);
    EXPECT_EQ(budget_->HeldWithoutLogin(), 60'000u) << "the refused one gave its share back";
  }
  auto teacher = std::make_shared<BodyDiverter>(framing_, "p", -1);
  const std::string out = Feed(*teacher, head("Bearer guru") + std::string(150'000, 'g'));
  EXPECT_NE(out.find("X-Zv-Spool: memory"), std::string::npos) << out.substr(0, 300);
  EXPECT_EQ(budget_->Held(), 210'000u);
  EXPECT_EQ(budget_->HeldWithoutLogin(), 60'000u);
  first->Close();
  EXPECT_EQ(budget_->HeldWithoutLogin(), 0u);
}

TEST_F(HeldBodyTest, ACountedBodyHoldsNothing) {
  auto d = Make(1 << 20);
  const std::string head = "POST /speed HTTP/1.1\r\nX-Zv-Spool: discarded 1\r\nContent-Length: 500000\r\n\r\n";
  EXPECT_EQ(Feed(*d, head + std::string(250'000, 's')), "");
  EXPECT_EQ(budget_->Held(), 0u);
  EXPECT_EQ(Feed(*d, std::string(250'000, 's') + "GET /next HTTP/1.1\r\n\r\n"),
            "POST /speed HTTP/1.1\r\nX-Zv-Spool: discarded 500000\r\nContent-Length: 0\r\n\r\n"
            "GET /next HTTP/1.1\r\n\r\n");
  EXPECT_EQ(budget_->Held(), 0u);
}

TEST_F(HeldBodyTest, TheRoutesGateAnswersAnUploadsHead) {
  std::vector<std::string> asked;
  gate_ = [&](std::string_view method, std::string_view path, const std::string& authorization,
              std::function<void(httpx::GateVerdict)> done) {
    asked.push_back(std::string(method) + " " + std::string(path) + " " + authorization);
    httpx::GateVerdict v;
    if (authorization == "Bearer siswa") {
      v.status = 401;
      v.body = R"({"status":"fail"})";
    }
    done(v);
  };
  const auto request = [](const std::string& token, std::size_t size,
                          const std::string& type = "Multipart/Form-Data; boundary=b") {
    return "POST /a%20b HTTP/1.1\r\nAuthorization: Bearer " + token + "\r\nContent-Type: " + type +
           "\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n" + std::string(size, 'x');
  };
  {
    auto d = Make(1 << 20);
    const std::string out = Feed(*d, request("siswa", 50'000));
    EXPECT_NE(out.find("X-Zv-Spool: refuse 401\r\n"), std::string::npos) << out.substr(0, 300);
    EXPECT_EQ(out.find("xxx"), std::string::npos);
    EXPECT_EQ(budget_->Held(), 0u);
  }
  {
    auto d = Make(1 << 20);
    const std::string out = Feed(*d, request("guru", 50'000));
    EXPECT_EQ(out,
              "POST /a%20b HTTP/1.1\r\nX-Zv-Spool: memory 1\r\nAuthorization: Bearer guru\r\nContent-Type: "
              "Multipart/Form-Data; boundary=b\r\nContent-Length: 50000\r\n\r\n" +
                  std::string(50'000, 'x'));
  }
  // A plain body past the plain limit is an upload too.
  {
    auto d = Make(1 << 20);
    EXPECT_NE(Feed(*d, request("siswa", 50'000, "application/json")).find("X-Zv-Spool: memory"), std::string::npos);
    auto f = std::make_shared<httpx::Framing>();
    f->budget = budget_;
    f->counted_from = 1000;
    f->plain_limit = 10'000;
    f->gate = gate_;
    auto past = std::make_shared<BodyDiverter>(f, "p", -1);
    EXPECT_NE(Feed(*past, request("siswa", 50'000, "application/json")).find("refuse 401"), std::string::npos);
  }
  // Small bodies, plain bodies within the plain limit and bodies without a
  // login are not asked about.
  {
    auto d = Make(1 << 20);
    Feed(*d, request("siswa", 999));
    Feed(*d, "POST /x HTTP/1.1\r\nContent-Length: 5000\r\n\r\n" + std::string(5000, 'x'));
  }
  EXPECT_EQ(asked,
            (std::vector<std::string>{"POST /a b Bearer siswa", "POST /a b Bearer guru", "POST /a b Bearer siswa"}));
}

TEST(UploadPlacesTest, AdministratorsKeepPlacesOfTheirOwn) {
  httpx::UploadPlaces places(/*places=*/8, /*per_account=*/2, /*kept_for_administrators=*/2);
  struct Step {
    const char* account;
    bool administrator;
    bool give;  // gives a place back instead of taking one
    bool taken;
  } steps[] = {
      {"t1", false, false, true}, {"t1", false, false, true},  {"t1", false, false, false},  // two per account
      {"t2", false, false, true}, {"t2", false, false, true},  {"t3", false, false, true},
      {"t3", false, false, true}, {"t4", false, false, false},                              // six are the others'
      {"a1", true, false, true},  {"a1", true, false, true},   {"a1", true, false, false},  // 8 taken
      {"a2", true, false, false}, {"t1", false, true, false},  {"t4", false, false, true},
      {"a1", true, true, false},  {"t4", false, false, false},  // still six others
      {"a2", true, false, true},
  };
  int i = 0;
  for (const auto& s : steps) {
    if (s.give) {
      places.Give(s.account, s.administrator);
    } else {
      EXPECT_EQ(places.Take(s.account, s.administrator), s.taken) << "step " << i << " " << s.account;
    }
    ++i;
  }
  EXPECT_EQ(places.Taken(), 8u);
  // A single place is nobody's own.
  httpx::UploadPlaces one(1, 2, 2);
  EXPECT_TRUE(one.Take("t1", false));
  EXPECT_FALSE(one.Take("a1", true));
}

TEST(SizeTextTest, Sentences) {
  EXPECT_EQ(httpx::SizeText(16ULL << 30), "16 GB");
  EXPECT_EQ(httpx::SizeText((5ULL << 30) / 2), "2,5 GB");
  EXPECT_EQ(httpx::SizeText(300ULL << 20), "300 MB");
  EXPECT_EQ(httpx::SizeText(1500), "2 KB");
}

}  // namespace
