// The question bank's AI help through the running server: answer options and
// explanations for the editor, the stored instant explanation, variants of a
// question and the audit's AI review.

#include "tests/integration/ai_fixture.h"

namespace {

using aitest::AiTest;
using aitest::FakeAiReply;
using aitest::FakeAiRequest;
using aitest::json;

class AiBankHelp : public AiTest {
 protected:
  void SetUp() override {
    AiTest::SetUp();
    Key(1, "openai", "kunci-sekolah");
    Model("openai", "penulis");
  }
  // The fake answers with text and keeps the prompt it was sent.
  void AnswerWith(std::string text) {
    fake_->SetHandler([text](const FakeAiRequest&) {
      FakeAiReply r;
      r.content = text;
      return r;
    });
  }
};

TEST_F(AiBankHelp, EditorOptionsAndExplanation) {
  auto c = Admin();
  AnswerWith("Berikut opsinya:\n```json\n[{\"text\": \"Jakarta\", \"is_correct\": true}]\n```");
  auto r =
      Post(c, "/api/admin/banks/questions/generate-options", {{"content", "<p>Ibu kota?</p>"}, {"type", "sorting"}});
  // The fences go; prose around them does not decode.
  EXPECT_EQ(r.status, 500) << r.body;
  EXPECT_EQ(r.Json()["message"].get<std::string>().rfind("AI returned invalid JSON: Berikut opsinya:", 0), 0u);
  AnswerWith("```json\n[{\"text\": \"Jakarta\", \"is_correct\": true}]\n```");
  r = Post(c, "/api/admin/banks/questions/generate-options", {{"content", "<p>Ibu kota?</p>"}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Json()["message"], "Options generated");
  EXPECT_EQ(r.Json()["data"], json::parse(R"([{"text":"Jakarta","is_correct":true}])"));
  const auto sent = fake_->Log().back();
  EXPECT_EQ(sent.user, "Buatkan opsi jawaban untuk soal berikut:\n\nIbu kota?\n");
  EXPECT_EQ(sent.body["response_format"]["type"], "json_object");
  EXPECT_EQ(sent.body["temperature"], 0.7);

  AnswerWith("  <p>Karena <b>2+2</b> = 4</p><script>alert(1)</script>  ");
  r = Post(c, "/api/admin/banks/questions/generate-explanation",
           {{"question", "2+2?"}, {"options", "A. 3, B. 4"}, {"correct_answer", "B"}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Json()["data"], "<p>Karena <b>2+2</b> = 4</p>");
  EXPECT_EQ(fake_->Log().back().user,
            "Berikan pembahasan untuk soal berikut:\n\n**Soal:**\n2+2?\n\n**Pilihan Jawaban:**\nA. 3, B. 4\n\n**Kunci "
            "Jawaban:** B");
  EXPECT_EQ(Post(c, "/api/admin/banks/questions/generate-explanation", {{"options", "x"}}).status, 400);

  // Without the generator privilege.
  Privileges("guru", R"({"ai_generator": false})");
  auto guru = Staff("guru", User("guru"));
  EXPECT_EQ(Post(guru, "/api/admin/banks/questions/generate-options", {{"content", "x"}}).status, 403);
  ResetPrivileges();
}

TEST_F(AiBankHelp, InstantExplanationIsStored) {
  auto bank = rows_->Bank();
  auto q = rows_->Add(bank, "multiple_choice", 1, {{"<b>Jakarta</b>", "", true}, {"Bandung"}}, "[]", "Ibu kota?");
  AnswerWith("  Jakarta adalah ibu kota.<img src=x onerror=alert(1)>  ");
  auto c = Admin();
  const std::string path = "/api/admin/banks/questions/" + std::to_string(q.id) + "/quick-explanation";
  auto r = Post(c, path, json::object());
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Json()["message"], "Pembahasan berhasil dibuat dan disimpan");
  EXPECT_EQ(r.Json()["data"]["question_id"], q.id);
  const std::string stored = One("SELECT explanation FROM questions WHERE id = " + std::to_string(q.id));
  EXPECT_EQ(r.Json()["data"]["explanation"], stored);
  EXPECT_EQ(stored.find("onerror"), std::string::npos);
  EXPECT_NE(stored.find("Jakarta adalah ibu kota."), std::string::npos);
  const auto sent = fake_->Log().back();
  EXPECT_NE(sent.user.find("Soal: Ibu kota?\nPilihan: Jakarta, Bandung\nKunci Benar: Jakarta\n"), std::string::npos);
  EXPECT_EQ(sent.body.value("max_tokens", 0), 0);  // a blocking OpenAI request carries no limit

  // Bad ids, a missing question, a question outside the caller's banks, no
  // key anywhere: each refused with its sentence, none a server fault.
  EXPECT_EQ(Post(c, "/api/admin/banks/questions/abc/quick-explanation", json::object()).status, 400);
  r = Post(c, "/api/admin/banks/questions/999999/quick-explanation", json::object());
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.Json()["message"], "Soal tidak ditemukan");
  auto guru = Staff("guru", User("guru"));
  EXPECT_EQ(Post(guru, path, json::object()).status, 403);
  db_->Exec("DELETE FROM user_api_keys");
  r = Post(c, path, json::object());
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.Json()["message"], "Gagal membuat pembahasan soal: tidak ada konfigurasi API key AI yang aktif");
}

TEST_F(AiBankHelp, Variants) {
  auto bank = rows_->Bank();
  auto q = rows_->Add(bank, "multiple_choice", 2, {{"4", "", true}, {"5"}}, "[]", "2+2?");
  AnswerWith(R"([{"content": "3+3?", "type": "pg", "weight": 0,
                  "options": [{"option_text": "6", "is_correct": true}]},
                 {"content": "4+4?", "difficulty_level": "hard"}])");
  auto c = Admin();
  const std::string path = "/api/admin/ai/questions/" + std::to_string(q.id) + "/variants";
  struct Case {
    json body;
    std::string asks;
  };
  for (const auto& k :
       std::vector<Case>{{json::object(), "Buatkan 2 butir"},
                         {{{"variant_count", -1}}, "Buatkan 2 butir"},
                         {{{"variant_count", 9}, {"custom_instruction", "pakai konteks pasar"}}, "Buatkan 3 butir"}}) {
    auto r = Post(c, path, k.body);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(fake_->Log().back().user.rfind(k.asks, 0), 0u) << k.body;
  }
  EXPECT_NE(fake_->Log().back().user.find("Instruksi Tambahan Guru:\npakai konteks pasar"), std::string::npos);
  EXPECT_NE(fake_->Log().back().user.find("  1. '4' [KUNCI BENAR]\n  2. '5'"), std::string::npos);
  auto r = Post(c, path, json::object());
  EXPECT_EQ(r.Json()["message"], "Varian soal berhasil dibuat");
  const json items = r.Json()["data"];
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0]["type"], "multiple_choice");
  EXPECT_EQ(items[0]["weight"], 2);
  EXPECT_EQ(items[0]["options"][0], (json{{"option_text", "6"}, {"is_correct", true}}));
  EXPECT_EQ(items[1]["difficulty_level"], "sulit");

  struct Refusal {
    std::string path;
    int status;
    std::string message;
  };
  for (const auto& k : std::vector<Refusal>{
           {"/api/admin/ai/questions/abc/variants", 400, "Format ID Soal tidak valid"},
           {"/api/admin/ai/questions/0/variants", 400, "Format ID Soal tidak valid"},
           {"/api/admin/ai/questions/999999/variants", 404, "soal sumber (ID 999999) tidak ditemukan"},
       }) {
    auto res = Post(c, k.path, json::object());
    EXPECT_EQ(res.status, k.status) << k.path;
    EXPECT_EQ(res.Json()["message"], k.message) << k.path;
  }
  // Another teacher's question is out of reach.
  auto guru = Staff("guru", User("guru"));
  EXPECT_EQ(Post(guru, path, json::object()).status, 403);
  AnswerWith("bukan json");
  r = Post(c, path, json::object());
  EXPECT_EQ(r.status, 500);
  EXPECT_NE(r.Json()["message"].get<std::string>().find("Raw: bukan json"), std::string::npos);
}

TEST_F(AiBankHelp, AuditMergesTheModelsFindings) {
  auto bank = rows_->Bank();
  auto first = rows_->Add(bank, "multiple_choice", 1, {{"A", "", true}, {"B"}});
  auto second = rows_->Add(bank, "essay", 1, {});
  const std::string reply = "```json\n[{\"question_id\": " + std::to_string(second.id) +
                            ", \"issue_type\": \"Bobot Tidak Proporsional\", \"description\": \"Esai berbobot 1\", "
                            "\"severity\": \"warning\", \"cognitive_level\": \"HOTS\", \"suggested_weight\": 4},"
                            "{\"question_id\": " +
                            std::to_string(first.id) +
                            ", \"issue_type\": \"Pengecoh Lemah\", \"description\": \"B terlalu jelas\", "
                            "\"severity\": \"info\", \"cognitive_level\": \"LOTS\", \"suggested_weight\": 1},"
                            "{\"question_id\": 999999, \"issue_type\": \"x\", \"severity\": \"danger\"}]\n```";
  AnswerWith(reply);
  auto c = Admin();
  const std::string path = "/api/admin/banks/" + std::to_string(bank) + "/audit";
  auto r = Post(c, path, {{"enable_ai", true}});
  ASSERT_EQ(r.status, 200) << r.body;
  json data = r.Json()["data"];
  EXPECT_EQ(data["model_used"], "penulis");
  std::vector<std::string> sources;
  for (const auto& f : data["findings"]) sources.push_back(f["source"]);
  ASSERT_GE(sources.size(), 2u);
  EXPECT_EQ(sources.back(), "ai");
  EXPECT_EQ(sources[sources.size() - 2], "ai");
  for (std::size_t i = 0; i + 2 < sources.size(); ++i) EXPECT_EQ(sources[i], "system");
  const json weight = data["findings"][sources.size() - 2];
  EXPECT_EQ(weight["category"], "pedagogy");
  EXPECT_EQ(weight["suggested_weight"], 4);
  EXPECT_EQ(weight["question_number"], 2);
  const json weak = data["findings"].back();
  EXPECT_EQ(weak["category"], "ai_quality");
  EXPECT_FALSE(weak.contains("suggested_weight"));  // equal to the current weight
  const auto sent = fake_->Log().back();
  EXPECT_NE(sent.user.find("\"type\":\"Esai / Uraian\""), std::string::npos);
  EXPECT_EQ(sent.body["temperature"], 0.1);
  EXPECT_FALSE(data.contains("ai_failure"));
  EXPECT_FALSE(data.contains("ai_failure_detail"));

  // A model that gives no findings to trust never fails the audit, and the
  // audit says so: the sentence of the failure and the provider's words.
  struct Case {
    FakeAiReply reply;
    std::string model_used;
    std::string failure;
    std::string detail;
  };
  const std::vector<Case> cases = {
      {{401, "", 0, {}, R"({"error":"Incorrect API key provided: kunci-sekolah"})"},
       "Rules Engine (Sistem)",
       "OpenAI menolak API Key (kode 401). Periksa API Key OpenAI di Pengaturan AI.",
       R"(openai error: 401 {"error":"Incorrect API key provided: ***"})"},
      {{500, ""},
       "Rules Engine (Sistem)",
       "Layanan OpenAI sedang bermasalah (kode 500). Coba lagi nanti atau pilih model lain.",
       "openai error: 500"},
      {{200, "Maaf, saya tidak bisa membantu."},
       "penulis",
       "Jawaban model \"penulis\" tidak dapat dibaca sebagai daftar temuan, jadi tidak ada temuan AI. Coba audit "
       "ulang atau pilih model lain.",
       ""},
  };
  for (const auto& k : cases) {
    fake_->SetHandler([reply = k.reply](const FakeAiRequest&) { return reply; });
    r = Post(c, path, {{"enable_ai", true}});
    ASSERT_EQ(r.status, 200) << r.body;
    const json got = r.Json()["data"];
    EXPECT_EQ(got["model_used"], k.model_used);
    EXPECT_EQ(got.value("ai_failure", ""), k.failure) << r.body;
    // The provider's words begin with what it answered (absent when none refused).
    EXPECT_EQ(got.contains("ai_failure_detail"), !k.detail.empty()) << r.body;
    EXPECT_EQ(got.value("ai_failure_detail", "").rfind(k.detail, 0), 0u) << r.body;
    for (const auto& f : got["findings"]) EXPECT_EQ(f["source"], "system");
  }
  // The school chose a model: the audit asks that one alone, and when it
  // fails the sentence names it, never a model nobody chose (the catalogue's
  // first of the provider, "penulis", stays out).
  const auto chosen = Model("openai", "pilihan");
  Select(1, std::to_string(chosen));
  fake_->SetHandler([](const FakeAiRequest&) { return FakeAiReply{404, ""}; });
  fake_->Reset();
  r = Post(c, path, {{"enable_ai", true}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Asked(), (std::vector<std::string>{"openai:pilihan"}));
  EXPECT_EQ(r.Json()["data"]["ai_failure"],
            "Model \"pilihan\" tidak ditemukan di OpenAI (kode 404). Periksa kode model di menu Model AI.");
  EXPECT_EQ(r.Json()["data"]["model_used"], "Rules Engine (Sistem)");
  AnswerWith("[]");
  r = Post(c, path, {{"enable_ai", true}});
  EXPECT_EQ(r.Json()["data"]["model_used"], "pilihan");

  // Without AI, the model is never asked.
  fake_->Reset();
  r = Post(c, path, {{"enable_ai", false}});
  EXPECT_EQ(r.Json()["data"]["model_used"], "Rules Engine (Sistem)");
  EXPECT_TRUE(fake_->Log().empty());
}

}  // namespace
