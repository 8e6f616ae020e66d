/*
 * Builds a router::Engine in the fixture and drives it through Serve with hand-made contexts, so
 * each request runs the real gates and no network is involved. The admin group checks tokens
 * against the staff key and lets the admin, guru and operator roles through, and one POST route
 * there adds router::AdminOnly. The student group checks tokens against its own key and lets only
 * the student role through, and the public group has no gate at all. Each route's handler echoes
 * the id and role the middleware stored, so passing cases show what was stored and refused cases
 * show the gate's status and message.
 */
#include <gtest/gtest.h>

#include "internal/middleware/auth.h"
#include "internal/middleware/identity.h"
#include "internal/middleware/role.h"
#include "internal/router/routes.h"
#include "internal/service/auth/auth_service.h"
#include "internal/service/auth/token.h"

namespace {

using nlohmann::json;

// Two distinct keys mean a token signed for one group fails the other group's signature check,
// which the "student token on admin" and "staff token on student" cases rely on.
const std::string kStaffKey = "staff-key";
const std::string kStudentKey = "student-key";
// A fixed instant is used both to sign the claims and as the middleware's clock, so expiry never
// depends on the real time the test runs at.
const model::Time kNow = model::Time(std::chrono::seconds(1'750'000'000));

std::string StaffToken(std::uint64_t id, const std::string& role) {
  return auth::SignHS256(auth::LoginClaims(id, role, kNow, 24), kStaffKey);
}

// The groups of the route table with a handler that shows who is calling.
class GatesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The handler reads id and role back from the context rather than from the token, so a passing
    // case proves what the middleware stored, including the 0 and "" it gives when nothing was
    // stored.
    auto whoami = [](httpx::Context& c) {
      c.res.Json(200, json{{"id", middleware::getAuthUserID(c)}, {"role", middleware::getAuthRole(c)}});
    };
    auto clock = [] { return kNow; };
    auto& api = e_.GroupAt("/api");
    api.GroupAt("/public").GET("/whoami", whoami);
    auto& admin = api.GroupAt("/admin");
    // Authentication is added before the role check, so the role middleware only sees tokens that
    // are already verified; this is why a valid token without a role claim is refused with 403
    // rather than 401.
    admin.Use(middleware::JWTAuthMiddleware(kStaffKey, clock));
    admin.Use(middleware::RoleMiddleware({"admin", "guru", "operator"}));
    admin.GET("/whoami", whoami);
    // AdminOnly runs after the group's own middleware, so a guru or operator token passes the
    // group gate and is then refused by this route's handler chain.
    admin.Handle("POST", "/backup/reset", std::vector<httpx::HandlerFunc>{router::AdminOnly(), whoami});
    auto& student = api.GroupAt("/student");
    student.Use(middleware::JWTAuthMiddleware(kStudentKey, clock));
    student.Use(middleware::RoleMiddleware({"student"}));
    student.GET("/whoami", whoami);
  }

  // An empty authorization string adds no header at all, which is what lets the "no header" case
  // reach the "Missing authorization header" refusal instead of a format error.
  httpx::Context Call(const std::string& method, const std::string& path, const std::string& authorization) {
    httpx::Context c;
    c.req.method = method;
    c.req.path = path;
    if (!authorization.empty()) c.req.headers.Add("Authorization", authorization);
    e_.Serve(c);
    return c;
  }

  router::Engine e_;
};

TEST_F(GatesTest, Refusals) {
  const std::string staff = StaffToken(5, "guru");
  const std::string student = auth::SignHS256(auth::LoginClaims(9, "student", kNow, 12), kStudentKey);
  const std::string expired =
      auth::SignHS256(auth::LoginClaims(5, "admin", kNow - std::chrono::hours(25), 24), kStaffKey);
  // The expiry is one hour after kNow, so the hand-built tokens below are refused only because of
  // their role or exp claims and never because they have already expired.
  const long long exp = std::chrono::duration_cast<std::chrono::seconds>(kNow.time_since_epoch()).count() + 3600;
  const std::string no_role = auth::SignHS256(json{{"sub", 5}, {"exp", exp}}, kStaffKey);
  const std::string numeric_role = auth::SignHS256(json{{"sub", 5}, {"role", 1}, {"exp", exp}}, kStaffKey);
  // This token has no exp claim and is expected to be refused as invalid, so a token without an
  // expiry is not accepted as one that never expires.
  const std::string forever = auth::SignHS256(json{{"sub", 5}, {"role", "admin"}}, kStaffKey);

  struct Case {
    const char* name;
    std::string method, path, header;
    int status;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"no header", "GET", "/api/admin/whoami", "", 401, "Missing authorization header"},
      {"scheme alone", "GET", "/api/admin/whoami", "Bearer", 401, "Invalid authorization header format"},
      {"two blanks", "GET", "/api/admin/whoami", "Bearer  " + staff, 401, "Invalid authorization header format"},
      {"tab", "GET", "/api/admin/whoami", "Bearer\t" + staff, 401, "Invalid authorization header format"},
      {"third part", "GET", "/api/admin/whoami", "Bearer " + staff + " x", 401, "Invalid authorization header format"},
      {"other scheme", "GET", "/api/admin/whoami", "Token " + staff, 401, "Invalid authorization header format"},
      {"student token on admin", "GET", "/api/admin/whoami", "Bearer " + student, 401, "Invalid or expired token"},
      {"staff token on student", "GET", "/api/student/whoami", "Bearer " + staff, 401, "Invalid or expired token"},
      {"expired", "GET", "/api/admin/whoami", "Bearer " + expired, 401, "Invalid or expired token"},
      {"malformed", "GET", "/api/admin/whoami", "Bearer abc.def", 401, "Invalid or expired token"},
      {"no expiry", "GET", "/api/admin/whoami", "Bearer " + forever, 401, "Invalid or expired token"},
      {"no role claim", "GET", "/api/admin/whoami", "Bearer " + no_role, 403, "Role not found"},
      {"role not text", "GET", "/api/admin/whoami", "Bearer " + numeric_role, 403, "Access denied"},
      {"guru on the admin-only gate", "POST", "/api/admin/backup/reset", "Bearer " + staff, 403, "Access denied"},
      {"operator on the admin-only gate", "POST", "/api/admin/backup/reset", "Bearer " + StaffToken(5, "operator"), 403,
       "Access denied"},
      {"role in other case", "GET", "/api/admin/whoami", "Bearer " + StaffToken(5, "Admin"), 403, "Access denied"},
  };
  // Every refusal must use the same fail envelope with only a message, whatever the status and
  // whichever gate refused it.
  for (const auto& c : cases) {
    auto ctx = Call(c.method, c.path, c.header);
    EXPECT_EQ(ctx.res.status, c.status) << c.name;
    EXPECT_EQ(json::parse(ctx.res.body), (json{{"status", "fail"}, {"message", c.message}})) << c.name;
  }
}

TEST_F(GatesTest, PassesAndStoresTheCaller) {
  struct Case {
    const char* name;
    std::string method, path, header;
    json want;
  };
  const std::vector<Case> cases = {
      {"guru", "GET", "/api/admin/whoami", "Bearer " + StaffToken(5, "guru"), {{"id", 5}, {"role", "guru"}}},
      {"scheme in capitals",
       "GET",
       "/api/admin/whoami",
       "BEARER " + StaffToken(6, "operator"),
       {{"id", 6}, {"role", "operator"}}},
      {"admin on the admin-only gate",
       "POST",
       "/api/admin/backup/reset",
       "Bearer " + StaffToken(1, "admin"),
       {{"id", 1}, {"role", "admin"}}},
      {"student",
       "GET",
       "/api/student/whoami",
       "Bearer " + auth::SignHS256(auth::LoginClaims(9, "student", kNow, 12), kStudentKey),
       {{"id", 9}, {"role", "student"}}},
      {"HS512",
       "GET",
       "/api/admin/whoami",
       "Bearer " +
           [] {
             // The token is assembled by hand with an HS512 header, so this case checks that the
             // middleware verifies signatures by the algorithm named in the header and does not
             // only accept HS256.
             const std::string input =
                 auth::Base64URLEncode(R"({"alg":"HS512","typ":"JWT"})") + "." +
                 auth::Base64URLEncode(
                     R"({"role":"admin","sub":3,"exp":)" +
                     std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kNow.time_since_epoch()).count() +
                                    3600) +
                     "}");
             // HMACSign's result is dereferenced and then encoded, so this case depends on HS512
             // being a name it can sign with.
             return input + "." + auth::Base64URLEncode(*auth::HMACSign("HS512", kStaffKey, input));
           }(),
       {{"id", 3}, {"role", "admin"}}},
      {"sub as text reads as 0",
       "GET",
       "/api/admin/whoami",
       "Bearer " +
           auth::SignHS256(
               json{{"sub", "5"},
                    {"role", "guru"},
                    {"exp", std::chrono::duration_cast<std::chrono::seconds>(kNow.time_since_epoch()).count() + 3600}},
               kStaffKey),
       {{"id", 0}, {"role", "guru"}}},
      {"open route", "GET", "/api/public/whoami", "", {{"id", 0}, {"role", ""}}},
  };
  for (const auto& c : cases) {
    auto ctx = Call(c.method, c.path, c.header);
    EXPECT_EQ(ctx.res.status, 200) << c.name << " " << ctx.res.body;
    EXPECT_EQ(json::parse(ctx.res.body), c.want) << c.name;
  }
}

// getAuthUserID accepts several stored number types: fractions are cut off (42.9 gives 42), the
// largest uint64 value passes unchanged, and negative numbers, text and an empty std::any all give
// 0.
TEST(Identity, ReadsEveryNumberForm) {
  struct Case {
    const char* name;
    std::any value;
    std::uint64_t want;
  };
  const std::vector<Case> cases = {
      {"float with fraction", 42.9, 42},
      {"uint64", std::uint64_t{18'446'744'073'709'551'615u}, 18'446'744'073'709'551'615u},
      {"int64", std::int64_t{7}, 7},
      {"int", 8, 8},
      {"negative int", -1, 0},
      {"negative float", -3.0, 0},
      {"text", std::string("12"), 0},
      {"empty", std::any(), 0},
  };
  for (const auto& c : cases) {
    httpx::Context ctx;
    ctx.Set(middleware::kUserIDKey, c.value);
    EXPECT_EQ(middleware::getAuthUserID(ctx), c.want) << c.name;
  }
  // A context with no stored keys at all gives 0 and "", the same values the open route echoes.
  httpx::Context none;
  EXPECT_EQ(middleware::getAuthUserID(none), 0u);
  EXPECT_EQ(middleware::getAuthRole(none), "");
  // The role is stored here as a json string, not as std::string, and it still reads as empty.
  none.Set(middleware::kRoleKey, json("admin"));
  EXPECT_EQ(middleware::getAuthRole(none), "");  // only text counts
}

}  // namespace
