// Student records through the running server: list, one, create, update,
// delete, bulk delete, photos, and the class limit of operators on every route.

#include "tests/integration/people_fixture.h"

namespace {

using namespace peopletest;
namespace fs = std::filesystem;

// Fixture for the student routes. The suite starts the server and seeds extra levels, programs,
// classes and one schedule with ids from 501. Rows a test inserts stay for later tests of the
// suite. The operator is limited to classes 501 and 502; the free operator has no classes.
class StudentsTest : public PeopleTest {
 protected:
  static void SetUpTestSuite() {
    StartServer();
    // Seeded: level 1 XII, program 1 IPA, class 1 "XII IPA 1".
    Query(
        "INSERT INTO levels (id, code, name) VALUES (501, 'X', 'Kelas 10');"
        "INSERT INTO programs (id, code, name) VALUES (501, 'IPS', 'Ilmu Pengetahuan Sosial');"
        "INSERT INTO groups (id, level_id, program_id, code, name) VALUES "
        "(501, 501, 1, '1', 'X IPA 1'), (502, 501, 501, '1', 'X IPS 1'), (503, 1, NULL, 'A', 'XII A'),"
        "(504, 501, NULL, 'B', 'X B'), (505, 501, NULL, 'C', 'X C');"
        "INSERT INTO schedules (id, title, start_datetime, end_datetime, duration_minutes) VALUES "
        "(501, 'UTS', now(), now() + interval '1 hour', 60);");
    // Classes 501 (X IPA 1) and 502 (X IPS 1) are the only ones this operator may touch in the
    // tests below.
    operator_id_ = MakeUser("Operator Satu", "op1@sekolah.id", "operator");
    Query("INSERT INTO user_groups (user_id, group_id) VALUES (" + std::to_string(operator_id_) + ", 501), (" +
          std::to_string(operator_id_) + ", 502)");
    // Has no user_groups rows; the operator test shows that such an operator sees every student.
    free_operator_id_ = MakeUser("Operator Bebas", "op2@sekolah.id", "operator");
  }
  static void TearDownTestSuite() { StopServer(); }

  // Inserts a student straight into the table; returns its id.
  static std::uint64_t Insert(const std::string& code, const std::string& name, std::optional<int> group,
                              std::optional<int> level = std::nullopt, std::optional<int> program = std::nullopt,
                              const std::string& extra_cols = "", const std::string& extra_vals = "") {
    // An absent value is written as the SQL literal NULL.
    auto opt = [](std::optional<int> v) { return v ? std::to_string(*v) : std::string("NULL"); };
    // The SQL is built by concatenation, so extra_cols and extra_vals must each start with ", "
    // and name matching columns and values, e.g. ", room_name" with ", 'Lab 1'". The hash is left
    // empty and the plain password is "pw-" plus the code. The RETURNING id is parsed as the
    // result.
    return std::stoull(
        One("INSERT INTO students (student_id, name, password_hash, password_plain, group_id, level_id, "
            "program_id, created_at" +
            extra_cols + ") VALUES ('" + code + "', '" + name + "', '', 'pw-" + code + "', " + opt(group) + ", " +
            opt(level) + ", " + opt(program) + ", now()" + extra_vals + ") RETURNING id"));
  }
  // Returns the paging object: its "data" array plus page, per_page, total and total_pages.
  static json List(testsupport::HttpClient c, const std::string& query) {
    auto res = c.Get("/api/admin/master/students?" + query);
    EXPECT_EQ(res.status, 200) << res.body;
    return res.Json()["data"];
  }
  // Takes the paging object that List returns and reads the codes from its inner "data" array.
  static std::vector<std::string> Codes(const json& list) {
    std::vector<std::string> out;
    for (const auto& s : list["data"]) out.push_back(s["student_id"]);
    return out;
  }
  static testsupport::HttpClient Operator() { return Client(Token(operator_id_, "operator")); }

  static std::uint64_t operator_id_, free_operator_id_;
};
std::uint64_t StudentsTest::operator_id_ = 0;
std::uint64_t StudentsTest::free_operator_id_ = 0;

// Runs all three groups of list checks: paging, searching with filters, and refusing bad query
// params.
TEST_F(StudentsTest, ListPagesFiltersAndSearches) {
  for (int i = 1; i <= 41; ++i) {
    char code[16];
    // i = 1 gives "P041" and i = 41 gives "P001", so rows are inserted in the reverse of code
    // order. A first page that starts at P001 shows the list is sorted by code.
    std::snprintf(code, sizeof code, "P%03d", 42 - i);  // inserted out of order
    Insert(code, "Peserta " + std::to_string(i), 504, 501);
  }
  // page=0 and per_page=500 are not refused. They come back as page 1 and per_page 20. 41 rows at
  // 20 per page make 3 pages.
  auto page = List(Admin(), "group_id=504&page=0&per_page=500");
  EXPECT_EQ(page["page"], 1);
  EXPECT_EQ(page["per_page"], 20);
  EXPECT_EQ(page["total"], 41);
  EXPECT_EQ(page["total_pages"], 3);
  ASSERT_EQ(page["data"].size(), 20u);
  EXPECT_EQ(page["data"][0]["student_id"], "P001");
  EXPECT_EQ(page["data"][19]["student_id"], "P020");
  // Page 3 holds only the 41st row.
  page = List(Admin(), "group_id=504&page=3&per_page=20");
  EXPECT_EQ(Codes(page), std::vector<std::string>{"P041"});
  EXPECT_EQ(page["total"], 41);
  // Past the last page: no rows, the total still counted.
  page = List(Admin(), "group_id=504&page=9&per_page=20");
  // An empty array, not null, past the end.
  EXPECT_EQ(page["data"], json::array());
  EXPECT_EQ(page["total"], 41);
  EXPECT_EQ(page["total_pages"], 3);

  auto none = List(Admin(), "search=tidak-ada-siapa-pun");
  EXPECT_EQ(none["data"], json::array());
  EXPECT_EQ(none["total"], 0);
  // No matches gives 0 pages, not 1.
  EXPECT_EQ(none["total_pages"], 0);

  Insert("2024AB1", "Citra", 505, 501);
  Insert("Q-77", "Abdul Karim", 505, 501);
  Insert("Q-78", "Budi", 505, 501, std::nullopt, ", room_name", ", 'Lab 1'");
  // "ab" matches the code "2024AB1" and the name "Abdul Karim" regardless of case. "Budi" matches
  // neither.
  EXPECT_EQ(Codes(List(Admin(), "search=ab&group_id=505")), (std::vector<std::string>{"2024AB1", "Q-77"}));
  EXPECT_EQ(Codes(List(Admin(), "group_id=505&room_name=Lab%201")), std::vector<std::string>{"Q-78"});
  // The room filter matches exactly and with case: "lab 1" finds nothing though "Lab 1" exists.
  EXPECT_EQ(Codes(List(Admin(), "group_id=505&room_name=lab%201")), std::vector<std::string>{});
  // level_id=0 and an empty program_id act as no filter, so all 3 rows count. level_id=1 excludes
  // them all because they are at level 501.
  EXPECT_EQ(List(Admin(), "group_id=505&level_id=0&program_id=")["total"], 3);
  EXPECT_EQ(List(Admin(), "group_id=505&level_id=1")["total"], 0);

  // A non-number, a fraction, text and a negative id are each refused with the same 400 body.
  for (const char* q : {"page=abc", "per_page=1.5", "level_id=x", "group_id=-1"}) {
    auto res = Admin().Get(std::string("/api/admin/master/students?") + q);
    EXPECT_EQ(res.status, 400) << q;
    EXPECT_EQ(res.Json(), (json{{"status", "fail"}, {"message", "Query params tidak valid"}})) << q;
  }
}

// The list keeps the order of each filter's matches between requests: every
// write through the server must show in the next list's total and page.
TEST_F(StudentsTest, EveryWriteShowsInTheNextList) {
  // Two fresh classes under level 501, so the counts below are not disturbed by earlier rows.
  Query("INSERT INTO groups (id, level_id, code, name) VALUES (601, 501, 'W1', 'X W1'), (602, 501, 'W2', 'X W2')");
  Insert("W-002", "Wawan", 601, 501);
  const auto w4 = Insert("W-004", "Wati", 601, 501);
  auto total = [](const std::string& query) { return List(Admin(), query)["total"].get<int>(); };
  // per_page=100 keeps every match on one page.
  auto codes = [](const std::string& query) { return Codes(List(Admin(), query + "&per_page=100")); };
  using Codes_ = std::vector<std::string>;
  EXPECT_EQ(codes("group_id=601"), (Codes_{"W-002", "W-004"}));
  EXPECT_EQ(total("group_id=602"), 0);
  EXPECT_EQ(total("search=wulan"), 0);
  EXPECT_EQ(total("room_name=R-W"), 0);

  // Create.
  ASSERT_EQ(Admin()
                .Post("/api/admin/master/students", {{"student_id", "W-003"},
                                                     {"name", "Wulan"},
                                                     {"password", "rahasia1"},
                                                     {"level_id", 501},
                                                     {"group_id", 601}})
                .status,
            201);
  // The new code W-003 lands between the two existing ones.
  EXPECT_EQ(codes("group_id=601"), (Codes_{"W-002", "W-003", "W-004"}));
  EXPECT_EQ(total("search=wulan"), 1);
  // One returns the id as text, ready to append to a path.
  const std::string w3 = One("SELECT id FROM students WHERE student_id = 'W-003'");
  const std::string w2 = One("SELECT id FROM students WHERE student_id = 'W-002'");

  // Update: a class change and a room, then a new login code that moves the student up the order.
  ASSERT_EQ(Admin().Put("/api/admin/master/students/" + w2, {{"group_id", 602}, {"room_name", "R-W"}}).status, 200);
  // Moving W-002 to class 602 takes it off the 601 list.
  EXPECT_EQ(codes("group_id=601"), (Codes_{"W-003", "W-004"}));
  EXPECT_EQ(codes("group_id=602"), (Codes_{"W-002"}));
  EXPECT_EQ(total("room_name=R-W"), 1);
  // Renaming W-004 to W-001 moves it ahead of W-003.
  ASSERT_EQ(Admin().Put("/api/admin/master/students/" + std::to_string(w4), {{"student_id", "W-001"}}).status, 200);
  EXPECT_EQ(codes("group_id=601"), (Codes_{"W-001", "W-003"}));
  // A page cut from the kept order carries the rows as they are now.
  ASSERT_EQ(Admin().Put("/api/admin/master/students/" + w3, {{"name", "Wulan Sari"}}).status, 200);
  // Page 2 at one row per page is W-003 (after W-001), and it carries the name set just before.
  EXPECT_EQ(List(Admin(), "group_id=601&page=2&per_page=1")["data"][0]["name"], "Wulan Sari");

  // A refused write changes nothing.
  EXPECT_NE(Admin().Put("/api/admin/master/students/" + w3, {{"student_id", "W-001"}}).status, 200);
  // The refused rename to the taken code W-001 leaves the order as it was.
  EXPECT_EQ(codes("group_id=601"), (Codes_{"W-001", "W-003"}));

  // Delete and bulk delete.
  ASSERT_EQ(Admin().Delete("/api/admin/master/students/" + w3).status, 200);
  EXPECT_EQ(codes("group_id=601"), (Codes_{"W-001"}));
  EXPECT_EQ(total("search=wulan"), 0);
  // The body is a JSON object whose "ids" holds the numeric id, hence the stoull on the text id.
  ASSERT_EQ(Admin()
                .Request("POST", "/api/admin/master/students/bulk-delete", json{{"ids", {std::stoull(w2)}}}.dump(),
                         {{"Content-Type", "application/json"}})
                .status,
            200);
  // With W-002 gone, the class-602 and room filters both count 0.
  EXPECT_EQ(total("group_id=602"), 0);
  EXPECT_EQ(total("room_name=R-W"), 0);
}

TEST_F(StudentsTest, ReplyShapeAndPrograms) {
  // R-001 is in class 501, which belongs to program 1. The row itself sets no program_id.
  const auto id = Insert("R-001", "Rani", 501, 501, std::nullopt, ", religion, session_name, room_name",
                         ", 'Islam', 'Sesi 2', 'R1'");
  // A student with no class, used below for the "-" placeholders.
  Insert("R-002", "Tanpa Kelas", std::nullopt);
  auto res = Admin().Get("/api/admin/master/students/" + std::to_string(id));
  ASSERT_EQ(res.status, 200) << res.body;
  // ordered_json keeps key order, so the dump comparisons also check field order.
  auto body = nlohmann::ordered_json::parse(res.body);
  EXPECT_EQ(body["message"], "Data siswa berhasil diambil");
  auto d = body["data"];
  // The list shows each student as the single read does, byte for byte.
  auto listed = Admin().Get("/api/admin/master/students?search=R-001");
  ASSERT_EQ(listed.status, 200) << listed.body;
  // The list entry is byte-equal to the single read, including created_at.
  EXPECT_EQ(nlohmann::ordered_json::parse(listed.body)["data"]["data"][0].dump(), d.dump());
  const std::string created = d["created_at"];
  // created_at varies, so it is replaced before the comparison and checked on its own for a +07:00
  // offset.
  d["created_at"] = "T";
  // The reply gives program_id 1 and its name, taken from class 501, since the row has no program
  // of its own.
  EXPECT_EQ(d.dump(),
            nlohmann::ordered_json::parse(
                R"({"id":)" + std::to_string(id) +
                R"(,"student_id":"R-001","name":"Rani","level_id":501,"level_name":"Kelas 10","group_id":501,)"
                R"("group_name":"X IPA 1","program_id":1,"program_name":"Ilmu Pengetahuan Alam",)"
                R"("session_name":"Sesi 2","room_name":"R1","religion":"Islam","status":"active",)"
                R"("photo_path":"","password_plain":"pw-R-001","created_at":"T"})")
                .dump());
  EXPECT_NE(created.find("+07:00"), std::string::npos) << created;

  auto bare = List(Admin(), "search=Tanpa%20Kelas")["data"][0];
  EXPECT_EQ(bare["group_name"], "-");
  EXPECT_EQ(bare["level_name"], "-");
  EXPECT_EQ(bare["program_name"], "-");
  // With no class, the names are "-" while program_id is null.
  EXPECT_TRUE(bare["program_id"].is_null());

  // Ids that are not whole numbers get 400 "ID tidak valid".
  for (const char* bad : {"abc", "1.5", "12x"}) {
    auto r = Admin().Get(std::string("/api/admin/master/students/") + bad);
    EXPECT_EQ(r.status, 400) << bad;
    EXPECT_EQ(r.Json()["message"], "ID tidak valid");
  }
  // "-3" is not refused as malformed; it gets the same 404 as an unknown id.
  for (const char* missing : {"999999", "-3"}) {
    auto r = Admin().Get(std::string("/api/admin/master/students/") + missing);
    EXPECT_EQ(r.status, 404) << missing;
    EXPECT_EQ(r.Json(), (json{{"status", "fail"}, {"message", "Siswa tidak ditemukan"}}));
  }
}

TEST_F(StudentsTest, CreateWithJSONAndWithAPhoto) {
  auto res = Admin().Post("/api/admin/master/students", {{"student_id", "C-001"},
                                                         {"name", "Cahya"},
                                                         {"password", "rahasia1"},
                                                         {"level_id", 501},
                                                         {"group_id", 502},
                                                         {"religion", "Kristen"}});
  // The reply carries only status and message, no data.
  ASSERT_EQ(res.status, 201) << res.body;
  EXPECT_EQ(res.Json(), (json{{"status", "success"}, {"message", "Siswa berhasil ditambahkan"}}));
  auto row = Query(
      "SELECT session_name, status, password_plain, password_hash, program_id FROM students "
      "WHERE student_id = 'C-001'");
  ASSERT_EQ(row.size(), 1u);
  // No session was sent, so it is stored as "Sesi 1".
  EXPECT_EQ(row[0][0].as<std::string>(), "Sesi 1");
  EXPECT_EQ(row[0][1].as<std::string>(), "active");
  EXPECT_EQ(row[0][2].as<std::string>(), "rahasia1");
  EXPECT_TRUE(crypto::CheckPassword("rahasia1", row[0][3].as<std::string>()));
  // Stays null though class 502 has program 501, so the stored column is not filled from the
  // class.
  EXPECT_TRUE(row[0][4].is_null());

  // The new student can log in.
  EXPECT_EQ(testsupport::HttpClient(server_->base_url())
                .Post("/api/auth/student/login", {{"student_id", "C-001"}, {"password", "rahasia1"}})
                .status,
            200);

  // Multipart sends the numbers as text, which this route accepts. The photo is named "Foto.JPG".
  res = Admin().PostMultipart("/api/admin/master/students", {{"student_id", "C-002"},
                                                             {"name", "Dewi"},
                                                             {"password", "sandi-x"},
                                                             {"level_id", "501"},
                                                             {"group_id", "502"},
                                                             {"program_id", "501"},
                                                             {"photo", Jpeg(), "Foto.JPG", "image/jpeg"}});
  ASSERT_EQ(res.status, 201) << res.body;
  const std::string photo = One("SELECT photo_path FROM students WHERE student_id = 'C-002'");
  // The photo is stored under uploads/photos/students/ with a new 36-character name and the
  // extension ".jpg", lower-cased from "Foto.JPG".
  EXPECT_EQ(photo.rfind("uploads/photos/students/", 0), 0u) << photo;
  EXPECT_EQ(photo.size(), std::string("uploads/photos/students/").size() + 36 + 4);
  EXPECT_EQ(photo.substr(photo.size() - 4), ".jpg");
  // The stored file holds exactly the uploaded bytes.
  EXPECT_EQ(ReadAll(Work() / photo), Jpeg());
  EXPECT_EQ(One("SELECT program_id FROM students WHERE student_id = 'C-002'"), "501");
}

TEST_F(StudentsTest, CreateRefusals) {
  struct Case {
    const char* name;
    json body;
    int status;
    const char* message;
  };
  // An empty body lists all five missing fields in one message. A text group_id is refused as a
  // type error. A taken code and an unknown class each give 500 with their own message.
  const std::vector<Case> cases = {
      {"nothing", json::object(), 400,
       "NIS / Username Siswa wajib diisi, Nama wajib diisi, Password wajib diisi, Tingkat wajib diisi, "
       "Rombel / Kelas wajib diisi"},
      {"group as text",
       {{"student_id", "E1"}, {"name", "E"}, {"password", "sandi-1"}, {"level_id", 501}, {"group_id", "5"}},
       400,
       "Format data untuk 'group_id' tidak sesuai (diharapkan angka bulat non-negatif)"},
      {"code taken",
       {{"student_id", "C-001"}, {"name", "E"}, {"password", "sandi-1"}, {"level_id", 501}, {"group_id", 502}},
       500,
       "Kode unik ini sudah digunakan oleh data lain. Harap gunakan kode yang berbeda."},
      {"no such class",
       {{"student_id", "E2"}, {"name", "E"}, {"password", "sandi-1"}, {"level_id", 501}, {"group_id", 9999}},
       500,
       "Kelas/Rombel yang dipilih tidak ditemukan di database."},
  };
  // C-001 exists after the create test, or is made here.
  Query(
      "INSERT INTO students (student_id, name, password_hash, password_plain) VALUES ('C-001', 'x', '', '') ON "
      "CONFLICT DO NOTHING");
  // All cases run against one C-001 row that either survives the create test or was inserted just
  // above.
  for (const auto& c : cases) {
    auto res = Admin().Post("/api/admin/master/students", c.body);
    EXPECT_EQ(res.status, c.status) << c.name << " " << res.body;
    EXPECT_EQ(res.Json()["message"], c.message) << c.name;
  }

  // 73 bytes is one past the 72-byte limit.
  auto res = Admin().Post(
      "/api/admin/master/students",
      {{"student_id", "E5"}, {"name", "E"}, {"password", std::string(73, 'k')}, {"level_id", 501}, {"group_id", 502}});
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(res.Json(), (json{{"status", "fail"}, {"message", "Password terlalu panjang (maksimal 72 byte)"}}));

  // A picture that is no picture refuses the whole create.
  res = Admin().PostMultipart("/api/admin/master/students",
                              {{"student_id", "E3"},
                               {"name", "E"},
                               {"password", "sandi-1"},
                               {"level_id", "501"},
                               {"group_id", "502"},
                               {"photo", "<svg onload=alert(1)>", "x.svg", "image/svg+xml"}});
  // The SVG is refused before any row is written, so E3 does not exist.
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(res.Json(), (json{{"status", "fail"}, {"message", "Format file tidak didukung (jpg, jpeg, png, webp)"}}));
  EXPECT_EQ(One("SELECT count(*) FROM students WHERE student_id = 'E3'"), "0");
  res =
      Admin().PostMultipart("/api/admin/master/students", {{"student_id", "E4"},
                                                           {"name", "E"},
                                                           {"password", "sandi-1"},
                                                           {"level_id", "501"},
                                                           {"group_id", "502"},
                                                           {"photo", Png(5 * 1024 * 1024 + 1), "x.png", "image/png"}});
  // One byte over 5 MB is refused, and no row is written.
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(res.Json()["message"], "Ukuran file maksimal 5MB");
  EXPECT_EQ(One("SELECT count(*) FROM students WHERE student_id = 'E4'"), "0");

  // A failed insert leaves no photo behind.
  const auto files_before = [] {
    // Counts regular files only, and gives 0 when the folder does not exist yet.
    std::size_t n = 0;
    if (fs::exists(Work() / "uploads/photos/students"))
      for (const auto& e : fs::directory_iterator(Work() / "uploads/photos/students")) n += e.is_regular_file();
    return n;
  };
  const auto before = files_before();
  // The code C-001 is taken, so the insert fails with 500. The file count staying the same shows
  // the upload leaves no file behind.
  res = Admin().PostMultipart("/api/admin/master/students", {{"student_id", "C-001"},
                                                             {"name", "E"},
                                                             {"password", "sandi-1"},
                                                             {"level_id", "501"},
                                                             {"group_id", "502"},
                                                             {"photo", Png(), "x.png", "image/png"}});
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(files_before(), before);
}

TEST_F(StudentsTest, UpdateWritesOnlyWhatWasSent) {
  const auto id =
      Insert("U-001", "Umar", 501, 501, 501, ", religion, room_name, session_name", ", 'Islam', 'R9', 'Sesi 3'");
  const std::string path = "/api/admin/master/students/" + std::to_string(id);
  // Only the name is sent, so the other columns must keep their values.
  auto res = Admin().Put(path, {{"name", "Umar Baru"}});
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.Json(), (json{{"status", "success"}, {"message", "Siswa berhasil diupdate"}}));
  auto row =
      Query("SELECT name, religion, program_id, password_plain, room_name, session_name FROM students WHERE id = " +
            std::to_string(id));
  EXPECT_EQ(row[0][0].as<std::string>(), "Umar Baru");
  EXPECT_EQ(row[0][1].as<std::string>(), "Islam");  // not sent, kept
  EXPECT_EQ(row[0][2].as<std::string>(), "501");
  EXPECT_EQ(row[0][3].as<std::string>(), "pw-U-001");

  // A null program_id and an empty password are ignored, keeping 501 and "pw-U-001". An empty
  // religion is written and clears the column.
  ASSERT_EQ(Admin().Put(path, {{"program_id", nullptr}, {"password", ""}, {"religion", ""}}).status, 200);
  row = Query("SELECT program_id, password_plain, religion FROM students WHERE id = " + std::to_string(id));
  EXPECT_EQ(row[0][0].as<std::string>(), "501");
  EXPECT_EQ(row[0][1].as<std::string>(), "pw-U-001");
  EXPECT_EQ(row[0][2].as<std::string>(), "");  // sent empty, cleared

  // program_id 0 clears the column to NULL. The new password updates both the plain and the hashed
  // column.
  ASSERT_EQ(Admin().Put(path, {{"program_id", 0}, {"password", "baru123"}, {"status", "blocked"}}).status, 200);
  row = Query("SELECT program_id IS NULL, password_plain, password_hash, status FROM students WHERE id = " +
              std::to_string(id));
  EXPECT_TRUE(row[0][0].as<bool>());
  EXPECT_EQ(row[0][1].as<std::string>(), "baru123");
  EXPECT_TRUE(crypto::CheckPassword("baru123", row[0][2].as<std::string>()));
  EXPECT_EQ(row[0][3].as<std::string>(), "blocked");

  // A status the column cannot hold is the sender's to fix, said without the
  // database's words.
  res = Admin().Put(path, {{"status", "lulus"}});
  // 400 with a general message rather than the database's own text.
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(res.Json()["message"], "Format atau nilai data yang dikirim tidak valid.") << res.body;

  // An unknown id still answers 200, and with a photo it leaves the file count as it was.
  EXPECT_EQ(Admin().Put("/api/admin/master/students/987654", {{"name", "Siapa"}}).status, 200);
  const auto photos = [] {
    std::size_t n = 0;
    if (fs::exists(Work() / "uploads/photos/students"))
      for (const auto& e : fs::directory_iterator(Work() / "uploads/photos/students")) n += e.is_regular_file();
    return n;
  };
  const auto photos_before = photos();
  EXPECT_EQ(Admin().PutMultipart("/api/admin/master/students/987654", {{"photo", Png(), "p.png", "image/png"}}).status,
            200);
  EXPECT_EQ(photos(), photos_before);
  // A non-numeric id on update gets "ID Siswa tidak valid", a different message from the read's
  // "ID tidak valid".
  res = Admin().Put("/api/admin/master/students/abc", {{"name", 5}});
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(res.Json()["message"], "ID Siswa tidak valid");
}

TEST_F(StudentsTest, NewPhotoReplacesTheOldFileInsideItsFolderOnly) {
  // old.png lies inside the photo folder; keep.png lies one level above it.
  WriteAll(Work() / "uploads/photos/students/old.png", Png());
  WriteAll(Work() / "uploads/keep.png", Png());
  const auto id =
      Insert("F-001", "Fajar", 501, 501, std::nullopt, ", photo_path", ", 'uploads/photos/students/old.png'");
  // This path climbs out of the photo folder to uploads/keep.png. Replacing F-002's photo must
  // leave keep.png in place.
  const auto id2 =
      Insert("F-002", "Fina", 501, 501, std::nullopt, ", photo_path", ", 'uploads/photos/students/../../keep.png'");
  auto res = Admin().PutMultipart("/api/admin/master/students/" + std::to_string(id),
                                  {{"name", "Fajar"}, {"photo", Png(), "baru.PNG", "image/png"}});
  ASSERT_EQ(res.status, 200) << res.body;
  const std::string now = One("SELECT photo_path FROM students WHERE id = " + std::to_string(id));
  EXPECT_NE(now, "uploads/photos/students/old.png");
  // The stored extension is ".png", lower-cased from "baru.PNG".
  EXPECT_EQ(now.substr(now.size() - 4), ".png");
  EXPECT_TRUE(fs::exists(Work() / now));
  EXPECT_FALSE(fs::exists(Work() / "uploads/photos/students/old.png"));
  // The new file is served at "/" plus its stored path.
  EXPECT_EQ(Admin().Get("/" + now).status, 200);

  ASSERT_EQ(
      Admin()
          .PutMultipart("/api/admin/master/students/" + std::to_string(id2), {{"photo", Jpeg(), "b.jpg", "image/jpeg"}})
          .status,
      200);
  EXPECT_TRUE(fs::exists(Work() / "uploads/keep.png"));

  // A GIF is refused, and both the stored path and the file stay.
  res = Admin().PutMultipart("/api/admin/master/students/" + std::to_string(id),
                             {{"photo", "GIF89a....", "a.gif", "image/gif"}});
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(One("SELECT photo_path FROM students WHERE id = " + std::to_string(id)), now);
  EXPECT_TRUE(fs::exists(Work() / now));
}

// Whether a student may be deleted: one who sat (an exam session, or a
// participation past "not_started") is refused with 409 and the reason; one who
// was only enrolled or seated goes, with the enrolment and the seat.
TEST_F(StudentsTest, DeleteGuards) {
  const auto free = Insert("D-001", "Dian", 503, 1);
  const auto sat = Insert("D-002", "Doni", 503, 1);
  const auto enrolled = Insert("D-003", "Dodi", 503, 1);
  const auto finished = Insert("D-004", "Dara", 503, 1);
  const auto other = Insert("D-005", "Dito", 503, 1);
  const auto seated = Insert("D-006", "Dewi", 503, 1);
  const auto enrolled2 = Insert("D-007", "Dimas", 503, 1);
  const auto ongoing = Insert("D-008", "Dina", 503, 1);
  const auto id = [](std::uint64_t v) { return std::to_string(v); };
  // D-002 has an exam session; D-004 and D-008 have finished and ongoing participations. D-003,
  // D-006 and D-007 are only "not_started". D-006 and D-007 also hold seats PAS-001 and PAS-002.
  // D-001 and D-005 have nothing.
  Query("INSERT INTO exam_sessions (schedule_id, student_id) VALUES (501, " + id(sat) +
        ");"
        "INSERT INTO exam_participants (schedule_id, student_id, status) VALUES (501, " +
        id(enrolled) + ", 'not_started'), (501, " + id(finished) + ", 'finished'), (501, " + id(seated) +
        ", 'not_started'), (501, " + id(enrolled2) + ", 'not_started'), (501, " + id(ongoing) +
        ", 'ongoing');"
        "INSERT INTO exam_events (id, name, start_date, end_date) VALUES (501, 'PAS', '2025-12-01', '2025-12-05');"
        "INSERT INTO rooms (id, event_id, name) VALUES (501, 501, 'Lab Hapus');"
        "INSERT INTO event_sessions (id, event_id, name, start_time, end_time) VALUES (501, 501, 'Sesi 1', '07:30', "
        "'09:00');"
        "INSERT INTO exam_allocations (event_id, student_id, room_id, session_id, seat_number, exam_number) VALUES "
        "(501, " +
        id(seated) + ", 501, 501, 1, 'PAS-001'), (501, " + id(enrolled2) + ", 501, 501, 2, 'PAS-002')");
  auto del = [&](std::uint64_t v) { return Admin().Delete("/api/admin/master/students/" + id(v)); };
  const auto exists = [&](std::uint64_t v) { return One("SELECT count(*) FROM students WHERE id = " + id(v)); };

  // Each of the three who sat is refused with 409 and status "error", and stays.
  for (auto v : {sat, finished, ongoing}) {
    auto res = del(v);
    EXPECT_EQ(res.status, 409) << v;
    EXPECT_EQ(res.Json(), (json{{"status", "error"},
                                {"message",
                                 "Gagal menghapus siswa: tidak dapat menghapus siswa karena sudah mengikuti "
                                 "ujian"}}));
    EXPECT_EQ(exists(v), "1");
  }
  // Enrolled or seated, never sat: deleted with the enrolment and the seat.
  for (auto v : {free, enrolled, seated}) {
    // Each of the three who never sat is deleted.
    auto res = del(v);
    ASSERT_EQ(res.status, 200) << res.body;
    EXPECT_EQ(res.Json()["message"], "Siswa berhasil dihapus");
    EXPECT_EQ(exists(v), "0");
  }
  EXPECT_EQ(
      One("SELECT count(*) FROM exam_participants WHERE student_id IN (" + id(enrolled) + ", " + id(seated) + ")"),
      "0");
  // Only D-007's seat remains after D-006 was deleted with its seat.
  EXPECT_EQ(One("SELECT string_agg(exam_number, ',') FROM exam_allocations"), "PAS-002");
  // Deleting the same id again still answers 200.
  EXPECT_EQ(del(free).status, 200);  // already gone: nothing to do
  EXPECT_EQ(Admin().Delete("/api/admin/master/students/x").Json()["message"], "ID tidak valid");

  auto bulk = [](const json& body) {
    return Admin().Request("POST", "/api/admin/master/students/bulk-delete", body.dump(),
                           {{"Content-Type", "application/json"}});
  };
  // One refused student in the list refuses the whole bulk delete, so D-005 stays too.
  auto res = bulk({{"ids", {other, finished}}});
  EXPECT_EQ(res.status, 409);
  EXPECT_EQ(res.Json(), (json{{"status", "error"},
                              {"message", "tidak dapat menghapus karena ada siswa yang sudah mengikuti ujian"}}));
  EXPECT_EQ(exists(other), "1");

  // Both a missing "ids" and an empty list are refused with 400.
  for (const json& body : {json::object(), json{{"ids", json::array()}}}) {
    res = bulk(body);
    EXPECT_EQ(res.status, 400) << body;
  }
  // Only enrolled and seated: the list goes, enrolments and seats with it.
  res = bulk({{"ids", {other, enrolled2}}});
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.Json(), (json{{"status", "success"}, {"message", "Data siswa terpilih berhasil dihapus"}}));
  EXPECT_EQ(exists(other), "0");
  EXPECT_EQ(exists(enrolled2), "0");
  // D-007's seat went with it, leaving no seats. D-004's participation remains because D-004 was
  // not deleted.
  EXPECT_EQ(One("SELECT count(*) FROM exam_allocations"), "0");
  EXPECT_EQ(One("SELECT count(*) FROM exam_participants WHERE student_id = " + id(finished)), "1");
}

TEST_F(StudentsTest, OperatorSeesAndChangesOnlyItsClasses) {
  // Two students in the operator's classes, one in class 503 and one with no class.
  const auto mine = Insert("O-001", "Milik Operator", 501, 501);
  const auto mine2 = Insert("O-002", "Milik Operator Juga", 502, 501);
  const auto theirs = Insert("O-003", "Kelas Lain", 503, 1);
  const auto nobody = Insert("O-004", "Tanpa Kelas", std::nullopt);
  auto op = Operator();

  // List: only classes 501 and 502, also when another class is asked for.
  auto codes = Codes(List(op, "search=O-0"));
  EXPECT_EQ(codes, (std::vector<std::string>{"O-001", "O-002"}));
  // Asking for an outside class does not widen the view; the total is 0.
  EXPECT_EQ(List(op, "search=O-0&group_id=503")["total"], 0);
  // An operator without classes, and an admin, see everything.
  EXPECT_EQ(List(Client(Token(free_operator_id_, "operator")), "search=O-0")["total"], 4);
  EXPECT_EQ(List(Admin(), "search=O-0")["total"], 4);

  const std::string base = "/api/admin/master/students/";
  for (auto id : {theirs, nobody}) {
    const std::string path = base + std::to_string(id);
    // All three requests are sent while the initializer list is built, before any check runs. Each
    // outside student looks absent: 404 with the same body.
    for (auto res : {op.Get(path), op.Put(path, {{"name", "Dibajak"}}), op.Delete(path)}) {
      EXPECT_EQ(res.status, 404) << path;
      EXPECT_EQ(res.Json(), (json{{"status", "fail"}, {"message", "Siswa tidak ditemukan"}}));
    }
  }
  // The refused PUT left the outside student's name unchanged.
  EXPECT_EQ(One("SELECT name FROM students WHERE id = " + std::to_string(theirs)), "Kelas Lain");
  EXPECT_EQ(op.Get(base + std::to_string(mine)).status, 200);

  // Moving a student out to another class, or creating one there, is refused.
  auto res = op.Put(base + std::to_string(mine), {{"group_id", 503}});
  // The move to class 503 is refused with the unknown-class message, and the class stays 501.
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(res.Json()["message"], "Kelas/Rombel yang dipilih tidak ditemukan di database.");
  EXPECT_EQ(One("SELECT group_id FROM students WHERE id = " + std::to_string(mine)), "501");
  res =
      op.Post("/api/admin/master/students",
              {{"student_id", "O-005"}, {"name", "Baru"}, {"password", "sandi-1"}, {"level_id", 1}, {"group_id", 503}});
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(One("SELECT count(*) FROM students WHERE student_id = 'O-005'"), "0");
  res = op.Post(
      "/api/admin/master/students",
      {{"student_id", "O-006"}, {"name", "Baru"}, {"password", "sandi-1"}, {"level_id", 501}, {"group_id", 502}});
  EXPECT_EQ(res.status, 201) << res.body;
  // A move between two of the operator's own classes is allowed.
  ASSERT_EQ(op.Put(base + std::to_string(mine), {{"group_id", 502}}).status, 200);

  // Bulk delete passes over the others' students.
  res = op.Request("POST", "/api/admin/master/students/bulk-delete", json{{"ids", {mine2, theirs, nobody}}}.dump(),
                   {{"Content-Type", "application/json"}});
  // The bulk delete answers 200 and removes only O-002. The two left standing are the outside
  // student and the one with no class.
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(One("SELECT count(*) FROM students WHERE id IN (" + std::to_string(mine2) + "," + std::to_string(theirs) +
                "," + std::to_string(nobody) + ")"),
            "2");
  EXPECT_EQ(One("SELECT count(*) FROM students WHERE id = " + std::to_string(mine2)), "0");
}

}  // namespace
