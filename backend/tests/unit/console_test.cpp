/*
 * Checks the console logger's pure helpers: nanosecond counts written as durations, which request
 * paths count as static or telemetry, and the fixed columns of one request line.
 */
#include "internal/logger/console.h"

#include <gtest/gtest.h>

#include "internal/logger/request_log.h"

namespace {

// Zero is 0s, counts under a microsecond stay in ns, trailing zeros drop (3000000 is 3ms), and
// past a minute units chain with zero parts kept: 62500000000 ns is 62.5 s, written 1m2.5s.
TEST(ConsoleTest, DurationTexts) {
  struct Case {
    long long ns;
    const char* want;
  } cases[] = {
      {0, "0s"},
      {999, "999ns"},
      {12500, "12.5\xC2\xB5s"},
      {3000000, "3ms"},
      {1500000000, "1.5s"},
      {62500000000, "1m2.5s"},
      {3600000000000, "1h0m0s"},
  };
  for (const auto& c : cases) EXPECT_EQ(logger::FormatDuration(c.ns), c.want) << c.ns;
}

// Whole folders and the root are static and extensions match in any case, but a dot in a folder
// name or an unknown extension leaves a path dynamic.
TEST(ConsoleTest, StaticAndTelemetryPaths) {
  struct Case {
    const char* path;
    bool is_static;
  } cases[] = {
      {"/assets/index.js", true},
      {"/uploads/x", true},
      {"/storage/a/b", true},
      {"/favicon.ico", true},
      {"/", true},
      {"/logo.PNG", true},
      {"/a/b.woff2", true},
      {"/release.notes/index", false},
      {"/api/admin/banks", false},
      {"/robots.txt", true},
      {"/a.b\\c", false},
      {"/admin/login", false},
  };
  for (const auto& c : cases) EXPECT_EQ(logger::isStaticAsset(c.path), c.is_static) << c.path;
  EXPECT_TRUE(logger::isTelemetryEndpoint("/api/student/exam/5/sync"));
  EXPECT_TRUE(logger::isTelemetryEndpoint("/api/student/exam/heartbeat"));
  EXPECT_TRUE(logger::isTelemetryEndpoint("/api/admin/monitoring/token"));
  EXPECT_TRUE(logger::isTelemetryEndpoint("/api/public/settings"));
  EXPECT_FALSE(logger::isTelemetryEndpoint("/api/admin/banks"));
}

// The duration is right-aligned in 10 characters, the address padded to 15 and the method to 6;
// with both flags on, only the status gets a bold red escape and a reset.
TEST(ConsoleTest, RequestLineFormat) {
  auto plain = logger::FormatRequestLine(false, false, "2026-03-05 07:08:09", 404, 12500, "10.0.0.1", "GET", "/api/x");
  EXPECT_EQ(plain, "2026-03-05 07:08:09 | 404 |     12.5\xC2\xB5s | 10.0.0.1        | GET    | /api/x");
  auto colored = logger::FormatRequestLine(true, true, "07:08:09", 500, 1000000, "::1", "DELETE", "/p");
  EXPECT_EQ(colored, "07:08:09 | \033[1;31m500\033[0m |        1ms | ::1             | DELETE | /p");
}

}  // namespace
