// Student workbooks (template, export, import) and the photo archive, through
// the running server.

#include <map>
#include <regex>
#include <set>

#include "internal/utils/xlsx/reader.h"
#include "tests/integration/people_fixture.h"
#include "tests/support/live_server.h"

namespace {

using namespace peopletest;
namespace fs = std::filesystem;

// Fixture shared by every test below: one live server serves the whole suite, the database is not
// reset between tests, and so most checks compare counts or snapshots taken just before an action
// rather than fixed totals.
class StudentWorkbookTest : public PeopleTest {
 protected:
  // The operator user is created once, before any test runs; its id is kept in the static field so
  // the class-scope tests can grant it groups and mint its token.
  static void SetUpTestSuite() {
    StartServer();
    operator_id_ = MakeUser("Operator Kelas", "opk@sekolah.id", "operator");
  }
  // Stops the server started in SetUpTestSuite, once after the last test of the suite.
  static void TearDownTestSuite() { StopServer(); }

  // Sends the bytes as the multipart field "file", which the import endpoint looks for; the token
  // defaults to the admin's, and operator tests pass their own to check class limits.
  static testsupport::HttpResponse Import(const std::string& bytes, const std::string& token = admin_token_) {
    return Client(token).PostMultipart("/api/admin/master/students/import",
                                       {{"file", bytes, "siswa.xlsx", "application/octet-stream"}});
  }
  // Same shape as Import but for the photo archive endpoint; the field is again named "file".
  static testsupport::HttpResponse UploadZip(const std::string& bytes, const std::string& token = admin_token_) {
    return Client(token).PostMultipart("/api/admin/master/students/photos/zip",
                                       {{"file", bytes, "foto.zip", "application/zip"}});
  }
  // Returns the count as the text One gives back, so before-and-after counts are compared as
  // strings.
  static std::string Count(const char* table) { return One(std::string("SELECT count(*) FROM ") + table); }

  // Every stored column of every student that the round trip must keep.
  static std::string Snapshot() {
    // Fields are joined with "|" and rows with newlines, in id order, so two snapshots are equal
    // only if every listed column of every student, including hashes, timestamps and the joined
    // level, group and program codes and names, is unchanged.
    std::string out;
    for (const auto& row :
         Query("SELECT s.id, s.student_id, s.name, s.password_hash, s.password_plain, l.code, l.name, g.code, g.name, "
               "p.code, s.religion, s.status, s.blocked_reason, s.blocked_at, s.photo_path, s.session_name, "
               "s.room_name, s.created_at FROM students s LEFT JOIN levels l ON l.id = s.level_id "
               "LEFT JOIN groups g ON g.id = s.group_id LEFT JOIN programs p ON p.id = s.program_id ORDER BY s.id")) {
      // NULL is written as a marker, so a column that goes from NULL to an empty string still
      // shows as a change.
      for (const auto& f : row) out += (f.is_null() ? std::string("<null>") : std::string(f.c_str())) + "|";
      out += "\n";
    }
    return out;
  }

  // Static because SetUpTestSuite is static; it stays zero until the suite setup has run.
  static std::uint64_t operator_id_;
};
std::uint64_t StudentWorkbookTest::operator_id_ = 0;

// Downloads the template, checks its layout, then imports it untouched: the one sample row must
// create exactly one student who can log in with the sample password.
TEST_F(StudentWorkbookTest, TemplateLooksRightAndImportsUnchanged) {
  auto res = Admin().Get("/api/admin/master/students/template");
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.headers["content-type"], "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
  EXPECT_EQ(res.headers["content-disposition"],
            "attachment; filename=\"Template_Import_Siswa.xlsx\"; filename*=UTF-8''Template_Import_Siswa.xlsx");
  auto book = xlsx::Reader::Open(res.body);
  EXPECT_EQ(book.SheetNames(), (std::vector<std::string>{"Data Siswa", "Referensi & Panduan"}));
  auto rows = book.ReadSheet(0);
  // Six rows: a title, a subtitle, two rows not checked here, the header at index 4 and the sample
  // row at index 5.
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[0][0], "TEMPLATE IMPOR DATA PESERTA / SISWA");
  EXPECT_EQ(rows[1][0], "ZV-Quvela Enterprise Assessment Engine \xE2\x80\xA2 Format Baku Impor Siswa");
  EXPECT_EQ(rows[4], (xlsx::Row{"Username*", "Nama Lengkap*", "Password*", "Level*", "Program", "Group", "Ruangan",
                                "Sesi", "Agama"}));
  EXPECT_EQ(rows[5], (xlsx::Row{"2024001", "Siswa Contoh", "bukapint357", "10", "IPA", "1", "R01", "Sesi 1", "Islam"}));
  auto guide = book.ReadSheet(1);
  EXPECT_EQ(guide[0][0], "PANDUAN PENGISIAN DATA SISWA");
  EXPECT_EQ(guide.size(), 12u);

  // Counted before the import so the later equality shows the sample's program "IPA" matched an
  // existing record instead of adding one.
  const std::string programs_before = Count("programs");
  auto imported = Import(res.body);
  ASSERT_EQ(imported.status, 200) << imported.body;
  EXPECT_EQ(imported.Json(), (json{{"status", "success"},
                                   {"message", "Import data siswa berhasil"},
                                   {"data",
                                    {{"imported", 1},
                                     {"created", 1},
                                     {"updated", 0},
                                     {"refused", 0},
                                     {"refused_rows", json::array()},
                                     {"warnings", json::array()}}}}));
  // Inner joins, so the single expected row exists only if the level, program and group were all
  // set on the new student.
  auto row = Query(
      "SELECT s.name, s.password_plain, l.code, l.name, p.code, g.code, g.name, s.room_name, "
      "s.session_name, s.religion, s.status FROM students s JOIN levels l ON l.id = s.level_id "
      "JOIN programs p ON p.id = s.program_id JOIN groups g ON g.id = s.group_id "
      "WHERE s.student_id = '2024001'");
  ASSERT_EQ(row.size(), 1u);
  std::vector<std::string> got;
  for (const auto& f : row[0]) got.push_back(f.c_str());
  // The sample's level "10" lands on the level whose code is "X" and name "Kelas 10", and group
  // "1" on the group named "X IPA 1".
  EXPECT_EQ(got, (std::vector<std::string>{"Siswa Contoh", "bukapint357", "X", "Kelas 10", "IPA", "1", "X IPA 1", "R01",
                                           "Sesi 1", "Islam", "active"}));
  EXPECT_EQ(Count("programs"), programs_before);  // the seeded IPA is used
  // A plain client with no token: the student login must accept the plain password written in the
  // template.
  EXPECT_EQ(testsupport::HttpClient(server_->base_url())
                .Post("/api/auth/student/login", {{"student_id", "2024001"}, {"password", "bukapint357"}})
                .status,
            200);
}

// Builds students of several shapes, exports them, imports the export back, and requires every
// stored column and every level, program and group count to stay the same.
TEST_F(StudentWorkbookTest, ExportThenImportChangesNothing) {
  // A school with a few shapes of record, including names that differ from codes.
  Query(
      "INSERT INTO levels (id, code, name) VALUES (601, 'XI', 'Sebelas');"
      "INSERT INTO programs (id, code, name) VALUES (601, 'TKJ', 'Teknik Komputer Jaringan');"
      "INSERT INTO groups (id, level_id, program_id, code, name) VALUES (601, 601, 601, '2', 'XI TKJ 2'),"
      "(602, 1, NULL, 'U', 'Kelas Unggulan'), (603, 601, 1, '1', 'XI IPA 1');");
  // Only the blocked student gets a real hash; the others keep an empty hash, so the snapshot also
  // shows that re-importing an unchanged password neither adds nor drops a hash.
  const std::string hash = crypto::HashPassword("rt-pass-1");
  // The four rows cover a blocked student with reason, time and photo; a group with no program;
  // and students whose own program differs from their group's, one NULL and one set.
  Query(
      "INSERT INTO students (student_id, name, password_hash, password_plain, level_id, group_id, program_id, "
      "religion, status, blocked_reason, blocked_at, photo_path, session_name, room_name, created_at) VALUES "
      "('RT-1', 'Rudi', '" +
      hash +
      "', 'rt-pass-1', 601, 601, 601, 'Islam', 'blocked', 'Menyontek', now(), "
      "'uploads/photos/students/rt1.png', 'Sesi 2', 'Lab 1', now()),"
      "('RT-2', 'Rina', '', 'rt-pass-2', 1, 602, NULL, 'Hindu', 'active', '', NULL, '', 'Sesi 1', '', now()),"
      "('RT-3', 'Rama', '', 'rt-pass-3', 601, 603, NULL, '', 'active', '', NULL, '', 'Sesi 1', '', now()),"
      "('RT-4', 'Rosa', '', 'rt-pass-4', 601, 603, 1, 'Katolik', 'active', '', NULL, '', 'Sesi 3', 'R2', now())");

  auto res = Admin().Get("/api/admin/master/students/export");
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.headers["content-disposition"],
            "attachment; filename=\"Data_Siswa.xlsx\"; filename*=UTF-8''Data_Siswa.xlsx");
  auto book = xlsx::Reader::Open(res.body);
  EXPECT_EQ(book.SheetNames(), (std::vector<std::string>{"Data Siswa", "Panduan & Referensi"}));
  auto rows = book.ReadSheet(0);
  // The total counts every student in the table, including those left by earlier tests, not just
  // the four inserted here.
  const std::string total = One("SELECT count(*) FROM students");
  EXPECT_NE(rows[2][0].find("| Total: " + total + " Siswa Terdaftar"), std::string::npos) << rows[2][0];
  // The export time names its month in Indonesian.
  EXPECT_TRUE(
      std::regex_search(rows[2][0], std::regex("^Diekspor pada: \\d\\d (Januari|Februari|Maret|April|Mei|Juni|Juli|"
                                               "Agustus|September|Oktober|November|Desember) \\d{4}, ")))
      << rows[2][0];
  // Index 4 is the header row; its first column is the running number, which is why the search
  // below matches the login code in column 1.
  EXPECT_EQ(rows[4][0], "No");
  bool found = false;
  // The running number is copied from the row itself, so the check does not depend on where the
  // student sits in the export; level, program and group appear by their names, not codes.
  for (const auto& r : rows) {
    if (r.size() > 1 && r[1] == "RT-1") {
      found = true;
      EXPECT_EQ(r, (xlsx::Row{r[0], "RT-1", "Rudi", "rt-pass-1", "Sebelas", "Teknik Komputer Jaringan", "XI TKJ 2",
                              "Lab 1", "Sesi 2", "Islam"}));
    }
  }
  EXPECT_TRUE(found);

  // Taken after the export and before the import; had the import failed to map a name such as the
  // level name back to its record, it would have made a new one and the counts would differ.
  const std::string before = Snapshot();
  const std::string levels = Count("levels"), programs = Count("programs"), groups = Count("groups");
  auto imported = Import(res.body);
  ASSERT_EQ(imported.status, 200) << imported.body;
  // A refused row would leave its student untouched and still pass the snapshot, so the refused
  // count is checked on its own.
  EXPECT_EQ(imported.Json()["data"]["refused"], 0) << imported.body;
  EXPECT_EQ(Snapshot(), before);
  EXPECT_EQ(Count("levels"), levels);
  EXPECT_EQ(Count("programs"), programs);
  EXPECT_EQ(Count("groups"), groups);
  // The blocked student is still refused at the login.
  auto login = testsupport::HttpClient(server_->base_url())
                   .Post("/api/auth/student/login", {{"student_id", "RT-1"}, {"password", "rt-pass-1"}});
  // The login message carries the stored block reason, so the status and reason both survived the
  // round trip.
  EXPECT_EQ(login.Json()["message"], "account is blocked: Menyontek");
}

// A workbook row with a new password for an existing student must replace the plain password and
// clear the old hash, so the old password stops working.
TEST_F(StudentWorkbookTest, ChangedPasswordDropsTheOldHash) {
  const std::string hash = crypto::HashPassword("lama-123");
  Query(
      "INSERT INTO students (student_id, name, password_hash, password_plain, level_id, created_at) VALUES "
      "('PW-1', 'Putri', '" +
      hash + "', 'lama-123', 1, now())");
  // Short header names without asterisks are accepted, and the level is given by its code.
  auto bytes = Workbook({{"Username", "Nama", "Password", "Level"}, {"PW-1", "Putri", "baru-456", "XII"}});
  ASSERT_EQ(Import(bytes).status, 200);
  auto row = Query("SELECT password_plain, password_hash FROM students WHERE student_id = 'PW-1'");
  EXPECT_EQ(row[0][0].as<std::string>(), "baru-456");
  // The hash is emptied rather than recomputed, so the login below can only succeed through the
  // new plain password.
  EXPECT_EQ(row[0][1].as<std::string>(), "");
  auto client = testsupport::HttpClient(server_->base_url());
  EXPECT_EQ(client.Post("/api/auth/student/login", {{"student_id", "PW-1"}, {"password", "baru-456"}}).status, 200);
  EXPECT_EQ(client.Post("/api/auth/student/login", {{"student_id", "PW-1"}, {"password", "lama-123"}}).status, 401);
}

// Headers sit below a title and a blank row, use other words and stray spaces and asterisks, and
// data rows are mixed with blank ones; refused rows are reported by their sheet row number.
TEST_F(StudentWorkbookTest, OddHeadersBlankRowsAndRefusedRows) {
  // Sheet rows count from one: title 1, blank 2, header 3, first student 4, blank 5, so the row
  // missing a password is row 6 and the over-long religion is row 10.
  auto bytes = Workbook({
      {"Daftar Siswa Kelas XI", nullptr},
      {nullptr},
      {"No", " NISN* ", "Nama Siswa", "Kata Sandi", "Tingkat", "Jurusan", "Rombel", "Agama", "Ruang", "Sesi"},
      {1, 998877, "Wati", "w-pass", "kelas xiv", "ips", "XIV-IPS-2", "Islam", "R5", "Sesi 2"},
      {nullptr},
      {2, "998878", "Yoga", nullptr, "14", "IPS", "2", nullptr, nullptr, nullptr},
      {3, "998879", "Zaki", "z-pass", "14", "Ilmu Pengetahuan Sosial", "xiv ips 2", nullptr, nullptr, nullptr},
      {4, "998880", "Asep", "a-pass", "14", nullptr, "A", nullptr, nullptr, nullptr},
      {5, "998881", "Budi", "b-pass", "7A", nullptr, nullptr, nullptr, nullptr, nullptr},
      {6, "998882", "Cici", "c-pass", "7A", nullptr, nullptr, "Agama yang namanya terlalu panjang", nullptr, nullptr},
  });
  auto res = Import(bytes);
  ASSERT_EQ(res.status, 200) << res.body;
  const auto data = res.Json()["data"];
  EXPECT_EQ(data["imported"], 4);
  EXPECT_EQ(data["refused"], 2);
  EXPECT_EQ(data["refused_rows"],
            json::array({{{"row", 6}, {"student_id", "998878"}, {"reason", "Kolom wajib belum diisi: Password"}},
                         {{"row", 10}, {"student_id", "998882"}, {"reason", "Agama lebih dari 20 karakter"}}}));

  // In SQL, concatenating with NULL gives NULL, so this helper is used only for students with a
  // group and room; the student without a group is checked by separate queries.
  auto cls = [](const char* code) {
    return One(std::string("SELECT l.code || '/' || l.name || '/' || coalesce(p.code, '-') || '/' || g.code || '/' || "
                           "g.name || '/' || s.room_name || '/' || s.session_name FROM students s "
                           "JOIN levels l ON l.id = s.level_id LEFT JOIN programs p ON p.id = s.program_id "
                           "LEFT JOIN groups g ON g.id = s.group_id WHERE s.student_id = '") +
               code + "'");
  };
  // "kelas xiv", "ips" and "XIV-IPS-2" resolve to level XIV named "Kelas 14", program IPS and
  // group code 2 named "XIV IPS 2".
  EXPECT_EQ(cls("998877"), "XIV/Kelas 14/IPS/2/XIV IPS 2/R5/Sesi 2");
  // Program and class named by their full or lower-case names find the same records.
  EXPECT_EQ(cls("998879"), "XIV/Kelas 14/IPS/2/XIV IPS 2//Sesi 1");
  EXPECT_EQ(One("SELECT name FROM programs WHERE code = 'IPS'"), "Ilmu Pengetahuan Sosial");
  // Only one group carries this name, so "XIV-IPS-2", "2" and "xiv ips 2" all reached the same
  // record.
  EXPECT_EQ(One("SELECT count(*) FROM groups WHERE name = 'XIV IPS 2'"), "1");
  // No program, so the coalesce shows "-"; group "A" under level XIV gets the name "XIV A".
  EXPECT_EQ(cls("998880"), "XIV/Kelas 14/-/A/XIV A//Sesi 1");
  // Level "7A" matches no number or roman code; the level it ends on has "7A" as both code and
  // name.
  EXPECT_EQ(One("SELECT l.code || '/' || l.name FROM students s JOIN levels l ON l.id = s.level_id "
                "WHERE s.student_id = '998881'"),
            "7A/7A");
  // The group cell was empty, so group_id stays NULL, which One reports as the marker text.
  EXPECT_EQ(One("SELECT group_id FROM students WHERE student_id = '998881'"), "<null>");
}

// Level 701 has the roman code "IX" and a name that is not "Kelas 9"; the number 9 and "Kelas IX"
// must both find it by code, adding no level.
TEST_F(StudentWorkbookTest, LevelsMatchByCodeWhateverTheirName) {
  Query("INSERT INTO levels (id, code, name) VALUES (701, 'IX', 'IX')");
  const std::string levels = Count("levels");
  auto res = Import(Workbook({{"Username", "Nama", "Password", "Level"},
                              {"LV-1", "Lala", "sandi1", "9"},
                              {"LV-2", "Lulu", "sandi2", "Kelas IX"}}));
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.Json()["data"]["imported"], 2);
  EXPECT_EQ(Count("levels"), levels);
  EXPECT_EQ(One("SELECT count(*) FROM students WHERE level_id = 701"), "2");
}

// Sheet rows: header 1, then data rows 2 to 8; a second DUP-1 at row 4 is refused, and DUP-3 at
// row 6 is refused for its 4-character password, so the same code at row 7 is taken.
TEST_F(StudentWorkbookTest, RepeatedLoginCodeKeepsTheFirstRowAndShortPasswordsAreRefused) {
  auto res = Import(Workbook({{"Username", "Nama", "Password", "Level"},
                              {"DUP-1", "Pertama", "sandi-1", "12"},
                              {"DUP-2", "Lain", "sandi-2", "12"},
                              {"DUP-1", "Kedua", "sandi-3", "12"},
                              {"PWS-1", "Pendek", "abc", "12"},
                              {"DUP-3", "Ditolak Dulu", "ab12", "12"},
                              {"DUP-3", "Diterima", "sandi-33", "12"},
                              {"PWS-6", "Pas Enam", "enam66", "12"}}));
  ASSERT_EQ(res.status, 200) << res.body;
  // Four imported: DUP-1 from row 2, DUP-2, DUP-3 from row 7, and PWS-6 whose password has exactly
  // six characters.
  EXPECT_EQ(res.Json()["data"]["imported"], 4);
  EXPECT_EQ(res.Json()["data"]["refused_rows"],
            json::array({{{"row", 4},
                          {"student_id", "DUP-1"},
                          {"reason",
                           "Username ganda di berkas: \"DUP-1\" sudah dipakai baris ke-2; baris ke-4 tidak "
                           "diimpor"}},
                         {{"row", 5}, {"student_id", "PWS-1"}, {"reason", "Password minimal 6 karakter (terisi 3)"}},
                         {{"row", 6}, {"student_id", "DUP-3"}, {"reason", "Password minimal 6 karakter (terisi 4)"}}}));
  // The first pupil keeps his name and password; a refused first row leaves the code to the next.
  EXPECT_EQ(One("SELECT string_agg(student_id || '/' || name || '/' || password_plain, ',' ORDER BY student_id) "
                "FROM students WHERE student_id LIKE 'DUP-%' OR student_id LIKE 'PWS-%'"),
            "DUP-1/Pertama/sandi-1,DUP-2/Lain/sandi-2,DUP-3/Diterima/sandi-33,PWS-6/Pas Enam/enam66");
}

// Blanks a pasted cell may carry: no-break, narrow no-break and ideographic
// spaces, and a zero-width space.
#define NBSP "\xC2\xA0"
// Each macro is the UTF-8 byte sequence of one such blank, pasted into the strings below by
// literal concatenation.
#define NNBSP "\xE2\x80\xAF"
#define IDEO "\xE3\x80\x80"
#define ZWSP "\xE2\x80\x8B"

// Imports and form entries spell religions many ways; each must be stored in one form, and
// schedules for a religion in any spelling must enrol exactly the matching students and report the
// rest.
TEST_F(StudentWorkbookTest, EverySpellingOfAReligionReachesItsExams) {
  // code is the login code, written what the cell or form field holds, stored the value the
  // students table must end up with.
  struct Row {
    const char* code;
    const char* written;  // nullptr: an empty cell
    const char* stored;
  };
  // Imported from a workbook ...
  const std::vector<Row> imported = {
      {"RL-1", "Budha", "Buddha"},
      {"RL-2", "buddha" NBSP, "Buddha"},
      {"RL-3", " BUDDHA ", "Buddha"},
      {"RL-4", "Konghucu", "Khonghucu"},
      {"RL-5", "Kong" IDEO "Hu Cu", "Khonghucu"},
      {"RL-6", "Katholik", "Katolik"},
      {"RL-7", "katolik" NNBSP, "Katolik"},
      {"RL-8", "Kristen Protestan", "Kristen"},
      {"RL-9", "Protestan", "Kristen"},
      {"RL-10", ZWSP "islam", "Islam"},
      {"RL-11", "HINDU", "Hindu"},
      {"RL-12", "Kristen Injili", "Kristen Injili"},
      {"RL-13", nullptr, ""},
  };
  // Every row uses level 11 and group "RL" with no program, so all thirteen land in one class that
  // the schedules later target.
  json rows = json::array({{"Username", "Nama", "Password", "Level", "Program", "Group", "Agama"}});
  for (const auto& r : imported)
    rows.push_back({r.code, std::string("Siswa ") + r.code, "sandi-rl", "11", nullptr, "RL",
                    r.written ? json(r.written) : json(nullptr)});
  auto res = Import(Workbook(rows));
  ASSERT_EQ(res.status, 200) << res.body;
  // All thirteen are imported, including the unknown religion and the empty one.
  EXPECT_EQ(res.Json()["data"]["imported"], imported.size());
  // Only the religion none of the six spells is imported with a warning.
  EXPECT_EQ(res.Json()["data"]["warnings"],
            json::array({{{"row", 13},
                          {"student_id", "RL-12"},
                          {"message",
                           "Agama \"Kristen Injili\" tidak dikenali (pilihan: Islam, Kristen, Katolik, Hindu, Buddha, "
                           "Khonghucu); siswa tetap diimpor, tetapi tidak ikut ujian khusus agama mana pun sampai "
                           "agamanya diperbaiki"}}}));
  // A known spelling is stored in its standard form, an unknown one as written, and an empty cell
  // stays empty.
  for (const auto& r : imported)
    EXPECT_EQ(One(std::string("SELECT religion FROM students WHERE student_id = '") + r.code + "'"), r.stored)
        << r.code;

  // ... and entered in the form (the API), in the same class.
  const std::string group = One("SELECT group_id FROM students WHERE student_id = 'RL-1'");
  const std::string level = One("SELECT level_id FROM students WHERE student_id = 'RL-1'");
  const std::vector<Row> entered = {
      {"RF-1", "Katholik", "Katolik"},  {"RF-2", "kristen protestan", "Kristen"}, {"RF-3", "Protestan" NBSP, "Kristen"},
      {"RF-4", "Budha" NBSP, "Buddha"}, {"RF-5", "KONG HU CU", "Khonghucu"},      {"RF-6", " Hindu ", "Hindu"},
  };
  for (const auto& r : entered) {
    auto made = Admin().Post("/api/admin/master/students", {{"student_id", r.code},
                                                            {"name", std::string("Siswa ") + r.code},
                                                            {"password", "sandi-rf"},
                                                            {"level_id", std::stoull(level)},
                                                            {"group_id", std::stoull(group)},
                                                            {"religion", r.written}});
    ASSERT_EQ(made.status, 201) << made.body;
    EXPECT_EQ(One(std::string("SELECT religion FROM students WHERE student_id = '") + r.code + "'"), r.stored)
        << r.code;
  }
  // A change of religion in the form is read alike.
  const std::string rf6 = One("SELECT id FROM students WHERE student_id = 'RF-6'");
  ASSERT_EQ(Admin().Put("/api/admin/master/students/" + rf6, {{"religion", "Katholik" NBSP}}).status, 200);
  EXPECT_EQ(One("SELECT religion FROM students WHERE id = " + rf6), "Katolik");
  ASSERT_EQ(Admin().Put("/api/admin/master/students/" + rf6, {{"religion", "Hindu"}}).status, 200);

  // A schedule of the class for each religion, in any spelling, enrols every
  // student of that religion and says in its row whom it leaves out and why.
  const std::string bank = One("INSERT INTO question_banks (owner_id, code, title, slug, is_active) VALUES (" +
                               std::to_string(admin_id_) + ", 'RLB', 'Agama', 'rlb', true) RETURNING id");
  // written is sent as the schedule's target, stored the upper-case form kept in schedules,
  // enrolled the login codes expected as participants, in student row id order.
  struct Target {
    const char* written;
    const char* stored;
    const char* enrolled;
  };
  const std::vector<Target> targets = {
      {"ISLAM", "ISLAM", "RL-10"},
      {"Kristen Protestan", "KRISTEN", "RL-8,RL-9,RF-2,RF-3"},
      {"KRISTEN", "KRISTEN", "RL-8,RL-9,RF-2,RF-3"},
      {"Katholik", "KATOLIK", "RL-6,RL-7,RF-1"},
      {"KATOLIK", "KATOLIK", "RL-6,RL-7,RF-1"},
      {"hindu" NBSP, "HINDU", "RL-11,RF-6"},
      {"Budha", "BUDDHA", "RL-1,RL-2,RL-3,RF-4"},
      {"BUDDHA", "BUDDHA", "RL-1,RL-2,RL-3,RF-4"},
      {" kong hu cu ", "KHONGHUCU", "RL-4,RL-5,RF-5"},
      {"KHONGHUCU", "KHONGHUCU", "RL-4,RL-5,RF-5"},
  };
  // 13 imported plus 6 entered: the class every schedule below targets.
  const std::int64_t class_size = static_cast<std::int64_t>(imported.size() + entered.size());
  // Maps each new schedule id to its target, so the list check can skip schedules left by other
  // tests.
  std::map<std::uint64_t, const Target*> made_for;
  for (const auto& t : targets) {
    // The schedule names the class by group id and the religion as written; participants are
    // enrolled when it is created.
    auto made = Admin().Post("/api/admin/schedules", {{"title", std::string("Pendidikan Agama ") + t.written},
                                                      {"start_datetime", "2030-01-05T07:30:00+07:00"},
                                                      {"end_datetime", "2030-01-05T09:30:00+07:00"},
                                                      {"duration_minutes", 90},
                                                      {"bank_ids", {std::stoull(bank)}},
                                                      {"group_ids", {std::stoull(group)}},
                                                      {"target_religion", t.written}});
    ASSERT_EQ(made.status, 201) << made.body;
    const auto id = made.Json()["data"]["id"].get<std::uint64_t>();
    made_for[id] = &t;
    EXPECT_EQ(One("SELECT target_religion FROM schedules WHERE id = " + std::to_string(id)), t.stored) << t.written;
    // string_agg is NULL when nobody is enrolled, so COALESCE turns that into an empty string.
    EXPECT_EQ(One("SELECT COALESCE(string_agg(st.student_id, ',' ORDER BY st.id), '') FROM exam_participants p "
                  "JOIN students st ON st.id = p.student_id WHERE p.schedule_id = " +
                  std::to_string(id)),
              t.enrolled)
        << t.written;
  }
  // per_page 50 leaves room for all ten schedules on one page.
  auto list = Admin().Get("/api/admin/schedules?search=Pendidikan%20Agama&per_page=50");
  ASSERT_EQ(list.status, 200) << list.body;
  std::size_t seen = 0;
  const json listed = list.Json()["data"]["schedules"];
  for (const auto& s : listed) {
    auto it = made_for.find(s["id"].get<std::uint64_t>());
    if (it == made_for.end()) continue;
    ++seen;
    const json& left = s["left_out"];
    // For the Islam schedule one is enrolled, so total is 18: one without religion, one unknown,
    // and 16 of another religion.
    const auto enrolled = static_cast<std::int64_t>(s["participants"].size());
    // Everyone else of the class, by why: one without a religion, one whose
    // religion none of the six spells, the rest of another religion.
    EXPECT_EQ(left["total"], class_size - enrolled) << it->second->written;
    EXPECT_EQ(left["no_religion"], 1) << it->second->written;
    EXPECT_EQ(left["unknown_religion"], 1) << it->second->written;
    EXPECT_EQ(left["unknown_religions"], json::array({"Kristen Injili"})) << it->second->written;
    EXPECT_EQ(left["other_religion"], class_size - enrolled - 2) << it->second->written;
  }
  // Each of the ten schedules must have appeared in the list.
  EXPECT_EQ(seen, targets.size());

  // The Catholic exam is on the dashboard of a student imported as "Katholik".
  for (const auto& [id, t] : made_for) {
    ASSERT_EQ(
        Admin().Post("/api/admin/schedules/" + std::to_string(id) + "/toggle-active", {{"is_active", true}}).status,
        200);
  }
  const auto rl6 = std::stoull(One("SELECT id FROM students WHERE student_id = 'RL-6'"));
  // The token is minted for the student's row id, not the login code.
  auto dash = Client(testsupport::StudentToken(rl6)).Get("/api/student/dashboard/schedules?type=upcoming");
  ASSERT_EQ(dash.status, 200) << dash.body;
  std::set<std::string> titles;
  const json cards = dash.Json()["data"];
  for (const auto& c : cards) titles.insert(c["title"].get<std::string>());
  // Of all ten active schedules for the class, the student imported as "Katholik" sees only the
  // two aimed at Katolik, whichever spelling made them.
  EXPECT_EQ(titles, (std::set<std::string>{"Pendidikan Agama Katholik", "Pendidikan Agama KATOLIK"}));
}

// One password rule for the form (the API) and the workbook: at least 6
// characters, at most 72 bytes; a password a student already holds, stored
// under older rules, is kept by the form and by a re-import of the export.
TEST_F(StudentWorkbookTest, OnePasswordRuleForTheFormTheAPIAndTheWorkbook) {
  // The first seeded level and group, whatever they are; these tests only need a valid place.
  const std::string level = One("SELECT id FROM levels ORDER BY id LIMIT 1");
  const std::string group = One("SELECT id FROM groups ORDER BY id LIMIT 1");
  auto create = [&](const std::string& code, const std::string& password) {
    return Admin().Post("/api/admin/master/students", {{"student_id", code},
                                                       {"name", "Siswa " + code},
                                                       {"password", password},
                                                       {"level_id", std::stoull(level)},
                                                       {"group_id", std::stoull(group)}});
  };
  struct Case {
    std::string password;
    int status;
    const char* message;
  };
  // The minimum counts characters and the maximum counts bytes: five two-byte characters are 10
  // bytes but only 5 characters and fail, while five digits plus one two-byte character make 6
  // characters and pass.
  const std::vector<Case> cases = {
      {"1234", 400, "Password minimal 6 karakter (terisi 4)"},
      {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 400, "Password minimal 6 karakter (terisi 5)"},  // 10 bytes
      {"12345\xC3\xA9", 201, "Siswa berhasil ditambahkan"},
      {"123456", 201, "Siswa berhasil ditambahkan"},
      {std::string(72, 'k'), 201, "Siswa berhasil ditambahkan"},
      {std::string(73, 'k'), 400, "Password terlalu panjang (maksimal 72 byte)"},
  };
  // Each case uses its own login code so a refused case can be checked as leaving no row.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string code = "PR-" + std::to_string(i);
    auto res = create(code, cases[i].password);
    EXPECT_EQ(res.status, cases[i].status) << code << " " << res.body;
    EXPECT_EQ(res.Json()["message"], cases[i].message) << code;
    EXPECT_EQ(One("SELECT count(*) FROM students WHERE student_id = '" + code + "'"),
              cases[i].status == 201 ? "1" : "0");
  }

  // Students stored by older code with passwords the rule refuses now.
  const std::string place = level + ", " + group;
  // The second student's 80-byte password breaks the byte limit; it must still survive the
  // re-import of the export at the end.
  Query(
      "INSERT INTO students (student_id, name, password_hash, password_plain, level_id, group_id, religion, "
      "created_at) VALUES ('PW-OLD1', 'Lama Satu', '', '1234', " +
      place + ", '', now()), ('PW-OLD2', 'Lama Dua', '', '" + std::string(80, 'p') + "', " + place + ", '', now())");
  const std::string old1 = One("SELECT id FROM students WHERE student_id = 'PW-OLD1'");
  const std::string path = "/api/admin/master/students/" + old1;
  // The form sends the password it shows: unchanged, it is kept.
  auto res = Admin().Put(path, {{"name", "Lama Satu Baru"}, {"password", "1234"}});
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(One("SELECT name || '/' || password_plain || '/' || password_hash FROM students WHERE id = " + old1),
            "Lama Satu Baru/1234/");
  // A new short one is refused and changes nothing.
  res = Admin().Put(path, {{"name", "Tidak Disimpan"}, {"password", "4321"}});
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(res.Json()["message"], "Password minimal 6 karakter (terisi 4)");
  EXPECT_EQ(One("SELECT name || '/' || password_plain FROM students WHERE id = " + old1), "Lama Satu Baru/1234");

  // A workbook row with a short password for a new student is refused, naming
  // its row; the same for a changed password of an existing one.
  res = Import(Workbook({{"Username", "Nama", "Password", "Level"},
                         {"PW-NEW", "Baru", "abcd", "10"},
                         {"PW-OLD1", "Lama Satu Baru", "abcd", "10"},
                         {"PW-OK", "Baik", "abcdef", "10"}}));
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(
      res.Json()["data"]["refused_rows"],
      json::array({{{"row", 2}, {"student_id", "PW-NEW"}, {"reason", "Password minimal 6 karakter (terisi 4)"}},
                   {{"row", 3}, {"student_id", "PW-OLD1"}, {"reason", "Password minimal 6 karakter (terisi 4)"}}}));
  // The refused row left the old short password in place.
  EXPECT_EQ(One("SELECT password_plain FROM students WHERE id = " + old1), "1234");

  // The server's own export imports again whole: every row it stored is taken.
  auto exported = Admin().Get("/api/admin/master/students/export");
  ASSERT_EQ(exported.status, 200) << exported.body;
  const std::string before = Snapshot();
  res = Import(exported.body);
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.Json()["data"]["refused"], 0) << res.body;
  EXPECT_EQ(res.Json()["data"]["imported"], std::stoi(One("SELECT count(*) FROM students")));
  EXPECT_EQ(Snapshot(), before);
}

// An existing student among 250 rows must keep its row id and creation date while taking the new
// name.
TEST_F(StudentWorkbookTest, ManyRowsGoInBatchesAndKeepExistingRecords) {
  Query(
      "INSERT INTO students (student_id, name, password_hash, password_plain, created_at) VALUES "
      "('B-0150', 'Lama', '', 'lama', '2020-01-02T03:04:05Z')");
  const std::string id = One("SELECT id FROM students WHERE student_id = 'B-0150'");
  json rows = json::array({{"Username", "Nama", "Password", "Level", "Program", "Group"}});
  for (int i = 1; i <= 250; ++i) {
    char code[16];
    // Codes run B-0001 to B-0250, so B-0150 matches the student inserted above.
    std::snprintf(code, sizeof code, "B-%04d", i);
    rows.push_back(
        {code, "Siswa " + std::to_string(i), "sandi-" + std::to_string(i), "12", "IPA", std::to_string(i % 3 + 1)});
  }
  auto res = Import(Workbook(rows));
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.Json()["data"]["imported"], 250);
  EXPECT_EQ(One("SELECT count(*) FROM students WHERE student_id LIKE 'B-%'"), "250");
  // Same id and the 2020 creation date survive; only the name changes to the workbook's.
  EXPECT_EQ(One("SELECT id || '/' || name || '/' || to_char(created_at AT TIME ZONE 'UTC', 'YYYY-MM-DD') FROM students "
                "WHERE student_id = 'B-0150'"),
            id + "/Siswa 150/2020-01-02");
  EXPECT_EQ(One("SELECT count(DISTINCT group_id) FROM students WHERE student_id LIKE 'B-%'"), "3");
}

// Each import must show at once in the student list, found by the name search.
TEST_F(StudentWorkbookTest, AnImportShowsInTheNextList) {
  auto total = [] {
    // The search matches the names "Impor-1" to "Impor-3", not the login codes.
    auto res = Admin().Get("/api/admin/master/students?search=impor-");
    EXPECT_EQ(res.status, 200) << res.body;
    return res.Json()["data"]["total"].get<int>();
  };
  EXPECT_EQ(total(), 0);
  json rows = json::array({{"Username", "Nama", "Password", "Level", "Program", "Group"}});
  for (int i = 1; i <= 3; ++i)
    rows.push_back({"IM-" + std::to_string(i), "Impor-" + std::to_string(i), "sandi1", "12", "IPA", "1"});
  ASSERT_EQ(Import(Workbook(rows)).status, 200);
  EXPECT_EQ(total(), 3);
  // rows[0] is the header, so this renames the first student; after the second import only two
  // names still match.
  rows[1][1] = "Lain";  // an existing student renamed by the next import
  ASSERT_EQ(Import(Workbook(rows)).status, 200);
  EXPECT_EQ(total(), 2);
}

TEST_F(StudentWorkbookTest, ImportFailures) {
  // The multipart form lacks the "file" field, answered with status "fail".
  auto res = Admin().PostMultipart("/api/admin/master/students/import", {{"other", "x"}});
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(res.Json(), (json{{"status", "fail"}, {"message", "File tidak ditemukan"}}));
  struct Case {
    std::string bytes;
    const char* message;
  };
  // Unreadable bytes, a header with no data rows, and a single row with an empty name each give
  // status "error" with their own message.
  const std::vector<Case> cases = {
      {"bukan excel", "Gagal memproses data excel: gagal membaca file excel"},
      {Workbook({{"Username", "Nama", "Password", "Level"}}),
       "Gagal memproses data excel: tidak ada data siswa untuk diimpor"},
      {Workbook({{"Username", "Nama", "Password", "Level"}, {"X1", "", "p", "10"}}),
       "Gagal memproses data excel: tidak ada baris valid yang bisa diimpor"},
  };
  // The sender's faults: 400.
  for (const auto& c : cases) {
    res = Import(c.bytes);
    EXPECT_EQ(res.status, 400) << c.message;
    EXPECT_EQ(res.Json(), (json{{"status", "error"}, {"message", c.message}}));
  }
}

// The operator manages only group 801; an import by it may update or add students only there and
// may create no level, program or group.
TEST_F(StudentWorkbookTest, OperatorImportsAndExportsOnlyItsClasses) {
  Query(
      "INSERT INTO levels (id, code, name) VALUES (801, 'VIII', 'Kelas 8');"
      "INSERT INTO groups (id, level_id, program_id, code, name) VALUES (801, 801, NULL, 'A', 'VIII A'),"
      "(802, 801, NULL, 'B', 'VIII B');"
      "INSERT INTO students (student_id, name, password_hash, password_plain, level_id, group_id, created_at) VALUES "
      "('OP-IN', 'Di Kelas A', '', 'p', 801, 801, now()), ('OP-OUT', 'Di Kelas B', '', 'p', 801, 802, now());"
      "INSERT INTO user_groups (user_id, group_id) VALUES (" +
      std::to_string(operator_id_) + ", 801)");
  // Token built for the suite's operator user, whose only group is 801 after the insert above.
  const std::string token = Token(operator_id_, "operator");
  const std::string levels = Count("levels"), programs = Count("programs"), groups = Count("groups");
  // Group "A" and the name "VIII A" both find group 801; OP-OUT already lives in 802; "C" and
  // level 15 do not exist; OP-N names no group.
  auto res = Import(Workbook({{"Username", "Nama", "Password", "Level", "Program", "Group"},
                              {"OP-IN", "Ganti Nama", "sandi1", "8", nullptr, "A"},
                              {"OP-NEW", "Baru", "sandi1", "8", nullptr, "VIII A"},
                              {"OP-OUT", "Dibajak", "sandi1", "8", nullptr, "A"},
                              {"OP-B", "Ke Kelas B", "sandi1", "8", nullptr, "B"},
                              {"OP-C", "Kelas Baru", "sandi1", "8", nullptr, "C"},
                              {"OP-L", "Level Baru", "sandi1", "15", nullptr, "A"},
                              {"OP-N", "Tanpa Kelas", "sandi1", "8", nullptr, nullptr}}),
                    token);
  ASSERT_EQ(res.status, 200) << res.body;
  const auto data = res.Json()["data"];
  EXPECT_EQ(data["imported"], 2);
  EXPECT_EQ(data["refused"], 5);
  std::vector<std::string> reasons;
  for (const auto& r : data["refused_rows"])
    reasons.push_back(r["student_id"].get<std::string>() + ": " + r["reason"].get<std::string>());
  // Order follows the sheet rows; an empty group counts as outside the operator's classes.
  EXPECT_EQ(reasons, (std::vector<std::string>{
                         "OP-OUT: Siswa ini terdaftar di kelas di luar kelas yang Anda kelola",
                         "OP-B: Kelas/Rombel di luar kelas yang Anda kelola",
                         "OP-C: Kelas/Rombel \"C\" tidak ditemukan",
                         "OP-L: Level \"15\" tidak ditemukan",
                         "OP-N: Kelas/Rombel di luar kelas yang Anda kelola",
                     }));
  EXPECT_EQ(One("SELECT name FROM students WHERE student_id = 'OP-IN'"), "Ganti Nama");
  EXPECT_EQ(One("SELECT group_id FROM students WHERE student_id = 'OP-NEW'"), "801");
  // The refused row left the student in the other class untouched.
  EXPECT_EQ(One("SELECT name FROM students WHERE student_id = 'OP-OUT'"), "Di Kelas B");
  EXPECT_EQ(Count("levels"), levels);
  EXPECT_EQ(Count("programs"), programs);
  EXPECT_EQ(Count("groups"), groups);

  // The operator's export must list only students of its group: the one updated and the one just
  // added.
  auto exported = Client(token).Get("/api/admin/master/students/export");
  ASSERT_EQ(exported.status, 200);
  std::vector<std::string> codes;
  for (const auto& r : xlsx::Reader::Open(exported.body).ReadSheet(0))
    if (r.size() > 1 && r[0] != "No" && !r[0].empty() && r[0][0] >= '0' && r[0][0] <= '9') codes.push_back(r[1]);
  // Sorted because the export's row order is not what is checked here.
  std::sort(codes.begin(), codes.end());
  EXPECT_EQ(codes, (std::vector<std::string>{"OP-IN", "OP-NEW"}));
}

// Photos in a ZIP are matched to students by file base name, whatever folder they sit in; only
// real jpg or png content up to 5MB is linked.
TEST_F(StudentWorkbookTest, PhotoArchiveLinksByFileName) {
  // Student 101 already has a photo file, which the new photo must replace and remove.
  Query(
      "INSERT INTO students (student_id, name, password_hash, password_plain, created_at, photo_path) VALUES "
      "('101', 'Satu', '', 'p', now(), 'uploads/photos/students/lama-101.png'), "
      "('102', 'Dua', '', 'p', now(), ''), ('103', 'Tiga', '', 'p', now(), ''), "
      "('104', 'Empat', '', 'p', now(), ''), ('105', 'Lima', '', 'p', now(), '')");
  WriteAll(Work() / "uploads/photos/students/lama-101.png", Png());
  const std::string webp = std::string("RIFF\x10\x00\x00\x00WEBPVP8 ", 16) + "xxxx";
  // notes.txt and the folder entry are ignored without a refusal; the entry with parent-directory
  // segments is still linked to 103 by its base name.
  auto zip = Zip({{"101.PNG", Png(200)},
                  {"nested/deeper/102.jpeg", Jpeg(300)},
                  {"notes.txt", "catatan"},
                  {"folder/", ""},
                  {"../../evil/103.jpg", Jpeg(100)},
                  {"104.jpg", "<html><script>alert(1)</script></html>"},
                  {"105.png", webp},
                  {"999.jpg", Jpeg()},
                  {"big/102.jpg", Png(5 * 1024 * 1024 + 1)}});
  auto res = UploadZip(zip);
  ASSERT_EQ(res.status, 200) << res.body;
  const auto data = res.Json()["data"];
  EXPECT_EQ(res.Json()["message"], "File ZIP berhasil diekstrak dan diproses");
  // Linked are 101, the nested 102 and 103; refusals name the archive path and the base name used
  // as the login code.
  EXPECT_EQ(data["linked"], 3);
  EXPECT_EQ(data["refused_files"],
            json::array(
                {{{"file", "104.jpg"}, {"student_id", "104"}, {"reason", "Isi berkas bukan gambar jpg, jpeg atau png"}},
                 {{"file", "105.png"}, {"student_id", "105"}, {"reason", "Isi berkas bukan gambar jpg, jpeg atau png"}},
                 {{"file", "999.jpg"}, {"student_id", "999"}, {"reason", "Siswa dengan username ini tidak ditemukan"}},
                 {{"file", "big/102.jpg"}, {"student_id", "102"}, {"reason", "Ukuran foto melebihi batas 5MB"}}}));

  auto photo = [](const char* code) {
    return One(std::string("SELECT photo_path FROM students WHERE student_id = '") + code + "'");
  };
  const std::string p101 = photo("101"), p102 = photo("102"), p103 = photo("103");
  // The extension comes from the entry but in lower case: "101.PNG" is stored ending ".png".
  EXPECT_EQ(p101.substr(p101.size() - 4), ".png");
  EXPECT_EQ(p102.substr(p102.size() - 5), ".jpeg");
  // A prefix test: the stored path must start with the photos folder and hold no parent-directory
  // segment.
  EXPECT_EQ(p103.rfind("uploads/photos/students/", 0), 0u);
  EXPECT_EQ(p103.find(".."), std::string::npos);
  EXPECT_EQ(ReadAll(Work() / p101), Png(200));
  EXPECT_EQ(ReadAll(Work() / p102), Jpeg(300));
  // Replacing the photo deletes the old file from disk.
  EXPECT_FALSE(fs::exists(Work() / "uploads/photos/students/lama-101.png"));
  EXPECT_EQ(photo("104"), "");
  EXPECT_FALSE(fs::exists(Work() / "evil"));
  // Nothing was written outside the work folder nor beside it.
  EXPECT_FALSE(fs::exists(Work().parent_path() / "evil"));
  // Exactly the three linked photos are in the folder.
  std::size_t files = 0;
  // Three files means the old photo is gone and no refused entry was written.
  for (const auto& e : fs::directory_iterator(Work() / "uploads/photos/students")) files += e.is_regular_file();
  EXPECT_EQ(files, 3u);
}

// A missing field is the sender's fault (400, "fail"); bytes that are not a ZIP give 500 with a
// fixed message prefix; an operator may link photos only for students of its classes.
TEST_F(StudentWorkbookTest, PhotoArchiveFailuresAndClassLimit) {
  auto res = Admin().PostMultipart("/api/admin/master/students/photos/zip", {{"x", "y"}});
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(res.Json(), (json{{"status", "fail"}, {"message", "File ZIP tidak ditemukan"}}));
  res = UploadZip("this is not a zip");
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(res.Json()["message"].get<std::string>().rfind("Gagal memproses file ZIP: ", 0), 0u) << res.body;

  Query(
      "INSERT INTO levels (id, code, name) VALUES (901, 'XIII', 'Kelas 13');"
      "INSERT INTO groups (id, level_id, code, name) VALUES (901, 901, 'A', 'XIII A'), (902, 901, 'B', 'XIII B');"
      "INSERT INTO students (student_id, name, password_hash, password_plain, group_id, created_at) VALUES "
      "('Z-IN', 'Dalam', '', 'p', 901, now()), ('Z-OUT', 'Luar', '', 'p', 902, now());");
  // A second operator with only group 901.
  const auto op = MakeUser("Operator Foto", "opf@sekolah.id", "operator");
  Query("INSERT INTO user_groups (user_id, group_id) VALUES (" + std::to_string(op) + ", 901)");
  res = UploadZip(Zip({{"Z-IN.jpg", Jpeg()}, {"Z-OUT.jpg", Jpeg()}}), Token(op, "operator"));
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.Json()["data"]["linked"], 1);
  EXPECT_EQ(res.Json()["data"]["refused_files"][0]["reason"],
            "Siswa ini terdaftar di kelas di luar kelas yang Anda kelola");
  EXPECT_NE(One("SELECT photo_path FROM students WHERE student_id = 'Z-IN'"), "");
  // coalesce because photo_path was not set in this insert and may be NULL.
  EXPECT_EQ(One("SELECT coalesce(photo_path, '') FROM students WHERE student_id = 'Z-OUT'"), "");
}

}  // namespace
