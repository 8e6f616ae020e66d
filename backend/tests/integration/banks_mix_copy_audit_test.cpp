// Mixed banks, bank duplication and emptying, and the rule audit with the
// weight repair, through the running server.

#include <map>

#include "tests/integration/bank_fixture.h"

namespace {

using namespace banktest;
namespace fs = std::filesystem;

// Fixture for the tests below. The server is started once before the first test of the suite and
// stopped after the last, so every test talks to the same running server and database. For that
// reason each test uses bank codes of its own.
class BankMoreTest : public BankTest {
 protected:
  // gtest calls this once for the whole suite, not once per test, so state left in the database by
  // one test stays visible to the next.
  static void SetUpTestSuite() { StartBankServer(); }
  static void TearDownTestSuite() { StopServer(); }

  // Adds n questions of one type to a bank in a single statement, one row per value of
  // generate_series, each with content 'q'. For example, Questions(b4, "multiple_choice", 8) gives
  // b4 eight multiple-choice rows. The type is spliced into the SQL text as a quoted literal.
  static void Questions(std::uint64_t bank, const std::string& type, int n) {
    Query("INSERT INTO questions (bank_id, type, content) SELECT " + S(bank) + ", '" + type +
          "', 'q' FROM generate_series(1, " + std::to_string(n) + ")");
  }
};

// Covers a mix bank from start to end: the availability check, creation, update, refused requests
// by reach, id and body, and the role privilege that gates the endpoint.
TEST_F(BankMoreTest, MixedBanks) {
  // Teachers lack banks.mix by default.
  Query(
      "INSERT INTO md_role_permissions (role, config) VALUES ('guru', '{\"banks.mix\": true}') "
      "ON CONFLICT (role) DO UPDATE SET config = EXCLUDED.config");
  // Source banks: b4 ends up with 8 multiple-choice questions, and b7 with 9 multiple-choice
  // questions and 1 essay.
  const auto b4 = CreateBank("mix-p4", {{"title", "Bank Empat"}});
  const auto b7 = CreateBank("mix-p7", {{"title", "Bank Tujuh"}});
  Questions(b4, "multiple_choice", 8);
  Questions(b7, "multiple_choice", 9);
  Questions(b7, "essay", 1);
  // Builds the mix request. random is how many questions to draw at random from b4. essay is the
  // essay count taken from b7 by type, next to a fixed 5 multiple-choice questions.
  auto body = [&](int random, int essay) {
    return json{{"code", "MIX-1"},
                {"title", "Campuran Satu"},
                {"subject_id", subject_},
                {"is_active", false},
                {"parent_bank_ids", {b4, b7}},
                {"bank_compositions",
                 {{S(b4), {{"mode", "random"}, {"total_random", random}}},
                  {S(b7), {{"mode", "per_type"}, {"type_compositions", {{"multiple_choice", 5}, {"essay", essay}}}}}}}};
  };
  // body(10, 2) asks for more than exists: 10 > 8 random from b4, and 2 > 1 essay in b7. Both
  // shortfalls come back in one 422, keyed by bank title and by mode or type.
  auto res = Owner().Post("/api/admin/mix-banks", body(10, 2));
  EXPECT_EQ(res.status, 422);
  EXPECT_EQ(res.Json(),
            (json{{"status", "error"},
                  {"message", "Validasi gagal. Ketersediaan soal tidak mencukupi."},
                  {"errors",
                   {{"Bank Empat (Acak)", "Dari bank 'Bank Empat' hanya tersedia 8 soal, Anda meminta 10 soal acak."},
                    {"Bank Tujuh (essay)",
                     "Dari bank 'Bank Tujuh' hanya tersedia 1 soal untuk tipe essay, Anda meminta 2 soal."}}}}));
  // A refused create leaves no row behind with the requested code.
  EXPECT_EQ(One("SELECT count(*) FROM question_banks WHERE code = 'MIX-1'"), "0");

  // body(8, 1) matches what is available exactly: 8 random from b4, plus 5 multiple-choice and 1
  // essay from b7. That gives the 14 total_questions checked below.
  res = Owner().Post("/api/admin/mix-banks", body(8, 1));
  ASSERT_EQ(res.status, 201) << res.body;
  EXPECT_EQ(res.Json()["message"], "Mix Bank created");
  const json mix = res.Json()["data"];
  EXPECT_EQ(mix["total_questions"], 14);
  EXPECT_EQ(mix["total_score"], 100);
  EXPECT_EQ(mix["bank_type"], "mix");
  EXPECT_EQ(mix["is_active"], false);  // as sent
  EXPECT_EQ(mix["passing_grade"], 75);
  // question_config comes back as a JSON string and must be parsed before its members can be
  // compared. Objects here are compared as maps, so the order of the type_compositions keys does
  // not matter.
  const json config = json::parse(mix["question_config"].get<std::string>());
  EXPECT_EQ(config["parent_bank_ids"], (json{b4, b7}));
  EXPECT_EQ(config["bank_compositions"][S(b4)], (json{{"mode", "random"}, {"total_random", 8}}));
  EXPECT_EQ(config["bank_compositions"][S(b7)],
            (json{{"mode", "per_type"}, {"type_compositions", {{"essay", 1}, {"multiple_choice", 5}}}}));
  // The new mix bank's id, used by the update and by the refusal cases below.
  const auto id = mix["id"].get<std::uint64_t>();

  // An update switches it on and clears the subject it leaves out.
  json update = body(8, 1);
  update["is_active"] = true;
  update.erase("subject_id");
  res = Owner().Put("/api/admin/mix-banks/" + S(id), update);
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.Json()["message"], "Mix Bank updated");
  // The expected "true-" is is_active as text followed by the '-' that coalesce puts in for a NULL
  // subject_id.
  EXPECT_EQ(One("SELECT is_active::text || coalesce(subject_id::text, '-') FROM question_banks WHERE id = " + S(id)),
            "true-");

  // One request to send: its method, path and body, the token of the caller, and the status it
  // must get.
  struct Case {
    const char* name;
    std::string method, path;
    json body;
    std::string token;
    long status;
  };
  // Raw tokens with the role guru. Each case picks its caller by token through Client, rather than
  // through the prebuilt helpers.
  const std::string stranger = Token(stranger_, "guru");
  const std::string owner = Token(owner_, "guru");
  // Each variant changes one thing in a valid body: an extra parent id 999999 that names no bank,
  // a total_random of -1, and a mode the server does not know.
  json unknown_parent = body(8, 1);
  unknown_parent["bank_compositions"]["999999"] = {{"mode", "random"}, {"total_random", 1}};
  json negative = body(8, 1);
  negative["bank_compositions"][S(b4)]["total_random"] = -1;
  json bad_mode = body(8, 1);
  bad_mode["bank_compositions"][S(b4)]["mode"] = "semua";
  // The expected statuses map as follows. 403 is for a caller who cannot reach the parent or mix
  // bank. 500 is for a PUT aimed at a standard bank. 400 is for the id 4294967296, which is 2^32
  // and so one past 32 bits, and for a malformed count or mode. 422 is for an unknown parent,
  // which is counted as a bank with 0 questions.
  const std::vector<Case> cases = {
      {"parent out of reach", "POST", "/api/admin/mix-banks", body(8, 1), stranger, 403},
      {"update by someone out of reach", "PUT", "/api/admin/mix-banks/" + S(id), body(8, 1), stranger, 403},
      {"update of a standard bank", "PUT", "/api/admin/mix-banks/" + S(b4), body(8, 1), owner, 500},
      {"id beyond 32 bits", "PUT", "/api/admin/mix-banks/4294967296", body(8, 1), owner, 400},
      {"parent that names no bank", "POST", "/api/admin/mix-banks", unknown_parent, owner, 422},
      {"negative count", "POST", "/api/admin/mix-banks", negative, owner, 400},
      {"unknown mode", "POST", "/api/admin/mix-banks", bad_mode, owner, 400},
  };
  // The body is sent as dumped text with an explicit content type, so that any method string can
  // be used.
  for (const auto& c : cases) {
    auto r = Client(c.token).Request(c.method, c.path, c.body.dump(), {{"Content-Type", "application/json"}});
    EXPECT_EQ(r.status, c.status) << c.name << " " << r.body;
    // Beyond the status, three cases also pin the server's message. They are matched by case name.
    if (std::string(c.name) == "update of a standard bank") EXPECT_EQ(r.Json()["message"], "record not found");
    if (std::string(c.name) == "id beyond 32 bits") EXPECT_EQ(r.Json()["message"], "ID Bank Soal tidak valid");
    if (std::string(c.name) == "parent that names no bank") {
      EXPECT_EQ(r.Json()["errors"]["Bank ID 999999 (Acak)"],
                "Dari bank 'Bank ID 999999' hanya tersedia 0 soal, Anda meminta 1 soal acak.");
    }
  }
  // After all the cases, b4 is still a standard bank with an empty config, so the refused PUT on
  // it did not turn it into a mix bank.
  EXPECT_EQ(One("SELECT bank_type || question_config::text FROM question_banks WHERE id = " + S(b4)), "standard{}");

  // Without the privilege banks.mix.
  Query(
      "INSERT INTO md_role_permissions (role, config) VALUES ('guru', '{\"banks.mix\": false}') "
      "ON CONFLICT (role) DO UPDATE SET config = EXCLUDED.config");
  // With banks.mix set to false for guru, the same valid body is refused with 403 before any
  // validation.
  res = Owner().Post("/api/admin/mix-banks", body(8, 1));
  EXPECT_EQ(res.status, 403);
  EXPECT_EQ(res.Json(), (json{{"status", "fail"}, {"message", "Access denied"}}));
  // Removes the guru permission row so that later tests see the role's default again.
  Query("DELETE FROM md_role_permissions WHERE role = 'guru'");
}

// Covers duplicating a bank with its media tree, the rewriting of media paths in copied content,
// rollback when a duplicate collides, and emptying a bank that a schedule uses.
TEST_F(BankMoreTest, DuplicateAndEmpty) {
  // collaborator_ is given access to the source so that Collaborator() may duplicate it. The copy
  // is then owned by that collaborator.
  const auto src = CreateBank("B1", {{"title", "IPA"}, {"collaborators", {collaborator_}}});
  // The slug is forced to 'ipa' so that the copy's slug can be predicted as 'ipa-copy'.
  Query("UPDATE question_banks SET slug = 'ipa' WHERE id = " + S(src));
  const fs::path work = Work();
  const std::string from = "uploads/banks/" + S(src) + "/media/";
  // Media in the source folder: a top-level image, a nested audio file, and a symlink that points
  // at a file outside the uploads tree.
  WriteAll(work / from / "x.png", "gambar");
  WriteAll(work / from / "sub/y.mp3", "suara");
  fs::create_directories(work / "outside");
  WriteAll(work / "outside/secret.txt", "rahasia");
  fs::create_symlink(work / "outside/secret.txt", work / from / "link.txt");
  // The passage, the question and its option all reference x.png by the source media path with a
  // leading slash. audio_path uses the path without one, and video_url is an outside link.
  const auto passage = One("INSERT INTO question_passages (bank_id, title, content) VALUES (" + S(src) +
                           ", 'W', '<img src=\"/" + from + "x.png\">') RETURNING id");
  const auto q = One("INSERT INTO questions (bank_id, passage_id, type, content, video_url, audio_path) VALUES (" +
                     S(src) + ", " + passage + ", 'multiple_choice', '<img src=\"/" + from +
                     "x.png\">', 'https://youtu.be/v', '" + from + "sub/y.mp3') RETURNING id");
  Query("INSERT INTO question_options (question_id, option_text, is_correct) VALUES (" + q + ", '<img src=\"/" + from +
        "x.png\">', true)");

  // The duplicate request carries an empty JSON object as its body.
  auto res = Collaborator().Post("/api/admin/banks/" + S(src) + "/duplicate", json::object());
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.Json()["message"], "Bank duplicated successfully");
  const json copy = res.Json()["data"];
  const auto id = copy["id"].get<std::uint64_t>();
  EXPECT_EQ(copy["code"], "B1-COPY");
  EXPECT_EQ(copy["title"], "IPA (Copy)");
  EXPECT_EQ(copy["slug"], "ipa-copy");
  EXPECT_EQ(copy["owner_id"], collaborator_);
  EXPECT_EQ(copy["is_active"], true);
  // The copy gets no access rows, even though the source had a collaborator.
  EXPECT_EQ(One("SELECT count(*) FROM cbt_bank_accesses WHERE bank_id = " + S(id)), "0");
  const std::string to = "uploads/banks/" + S(id) + "/media/";
  auto row = Query(
      "SELECT q.content, q.video_url, q.audio_path, p.content, o.option_text FROM questions q "
      "JOIN question_passages p ON p.id = q.passage_id JOIN question_options o ON o.question_id = q.id "
      "WHERE q.bank_id = " +
      S(id));
  ASSERT_EQ(row.size(), 1u);
  // Every reference to the source media folder is rewritten to the copy's folder, with or without
  // a leading slash. The outside video link is left as it was.
  EXPECT_EQ(row[0][0].as<std::string>(), "<img src=\"/" + to + "x.png\">");
  EXPECT_EQ(row[0][1].as<std::string>(), "https://youtu.be/v");
  EXPECT_EQ(row[0][2].as<std::string>(), to + "sub/y.mp3");
  EXPECT_EQ(row[0][3].as<std::string>(), "<img src=\"/" + to + "x.png\">");
  EXPECT_EQ(row[0][4].as<std::string>(), "<img src=\"/" + to + "x.png\">");
  EXPECT_EQ(ReadAll(work / to / "x.png"), "gambar");
  EXPECT_EQ(ReadAll(work / to / "sub/y.mp3"), "suara");
  // symlink_status looks at the link itself without following it, so this proves that no link.txt
  // entry of any kind was created in the copy.
  EXPECT_FALSE(fs::exists(fs::symlink_status(work / to / "link.txt")));
  // Exactly one DUPLICATE_BANK entry exists. It records the collaborator as the actor and the copy
  // as the resource, and its details name the source id.
  auto log = Query("SELECT user_id, resource_id, details FROM audit_logs WHERE action = 'DUPLICATE_BANK'");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0][0].as<std::uint64_t>(), collaborator_);
  EXPECT_EQ(log[0][1].as<std::uint64_t>(), id);
  EXPECT_EQ(json::parse(log[0][2].as<std::string>())["message"], "Duplikasi dari bank ID " + S(src));

  // A second duplicate collides on the code; nothing of it stays, its folder neither.
  const auto next = std::stoull(One("SELECT last_value FROM question_banks_id_seq")) + 1;
  // A second duplicate would need the code B1-COPY again. The collision gives a 500, and only the
  // first copy remains.
  res = Owner().Post("/api/admin/banks/" + S(src) + "/duplicate", json::object());
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(One("SELECT count(*) FROM question_banks WHERE code LIKE 'B1-COPY%'"), "1");
  EXPECT_FALSE(fs::exists(work / ("uploads/banks/" + std::to_string(next))));
  // A caller with no reach gets 403, while an unknown source id gives a 500 with its message.
  EXPECT_EQ(Stranger().Post("/api/admin/banks/" + S(src) + "/duplicate", json::object()).status, 403);
  res = Owner().Post("/api/admin/banks/999999/duplicate", json::object());
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(res.Json()["message"], "bank soal tidak ditemukan");

  // Emptying a bank that a schedule uses: questions, passages and files go, collaborators stay.
  LinkSchedule(MakeSchedule(), src);
  res = Owner().Delete("/api/admin/banks/" + S(src) + "/questions");
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.Json()["message"], "All questions deleted");
  EXPECT_EQ(One("SELECT total_questions FROM question_banks WHERE id = " + S(src)), "0");
  EXPECT_EQ(One("SELECT count(*) FROM questions WHERE bank_id = " + S(src)), "0");
  EXPECT_EQ(One("SELECT count(*) FROM question_passages WHERE bank_id = " + S(src)), "0");
  // The collaborator's access row survives the emptying.
  EXPECT_EQ(One("SELECT count(*) FROM cbt_bank_accesses WHERE bank_id = " + S(src)), "1");
  // The source's files are removed, while the copy's own x.png stays. So does the file outside the
  // tree that the source's symlink pointed to.
  EXPECT_FALSE(fs::exists(work / from / "x.png"));
  EXPECT_TRUE(fs::exists(work / to / "x.png"));  // the copy's own file
  EXPECT_TRUE(fs::exists(work / "outside/secret.txt"));
  // Emptying an unknown bank gives a 500 with the message of a missing record.
  res = Owner().Delete("/api/admin/banks/999999/questions");
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(res.Json()["message"], "record not found");
}

// Covers the rule-based audit of a bank: which findings each rule produces, the totals and score,
// how snippets are cut, the empty-key rule, errors by id, and the endpoint that sets a question's
// weight.
TEST_F(BankMoreTest, RuleAudit) {
  const auto bank = CreateBank("audit", {{"title", "Audit"}});
  // Inserts one question with its explanation, weight and answer key, plus option rows given as
  // tuples of text, pair text and correctness. An empty key string is stored as NULL, and the
  // default key is the text "[]". Returns the new id.
  auto add = [&](const std::string& type, const std::string& content, const std::string& explanation,
                 const std::vector<std::tuple<std::string, std::string, bool>>& options, double weight = 1,
                 const std::string& key = "[]") {
    const auto id = One("INSERT INTO questions (bank_id, type, content, explanation, weight, answer_key) VALUES (" +
                        S(bank) + ", '" + type + "', '" + content + "', '" + explanation + "', " +
                        std::to_string(weight) + ", " + (key.empty() ? "NULL" : "'" + key + "'") + ") RETURNING id");
    for (const auto& [text, pair, correct] : options) {
      Query("INSERT INTO question_options (question_id, option_text, pair_text, is_correct) VALUES (" + id + ", '" +
            text + "', '" + pair + "', " + (correct ? "true" : "false") + ")");
    }
    return std::stoull(id);
  };
  // Ten questions: three with findings (2 danger, 1 warning, 3 info in all).
  const auto dup = add("multiple_choice", "Ibu kota?", "",
                       {{"<b>Jakarta</b>", "", true}, {"jakarta ", "", false}, {"JAKARTA", "", false}});
  // The formula opens \( twice but closes it once, which gives the warning for a broken formula.
  const auto formula = add("multiple_choice", "Hitung \\(a \\(b\\)", "", {{"a", "", true}, {"b", "", false}});
  // An essay with weight 0 and a NULL key yields both the zero-weight danger and the empty-key
  // warning.
  const auto zero = add("essay", "Jelaskan", "", {}, 0, "");
  // Seven questions with two options, a correct answer and an explanation produce no findings,
  // hence total_ok 7.
  for (int i = 0; i < 7; ++i) add("multiple_choice", "Baik", "ada", {{"a", "", true}, {"b", "", false}});

  // enable_ai is true, but no AI key is configured, so only the rules engine runs. The reason is
  // reported in ai_failure instead of failing the request.
  auto res = Owner().Post("/api/admin/banks/" + S(bank) + "/audit", {{"enable_ai", true}});
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.Json()["message"], "Audit bank soal selesai");
  // ojson keeps members in the order the server wrote them. That is needed to check the order of
  // the findings and of each finding's keys.
  const auto data = ojson::parse(res.body)["data"];
  EXPECT_EQ(data["total_questions"], 10);
  EXPECT_EQ(data["total_ok"], 7);
  EXPECT_EQ(data["model_used"], "Rules Engine (Sistem)");
  // No key anywhere: the review did not run, and the answer says why.
  EXPECT_EQ(data["ai_failure"],
            "Layanan AI belum dikonfigurasi oleh Administrator Sekolah. Silakan hubungi Admin untuk mengatur API Key "
            "di menu Pengaturan AI.");
  // The findings are flattened to "number issue severity" so that the order of the whole list can
  // be checked in one comparison. The three first questions each also lack an explanation, which
  // adds one info finding each.
  std::vector<std::string> got;
  for (const auto& f : data["findings"]) {
    got.push_back(std::to_string(f["question_number"].get<int>()) + " " + f["issue_type"].get<std::string>() + " " +
                  f["severity"].get<std::string>());
  }
  EXPECT_EQ(got, (std::vector<std::string>{"1 Opsi Duplikat danger", "1 Tanpa Pembahasan info",
                                           "2 Sintaks Rumus Rusak warning", "2 Tanpa Pembahasan info",
                                           "3 Kunci/Rubrik Kosong warning", "3 Bobot Nol danger",
                                           "3 Tanpa Pembahasan info"}));
  EXPECT_EQ(data["findings"][0]["description"], "Terdapat pilihan jawaban dengan isi teks yang identik: \"jakarta \".");
  EXPECT_EQ(data["total_critical"], 2);
  EXPECT_EQ(data["total_warnings"], 2);
  EXPECT_EQ(data["total_pedagogy"], 3);
  EXPECT_EQ(data["health_score"], 66);  // 70 - 3 - 0.6 = 66.4
  std::vector<std::string> keys;
  // items() on an ojson object walks the members in the order they arrived, so this pins the exact
  // layout of a finding.
  for (auto& [k, v] : data["findings"][0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"question_id", "question_number", "question_type", "snippet", "issue_type",
                                            "description", "source", "severity", "category", "current_weight",
                                            "has_explanation"}));
  (void)dup;
  (void)formula;

  // Snippets cut at whole characters keep the answer valid JSON.
  const auto bank2 = CreateBank("audit-2");
  // The content is 86 ASCII letters followed by multi-byte é characters and an HTML entity. With
  // explanation 'x' and key "[]", the first audit finds nothing and scores 100.
  Query("INSERT INTO questions (bank_id, type, content, explanation, answer_key) VALUES (" + S(bank2) +
        ", 'essay', '<p>" + std::string(86, 'a') + "é&amp;ééé</p>', 'x', '[]')");
  res = Owner().Post("/api/admin/banks/" + S(bank2) + "/audit", json::object());
  ASSERT_EQ(res.status, 200);
  EXPECT_EQ(res.Json()["data"]["findings"].size(), 0u);
  EXPECT_EQ(res.Json()["data"]["health_score"], 100);
  // Blanking the explanation yields one info finding, so that its snippet can be read.
  Query("UPDATE questions SET explanation = '' WHERE bank_id = " + S(bank2));
  const std::string snippet =
      Owner().Post("/api/admin/banks/" + S(bank2) + "/audit", json::object()).Json()["data"]["findings"][0]["snippet"];
  // The snippet keeps the 86 letters and ends with "..." instead of the é. Had the cut fallen
  // halfway through that character, the answer would not be valid JSON.
  EXPECT_EQ(snippet, std::string(86, 'a') + "...");

  // The empty-key rule reads the key text only: an essay written in the
  // editor without a key holds "[]", which is not empty, nor is "null".
  const auto key_bank = CreateBank("audit-key");
  // An essay created through the API without a key stores "[]", so the rule must not fire for it.
  res = Owner().Post("/api/admin/banks/" + S(key_bank) + "/questions", {{"type", "essay"}, {"content", "Jelaskan"}});
  ASSERT_EQ(res.status, 201) << res.body;
  const auto edited = res.Json()["data"]["id"].get<std::uint64_t>();
  struct KeyCase {
    std::string type, key;  // key "" stands for no key text (NULL)
    bool fires;
  };
  // Expected outcome per question id: true where the empty-key rule must fire.
  std::map<std::uint64_t, bool> fires = {{edited, false}};
  for (const auto& k : std::vector<KeyCase>{{"short_answer", "null", false},
                                            {"short_answer", "[]", false},
                                            {"short_answer", "", true},
                                            {"essay", "", true}}) {
    // Inserts one question per case and records its expectation under the new id. A key of ""
    // becomes NULL.
    fires[std::stoull(One("INSERT INTO questions (bank_id, type, content, answer_key) VALUES (" + S(key_bank) + ", '" +
                          k.type + "', 'Isi', " + (k.key.empty() ? "NULL" : "'" + k.key + "'") + ") RETURNING id"))] =
        k.fires;
  }
  res = Owner().Post("/api/admin/banks/" + S(key_bank) + "/audit", json::object());
  ASSERT_EQ(res.status, 200) << res.body;
  // Every id starts at false and flips to true when an empty-key finding names it. Comparing the
  // whole map checks both that the rule fires where it should and that it stays silent elsewhere.
  std::map<std::uint64_t, bool> fired;
  for (const auto& [id, _] : fires) fired[id] = false;
  const json audit = res.Json();
  for (const auto& f : audit["data"]["findings"]) {
    if (f["issue_type"] == "Kunci/Rubrik Kosong") fired[f["question_id"].get<std::uint64_t>()] = true;
  }
  EXPECT_EQ(fired, fires) << res.body;

  // A bank with no questions scores 100.
  res = Owner().Post("/api/admin/banks/" + S(CreateBank("audit-empty")) + "/audit", json::object());
  EXPECT_EQ(res.Json()["data"]["health_score"], 100);
  EXPECT_EQ(Stranger().Post("/api/admin/banks/" + S(bank) + "/audit", json::object()).status, 403);
  // A non-numeric bank id gives 400, and the message carries the parser's error text for "x".
  res = Owner().Post("/api/admin/banks/x/audit", json::object());
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(res.Json(),
            (json{{"status", "error"},
                  {"message", "ID Bank Soal tidak valid: strconv.ParseUint: parsing \"x\": invalid syntax"}}));

  // The weight repair.
  struct Weight {
    // The weight to send, the expected status, and the text of the stored column after the
    // request.
    json weight;
    long status;
    std::string stored;
  };
  // 2.5 is accepted and reads back as "2.50". 0 and -1 get 422 and 1000 gets 400, and each of them
  // leaves "2.50" in place.
  for (const auto& w :
       std::vector<Weight>{{2.5, 200, "2.50"}, {0, 422, "2.50"}, {1000, 400, "2.50"}, {-1, 422, "2.50"}}) {
    res = Owner().Post("/api/admin/banks/questions/" + S(zero) + "/set-weight", {{"weight", w.weight}});
    EXPECT_EQ(res.status, w.status) << w.weight << res.body;
    EXPECT_EQ(One("SELECT weight FROM questions WHERE id = " + S(zero)), w.stored) << w.weight;
  }
  // Sending 2.5 again checks the full success body, which echoes the question id and the weight as
  // sent.
  res = Owner().Post("/api/admin/banks/questions/" + S(zero) + "/set-weight", {{"weight", 2.5}});
  EXPECT_EQ(res.Json(), (json{{"status", "success"},
                              {"message", "Bobot soal berhasil diperbarui"},
                              {"data", {{"question_id", zero}, {"weight", 2.5}}}}));
  // A missing question or bank is refused with its sentence, not as a fault.
  res = Owner().Post("/api/admin/banks/questions/999999/set-weight", {{"weight", 2}});
  EXPECT_EQ(res.status, 404);
  EXPECT_EQ(res.Json()["message"], "Soal tidak ditemukan");
  res = Owner().Post("/api/admin/banks/999999/audit", json::object());
  EXPECT_EQ(res.status, 404);
  EXPECT_EQ(res.Json()["message"], "Bank soal tidak ditemukan");
  // A caller with no reach to the question's bank gets 403.
  EXPECT_EQ(Stranger().Post("/api/admin/banks/questions/" + S(zero) + "/set-weight", {{"weight", 2}}).status, 403);
}

}  // namespace
