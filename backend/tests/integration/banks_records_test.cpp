// Question banks through the running server: create and update rules, slugs,
// collaborators, the paginated list with its counters and counter repair,
// switches, deletion with media files on disk, and bulk deletion.

#include <functional>
#include <map>
#include <set>

#include "tests/integration/bank_fixture.h"

namespace {

using namespace banktest;
namespace fs = std::filesystem;

// Fixture for the record tests. One server is started for the whole suite and stopped after the
// last test, so the tests share its database.
class BanksTest : public BankTest {
 protected:
  static void SetUpTestSuite() { StartBankServer(); }
  static void TearDownTestSuite() { StopServer(); }
};

// Covers creation: trimming of input, defaults, the slug, collaborator rows, the validation
// messages, and numbering when a slug is already taken.
TEST_F(BanksTest, CreateRules) {
  // Code and title are padded with spaces to check trimming. The collaborator list repeats one id
  // and includes the owner.
  auto res = Owner().Post("/api/admin/banks", {{"code", "  ab1  "},
                                               {"title", " Ujian Akhir Kelas 7 "},
                                               {"subject_id", subject_},
                                               {"is_active", false},
                                               {"passing_grade", 0},
                                               {"total_score", 0},
                                               {"question_config", "{\"essay\":{\"count\":2,\"label\":\"Uraian\"}}"},
                                               {"collaborators", {collaborator_, owner_, collaborator_}}});
  ASSERT_EQ(res.status, 201) << res.body;
  auto body = ojson::parse(res.body);
  EXPECT_EQ(body["message"], "Bank created");
  const auto& b = body["data"];
  EXPECT_EQ(b["code"], "ab1");
  EXPECT_EQ(b["title"], "Ujian Akhir Kelas 7");
  EXPECT_EQ(b["slug"], "ujian-akhir-kelas-7");
  // A pass mark of 0 is kept, while a total_score of 0 is replaced by 100. complex_scoring_mode
  // defaults to "strict".
  EXPECT_EQ(b["is_active"], false);  // as sent, as is the pass mark of 0
  EXPECT_EQ(b["passing_grade"], 0);
  EXPECT_EQ(b["total_score"], 100);
  EXPECT_EQ(b["complex_scoring_mode"], "strict");
  EXPECT_EQ(b["bank_type"], "standard");
  EXPECT_EQ(b["owner_id"], owner_);
  // The config comes back reformatted, with a space after each colon and comma, rather than byte
  // for byte as sent.
  EXPECT_EQ(b["question_config"], "{\"essay\": {\"count\": 2, \"label\": \"Uraian\"}}");
  const std::string id = S(b["id"].get<std::uint64_t>());
  // The owner in the list is passed over; a repeated id gives two rows.
  EXPECT_EQ(One("SELECT string_agg(user_id::text || ':' || access_level, ',' ORDER BY id) FROM cbt_bank_accesses "
                "WHERE bank_id = " +
                id),
            S(collaborator_) + ":editor," + S(collaborator_) + ":editor");

  struct Refusal {
    const char* name;
    json body;
    std::string message;
  };
  // Each body is refused for one reason. AB1 clashes with the stored ab1 regardless of case. A
  // code or title that is blank after trimming is refused. A subject that is missing or 0 is
  // refused. A missing code gets a message of its own, -1 fails as a format error, and an unknown
  // subject id is refused as well.
  const std::vector<Refusal> refusals = {
      {"code in other letter case",
       {{"code", "AB1"}, {"title", "x"}, {"subject_id", subject_}},
       "kode bank soal 'AB1' sudah digunakan, silakan gunakan kode lain"},
      {"blank code", {{"code", "   "}, {"title", "x"}, {"subject_id", subject_}}, "kode bank soal wajib diisi"},
      {"blank title", {{"code", "z1"}, {"title", "  "}, {"subject_id", subject_}}, "judul bank soal wajib diisi"},
      {"no subject", {{"code", "z1"}, {"title", "x"}}, "mata pelajaran wajib dipilih"},
      {"subject zero", {{"code", "z1"}, {"title", "x"}, {"subject_id", 0}}, "mata pelajaran wajib dipilih"},
      {"no code", {{"title", "x"}, {"subject_id", subject_}}, "Kode wajib diisi"},
      {"negative subject",
       {{"code", "z1"}, {"title", "x"}, {"subject_id", -1}},
       "Format data untuk 'subject_id' tidak sesuai (diharapkan angka bulat non-negatif)"},
      {"unknown subject",
       {{"code", "z1"}, {"title", "x"}, {"subject_id", 987654}},
       "Mata Pelajaran yang dipilih tidak ditemukan di database."},
  };
  // Every refusal answers 400 with status "fail" and the exact message.
  for (const auto& r : refusals) {
    auto bad = Owner().Post("/api/admin/banks", r.body);
    EXPECT_EQ(bad.status, 400) << r.name << bad.body;
    EXPECT_EQ(bad.Json()["status"], "fail") << r.name;
    EXPECT_EQ(bad.Json()["message"], r.message) << r.name;
  }
  // None of the refused bodies with code z1 left a row.
  EXPECT_EQ(One("SELECT count(*) FROM question_banks WHERE code = 'z1'"), "0");

  // Titles need not be unique: a taken slug gets a number.
  for (const char* want : {"ujian-akhir-kelas-7-2", "ujian-akhir-kelas-7-3"}) {
    res =
        Owner().Post("/api/admin/banks",
                     {{"code", std::string("s-") + want}, {"title", "UJIAN Akhir Kelas 7"}, {"subject_id", subject_}});
    ASSERT_EQ(res.status, 201) << res.body;
    EXPECT_EQ(res.Json()["data"]["slug"], want);
  }
}

// Covers partial updates: which fields change, how the collaborator list is replaced, refusals,
// and errors by id and caller.
TEST_F(BanksTest, UpdateRules) {
  const auto id = CreateBank("upd1", {{"collaborators", {collaborator_}}});
  CreateBank("upd2");
  const std::string path = "/api/admin/banks/" + S(id);
  // The stamp is read first so that the update can be shown to change updated_at.
  const std::string stamp = One("SELECT updated_at FROM question_banks WHERE id = " + S(id));

  // 0 and false are stored, not dropped as empty values. The trimmed title regenerates the slug,
  // while the code stays as it was.
  auto res = Owner().Put(path, {{"passing_grade", 0}, {"is_active", false}, {"title", " Baru Sekali "}});
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.Json(), (json{{"status", "success"}, {"message", "Bank updated"}}));
  auto row = Query(
      "SELECT passing_grade, is_active, title, slug, code, updated_at::text FROM question_banks WHERE id = " + S(id));
  EXPECT_EQ(row[0][0].as<double>(), 0);
  EXPECT_FALSE(row[0][1].as<bool>());
  EXPECT_EQ(row[0][2].as<std::string>(), "Baru Sekali");
  EXPECT_EQ(row[0][3].as<std::string>(), "baru-sekali");
  EXPECT_EQ(row[0][4].as<std::string>(), "upd1");
  EXPECT_NE(row[0][5].as<std::string>(), stamp);
  // Without the member the collaborators stay; a list holding the owner stores the others.
  EXPECT_EQ(One("SELECT count(*) FROM cbt_bank_accesses WHERE bank_id = " + S(id)), "1");
  // The owner is filtered out of the list and only stranger_ is stored, replacing the earlier
  // collaborator.
  ASSERT_EQ(Owner().Put(path, {{"collaborators", {owner_, stranger_}}}).status, 200);
  EXPECT_EQ(One("SELECT string_agg(user_id::text, ',') FROM cbt_bank_accesses WHERE bank_id = " + S(id)), S(stranger_));
  // An empty array clears every access row.
  ASSERT_EQ(Owner().Put(path, {{"collaborators", json::array()}}).status, 200);
  EXPECT_EQ(One("SELECT count(*) FROM cbt_bank_accesses WHERE bank_id = " + S(id)), "0");

  struct Refusal {
    const char* name;
    json body;
    std::string message;
  };
  // " UPD2 " is trimmed and matched against upd2 regardless of case. The config that is not valid
  // JSON is refused, but its message is not pinned.
  const std::vector<Refusal> refusals = {
      {"blank code", {{"code", "   "}}, "kode bank soal wajib diisi"},
      {"blank title", {{"title", "  "}}, "judul bank soal wajib diisi"},
      {"subject zero", {{"subject_id", 0}}, "mata pelajaran wajib dipilih"},
      {"code of another bank",
       {{"code", " UPD2 "}, {"title", "Tidak Tersimpan"}},
       "kode bank soal 'UPD2' sudah digunakan, silakan gunakan kode lain"},
      {"bad configuration", {{"question_config", "{bukan json"}, {"title", "Tidak Tersimpan"}}, ""},
  };
  for (const auto& r : refusals) {
    auto bad = Owner().Put(path, r.body);
    EXPECT_EQ(bad.status, 400) << r.name << bad.body;
    EXPECT_EQ(bad.Json()["status"], "fail") << r.name;
    if (!r.message.empty()) EXPECT_EQ(bad.Json()["message"], r.message) << r.name;
  }
  // The title is still the first update's title, so no refused body with "Tidak Tersimpan" wrote
  // anything.
  EXPECT_EQ(One("SELECT title FROM question_banks WHERE id = " + S(id)), "Baru Sekali");

  // An unknown id and a caller with no reach both get 400 here, not 404 or 403, and a non-numeric
  // id gets 400 too.
  res = Owner().Put("/api/admin/banks/999999", {{"title", "x"}});
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(res.Json()["message"], "record not found");
  res = Stranger().Put(path, {{"title", "x"}});
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(res.Json(), (json{{"status", "fail"}, {"message", "unauthorized to update this bank"}}));
  res = Owner().Put("/api/admin/banks/abc", {{"title", "x"}});
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(res.Json()["message"], "ID Bank Soal tidak valid");
}

// Covers the paginated list: who sees which banks, the repair of the question counter, stats,
// filters and paging, and then the unpaginated list.
TEST_F(BanksTest, PaginatedListStatsAndCounterRepair) {
  const auto mine = CreateBank("pg-mine", {{"title", "Aljabar Linear"}});
  const auto shared = CreateBank("pg-shared", {{"collaborators", {collaborator_}}});
  // The third argument makes stranger_ the owner, so the owner and the collaborator must not see
  // this bank.
  const auto foreign = CreateBank("pg-foreign", json::object(), stranger_);
  // Ten questions while the counter says 12; a mixed bank keeps its planned total.
  Query("INSERT INTO questions (bank_id, type, content) SELECT " + S(mine) +
        ", 'essay', 'q' FROM generate_series(1, 10)");
  // The stored counter is made wrong on purpose, 12 against 10 real rows.
  Query("UPDATE question_banks SET total_questions = 12 WHERE id = " + S(mine));
  // Read before listing, to prove that the repair does not touch updated_at.
  const std::string stamp = One("SELECT updated_at::text FROM question_banks WHERE id = " + S(mine));
  // The mix bank is inserted directly with a planned total of 7 and no question rows, so counting
  // rows would give 0.
  const auto mix = std::stoull(
      One("INSERT INTO question_banks (owner_id, code, title, slug, bank_type, total_questions, is_active, created_at) "
          "VALUES (" +
          S(owner_) + ", 'pg-mix', 'Campuran', 'campuran-pg', 'mix', 7, false, now()) RETURNING id"));

  auto res = Owner().Get("/api/admin/banks/paginated?per_page=100");
  ASSERT_EQ(res.status, 200) << res.body;
  auto data = ojson::parse(res.body)["data"];
  std::map<std::uint64_t, ojson> listed;
  // The listed banks are indexed by id so that each one can be looked up directly.
  for (const auto& b : data["banks"]) listed[b["id"].get<std::uint64_t>()] = b;
  EXPECT_EQ(listed.count(foreign), 0u);
  EXPECT_EQ(listed[mine]["total_questions"], 10);
  EXPECT_EQ(listed[mix]["total_questions"], 7);
  EXPECT_EQ(listed[mine]["subject"]["name"], "Matematika");
  EXPECT_EQ(listed[mine]["owner"]["id"], owner_);
  // The nested owner object leaves out password_hash.
  EXPECT_FALSE(listed[mine]["owner"].contains("password_hash"));
  EXPECT_EQ(listed[shared]["accesses"][0]["user"]["id"], collaborator_);
  // After the list call, the stored counter reads 10, so the listing wrote the repaired count back
  // while keeping the old updated_at.
  EXPECT_EQ(One("SELECT total_questions::text || ' ' || updated_at::text FROM question_banks WHERE id = " + S(mine)),
            "10 " + stamp);
  // total matches the page size, so all of the owner's banks fit within per_page=100.
  EXPECT_EQ(data["total"], data["banks"].size());
  std::vector<std::string> keys;
  for (auto& [k, v] : data["stats"].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"totalBanks", "totalQuestions", "activeBanks", "inactiveBanks",
                                            "totalMixBanks", "totalRegularBanks", "contributingTeachers"}));
  // totalBanks and totalMixBanks match counts over the whole table, including banks this caller
  // cannot see.
  EXPECT_EQ(data["stats"]["totalBanks"].get<long long>(), std::stoll(One("SELECT count(*) FROM question_banks")));
  EXPECT_EQ(data["stats"]["totalMixBanks"].get<long long>(),
            std::stoll(One("SELECT count(*) FROM question_banks WHERE bank_type = 'mix'")));

  // The collaborator sees the shared bank only among these; an operator sees all and may filter by owner.
  std::set<std::uint64_t> seen;
  const json collaborator_banks = Collaborator().Get("/api/admin/banks/paginated").Json()["data"]["banks"];
  for (const auto& b : collaborator_banks) {
    seen.insert(b["id"].get<std::uint64_t>());
  }
  EXPECT_EQ(seen.count(shared), 1u);
  EXPECT_EQ(seen.count(mine), 0u);
  EXPECT_EQ(seen.count(foreign), 0u);
  data = Operator().Get("/api/admin/banks/paginated?per_page=200&owner_id=" + S(stranger_)).Json()["data"];
  ASSERT_EQ(data["banks"].size(), 1u);
  EXPECT_EQ(data["banks"][0]["id"], foreign);
  // A guru's owner filter is ignored.
  EXPECT_EQ(Owner().Get("/api/admin/banks/paginated?per_page=200&owner_id=" + S(stranger_)).Json()["data"]["total"],
            Owner().Get("/api/admin/banks/paginated?per_page=200").Json()["data"]["total"]);

  // A query string, and the predicate that picks from the unfiltered admin list the banks that
  // filter must return.
  struct Filter {
    std::string query;
    std::function<bool(const json&)> keep;
  };
  // "is_active=yes" is not read as a boolean and filters nothing. "standard" keeps every bank that
  // is not mix. The search ignores case. %25 is the URL encoding of %. The subject filter is
  // expected to keep exactly the banks whose JSON has a subject_id member.
  const std::vector<Filter> filters = {
      {"is_active=false", [](const json& b) { return b["is_active"] == false; }},
      {"is_active=yes", [](const json&) { return true; }},
      {"bank_type=mix", [](const json& b) { return b["bank_type"] == "mix"; }},
      {"bank_type=standard", [](const json& b) { return b["bank_type"] != "mix"; }},
      {"search=aljabar", [](const json& b) { return b["title"] == "Aljabar Linear"; }},
      {"search=pg_m%25", [](const json& b) { return b["code"].get<std::string>().rfind("pg-m", 0) == 0; }},
      {"subject_id=" + S(subject_), [&](const json& b) { return b.contains("subject_id"); }},
  };
  // The reference list is the admin's view with per_page=500, so it must hold every bank for the
  // comparison to hold.
  const json all = Admin().Get("/api/admin/banks/paginated?per_page=500").Json()["data"]["banks"];
  for (const auto& f : filters) {
    std::set<std::uint64_t> want, got;
    for (const auto& b : all) {
      if (f.keep(b)) want.insert(b["id"].get<std::uint64_t>());
    }
    auto filtered = Admin().Get("/api/admin/banks/paginated?per_page=500&" + f.query);
    ASSERT_EQ(filtered.status, 200) << f.query << filtered.body;
    const json banks = filtered.Json()["data"]["banks"];
    for (const auto& b : banks) {
      got.insert(b["id"].get<std::uint64_t>());
    }
    EXPECT_EQ(got, want) << f.query;
  }
  // A non-numeric subject_id is refused with 400 rather than ignored.
  EXPECT_EQ(Admin().Get("/api/admin/banks/paginated?subject_id=abc").status, 400);

  // Paging: page 0 and a negative size give the first 20, newest first.
  for (int i = 0; i < 21; ++i) CreateBank("pg-many-" + std::to_string(i));
  auto first = Admin().Get("/api/admin/banks/paginated?page=0&per_page=-3").Json()["data"]["banks"];
  ASSERT_EQ(first.size(), 20u);
  EXPECT_EQ(first[0]["code"], "pg-many-20");
  // A per_page of "x" also falls back to the default, and page 2 starts with a different bank.
  auto second = Admin().Get("/api/admin/banks/paginated?page=2&per_page=x").Json()["data"]["banks"];
  ASSERT_FALSE(second.empty());
  EXPECT_NE(second[0]["id"], first[0]["id"]);

  // The whole list: every reachable bank with its subject.
  auto list = Owner().Get("/api/admin/banks");
  ASSERT_EQ(list.status, 200);
  EXPECT_EQ(list.Json()["message"], "Banks fetched");
  const json reachable = list.Json()["data"];
  for (const auto& b : reachable) EXPECT_NE(b["id"], foreign);
}

// Covers single and bulk switching of is_active, with checks of reach per caller.
TEST_F(BanksTest, Switches) {
  const auto a = CreateBank("sw-a");
  const auto foreign = CreateBank("sw-b", json::object(), stranger_);
  auto res = Owner().Post("/api/admin/banks/" + S(a) + "/toggle-active", {{"is_active", false}});
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.Json()["message"], "Bank status updated successfully");
  EXPECT_EQ(One("SELECT is_active FROM question_banks WHERE id = " + S(a)), "f");
  // A body without the member sets false too; it is a set, not a flip.
  ASSERT_EQ(Owner().Post("/api/admin/banks/" + S(a) + "/toggle-active", json::object()).status, 200);
  EXPECT_EQ(One("SELECT is_active FROM question_banks WHERE id = " + S(a)), "f");
  // An unknown id gives 500 with status "error".
  res = Owner().Post("/api/admin/banks/999999/toggle-active", {{"is_active", true}});
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(res.Json(), (json{{"status", "error"}, {"message", "question bank not found"}}));

  // A guru's bulk switch that names another teacher's bank is refused whole:
  // neither that bank nor the guru's own changes.
  const std::string both = "(" + S(a) + "," + S(foreign) + ")";
  // a is switched back on first, so that the refused bulk call below can be seen to leave it
  // unchanged.
  ASSERT_EQ(Owner().Post("/api/admin/banks/" + S(a) + "/toggle-active", {{"is_active", true}}).status, 200);
  // The list holds a foreign bank and an unknown id. The foreign bank alone makes the whole call
  // fail with 403.
  res = Owner().Post("/api/admin/banks/bulk-toggle-status", {{"bank_ids", {a, foreign, 999999}}, {"is_active", false}});
  EXPECT_EQ(res.status, 403) << res.body;
  EXPECT_EQ(res.Json(), (json{{"status", "fail"}, {"message", "Anda tidak memiliki akses ke bank soal ini"}}));
  EXPECT_EQ(One("SELECT count(*) FROM question_banks WHERE is_active AND id IN " + both), "2");
  // Its own banks alone switch; an id that names no bank is passed over.
  res = Owner().Post("/api/admin/banks/bulk-toggle-status", {{"bank_ids", {a, a, 999999}}, {"is_active", false}});
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.Json()["message"], "Bulk status updated successfully");
  EXPECT_EQ(One("SELECT is_active FROM question_banks WHERE id = " + S(a)), "f");
  // An operator reaches every bank.
  ASSERT_EQ(
      Operator().Post("/api/admin/banks/bulk-toggle-status", {{"bank_ids", {a, foreign}}, {"is_active", true}}).status,
      200);
  EXPECT_EQ(One("SELECT count(*) FROM question_banks WHERE is_active AND id IN " + both), "2");
  // An empty bank_ids list is refused with 400.
  res = Owner().Post("/api/admin/banks/bulk-toggle-status", {{"bank_ids", json::array()}});
  EXPECT_EQ(res.status, 400);
}

// Covers deletion. Only files in the bank's own media folder that its content references, and that
// no other bank references, are removed. References that lead outside, through a symlink, or by an
// outside URL leave their files untouched.
TEST_F(BanksTest, DeleteRemovesOnlyItsOwnUnsharedFiles) {
  const auto a = CreateBank("del-a", {{"collaborators", {collaborator_}}});
  const auto b = CreateBank("del-b");
  const fs::path work = Work();
  const std::string fa = "uploads/banks/" + S(a) + "/media/", fb = "uploads/banks/" + S(b) + "/media/";
  // Every file has the content "x". .env.test sits at the work root, and the student photo sits
  // outside any bank folder.
  for (const std::string& f :
       {fa + "a.png", fa + "shared.png", fa + "c.mp3", fa + "d.png", fa + "e.png", fa + "unused.png", fb + "b.png",
        std::string("uploads/photos/students/s.jpg"), std::string(".env.test")}) {
    WriteAll(work / f, "x");
  }
  fs::create_directories(work / "outside");
  WriteAll(work / "outside/secret.png", "x");
  // link points at a directory outside uploads, so link/secret.png would reach outside the tree if
  // followed.
  fs::create_symlink(work / "outside", work / fa / "link");

  // An uppercase IMG tag with an attribute before src still counts as a reference, so d.png is
  // removed.
  Query("INSERT INTO question_passages (bank_id, content) VALUES (" + S(a) + ", '<p><IMG alt=x src=\"/" + fa +
        "d.png\"></p>')");
  // References in the content: a.png and shared.png in a's folder, b.png in b's folder, and the
  // student photo. Also a path that climbs four levels from a's media folder to .env.test at the
  // work root, a path through the symlink, and an outside URL whose path names unused.png.
  // audio_path names c.mp3 with a leading slash.
  const std::string q = One(
      "INSERT INTO questions (bank_id, type, content, audio_path) VALUES (" + S(a) +
      ", 'multiple_choice', '<img src=\"/" + fa + "a.png\"><img src=\"/" + fa + "shared.png\"><img src=\"/" + fb +
      "b.png\"><img src=\"/uploads/photos/students/s.jpg\"><img src=\"/" + fa + "../../../../.env.test\"><img src=\"/" +
      fa + "link/secret.png\"><img src=\"https://x.id/" + fa + "unused.png\">', '/" + fa + "c.mp3') RETURNING id");
  // Single quotes, doubled here for SQL, around src still count, so e.png is removed.
  Query("INSERT INTO question_options (question_id, option_text) VALUES (" + q + ", '<img src=''/" + fa + "e.png''>')");
  // A range row is added so that deletion can be shown to clear it too.
  Query("INSERT INTO assessment_ranges (bank_id, min_score, max_score, result_label) VALUES (" + S(a) +
        ", 0, 50, 'Kurang')");
  // A copy in bank b still shows shared.png (without the leading slash).
  Query("INSERT INTO questions (bank_id, type, content) VALUES (" + S(b) + ", 'essay', '<img src=\"" + fa +
        "shared.png\">')");

  // A bank that a schedule uses is refused and keeps everything.
  const auto used = CreateBank("del-used");
  LinkSchedule(MakeSchedule(), used);
  auto res = Owner().Delete("/api/admin/banks/" + S(used));
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(res.Json()["status"], "fail");
  EXPECT_EQ(res.Json()["message"],
            "Bank Soal tidak dapat dihapus karena sedang digunakan pada satu atau lebih Jadwal Ujian. Hapus relasi "
            "pada jadwal terlebih dahulu.");
  EXPECT_EQ(Stranger().Delete("/api/admin/banks/" + S(a)).status, 403);

  res = Owner().Delete("/api/admin/banks/" + S(a));
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.Json()["message"], "Bank deleted");
  // a.png, c.mp3, d.png and e.png are referenced only by a and lie in a's folder, so they go.
  for (const std::string& gone : {"a.png", "c.mp3", "d.png", "e.png"})
    EXPECT_FALSE(fs::exists(work / fa / gone)) << gone;
  // Kept files: shared.png, since bank b still references it; unused.png, named only by an outside
  // URL; b.png, in another bank's folder; and the files reached only by climbing out or through
  // the symlink.
  for (const std::string& kept :
       {fa + "shared.png", fa + "unused.png", fb + "b.png", std::string("uploads/photos/students/s.jpg"),
        std::string(".env.test"), std::string("outside/secret.png")}) {
    EXPECT_TRUE(fs::exists(work / kept)) << kept;
  }
  for (const std::string& table : {"questions", "question_passages", "assessment_ranges", "cbt_bank_accesses"}) {
    EXPECT_EQ(One("SELECT count(*) FROM " + table + " WHERE bank_id = " + S(a)), "0") << table;
  }
  EXPECT_EQ(One("SELECT count(*) FROM question_options WHERE question_id = " + q), "0");
  EXPECT_EQ(One("SELECT count(*) FROM question_banks WHERE id = " + S(a)), "0");
  // Deleting again answers 200 even though the bank no longer exists.
  EXPECT_EQ(Owner().Delete("/api/admin/banks/" + S(a)).status, 200);  // gone already: still success
}

// Covers bulk deletion: which banks are deleted or skipped, the summary, the audit entry per call,
// and an empty list.
TEST_F(BanksTest, BulkDelete) {
  const auto free1 = CreateBank("bulk-1");
  const auto used = CreateBank("bulk-used");
  const auto foreign = CreateBank("bulk-foreign", json::object(), stranger_);
  LinkSchedule(MakeSchedule(), used);
  // Counted first, so the later check sees only the entries this test adds.
  const auto before = std::stoll(One("SELECT count(*) FROM audit_logs WHERE action = 'BULK_DELETE_BANK'"));

  // Only free1 is deleted. The used bank is skipped and reported by code. The unknown and foreign
  // ids count as neither deleted nor skipped.
  auto res = Owner().Post("/api/admin/banks/bulk-delete", {{"bank_ids", {free1, 999999, used, foreign}}});
  ASSERT_EQ(res.status, 200) << res.body;
  auto body = ojson::parse(res.body);
  EXPECT_EQ(body["message"], "Bulk delete processed successfully");
  // The dump of an ojson value keeps the server's member order, so the whole summary is compared
  // as one string.
  EXPECT_EQ(body["data"].dump(), "{\"deleted_count\":1,\"skipped_count\":1,\"skipped_codes\":[\"bulk-used\"]}");
  EXPECT_EQ(One("SELECT count(*) FROM question_banks WHERE id IN (" + S(used) + "," + S(foreign) + ")"), "2");

  // A list of unknown ids alone still returns a summary, with zero counts and an empty list of
  // codes.
  res = Owner().Post("/api/admin/banks/bulk-delete", {{"bank_ids", {999998}}});
  EXPECT_EQ(ojson::parse(res.body)["data"].dump(), "{\"deleted_count\":0,\"skipped_count\":0,\"skipped_codes\":[]}");

  auto log = Query(
      "SELECT user_id, resource_type, resource_id IS NULL, details FROM audit_logs WHERE action = "
      "'BULK_DELETE_BANK' ORDER BY id DESC LIMIT 1");
  // Each bulk call writes one entry, even one that deleted nothing, hence +2.
  EXPECT_EQ(std::stoll(One("SELECT count(*) FROM audit_logs WHERE action = 'BULK_DELETE_BANK'")), before + 2);
  EXPECT_EQ(log[0][0].as<std::uint64_t>(), owner_);
  EXPECT_EQ(log[0][1].as<std::string>(), "bank");
  // The entry covers many banks, so it has no single resource_id.
  EXPECT_TRUE(log[0][2].as<bool>());
  EXPECT_EQ(json::parse(log[0][3].as<std::string>())["message"], "Hapus massal bank soal");

  // An empty bank_ids list is refused with 400.
  res = Owner().Post("/api/admin/banks/bulk-delete", {{"bank_ids", json::array()}});
  EXPECT_EQ(res.status, 400);
}

}  // namespace
