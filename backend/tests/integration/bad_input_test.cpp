// Input the database cannot hold is the sender's fault: a NUL character in any
// text of a body, or a value longer than its column, is a 400 with a sentence,
// never a 500 with database text, and nothing is written (a NUL is never cut
// off silently either).

#include <gtest/gtest.h>

#include "tests/support/live_server.h"
#include "tests/support/server.h"
#include "tests/support/sql.h"

namespace {

using nlohmann::json;

// Shared fixture: one level, group and student are seeded once for the whole suite, so each test
// looks up their ids again by code or name rather than holding them.
class BadInputTest : public testsupport::LiveServerTest {
 protected:
  // The base setup runs first so db_ exists. The inserts must stay in this order: the group finds
  // its level by code 'X', and the student joins both by code and name.
  static void SetUpTestSuite() {
    LiveServerTest::SetUpTestSuite();
    auto& db = *db_;
    testsupport::Query(db, "INSERT INTO levels (code, name) VALUES ('X', 'Sepuluh')");
    testsupport::Query(db,
                       "INSERT INTO groups (code, name, level_id) SELECT '1', 'X 1', id FROM levels WHERE code = 'X'");
    // The student is stored with an empty hash and the plain password 'rahasia', the one the
    // student login cases and the control login send.
    testsupport::Query(db,
                       "INSERT INTO students (student_id, name, password_hash, password_plain, level_id, group_id) "
                       "SELECT 'S-1', 'Siswa Satu', '', 'rahasia', l.id, g.id FROM levels l, groups g "
                       "WHERE l.code = 'X' AND g.name = 'X 1'");
  }
  static testsupport::HttpClient Admin() { return Client(testsupport::StaffToken("admin")); }
  // Returns the query's single value as text; it fetches ids for splicing into bodies and the
  // pieces of Snapshot.
  static std::string Id(const std::string& sql) { return testsupport::One(*db_, sql); }
  static testsupport::HttpResponse Send(const std::string& method, const std::string& path, const std::string& body,
                                        const std::string& token) {
    auto c = Client(token);
    return c.Request(method, path, body, {{"Content-Type", "application/json"}});
  }
  // What the database holds that the refused requests could have changed.
  static std::string Snapshot() {
    // Each table is flattened into one string, ordered by id or key and joined with '#'. Equal
    // strings before and after therefore mean no refused request changed a name, email, password,
    // setting or level.
    return Id("SELECT string_agg(name || '|' || email || '|' || password_hash, ',' ORDER BY id) FROM users") + "#" +
           Id("SELECT string_agg(student_id || '|' || name || '|' || password_plain, ',' ORDER BY id) FROM "
              "students") +
           "#" + Id("SELECT string_agg(key || '|' || value, ',' ORDER BY key) FROM app_settings") + "#" +
           Id("SELECT string_agg(code || '|' || name, ',' ORDER BY id) FROM levels");
  }
};

TEST_F(BadInputTest, ANulInAnyTextOfABodyIsRefusedAndNothingIsWritten) {
  const std::string admin = testsupport::StaffToken("admin");
  const std::string student = Id("SELECT id FROM students WHERE student_id = 'S-1'");
  const std::string level = Id("SELECT id FROM levels WHERE code = 'X'");
  const std::string group = Id("SELECT id FROM groups WHERE name = 'X 1'");
  struct Case {
    const char* what;
    std::string method, path, body, token, field;
  };
  // Bodies are written by hand: "\u0000" is how JSON carries a NUL.
  const std::vector<Case> cases = {
      {"staff login, password", "POST", "/api/auth/admin/login",
       R"({"email":"admin@sekolah.local","password":"admin-test-password\u0000x"})", "", "password"},
      {"student login, login code", "POST", "/api/auth/student/login",
       R"({"student_id":"S-1\u0000x","password":"rahasia"})", "", "student_id"},
      {"student login, password", "POST", "/api/auth/student/login",
       R"({"student_id":"S-1","password":"rahasia\u0000x"})", "", "password"},
      {"staff create, password", "POST", "/api/admin/users",
       R"({"name":"Guru","email":"guru.nul@sekolah.id","role":"guru","password":"abc\u0000def"})", admin, "password"},
      {"staff create, name", "POST", "/api/admin/users",
       R"({"name":"Gu\u0000ru","email":"guru.nul@sekolah.id","role":"guru","password":"abcdef"})", admin, "name"},
      {"own password change", "PUT", "/api/admin/users/1",
       R"({"password":"baru\u0000","current_password":"admin-test-password"})", admin, "password"},
      {"student create, password", "POST", "/api/admin/master/students",
       R"({"student_id":"S-2","name":"Dua","password":"a\u0000b","level_id":)" + level + R"(,"group_id":)" + group +
           "}",
       admin, "password"},
      {"student update, name", "PUT", "/api/admin/master/students/" + student,
       R"({"student_id":"S-1","name":"Satu\u0000","password":"rahasia","level_id":)" + level + R"(,"group_id":)" +
           group + "}",
       admin, "name"},
      {"settings, value", "PUT", "/api/admin/master/settings", R"({"app_name":"Se\u0000kolah"})", admin, "app_name"},
      {"settings, key", "PUT", "/api/admin/master/settings", R"({"app_\u0000name":"Sekolah"})", admin, "app_"},
      {"level, in a list of texts too", "POST", "/api/admin/master/levels", R"({"code":"XI","name":"Se\u0000belas"})",
       admin, "name"},
  };
  // Taken once before every case and compared after the loop, so a write by any single case shows
  // up.
  const std::string before = Snapshot();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto res = Send(c.method, c.path, c.body, c.token);
    // ASSERT stops at the first status that is not 400, so the message check never reads an
    // unexpected body.
    ASSERT_EQ(res.status, 400) << res.body;
    EXPECT_EQ(res.Json()["message"],
              "Format data untuk '" + c.field + "' tidak sesuai (teks tidak boleh berisi karakter NUL)");
  }
  EXPECT_EQ(Snapshot(), before);
  // The same requests without the NUL still work.
  auto ok = Send("POST", "/api/auth/student/login", R"({"student_id":"S-1","password":"rahasia"})", "");
  EXPECT_EQ(ok.status, 200) << ok.body;
  ok = Send("POST", "/api/admin/master/levels", R"({"code":"XI","name":"Sebelas \u00e9"})", admin);
  EXPECT_EQ(ok.status, 201) << ok.body;
  EXPECT_EQ(Id("SELECT name FROM levels WHERE code = 'XI'"), "Sebelas \xC3\xA9");
}

TEST_F(BadInputTest, AFormFieldWithANulIsRefusedToo) {
  const std::string level = Id("SELECT id FROM levels WHERE code = 'X'");
  const std::string group = Id("SELECT id FROM groups WHERE name = 'X 1'");
  // In a URL-encoded form, %00 decodes to NUL, so the same refusal must come from the form path.
  auto res = Admin().Request("POST", "/api/admin/master/students",
                             "student_id=S-3&name=Tiga%00Palsu&password=abc&level_id=" + level + "&group_id=" + group,
                             {{"Content-Type", "application/x-www-form-urlencoded"}});
  ASSERT_EQ(res.status, 400) << res.body;
  EXPECT_EQ(res.Json()["message"], "Format data untuk 'name' tidak sesuai (teks tidak boleh berisi karakter NUL)");
  // A count of zero shows the refused student was not created.
  EXPECT_EQ(testsupport::Count(*db_, "SELECT count(*) FROM students WHERE student_id = 'S-3'"), 0);

  // The institution profile reads its form fields itself.
  const std::string profile = Id("SELECT string_agg(name || '|' || city, ',') FROM institutions");
  // The explicit length 6 keeps the embedded NUL; the C-string constructor would stop at it and
  // send only "Gar".
  res = Admin().PutMultipart("/api/admin/master/institution",
                             {{"name", "Sekolah Baru"}, {"city", std::string("Gar\0ut", 6)}, {"header", ""}});
  ASSERT_EQ(res.status, 400) << res.body;
  EXPECT_EQ(res.Json()["message"], "Format data untuk 'city' tidak sesuai (teks tidak boleh berisi karakter NUL)");
  // Comparing name and city before and after shows the multipart update wrote nothing, including
  // the new name.
  EXPECT_EQ(Id("SELECT string_agg(name || '|' || city, ',') FROM institutions"), profile);
}

TEST_F(BadInputTest, AValueLongerThanItsColumnIsABadRequestWithASentence) {
  const std::string level = Id("SELECT id FROM levels WHERE code = 'X'");
  const std::string group = Id("SELECT id FROM groups WHERE name = 'X 1'");
  // 300 characters, which the test takes to be longer than each of the three columns it targets.
  const std::string long_text(300, 'k');
  struct Case {
    const char* what;
    std::string method, path;
    json body;
  };
  // Bodies are built with nlohmann::json rather than by hand, and the level and group ids are
  // converted with stoull so they are sent as numbers.
  const std::vector<Case> cases = {
      {"level code", "POST", "/api/admin/master/levels", {{"code", long_text}, {"name", "Panjang"}}},
      {"student login code",
       "POST",
       "/api/admin/master/students",
       {{"student_id", long_text},
        {"name", "Panjang"},
        {"password", "abcdef"},
        {"level_id", std::stoull(level)},
        {"group_id", std::stoull(group)}}},
      {"staff name",
       "POST",
       "/api/admin/users",
       {{"name", long_text}, {"email", "panjang@sekolah.id"}, {"role", "guru"}, {"password", "abcdef"}}},
  };
  const std::string before = Snapshot();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto res = Admin().Request(c.method, c.path, c.body.dump(), {{"Content-Type", "application/json"}});
    EXPECT_EQ(res.status, 400) << res.body;
    // Only a substring is searched for, so the message may carry more text around the sentence.
    EXPECT_NE(res.Json()["message"].get<std::string>().find("Data yang dimasukkan terlalu panjang untuk kolomnya."),
              std::string::npos)
        << res.body;
    // The database's column type name must not leak into the response.
    EXPECT_EQ(res.body.find("character varying"), std::string::npos) << res.body;
  }
  EXPECT_EQ(Snapshot(), before);
}

}  // namespace
