// The AI settings, the model catalogue and the knowledge base through the
// running server.

#include "internal/database/seed.h"
#include "tests/integration/ai_fixture.h"

namespace {

using aitest::AiTest;
using aitest::json;

// Drives the AI settings, model catalogue and knowledge-base endpoints over HTTP against the
// running server, then checks both the JSON replies and the rows left in the database. Each test
// builds models and users with the AiTest helpers and sends requests as an administrator or as a
// "guru" staff client. It then queries tables directly through One to confirm what was or was not
// written. The three static helpers wrap a JSON PUT and two single-value queries: the stored key
// for one user and provider, and every app_settings value under one key.
class AiSettings : public AiTest {
 protected:
  // Serializes the body and sends it with a JSON content type, so the server parses it as JSON
  // rather than as form data.
  static testsupport::HttpResponse Put(testsupport::HttpClient& c, const std::string& path, const json& body) {
    return c.Request("PUT", path, body.dump(), {{"Content-Type", "application/json"}});
  }
  // COALESCE maps a NULL api_key to an empty string, so an emptied key reads back as "". The
  // provider is spliced in between quotes, so callers pass only fixed provider names.
  static std::string StoredKey(std::uint64_t user, const std::string& provider) {
    return One("SELECT COALESCE(api_key, '') FROM user_api_keys WHERE user_id = " + std::to_string(user) +
               " AND provider = '" + provider + "'");
  }
  // string_agg joins every row under the key, so a duplicated setting would read as "a,b" instead
  // of hiding. With no row the aggregate is NULL and COALESCE yields "", which the tests read as
  // "policy never written".
  static std::string PolicyValue(const std::string& key) {
    return One("SELECT COALESCE(string_agg(value, ','), '') FROM app_settings WHERE key = '" + key + "'");
  }
};

// One guru client reads, saves, masks, rejects and clears its settings, then an administrator sets
// the policies. Each step relies on what the previous one stored, so the order of the blocks
// matters.
TEST_F(AiSettings, ReadingAndSavingSettings) {
  // off is created with a third argument of false only so the listing of two models below can show
  // it left out.
  const auto a = Model("openai", "gpt-a"), b = Model("gemini", "gem-b"), off = Model("deepseek", "mati", false);
  (void)off;
  const auto teacher = User("guru");
  auto guru = Staff("guru", teacher);

  // Nothing stored: no model is listed as chosen (the catalogue is offered
  // beside); the row's user is 0.
  auto r = guru.Get("/api/admin/ai/settings");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.Json()["message"], "Settings retrieved");
  json data = r.Json()["data"];
  // An unsaved selection is a JSON null, not an empty array, and the user_id is 0.
  EXPECT_EQ(data["active_setting"], (json{{"user_id", 0}, {"active_model_ids", nullptr}}));
  EXPECT_EQ(data["models"].size(), 2u);
  // "gemini" sorts before "openai", so finding gem-b first confirms the ordering by provider.
  EXPECT_EQ(data["models"][0]["provider"], "gemini");  // by provider, then name
  EXPECT_EQ(data["share_to_teachers"], true);
  EXPECT_EQ(data["allow_teacher_custom_keys"], true);
  // The first administrator's selection when the user has none; three parts, the middle no number.
  Select(1, std::to_string(b) + ",x," + std::to_string(a));
  EXPECT_EQ(guru.Get("/api/admin/ai/settings").Json()["data"]["active_setting"]["active_model_ids"], json({b, a}));

  // A save: the selection, the keys (encrypted), and for a teacher never the policies.
  r = Post(guru, "/api/admin/ai/settings",
           {{"active_model_ids", {a}},
            {"api_keys", {{"openai", "  sk-guru-1234567890abcd  "}, {"gemini", ""}}},
            {"share_to_teachers", false},
            {"allow_teacher_custom_keys", false}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Json(), (json{{"status", "success"}, {"message", "Settings saved successfully"}}));
  // active_model_ids is stored as comma-joined text, so a one-element selection reads back as the
  // bare id.
  EXPECT_EQ(One("SELECT active_model_ids FROM user_ai_settings WHERE user_id = " + std::to_string(teacher)),
            std::to_string(a));
  // sealed is the stored ciphertext. It must be non-empty, must not contain the plaintext prefix,
  // and is kept to prove that later requests leave it untouched.
  const std::string sealed = StoredKey(teacher, "openai");
  EXPECT_FALSE(sealed.empty());
  EXPECT_EQ(sealed.find("sk-guru"), std::string::npos);
  EXPECT_EQ(One("SELECT count(*) FROM user_api_keys WHERE provider = 'gemini'"), "0");  // empty: nothing created
  // An empty result means no app_settings row was created, so the guru's false was ignored rather
  // than stored.
  EXPECT_EQ(PolicyValue("ai_share_to_teachers"), "");

  // The key is shown masked, and the masked form sent back keeps it.
  data = guru.Get("/api/admin/ai/settings").Json()["data"];
  ASSERT_EQ(data["api_keys"].size(), 1u);
  const std::string masked = data["api_keys"][0]["api_key"];
  // The masked form is a run of mask characters followed by the key's last four characters,
  // "abcd". The plaintext prefix must appear neither here nor in the save reply checked next.
  EXPECT_EQ(masked,
            "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2"
            "abcd");
  EXPECT_EQ(r.body.find("sk-guru"), std::string::npos);
  // Sending the masked text back counts as "unchanged": the ciphertext stays identical, so the
  // mask is neither stored nor re-encrypted.
  ASSERT_EQ(Post(guru, "/api/admin/ai/settings", {{"api_keys", {{"openai", masked}}}}).status, 200);
  EXPECT_EQ(StoredKey(teacher, "openai"), sealed);
  // The saved key serves the teacher.
  fake_->Reset();
  // The first logged provider call carries the key decrypted and trimmed of the blanks it was
  // posted with.
  ASSERT_EQ(Post(guru, "/api/admin/banks/questions/generate-explanation", {{"question", "x"}}).status, 200);
  EXPECT_EQ(fake_->Log().at(0).key, "sk-guru-1234567890abcd");

  // Refused before anything is written: a key that could change a header or an address.
  Select(teacher, std::to_string(a));
  // The four keys hold, in order, a blank, a CR LF header break, a query-string character, and
  // mask characters followed by other text, which is not the exact masked form.
  for (const std::string bad : {"sk rahasia", "sk\r\nX: 1", "abc?x=1", "\xE2\x80\xA2\xE2\x80\xA2tebakan"}) {
    r = Post(guru, "/api/admin/ai/settings", {{"active_model_ids", {b}}, {"api_keys", {{"openai", bad}}}});
    EXPECT_EQ(r.status, 400) << bad << r.body;
    EXPECT_EQ(StoredKey(teacher, "openai"), sealed) << bad;
  }
  EXPECT_EQ(One("SELECT active_model_ids FROM user_ai_settings WHERE user_id = " + std::to_string(teacher)),
            std::to_string(a));
  // An empty text empties the stored key, the row stays.
  ASSERT_EQ(Post(guru, "/api/admin/ai/settings", {{"api_keys", {{"openai", ""}}}}).status, 200);
  EXPECT_EQ(StoredKey(teacher, "openai"), "");

  // An administrator sets the policies.
  auto admin = Admin();
  // Only share_to_teachers is sent, so only its row appears; the other policy is still absent and
  // reads as "".
  ASSERT_EQ(Post(admin, "/api/admin/ai/settings", {{"share_to_teachers", false}}).status, 200);
  EXPECT_EQ(PolicyValue("ai_share_to_teachers"), "false");
  EXPECT_EQ(PolicyValue("ai_allow_teacher_custom_keys"), "");
  ASSERT_EQ(
      Post(admin, "/api/admin/ai/settings", {{"share_to_teachers", true}, {"allow_teacher_custom_keys", false}}).status,
      200);
  EXPECT_EQ(PolicyValue("ai_share_to_teachers"), "true");
  EXPECT_EQ(PolicyValue("ai_allow_teacher_custom_keys"), "false");
  // The policy row is created under group "ai" with type "boolean".
  EXPECT_EQ(One("SELECT \"group\" || '/' || type FROM app_settings WHERE key = 'ai_allow_teacher_custom_keys'"),
            "ai/boolean");

  // Bad bodies and a selection too long to store.
  EXPECT_EQ(Post(admin, "/api/admin/ai/settings", {{"active_model_ids", {-1}}}).status, 400);
  // Sixty seven-digit ids joined by commas make 479 characters of text. The request fails with
  // 500, and its share_to_teachers false is not kept either, so the save is all or nothing.
  std::vector<std::uint64_t> many(60, 1234567);
  r = Post(admin, "/api/admin/ai/settings", {{"active_model_ids", many}, {"share_to_teachers", false}});
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(PolicyValue("ai_share_to_teachers"), "true");  // nothing of the request stored
}

// A fresh server: the built-in catalogue is there to choose from, and no
// model of it counts as chosen until somebody chooses one.
TEST_F(AiSettings, AFreshServerListsNoModelAsChosen) {
  // The seeded catalogue size is compared to the table rather than to a constant. Only the floor
  // of ten is fixed, and no seeded model counts as chosen.
  database::SeedAiModels(*db_->shared());
  const json data = Admin().Get("/api/admin/ai/settings").Json()["data"];
  EXPECT_EQ(data["active_setting"], (json{{"user_id", 0}, {"active_model_ids", nullptr}}));
  EXPECT_EQ(data["models"].size(), static_cast<std::size_t>(std::stoi(One("SELECT count(*) FROM ai_models"))));
  EXPECT_GE(data["models"].size(), 10u);
}

TEST_F(AiSettings, ModelCatalogue) {
  auto admin = Admin();
  // The trailing slash is part of the route, and the same base is reused for the update, delete
  // and bulk paths below.
  auto r = Post(admin, "/api/admin/ai/models/", {{"name", "GPT"}, {"provider", "openai"}, {"code", "gpt-4o"}});
  ASSERT_EQ(r.status, 201) << r.body;
  EXPECT_EQ(r.Json()["message"], "Model created successfully");
  const std::uint64_t id = r.Json()["data"]["id"];
  EXPECT_EQ(r.Json()["data"]["is_active"], false);  // as sent: absent is false
  // A provider that starts with a digit and a code containing "/" and ":" are accepted. The cases
  // below show that "?" and blanks are refused.
  r = Post(admin, "/api/admin/ai/models/",
           {{"name", "Router"}, {"provider", "9router"}, {"code", "ag/claude:thinking"}, {"is_active", true}});
  ASSERT_EQ(r.status, 201) << r.body;
  const std::uint64_t second = r.Json()["data"]["id"];

  // Each case is sent raw. A null body becomes an empty request body, and the message is checked
  // only when non-empty.
  struct Case {
    std::string name, method, path;
    json body;
    int status;
    std::string message;
  };
  const std::string base = "/api/admin/ai/models/";
  // Deleting an id that does not exist still answers 200. A PUT carrying only is_active changes
  // that field alone, as the query after the loop confirms.
  const std::vector<Case> cases = {
      {"missing fields", "POST", base, {{"name", "X"}}, 400, ""},
      {"a code that would change the address",
       "POST",
       base,
       {{"name", "X"}, {"provider", "gemini"}, {"code", "m?key=x"}},
       400,
       ""},
      {"a code with a blank", "PUT", base + std::to_string(id), {{"code", "gpt 4"}}, 400, ""},
      {"a path id that is no number", "PUT", base + "abc", json::object(), 400, "ID tidak valid"},
      {"only is_active",
       "PUT",
       base + std::to_string(second),
       {{"is_active", false}},
       200,
       "Model updated successfully"},
      {"an id that does not exist", "DELETE", base + "999999", nullptr, 200, "Model deleted successfully"},
      {"bulk delete without ids", "POST", base + "bulk-delete", {{"ids", json::array()}}, 400, ""},
      {"bulk delete without the list", "POST", base + "bulk-delete", json::object(), 400, ""},
  };
  for (const auto& k : cases) {
    auto res =
        admin.Request(k.method, k.path, k.body.is_null() ? "" : k.body.dump(), {{"Content-Type", "application/json"}});
    EXPECT_EQ(res.status, k.status) << k.name << res.body;
    if (!k.message.empty()) EXPECT_EQ(res.Json()["message"], k.message) << k.name;
  }
  // Name, provider and code survive the partial update, and the boolean concatenates as "false".
  EXPECT_EQ(One("SELECT name || '/' || provider || '/' || code || '/' || is_active FROM ai_models WHERE id = " +
                std::to_string(second)),
            "Router/9router/ag/claude:thinking/false");
  // Highest id first; the active list holds only active ones.
  auto all = admin.Get(base).Json()["data"];
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0]["id"], second);
  // Both models are now inactive (the first was created without is_active, the second switched
  // off), so the active list is empty.
  EXPECT_TRUE(admin.Get(base + "active").Json()["data"].empty());
  // A teacher reads the catalogue and changes nothing.
  auto guru = Staff("guru", User("guru"));
  EXPECT_EQ(guru.Get(base).status, 200);
  EXPECT_EQ(Post(guru, base, {{"name", "X"}, {"provider", "openai"}, {"code", "x"}}).status, 403);
  EXPECT_EQ(Post(guru, base + "bulk-delete", {{"ids", {id}}}).status, 403);
  // A bulk delete with both ids empties the table, which the count of "0" proves.
  ASSERT_EQ(Post(admin, base + "bulk-delete", {{"ids", {id, second}}}).status, 200);
  EXPECT_EQ(One("SELECT count(*) FROM ai_models"), "0");
}

TEST_F(AiSettings, KnowledgeBase) {
  // The table is emptied first, so the totals below are exact: this article plus 25 inserted rows
  // make 26.
  db_->Exec("DELETE FROM ai_knowledge_bases");
  auto admin = Admin();
  const std::string base = "/api/admin/ai/knowledge";
  // The padded keywords come back trimmed to "reset login", and is_active false is kept as sent.
  auto r = Post(admin, base,
                {{"category", "ujian"},
                 {"title", "Reset peserta"},
                 {"content", "Buka monitoring."},
                 {"keywords", "  reset login  "},
                 {"is_active", false}});
  ASSERT_EQ(r.status, 201) << r.body;
  EXPECT_EQ(r.Json()["status"], "success");
  const std::uint64_t id = r.Json()["data"]["id"];
  EXPECT_EQ(r.Json()["data"]["keywords"], "reset login");
  EXPECT_EQ(r.Json()["data"]["is_active"], false);

  // The whole reply is compared only when answer is not null.
  struct Case {
    std::string name, method, path;
    json body;
    int status;
    json answer;  // null: not checked
  };
  // A duplicate title is refused by the store with 500 rather than by validation. A body whose
  // title is a number fails to parse with 400 and leaves the earlier update in place.
  const std::vector<Case> cases = {
      {"missing fields",
       "POST",
       base,
       {{"title", "x"}},
       400,
       {{"status", "error"}, {"message", "Kategori, judul, dan konten wajib diisi"}}},
      {"a title already used",
       "POST",
       base,
       {{"category", "a"}, {"title", "Reset peserta"}, {"content", "b"}},
       500,
       nullptr},
      {"a bad id", "GET", base + "/-1", nullptr, 400, {{"status", "error"}, {"message", "ID tidak valid"}}},
      {"a missing article",
       "GET",
       base + "/999999",
       nullptr,
       404,
       {{"status", "error"}, {"message", "Artikel tidak ditemukan"}}},
      {"update",
       "PUT",
       base + "/" + std::to_string(id),
       {{"category", "ujian"}, {"title", "Reset peserta"}, {"content", "Baru"}, {"is_active", true}},
       200,
       {{"status", "success"}, {"message", "Artikel berhasil diperbarui"}}},
      {"update of a body that does not read",
       "PUT",
       base + "/" + std::to_string(id),
       {{"title", 5}},
       400,
       {{"status", "error"}, {"message", "Data tidak valid"}}},
  };
  for (const auto& k : cases) {
    auto res =
        admin.Request(k.method, k.path, k.body.is_null() ? "" : k.body.dump(), {{"Content-Type", "application/json"}});
    EXPECT_EQ(res.status, k.status) << k.name << res.body;
    if (!k.answer.is_null()) EXPECT_EQ(res.Json(), k.answer) << k.name;
  }
  EXPECT_EQ(admin.Get(base + "/" + std::to_string(id)).Json()["data"]["content"], "Baru");

  // Paging: bounds applied, the query echoed.
  for (int i = 0; i < 25; ++i)
    db_->Exec("INSERT INTO ai_knowledge_bases (category, title, content) VALUES ('" + std::string(i % 2 ? "b" : "a") +
              "', 'Artikel " + std::to_string(i) + "', 'isi')");
  // per_page 500 is bounded to 20 returned articles, yet the requested 500 and page 0 are echoed
  // back unchanged.
  auto page = admin.Get(base + "?per_page=500&page=0").Json()["data"];
  EXPECT_EQ(page["articles"].size(), 20u);
  EXPECT_EQ(page["per_page"], 500);
  EXPECT_EQ(page["page"], 0);
  EXPECT_EQ(page["total"], 26);
  // Category b holds 12 rows, so page 2 at 10 per page returns the last 2.
  page = admin.Get(base + "?category=b&page=2&per_page=10").Json()["data"];
  EXPECT_EQ(page["total"], 12);
  EXPECT_EQ(page["articles"].size(), 2u);
  // A non-numeric page is read as 0.
  EXPECT_EQ(admin.Get(base + "?page=x").Json()["data"]["page"], 0);

  // Articles reach every staff member's assistant: only administrators write them.
  auto guru = Staff("guru", User("guru"));
  // A guru may read the list but gets 403 on create and delete. Only the administrator's delete
  // then succeeds.
  EXPECT_EQ(guru.Get(base).status, 200);
  EXPECT_EQ(Post(guru, base, {{"category", "a"}, {"title", "Perintah"}, {"content", "x"}}).status, 403);
  EXPECT_EQ(guru.Request("DELETE", base + "/" + std::to_string(id), "", {}).status, 403);
  r = admin.Request("DELETE", base + "/" + std::to_string(id), "", {});
  EXPECT_EQ(r.Json(), (json{{"status", "success"}, {"message", "Artikel berhasil dihapus"}}));
}

}  // namespace
