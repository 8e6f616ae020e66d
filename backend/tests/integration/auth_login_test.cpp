// Staff and student login through the running server.

#include <gtest/gtest.h>

#include "internal/service/auth/token.h"
#include "internal/service/auth/token_epoch.h"
#include "internal/utils/crypto/password.h"
#include "tests/support/live_server.h"

namespace {

using nlohmann::json;
using ojson = nlohmann::ordered_json;

// Fixture for the login tests. SetUpTestSuite inserts the rows once for the whole suite, so every
// test sees the same accounts, and a test that changes a row affects the tests after it.
class LoginTest : public testsupport::LiveServerTest {
 protected:
  static void SetUpTestSuite() {
    // The base suite setup runs first so that the server and db_ used below exist.
    LiveServerTest::SetUpTestSuite();

    // One hash serves both staff rows and the students P002 and P003, so "guru-pass" is the
    // password for each of their hashes.
    const std::string hash = crypto::HashPassword("guru-pass");
    // Seeds an active teacher and an operator, then disables the operator. Group 50 is attached
    // only to P001. The students cover a plain password only (P001, P005, P006), a hash only
    // (P002), both (P003), neither (P004), a blocked account (P005) and a plain password beyond
    // ASCII (P006).
    db_->Exec(
        "INSERT INTO users (name, email, password_hash, role, is_active) VALUES "
        "('Bu Guru', 'guru@sekolah.id', '" +
        hash +
        "', 'guru', true),"
        "('Pak Lama', 'lama@sekolah.id', '" +
        hash +
        "', 'operator', true);"
        "UPDATE users SET is_active = false WHERE email = 'lama@sekolah.id';"
        "INSERT INTO levels (id, code, name) VALUES (50, 'L50', 'Kelas 50') ON CONFLICT DO NOTHING;"
        "INSERT INTO groups (id, level_id, code, name) VALUES (50, 50, 'A', 'XII IPA 9');"
        "INSERT INTO students (student_id, name, password_hash, password_plain, group_id, room_name, session_name, "
        "photo_path) VALUES ('P001', 'Ani', '', 'plain-1', 50, 'R.1', 'Sesi 2', '/uploads/photos/students/a.jpg');"
        "INSERT INTO students (student_id, name, password_hash, password_plain, room_name, session_name) VALUES "
        "('P002', 'Budi', '" +
        hash +
        "', '', '', ''),"
        "('P003', 'Cici', '" +
        hash +
        "', 'plain-3', '', ''),"
        "('P004', 'Dedi', '', '', '', '');"
        "INSERT INTO students (student_id, name, password_hash, password_plain, status, blocked_reason) VALUES "
        "('P005', 'Eka', '', 'plain-5', 'blocked', 'Menyontek');"
        "INSERT INTO students (student_id, name, password_hash, password_plain) VALUES "
        "('P006', 'Fajar', '', 'sandi-é✓');");
  }
  // Shorthand for posting a JSON body with the base class's client.
  static testsupport::HttpResponse Post(const std::string& path, const json& body) { return Client().Post(path, body); }
};

// Current time in Unix milliseconds, by the same conversion the issue-time claim uses, so a
// token's issue time can be bracketed.
long long UnixMillisNow() { return auth::UnixMillis(model::Now()); }

// Returns the middle, payload segment of a token shaped "h.p.s": dot1 is 1, dot2 is 3, and
// substr(2, 1) is "p". The token must have exactly the three segments.
json Claims(const std::string& token) {
  auto dot1 = token.find('.');
  auto dot2 = token.rfind('.');
  return json::parse(*auth::Base64URLDecode(token.substr(dot1 + 1, dot2 - dot1 - 1)));
}

TEST_F(LoginTest, StaffLoginAnswersWithTokenAndAccount) {
  // before and after bracket the request, so an issue time stamped while the server handles it
  // must fall between them.
  const long long before = UnixMillisNow();
  auto res = Post("/api/auth/admin/login", {{"email", "guru@sekolah.id"}, {"password", "guru-pass"}});
  const long long after = UnixMillisNow();
  ASSERT_EQ(res.status, 200) << res.body;

  auto body = ojson::parse(res.body);
  const std::string token = body["data"]["token"];
  // The token is replaced with "T" so that the rest of the body, in its key order, can be compared
  // as one string.
  body["data"]["token"] = "T";
  const auto id = body["data"]["user"]["id"].get<std::uint64_t>();
  EXPECT_EQ(body.dump(),
            ojson::parse(R"({"status":"success","message":"Login successful","data":{"token":"T",)"
                         R"("user":{"id":)" +
                         std::to_string(id) + R"(,"name":"Bu Guru","email":"guru@sekolah.id","role":"guru"}}})")
                .dump());

  const json claims = Claims(token);
  EXPECT_EQ(claims.size(), 4u);  // sub, role, exp and the issue time
  EXPECT_EQ(claims["sub"], id);
  EXPECT_EQ(claims["role"], "guru");
  // The issue time to the millisecond, the expiry in whole seconds.
  EXPECT_GE(auth::IssuedAtMillis(claims), before);
  EXPECT_LE(auth::IssuedAtMillis(claims), after);
  // exp is in whole seconds, so each bracket is divided by 1000 and a day is added: before = 5000
  // ms gives a lower bound of 5 + 86400 = 86405.
  EXPECT_GE(claims["exp"].get<long long>(), before / 1000 + 24 * 3600);
  EXPECT_LE(claims["exp"].get<long long>(), after / 1000 + 24 * 3600);
  // Only the staff secret verifies the token; refusal under the student secret shows that the two
  // logins sign with different keys.
  EXPECT_TRUE(auth::VerifyToken(token, "test-staff-secret", model::Now()));
  EXPECT_FALSE(auth::VerifyToken(token, "test-student-secret", model::Now()));

  // A successful staff login stamps both last_login_at and updated_at on the account's row.
  auto stamped = db_->db().Run([&](pqxx::nontransaction& n) {
    return n.exec_params("SELECT last_login_at IS NOT NULL, updated_at IS NOT NULL FROM users WHERE id = $1", id);
  });
  EXPECT_TRUE(stamped[0][0].as<bool>());
  EXPECT_TRUE(stamped[0][1].as<bool>());

  // The token opens the staff routes.
  testsupport::HttpClient client(server_->base_url());
  client.SetToken(token);
  EXPECT_EQ(client.Get("/api/admin/master/settings").status, 200);
}

TEST_F(LoginTest, StaffLoginRefusals) {
  struct Case {
    const char* name;
    std::string body;
    int status;
    const char* message;
  };
  // Every credential failure shares one message. E-mail matching is case-sensitive, and "account
  // is disabled" is only told to a caller who gave the right password. Validation failures answer
  // 400, with several sentences joined by ", ".
  const std::vector<Case> cases = {
      {"wrong password", R"({"email":"guru@sekolah.id","password":"nope"})", 401, "invalid email or password"},
      {"unknown e-mail", R"({"email":"siapa@sekolah.id","password":"guru-pass"})", 401, "invalid email or password"},
      {"e-mail in other case", R"({"email":"Guru@sekolah.id","password":"guru-pass"})", 401,
       "invalid email or password"},
      {"disabled, right password", R"({"email":"lama@sekolah.id","password":"guru-pass"})", 401, "account is disabled"},
      // A wrong password never learns that the account is disabled.
      {"disabled, wrong password", R"({"email":"lama@sekolah.id","password":"nope"})", 401,
       "invalid email or password"},
      {"missing fields", R"({})", 400, "Email wajib diisi, Password wajib diisi"},
      {"bad e-mail form", R"({"email":"guru","password":"x"})", 400, "Format email pada Email tidak valid"},
      {"password of the wrong kind", R"({"email":"guru@sekolah.id","password":123})", 400,
       "Format data untuk 'password' tidak sesuai (diharapkan teks)"},
      {"not JSON", "email=guru", 400, "Format data JSON tidak valid"},
  };
  testsupport::HttpClient client(server_->base_url());
  for (const auto& c : cases) {
    // PostRaw sends the body verbatim, so non-JSON text and a numeric password reach the server
    // unaltered.
    auto res = client.PostRaw("/api/auth/admin/login", c.body, "application/json");
    EXPECT_EQ(res.status, c.status) << c.name;
    // A refusal body holds exactly status and message, with no data key.
    EXPECT_EQ(res.Json(), (json{{"status", "fail"}, {"message", c.message}})) << c.name;
  }
}

TEST_F(LoginTest, StudentLoginAnswersWithParticipantData) {
  auto res = Post("/api/auth/student/login", {{"student_id", "P001"}, {"password", "plain-1"}});
  ASSERT_EQ(res.status, 200) << res.body;
  auto body = ojson::parse(res.body);
  const std::string token = body["data"]["token"];
  const auto id = body["data"]["student"]["id"].get<std::uint64_t>();
  body["data"]["token"] = "T";
  // Both nis and participant_id carry the student code. participant_group is the group's name, and
  // room, session and photo_url come from the row.
  EXPECT_EQ(body.dump(),
            ojson::parse(R"({"status":"success","message":"Student login successful","data":{"token":"T",)"
                         R"("student":{"id":)" +
                         std::to_string(id) +
                         R"(,"name":"Ani","nis":"P001","participant_group":"XII IPA 9","participant_id":"P001",)"
                         R"("photo_url":"/uploads/photos/students/a.jpg","room":"R.1","session":"Sesi 2"}}})")
                .dump());
  const json claims = Claims(token);
  EXPECT_EQ(claims.size(), 4u);
  EXPECT_EQ(claims["role"], "student");
  EXPECT_EQ(claims["sub"], id);
  EXPECT_TRUE(auth::VerifyToken(token, "test-student-secret", model::Now()));

  // A successful student login sets current_activity to "online" and stamps last_activity.
  auto row = db_->db().Run([&](pqxx::nontransaction& n) {
    return n.exec_params("SELECT current_activity, last_activity IS NOT NULL FROM students WHERE id = $1", id);
  });
  EXPECT_EQ(row[0][0].as<std::string>(), "online");
  EXPECT_TRUE(row[0][1].as<bool>());

  // A staff route refuses the student token: the keys differ.
  testsupport::HttpClient client(server_->base_url());
  client.SetToken(token);
  auto refused = client.Get("/api/admin/master/settings");
  // The staff route answers 401 with the token message, because it cannot verify a token signed
  // with the student key.
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.Json()["message"], "Invalid or expired token");
}

TEST_F(LoginTest, StudentPasswordsAndRefusals) {
  struct Case {
    const char* name;
    std::string code, password;
    int status;
    const char* message;  // nullptr: success
  };
  // When a plain password is set it is the only one that counts, and the hash is ignored. With
  // neither set, an empty password fails validation with 400 and any other password is refused
  // with 401. Being blocked is revealed only with the right password. The non-ASCII cases compare
  // the exact bytes.
  const std::vector<Case> cases = {
      {"hash only, right password", "P002", "guru-pass", 200, nullptr},
      {"plain set: the hash's password does not count", "P003", "guru-pass", 401, "invalid student code or password"},
      {"plain set: the plain password counts", "P003", "plain-3", 200, nullptr},
      {"neither plain nor hash", "P004", "", 400, "Password wajib diisi"},
      {"neither plain nor hash, any password", "P004", "x", 401, "invalid student code or password"},
      {"unknown code", "P999", "x", 401, "invalid student code or password"},
      {"blocked, right password", "P005", "plain-5", 401, "account is blocked: Menyontek"},
      {"blocked, wrong password", "P005", "nope", 401, "invalid student code or password"},
      {"plain password beyond ASCII", "P006", "sandi-é✓", 200, nullptr},
      {"plain password beyond ASCII, wrong", "P006", "sandi-e✓", 401, "invalid student code or password"},
  };
  // Reads one student's state as "activity:stamped", for example "online:true" or "offline:false".
  auto activity = [&](const std::string& code) {
    return db_->db().Run([&](pqxx::nontransaction& n) {
      return n
          .exec_params(
              "SELECT current_activity || ':' || (last_activity IS NOT NULL)::text FROM students "
              "WHERE student_id = $1",
              code)[0][0]
          .as<std::string>();
    });
  };
  for (const auto& c : cases) {
    // Resets every student before each case, so an earlier success cannot make a later refusal
    // look online.
    db_->Exec("UPDATE students SET current_activity = 'offline', last_activity = NULL");
    auto res = Post("/api/auth/student/login", {{"student_id", c.code}, {"password", c.password}});
    EXPECT_EQ(res.status, c.status) << c.name << " " << res.body;
    if (c.message) {
      EXPECT_EQ(res.Json(), (json{{"status", "fail"}, {"message", c.message}})) << c.name;
    }
    // Only a login that succeeds marks the student online.
    if (c.code != "P999") EXPECT_EQ(activity(c.code), c.status == 200 ? "online:true" : "offline:false") << c.name;
  }

  // No class, empty room and session.
  auto res = Post("/api/auth/student/login", {{"student_id", "P002"}, {"password", "guru-pass"}});
  auto student = res.Json()["data"]["student"];
  EXPECT_EQ(student["participant_group"], "Tanpa Rombel");
  EXPECT_EQ(student["room"], "-");
  EXPECT_EQ(student["session"], "-");
  EXPECT_EQ(student["photo_url"], "");

  // An empty body fails both fields at once, and the messages are joined in field order.
  auto missing = Post("/api/auth/student/login", json::object());
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(missing.Json()["message"], "NIS / Username Siswa wajib diisi, Password wajib diisi");
}

}  // namespace
