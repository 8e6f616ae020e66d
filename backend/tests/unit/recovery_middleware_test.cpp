// Panic recovery: a throwing route is answered with the fixed 500 body and
// leaves a crash record carrying the request's details.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <pqxx/except>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "internal/logger/crash.h"
#include "internal/logger/request_log.h"
#include "internal/middleware/recovery.h"
#include "internal/router/engine.h"
#include "internal/utils/response/response.h"
#include "tests/support/files.h"

namespace fs = std::filesystem;

namespace {

using testsupport::ReadFile;

// Builds an engine with the request logger in front of the recovery middleware. Its routes either
// answer normally, throw a standard exception, throw an int, throw a lost-connection error, or
// throw after an earlier handler has stored a caller id and role.
class RecoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // work_ is set up before any route runs and reset in TearDown, bracketing every crash log this
    // test reads.
    work_.emplace("zv_recovery");

    // Registration order matters here: the logger wraps the recovery, so it records the 500 that
    // the recovery writes after catching.
    engine_.Use(logger::RequestLogger());
    engine_.Use(middleware::RecoveryMiddleware());
    engine_.Root().GET("/api/ok", [](httpx::Context& c) { c.res.Text(200, "fine"); });
    engine_.Root().GET("/api/boom",
                       [](httpx::Context&) { throw std::runtime_error("index out of range [3] with length 3"); });
    // An int is not a std::exception; the crash record names it unknown exception.
    engine_.Root().GET("/api/odd", [](httpx::Context&) { throw 42; });
    engine_.Root().GET("/api/away", [](httpx::Context&) {
      // The message carries a host address, and the test below checks that the address never
      // reaches the answer.
      throw pqxx::broken_connection("connection to server at \"10.0.0.5\", port 5432 failed: Connection refused");
    });
    // Stands in for the token middleware: a staff caller with id 7.
    engine_.Root().Handle("GET", "/api/admin/boom",
                          std::vector<httpx::HandlerFunc>{[](httpx::Context& c) {
                                                            // The id is stored as a double, yet the crash record
                                                            // still prints it as ID=7.
                                                            c.Set("userID", 7.0);
                                                            c.Set("role", std::string("admin"));
                                                            // Next hands control to the throwing handler, so the
                                                            // throw happens with userID and role already set.
                                                            c.Next();
                                                          },
                                                          [](httpx::Context&) { throw std::logic_error("nil map"); }});
  }
  void TearDown() override { work_.reset(); }

  // Every request gets the same peer address, User-Agent and X-Forwarded-For, so crash-record
  // lines can be matched exactly.
  httpx::Context Serve(const std::string& path, const std::string& query = "") {
    httpx::Context c;
    c.req.method = "GET";
    c.req.path = path;
    c.req.raw_query = query;
    c.req.peer_address = "192.168.1.20";
    c.req.headers.Add("User-Agent", "SEB/3.5");
    c.req.headers.Add("X-Forwarded-For", "10.0.0.9");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    engine_.Serve(c);
    // Request lines are batched, so without this flush the captured console text could miss the
    // line for this request.
    logger::FlushRequestLog();  // request lines go out in batches
    stdout_ = testing::internal::GetCapturedStdout();
    // Standard error is captured only to keep it off the test output, and the captured text is
    // dropped.
    testing::internal::GetCapturedStderr();
    return c;
  }

  // Reads the crash log from its relative path; the tests treat an empty result as no record
  // written.
  std::string CrashLog() { return ReadFile("storage/logs/crash.log"); }

  router::Engine engine_;
  std::string stdout_;
  // Held in an optional so that SetUp can build it and TearDown can end it explicitly.
  std::optional<testsupport::ScopedWorkDir> work_;
};

}  // namespace

// A database that is away is no crash: one sentence, 503, and no record (the
// pool tells the console once per outage).
TEST_F(RecoveryTest, ADatabaseThatIsAwayIsAnsweredWithoutACrashRecord) {
  // A lost connection is answered with 503, Retry-After 5 and the fixed outage sentence. It writes
  // no crash record and prints no PANIC line.
  auto c = Serve("/api/away");
  EXPECT_EQ(c.res.status, 503);
  EXPECT_EQ(c.res.headers.Get("Retry-After"), "5");
  EXPECT_EQ(nlohmann::json::parse(c.res.body)["message"], response::kDatabaseUnavailable);
  EXPECT_EQ(c.res.body.find("10.0.0.5"), std::string::npos);
  EXPECT_EQ(CrashLog(), "");
  EXPECT_EQ(stdout_.find("PANIC"), std::string::npos);
}

TEST_F(RecoveryTest, ThrowingRouteGetsTheFixed500Answer) {
  auto c = Serve("/api/boom");
  EXPECT_EQ(c.res.status, 500);
  EXPECT_EQ(c.res.headers.Get("Content-Type"), "application/json; charset=utf-8");
  // The body must match as a whole: the fixed error and message, success false, and a time in
  // whole seconds ending in Z or a signed hh:mm offset.
  static const std::regex kBody(
      R"re(\{"error":"INTERNAL_SERVER_ERROR","message":"Terjadi kesalahan internal pada server \(Panic Recovered\)\. )re"
      R"re(Kejadian ini telah otomatis dicatat ke log sistem\.","success":false,)re"
      R"re("time":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d)"\})re");
  EXPECT_TRUE(std::regex_match(c.res.body, kBody)) << c.res.body;
  // The request log in front of the recovery sees the 500.
  EXPECT_NE(stdout_.find("| 500 |"), std::string::npos) << stdout_;
  EXPECT_NE(stdout_.find("[FATAL PANIC CAPTURED] Sumber: HTTP Request [GET /api/boom]"), std::string::npos);
}

TEST_F(RecoveryTest, CrashRecordCarriesTheRequestDetails) {
  Serve("/api/boom", "page=2&q=x");
  const std::string log = CrashLog();
  // Each expected line includes its newline, so the label padding and the whole value must match.
  // The query appears raw, exactly as sent.
  for (const char* line :
       {"Source       : HTTP Request [GET /api/boom]\n", "Error / Panic: index out of range [3] with length 3\n",
        "HTTP Request : GET /api/boom\n", "Client IP    : 192.168.1.20\n", "User-Agent   : SEB/3.5\n",
        "Query Param  : page=2&q=x\n"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
  // No userID was set on this route, so the caller line is left out.
  EXPECT_EQ(log.find("User Context"), std::string::npos) << "anonymous request";
  // X-Forwarded-For from a peer that is no trusted proxy is not believed.
  EXPECT_EQ(log.find("10.0.0.9"), std::string::npos) << log;
}

TEST_F(RecoveryTest, QueryAndCallerLinesAppearOnlyWhenPresent) {
  Serve("/api/admin/boom");
  const std::string log = CrashLog();
  EXPECT_NE(log.find("User Context : ID=7, Role=admin\n"), std::string::npos) << log;
  // No query was sent on this route, so that line is left out while the caller line appears.
  EXPECT_EQ(log.find("Query Param"), std::string::npos);
  EXPECT_NE(log.find("Error / Panic: nil map\n"), std::string::npos);
}

TEST_F(RecoveryTest, NonStandardExceptionsAreCaughtToo) {
  auto c = Serve("/api/odd");
  EXPECT_EQ(c.res.status, 500);
  // The int throw still gets the 500 and a record with the fixed unknown exception text.
  EXPECT_NE(CrashLog().find("Error / Panic: unknown exception\n"), std::string::npos);
}

TEST_F(RecoveryTest, QuietRoutePassesUntouched) {
  auto c = Serve("/api/ok");
  EXPECT_EQ(c.res.status, 200);
  EXPECT_EQ(c.res.body, "fine");
  // A request that does not throw creates no crash log file at all.
  EXPECT_FALSE(fs::exists("storage/logs/crash.log"));
}

TEST_F(RecoveryTest, SimultaneousPanicsLeaveTwoWholeRecords) {
  // Both threads serve on the shared engine at once. Each thread writes only its own slot of
  // status, so the vector needs no lock.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  std::vector<std::thread> threads;
  std::vector<int> status(2, 0);
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&, i] {
      httpx::Context c;
      c.req.method = "GET";
      c.req.path = i == 0 ? "/api/boom" : "/api/admin/boom";
      engine_.Serve(c);
      status[i] = c.res.status;
    });
  }
  for (auto& t : threads) t.join();
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();

  EXPECT_EQ(status, (std::vector<int>{500, 500}));
  const std::string log = CrashLog();
  const std::string rule(80, '=');
  // The log is exactly two records, each "rule, header ... stack, rule, blank line".
  const std::string end = rule + "\n\n";
  std::vector<std::string> records;
  // Splits the log at each closing rule followed by a blank line. A tail with no such terminator
  // fails the assertion, so a half-written record is caught.
  for (std::size_t pos = 0; pos < log.size();) {
    auto stop = log.find(end, pos);
    ASSERT_NE(stop, std::string::npos) << log.substr(pos);
    records.push_back(log.substr(pos, stop + end.size() - pos));
    pos = stop + end.size();
  }
  ASSERT_EQ(records.size(), 2u) << log;
  for (const auto& r : records) {
    EXPECT_EQ(r.rfind(rule + "\n\xF0\x9F\x94\xA5 CRASH / PANIC REPORT [", 0), 0u) << r;
    // Searching from offset 90 skips the header at the start of the record, which is an
    // 80-character rule, a newline, then the opening. A second header further on would mean two
    // records were interleaved.
    EXPECT_EQ(r.find("CRASH / PANIC REPORT", 90), std::string::npos) << r;
    EXPECT_NE(r.find(" STACK TRACE "), std::string::npos) << r;
  }
}

TEST(RecoveryHelpers, RFC3339UsesTheLocalOffset) {
  // TZ is saved, then changed with a tzset call after each setenv so the C library rereads it. At
  // the end it is restored or unset so later tests see the original zone.
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  ::setenv("TZ", "Asia/Jakarta", 1);
  ::tzset();
  // The same second formats with +07:00 in Asia/Jakarta and with Z under UTC, with the clock
  // fields seven hours apart.
  EXPECT_EQ(middleware::RFC3339Seconds(1772669289), "2026-03-05T07:08:09+07:00");
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  EXPECT_EQ(middleware::RFC3339Seconds(1772669289), "2026-03-05T00:08:09Z");
  if (old)
    ::setenv("TZ", saved.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
}
