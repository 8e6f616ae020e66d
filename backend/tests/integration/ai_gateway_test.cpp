// The AI gateway through the running server and the fake provider: who is
// served by which key and model, the five wire formats, fallbacks, the
// affordability retry, streamed generation and its relay, cancellation and
// the bound on requests in flight.

#include "tests/integration/ai_fixture.h"

namespace {

using aitest::AiTest;
using aitest::Event;
using aitest::FakeAiReply;
using aitest::FakeAiRequest;
using aitest::json;

class AiGateway : public AiTest {
 protected:
  static void SetUpTestSuite() { StartWith({{"AI_MAX_REQUESTS", "2"}}); }

  // Asks for an explanation (a blocking call over the caller's chain).
  static testsupport::HttpResponse Explain(const std::string& role, std::uint64_t id) {
    auto c = Staff(role, id);
    return Post(c, "/api/admin/banks/questions/generate-explanation", {{"question", "<p>2+2?</p>"}});
  }
  static testsupport::HttpResponse Generate(const json& body, std::uint64_t id = 1, const std::string& role = "admin") {
    auto c = Staff(role, id);
    return c.Request("POST", "/api/admin/ai/generate", body.dump(), {{"Content-Type", "application/json"}});
  }
};

TEST_F(AiGateway, SchoolPoliciesDecideWhoIsServed) {
  const auto teacher = User("guru");
  struct Case {
    std::string name, share, custom;  // "" leaves the row out
    bool own_key;
    int status;
    std::string outcome;  // the message, or the provider:key the fake saw
  };
  const std::vector<Case> cases = {
      {"no policy rows: the school's key", "", "", false, 200, "gemini:kunci-admin"},
      {"\"False\" counts as on", "False", "", false, 200, "gemini:kunci-admin"},
      {"both off refuses even with an own key", "0", "false", true, 403, ai::kTeachersDisabled},
      {"sharing off, no own key", "false", "", false, 403, ai::kSchoolServiceDisabled},
      {"sharing off: only the own key's provider", "false", "true", true, 200, "openai:kunci-guru"},
  };
  for (const auto& k : cases) {
    SetUp();
    Model("openai", "gpt-uji");
    Model("gemini", "gem-uji");
    Key(1, "gemini", "kunci-admin");
    if (!k.share.empty()) Policy("ai_share_to_teachers", k.share);
    if (!k.custom.empty()) Policy("ai_allow_teacher_custom_keys", k.custom);
    if (k.own_key) Key(teacher, "openai", "kunci-guru");
    auto r = Explain("guru", teacher);
    EXPECT_EQ(r.status, k.status) << k.name << r.body;
    if (k.status != 200) {
      EXPECT_EQ(r.Json()["message"], k.outcome) << k.name;
      EXPECT_TRUE(fake_->Log().empty()) << k.name;
      continue;
    }
    const auto log = fake_->Log();
    ASSERT_FALSE(log.empty()) << k.name;
    EXPECT_EQ(log.front().provider + ":" + log.front().key, k.outcome) << k.name;
  }
  // No key anywhere.
  SetUp();
  Model("openai", "gpt-uji");
  auto r = Explain("guru", teacher);
  EXPECT_EQ(r.Json()["message"], ai::kNotConfigured);
}

TEST_F(AiGateway, KeysServeTheirOwnerAndTheSchool) {
  // A teacher's private key never serves another teacher; the first
  // administrator holding a provider's key supplies it.
  const auto owner = User("guru"), other = User("guru"), admin2 = User("admin"), admin3 = User("admin");
  Model("openai", "gpt-uji");
  Key(owner, "openai", "kunci-pribadi");
  EXPECT_EQ(Explain("guru", other).Json()["message"], ai::kNotConfigured);
  EXPECT_TRUE(fake_->Log().empty());
  Key(admin3, "openai", "kunci-admin3");
  Key(admin2, "openai", "kunci-admin2");
  ASSERT_EQ(Explain("admin", 1).status, 200);
  EXPECT_EQ(fake_->Log().back().key, "kunci-admin2");
  ASSERT_EQ(Explain("guru", other).status, 200);
  EXPECT_EQ(fake_->Log().back().key, "kunci-admin2");
  ASSERT_EQ(Explain("guru", owner).status, 200);
  EXPECT_EQ(fake_->Log().back().key, "kunci-pribadi");
}

TEST_F(AiGateway, ModelListsAndFallbacks) {
  Key(1, "openai", "k");
  Key(1, "deepseek", "k");
  const auto a = Model("openai", "fail-500"), b = Model("deepseek", "fail-500"), gone = Model("openai", "hapus");
  const auto inactive = Model("deepseek", "nonaktif", false);
  db_->Exec("DELETE FROM ai_models WHERE id = " + std::to_string(gone));
  struct Case {
    std::string selection;
    std::vector<std::string> asked;
  };
  const std::vector<Case> cases = {
      // Ids in order, a word and an empty item skipped, a repeat tried again.
      {std::to_string(a) + ", kata , " + std::to_string(b) + ",," + std::to_string(a),
       {"openai:fail-500", "deepseek:fail-500", "openai:fail-500"}},
      // A deleted model is skipped; an inactive one that is selected is used.
      {std::to_string(gone) + "," + std::to_string(inactive), {"deepseek:nonaktif"}},
      // Nothing selected: every active model by id.
      {"", {"openai:fail-500", "deepseek:fail-500"}},
  };
  for (const auto& k : cases) {
    fake_->Reset();
    Select(1, k.selection);
    Explain("admin", 1);
    EXPECT_EQ(Asked(), k.asked) << k.selection;
  }
  // A teacher without a selection of their own takes the first administrator's.
  const auto teacher = User("guru");
  Select(1, std::to_string(b));
  fake_->Reset();
  Explain("guru", teacher);
  EXPECT_EQ(Asked(), std::vector<std::string>{"deepseek:fail-500"});
}

TEST_F(AiGateway, FallsBackAndRetriesWhatCanBeAfforded) {
  Key(1, "openai", "kunci-openai");
  Key(1, "gemini", "kunci-gemini");
  Key(1, "openrouter", "kunci-or");
  const auto openai = Model("openai", "fail-500"), gemini = Model("gemini", "gemini");
  Select(1, std::to_string(openai) + "," + std::to_string(gemini));
  auto r = Explain("admin", 1);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Json()["data"], "Jawaban model");
  auto log = fake_->Log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_FALSE(log[0].body.contains("max_tokens"));
  EXPECT_EQ(log[1].path, "/v1beta/models/gemini-1.5-flash:generateContent");
  EXPECT_EQ(log[1].key, "kunci-gemini");
  EXPECT_EQ(log[1].system.empty(), false);

  // OpenRouter's 402: sent again once with what can be afforded, with its two headers.
  Select(1, std::to_string(Model("openrouter", "afford-1000")));
  fake_->Reset();
  r = Explain("admin", 1);
  ASSERT_EQ(r.status, 200) << r.body;
  log = fake_->Log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].body["max_tokens"], 3072);
  EXPECT_EQ(log[1].body["max_tokens"], 950);
  EXPECT_EQ(log[1].headers["http-referer"], "http://localhost");
  EXPECT_EQ(log[1].headers["x-title"], "Zuzuzav UDE");

  // Every attempt failing: the last attempt's sentence, and the provider's
  // words as the detail, without the key the provider quoted.
  Select(1, std::to_string(openai) + "," + std::to_string(Model("openrouter", "fail-500")));
  r = Explain("admin", 1);
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.Json()["message"],
            "Layanan OpenRouter sedang bermasalah (kode 500). Coba lagi nanti atau pilih model lain.");
  const std::string detail = r.Json()["detail"];
  EXPECT_EQ(detail.rfind("openrouter error: 500 ", 0), 0u) << detail;
  EXPECT_NE(detail.find("***"), std::string::npos) << detail;
  EXPECT_EQ(r.body.find("kunci-or"), std::string::npos) << r.body;
  EXPECT_EQ(server_->Stdout().find("kunci-"), std::string::npos);
  EXPECT_EQ(server_->Stderr().find("kunci-"), std::string::npos);
}

// A provider that echoes keys in its error: any key stored on the server
// (not only the one it was sent) and any "key=" value are gone from what the
// caller reads and from the server's log, blocking and streamed alike.
TEST_F(AiGateway, ProviderErrorsCarryNoStoredKey) {
  const auto teacher = User("guru");
  Key(1, "openrouter", "kunci-sekolah-openrouter");
  Key(1, "deepseek", "kunci-sekolah-deepseek");
  Key(teacher, "openai", "kunci-pribadi-guru-77");
  Select(1, std::to_string(Model("openrouter", "gema")));
  fake_->SetHandler([](const FakeAiRequest&) {
    FakeAiReply r;
    r.status = 401;
    r.body = R"({"error":"upstream refused kunci-sekolah-deepseek and kunci-pribadi-guru-77, )"
             R"(retry https://router.local/v1?alt=sse&key=AIzaRahasiaDiAlamat9&x=1"})";
    return r;
  });
  struct Case {
    std::string name;
    std::function<std::pair<std::string, std::string>()> error;  // the sentence and the detail the caller reads
  };
  const std::vector<Case> cases = {
      {"blocking",
       [] {
         const auto j = Explain("admin", 1).Json();
         return std::pair{j.value("message", ""), j.value("detail", "")};
       }},
      {"streamed",
       [] {
         auto events = aitest::Events(Generate({{"question_count", 1}}).body);
         if (events.size() != 2 || events[0].name != "error_detail" || events[1].name != "error")
           return std::pair{std::string(), std::string()};
         return std::pair{events[1].data, events[0].data};
       }},
  };
  for (const auto& k : cases) {
    const auto [sentence, error] = k.error();
    EXPECT_EQ(sentence, "OpenRouter menolak API Key (kode 401). Periksa API Key OpenRouter di Pengaturan AI.")
        << k.name;
    EXPECT_EQ(error.rfind("openrouter error: 401 ", 0), 0u) << k.name << ": " << error;
    for (const char* secret : {"kunci-sekolah-deepseek", "kunci-pribadi-guru-77", "AIzaRahasiaDiAlamat9"})
      EXPECT_EQ(error.find(secret), std::string::npos) << k.name << ": " << error;
    EXPECT_NE(error.find("key=***&x=1"), std::string::npos) << k.name << ": " << error;
  }
  for (const std::string& log : {server_->Stdout(), server_->Stderr()}) {
    EXPECT_EQ(log.find("kunci-pribadi-guru-77"), std::string::npos);
    EXPECT_EQ(log.find("AIzaRahasiaDiAlamat9"), std::string::npos);
  }
}

TEST_F(AiGateway, StreamsGeneration) {
  Key(1, "openai", "k");
  Key(1, "deepseek", "k");
  const auto ok = Model("openai", "lancar");
  Select(1, std::to_string(ok));
  fake_->SetHandler(Answering("", {"[{\"a\":", "\n1}]"}));
  auto r = Generate({{"topic", "Fotosintesis"}, {"question_type", "multiple_choice"}, {"question_count", 5}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.headers["content-type"], "text/event-stream");
  EXPECT_EQ(r.headers["x-accel-buffering"], "no");
  EXPECT_EQ(r.headers["cache-control"], "no-cache");
  EXPECT_EQ(r.body,
            "event:message\ndata:\"[{\\\"a\\\":\"\n\nevent:message\ndata:\"\\n1}]\"\n\n"
            "event:info\ndata:{\"provider\":\"openai\",\"model_code\":\"lancar\",\"model\":\"lancar\"}\n\n"
            "event:done\ndata:[DONE]\n\n");
  EXPECT_EQ(fake_->Log().at(0).user, "Topik/Materi: Fotosintesis");
  EXPECT_TRUE(fake_->Log().at(0).stream);

  // The token limit: 220 a question within 4,096..8,192.
  struct Clamp {
    json body;
    int max_tokens;
  };
  for (const auto& k : std::vector<Clamp>{
           {{{"composition", {{"multiple_choice", 10}, {"essay", 2}}}}, 4096},
           {{{"question_type", "essay"}, {"question_count", 30}}, 6600},
       }) {
    fake_->Reset();
    Generate(k.body);
    EXPECT_EQ(fake_->Log().at(0).body["max_tokens"], k.max_tokens) << k.body;
  }

  // An unreadable body: the one event "Invalid parameters".
  fake_->Reset();
  r = Generate({{"question_count", "lima"}});
  EXPECT_EQ(r.body, "event:error\ndata:Invalid parameters\n\n");
  EXPECT_TRUE(fake_->Log().empty());

  // A stream that breaks after two chunks: they are withdrawn and the next model speaks.
  fake_->SetHandler(Answering("", {"a", "b", "c"}));
  Select(1, std::to_string(Model("openai", "break-2")) + "," + std::to_string(Model("deepseek", "cadangan")));
  r = Generate({{"question_count", 1}});
  EXPECT_EQ(aitest::Trace(aitest::Events(r.body)),
            (std::vector<std::string>{"message a", "message b", "reset", "message a", "message b", "message c", "info",
                                      "done"}));
  EXPECT_NE(r.body.find("\"provider\":\"deepseek\""), std::string::npos);

  // Every model failing ends with the error and without done.
  Select(1, std::to_string(Model("openai", "fail-500")));
  r = Generate({{"question_count", 1}});
  auto events = aitest::Events(r.body);
  ASSERT_EQ(events.size(), 2u) << r.body;
  EXPECT_EQ(aitest::Trace(events), (std::vector<std::string>{"error_detail", "error"}));
  EXPECT_EQ(events[0].data.rfind("openai error: 500 ", 0), 0u) << events[0].data;
  EXPECT_EQ(events[0].data.find("\"k\""), std::string::npos);
  EXPECT_EQ(events[1].data, "Layanan OpenAI sedang bermasalah (kode 500). Coba lagi nanti atau pilih model lain.");

  // A provider the gateway does not know is refused, not streamed Gemini-style.
  Key(1, "claude", "kunci-claude");
  Select(1, std::to_string(Model("claude", "sonnet")));
  fake_->Reset();
  r = Generate({{"question_count", 1}});
  EXPECT_EQ(r.body,
            "event:error_detail\ndata:unsupported provider: claude\n\n"
            "event:error\ndata:Penyedia AI \"claude\" untuk model \"sonnet\" tidak dikenal. Periksa penyedia model ini "
            "di menu Model AI.\n\n");
  EXPECT_TRUE(fake_->Log().empty());

  // The chain's own failure arrives as the error event.
  Policy("ai_share_to_teachers", "false");
  Policy("ai_allow_teacher_custom_keys", "false");
  r = Generate({{"question_count", 1}}, User("guru"), "guru");
  EXPECT_EQ(r.body, std::string("event:error\ndata:") + ai::kTeachersDisabled + "\n\n");
}

TEST_F(AiGateway, ClientsThatLeaveAndTheBound) {
  Key(1, "openai", "k");
  Select(1, std::to_string(Model("openai", "slow-300")));
  fake_->SetHandler(Answering("", std::vector<std::string>(200, "x")));
  const std::string body = json{{"question_count", 1}}.dump();
  {
    // Two slow streams fill the bound of this server (2): a third request is refused.
    aitest::RawRequest one(server_->port(), "/api/admin/ai/generate", Token("admin", 1), body);
    aitest::RawRequest two(server_->port(), "/api/admin/ai/generate", Token("admin", 1), body);
    ASSERT_TRUE(one.ReadUntil("event:message")) << one.received();
    ASSERT_TRUE(two.ReadUntil("event:message")) << two.received();
    auto c = Staff("admin", 1);
    auto r = Post(c, "/api/admin/banks/questions/generate-explanation", {{"question", "x"}});
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(r.headers["retry-after"], "5");
    EXPECT_EQ(r.Json()["message"], ai::kBusy);
    // A client that leaves: the provider's request is abandoned at once.
    const auto left = std::chrono::steady_clock::now();
    one.Close();
    EXPECT_TRUE(fake_->WaitForAbort(std::chrono::seconds(3)));
    EXPECT_LT(std::chrono::steady_clock::now() - left, std::chrono::seconds(3));
  }
  // The places come back once both streams are gone.
  Select(1, std::to_string(Model("openai", "cepat")));
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  long status = 0;
  while (status != 200 && std::chrono::steady_clock::now() < until) {
    auto c = Staff("admin", 1);
    status = Post(c, "/api/admin/banks/questions/generate-explanation", {{"question", "x"}}).status;
  }
  EXPECT_EQ(status, 200);
}

}  // namespace
