// An import creates the levels, programs and classes its rows need in the same
// transaction as the rows: when the database refuses a later row, nothing the
// import made is left behind. The refusal comes from a trigger the test puts on
// the table, so it happens inside PostgreSQL, after the server's own checks.

#include <gtest/gtest.h>

#include "tests/integration/people_fixture.h"
#include "tests/support/live_server.h"
#include "tests/support/sql.h"

namespace {

using nlohmann::json;

class ImportsAtomicTest : public testsupport::LiveServerTest {
 protected:
  static void SetUpTestSuite() {
    LiveServerTest::SetUpTestSuite();
    testsupport::Query(*db_,
                       "CREATE FUNCTION refuse_marked_rows() RETURNS trigger AS $$ BEGIN "
                       "IF NEW.name = 'Gagal DB' THEN RAISE EXCEPTION 'baris ditolak oleh basis data'; END IF; "
                       "RETURN NEW; END $$ LANGUAGE plpgsql");
    for (const char* table : {"students", "subjects"}) {
      testsupport::Query(*db_, std::string("CREATE TRIGGER refuse_marked BEFORE INSERT OR UPDATE ON ") + table +
                                   " FOR EACH ROW EXECUTE FUNCTION refuse_marked_rows()");
    }
  }
  static testsupport::HttpResponse Import(const std::string& path, const std::string& bytes) {
    return Client(testsupport::StaffToken("admin"))
        .PostMultipart(path, {{"file", bytes, "data.xlsx", "application/octet-stream"}});
  }
  // Levels, programs and classes as one text, to compare before and after.
  static std::string MasterData() {
    return testsupport::One(*db_, "SELECT string_agg(code || '/' || name, ',' ORDER BY id) FROM levels") + "#" +
           testsupport::One(*db_, "SELECT string_agg(code || '/' || name, ',' ORDER BY id) FROM programs") + "#" +
           testsupport::One(*db_, "SELECT string_agg(code || '/' || name, ',' ORDER BY id) FROM groups");
  }
};

TEST_F(ImportsAtomicTest, AStudentImportThatFailsAtTheDatabaseLeavesNoLevelProgramOrClass) {
  const json header = {"Username", "Nama Lengkap", "Password", "Level", "Program", "Group"};
  const json good = {"ATOM-1", "Ani", "sandi-1", "10", "Teknik Nuklir", "1"};
  const json other_class = {"ATOM-2", "Budi", "sandi-2", "11", "Teknik Antariksa", "2"};
  const json refused = {"ATOM-3", "Gagal DB", "sandi-3", "10", "Teknik Nuklir", "1"};

  const std::string before = MasterData();
  auto res = Import("/api/admin/master/students/import", peopletest::Workbook({header, good, other_class, refused}));
  EXPECT_GE(res.status, 400) << res.body;
  EXPECT_EQ(MasterData(), before);
  EXPECT_EQ(testsupport::Count(*db_, "SELECT count(*) FROM students WHERE student_id LIKE 'ATOM-%'"), 0);

  // Without the refused row the same workbook creates them all: the rows above
  // really needed new levels, programs and classes.
  res = Import("/api/admin/master/students/import", peopletest::Workbook({header, good, other_class}));
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.Json()["data"]["created"], 2) << res.body;
  EXPECT_NE(MasterData(), before);
  EXPECT_EQ(testsupport::Count(*db_,
                               "SELECT count(*) FROM students s JOIN groups g ON g.id = s.group_id "
                               "JOIN programs p ON p.id = s.program_id WHERE s.student_id LIKE 'ATOM-%'"),
            2);
}

TEST_F(ImportsAtomicTest, ASubjectRowThatFailsAtTheDatabaseLeavesNoProgram) {
  const long long programs = testsupport::Count(*db_, "SELECT count(*) FROM programs");
  auto res = Import("/api/admin/master/subjects/import",
                    peopletest::Workbook({{"Kode", "Nama", "Kategori", "Program"},
                                          {"FIS", "Fisika", "Wajib", "Program Lolos"},
                                          {"GGL", "Gagal DB", "Wajib", "Program Gagal"}}));
  EXPECT_LT(res.status, 500) << res.body;
  // The good row and its program are in; the refused row made nothing.
  EXPECT_EQ(testsupport::Count(*db_, "SELECT count(*) FROM subjects WHERE name = 'Fisika'"), 1);
  EXPECT_EQ(testsupport::Count(*db_, "SELECT count(*) FROM subjects WHERE name = 'Gagal DB'"), 0);
  EXPECT_EQ(testsupport::Count(*db_, "SELECT count(*) FROM programs"), programs + 1);
  EXPECT_EQ(testsupport::Count(*db_, "SELECT count(*) FROM programs WHERE name ILIKE '%gagal%'"), 0);
}

}  // namespace
