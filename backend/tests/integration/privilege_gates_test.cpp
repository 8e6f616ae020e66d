// The privilege table decides on the server for students, the institution
// profile and the staff list by role, as it does for classes and subjects.

#include <gtest/gtest.h>

#include "tests/support/live_server.h"
#include "tests/support/sql.h"

namespace {

using nlohmann::json;

// Suite for the role gate on the student, institution and staff-list routes; its seed rows are
// written once and shared by every test below, so anything a test changes stays for the tests
// after it.
class PrivilegeGateTest : public testsupport::LiveServerTest {
 protected:
  static void SetUpTestSuite() {
    LiveServerTest::SetUpTestSuite();
    // S01 gets a known plain password so that answers can be searched for it; level 70 and group
    // 70 are the ids the student create in the photo test refers to.
    db_->Exec(
        "INSERT INTO students (student_id, name, password_hash, password_plain, room_name, session_name) VALUES "
        "('S01', 'Ani', '', 'rahasia-ani', '', '');"
        "INSERT INTO levels (id, code, name) VALUES (70, 'L70', 'Kelas 70');"
        "INSERT INTO groups (id, level_id, code, name) VALUES (70, 70, 'A', 'Rombel 70');");
  }
};

TEST_F(PrivilegeGateTest, AGuruWithDefaultPrivilegesIsRefused) {
  auto guru = Client(testsupport::StaffToken("guru"));
  // The student routes take the numeric row id, not the student_id code, so the id is read from
  // the table.
  const std::string id = testsupport::One(*db_, "SELECT id FROM students WHERE student_id = 'S01'");
  // The braced list sends all nine requests before the loop checks any answer, so the create,
  // update and delete calls reach the server whatever the earlier ones returned.
  for (auto res : {guru.Get("/api/admin/master/students"), guru.Get("/api/admin/master/students/" + id),
                   guru.Get("/api/admin/master/students/export"), guru.Get("/api/admin/master/students/template"),
                   guru.Post("/api/admin/master/students", {{"student_id", "S02"}, {"name", "Budi"}}),
                   guru.Put("/api/admin/master/students/" + id, {{"name", "Diubah"}}),
                   guru.Delete("/api/admin/master/students/" + id),
                   guru.PutMultipart("/api/admin/master/institution", {{"name", "Sekolah Palsu"}}),
                   guru.Get("/api/admin/users/role/guru")}) {
    EXPECT_EQ(res.status, 403) << res.body;
    // A refusal must carry no student data, and the plain password is the marker looked for.
    EXPECT_EQ(res.body.find("rahasia-ani"), std::string::npos);
  }
  // This runs after every request: the name still being the seeded one shows that the refused
  // update and delete left S01 in place.
  EXPECT_EQ(testsupport::One(*db_, "SELECT name FROM students WHERE student_id = 'S01'"), "Ani");
  EXPECT_EQ(testsupport::One(*db_, "SELECT count(*) FROM institutions WHERE name = 'Sekolah Palsu'"), "0");

  // The privilege given, the same routes answer.
  db_->Exec(
      "INSERT INTO md_role_permissions (role, config) VALUES ('guru', '{\"students\": true, \"institution\": true, "
      "\"users\": true}') ON CONFLICT (role) DO UPDATE SET config = EXCLUDED.config");
  // The upsert replaces guru's stored map whether or not a row exists, and the row is left in
  // place for the rest of the suite.
  EXPECT_EQ(guru.Get("/api/admin/master/students").status, 200);
  EXPECT_EQ(guru.Get("/api/admin/users/role/guru").status, 200);
  EXPECT_EQ(guru.PutMultipart("/api/admin/master/institution", {{"name", "Sekolah Baru"}}).status, 200);
}

TEST_F(PrivilegeGateTest, AnOperatorKeepsItsDefaultAccess) {
  auto op = Client(testsupport::StaffToken("operator"));
  // No stored row exists for operator, so this rests on its default map alone.
  EXPECT_EQ(op.Get("/api/admin/master/students").status, 200);
  EXPECT_EQ(op.Get("/api/admin/master/institution").status, 200);
}

TEST_F(PrivilegeGateTest, APhotoPathIsNeverTakenFromTheBody) {
  auto admin = Client(testsupport::StaffToken("admin"));
  db_->Exec(
      "INSERT INTO students (student_id, name, password_hash, password_plain, room_name, session_name, photo_path) "
      "VALUES ('S10', 'Cici', '', 'x', '', '', '/uploads/photos/students/cici.jpg')");
  const std::string id = testsupport::One(*db_, "SELECT id FROM students WHERE student_id = 'S10'");
  // A traversal, a script address and another student's plausible path. Each update still answers
  // 200, but the stored path stays the seeded one.
  for (const std::string path : {"../../etc/passwd", "javascript:alert(1)", "/uploads/photos/students/ani.jpg"}) {
    SCOPED_TRACE(path);
    auto res = admin.Put("/api/admin/master/students/" + id, {{"name", "Cici"}, {"photo_path", path}});
    EXPECT_EQ(res.status, 200) << res.body;
    EXPECT_EQ(testsupport::One(*db_, "SELECT photo_path FROM students WHERE id = " + id),
              "/uploads/photos/students/cici.jpg");
  }
  auto made = admin.Post("/api/admin/master/students", {{"student_id", "S11"},
                                                        {"name", "Dodi"},
                                                        {"password", "pw-dodi"},
                                                        {"level_id", 70},
                                                        {"group_id", 70},
                                                        {"photo_path", "javascript:x"}});
  EXPECT_EQ(made.status, 201) << made.body;
  // The create answers 201 but stores an empty photo path instead of the sent one.
  EXPECT_EQ(testsupport::One(*db_, "SELECT photo_path FROM students WHERE student_id = 'S11'"), "");
}

}  // namespace
