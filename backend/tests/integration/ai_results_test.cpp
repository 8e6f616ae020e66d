// Essay grading, the exam diagnostic and the AI remedial package and exam,
// through the running server, the fake provider and PostgreSQL.
// Fixture: a schedule with three finished sessions, two failing, students of
// classes X and Y.

#include <functional>
#include <future>
#include <map>

#include "tests/integration/ai_fixture.h"

namespace {

using aitest::AiTest;
using aitest::FakeAiReply;
using aitest::FakeAiRequest;
using aitest::json;

// Tests essay grading, the class diagnostic, the remedial package and the remedial exam, all
// driven through the running server against the fake provider and the shared database. Each test
// runs SetUp, which stores one OpenRouter key for user 1 and selects a single OpenRouter model, so
// every model call reaches the fake as an OpenRouter request. MakeExam then writes a bank, a
// schedule, classes and three finished sessions. AnswerWith fixes what the fake replies for the
// rest of the test. P and G build the AI and grading paths, and Stored reads one saved answer back
// from the database.
class AiResults : public AiTest {
 protected:
  // Ids that MakeExam writes. mc_right and mc_wrong are the option ids of the multiple-choice
  // question, not question ids.
  struct Exam {
    std::uint64_t schedule = 0, bank = 0, essay = 0, mc = 0, mc_right = 0, mc_wrong = 0;
    std::uint64_t x = 0, y = 0;                     // classes
    std::vector<std::uint64_t> sessions, students;  // passing first, then the two failing
  };

  void SetUp() override {
    // The base SetUp runs first because it deletes every key, model and selection. A key added
    // before that call would be wiped again.
    AiTest::SetUp();
    Key(1, "openrouter", "kunci-sekolah");
    Select(1, std::to_string(Model("openrouter", "penilai")));
  }

  // Totals 90 (passing), 40 and 30 (failing) against the pass mark 75.
  Exam MakeExam() {
    Exam e;
    e.bank = rows_->Bank();
    e.essay = rows_->Add(e.bank, "essay", 10, {}, "[]", "<p>Jelaskan fotosintesis</p>").id;
    // The result carries both the question id and its option ids in creation order. Jakarta is
    // created first and marked correct, so options[0] is the right option and options[1] is the
    // wrong one.
    auto mc = rows_->Add(e.bank, "multiple_choice", 1, {{"Jakarta", "", true}, {"Bandung"}}, "[]", "Ibu kota?");
    e.mc = mc.id;
    e.mc_right = mc.options[0];
    e.mc_wrong = mc.options[1];
    e.schedule = Schedule({e.bank});
    e.x = rows_->Class("X");
    e.y = rows_->Class("Y");
    // Each taker is a session total and a class. The first two students go into X and the third
    // into Y, which the remedial exam's groups check later relies on.
    const std::vector<std::pair<double, std::uint64_t>> takers = {{90, e.x}, {40, e.x}, {30, e.y}};
    int n = 0;
    for (const auto& [total, group] : takers) {
      auto student = rows_->Student("Siswa " + std::to_string(++n), group);
      auto s = Finished(e.schedule, student, {e.essay, e.mc}, total);
      // Only student 1 (n == 1) gets a real essay answer scored 8 and the right option. The other
      // two write "  -  ", which the grading tests treat as a blank answer, and choose the wrong
      // option.
      SetAnswer(s, e.essay, Entry(nullptr, n == 1 ? "Tumbuhan membuat makanan" : "  -  ", n == 1 ? 8 : 0));
      SetAnswer(s, e.mc, Entry(n == 1 ? e.mc_right : e.mc_wrong, nullptr, n == 1 ? 1 : 0));
      e.sessions.push_back(s);
      e.students.push_back(student);
    }
    return e;
  }

  // The lambda captures the text by value. It replaces the handler until the next SetUp, which
  // sets the default answer back.
  void AnswerWith(std::string text) {
    fake_->SetHandler([text](const FakeAiRequest&) {
      FakeAiReply r;
      r.content = text;
      return r;
    });
  }
  // For example, P(7, "diagnostic") gives "/api/admin/ai/schedules/7/diagnostic".
  static std::string P(std::uint64_t id, const std::string& what) {
    return "/api/admin/ai/schedules/" + std::to_string(id) + "/" + what;
  }
  static json Stored(std::uint64_t session, std::uint64_t question) {
    // Answers returns an object keyed by the question id as a string, so the id is converted
    // before indexing.
    return rows_->Answers(session)[std::to_string(question)];
  }
  static std::string G(std::uint64_t id, const std::string& what) {
    // G takes a session id for "ai" and "score", but a schedule id for "ai-batch".
    return "/api/admin/analytics/grading/" + std::to_string(id) + "/" + what;
  }
};

TEST_F(AiResults, GradingEssays) {
  auto e = MakeExam();
  auto c = Admin();
  // The JSON sits inside a fenced block after some prose. The reply scores 12 against a maximum of
  // 10, and its reason contains a script tag that the expected result "Lengkap" lacks.
  AnswerWith(R"(Penilaian: ```json
{"score": 12, "percentage": 0, "reason": "Lengkap <script>x</script>", "matched_points": ["definisi"],
 "missed_points": [], "confidence": "Tinggi"}
```)");
  struct Case {
    std::string name, answer;
    double max;
    bool asks_model;
    double score, max_score;
    std::string reason;
  };
  // The two blank cases expect no model call, and the maximum of 0 comes back as 10. The third
  // case expects the score of 12 held at 10.
  const std::vector<Case> cases = {
      {"blank", "   ", 10, false, 0, 10, "Siswa tidak mengisi jawaban (jawaban kosong)."},
      {"a hyphen, maximum 0 gives 10", " - ", 0, false, 0, 10, "Siswa tidak mengisi jawaban (jawaban kosong)."},
      {"a score above the maximum is held at it", "Tumbuhan membuat makanan", 10, true, 10, 10, "Lengkap"},
  };
  for (const auto& k : cases) {
    fake_->Reset();
    auto r = Post(c, G(e.sessions[0], "ai"),
                  {{"question_id", e.essay},
                   {"question", "Jelaskan"},
                   {"key", ""},
                   {"student_answer", k.answer},
                   {"max_score", k.max}});
    ASSERT_EQ(r.status, 200) << k.name << r.body;
    const json d = r.Json()["data"];
    EXPECT_EQ(d["score"], k.score) << k.name;
    EXPECT_EQ(d["max_score"], k.max_score) << k.name;
    EXPECT_EQ(d["reason"], k.reason) << k.name;
    EXPECT_EQ(fake_->Log().size(), k.asks_model ? 1u : 0u) << k.name;
  }
  // The prompt and the limits the model was asked with.
  const auto sent = fake_->Log().back();
  EXPECT_EQ(sent.body["max_tokens"], 1500);
  EXPECT_EQ(sent.body["temperature"], 0.2);
  EXPECT_NE(sent.user.find("Jawaban Siswa:\nTumbuhan membuat makanan"), std::string::npos);
  EXPECT_NE(sent.user.find("Skor Maksimal Butir Soal: 10.00"), std::string::npos);
  EXPECT_NE(sent.user.find("Nilailah jawaban berdasarkan standar akademik"), std::string::npos);

  // Malformed JSON from the model: a clear error, nothing stored.
  AnswerWith("Nilainya delapan.");
  // This snapshot of the answers shows that a failed parse with auto_save writes nothing.
  const std::string before = One("SELECT answers::text FROM exam_sessions WHERE id = " + std::to_string(e.sessions[0]));
  auto r = Post(c, G(e.sessions[0], "ai"),
                {{"question_id", e.essay}, {"question", "Jelaskan"}, {"student_answer", "isi"}, {"auto_save", true}});
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.Json()["message"], "failed to parse AI JSON response");
  EXPECT_EQ(One("SELECT answers::text FROM exam_sessions WHERE id = " + std::to_string(e.sessions[0])), before);

  // A teacher's grade stands: refused without overwrite, replaced with it, skipped by the batch.
  ASSERT_EQ(Post(c, G(e.sessions[1], "score"), {{"question_id", e.essay}, {"score", 6}}).status, 200);
  AnswerWith(R"({"score": 3, "reason": "AI"})");
  fake_->Reset();
  json ask = {{"question_id", e.essay}, {"question", "Jelaskan"}, {"student_answer", "isi"}, {"auto_save", true}};
  r = Post(c, G(e.sessions[1], "ai"), ask);
  EXPECT_EQ(r.status, 409) << r.body;
  EXPECT_TRUE(fake_->Log().empty());
  // The batch covers all three sessions. Session 1 is skipped, so the message counts 2 graded
  // answers and 1 skipped.
  r = Post(c, G(e.schedule, "ai-batch"), {{"question_id", e.essay}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Json()["message"],
            "Berhasil mengoreksi 2 jawaban uraian secara otomatis (1 jawaban dilewati karena sudah dinilai guru)");
  EXPECT_EQ(Stored(e.sessions[1], e.essay)["score_obtained"], 6);
  EXPECT_EQ(Stored(e.sessions[1], e.essay)["graded_by"], "manual");
  // With overwrite set, the AI score of 3 replaces the manual 6, and graded_by changes to "ai".
  ask["overwrite"] = true;
  r = Post(c, G(e.sessions[1], "ai"), ask);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Stored(e.sessions[1], e.essay)["score_obtained"], 3);
  EXPECT_EQ(Stored(e.sessions[1], e.essay)["graded_by"], "ai");
}

// Without a usable AI setup a batch still answers 200: one result per answer,
// the blank ones graded 0 without a model, the others carrying the sentence
// of the missing setup. A single blank answer is graded too.
TEST_F(AiResults, GradingWithoutAnAiSetup) {
  auto e = MakeExam();
  // SetUp's key is deleted, while the model selection is kept. The setup is then missing a key,
  // which gives the kNotConfigured sentence.
  db_->Exec("DELETE FROM user_api_keys");
  auto c = Admin();
  auto r = Post(c, G(e.schedule, "ai-batch"), json::object());
  ASSERT_EQ(r.status, 200) << r.body;
  // The two blank answers are graded; the third fails and is not counted.
  EXPECT_EQ(r.Json()["message"], "Berhasil mengoreksi 2 jawaban uraian secara otomatis");
  std::map<std::uint64_t, json> by_session;
  const json results = r.Json()["data"];
  // Results are indexed by session id, so the order of the returned array does not matter.
  for (const auto& one : results) by_session[one["session_id"].get<std::uint64_t>()] = one;
  ASSERT_EQ(by_session.size(), 3u) << r.body;
  const json& answered = by_session[e.sessions[0]];
  EXPECT_TRUE(answered["result"].is_null()) << answered;
  EXPECT_EQ(answered["error"], ai::kNotConfigured);
  for (auto s : {e.sessions[1], e.sessions[2]}) {
    const json& blank = by_session[s];
    EXPECT_FALSE(blank.contains("error")) << blank;
    EXPECT_EQ(blank["result"]["score"], 0) << blank;
    EXPECT_EQ(blank["result"]["reason"], "Siswa tidak mengisi jawaban (jawaban kosong).");
    EXPECT_EQ(Stored(s, e.essay)["score_obtained"], 0);
    EXPECT_EQ(Stored(s, e.essay)["missed_points"], json({"Jawaban belum diisi sama sekali"}));
  }
  // The failed attempt on session 0 leaves its earlier stored score of 8 unchanged.
  EXPECT_EQ(Stored(e.sessions[0], e.essay)["score_obtained"], 8);

  r = Post(c, G(e.sessions[1], "ai"),
           {{"question_id", e.essay}, {"question", "Jelaskan"}, {"student_answer", " - "}, {"auto_save", true}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Json()["data"]["score"], 0);
  // A non-blank answer needs the model, so it is refused with 403, and the fake log stays empty.
  r = Post(c, G(e.sessions[0], "ai"), {{"question_id", e.essay}, {"question", "Jelaskan"}, {"student_answer", "isi"}});
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.Json()["message"], ai::kNotConfigured);
  EXPECT_TRUE(fake_->Log().empty());
}

// A model that answers prose instead of JSON: the caller reads the sentence
// of the use alone, never the parser's text or the model's output, which go
// to the server's log.
TEST_F(AiResults, ProseInsteadOfJsonSaysOnlyTheSentence) {
  auto e = MakeExam();
  const std::string prose = "Maaf, menurut saya kelas ini cukup baik {tanpa format}.";
  AnswerWith(prose);
  auto c = Admin();
  struct Case {
    std::string name;
    std::function<testsupport::HttpResponse()> call;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"diagnostic", [&] { return c.Get(P(e.schedule, "diagnostic?force=true")); },
       "gagal membaca output JSON laporan AI"},
      {"remedial draft",
       [&] {
         return Post(c, P(e.schedule, "remedial-package"), {{"question_count", 3}});
       },
       "gagal memproses JSON soal remedial"},
      {"essay grading",
       [&] {
         return Post(c, G(e.sessions[0], "ai"),
                     {{"question_id", e.essay}, {"question", "Jelaskan"}, {"student_answer", "Tumbuhan"}});
       },
       "failed to parse AI JSON response"},
  };
  for (const auto& k : cases) {
    auto r = k.call();
    EXPECT_EQ(r.status, 500) << k.name << r.body;
    EXPECT_EQ(r.Json()["message"], k.message) << k.name << r.body;
    EXPECT_EQ(r.body.find("json.exception"), std::string::npos) << k.name << r.body;
    EXPECT_EQ(r.body.find("Maaf, menurut saya"), std::string::npos) << k.name << r.body;
  }
  // Each sentence must appear in stdout followed by ": ", along with the model's prose, even
  // though the caller sees only the sentence.
  const std::string log = server_->Stdout();
  for (const auto& k : cases) EXPECT_NE(log.find(k.message + ": "), std::string::npos) << k.name;
  EXPECT_NE(log.find(prose), std::string::npos);
  // The failed diagnostic leaves the cached report at its empty object.
  EXPECT_EQ(One("SELECT diagnostic_report::text FROM schedules WHERE id = " + std::to_string(e.schedule)), "{}");
}

TEST_F(AiResults, ParallelGradesOfOneSessionAllPersist) {
  auto bank = rows_->Bank();
  std::vector<std::uint64_t> essays;
  // Twenty essays are created, so one session holds twenty answers graded at the same time.
  for (int i = 0; i < 20; ++i) essays.push_back(rows_->Add(bank, "essay", 10, {}).id);
  auto schedule = Schedule({bank});
  auto s = Finished(schedule, rows_->Student("Paralel"), essays, 0);
  for (auto q : essays) SetAnswer(s, q, Entry(nullptr, "jawaban", 0));
  // The model gives each question its own score: 1..20 over 10 held at 10.
  fake_->SetHandler([&](const FakeAiRequest& r) {
    FakeAiReply reply;
    reply.delay_ms = 20;
    reply.content = R"({"score": 4, "reason": "ok"})";
    (void)r;
    return reply;
  });
  std::vector<std::future<long>> calls;
  for (auto q : essays) {
    // Each thread builds its own client. q is captured by value, and s and the path helpers by
    // reference.
    calls.push_back(std::async(std::launch::async, [&, q] {
      auto c = Admin();
      return Post(c, G(s, "ai"),
                  {{"question_id", q}, {"question", "Jelaskan"}, {"student_answer", "jawaban"}, {"auto_save", true}})
          .status;
    }));
  }
  // get() waits for every request before the answers are read back.
  for (auto& f : calls) EXPECT_EQ(f.get(), 200);
  const json answers = rows_->Answers(s);
  double sum = 0;
  for (auto q : essays) {
    EXPECT_EQ(answers[std::to_string(q)]["score_obtained"], 4) << q;
    sum += answers[std::to_string(q)]["score_obtained"].get<double>();
  }
  EXPECT_EQ(sum, 80);
  // The answers sum to 80 while the stored total is 40.00. With twenty questions at 10 each, that
  // matches 80 of 200 as a percentage.
  EXPECT_EQ(One("SELECT total_score::text FROM exam_sessions WHERE id = " + std::to_string(s)), "40.00");
}

TEST_F(AiResults, Diagnostic) {
  auto e = MakeExam();
  auto c = Admin();
  // The summary keeps its HTML, and a null mastered_topics stays null in the report.
  AnswerWith(R"({"executive_summary": "Kelas belum tuntas <b>umumnya</b>", "weak_topics": ["Ibu kota"],
                 "mastered_topics": null, "common_mistakes": ["salah pilih"], "actionable_advice": ["ulang materi"]})");
  auto r = c.Get(P(e.schedule, "diagnostic"));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Json()["message"], "Laporan diagnostik berhasil dibuat");
  json d = r.Json()["data"];
  EXPECT_EQ(d["executive_summary"], "Kelas belum tuntas <b>umumnya</b>");
  EXPECT_EQ(d["total_students"], 3);
  // One of three totals (90, 40, 30) reaches 75, so passing_rate is 1/3 = 33.33 and average_score
  // is 160/3 = 53.33.
  EXPECT_EQ(d["passed_students"], 1);
  EXPECT_EQ(d["failed_students"], 2);
  EXPECT_NEAR(d["passing_rate"].get<double>(), 33.33, 0.01);
  EXPECT_NEAR(d["average_score"].get<double>(), 53.33, 0.01);
  EXPECT_TRUE(d["mastered_topics"].is_null());
  EXPECT_EQ(d["weak_topics"], json({"Ibu kota"}));
  const auto sent = fake_->Log().back();
  EXPECT_NE(sent.user.find("Jumlah Peserta: 3"), std::string::npos);
  // The multiple-choice question was answered right only by student 1, which appears in the prompt
  // as 1/3 and 33.3%.
  EXPECT_NE(sent.user.find("Ketuntasan 33.3% (1/3 siswa benar): 'Ibu kota?'"), std::string::npos);
  EXPECT_EQ(sent.body["max_tokens"], 3000);

  // Cached: a repeat and force=TRUE ask nothing and show today's figures; force=true asks again.
  auto late = Finished(e.schedule, rows_->Student("Terlambat", e.y), {e.essay, e.mc}, 80);
  (void)late;
  fake_->Reset();
  // A fourth finished session, scoring 80, was added after caching. Each of these queries reports
  // 4 students without asking the model, so only the lowercase "true" forces a new report.
  for (const std::string q : {"", "?force=TRUE", "?force=1"}) {
    r = c.Get(P(e.schedule, "diagnostic") + q);
    ASSERT_EQ(r.status, 200) << q;
    EXPECT_EQ(r.Json()["data"]["total_students"], 4) << q;
  }
  EXPECT_TRUE(fake_->Log().empty());
  r = c.Get(P(e.schedule, "diagnostic?force=true"));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(fake_->Log().size(), 1u);

  // No finished session; a teacher outside the schedule; bad ids.
  auto empty = Schedule({e.bank});
  // The new schedule shares the bank but has no finished session, so the analysis fails with 422.
  r = c.Get(P(empty, "diagnostic"));
  EXPECT_EQ(r.status, 422);
  EXPECT_EQ(r.Json()["message"], "gagal menganalisis data butir soal: belum ada peserta yang menyelesaikan ujian");
  auto outsider = Staff("guru", User("guru"));
  EXPECT_EQ(outsider.Get(P(e.schedule, "diagnostic")).status, 403);
  EXPECT_EQ(c.Get("/api/admin/ai/schedules/abc/diagnostic").Json()["message"], "ID Jadwal tidak valid");
  EXPECT_EQ(c.Get("/api/admin/ai/schedules/0/diagnostic").status, 400);
}

TEST_F(AiResults, RemedialPackage) {
  auto e = MakeExam();
  auto c = Admin();
  AnswerWith(R"([{"content": "<p>Ibu kota Indonesia?</p>", "type": "pilihan_ganda", "weight": 0,
                  "difficulty_level": "medium",
                  "options": [{"option_text": "Jakarta", "is_correct": true}, {"option_text": "Medan"}]}])");
  struct Case {
    json body;
    std::string asks;
  };
  // A requested count of 40 becomes 15 in the prompt, while 0 or a missing count becomes 5.
  for (const auto& k : std::vector<Case>{{{{"question_count", 40}}, "Buatkan 15 butir"},
                                         {{{"question_count", 0}}, "Buatkan 5 butir"},
                                         {json::object(), "Buatkan 5 butir"}}) {
    auto r = Post(c, P(e.schedule, "remedial-package"), k.body);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(fake_->Log().back().user.rfind(k.asks, 0), 0u) << k.body;
    EXPECT_EQ(r.Json()["message"], "Paket soal remedial adaptif berhasil dirancang");
  }
  auto r = Post(c, P(e.schedule, "remedial-package"), json::object());
  // The reply's type "pilihan_ganda" comes back as multiple_choice, difficulty "medium" as
  // "sedang", and weight 0 as 1.
  const json item = r.Json()["data"][0];
  EXPECT_EQ(item["type"], "multiple_choice");
  EXPECT_EQ(item["difficulty_level"], "sedang");
  EXPECT_EQ(item["weight"], 1);
  EXPECT_NE(fake_->Log().back().user.find("- Tipe: multiple_choice, Ketuntasan: 33.3%, Teks: 'Ibu kota?'"),
            std::string::npos);
}

TEST_F(AiResults, RemedialExam) {
  auto e = MakeExam();
  // The second failing student failed a second attempt too.
  Finished(e.schedule, e.students[2], {e.essay, e.mc}, 20);
  // A source title of 250 two-byte letters: the titles of the remedial schedule
  // and bank are cut to 255 characters.
  std::string long_title;
  // Each "é" is two bytes in UTF-8, so the title is 250 characters but 500 bytes.
  for (int i = 0; i < 250; ++i) long_title += "\u00e9";
  db_->Exec("UPDATE schedules SET title = '" + long_title + "' WHERE id = " + std::to_string(e.schedule));
  auto c = Admin();
  const json items = json::parse(R"([
    {"content": "<p>Ibu kota?</p><script>x</script>", "type": "multiple_choice", "weight": 2,
     "options": [{"option_text": "Jakarta", "is_correct": true}, {"option_text": "", "text": "-"},
                 {"option_text": "Medan"}]},
    {"content": "Sebutkan dua kota", "type": "short_answer", "short_answer_key": "a, ,b", "weight": 0}
  ])");
  // Both times lie in the future, one hour apart in the right order. The refusals below change one
  // field at a time from this body.
  json body = {{"start_datetime", "2031-05-01T08:00"}, {"end_datetime", "2031-05-01T10:00"}, {"questions", items}};
  auto r = Post(c, P(e.schedule, "create-remedial-exam"), body);
  ASSERT_EQ(r.status, 201) << r.body;
  EXPECT_EQ(r.Json()["message"], "Jadwal ujian remedial AI dan bank soal berhasil dibuat");
  const json s = r.Json()["data"];
  const std::string id = std::to_string(s["id"].get<std::uint64_t>());
  // "Remedial AI - " is 14 characters, leaving 241 of the 255 for the title. At two bytes a
  // letter, that is the first 482 bytes.
  EXPECT_EQ(s["title"], "Remedial AI - " + long_title.substr(0, 2 * (255 - 14)));
  EXPECT_EQ(s["passing_grade"], 75);
  const std::string code =
      One("SELECT b.code FROM schedule_banks sb JOIN question_banks b ON b.id = sb.bank_id "
          "WHERE sb.schedule_id = " +
          id);
  // The bank code starts with "REM-", then the source schedule id, then a dash.
  EXPECT_EQ(code.rfind("REM-" + std::to_string(e.schedule) + "-", 0), 0u) << code;
  // PostgreSQL's length counts characters, so 255 confirms that the cut falls on a letter boundary
  // rather than a byte count.
  EXPECT_EQ(One("SELECT length(title) FROM question_banks WHERE code = '" + code + "'"), "255");
  EXPECT_EQ(One("SELECT answer_key::text FROM questions q JOIN schedule_banks sb ON sb.bank_id = q.bank_id "
                "WHERE sb.schedule_id = " +
                id + " AND q.type = 'short_answer'"),
            R"(["a", "b"])");
  // The option with an empty option_text is stored empty, even though its "text" field is "-".
  EXPECT_EQ(One("SELECT string_agg(option_text, '|' ORDER BY o.id) FROM question_options o JOIN questions q ON "
                "q.id = o.question_id JOIN schedule_banks sb ON sb.bank_id = q.bank_id WHERE sb.schedule_id = " +
                id),
            "Jakarta||Medan");
  // No stored question keeps the script tag from the first item's content.
  EXPECT_EQ(One("SELECT count(*) FROM questions q JOIN schedule_banks sb ON sb.bank_id = q.bank_id WHERE "
                "sb.schedule_id = " +
                id + " AND q.content LIKE '%script%'"),
            "0");
  // The two failing students (one of them twice) in classes X and Y.
  EXPECT_EQ(One("SELECT count(*) FROM exam_participants WHERE schedule_id = " + id), "2");
  EXPECT_EQ(One("SELECT string_agg(g.name, ',' ORDER BY g.name) FROM schedule_groups sg JOIN groups g ON "
                "g.id = sg.group_id WHERE sg.schedule_id = " +
                id),
            "X,Y");
  // The remedial bank belongs to user 1, whatever the source bank's owner.
  EXPECT_EQ(One("SELECT owner_id FROM question_banks WHERE code = '" + code + "'"), "1");

  struct Refusal {
    std::string name;
    json body;
    int status;
    std::string message;  // "" not checked
  };
  const std::vector<Refusal> refusals = {
      {"no questions", {{"start_datetime", "2031-05-01T08:00"}, {"end_datetime", "2031-05-01T10:00"}}, 400, ""},
      {"an empty list",
       {{"start_datetime", "2031-05-01T08:00"}, {"end_datetime", "2031-05-01T10:00"}, {"questions", json::array()}},
       400,
       "daftar butir soal remedial tidak boleh kosong"},
      {"an unreadable time",
       {{"start_datetime", "besok"}, {"end_datetime", "2031-05-01T10:00"}, {"questions", items}},
       400,
       ""},
      {"the end before the start",
       {{"start_datetime", "2031-05-01T10:00"}, {"end_datetime", "2031-05-01T08:00"}, {"questions", items}},
       400,
       "Waktu selesai harus setelah waktu mulai"},
      {"an item without a key",
       {{"start_datetime", "2031-05-01T08:00"},
        {"end_datetime", "2031-05-01T10:00"},
        {"questions", json::parse(R"([{"content": "a", "type": "multiple_choice", "options": [
           {"option_text": "x"}, {"option_text": "y"}]}])")}},
       400,
       "Butir soal nomor 1: pilihan ganda harus memiliki tepat satu jawaban benar"},
  };
  // Counting schedules before the refusals shows that none of them creates a schedule.
  const auto schedules = One("SELECT count(*) FROM schedules");
  for (const auto& k : refusals) {
    auto res = Post(c, P(e.schedule, "create-remedial-exam"), k.body);
    EXPECT_EQ(res.status, k.status) << k.name << res.body;
    if (!k.message.empty()) EXPECT_EQ(res.Json()["message"], k.message) << k.name;
  }
  EXPECT_EQ(One("SELECT count(*) FROM schedules"), schedules);
  // A teacher outside the source schedule; a teacher without the schedule privileges.
  auto outsider = Staff("guru", User("guru"));
  EXPECT_EQ(Post(outsider, P(e.schedule, "create-remedial-exam"), body).status, 403);
  // Operators lose schedules.manage for this check. ResetPrivileges at the end keeps the change
  // out of later tests that share the database.
  Privileges("operator", R"({"schedules.manage": false})");
  auto op = Staff("operator", User("operator"));
  EXPECT_EQ(Post(op, P(e.schedule, "create-remedial-exam"), body).status, 403);
  ResetPrivileges();
}

}  // namespace
