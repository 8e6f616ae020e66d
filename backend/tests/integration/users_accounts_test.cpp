// Staff accounts through the running server: who may use the staff page,
// one's own account, creation, update, deletion, bulk deletion with hand-over,
// avatars, and the protection of administrator accounts.

#include "tests/integration/people_fixture.h"

namespace {

using namespace peopletest;
namespace fs = std::filesystem;

class UsersTest : public PeopleTest {
 protected:
  // Starts the shared server once before any test runs and hashes the known password only once.
  // The hash goes only to accounts whose current password a test later checks or uses to log in.
  static void SetUpTestSuite() {
    StartServer();
    guru_hash_ = crypto::HashPassword("guru-lama");
  }
  static void TearDownTestSuite() { StopServer(); }

  // Turns numeric ids into text, because these tests splice ids straight into URLs and SQL
  // strings.
  static std::string Str(std::uint64_t v) { return std::to_string(v); }
  // Sends the bulk-delete request with whatever token the caller passes rather than always the
  // admin client. This lets the same helper exercise both the administrator path and the operator
  // path.
  static testsupport::HttpResponse BulkDelete(const std::string& token, const json& body) {
    return Client(token).Request("POST", "/api/admin/users/bulk-delete", body.dump(),
                                 {{"Content-Type", "application/json"}});
  }
  // Upserts the operator role's permission config so operators may open the staff page. ON
  // CONFLICT overwrites any existing row for the role, so the grant holds whether or not a row was
  // already there.
  static void GiveOperatorsStaffPage() {
    Query(
        "INSERT INTO md_role_permissions (role, config) VALUES ('operator', '{\"users\": true}') "
        "ON CONFLICT (role) DO UPDATE SET config = EXCLUDED.config");
  }
  // Inserts a question bank owned by the given account and returns its id. The code string also
  // becomes the title suffix and the slug, so each call in this file passes a different code.
  static std::uint64_t MakeBank(std::uint64_t owner, const std::string& code) {
    return std::stoull(One("INSERT INTO question_banks (owner_id, code, title, slug) VALUES (" + Str(owner) + ", '" +
                           code + "', 'Bank " + code + "', '" + code + "') RETURNING id"));
  }
  // Inserts a one-hour schedule created by the given account and returns its id. Deletion tests
  // use it to give an account linked schedule data alongside or instead of a bank.
  static std::uint64_t MakeSchedule(std::uint64_t creator) {
    return std::stoull(
        One("INSERT INTO schedules (title, start_datetime, end_datetime, duration_minutes, "
            "created_by_id) VALUES ('Ujian', now(), now(), 60, " +
            Str(creator) + ") RETURNING id"));
  }

  static std::string guru_hash_;
};
std::string UsersTest::guru_hash_;

// Uses a guru account that has no staff-page permission. It is refused every staff endpoint,
// including those aimed at another account, yet may still change parts of its own account.
TEST_F(UsersTest, TeacherWithoutStaffPageKeepsToItsOwnAccount) {
  const auto guru = MakeUser("Bu Guru", "bu.guru@sekolah.id", "guru", guru_hash_);
  const auto other = MakeUser("Pak Lain", "pak.lain@sekolah.id", "guru");
  auto c = Client(Token(guru, "guru"));

  // The initializer list builds all seven responses before the loop starts. So every request has
  // already reached the server when the assertions run.
  for (auto res :
       {c.Get("/api/admin/users"), c.Post("/api/admin/users", json::object()),
        c.Put("/api/admin/users/" + Str(other), {{"name", "Diubah"}}), c.Delete("/api/admin/users/" + Str(other)),
        c.Get("/api/admin/users/export"), c.Get("/api/admin/users/template"),
        c.PostMultipart("/api/admin/users/" + Str(other) + "/avatar", {{"file", Png(), "a.png", "image/png"}})}) {
    EXPECT_EQ(res.status, 403) << res.body;
    // Every refusal must carry exactly this two-key body, not just the 403 status.
    EXPECT_EQ(res.Json(), (json{{"status", "fail"}, {"message", "Access denied"}}));
  }
  // The refused PUT left the other account's name unchanged.
  EXPECT_EQ(One("SELECT name FROM users WHERE id = " + Str(other)), "Pak Lain");

  // The list by role needs the staff page too.
  EXPECT_EQ(c.Get("/api/admin/users/role/guru").status, 403);
  // With it: "teacher" reads as guru; another word lists everyone.
  auto a = Client(admin_token_);
  // The role segment is URL-encoded with surrounding spaces and a capital letter. The server is
  // expected to trim and lowercase it and map "teacher" to guru, so every listed row has role
  // guru.
  auto res = a.Get("/api/admin/users/role/%20Teacher%20");
  ASSERT_EQ(res.status, 200) << res.body;
  for (const auto& u : res.Json()["data"]) EXPECT_EQ(u["role"], "guru");
  // An unrecognised role word is not an error. It falls back to the full list, so the count must
  // equal every row in users at that moment, including accounts left by earlier tests.
  EXPECT_EQ(a.Get("/api/admin/users/role/student").Json()["data"].size(),
            std::stoul(One("SELECT count(*) FROM users")));

  // Its own name; a role and an activity flag in the same body are ignored.
  res = c.Put("/api/admin/users/" + Str(guru),
              {{"name", "Bu Guru Baru"}, {"role", "admin"}, {"is_active", false}, {"email", "ganti@sekolah.id"}});
  ASSERT_EQ(res.status, 200) << res.body;
  auto row = Query("SELECT name, role, is_active, email FROM users WHERE id = " + Str(guru));
  EXPECT_EQ(row[0][0].as<std::string>(), "Bu Guru Baru");
  EXPECT_EQ(row[0][1].as<std::string>(), "guru");
  EXPECT_TRUE(row[0][2].as<bool>());
  // The email in the body is ignored for a self-update too, so the stored address stays the one
  // the account was created with.
  EXPECT_EQ(row[0][3].as<std::string>(), "bu.guru@sekolah.id");

  // Its own password only with the right current one.
  for (const json& body :
       {json{{"password", "guru-baru"}}, json{{"password", "guru-baru"}, {"current_password", "salah"}}}) {
    // A missing current_password and a wrong one give the same 400 and the same message.
    res = c.Put("/api/admin/users/" + Str(guru), body);
    EXPECT_EQ(res.status, 400) << body;
    EXPECT_EQ(res.Json()["message"], "password saat ini tidak sesuai");
  }
  // After both refusals the stored hash still matches the old password.
  EXPECT_TRUE(crypto::CheckPassword("guru-lama", One("SELECT password_hash FROM users WHERE id = " + Str(guru))));
  ASSERT_EQ(
      c.Put("/api/admin/users/" + Str(guru), {{"password", "guru-baru"}, {"current_password", "guru-lama"}}).status,
      200);
  // A fresh client with no token logs in through the auth route with the new password. This proves
  // the change reached the hash that login reads.
  EXPECT_EQ(testsupport::HttpClient(server_->base_url())
                .Post("/api/auth/admin/login", {{"email", "bu.guru@sekolah.id"}, {"password", "guru-baru"}})
                .status,
            200);

  // Its own avatar.
  res = c.PostMultipart("/api/admin/users/" + Str(guru) + "/avatar", {{"file", Png(), "saya.png", "image/png"}});
  ASSERT_EQ(res.status, 200) << res.body;
  const std::string url = res.Json()["data"]["avatar_url"];
  // The upload response data holds exactly one key, avatar_url, and that URL matches the stored
  // column.
  EXPECT_EQ(res.Json()["data"].size(), 1u);
  EXPECT_EQ(One("SELECT avatar_url FROM users WHERE id = " + Str(guru)), url);
}

TEST_F(UsersTest, CreateAccounts) {
  // Creates an inactive guru and sends a group id anyway. For a guru the response includes no
  // group fields at all.
  auto res = Admin().Post("/api/admin/users", {{"name", "Guru Nonaktif"},
                                               {"email", "nonaktif@sekolah.id"},
                                               {"password", "p"},
                                               {"role", "guru"},
                                               {"is_active", false},
                                               {"group_ids", {1}}});
  ASSERT_EQ(res.status, 201) << res.body;
  auto body = nlohmann::ordered_json::parse(res.body);
  EXPECT_EQ(body["message"], "User berhasil ditambahkan");
  EXPECT_EQ(body["data"]["is_active"], false);  // as sent
  EXPECT_FALSE(body["data"].contains("assigned_groups"));
  EXPECT_FALSE(body["data"].contains("group_ids"));
  // The stored hash is never returned in the created account.
  EXPECT_FALSE(body["data"].contains("password_hash"));

  // An operator given only a group id that matches no group is still created with 201. group_ids
  // is echoed as sent, but assigned_groups is absent because no group matched.
  res = Admin().Post("/api/admin/users", {{"name", "Op Kosong"},
                                          {"email", "opkosong@sekolah.id"},
                                          {"password", "p"},
                                          {"role", "operator"},
                                          {"group_ids", {98765}}});
  ASSERT_EQ(res.status, 201) << res.body;
  EXPECT_EQ(res.Json()["data"]["group_ids"], json::array({98765}));
  EXPECT_FALSE(res.Json()["data"].contains("assigned_groups"));

  // With one real id (1) and one unknown id, only the real group is linked. So assigned_groups has
  // one entry and user_groups gets exactly one row.
  res = Admin().Post("/api/admin/users", {{"name", "Op Kelas"},
                                          {"email", "opkelas@sekolah.id"},
                                          {"password", "p"},
                                          {"role", "operator"},
                                          {"group_ids", {1, 98765}}});
  ASSERT_EQ(res.status, 201) << res.body;
  EXPECT_EQ(res.Json()["data"]["assigned_groups"].size(), 1u);
  EXPECT_EQ(res.Json()["data"]["assigned_groups"][0]["name"], "XII IPA 1");
  // Dumping the JSON id yields bare digits, ready to use as a SQL literal.
  EXPECT_EQ(One("SELECT count(*) FROM user_groups WHERE user_id = " + res.Json()["data"]["id"].dump()), "1");

  struct Case {
    json body;
    int status;
    const char* message;
  };
  // An empty body reports all four required fields in one comma-joined message, in this order.
  // Role matching is case-sensitive, so "Admin" is refused. The last case reuses the email created
  // at the top of this test, so it depends on that first POST having succeeded.
  const std::vector<Case> cases = {
      {json::object(), 400, "Nama wajib diisi, Email wajib diisi, Password wajib diisi, Peran (Role) wajib diisi"},
      {{{"name", "X"}, {"email", "bukan-email"}, {"password", "p"}, {"role", "guru"}},
       400,
       "Format email pada Email tidak valid"},
      {{{"name", "X"}, {"email", "x1@sekolah.id"}, {"password", "p"}, {"role", "Admin"}},
       400,
       "role tidak valid (harus admin, guru, atau operator)"},
      {{{"name", "X"}, {"email", "nonaktif@sekolah.id"}, {"password", "p"}, {"role", "guru"}},
       400,
       "Alamat email ini sudah terdaftar. Harap gunakan email lain."},
  };
  for (const auto& c : cases) {
    res = Admin().Post("/api/admin/users", c.body);
    EXPECT_EQ(res.status, c.status) << c.body;
    EXPECT_EQ(res.Json()["message"], c.message) << c.body;
  }
}

TEST_F(UsersTest, UpdateRolesClassesAndPasswords) {
  const auto op = MakeUser("Operator Ubah", "op.ubah@sekolah.id", "operator", guru_hash_);
  // Starts the operator linked to group 1, so the steps below can show when links are kept,
  // cleared or replaced.
  Query("INSERT INTO user_groups (user_id, group_id) VALUES (" + Str(op) + ", 1)");
  const std::string path = "/api/admin/users/" + Str(op);
  // Returns the operator's link count as text, read fresh from the database on each call.
  auto links = [&] { return One("SELECT count(*) FROM user_groups WHERE user_id = " + Str(op)); };

  // A body without group_ids leaves the existing link in place.
  ASSERT_EQ(Admin().Put(path, {{"name", "Operator Diubah"}}).status, 200);
  EXPECT_EQ(links(), "1");
  // An empty array clears every link, 1 to 0.
  ASSERT_EQ(Admin().Put(path, {{"group_ids", json::array()}}).status, 200);
  EXPECT_EQ(links(), "0");
  // The string entry and the unknown id 5555 are dropped without an error. Only group 1 is linked
  // again, giving one row.
  ASSERT_EQ(Admin().Put(path, {{"group_ids", {1, "x", 5555}}}).status, 200);
  EXPECT_EQ(links(), "1");
  auto res = Admin().Put(path, {{"role", "Admin"}});
  EXPECT_EQ(res.status, 400);
  // The update route's invalid-role message is shorter than the create route's, and the refused
  // update leaves links alone.
  EXPECT_EQ(res.Json()["message"], "role tidak valid");
  EXPECT_EQ(links(), "1");
  // Changing the operator's role to guru removes its class links, 1 to 0.
  ASSERT_EQ(Admin().Put(path, {{"role", "guru"}}).status, 200);
  EXPECT_EQ(links(), "0");

  // Password: a wrong current one changes nothing; without one the staff page resets it.
  res = Admin().Put(path, {{"password", "baru-1"}, {"current_password", "salah"}, {"name", "Tidak Jadi"}});
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(res.Json()["message"], "password saat ini tidak sesuai");
  // The wrong current password refuses the whole body, so the name sent with it is not written
  // either.
  EXPECT_EQ(One("SELECT name FROM users WHERE id = " + Str(op)), "Operator Diubah");
  // With no current_password the administrator resets the password outright.
  ASSERT_EQ(Admin().Put(path, {{"password", "baru-1"}}).status, 200);
  EXPECT_TRUE(crypto::CheckPassword("baru-1", One("SELECT password_hash FROM users WHERE id = " + Str(op))));

  // Keys outside the allow-list are not written.
  const std::string hash = One("SELECT password_hash FROM users WHERE id = " + Str(op));
  ASSERT_EQ(Admin().Put(path, {{"password_hash", "x"}, {"last_login_at", "2020-01-01T00:00:00Z"}, {"id", 1}}).status,
            200);
  EXPECT_EQ(One("SELECT password_hash FROM users WHERE id = " + Str(op)), hash);
  // last_login_at remains NULL, and id is not rewritten either, since the row is still found by
  // the old id.
  EXPECT_EQ(One("SELECT last_login_at FROM users WHERE id = " + Str(op)), "<null>");

  // A number where text is expected is refused with a type message rather than converted.
  res = Admin().Put(path, {{"name", 5}});
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(res.Json()["message"], "Format data untuk 'name' tidak sesuai (diharapkan teks)");
  // An email already held by another account is refused with the same duplicate message as on
  // create.
  res = Admin().Put(path, {{"email", "admin@sekolah.local"}});
  EXPECT_EQ(res.Json()["message"], "Alamat email ini sudah terdaftar. Harap gunakan email lain.");
  ASSERT_EQ(Admin().Put(path, {{"is_active", false}}).status, 200);
  // The boolean column reads back as text "f" after deactivation.
  EXPECT_EQ(One("SELECT is_active FROM users WHERE id = " + Str(op)), "f");

  // An unknown numeric id and a non-numeric id produce different messages.
  EXPECT_EQ(Admin().Put("/api/admin/users/999999", {{"name", "X"}}).Json()["message"], "user tidak ditemukan");
  EXPECT_EQ(Admin().Put("/api/admin/users/x", {{"name", "X"}}).Json()["message"], "ID tidak valid");
}

TEST_F(UsersTest, DeleteOneAccount) {
  const auto owner = MakeUser("Pemilik Bank", "pemilik@sekolah.id", "guru");
  // A guru that owns a question bank cannot be deleted, and the message names the role.
  MakeBank(owner, "BANK-DEL-1");
  auto res = Admin().Delete("/api/admin/users/" + Str(owner));
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(res.Json()["message"], "tidak dapat menghapus user (guru): memiliki bank soal yang terkait");

  const auto audited = MakeUser("Tercatat", "tercatat@sekolah.id", "operator");
  // Three statements go in one Query call: a group link, an API key and an audit log row for the
  // same account.
  Query("INSERT INTO user_groups (user_id, group_id) VALUES (" + Str(audited) +
        ", 1);"
        "INSERT INTO user_api_keys (user_id, provider, api_key) VALUES (" +
        Str(audited) +
        ", 'openai', 'x');"
        "INSERT INTO audit_logs (user_id, action, created_at) VALUES (" +
        Str(audited) + ", 'LOGIN', now())");
  res = Admin().Delete("/api/admin/users/" + Str(audited));
  EXPECT_EQ(res.status, 400);
  // The audit log reference blocks deletion with a generic "still linked" message.
  EXPECT_EQ(res.Json()["message"], "Data tidak dapat dihapus karena masih terhubung dengan data lain di sistem.");
  // After the refusal the group link and the API key row are both still present.
  EXPECT_EQ(One("SELECT count(*) FROM user_groups WHERE user_id = " + Str(audited)), "1");
  EXPECT_EQ(One("SELECT count(*) FROM user_api_keys WHERE user_id = " + Str(audited)), "1");

  const auto free = MakeUser("Bebas", "bebas@sekolah.id", "operator");
  // A group link on its own does not block deletion; the account row is removed.
  Query("INSERT INTO user_groups (user_id, group_id) VALUES (" + Str(free) + ", 1)");
  res = Admin().Delete("/api/admin/users/" + Str(free));
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.Json()["message"], "User berhasil dihapus");
  EXPECT_EQ(One("SELECT count(*) FROM users WHERE id = " + Str(free)), "0");
  // Deleting an id that matches no account still answers 200.
  EXPECT_EQ(Admin().Delete("/api/admin/users/999999").status, 200);
}

TEST_F(UsersTest, BulkDeleteWithConflictsForceAndTransfer) {
  // The administrator selecting only its own account gets 200 with nothing deleted. skipped_self
  // is true, and the message appears both at the top level and inside data.
  auto res = BulkDelete(admin_token_, {{"user_ids", {admin_id_}}});
  ASSERT_EQ(res.status, 200) << res.body;
  // Both sides are re-dumped as ordered_json, so key order as well as values must match the
  // expected text exactly.
  EXPECT_EQ(nlohmann::ordered_json::parse(res.body).dump(),
            nlohmann::ordered_json::parse(
                R"({"status":"success","message":"Akun yang sedang Anda gunakan tidak dapat dihapus.","data":)"
                R"({"deleted_count":0,"skipped_count":1,"skipped_self":true,"has_conflicts":false,"conflicts":[],)"
                R"("message":"Akun yang sedang Anda gunakan tidak dapat dihapus.","skipped_admin_ids":[]}})")
                .dump());

  const auto free = MakeUser("Bebas Satu", "bebas1@sekolah.id", "guru");
  const auto owner = MakeUser("Pemilik", "pemilik1@sekolah.id", "guru");
  const auto target = MakeUser("Penerima", "penerima@sekolah.id", "guru");
  const auto bank = MakeBank(owner, "BANK-BULK-1");
  const auto schedule = MakeSchedule(owner);
  // In a mixed selection the free account is deleted. The owner is skipped and listed as a
  // conflict with its identity, one bank and one schedule.
  res = BulkDelete(admin_token_, {{"user_ids", {free, owner}}});
  ASSERT_EQ(res.status, 200) << res.body;
  auto data = res.Json()["data"];
  EXPECT_EQ(res.Json()["message"],
            "1 pengguna berhasil dihapus. 1 pengguna memiliki data terhubung dan memerlukan konfirmasi lanjutan.");
  EXPECT_EQ(data["deleted_count"], 1);
  EXPECT_EQ(data["skipped_count"], 1);
  EXPECT_EQ(data["conflicts"], json::array({{{"user_id", owner},
                                             {"name", "Pemilik"},
                                             {"role", "guru"},
                                             {"email", "pemilik1@sekolah.id"},
                                             {"bank_count", 1},
                                             {"schedule_count", 1}}}));

  // force with transfer_to_user_id moves both the bank's owner and the schedule's creator to the
  // target before deleting. After that, no conflicts remain.
  res = BulkDelete(admin_token_, {{"user_ids", {owner}}, {"force", true}, {"transfer_to_user_id", target}});
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.Json()["message"], "Berhasil menghapus 1 pengguna secara aman.");
  EXPECT_EQ(res.Json()["data"]["conflicts"], json::array());
  EXPECT_EQ(One("SELECT owner_id FROM question_banks WHERE id = " + Str(bank)), Str(target));
  EXPECT_EQ(One("SELECT created_by_id FROM schedules WHERE id = " + Str(schedule)), Str(target));

  // Forced without a target: schedules lose their creator, a bank keeps its owner and the account.
  const auto planner = MakeUser("Perencana", "perencana@sekolah.id", "guru");
  const auto planned = MakeSchedule(planner);
  res = BulkDelete(admin_token_, {{"user_ids", {planner}}, {"force", true}});
  ASSERT_EQ(res.status, 200) << res.body;
  // The schedule's creator becomes NULL and the account is gone.
  EXPECT_EQ(One("SELECT created_by_id FROM schedules WHERE id = " + Str(planned)), "<null>");
  EXPECT_EQ(One("SELECT count(*) FROM users WHERE id = " + Str(planner)), "0");

  // Forced without a target, an account that owns a bank makes the request answer 500. Afterwards
  // the account still exists and its schedule still names it as creator, so the schedule change
  // does not persist when the delete fails.
  const auto keeper = MakeUser("Penyimpan", "penyimpan@sekolah.id", "guru");
  const auto kept_schedule = MakeSchedule(keeper);
  MakeBank(keeper, "BANK-BULK-2");
  res = BulkDelete(admin_token_, {{"user_ids", {keeper}}, {"force", true}});
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(One("SELECT count(*) FROM users WHERE id = " + Str(keeper)), "1");
  EXPECT_EQ(One("SELECT created_by_id FROM schedules WHERE id = " + Str(kept_schedule)), Str(keeper));

  // An empty id list answers 500 with status "error", while a body without the key answers 400
  // with a different message.
  res = BulkDelete(admin_token_, {{"user_ids", json::array()}});
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(res.Json(), (json{{"status", "error"}, {"message", "tidak ada pengguna yang dipilih"}}));
  res = BulkDelete(admin_token_, json::object());
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(res.Json()["message"], "UserIDs wajib diisi");
}

TEST_F(UsersTest, OnlyAnAdministratorTouchesAdministrators) {
  // Gives operators the staff page, so the refusals below come from administrator protection
  // rather than from missing page access.
  GiveOperatorsStaffPage();
  const auto op = MakeUser("Operator Staf", "op.staf@sekolah.id", "operator");
  const auto other_admin = MakeUser("Admin Dua", "admin2@sekolah.id", "admin");
  const auto guru = MakeUser("Guru Biasa", "guru.biasa@sekolah.id", "guru");
  auto c = Client(Token(op, "operator"));

  EXPECT_EQ(c.Get("/api/admin/users").status, 200);
  // The operator may not create an administrator, and no row is written. Creating a guru is still
  // allowed.
  auto res = c.Post("/api/admin/users",
                    {{"name", "Admin Palsu"}, {"email", "palsu@sekolah.id"}, {"password", "p"}, {"role", "admin"}});
  EXPECT_EQ(res.status, 403);
  EXPECT_EQ(One("SELECT count(*) FROM users WHERE email = 'palsu@sekolah.id'"), "0");
  EXPECT_EQ(c.Post("/api/admin/users",
                   {{"name", "Guru Baru"}, {"email", "gurubaru@sekolah.id"}, {"password", "p"}, {"role", "guru"}})
                .status,
            201);

  // Each refused action touches administrator status: another admin's password, promoting a guru,
  // promoting itself, deleting an admin and uploading an admin's avatar.
  for (auto r :
       {c.Put("/api/admin/users/" + Str(other_admin), {{"password", "direbut"}}),
        c.Put("/api/admin/users/" + Str(guru), {{"role", "admin"}}),
        c.Put("/api/admin/users/" + Str(op), {{"role", "admin"}}), c.Delete("/api/admin/users/" + Str(other_admin)),
        c.PostMultipart("/api/admin/users/" + Str(other_admin) + "/avatar", {{"file", Png(), "a.png", "image/png"}})}) {
    EXPECT_EQ(r.status, 403) << r.body;
    EXPECT_EQ(r.Json()["message"], "Access denied");
  }
  // Every refused change is confirmed in the database: roles unchanged, the admin still present,
  // no avatar stored.
  EXPECT_EQ(One("SELECT role FROM users WHERE id = " + Str(guru)), "guru");
  EXPECT_EQ(One("SELECT role FROM users WHERE id = " + Str(op)), "operator");
  EXPECT_EQ(One("SELECT count(*) FROM users WHERE id = " + Str(other_admin)), "1");
  EXPECT_EQ(One("SELECT coalesce(avatar_url, '') FROM users WHERE id = " + Str(other_admin)), "");

  // In bulk delete the operator is not refused outright. Administrators are skipped one by one and
  // reported in skipped_admin_ids, while the guru is deleted.
  res = BulkDelete(Token(op, "operator"), {{"user_ids", {other_admin, guru}}});
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.Json()["data"]["deleted_count"], 1);
  EXPECT_EQ(res.Json()["data"]["skipped_count"], 1);
  EXPECT_EQ(res.Json()["data"]["skipped_admin_ids"], json::array({other_admin}));
  EXPECT_EQ(One("SELECT count(*) FROM users WHERE id = " + Str(other_admin)), "1");

  // The administrator may.
  ASSERT_EQ(Admin().Put("/api/admin/users/" + Str(op), {{"role", "admin"}}).status, 200);
  // The fixture administrator can promote the operator and delete the other admin, because an
  // active administrator (the fixture one) still remains.
  EXPECT_EQ(One("SELECT role FROM users WHERE id = " + Str(op)), "admin");
  ASSERT_EQ(Admin().Delete("/api/admin/users/" + Str(other_admin)).status, 200);
}

TEST_F(UsersTest, AvatarChecks) {
  const auto id = MakeUser("Pemilik Avatar", "avatar@sekolah.id", "guru");
  const std::string path = "/api/admin/users/" + Str(id) + "/avatar";
  // A file of exactly 2 MiB passes. The uppercase name FOTO.PNG is accepted and stored with a
  // lowercase ".png" ending.
  auto res = Admin().PostMultipart(path, {{"file", Png(2 * 1024 * 1024), "FOTO.PNG", "image/png"}});
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.Json()["message"], "Avatar berhasil diperbarui");
  const std::string url = res.Json()["data"]["avatar_url"];
  // rfind at position 0 checks that the URL starts with the avatars folder and "user_<id>_".
  EXPECT_EQ(url.rfind("/uploads/avatars/user_" + Str(id) + "_", 0), 0u) << url;
  EXPECT_EQ(url.substr(url.size() - 4), ".png");
  // Dropping the leading slash maps the URL onto the server's working directory, and the whole
  // file was written.
  EXPECT_EQ(ReadAll(Work() / url.substr(1)).size(), 2u * 1024 * 1024);
  // The stored file is served back at that URL.
  EXPECT_EQ(Admin().Get(url).status, 200);

  struct Case {
    std::vector<testsupport::MultipartField> fields;
    const char* message;
  };
  // One byte over 2 MiB is refused. SVG is refused by type. HTML bytes named .jpg with image/jpeg
  // are refused too, so content is checked as well as name and declared type. A form without a
  // "file" field is refused.
  const std::vector<Case> cases = {
      {{{"file", Png(2 * 1024 * 1024 + 1), "a.png", "image/png"}}, "Ukuran file maksimal 2MB"},
      {{{"file", "<svg/>", "a.svg", "image/svg+xml"}}, "Format file tidak didukung (jpg, jpeg, png, webp)"},
      {{{"file", "<html></html>", "a.jpg", "image/jpeg"}}, "Format file tidak didukung (jpg, jpeg, png, webp)"},
      {{{"other", "x", "", ""}}, "File tidak ditemukan"},
  };
  for (const auto& c : cases) {
    res = Admin().PostMultipart(path, c.fields);
    EXPECT_EQ(res.status, 400) << c.message;
    EXPECT_EQ(res.Json()["message"], c.message);
  }
  // A non-numeric id in the avatar path gets the same "invalid ID" message as the update route.
  EXPECT_EQ(
      Admin().PostMultipart("/api/admin/users/abc/avatar", {{"file", Png(), "a.png", "image/png"}}).Json()["message"],
      "ID tidak valid");

  // Files are counted before uploading for an account that does not exist. After the 500 the count
  // is unchanged, so no stray file is left behind.
  const auto before = std::distance(fs::directory_iterator(Work() / "uploads/avatars"), fs::directory_iterator());
  res = Admin().PostMultipart("/api/admin/users/987654/avatar", {{"file", Png(), "a.png", "image/png"}});
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(res.Json()["message"], "Gagal memperbarui avatar");
  EXPECT_EQ(std::distance(fs::directory_iterator(Work() / "uploads/avatars"), fs::directory_iterator()), before);
}

}  // namespace
