// Levels, programs and classes through the running server.

#include <gtest/gtest.h>

#include "tests/integration/master_data_fixture.h"

namespace {

using nlohmann::json;
using ojson = nlohmann::ordered_json;

class MasterDataClassTest : public mdtest::EnvTest {
 protected:
  // The ASSERT aborts SetUp when the shared environment has no admin token, and gtest then skips
  // the test body. The deletes clear rows that reference others (schedule_groups, students,
  // user_groups) before the groups, levels and programs they point at, so each test starts with no
  // master data.
  void SetUp() override {
    ASSERT_FALSE(env_->admin_token.empty());
    // Start every test from empty master data (the seed adds a level, a
    // program, a class and subjects).
    env_->db.Exec(
        "DELETE FROM schedule_groups; DELETE FROM schedules; DELETE FROM students; DELETE FROM user_groups; "
        "DELETE FROM groups; DELETE FROM question_banks; DELETE FROM subjects; DELETE FROM levels; "
        "DELETE FROM programs;");
  }

  // A new client is built from env_ on each call, so tests may call this freely or keep the one
  // they get.
  static testsupport::HttpClient Admin() { return env_->Admin(); }

  // Creates through the API and returns the new id.
  static std::uint64_t Create(const std::string& path, const json& body) {
    // EXPECT rather than ASSERT lets a failed create be recorded while the test goes on. It then
    // returns id 0. A class later created on level 0 is refused with the same message as a class
    // with no level at all.
    auto r = Admin().Post("/api/admin/master/" + path, body);
    EXPECT_EQ(r.status, 201) << path << " " << r.body;
    return r.status == 201 ? r.Json()["data"]["id"].get<std::uint64_t>() : 0;
  }
  // Returns the count as text from env_->Scalar, so callers compare against strings such as "1".
  // The where clause is pasted into the SQL as is, and the default "true" counts every row.
  static std::string Count(const std::string& table, const std::string& where = "true") {
    return env_->Scalar("SELECT count(*) FROM " + table + " WHERE " + where);
  }
  // Builds the reply for calls that carry no data. EXPECT_EQ on json compares whole objects, so a
  // reply with any extra key, such as data, does not match.
  static json Envelope(const char* status, const std::string& message) {
    return json{{"status", status}, {"message", message}};
  }
};

TEST_F(MasterDataClassTest, CreateAndListInTheirOrders) {
  auto client = Admin();
  // The whole reply is compared, so an empty table must give data as an empty array, not null or a
  // missing key.
  EXPECT_EQ(client.Get("/api/admin/master/levels").Json(),
            (json{{"status", "success"}, {"message", "Berhasil memuat data tingkat"}, {"data", json::array()}}));
  EXPECT_EQ(client.Get("/api/admin/master/groups").Json()["data"], json::array());

  // A level comes back with its id and creation time, stored exactly as sent.
  auto res = client.Post("/api/admin/master/levels", {{"code", " xi "}, {"name", "Kelas 11"}});
  ASSERT_EQ(res.status, 201) << res.body;
  // ordered_json keeps keys in the order they appear in the reply, unlike json, which sorts them.
  // That is what lets the key list below check the field order.
  auto body = ojson::parse(res.body);
  EXPECT_EQ(body["status"], "success");
  EXPECT_EQ(body["message"], "Tingkat berhasil ditambahkan");
  std::vector<std::string> keys;
  for (auto it = body["data"].begin(); it != body["data"].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "code", "name", "created_at"}));
  // The code comes back with its spaces, so the server does not trim it.
  EXPECT_EQ(body["data"]["code"], " xi ");
  // A created_at equal to the zero time would mean the creation time was never filled in.
  EXPECT_NE(body["data"]["created_at"], "0001-01-01T00:00:00Z");
  const auto xi = body["data"]["id"].get<std::uint64_t>();
  // X is created after XI, so it gets the larger id. Levels are listed by id, so XI comes first.
  const auto x = Create("levels", {{"code", "X"}, {"name", "Kelas 10"}});

  const auto ips = Create("programs", {{"code", "IPS"}, {"name", "Sosial"}});
  const auto ipa = Create("programs", {{"code", "IPA"}, {"name", "Alam"}});
  // The third program is checked only by its reply message. It exists so that the name order Alam,
  // Campuran, Sosial differs from the creation order.
  EXPECT_EQ(client.Post("/api/admin/master/programs", {{"code", "IPC"}, {"name", "Campuran"}}).Json()["message"],
            "Jurusan berhasil ditambahkan");

  // Classes: same codes allowed, program optional.
  res = client.Post("/api/admin/master/groups",
                    {{"level_id", x}, {"program_id", nullptr}, {"code", "1"}, {"name", "X B"}});
  ASSERT_EQ(res.status, 201) << res.body;
  body = ojson::parse(res.body);
  EXPECT_EQ(body["message"], "Kelas/rombel berhasil ditambahkan");
  keys.clear();
  for (auto it = body["data"].begin(); it != body["data"].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "level_id", "program_id", "code", "name", "created_at"}));
  EXPECT_TRUE(body["data"]["program_id"].is_null());
  Create("groups", {{"level_id", x}, {"program_id", ipa}, {"code", "1"}, {"name", "X A"}});
  Create("groups", {{"level_id", xi}, {"code", "1"}, {"name", "XI A"}});

  auto levels = client.Get("/api/admin/master/levels").Json()["data"];
  ASSERT_EQ(levels.size(), 2u);
  EXPECT_EQ(levels[0]["id"], xi);  // by id
  auto programs = client.Get("/api/admin/master/programs").Json()["data"];
  ASSERT_EQ(programs.size(), 3u);
  EXPECT_EQ(programs[0]["id"], ipa);  // by name: Alam, Campuran, Sosial
  EXPECT_EQ(programs[2]["id"], ips);

  auto groups = client.Get("/api/admin/master/groups");
  EXPECT_EQ(groups.Json()["message"], "Berhasil memuat data kelas/rombel");
  auto list = groups.Json()["data"];
  ASSERT_EQ(list.size(), 3u);
  // By level id (XI was created first), then name.
  EXPECT_EQ(list[0]["name"], "XI A");
  EXPECT_EQ(list[1]["name"], "X A");
  EXPECT_EQ(list[2]["name"], "X B");
  // Each listed class embeds its level object, and the code keeps the spaces it was stored with.
  EXPECT_EQ(list[0]["level"]["code"], " xi ");
  EXPECT_EQ(list[1]["program"]["code"], "IPA");
  EXPECT_TRUE(list[2]["program_id"].is_null());
  // A class without a program has program_id null and no program key at all.
  EXPECT_FALSE(list[2].contains("program"));
}

TEST_F(MasterDataClassTest, CreateRefusals) {
  auto client = Admin();
  const auto lvl = Create("levels", {{"code", "XII"}, {"name", "Kelas 12"}});
  Create("programs", {{"code", "IPA"}, {"name", "Alam"}});

  struct Case {
    const char* name;
    const char* path;
    json body;
    int status;
    json answer;
  };
  const std::string dup = "Kode unik ini sudah digunakan oleh data lain. Harap gunakan kode yang berbeda.";
  // Duplicates and missing references answer 500 with status "error", while validation answers 400
  // with "fail". With both fields missing, the two messages are joined by ", " in code-then-name
  // order. Level 0 counts as missing, but the text "1" is a format error rather than being read as
  // a number.
  const std::vector<Case> cases = {
      {"duplicate level code", "levels", {{"code", "XII"}, {"name", "Lain"}}, 500, Envelope("error", dup)},
      {"duplicate program code", "programs", {{"code", "IPA"}, {"name", "Lain"}}, 500, Envelope("error", dup)},
      {"level without fields", "levels", json::object(), 400, Envelope("fail", "Kode wajib diisi, Nama wajib diisi")},
      {"empty name", "programs", {{"code", "X"}, {"name", ""}}, 400, Envelope("fail", "Nama wajib diisi")},
      {"class without level", "groups", {{"code", "1"}, {"name", "A"}}, 400, Envelope("fail", "Tingkat wajib diisi")},
      {"class with level 0",
       "groups",
       {{"level_id", 0}, {"code", "1"}, {"name", "A"}},
       400,
       Envelope("fail", "Tingkat wajib diisi")},
      {"class with a text level",
       "groups",
       {{"level_id", "1"}, {"code", "1"}, {"name", "A"}},
       400,
       Envelope("fail", "Format data untuk 'level_id' tidak sesuai (diharapkan angka bulat non-negatif)")},
      {"class on a missing level",
       "groups",
       {{"level_id", 999999}, {"code", "1"}, {"name", "A"}},
       500,
       Envelope("error", "Data referensi yang dipilih tidak valid atau tidak ditemukan di sistem.")},
      {"class on a missing program",
       "groups",
       {{"level_id", lvl}, {"program_id", 999999}, {"code", "1"}, {"name", "A"}},
       500,
       Envelope("error", "Data referensi yang dipilih tidak valid atau tidak ditemukan di sistem.")},
  };
  // The cases run in order against the same tables, and none of them may leave a row behind.
  for (const auto& c : cases) {
    auto r = client.Post(std::string("/api/admin/master/") + c.path, c.body);
    EXPECT_EQ(r.status, c.status) << c.name << " " << r.body;
    EXPECT_EQ(r.Json(), c.answer) << c.name;
  }
  // The only level left is the one made at the top. No refused class was stored.
  EXPECT_EQ(Count("levels"), "1");
  EXPECT_EQ(Count("groups"), "0");
}

TEST_F(MasterDataClassTest, UpdatesWriteTheNamedColumnsAndIgnoreMissingIds) {
  auto client = Admin();
  const auto x = Create("levels", {{"code", "X"}, {"name", "Kelas 10"}});
  const auto xi = Create("levels", {{"code", "XI"}, {"name", "Kelas 11"}});
  const auto ipa = Create("programs", {{"code", "IPA"}, {"name", "Alam"}});
  const auto g = Create("groups", {{"level_id", x}, {"program_id", ipa}, {"code", "1"}, {"name", "X A"}});

  // PUT replaces both code and name of the row with that id.
  auto r = client.Put("/api/admin/master/levels/" + std::to_string(x), {{"code", "10"}, {"name", "Sepuluh"}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.Json(), Envelope("success", "Tingkat berhasil diperbarui"));
  EXPECT_EQ(env_->Scalar("SELECT code || '/' || name FROM levels WHERE id = " + std::to_string(x)), "10/Sepuluh");

  // A class moves to another level and loses its program with null.
  r = client.Put("/api/admin/master/groups/" + std::to_string(g),
                 {{"level_id", xi}, {"program_id", nullptr}, {"code", "2"}, {"name", "XI B"}});
  EXPECT_EQ(r.Json(), Envelope("success", "Kelas/rombel berhasil diperbarui"));
  // coalesce prints a null program as 'null', so a class moved to level xi gives "<xi>/null/2/XI
  // B".
  EXPECT_EQ(env_->Scalar("SELECT level_id || '/' || coalesce(program_id::text, 'null') || '/' || code || '/' || name "
                         "FROM groups WHERE id = " +
                         std::to_string(g)),
            std::to_string(xi) + "/null/2/XI B");

  // Ids that match nothing, and ids that are not numbers, change nothing and succeed.
  for (const char* id : {"999999", "abc", "-4", "99999999999999999999999"}) {
    r = client.Put(std::string("/api/admin/master/programs/") + id, {{"code", "Z"}, {"name", "Z"}});
    EXPECT_EQ(r.status, 200) << id << " " << r.body;
    EXPECT_EQ(r.Json(), Envelope("success", "Jurusan berhasil diperbarui")) << id;
    r = client.Delete(std::string("/api/admin/master/levels/") + id);
    EXPECT_EQ(r.Json(), Envelope("success", "Tingkat berhasil dihapus")) << id;
  }
  // An update with an unknown id creates nothing, and no level was deleted.
  EXPECT_EQ(Count("programs", "code = 'Z'"), "0");
  EXPECT_EQ(Count("levels"), "2");

  // A duplicate code on update fails like on create.
  r = client.Put("/api/admin/master/levels/" + std::to_string(xi), {{"code", "10"}, {"name", "Sebelas"}});
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.Json(),
            Envelope("error", "Kode unik ini sudah digunakan oleh data lain. Harap gunakan kode yang berbeda."));
  // An update without level_id is validated like a create and refused with 400.
  r = client.Put("/api/admin/master/groups/" + std::to_string(g), {{"code", "2"}, {"name", "XI B"}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.Json(), Envelope("fail", "Tingkat wajib diisi"));
}

TEST_F(MasterDataClassTest, GuardedDeletes) {
  auto client = Admin();
  const auto x = Create("levels", {{"code", "X"}, {"name", "Kelas 10"}});
  const auto ipa = Create("programs", {{"code", "IPA"}, {"name", "Alam"}});
  const auto ips = Create("programs", {{"code", "IPS"}, {"name", "Sosial"}});
  const auto g = Create("groups", {{"level_id", x}, {"program_id", ipa}, {"code", "1"}, {"name", "X A"}});
  // The student is inserted straight into the table and points at level x, class g and program
  // ips. Program ipa is referenced only by class g.
  env_->db.Exec(
      "INSERT INTO students (student_id, name, password_hash, password_plain, level_id, group_id, program_id) "
      "VALUES ('S1', 'Ani', '', '', " +
      std::to_string(x) + ", " + std::to_string(g) + ", " + std::to_string(ips) + ")");

  struct Case {
    std::string path;
    std::string message;
  };
  // The first three refusals come with a message naming what still holds the row. The fourth has a
  // different wording and comes from the class's reference.
  const std::vector<Case> refused = {
      {"levels/" + std::to_string(x),
       "Gagal menghapus tingkat: Tingkat tidak dapat dihapus karena masih terhubung dengan data Kelas/Rombel"},
      {"groups/" + std::to_string(g),
       "Gagal menghapus kelas/rombel: Kelas/Rombel tidak dapat dihapus karena masih memiliki data siswa yang "
       "terdaftar"},
      {"programs/" + std::to_string(ips),
       "Gagal menghapus jurusan: Jurusan/Program tidak dapat dihapus karena masih memiliki data siswa yang "
       "terdaftar"},
      // Not counted, refused by the foreign key of the class.
      {"programs/" + std::to_string(ipa),
       "Program Studi/Jurusan ini tidak dapat dihapus karena masih digunakan oleh Kelas atau Mata Pelajaran."},
  };
  // Every refused delete answers 400 with status "error", unlike create failures, which answer
  // 500.
  for (const auto& c : refused) {
    auto r = client.Delete("/api/admin/master/" + c.path);
    EXPECT_EQ(r.status, 400) << c.path;
    EXPECT_EQ(r.Json(), Envelope("error", c.message)) << c.path;
  }
  EXPECT_EQ(Count("levels"), "1");
  EXPECT_EQ(Count("groups"), "1");
  EXPECT_EQ(Count("programs"), "2");

  // Once the student leaves the class, the class goes; the level is then held
  // by the student's own level reference, worded by the humaniser.
  env_->db.Exec("UPDATE students SET group_id = NULL");
  // With group_id cleared, nothing in the shown setup holds the class any more, so it is deleted.
  EXPECT_EQ(client.Delete("/api/admin/master/groups/" + std::to_string(g)).Json(),
            Envelope("success", "Kelas/rombel berhasil dihapus"));
  // The student's level_id still points at x, so the level delete gets the generic reference
  // message instead of the class-specific one.
  auto r = client.Delete("/api/admin/master/levels/" + std::to_string(x));
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.Json(), Envelope("error", "Data tidak dapat dihapus karena masih terhubung dengan data lain di sistem."));
}

TEST_F(MasterDataClassTest, ClassDeletionDropsOperatorAssignmentsButNotSchedules) {
  auto client = Admin();
  const auto x = Create("levels", {{"code", "X"}, {"name", "Kelas 10"}});
  const auto free_group = Create("groups", {{"level_id", x}, {"code", "1"}, {"name", "X A"}});
  const auto scheduled = Create("groups", {{"level_id", x}, {"code", "1"}, {"name", "X B"}});
  // The returned token is not used. The call is made before the insert below, which assigns
  // free_group to every user with role operator.
  env_->TokenFor("operator");
  env_->db.Exec("INSERT INTO user_groups (user_id, group_id) SELECT id, " + std::to_string(free_group) +
                " FROM users WHERE role = 'operator'");
  // Schedule 77 is tied only to the scheduled class, and free_group has no schedule.
  env_->db.Exec(
      "INSERT INTO schedules (id, title, start_datetime, end_datetime, duration_minutes) VALUES "
      "(77, 'UTS', now(), now() + interval '1 hour', 60);"
      "INSERT INTO schedule_groups (schedule_id, group_id) VALUES (77, " +
      std::to_string(scheduled) + ")");

  // Deleting the class also removes its user_groups rows, so the operator assignment does not
  // block it.
  EXPECT_EQ(client.Delete("/api/admin/master/groups/" + std::to_string(free_group)).status, 200);
  EXPECT_EQ(Count("user_groups"), "0");
  // The schedule link blocks the delete and leaves the class in place.
  auto r = client.Delete("/api/admin/master/groups/" + std::to_string(scheduled));
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.Json(), Envelope("error",
                               "Kelas ini tidak dapat dihapus karena masih digunakan pada Jadwal Ujian. Harap lepaskan "
                               "kelas dari jadwal ujian terlebih dahulu."));
  EXPECT_EQ(Count("groups"), "1");
}

TEST_F(MasterDataClassTest, BulkDeletesStopAtTheFirstRefusal) {
  auto client = Admin();
  const auto a = Create("levels", {{"code", "A"}, {"name", "A"}});
  const auto b = Create("levels", {{"code", "B"}, {"name", "B"}});
  const auto c = Create("levels", {{"code", "C"}, {"name", "C"}});
  Create("groups", {{"level_id", b}, {"code", "1"}, {"name", "B1"}});

  // The ids are handled in order. a is deleted, b is refused because class B1 holds it, and c is
  // never reached. a's delete is not undone.
  auto r = client.Post("/api/admin/master/levels/bulk-delete", {{"ids", {a, b, c}}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.Json(), Envelope("error",
                               "Gagal menghapus beberapa tingkat: Tingkat tidak dapat dihapus karena masih "
                               "terhubung dengan data Kelas/Rombel"));
  EXPECT_EQ(Count("levels", "id = " + std::to_string(a)), "0");
  EXPECT_EQ(Count("levels", "id IN (" + std::to_string(b) + "," + std::to_string(c) + ")"), "2");

  // An id beyond any stored one matches nothing, like a missing id.
  r = client.Post("/api/admin/master/levels/bulk-delete", {{"ids", {c, 18446744073709551615ull}}});
  EXPECT_EQ(r.Json(), Envelope("success", "Tingkat terpilih berhasil dihapus"));
  EXPECT_EQ(Count("levels", "id = " + std::to_string(c)), "0");
  EXPECT_EQ(client.Post("/api/admin/master/programs/bulk-delete", {{"ids", json::array()}}).Json(),
            Envelope("success", "Jurusan terpilih berhasil dihapus"));
  EXPECT_EQ(client.Post("/api/admin/master/groups/bulk-delete", {{"ids", json::array()}}).Json(),
            Envelope("success", "Kelas/rombel terpilih berhasil dihapus"));
  // A missing ids key and a null one are both refused as required, while an empty array succeeds.
  for (const json& body : {json::object(), json{{"ids", nullptr}}}) {
    r = client.Post("/api/admin/master/groups/bulk-delete", body);
    EXPECT_EQ(r.status, 400) << body;
    EXPECT_EQ(r.Json(), Envelope("fail", "IDs wajib diisi")) << body;
  }
  // A negative id is a format error, even though a negative id in the URL path succeeds as a
  // no-op.
  EXPECT_EQ(client.Post("/api/admin/master/levels/bulk-delete", {{"ids", {-1}}}).Json(),
            Envelope("fail", "Format data untuk 'ids' tidak sesuai (diharapkan angka bulat non-negatif)"));
}

TEST_F(MasterDataClassTest, WritesNeedTheClassesPrivilege) {
  const auto x = Create("levels", {{"code", "X"}, {"name", "Kelas 10"}});
  auto guru = env_->Client(env_->TokenFor("guru"));  // "classes" is off for teachers by default
  const std::string id = std::to_string(x);
  struct Call {
    const char* method;
    std::string path;
    json body;
  };
  // Four writes per resource. /programs/1 and /groups/1 need not exist, and the empty bulk deletes
  // would otherwise succeed. A 403 for all of them shows that the privilege check comes before
  // lookup and validation.
  const std::vector<Call> writes = {
      {"POST", "/levels", {{"code", "Y"}, {"name", "Y"}}},
      {"PUT", "/levels/" + id, {{"code", "Y"}, {"name", "Y"}}},
      {"DELETE", "/levels/" + id, nullptr},
      {"POST", "/levels/bulk-delete", {{"ids", {x}}}},
      {"POST", "/programs", {{"code", "Y"}, {"name", "Y"}}},
      {"PUT", "/programs/1", {{"code", "Y"}, {"name", "Y"}}},
      {"DELETE", "/programs/1", nullptr},
      {"POST", "/programs/bulk-delete", {{"ids", json::array()}}},
      {"POST", "/groups", {{"level_id", x}, {"code", "1"}, {"name", "A"}}},
      {"PUT", "/groups/1", {{"level_id", x}, {"code", "1"}, {"name", "A"}}},
      {"DELETE", "/groups/1", nullptr},
      {"POST", "/groups/bulk-delete", {{"ids", json::array()}}},
  };
  for (const auto& w : writes) {
    // Deletes carry an empty body. Request takes the method as text, so one loop covers POST, PUT
    // and DELETE.
    const std::string body = w.body.is_null() ? "" : w.body.dump();
    auto r = guru.Request(w.method, "/api/admin/master" + w.path, body, {{"Content-Type", "application/json"}});
    EXPECT_EQ(r.status, 403) << w.method << " " << w.path << " " << r.body;
    EXPECT_EQ(r.Json(), Envelope("fail", "Access denied")) << w.path;
  }
  // Level x keeps its code X, so the refused PUT, DELETE and bulk delete changed nothing.
  EXPECT_EQ(Count("levels"), "1");
  EXPECT_EQ(env_->Scalar("SELECT code FROM levels"), "X");

  // The lists stay open to teachers; operators hold "classes" by default.
  for (const char* path : {"/levels", "/programs", "/groups"}) {
    // The refusals above are about writes only: reading the three lists still gives 200 to the
    // same teacher.
    EXPECT_EQ(guru.Get(std::string("/api/admin/master") + path).status, 200) << path;
  }
  auto op = env_->Client(env_->TokenFor("operator"));
  // The operator's create succeeds with 201, the same call that was refused for the teacher.
  EXPECT_EQ(op.Post("/api/admin/master/levels", {{"code", "Y"}, {"name", "Y"}}).status, 201);
}

}  // namespace
