// A whole school out and back in: the archive's layout, a factory reset, the
// restore compared table by table and file by file, and a second restore
// that changes nothing.

#include <sys/stat.h>

#include "tests/integration/backup_fixture.h"
#include "tests/integration/exam_answers_fixture.h"

namespace {

using namespace backuptest;
using namespace peopletest;

class BackupRoundTripTest : public PeopleTest {
 protected:
  static void SetUpTestSuite() { StartServer(); }
  static void TearDownTestSuite() { StopServer(); }

  static testsupport::HttpResponse Export(const std::string& module = "") {
    return Admin().Get("/api/admin/backup/export" + (module.empty() ? "" : "?module=" + module));
  }
  static testsupport::HttpResponse Restore(const std::string& archive, const std::string& token = "") {
    return Client(token.empty() ? admin_token_ : token)
        .PostMultipart("/api/admin/backup/import", {{"backup_file", archive, "cadangan.zorva", "application/zip"}});
  }
};

TEST_F(BackupRoundTripTest, EmptyScopeAndModules) {
  // Nothing of the evaluation tables yet.
  auto res = Export("evaluation");
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.headers["content-type"], "application/octet-stream");
  EXPECT_EQ(res.headers["content-length"], std::to_string(res.body.size()));
  EXPECT_TRUE(res.headers["content-disposition"].starts_with("attachment; filename=\"Backup_evaluation_20"))
      << res.headers["content-disposition"];
  auto entries = Entries(res.body);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].first, "data.json");
  EXPECT_EQ(entries[0].second, "{\n\n}\n");

  auto bad = Export("Evaluation");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.Json(), (json{{"status", "error"}, {"message", "Modul tidak valid"}}));
  auto guru = Client(Token(MakeUser("Guru Cadangan", "guru.cadangan@sekolah.local", "guru"), "guru"));
  EXPECT_EQ(guru.Get("/api/admin/backup/export").status, 403);
}

TEST_F(BackupRoundTripTest, WholeSchoolOutAndBackIn) {
  db_->Exec(SchoolSQL());
  db_->Exec(
      "INSERT INTO levels (id, code, name) SELECT g, 'LV' || g, 'Level ' || g FROM generate_series(1000, 1250) g");
  WriteMedia(Work());
  WriteAll(Work() / "uploads/images/institutions/.tmp-0b1c", Png());

  // The layout of the document and of each module.
  auto all = Export();
  ASSERT_EQ(all.status, 200) << all.body;
  const std::string doc = DataJson(all.body);
  ASSERT_TRUE(doc.starts_with("{\n  \"md_institutions\": [\n{\"id\":")) << doc.substr(0, 80);
  EXPECT_TRUE(doc.ends_with("}\n  ]\n}\n"));
  const auto members = Members(doc);
  EXPECT_EQ(members.front(), "md_institutions");
  EXPECT_EQ(members.back(), "cbt_pending_scorings");
  EXPECT_EQ(members.size(), 30u);
  EXPECT_NE(doc.find("\"name\":\"SMA \\u003cHarapan\\u003e \\u0026 \\\"Bangsa\\\"\""), std::string::npos);
  EXPECT_NE(doc.find("\"header\":\"{\\\"lines\\\":[{\\\"text\\\":\\\"\\u003cb\\u003eKop"), std::string::npos);
  EXPECT_NE(doc.find("\"question_config\":\"{\\\"multiple_choice\\\": {\\\"count\\\": 1}}\""), std::string::npos);
  EXPECT_NE(doc.find("\"total_score\":10.5,\"passing_grade\":0,"), std::string::npos);
  EXPECT_NE(doc.find("\"theta\":0.1234"), std::string::npos);
  EXPECT_NE(doc.find("\"created_at\":\"2025-03-14T07:30:05.25+07:00\""), std::string::npos);
  EXPECT_NE(doc.find("\"start_date\":\"2025-12-01T00:00:00Z\""), std::string::npos);
  EXPECT_NE(doc.find("Ibu kota?\\u2028"), std::string::npos);
  // A class without a program carries null; a subject without one has no key.
  EXPECT_NE(doc.find("{\"id\":100,\"level_id\":100,\"program_id\":null,"), std::string::npos);
  EXPECT_NE(doc.find("{\"id\":101,\"code\":\"S101\",\"name\":\"Seni\",\"category\":\"Wajib\",\"created_at\""),
            std::string::npos);
  EXPECT_NE(doc.find("\"nip\":\"198701\""), std::string::npos);
  EXPECT_NE(doc.find("{\"id\":101,\"name\":\"Operator\",\"email\""), std::string::npos);  // no nip key
  // 251 levels (and the rest) in one array, a record per line.
  const auto levels = json::parse(doc)["md_levels"];
  EXPECT_GE(levels.size(), 252u);
  std::vector<std::string> names;
  for (const auto& [name, bytes] : Entries(all.body)) names.push_back(name);
  // Every file the school uploaded, beside the bank media; a file being
  // written is not one yet.
  EXPECT_EQ(names, (std::vector<std::string>{"data.json", "uploads/banks/100/media/a.png",
                                             "uploads/banks/100/media/sound.mp3", "uploads/banks/7/media/z.jpg",
                                             "uploads/images/institutions/a.png", "uploads/photos/students/b.jpg"}));

  struct Module {
    const char* module;
    std::vector<std::string> first_last;
    bool media;
  };
  for (const Module& m : {Module{"master_data", {"md_institutions", "ai_knowledge_bases"}, false},
                          Module{"cbt_core", {"cbt_question_banks", "cbt_question_options"}, true},
                          Module{"logistics", {"cbt_exam_events", "cbt_exam_allocations"}, false},
                          Module{"evaluation", {"cbt_exam_participants", "cbt_pending_scorings"}, false}}) {
    auto res = Export(m.module);
    ASSERT_EQ(res.status, 200) << m.module;
    auto keys = Members(DataJson(res.body));
    EXPECT_EQ(keys.front(), m.first_last[0]) << m.module;
    EXPECT_EQ(keys.back(), m.first_last[1]) << m.module;
    EXPECT_EQ(Entries(res.body).size() > 1, m.media) << m.module;
    // The bank scope carries the bank media only.
    for (const auto& [name, bytes] : Entries(res.body))
      EXPECT_TRUE(name == "data.json" || name.starts_with("uploads/banks/")) << m.module << " " << name;
  }

  // The rows as stored now.
  std::map<std::string, std::map<std::string, json>> before;
  for (const auto& [table, key] : ComparedTables()) before[table] = TableRows(*db_, table, key);
  // An empty text whose column has a default comes back as the default.
  before["institutions"]["1"]["leader_title"] = "Kepala Sekolah";

  // Back to the factory state, then the archive in, the reset made with a
  // token issued just before it (mostly within the same second).
  auto login_admin = [] {
    auto res =
        testsupport::HttpClient(server_->base_url())
            .Post("/api/auth/admin/login", {{"email", "admin@sekolah.local"}, {"password", "admin-test-password"}});
    EXPECT_EQ(res.status, 200) << res.body;
    return res.Json()["data"]["token"].get<std::string>();
  };
  const std::string just_before = login_admin();
  auto reset = Client(just_before)
                   .Post("/api/admin/backup/reset", {{"scope", "factory_reset"},
                                                     {"password", "admin-test-password"},
                                                     {"confirm_text", "PWUWH LELP RTZ XTMLTPWW"}});
  ASSERT_EQ(reset.status, 200) << reset.body;
  EXPECT_EQ(One("SELECT count(*) FROM levels WHERE id >= 100"), "0");
  EXPECT_FALSE(fs::exists(Work() / "uploads"));
  // Tokens of before the reset are refused; the seeded administrator logs in.
  EXPECT_EQ(Admin().Get("/api/admin/master/settings").status, 401);
  EXPECT_EQ(Client(just_before).Get("/api/admin/master/settings").status, 401);
  const std::string token = login_admin();
  EXPECT_EQ(Client(token).Get("/api/admin/master/settings").status, 200);
  std::set<std::string> seeded_ids;
  for (const auto& [table, key] : ComparedTables())
    for (const auto& [k, row] : TableRows(*db_, table, key)) seeded_ids.insert(table + "/" + k);

  auto restored = Restore(all.body, token);
  ASSERT_EQ(restored.status, 200) << restored.body;
  EXPECT_EQ(restored.Json()["message"], "Backup berhasil di-restore!");
  const json counts = restored.Json()["data"];
  EXPECT_EQ(counts["media_files"], 5);
  EXPECT_FALSE(counts.contains("missing_files")) << counts;  // nothing the records name is missing
  EXPECT_EQ(counts["cbt_core"], 1 + 1 + 1 + 2 + 2);
  EXPECT_EQ(counts["logistics"], 1 + 1 + 1 + 1);
  EXPECT_EQ(counts["evaluation"], 1 + 2);

  // The finished session that waited for its scoring is queued again and scored.
  ASSERT_TRUE(examtest::WaitFor([] { return One("SELECT count(*) FROM pending_scorings") == "0"; }));
  for (const auto& [table, key] : ComparedTables()) {
    if (table == "pending_scorings") continue;
    auto after = TableRows(*db_, table, key);
    for (auto [k, row] : before[table]) {
      if (table == "exam_sessions" && k == "101") {
        for (const char* scored : {"answers", "total_score", "raw_score", "theta"}) {
          row.erase(scored);
          after[k].erase(scored);
        }
      }
      ASSERT_TRUE(after.count(k)) << table << " " << k;
      json got = after[k];
      // A row the seeding made again keeps its own creation time; rows found
      // by their natural key keep the id they have.
      // A text stored as null comes back empty, as the server itself writes it.
      for (auto it = row.begin(); it != row.end(); ++it) {
        if (it->is_null() && got.contains(it.key()) && got[it.key()] == "") *it = "";
      }
      // A time that was never set is the restore's own.
      for (const char* stamp : {"created_at", "timestamp"}) {
        if (row.contains(stamp) && row[stamp].is_null()) {
          row.erase(stamp);
          got.erase(stamp);
        }
      }
      if (seeded_ids.count(table + "/" + k)) {
        row.erase("created_at");
        got.erase("created_at");
      }
      if (key != "id") {
        row.erase("id");
        got.erase("id");
      }
      EXPECT_EQ(got, row) << table << " " << k;
    }
  }
  for (const auto& [path, bytes] : SchoolMedia()) EXPECT_EQ(ReadAll(Work() / path), bytes) << path;
  // The printouts' logo and the student's photo answer at their addresses again.
  const auto branding = testsupport::HttpClient(server_->base_url()).Get("/api/public/branding");
  ASSERT_EQ(branding.status, 200);
  EXPECT_EQ(branding.Json()["data"]["school_logo_url"], "/uploads/images/institutions/a.png");
  for (const std::string address : {"/uploads/images/institutions/a.png", "/uploads/photos/students/b.jpg"}) {
    const auto got = testsupport::HttpClient(server_->base_url()).Get(address);
    EXPECT_EQ(got.status, 200) << address;
    EXPECT_EQ(got.body, SchoolMedia().at(address.substr(1))) << address;
  }

  // The restored accounts log in with their hashes; the pending scoring is done again.
  EXPECT_EQ(One("SELECT password_hash FROM users WHERE id = 100"), before["users"]["100"]["password_hash"]);

  // The same archive again: overwritten, not doubled.
  std::map<std::string, std::string> counted;
  for (const auto& [table, key] : ComparedTables()) counted[table] = One("SELECT count(*) FROM " + table);
  auto again = Restore(all.body, token);
  ASSERT_EQ(again.status, 200) << again.body;
  // The same counts, and a snapshot of its own (what it replaces differs: the
  // scoring done again since rewrote a session's points).
  json same = again.Json()["data"], first = counts;
  EXPECT_NE(same["backup_snapshot"], first["backup_snapshot"]);  // never one over another
  for (auto* j : {&same, &first}) {
    j->erase("replaced");
    j->erase("backup_snapshot");
  }
  EXPECT_EQ(same, first);
  for (const auto& [table, key] : ComparedTables()) {
    if (table == "pending_scorings") continue;  // scored meanwhile
    EXPECT_EQ(One("SELECT count(*) FROM " + table), counted[table]) << table;
  }
  // A table left empty by the reset goes on after the highest restored id.
  EXPECT_EQ(One("SELECT nextval('exam_violations_id_seq')"), "101");
}

}  // namespace
