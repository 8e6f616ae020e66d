// Staff workbooks: template, export and import through the running server.

#include "internal/utils/xlsx/reader.h"
#include "tests/integration/people_fixture.h"

namespace {

using namespace peopletest;

class UserWorkbookTest : public PeopleTest {
 protected:
  static void SetUpTestSuite() { StartServer({{"DEFAULT_STAFF_PASSWORD", "staf-bawaan"}}); }
  static void TearDownTestSuite() { StopServer(); }

  // Sends the workbook as multipart field "file" with a fixed filename. The token defaults to the
  // admin's, so a test that passes another token exercises the import's permission rules.
  static testsupport::HttpResponse Import(const std::string& bytes, const std::string& token = admin_token_) {
    return Client(token).PostMultipart("/api/admin/users/import",
                                       {{"file", bytes, "pengguna.xlsx", "application/octet-stream"}});
  }
  // Uses a fresh client without a token and treats only status 200 as success, so a wrong
  // password, a missing account or any other refusal all read as false.
  static bool CanLogin(const std::string& email, const std::string& password) {
    return testsupport::HttpClient(server_->base_url())
               .Post("/api/auth/admin/login", {{"email", email}, {"password", password}})
               .status == 200;
  }
};

TEST_F(UserWorkbookTest, TemplateImportsAsTheSampleTeacher) {
  auto res = Admin().Get("/api/admin/users/template");
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.headers["content-disposition"],
            "attachment; filename=\"Template_Pengguna.xlsx\"; filename*=UTF-8''Template_Pengguna.xlsx");
  auto book = xlsx::Reader::Open(res.body);
  EXPECT_EQ(book.SheetNames(), (std::vector<std::string>{"Data Pengguna", "Referensi & Panduan"}));
  auto rows = book.ReadSheet(0);
  // Six rows: the title at index 0, the header at index 4 and one sample at index 5. Index 5 is
  // spreadsheet row 6, which is why the import error below reports row 6.
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[0][0], "TEMPLATE IMPOR & PEMBARUAN DATA PENGGUNA");
  EXPECT_EQ(rows[4],
            (xlsx::Row{"No", "Nama Lengkap", "NIP (Opsional)", "Email", "Peran (admin/guru/operator)", "Password"}));
  EXPECT_EQ(rows[5][0], "1");
  EXPECT_EQ(rows[5][2], "123456789012345678");
  // The sample email is taken from the file, not hard-coded, so the later checks follow whatever
  // sample the template carries.
  const std::string email = rows[5][3];

  // The unchanged template creates no account anyone could log in to: its
  // sample password is published with every copy.
  auto imported = Import(res.body);
  // The import answers 200 even when every row fails; row failures are reported only in
  // data.failed and data.errors.
  ASSERT_EQ(imported.status, 200) << imported.body;
  EXPECT_EQ(imported.Json()["data"],
            (json{{"success", 0},
                  {"failed", 1},
                  {"errors",
                   {{{"row", 6},
                     {"email", email},
                     {"reason", "Password contoh dari template tidak boleh dipakai; isi password lain"}}}}}));
  // Zero rows for the sample email shows the refused row wrote nothing, not even a partial
  // account.
  EXPECT_EQ(One("SELECT count(*) FROM users WHERE email = '" + email + "'"), "0");
  EXPECT_FALSE(CanLogin(email, "bukapint357"));
}

TEST_F(UserWorkbookTest, ExportImportsBackWithoutChangingPasswordsOrStatus) {
  const std::string hash = crypto::HashPassword("sandi-asli");
  // Two users share one hash. The operator is made inactive and given a NIP, so the export must
  // write both the status and the NIP.
  const auto inactive = MakeUser("Zainal Nonaktif", "zainal@sekolah.id", "operator", hash);
  Query("UPDATE users SET is_active = false, nip = '1977' WHERE id = " + std::to_string(inactive));
  MakeUser("Ani Guru", "ani@sekolah.id", "guru", hash);

  auto res = Admin().Get("/api/admin/users/export");
  ASSERT_EQ(res.status, 200) << res.body;
  const std::string disposition = res.headers["content-disposition"];
  // Only the prefix and the total length are checked, against a sample of the same shape, so any
  // suffix of that length passes.
  EXPECT_EQ(disposition.rfind("attachment; filename=\"Data_Pengguna_", 0), 0u) << disposition;
  EXPECT_EQ(disposition.size(), std::string("attachment; filename=\"Data_Pengguna_20260305_140700.xlsx\"; "
                                            "filename*=UTF-8''Data_Pengguna_20260305_140700.xlsx")
                                    .size());
  auto book = xlsx::Reader::Open(res.body);
  EXPECT_EQ(book.SheetNames(), (std::vector<std::string>{"Data Pengguna", "Panduan & Referensi"}));
  auto rows = book.ReadSheet(0);
  const int admins = std::stoi(One("SELECT count(*) FROM users WHERE role = 'admin'"));
  const int gurus = std::stoi(One("SELECT count(*) FROM users WHERE role = 'guru'"));
  const int ops = std::stoi(One("SELECT count(*) FROM users WHERE role = 'operator'"));
  // With 1 admin, 1 guru and 1 operator this is "| Total: 3 Akun (Admin: 1, Guru: 1, Operator:
  // 1)". It assumes every user has one of these three roles.
  const std::string counts = "| Total: " + std::to_string(admins + gurus + ops) +
                             " Akun (Admin: " + std::to_string(admins) + ", Guru: " + std::to_string(gurus) +
                             ", Operator: " + std::to_string(ops) + ")";
  EXPECT_NE(rows[2][0].find(counts), std::string::npos) << rows[2][0];
  EXPECT_EQ(rows[4], (xlsx::Row{"No", "Nama Lengkap", "NIP (Opsional)", "Email", "Peran (admin/guru/operator)",
                                "Status Akun", "Password Baru (Opsional)"}));
  // Ordered by role (admin, guru, operator), then by name.
  std::vector<std::string> roles;
  for (std::size_t r = 5; r < rows.size(); ++r) roles.push_back(rows[r][4]);
  // A plain string sort proves the role order because "admin" < "guru" < "operator"
  // alphabetically. The order by name within a role is not checked here.
  EXPECT_TRUE(std::is_sorted(roles.begin(), roles.end()));
  bool seen = false;
  for (std::size_t r = 5; r < rows.size(); ++r) {
    if (rows[r][3] == "zainal@sekolah.id") {
      seen = true;
      EXPECT_EQ(rows[r][1], "Zainal Nonaktif");
      EXPECT_EQ(rows[r][2], "1977");
      EXPECT_EQ(rows[r][5], "Non-Aktif");
    }
  }
  EXPECT_TRUE(seen);

  // Every listed column is compared as text before and after, including password_hash and
  // is_active, so re-importing the unchanged export must alter nothing.
  const auto before = Query("SELECT id, name, nip, email, role, is_active, password_hash FROM users ORDER BY id");
  auto imported = Import(res.body);
  ASSERT_EQ(imported.status, 200) << imported.body;
  // Unchanged rows still count as successes: the total equals every exported account.
  EXPECT_EQ(imported.Json()["data"]["success"], admins + gurus + ops);
  EXPECT_EQ(imported.Json()["data"]["failed"], 0);
  const auto after = Query("SELECT id, name, nip, email, role, is_active, password_hash FROM users ORDER BY id");
  ASSERT_EQ(before.size(), after.size());
  for (pqxx::result::size_type i = 0; i < before.size(); ++i)
    for (pqxx::row::size_type c = 0; c < before[i].size(); ++c)
      EXPECT_EQ(std::string(before[i][c].c_str()), std::string(after[i][c].c_str())) << i << "," << c;
  // Logging in with the original password confirms the stored hash still matches after the round
  // trip.
  EXPECT_TRUE(CanLogin("ani@sekolah.id", "sandi-asli"));
}

TEST_F(UserWorkbookTest, RowRules) {
  const std::string hash = crypto::HashPassword("tetap-123");
  MakeUser("Dedi", "dedi@sekolah.id", "guru", hash);
  // Row 1 is the header, so the "teacher" row is row 3. Empty and short rows are skipped without
  // being counted. A row without a role creates nothing and is not counted as a failure either.
  // Successes: Kapital, Dedi Besar, Dedi Ubah, Strip and Bawaan make 5.
  auto res = Import(Workbook({
      {"Nama", "NIP", "Email", "Role", "Password"},
      {"Kapital", nullptr, "kapital@sekolah.id", "GURU", "k-pass"},
      {"Teacher", nullptr, "teacher@sekolah.id", "teacher", "t-pass"},
      {"Dedi Besar", nullptr, "Dedi@sekolah.id", "guru", "d-pass"},
      {"Dedi Ubah", "123", "dedi@sekolah.id", "guru", "-"},
      {"Strip", nullptr, "strip@sekolah.id", "operator", "-"},
      {"Tanpa Peran", nullptr, "tanpa@sekolah.id", nullptr, "x"},
      {"Bawaan", nullptr, "bawaan@sekolah.id", "guru", nullptr},
      {nullptr},
      {"Pendek", nullptr},
  }));
  ASSERT_EQ(res.status, 200) << res.body;
  const auto data = res.Json()["data"];
  EXPECT_EQ(data["success"], 5);
  EXPECT_EQ(data["failed"], 1);
  EXPECT_EQ(data["errors"], json::array({{{"row", 3},
                                          {"email", "teacher@sekolah.id"},
                                          {"reason", "Peran tidak valid (harus admin, guru, atau operator)"}}}));
  EXPECT_EQ(One("SELECT role FROM users WHERE email = 'kapital@sekolah.id'"), "guru");
  EXPECT_EQ(One("SELECT count(*) FROM users WHERE email = 'teacher@sekolah.id'"), "0");
  // "Dedi@" and "dedi@" end up as two accounts, so an existing account is only matched by its
  // exact email.
  EXPECT_EQ(One("SELECT count(*) FROM users WHERE lower(email) = 'dedi@sekolah.id'"), "2");
  EXPECT_EQ(One("SELECT name || '/' || nip FROM users WHERE email = 'dedi@sekolah.id'"), "Dedi Ubah/123");
  // For the existing account the "-" password left the old password in place. For the new account
  // on the Strip row, "-" became the literal password.
  EXPECT_TRUE(CanLogin("dedi@sekolah.id", "tetap-123"));
  EXPECT_TRUE(CanLogin("strip@sekolah.id", "-"));
  EXPECT_EQ(One("SELECT count(*) FROM users WHERE email = 'tanpa@sekolah.id'"), "0");
  EXPECT_TRUE(CanLogin("bawaan@sekolah.id", "staf-bawaan"));

  // Without a header row the columns are A to E from the second row on.
  res = Import(Workbook({{"apa saja"}, {"Tanpa Judul", "77", "tanpajudul@sekolah.id", "operator", "tj-pass"}}));
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.Json()["data"]["success"], 1);
  EXPECT_EQ(One("SELECT nip || '/' || role FROM users WHERE email = 'tanpajudul@sekolah.id'"), "77/operator");
}

TEST_F(UserWorkbookTest, OnlyAnAdministratorImportsAdministrators) {
  // Upsert grants the operator the users page, so the request gets past the page check and the
  // admin-only row rule is what gets tested.
  Query(
      "INSERT INTO md_role_permissions (role, config) VALUES ('operator', '{\"users\": true}') "
      "ON CONFLICT (role) DO UPDATE SET config = EXCLUDED.config");
  const auto op = MakeUser("Operator Impor", "op.impor@sekolah.id", "operator");
  const std::string admin_hash = One("SELECT password_hash FROM users WHERE email = 'admin@sekolah.local'");
  // The new admin row and the demotion of the existing admin both fail with the same reason. The
  // plain guru row succeeds.
  auto res = Import(Workbook({{"Nama", "NIP", "Email", "Peran", "Password"},
                              {"Admin Baru", nullptr, "adminbaru@sekolah.id", "admin", "x"},
                              {"Rebut Admin", nullptr, "admin@sekolah.local", "guru", "direbut"},
                              {"Guru Sah", nullptr, "gurusah@sekolah.id", "guru", "g"}}),
                    Token(op, "operator"));
  ASSERT_EQ(res.status, 200) << res.body;
  const auto data = res.Json()["data"];
  EXPECT_EQ(data["success"], 1);
  EXPECT_EQ(data["failed"], 2);
  for (const auto& e : data["errors"])
    EXPECT_EQ(e["reason"], "Hanya administrator yang dapat membuat atau mengubah akun admin");
  EXPECT_EQ(One("SELECT count(*) FROM users WHERE email = 'adminbaru@sekolah.id'"), "0");
  // The existing admin's role and hash stay exactly as they were, so the refused row changed
  // neither.
  EXPECT_EQ(One("SELECT role || '/' || password_hash FROM users WHERE email = 'admin@sekolah.local'"),
            "admin/" + admin_hash);

  // A teacher without the staff page gets nothing.
  const auto guru = MakeUser("Guru Impor", "guru.impor@sekolah.id", "guru");
  // Without the users permission the whole request is refused with 403, not reported per row.
  EXPECT_EQ(Import(Workbook({{"Nama", "Email", "Peran"}}), Token(guru, "guru")).status, 403);
}

TEST_F(UserWorkbookTest, ImportFailures) {
  // A form with no "file" field and a body that is not a workbook both get 400, each with its own
  // message.
  auto res = Admin().PostMultipart("/api/admin/users/import", {{"other", "x"}});
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(res.Json(), (json{{"status", "error"}, {"message", "Gagal membaca file"}}));
  res = Import("bukan excel");
  EXPECT_EQ(res.status, 400);  // the sender's fault
  EXPECT_EQ(res.Json(), (json{{"status", "error"}, {"message", "gagal membaca file excel"}}));
}

}  // namespace
