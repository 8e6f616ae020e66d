// The route table as the running server serves it: open and gated groups,
// unknown API paths, preflight requests.

#include <gtest/gtest.h>

#include "tests/support/live_server.h"

namespace {

using nlohmann::json;

// Helpers that mint tokens and send one-off requests to the running server.
class RouteTableTest : public testsupport::LiveServerTest {
 protected:
  static std::string Staff(const std::string& role) { return testsupport::StaffToken(role); }
  static std::string Student() { return testsupport::StudentToken(); }
  static testsupport::HttpResponse Call(const std::string& method, const std::string& path, const std::string& token) {
    std::map<std::string, std::string> headers;
    // An empty token means no Authorization header at all, which the gated groups answer with the
    // "missing" envelope, not the "invalid" one.
    if (!token.empty()) headers["Authorization"] = "Bearer " + token;
    return testsupport::HttpClient(server_->base_url()).Request(method, path, "", headers);
  }
};

TEST_F(RouteTableTest, Groups) {
  struct Case {
    const char* name;
    std::string method, path, token;
    long status;
    json body;  // null: not checked
  };
  // The two auth refusals share the status/message shape. Unknown paths answer with a separate
  // shape: only an "error" key.
  const json missing = {{"status", "fail"}, {"message", "Missing authorization header"}};
  const json invalid = {{"status", "fail"}, {"message", "Invalid or expired token"}};
  const json unknown = {{"error", "Endpoint not found"}};
  // A student token on a staff route is a 401 "invalid", not a 403. A route with no matching
  // method, including login by GET, is a 404 with the unknown-path body rather than a 405.
  // StaffToken's second argument, 424242, is meant to match no account.
  const std::vector<Case> cases = {
      {"public settings need no token", "GET", "/api/public/settings", "", 200, nullptr},
      {"staff listing without a token", "GET", "/api/admin/master/settings", "", 401, missing},
      {"staff listing with a student token", "GET", "/api/admin/master/settings", Student(), 401, invalid},
      {"privileges for an operator", "GET", "/api/admin/master/privilege", Staff("operator"), 200, nullptr},
      {"privileges for a guru", "GET", "/api/admin/master/privilege", Staff("guru"), 200, nullptr},
      // The account's role decides, not the role the token claims.
      {"a role claim outside the staff roles", "GET", "/api/admin/master/privilege", Staff("student"), 200, nullptr},
      {"a token of no account", "GET", "/api/admin/master/privilege", testsupport::StaffToken("admin", 424242), 401,
       json{{"status", "fail"}, {"message", "Akun tidak aktif atau tidak ditemukan. Silakan login kembali."}}},
      {"unknown API path", "GET", "/api/unknown", "", 404, unknown},
      {"method without a route", "DELETE", "/api/admin/master/settings", Staff("admin"), 404, unknown},
      {"login by GET", "GET", "/api/auth/admin/login", "", 404, unknown},
  };
  for (const auto& c : cases) {
    auto res = Call(c.method, c.path, c.token);
    EXPECT_EQ(res.status, c.status) << c.name << " " << res.body;
    if (!c.body.is_null()) {
      // The whole JSON value is compared, so any extra key in the response fails the case.
      EXPECT_EQ(res.Json(), c.body) << c.name;
    }
  }
}

TEST_F(RouteTableTest, PreflightAndSlashes) {
  // The preflight carries an Origin but no token. It still gets 204 with the origin echoed back
  // and an empty body, so the staff gate does not stop OPTIONS.
  auto pre = testsupport::HttpClient(server_->base_url())
                 .Request("OPTIONS", "/api/admin/master/settings", "", {{"Origin", "http://ujian.local"}});
  EXPECT_EQ(pre.status, 204);
  EXPECT_EQ(pre.headers["access-control-allow-origin"], "http://ujian.local");
  EXPECT_TRUE(pre.body.empty());

  // A trailing slash is answered with a 301 to the path without it, not with a 404.
  auto slash = Call("GET", "/api/public/settings/", "");
  EXPECT_EQ(slash.status, 301);
  EXPECT_EQ(slash.headers["location"], "/api/public/settings");
}

}  // namespace
