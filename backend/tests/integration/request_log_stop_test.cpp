// The request log is buffered, and a graceful stop writes out every line:
// requests answered just before the signal, and those still being answered
// while the server stops.

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/support/pg.h"
#include "tests/support/server.h"

namespace {

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
  return n;
}

TEST(RequestLogStop, EveryLineSurvivesAGracefulStop) {
  testsupport::TestDatabase db;
  testsupport::ServerProcess server(testsupport::ServerEnv(db.Host(), db.Port(), db.User(), db.name()));
  ASSERT_TRUE(server.Start()) << server.Stdout() << server.Stderr();

  // Answered 404, so each is logged; four clients at once.
  constexpr int kClients = 4, kEach = 150;
  std::atomic<int> answered{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < kClients; ++t) {
    clients.emplace_back([&, t] {
      testsupport::HttpClient http(server.base_url());
      for (int i = 0; i < kEach; ++i) {
        if (http.Get("/api/log-check/" + std::to_string(t) + "-" + std::to_string(i)).status == 404) ++answered;
      }
    });
  }
  for (auto& c : clients) c.join();
  ASSERT_EQ(answered.load(), kClients * kEach);

  EXPECT_EQ(server.Stop(SIGTERM), 0);
  const std::string out = server.Stdout();
  EXPECT_EQ(Count(out, "| GET    | /api/log-check/"), static_cast<std::size_t>(kClients * kEach))
      << out.substr(0, 2000);
  for (int t = 0; t < kClients; ++t) {
    const std::string last = "/api/log-check/" + std::to_string(t) + "-" + std::to_string(kEach - 1) + "\n";
    EXPECT_NE(out.find(last), std::string::npos) << last;
  }
  // Whole lines, in the plain form for a file, and before the goodbye.
  EXPECT_LT(out.rfind("/api/log-check/"), out.find("[INFO] Aplikasi ditutup dengan aman."));
  EXPECT_EQ(Count(out, "[INFO] Aplikasi ditutup dengan aman."), 1u);
}

}  // namespace
