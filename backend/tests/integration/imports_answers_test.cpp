// What the student and staff imports answer: unreadable workbooks are the
// sender's fault, and a student import tells created rows from updated ones.

#include <gtest/gtest.h>

#include "tests/support/live_server.h"
#include "tests/support/sql.h"

namespace {

using nlohmann::json;

// Every request here uses an admin staff token. Import sends the bytes as one multipart field
// named file, with an .xlsx name but a generic content type, so the server must judge the content
// by itself.
class ImportAnswersTest : public testsupport::LiveServerTest {
 protected:
  static testsupport::HttpClient Admin() { return Client(testsupport::StaffToken("admin")); }
  static testsupport::HttpResponse Import(const std::string& path, const std::string& bytes) {
    return Admin().PostMultipart(path, {{"file", bytes, "data.xlsx", "application/octet-stream"}});
  }
};

// The two import routes word the same read failure differently: the student route puts a prefix
// before the reader's message, and the staff route returns it bare. Both must answer 400 rather
// than a server error.
TEST_F(ImportAnswersTest, AnUnreadableWorkbookIsABadRequest) {
  struct Case {
    const char* path;
    const char* message;
  };
  for (const Case& c :
       {Case{"/api/admin/master/students/import", "Gagal memproses data excel: gagal membaca file excel"},
        Case{"/api/admin/users/import", "gagal membaca file excel"}}) {
    SCOPED_TRACE(c.path);
    // Plain text that no workbook reader can open.
    auto res = Import(c.path, "bukan berkas excel");
    EXPECT_EQ(res.status, 400) << res.body;
    EXPECT_EQ(res.Json()["message"], c.message);
  }
}

// The downloaded template is sent back as the import, so these counts hold only if its rows come
// to one student. The second import of the same bytes matches the stored row, so the counts flip
// to created 0 and updated 1, and the table still holds one student.
TEST_F(ImportAnswersTest, AStudentImportTellsCreatedFromUpdated) {
  auto tpl = Admin().Get("/api/admin/master/students/template");
  ASSERT_EQ(tpl.status, 200);
  auto first = Import("/api/admin/master/students/import", tpl.body);
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(first.Json()["data"]["imported"], 1);
  EXPECT_EQ(first.Json()["data"]["created"], 1);
  EXPECT_EQ(first.Json()["data"]["updated"], 0);
  auto again = Import("/api/admin/master/students/import", tpl.body);
  ASSERT_EQ(again.status, 200) << again.body;
  EXPECT_EQ(again.Json()["data"]["created"], 0);
  EXPECT_EQ(again.Json()["data"]["updated"], 1);
  EXPECT_EQ(testsupport::One(*db_, "SELECT count(*) FROM students"), "1");
}

// A 300-character code is refused with an error status, and the body must not carry PostgreSQL's
// own error text, such as the column type name or the ERROR keyword.
TEST_F(ImportAnswersTest, AValueLongerThanItsColumnIsNoDatabaseText) {
  auto res = Admin().Post("/api/admin/master/levels", {{"code", std::string(300, 'K')}, {"name", "Panjang"}});
  EXPECT_GE(res.status, 400) << res.body;
  EXPECT_EQ(res.body.find("character varying"), std::string::npos) << res.body;
  EXPECT_EQ(res.body.find("ERROR"), std::string::npos) << res.body;
}

}  // namespace
