// The AI layer's pure pieces: the five providers' wire formats, the readers
// of model output, the generation prompt's counts and the event format.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <future>

#include "internal/handler/admin/ai/ai_reply.h"
#include "internal/service/ai/essay_grader.h"
#include "internal/service/ai/gateway_service.h"
#include "internal/service/ai/provider_loop.h"
#include "internal/service/ai/providers.h"
#include "internal/service/ai/question_generator.h"

namespace {

// A provider's answer with a status and a body.
ai::ProviderReply reply(long status, std::string body) {
  // `answered` marks that an HTTP status came back. Transport failures leave it false and set
  // `error` instead, as the lost and silent replies below do.
  ai::ProviderReply r;
  r.answered = true;
  r.status = status;
  r.body = std::move(body);
  return r;
}

using nlohmann::json;

// Fixed system and user texts let the tests find them in each provider's body; JSON mode is off by
// default.
ai::Prompt SamplePrompt(bool json_mode = false, int max_tokens = 3072) {
  ai::Prompt p;
  p.system = "sistem";
  p.user = "pengguna";
  p.json = json_mode;
  p.max_tokens = max_tokens;
  p.temperature = 0.5;
  return p;
}

class AiWire : public ::testing::Test {
 protected:
  // Clears the base-address overrides so each provider's default address is expected. The router's
  // address is given with surrounding spaces and a trailing slash, and the 9router case expects it
  // trimmed and joined without a double slash.
  void SetUp() override {
    for (const char* v : {"GEMINI_BASE_URL", "OPENROUTER_BASE_URL", "OPENAI_BASE_URL", "DEEPSEEK_BASE_URL"})
      ::unsetenv(v);
    ::setenv("NINEROUTER_BASE_URL", "  http://router.lan:9000/v1/  ", 1);
  }
  // Keeps the router override from reaching other tests in the same process.
  void TearDown() override { ::unsetenv("NINEROUTER_BASE_URL"); }
};

TEST_F(AiWire, RequestsOfTheFiveProviders) {
  struct Case {
    std::string provider, model;
    bool stream;
    std::string url;
    bool max_tokens;  // the limit travels in the body
    std::vector<std::string> headers;
  };
  // The key k+y is percent-encoded in Gemini's query (k%2By) but sent raw in Bearer headers. The
  // bare model name gemini selects gemini-1.5-flash, a models/ prefix is not doubled, and
  // streaming switches to streamGenerateContent with alt=sse. The max_tokens column shows where a
  // limit is sent: OpenRouter and the router always, OpenAI only when streaming, DeepSeek never.
  const std::vector<Case> cases = {
      {"gemini",
       "gemini",
       false,
       "https://generativelanguage.googleapis.com/v1beta/models/gemini-1.5-flash:generateContent?key=k%2By",
       false,
       {}},
      {"gemini",
       "models/gemini-pro",
       true,
       "https://generativelanguage.googleapis.com/v1beta/models/gemini-pro:streamGenerateContent?alt=sse&key=k%2By",
       false,
       {}},
      {"openrouter",
       "x/y",
       false,
       "https://openrouter.ai/api/v1/chat/completions",
       true,
       {"Authorization: Bearer k+y", "HTTP-Referer: http://localhost", "X-Title: Zuzuzav UDE"}},
      {"openrouter", "x/y", true, "https://openrouter.ai/api/v1/chat/completions", true, {"Authorization: Bearer k+y"}},
      {"openai", "gpt", false, "https://api.openai.com/v1/chat/completions", false, {"Authorization: Bearer k+y"}},
      {"openai", "gpt", true, "https://api.openai.com/v1/chat/completions", true, {"Authorization: Bearer k+y"}},
      {"deepseek", "ds", false, "https://api.deepseek.com/chat/completions", false, {"Authorization: Bearer k+y"}},
      {"9router", "r", false, "http://router.lan:9000/v1/chat/completions", true, {"Authorization: Bearer k+y"}},
  };
  for (const auto& k : cases) {
    auto built = ai::BuildRequest({"k+y", k.model, k.provider}, SamplePrompt(true), k.stream);
    ASSERT_TRUE(built.error.empty()) << k.provider << built.error;
    EXPECT_EQ(built.request.url, k.url) << k.provider;
    for (const auto& h : k.headers)
      EXPECT_NE(std::find(built.request.headers.begin(), built.request.headers.end(), h), built.request.headers.end())
          << k.provider << " " << h;
    // Gemini has its own body shape (systemInstruction and contents), so it is checked separately
    // and skips the chat-completions checks below.
    const json body = json::parse(built.request.body);
    if (k.provider == "gemini") {
      EXPECT_EQ(body["systemInstruction"]["parts"][0]["text"], "sistem");
      EXPECT_EQ(body["contents"][0]["parts"][0]["text"], "pengguna");
      // JSON mode asks for JSON in blocking requests only; no token limit ever.
      EXPECT_EQ(body["generationConfig"].contains("responseMimeType"), !k.stream) << k.stream;
      EXPECT_FALSE(body["generationConfig"].contains("maxOutputTokens"));
      continue;
    }
    EXPECT_EQ(body["model"], k.model);
    EXPECT_EQ(body["messages"],
              json::parse(R"([{"role":"system","content":"sistem"},{"role":"user","content":"pengguna"}])"));
    EXPECT_EQ(body.contains("max_tokens"), k.max_tokens) << k.provider << k.stream;
    // Every chat-completions body asks for json_object because SamplePrompt(true) uses JSON mode.
    EXPECT_EQ(body["response_format"], json::parse(R"({"type":"json_object"})"));
    EXPECT_EQ(body.value("stream", false), k.stream);
  }
  // The router without a key sends no Authorization in blocking requests, always one in streams.
  auto blank = ai::BuildRequest({"  ", "r", "9router"}, SamplePrompt(), false);
  for (const auto& h : blank.request.headers) EXPECT_EQ(h.rfind("Authorization", 0), std::string::npos);
  auto streamed = ai::BuildRequest({"", "r", "9router"}, SamplePrompt(), true);
  EXPECT_NE(std::find(streamed.request.headers.begin(), streamed.request.headers.end(), "Authorization: Bearer "),
            streamed.request.headers.end());
  // The affordability retry's limit replaces the prompt's, even where none is sent otherwise.
  auto retry = ai::BuildRequest({"k", "gpt", "openai"}, SamplePrompt(), true, 950);
  EXPECT_EQ(json::parse(retry.request.body)["max_tokens"], 950);
}

TEST_F(AiWire, AttemptsThatCannotBeSent) {
  EXPECT_EQ(ai::BuildRequest({"k", "m", "claude"}, SamplePrompt(), false).error, "unsupported provider: claude");
  // A key containing CR LF would end the Authorization header and start another, so building fails
  // with a control-character error.
  EXPECT_NE(ai::BuildRequest({"k\r\nX-Evil: 1", "m", "openai"}, SamplePrompt(), false).error.find("control character"),
            std::string::npos);
  ::setenv("NINEROUTER_BASE_URL", "ftp://router", 1);
  EXPECT_FALSE(ai::BuildRequest({"k", "m", "9router"}, SamplePrompt(), false).error.empty());
  ::unsetenv("NINEROUTER_BASE_URL");
  EXPECT_EQ(ai::BaseAddress("9router"), "http://localhost:20128/v1");
}

// What the user reads of a failed attempt: one sentence naming the provider
// and what to check, and the provider's own words (keys removed) apart.
TEST_F(AiWire, FailuresBecomeOneSentenceWithTheProvidersWords) {
  const std::string url = "https://api.example/v1/chat/completions";
  ai::ProviderReply lost;
  lost.error = "Couldn't connect to server";
  ai::ProviderReply silent;
  silent.error = "Timeout was reached";
  silent.silent_seconds = 120;
  struct Case {
    std::string provider;
    ai::ProviderReply reply;
    std::string sentence;
    std::string detail;
  };
  // Statuses map to sentences: 401 names the key, 402 and 429 name the quota, 404 names the model,
  // 400 lists the general settings and 503 reports a service fault. The detail keeps the
  // provider's body with the configured key replaced by ***. 9router's detail puts the status
  // before the colon.
  const std::vector<Case> cases = {
      {"openai", reply(401, R"({"error":{"message":"Incorrect API key provided: sk-rahasia-123."}})"),
       "OpenAI menolak API Key (kode 401). Periksa API Key OpenAI di Pengaturan AI.",
       R"(openai error: 401 {"error":{"message":"Incorrect API key provided: ***."}})"},
      {"deepseek", reply(402, "Insufficient Balance"),
       "DeepSeek menolak permintaan karena kuota, saldo atau batas permintaan akun habis (kode 402). Periksa kuota "
       "akun DeepSeek atau coba lagi nanti.",
       "deepseek error: 402 Insufficient Balance"},
      {"gemini", reply(429, R"({"error":{"status":"RESOURCE_EXHAUSTED"}})"),
       "Google Gemini menolak permintaan karena kuota, saldo atau batas permintaan akun habis (kode 429). Periksa "
       "kuota akun Google Gemini atau coba lagi nanti.",
       R"(gemini error: 429 {"error":{"status":"RESOURCE_EXHAUSTED"}})"},
      {"gemini", reply(404, ""),
       "Model \"gpt-x\" tidak ditemukan di Google Gemini (kode 404). Periksa kode model di menu Model AI.",
       "gemini error: 404"},
      {"openrouter", reply(400, R"({"error":"bad"})"),
       "OpenRouter menolak permintaan (kode 400). Periksa API Key, alamat layanan, kode model \"gpt-x\" dan kuota "
       "akun OpenRouter.",
       R"(openrouter error: 400 {"error":"bad"})"},
      {"9router", reply(503, "overloaded"),
       "Layanan 9router sedang bermasalah (kode 503). Coba lagi nanti atau pilih model lain.",
       "9router error 503: overloaded"},
      {"openai", reply(200, R"({"choices":[]})"),
       "Jawaban OpenAI untuk model \"gpt-x\" tidak dapat dibaca. Coba lagi atau pilih model lain.", "empty response"},
      {"openai", lost,
       "Server tidak dapat terhubung ke OpenAI. Periksa koneksi internet server dan alamat layanan OpenAI.",
       R"(Post "https://api.example/v1/chat/completions": Couldn't connect to server)"},
      {"9router", lost,
       "Server tidak dapat terhubung ke 9router. Pastikan layanan 9router berjalan dan alamatnya "
       "(NINEROUTER_BASE_URL) benar.",
       R"(9router connection error: Post "https://api.example/v1/chat/completions": Couldn't connect to server)"},
      // Reached, then silent: not the same as unreachable.
      {"openai", silent,
       "OpenAI tidak menjawab dalam 120 detik untuk model \"gpt-x\". Coba lagi nanti atau pilih model lain.",
       R"(Post "https://api.example/v1/chat/completions": Timeout was reached)"},
      {"9router", silent,
       "9router tidak menjawab dalam 120 detik untuk model \"gpt-x\". Coba lagi nanti atau pilih model lain.",
       R"(9router connection error: Post "https://api.example/v1/chat/completions": Timeout was reached)"},
  };
  for (const auto& k : cases) {
    // The configured key sk-rahasia-123 is the text planted in the first body, so its absence from
    // the detail shows the scrubbing works.
    const ai::FallbackConfig a{"sk-rahasia-123", "gpt-x", k.provider};
    const auto answer = ai::ReadAnswer(a, k.reply, url);
    ASSERT_FALSE(answer.ok) << k.provider << k.reply.body;
    // FailedReply combines the raw reply with ReadAnswer's error. FailureSentence reads only the
    // config and that failed reply.
    const auto f = ai::FailedReply(a, k.reply, answer.error);
    EXPECT_EQ(ai::FailureSentence(a, f), k.sentence) << k.provider << " " << k.reply.status;
    EXPECT_EQ(f.text, k.detail) << k.provider << " " << k.reply.status;
  }
  // Requests that could not be sent say what to fix.
  const ai::FallbackConfig claude{"k", "sonnet", "claude"};
  // A build failure sends its failure kind, status 0 and the build error down the same sentence
  // path.
  auto built = ai::BuildRequest(claude, SamplePrompt(), false);
  EXPECT_EQ(
      ai::FailureSentence(claude, {built.failure, 0, built.error}),
      "Penyedia AI \"claude\" untuk model \"sonnet\" tidak dikenal. Periksa penyedia model ini di menu Model AI.");
  ::setenv("NINEROUTER_BASE_URL", "ftp://router", 1);
  const ai::FallbackConfig router{"k", "m", "9router"};
  built = ai::BuildRequest(router, SamplePrompt(), false);
  EXPECT_EQ(
      ai::FailureSentence(router, {built.failure, 0, built.error}),
      "Alamat layanan 9router yang diatur di server tidak dapat dipakai. Periksa alamat itu (NINEROUTER_BASE_URL).");
  ::unsetenv("NINEROUTER_BASE_URL");
  // A key echoed in a model code never reaches the sentence.
  const ai::FallbackConfig echo{"sk-rahasia-123", "sk-rahasia-123", "openai"};
  // The model code here equals the key. Although a 404 sentence names the model, the key's text
  // must not appear in it.
  EXPECT_EQ(ai::FailureSentence(echo, {ai::FailureKind::kStatus, 404, ""}).find("rahasia"), std::string::npos);
}

TEST_F(AiWire, AnswersAndFailures) {
  // The address holds key=rahasia. The connection errors below quote the address without its
  // query, so the key never reaches the message.
  const std::string url = "https://generativelanguage.googleapis.com/v1beta/models/m:generateContent?key=rahasia";
  struct Case {
    std::string provider;
    ai::ProviderReply reply;
    bool ok;
    std::string text;  // or the error
  };
  ai::ProviderReply lost;
  lost.error = "Couldn't connect to server";
  ai::ProviderReply silent;
  silent.error = "Timeout was reached";
  silent.silent_seconds = 120;
  // Content that is empty but present counts as success; an empty candidates or choices list does
  // not. The openrouter body keeps its words with the key replaced by ***, and 9router's messages
  // use their own wording.
  const std::vector<Case> cases = {
      {"gemini", reply(200, R"({"candidates":[{"content":{"parts":[{"text":"halo"}]}}]})"), true, "halo"},
      {"gemini", reply(200, R"({"candidates":[]})"), false, "empty response"},
      {"gemini", reply(403, "rahasia ditolak"), false, "gemini error: 403"},
      {"openai", reply(200, R"({"choices":[{"message":{"content":""}}]})"), true, ""},
      {"openai", reply(200, R"({"choices":[]})"), false, "empty response"},
      {"openai", reply(500, "x"), false, "openai error: 500"},
      {"deepseek", reply(429, "x"), false, "deepseek error: 429"},
      {"openrouter", reply(401, R"({"error":"key rahasia is wrong"})"), false,
       R"(openrouter error: 401 {"error":"key *** is wrong"})"},
      {"9router", reply(502, "bad gateway"), false, "9router error 502: bad gateway"},
      {"9router", reply(200, R"({"choices":[]})"), false, "empty response from 9router"},
      {"gemini", lost, false,
       R"(Post "https://generativelanguage.googleapis.com/v1beta/models/m:generateContent": Couldn't connect to server)"},
      {"9router", lost, false,
       R"(9router connection error: Post "https://generativelanguage.googleapis.com/v1beta/models/m:generateContent": Couldn't connect to server)"},
  };
  for (const auto& k : cases) {
    auto a = ai::ReadAnswer({"rahasia", "m", k.provider}, k.reply, url);
    EXPECT_EQ(a.ok, k.ok) << k.provider << k.reply.body;
    EXPECT_EQ(a.ok ? a.text : a.error, k.text) << k.provider << k.reply.body;
  }
  // Bodies shown to a user are cut to 300 characters, on a character boundary.
  std::string long_body;
  // 400 two-byte é characters make 800 bytes. Cutting to 300 characters keeps 600 bytes, that is,
  // 300 whole characters.
  for (int i = 0; i < 400; ++i) long_body += "\xC3\xA9";  // é
  EXPECT_EQ(ai::ShownBody(long_body, ai::FallbackConfig{"", "m", "gemini"}).size(), 600u);
  // Every value after "key=" goes, also after an empty one.
  EXPECT_EQ(ai::Scrub("GET /m?key=&key=k-lain-123&x=1", {"rahasia", "m", "gemini"}), "GET /m?key=&key=***&x=1");
}

TEST_F(AiWire, AffordabilityRetry) {
  struct Case {
    long status;
    std::string body;
    std::optional<int> limit;
  };
  // Only a 402 whose body says "can only afford" followed by a number gives a limit: 120 stays
  // 120, 1000 becomes 950 and 90 gives none. A missing number, other text or status 500 also give
  // none.
  const std::vector<Case> cases = {
      {402, "You requested 4096, but can only afford 120 tokens", 120},
      {402, "can only afford 1000.", 950},
      {402, "can only afford 90", std::nullopt},
      {402, "can only afford", std::nullopt},
      {402, "insufficient credits", std::nullopt},
      {500, "can only afford 1000", std::nullopt},
  };
  for (const auto& k : cases) {
    ai::ProviderReply r;
    r.answered = true;
    r.status = k.status;
    r.body = k.body;
    EXPECT_EQ(ai::AffordableRetryLimit(r), k.limit) << k.body;
  }
  // The outcome depends on both the provider and the flag: OpenRouter says yes with false and
  // 9router with true, while OpenAI and Gemini say no in the cases shown.
  EXPECT_TRUE(ai::RetriesPaymentLimit("openrouter", false));
  EXPECT_FALSE(ai::RetriesPaymentLimit("openai", false));
  EXPECT_TRUE(ai::RetriesPaymentLimit("9router", true));
  EXPECT_FALSE(ai::RetriesPaymentLimit("gemini", true));
}

TEST_F(AiWire, StreamLines) {
  using K = ai::StreamLine::Kind;
  struct Case {
    std::string provider, line;
    K kind;
    std::string text;
  };
  // OpenAI lines yield their delta text, a role-only delta as empty text and [DONE] as the end.
  // Keep-alive comments, event lines, broken JSON and empty choices are ignored. Gemini has no
  // [DONE] marker, so that line is ignored there, as is a candidate with no parts.
  const std::vector<Case> cases = {
      {"openai", R"(data: {"choices":[{"delta":{"content":"Ha"}}]})", K::kText, "Ha"},
      {"openai", R"(data: {"choices":[{"delta":{"role":"assistant"}}]})", K::kText, ""},
      {"openai", "data: [DONE]", K::kDone, ""},
      {"openai", R"(data: {"choices":[]})", K::kIgnore, ""},
      {"openai", ": keep-alive", K::kIgnore, ""},
      {"openai", "event: message", K::kIgnore, ""},
      {"openai", "data: {rusak", K::kIgnore, ""},
      {"gemini", R"(data: {"candidates":[{"content":{"parts":[{"text":"lo"}]}}]})", K::kText, "lo"},
      {"gemini", R"(data: {"candidates":[{"content":{"parts":[]}}]})", K::kIgnore, ""},
      {"gemini", "data: [DONE]", K::kIgnore, ""},
  };
  for (const auto& k : cases) {
    auto l = ai::ReadStreamLine(k.provider, k.line);
    EXPECT_EQ(l.kind, k.kind) << k.line;
    EXPECT_EQ(l.text, k.text) << k.line;
  }
}

TEST(AiReaders, CleanAndSanitizeJson) {
  struct Case {
    std::string in;
    bool list;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"Berikut soalnya:\n```json\n[{\"a\": 1}]\n```\nSemoga membantu!", true, "[{\"a\": 1}]"},
      {"```\n{\"a\": 1}\n```", false, "{\"a\": 1}"},
      {"Hasil: {\"a\": \"baris\nbaru\"} selesai", false, "{\"a\": \"baris\\nbaru\"}"},
      {"[1,\n2]", true, "[1,\n2]"},
      {"{\"t\": \"a\tb\rc\x01\"}", false, "{\"t\": \"a\\tbc\\u0001\"}"},
      {"{\"q\": \"kata \\\"kutip\\\"\n\"}", false, "{\"q\": \"kata \\\"kutip\\\"\\n\"}"},
      {"tanpa json", true, "tanpa json"},
  };
  for (const auto& k : cases) EXPECT_EQ(ai::CleanAndSanitizeJson(k.in, k.list), k.out) << k.in;
}

TEST(AiReaders, Normalisers) {
  // Difficulty words map onto mudah, sedang and sulit. Tinggi gives sulit and 1 gives mudah, while
  // rendah, medium and an empty value all give sedang.
  EXPECT_EQ(ai::NormalizeDifficultyLevel("  Tinggi "), "sulit");
  EXPECT_EQ(ai::NormalizeDifficultyLevel("rendah"), "sedang");
  EXPECT_EQ(ai::NormalizeDifficultyLevel(""), "sedang");
  EXPECT_EQ(ai::NormalizeDifficultyLevel("1"), "mudah");
  EXPECT_EQ(ai::NormalizeDifficultyLevel("medium"), "sedang");
  // PG gives multiple_choice, and an unknown word also falls back to multiple_choice. With essay
  // as the second argument, complex_multiple_choice becomes essay, while Menjodohkan still gives
  // matching.
  EXPECT_EQ(ai::NormalizeQuestionType("PG", ""), "multiple_choice");
  EXPECT_EQ(ai::NormalizeQuestionType("complex_multiple_choice", "essay"), "essay");
  EXPECT_EQ(ai::NormalizeQuestionType("entah", ""), "multiple_choice");
  EXPECT_EQ(ai::NormalizeQuestionType("Menjodohkan", "essay"), "matching");
}

TEST(AiReaders, Variants) {
  ai::VariantSource src;
  src.type = "multiple_choice";
  src.difficulty = "sulit";
  src.weight = 2;
  // Keys are read regardless of case (CONTENT). A weight of 0 and a missing difficulty fall back
  // to the source's 2 and sulit. Uraian becomes essay, easy becomes mudah, and an item with no
  // type gets multiple_choice.
  auto items = ai::ReadVariants(
      R"(```json
[{"CONTENT": "a", "type": "pg", "weight": 0, "options": [{"option_text": "x", "is_correct": true}]},
 {"content": "b", "type": "uraian", "weight": 3, "difficulty_level": "easy"},
 {"content": "c"}, {"content": "d"}]
```)",
      src);
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].content, "a");
  EXPECT_EQ(items[0].weight, 2);
  EXPECT_EQ(items[0].difficulty_level, "sulit");
  EXPECT_EQ(items[1].type, "essay");
  EXPECT_EQ(items[1].difficulty_level, "mudah");
  EXPECT_EQ(items[2].type, "multiple_choice");
  // ToJSON writes the fields in a fixed order and the weight as a floating-point number.
  EXPECT_EQ(
      items[0].ToJSON().dump(),
      R"({"content":"a","type":"multiple_choice","weight":2.0,"explanation":"","difficulty_level":"sulit","options":[{"option_text":"x","is_correct":true}]})");
  // A content that is not a string throws. Text that is not JSON throws with the Indonesian
  // prefix, followed by the raw output after "Raw:".
  EXPECT_THROW(ai::ReadVariants(R"([{"content": 5}])", src), std::runtime_error);
  try {
    ai::ReadVariants("bukan json", src);
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()).rfind("gagal memproses output JSON AI: ", 0), 0u);
    EXPECT_NE(std::string(e.what()).find("\nRaw: bukan json"), std::string::npos);
  }
  // Any count below one asks for 2 variants, while 5 asks for 3.
  EXPECT_EQ(ai::VariantCount(0), 2);
  EXPECT_EQ(ai::VariantCount(-4), 2);
  EXPECT_EQ(ai::VariantCount(5), 3);
}

TEST(AiReaders, GenerationCounts) {
  // Types with a zero count are left out of the prompt. Twelve questions get a 4096-token limit,
  // 30 get 6600 and 50 get 8192.
  ai::GenerationRequest mixed;
  mixed.composition = {{"multiple_choice", 10}, {"essay", 2}, {"matching", 0}};
  mixed.difficulty = "sedang";
  auto p = ai::GenerationPrompt(mixed);
  EXPECT_EQ(ai::GenerationTotal(mixed), 12);
  EXPECT_EQ(p.max_tokens, 4096);
  EXPECT_NE(p.system.find("- Pilihan Ganda ('multiple_choice'): 10 butir"), std::string::npos);
  EXPECT_NE(p.system.find("- Uraian/Essay ('essay'): 2 butir"), std::string::npos);
  EXPECT_EQ(p.system.find("'matching'): 0"), std::string::npos);
  EXPECT_EQ(p.temperature, 1.0);

  ai::GenerationRequest single;
  single.question_type = "multiple_choice";
  single.question_count = 30;
  single.topic = "Fotosintesis";
  p = ai::GenerationPrompt(single);
  EXPECT_EQ(p.max_tokens, 6600);
  EXPECT_EQ(p.user, "Topik/Materi: Fotosintesis");
  EXPECT_NE(p.system.find("30 soal Pilihan Ganda"), std::string::npos);
  EXPECT_NE(p.system.find("daftar 4 teks opsi"), std::string::npos);  // option_count 0 asks for 4
  single.question_count = 50;
  EXPECT_EQ(ai::GenerationPrompt(single).max_tokens, 8192);

  // A mixed request with no composition still counts its question_count of 7 and keeps the
  // composition heading.
  ai::GenerationRequest empty_mix;
  empty_mix.question_type = "mixed";
  empty_mix.question_count = 7;
  EXPECT_EQ(ai::GenerationTotal(empty_mix), 7);
  EXPECT_NE(ai::GenerationPrompt(empty_mix).system.find("Rincian Komposisi Tipe Soal:"), std::string::npos);

  // A custom prompt id with empty custom text falls back to the built-in text, which here asks for
  // 0 essays because no count was set. Custom text, when given, is placed first.
  ai::GenerationRequest custom;
  custom.prompt_id = 99;
  custom.question_type = "essay";
  EXPECT_EQ(ai::GenerationPrompt(custom).system.rfind("Buatlah 0 soal Uraian/Essay", 0), 0u);  // empty custom text
  custom.custom_prompt = "Tulis soal sesuai kurikulum merdeka.";
  EXPECT_EQ(ai::GenerationPrompt(custom).system.rfind(custom.custom_prompt, 0), 0u);

  // Prompt id 1 leaves the passage fields out even when a passage is requested; id 2 asks for
  // them.
  ai::GenerationRequest passage;
  passage.prompt_id = 1;
  passage.include_passage = true;
  passage.question_type = "essay";
  EXPECT_EQ(ai::GenerationPrompt(passage).system.find("passage_title"), std::string::npos);
  passage.prompt_id = 2;
  EXPECT_NE(ai::GenerationPrompt(passage).system.find("passage_title"), std::string::npos);
}

TEST(AiReaders, OptionsAndGrades) {
  EXPECT_EQ(ai::ReadOptions("```json\n[{\"text\":\"A\"}]\n```"), json::parse(R"([{"text":"A"}])"));
  EXPECT_EQ(ai::ReadOptions("{\"a\":1}"), json::parse(R"({"a":1})"));
  EXPECT_THROW(ai::ReadOptions("bukan"), std::runtime_error);
  // HTML tags are stripped from the question before it enters the prompt, and options are
  // requested in JSON mode.
  auto p = ai::OptionsPrompt("<p>Ibu kota?</p><br>", "");
  EXPECT_EQ(p.user, "Buatkan opsi jawaban untuk soal berikut:\n\nIbu kota?\n\n");
  EXPECT_TRUE(p.json);

  struct Case {
    std::string raw;
    double score, percentage;
  };
  // Scores are clamped to the range 0 to max (12 becomes 10, -1 becomes 0). A percentage of 0 with
  // score 10 reads back as 100, while a given 95 is kept although 4 of 10 is 40. JSON inside a
  // fence within prose is found.
  const std::vector<Case> cases = {
      {R"({"score": 12, "percentage": 0})", 10, 100},
      {R"({"score": -1})", 0, 0},
      {R"(Nilai: ```json {"score": 4, "percentage": 95} ``` )", 4, 95},
  };
  for (const auto& k : cases) {
    auto g = ai::ReadGradingResult(k.raw, 10);
    EXPECT_EQ(g.score, k.score) << k.raw;
    EXPECT_EQ(g.percentage, k.percentage) << k.raw;
    EXPECT_EQ(g.max_score, 10);
    EXPECT_TRUE(g.matched_points.empty());
  }
  EXPECT_THROW(ai::ReadGradingResult("bukan json", 10), std::runtime_error);
  // An answer of spaces and a dash counts as blank, and a max of 0 is reported as 10. A filled-in
  // answer gives no result.
  auto blank = ai::BlankAnswerResult("  -  ", 0);
  ASSERT_TRUE(blank);
  EXPECT_EQ(blank->max_score, 10);
  EXPECT_EQ(blank->missed_points, std::vector<std::string>{"Jawaban belum diisi sama sekali"});
  EXPECT_FALSE(ai::BlankAnswerResult("isi", 10));
}

TEST(AiReaders, ChainPieces) {
  // Non-numbers, empty items, negatives and 4294967296 (2^32) are skipped, while duplicates and
  // order are kept.
  EXPECT_EQ(ai::ParseModelIDs("3, kata , 7,,3"), (std::vector<std::uint64_t>{3, 7, 3}));
  EXPECT_EQ(ai::ParseModelIDs("4294967296,5,-1"), (std::vector<std::uint64_t>{5}));
  // Only the exact strings 0 and false turn a policy off. An absent value, or False, keeps it on.
  EXPECT_TRUE(ai::PolicyOn(std::nullopt));
  EXPECT_TRUE(ai::PolicyOn(std::string("False")));
  EXPECT_FALSE(ai::PolicyOn(std::string("0")));
  EXPECT_FALSE(ai::PolicyOn(std::string("false")));
  EXPECT_EQ(ai::PlainKey("  kunci-polos  "), "kunci-polos");
}

TEST(AiReaders, ServerSentEvents) {
  // Each line of the data gets its own data: prefix, and the event ends with an empty line. A
  // trailing CR is written as the two characters \r, so it cannot end a line.
  EXPECT_EQ(handler::ai_admin::SseEvent("message", "\"a\\nb\""), "event:message\ndata:\"a\\nb\"\n\n");
  EXPECT_EQ(handler::ai_admin::SseEvent("error", "baris 1\nbaris 2\r"),
            "event:error\ndata:baris 1\ndata:baris 2\\r\n\n");
}

}  // namespace

namespace {

// A loopback port that takes connections (the kernel completes them) and
// never answers, or, closed, refuses them.
class Listener {
 public:
  // Port 0 in the zero-filled address lets the kernel pick a free port, which getsockname then
  // reads back.
  explicit Listener(bool listening) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // A listening socket that nobody accepts from leaves the client connected but unanswered.
    // Closing the socket instead frees the port, so a connection to it is refused.
    if (listening) {
      ::listen(fd_, 8);
    } else {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~Listener() {
    if (fd_ >= 0) ::close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1/chat/completions"; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Start is issued through Post, and the reply arrives in the callback. The promise makes this
// thread wait for it, which also keeps the references captured by the lambdas alive.
ai::ProviderReply Send(ai::ProviderLoop& loop, const std::string& url) {
  std::promise<ai::ProviderReply> done;
  loop.Post([&] {
    ai::ProviderRequest req;
    req.url = url;
    req.body = "{}";
    loop.Start(std::move(req), nullptr, [&](ai::ProviderReply r) { done.set_value(std::move(r)); });
  });
  return done.get_future().get();
}

}  // namespace

// A provider that takes the connection and stays silent is told apart from
// one that cannot be reached, with the idle limit in force.
TEST_F(AiWire, SilentProviderIsNotUnreachable) {
  // A 1 s idle limit keeps the silent case short, and it appears as silent_seconds 1 in the
  // sentence.
  ai::ProviderLoop::Options o;
  o.idle_timeout = std::chrono::seconds(1);
  ai::ProviderLoop loop(o);
  const ai::FallbackConfig a{"k", "gpt-x", "openai"};
  struct Case {
    bool listening;
    long silent_seconds;
    std::string sentence;
  };
  const std::vector<Case> cases = {
      {true, 1, "OpenAI tidak menjawab dalam 1 detik untuk model \"gpt-x\". Coba lagi nanti atau pilih model lain."},
      {false, 0, "Server tidak dapat terhubung ke OpenAI. Periksa koneksi internet server dan alamat layanan OpenAI."},
  };
  // Neither case gets an HTTP answer. Only silent_seconds tells a timeout from an unreachable
  // host: 1 for the silent port, 0 for the refused one.
  for (const auto& k : cases) {
    Listener port(k.listening);
    const auto r = Send(loop, port.url());
    EXPECT_FALSE(r.answered);
    EXPECT_EQ(r.silent_seconds, k.silent_seconds) << r.error;
    const auto answer = ai::ReadAnswer(a, r, port.url());
    EXPECT_EQ(ai::FailureSentence(a, ai::FailedReply(a, r, answer.error)), k.sentence) << r.error;
  }
  loop.Stop();
}
