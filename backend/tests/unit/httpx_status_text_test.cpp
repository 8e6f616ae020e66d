// The reason phrase of the status line: every status the server answers with
// has its own, never the placeholder.

#include <gtest/gtest.h>

#include "internal/httpx/http.h"

namespace {

TEST(StatusTextTest, StatusesTheServerAnswersWithHaveTheirReasonPhrase) {
  const std::pair<int, const char*> cases[] = {
      {200, "OK"},
      {400, "Bad Request"},
      {413, "Request Entity Too Large"},
      {429, "Too Many Requests"},
      {503, "Service Unavailable"},
      // A full disk refusing an upload.
      {507, "Insufficient Storage"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(httpx::StatusText(code), text) << code;
}

}  // namespace
