// Essay grading through the running server, with a fake language-model
// provider on loopback.

#include <future>

#include "tests/integration/analytics_fixture.h"
#include "tests/integration/workbook_check.h"
#include "tests/support/fake_ai.h"

namespace {

using analyticstest::AnalyticsTest;
using analyticstest::json;
using examtest::Question;
using testsupport::FakeAiProvider;
using testsupport::FakeAiReply;

// Exercises grading end to end against a fake model provider on loopback. It covers who may grade
// which schedule, how a stored grade is capped and recomputes the session total, and that parallel
// grades to one session all land. It also checks that hand grades survive rescoring and covers
// assisted grading of one answer and of a batch. The suite starts its own provider, database and
// server and seeds one active OpenAI model plus an OpenAI key for user 1. Each test restores the
// Graded handler and clears the provider's record before running.
class AnalyticsGrading : public AnalyticsTest {
 protected:
  // The provider is created first because its Env is folded into the server's environment, and the
  // database exists before the server that uses it.
  static void SetUpTestSuite() {
    ai_ = new FakeAiProvider(Graded);
    db_ = new testsupport::TestDatabase();
    server_ = new testsupport::ServerProcess(examtest::ExamEnv(*db_, ai_->Env()));
    ASSERT_TRUE(server_->Start()) << server_->Stdout() << server_->Stderr();
    // The school's key (the administrator's) and the one model it serves.
    db_->Exec("INSERT INTO ai_models (provider, code, name, is_active) VALUES ('openai', 'penilai', 'Penilai', true)");
    // User 1 is the administrator that Admin() signs in as, so this key serves the assisted
    // grading below.
    db_->Exec("INSERT INTO user_api_keys (user_id, provider, api_key) VALUES (1, 'openai', 'sk-uji')");
    rows_ = new examtest::Rows(*db_);
  }
  // The provider is deleted only after the base tear-down has run.
  static void TearDownTestSuite() {
    AnalyticsTest::TearDownTestSuite();
    delete ai_;
    ai_ = nullptr;
  }
  // Replaces any handler a previous test installed, such as the capturing one in the
  // assisted-grading test, whose captured local no longer exists.
  void SetUp() override {
    ai_->SetHandler(Graded);
    ai_->Reset();
  }

  // The model gives 7 points, or fails for an answer reading "rusak".
  static FakeAiReply Graded(const testsupport::FakeAiRequest& request) {
    // A 500 with an empty body for any answer containing "rusak" lets the batch test see exactly
    // one failure.
    if (request.user.find("rusak") != std::string::npos) return {500, "", 0};
    // The reply wraps the JSON in a fenced block and reports percentage 0. The assisted test
    // expects 70, so the server reads inside the fence and derives the percentage from 7 of 10.
    return {200, R"(```json
{"score": 7, "percentage": 0, "reason": "Cukup lengkap", "matched_points": ["definisi"], "missed_points": ["contoh"], "confidence": "Sedang"}
```)",
            120};
  }

  static std::string Path(std::uint64_t id, const std::string& what) {
    return "/api/admin/analytics/grading/" + std::to_string(id) + "/" + what;
  }
  static json Stored(std::uint64_t session, std::uint64_t question) {
    return rows_->Answers(session)[std::to_string(question)];
  }
  static std::string Total(std::uint64_t session) {
    // The ::text cast yields the stored two-decimal form, such as "70.00", which the tests compare
    // as strings.
    return One("SELECT total_score::text FROM exam_sessions WHERE id = " + std::to_string(session));
  }

  static FakeAiProvider* ai_;
};

FakeAiProvider* AnalyticsGrading::ai_ = nullptr;

TEST_F(AnalyticsGrading, WhoMayGrade) {
  auto creator = User("guru"), owner = User("guru"), sharer = User("guru"), stranger = User("guru");
  auto bank = rows_->Bank();
  db_->Exec("UPDATE question_banks SET owner_id = " + std::to_string(owner) + " WHERE id = " + std::to_string(bank));
  db_->Exec("INSERT INTO cbt_bank_accesses (bank_id, user_id) VALUES (" + std::to_string(bank) + ", " +
            std::to_string(sharer) + ")");
  auto essay = rows_->Add(bank, "essay", 10, {});
  auto open = Schedule({bank});
  auto archived = Schedule({bank});
  auto own = Schedule({rows_->Bank()});  // created by `creator`, no essay of its banks
  for (auto s : {open, archived, own})
    db_->Exec("UPDATE schedules SET created_by_id = " + std::to_string(creator) + " WHERE id = " + std::to_string(s));
  Link(own, bank);
  db_->Exec("UPDATE schedules SET is_archived = true WHERE id = " + std::to_string(archived));
  auto s = Finished(open, rows_->Student("Kiki"), {essay.id});
  SetAnswer(s, essay.id, Entry(nullptr, "Jawaban", 0));

  struct Case {
    std::string name, role;
    std::uint64_t id;
    int open, archived;
  };
  // Administrators and operators grade both schedules. A guru linked by creating the schedule,
  // owning the bank or sharing it grades only the unarchived one, and an unrelated guru grades
  // neither.
  const std::vector<Case> cases = {
      {"admin", "admin", 1, 200, 200},           {"operator", "operator", User("operator"), 200, 200},
      {"creator", "guru", creator, 200, 403},    {"bank owner", "guru", owner, 200, 403},
      {"bank sharer", "guru", sharer, 200, 403}, {"unrelated", "guru", stranger, 403, 403},
  };
  for (const auto& k : cases) {
    auto c = Staff(k.role, k.id);
    auto r = c.Get("/api/admin/analytics/grading/" + std::to_string(open));
    EXPECT_EQ(r.status, k.open) << k.name << r.body;
    r = c.Get("/api/admin/analytics/grading/" + std::to_string(archived));
    EXPECT_EQ(r.status, k.archived) << k.name;
    if (r.status == 403)
      EXPECT_EQ(r.Json(),
                (json{{"status", "fail"}, {"message", "Anda tidak memiliki wewenang untuk mengoreksi jadwal ini."}}));
    // Grading session s follows the same rule as reading its schedule, so each permitted case
    // stores 5.
    r = Post(c, Path(s, "score"), {{"question_id", essay.id}, {"score", 5}});
    EXPECT_EQ(r.status, k.open) << k.name << r.body;

    // The list: schedules with an essay in their pool, never archived ones.
    auto list = c.Get("/api/admin/analytics/grading/schedules").Json()["data"];
    std::vector<std::uint64_t> ids;
    for (const auto& row : list) ids.push_back(row["id"]);
    EXPECT_TRUE(std::find(ids.begin(), ids.end(), archived) == ids.end()) << k.name;
    EXPECT_EQ(std::find(ids.begin(), ids.end(), open) != ids.end(), k.open == 200) << k.name;
  }
  // The last permitted case's grade of 5 is what the creator now reads.
  auto r = Staff("guru", creator).Get("/api/admin/analytics/grading/" + std::to_string(open));
  const json data = r.Json()["data"];
  ASSERT_EQ(data[std::to_string(essay.id)].size(), 1u) << r.body;
  const auto& g = data[std::to_string(essay.id)][0];
  EXPECT_EQ(g["session_id"], s);
  EXPECT_EQ(g["question"], (json{{"text", "Soal"}, {"key", "Pembahasan"}, {"max_score", 10}}));
  EXPECT_EQ(g["student"]["name"], "Kiki");
  EXPECT_EQ(g["answer"], "Jawaban");
  EXPECT_EQ(g["score"], 5);
  EXPECT_EQ(g["matched_points"], json::array());

  // Turning off the analytics.grading privilege refuses even the creator, with a message different
  // from the ownership refusal. The reset keeps it from reaching later tests.
  Privileges("guru", R"({"analytics.grading": false})");
  r = Staff("guru", creator).Get("/api/admin/analytics/grading/" + std::to_string(open));
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.Json()["message"], "Access denied");
  ResetPrivileges();
}

TEST_F(AnalyticsGrading, StoringAGradeCapsKeepsAndRescoresAtOnce) {
  auto bank = rows_->Bank();
  Question essay = rows_->Add(bank, "essay", 10, {});
  // The session also holds a correctly answered 10-point choice. The total is a percentage of the
  // 20 points, and that choice is counted at once although it was stored with 0.
  Question mc = rows_->Add(bank, "multiple_choice", 10, {{"A", "", true}, {"B"}});
  Question other = rows_->Add(bank, "essay", 10, {});
  auto sch = Schedule({bank});
  auto s = Finished(sch, rows_->Student("Lina"), {essay.id, mc.id});
  SetAnswer(s, essay.id, Entry(nullptr, "Fotosintesis ...", 0));
  SetAnswer(s, mc.id, Entry(mc.options[0]));
  auto running = rows_->Session(sch, rows_->Student("Mira"), {essay.id}, 3, "ongoing");
  auto c = Admin();

  struct Case {
    json body;
    int status;
    std::string message, total;
    double stored;
  };
  // 15 is capped to 10 (20 of 20, "100.00"), and -3 is raised to 0 (10 of 20, "50.00"). Then 4
  // gives 14 of 20, "70.00". A choice question, or an essay outside the session, is refused and
  // leaves the total and the stored 4 alone.
  const std::vector<Case> cases = {
      {{{"question_id", essay.id}, {"score", 15}, {"feedback", "Bagus"}},
       200,
       "Grade saved successfully",
       "100.00",
       10},
      {{{"question_id", essay.id}, {"score", -3}}, 200, "Grade saved successfully", "50.00", 0},
      {{{"question_id", essay.id}, {"score", 4}, {"matched_points", json::array({"a"})}},
       200,
       "Grade saved successfully",
       "70.00",
       4},
      {{{"question_id", mc.id}, {"score", 4}}, 400, "Soal tidak dapat dinilai pada sesi ujian ini", "70.00", 4},
      {{{"question_id", other.id}, {"score", 4}}, 400, "Soal tidak dapat dinilai pada sesi ujian ini", "70.00", 4},
  };
  for (const auto& k : cases) {
    auto r = Post(c, Path(s, "score"), k.body);
    EXPECT_EQ(r.status, k.status) << k.body << r.body;
    EXPECT_EQ(r.Json()["message"], k.message) << k.body;
    EXPECT_EQ(Total(s), k.total) << k.body;
    EXPECT_DOUBLE_EQ(Stored(s, essay.id)["score_obtained"].get<double>(), k.stored) << k.body;
  }
  // The feedback of the first grade is kept by the later ones without one.
  EXPECT_EQ(Stored(s, essay.id)["ai_feedback"], "Bagus");
  EXPECT_EQ(Stored(s, essay.id)["matched_points"], json::array({"a"}));
  EXPECT_EQ(Stored(s, essay.id)["graded_by"], "manual");

  // An ongoing session is refused with 400, an unknown session fails with 500, and a body without
  // question_id is refused with 400.
  auto r = Post(c, Path(running, "score"), {{"question_id", essay.id}, {"score", 4}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.Json()["message"], "Sesi ujian belum selesai");
  r = Post(c, Path(987654, "score"), {{"question_id", essay.id}, {"score", 4}});
  EXPECT_EQ(r.status, 500);
  r = Post(c, Path(s, "score"), {{"score", 4}});
  EXPECT_EQ(r.status, 400);
}

TEST_F(AnalyticsGrading, TwentyParallelGradesToOneSessionAreAllKept) {
  auto bank = rows_->Bank();
  std::vector<Question> qs;
  std::vector<std::uint64_t> seq;
  for (int i = 0; i < 20; ++i) {
    qs.push_back(rows_->Add(bank, "essay", 5, {}));
    seq.push_back(qs.back().id);
  }
  auto sch = Schedule({bank});
  auto s = Finished(sch, rows_->Student("Nina"), seq);
  for (const auto& q : qs) SetAnswer(s, q.id, Entry(nullptr, "isi", 0));
  std::vector<std::future<long>> calls;
  for (std::size_t i = 0; i < qs.size(); ++i) {
    // i is copied into each task. qs and s are captured by reference and live until every future
    // is read below.
    calls.push_back(std::async(std::launch::async, [&, i] {
      auto c = Admin();
      return Post(c, Path(s, "score"), {{"question_id", qs[i].id}, {"score", 1 + (i % 5)}}).status;
    }));
  }
  // get() waits for all twenty requests before any stored grade is read.
  for (auto& f : calls) EXPECT_EQ(f.get(), 200);
  double sum = 0;
  for (std::size_t i = 0; i < qs.size(); ++i) {
    EXPECT_DOUBLE_EQ(Stored(s, qs[i].id)["score_obtained"].get<double>(), 1 + (i % 5)) << i;
    sum += 1 + (i % 5);
  }
  char want[16];
  // Scores cycle 1 to 5 four times for 60 points out of 20 × 5 = 100, so the total should be
  // "60.00".
  std::snprintf(want, sizeof want, "%.2f", sum / 100 * 100);
  EXPECT_EQ(Total(s), want);
}

TEST_F(AnalyticsGrading, AHandGradeSurvivesRescoringAnAutomaticMatchFollowsTheKey) {
  auto bank = rows_->Bank();
  Question q1 = rows_->Add(bank, "short_answer", 1, {}, R"(["jakarta"])");
  Question q2 = rows_->Add(bank, "short_answer", 1, {}, R"(["jakarta"])");
  auto sch = Schedule({bank});
  auto s = Finished(sch, rows_->Student("Oki"), {q1.id, q2.id});
  SetAnswer(s, q1.id, Entry(nullptr, "Jakarta", 0));
  SetAnswer(s, q2.id, Entry(nullptr, "Batavia", 0));
  auto c = Admin();
  // q1 matches its key case-insensitively and is counted automatically, and q2 gets 1 by hand.
  // That gives 2 of 2, "100.00".
  ASSERT_EQ(Post(c, Path(s, "score"), {{"question_id", q2.id}, {"score", 1}}).status, 200);
  EXPECT_EQ(Total(s), "100.00");

  db_->Exec("UPDATE questions SET answer_key = '[\"surabaya\"]' WHERE id IN (" + std::to_string(q1.id) + ", " +
            std::to_string(q2.id) + ")");
  // The rescore takes an empty body. After the key change q1 drops to 0 and the hand grade on q2
  // stays 1, giving 50.
  auto r = c.Request("POST", "/api/admin/analytics/results/" + std::to_string(s) + "/update", "", {});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Json()["data"]["new_total"], 50);
  EXPECT_DOUBLE_EQ(Stored(s, q1.id)["score_obtained"].get<double>(), 0);
  EXPECT_DOUBLE_EQ(Stored(s, q2.id)["score_obtained"].get<double>(), 1);
}

TEST_F(AnalyticsGrading, ATeachersGradeOnAShortAnswerStandsOverTheKey) {
  auto bank = rows_->Bank();
  Question shortq = rows_->Add(bank, "short_answer", 2, {}, R"(["jakarta"])");
  Question mc = rows_->Add(bank, "multiple_choice", 2, {{"A", "", true}, {"B"}});
  auto sch = Schedule({bank});
  auto s = Finished(sch, rows_->Student("Putri"), {shortq.id, mc.id});
  SetAnswer(s, shortq.id, Entry(nullptr, "Jakarta", 2));
  SetAnswer(s, mc.id, Entry(mc.options[0], nullptr, 2));
  auto c = Admin();
  // The answer matches the key, but the teacher gives it 0: the 0 stands ...
  ASSERT_EQ(Post(c, Path(s, "score"), {{"question_id", shortq.id}, {"score", 0}}).status, 200);
  EXPECT_DOUBLE_EQ(Stored(s, shortq.id)["score_obtained"].get<double>(), 0);
  EXPECT_EQ(Total(s), "50.00");
  // ... through a rescore ...
  auto r = c.Request("POST", "/api/admin/analytics/results/" + std::to_string(s) + "/update", "", {});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Json()["data"]["new_total"], 50);
  // ... in the session review ...
  r = c.Get("/api/admin/analytics/results/session/" + std::to_string(s));
  ASSERT_EQ(r.status, 200) << r.body;
  bool seen = false;
  const json review = r.Json();
  for (const auto& item : review["data"]["items"]) {
    if (item["question_id"] != shortq.id) continue;
    seen = true;
    EXPECT_DOUBLE_EQ(item["score"].get<double>(), 0) << item.dump();
    EXPECT_EQ(item["is_correct"], false) << item.dump();
  }
  EXPECT_TRUE(seen) << r.body;
  // ... and in the results workbook: one right (the choice), one wrong.
  r = c.Get("/api/admin/analytics/results/" + std::to_string(sch) + "/export");
  ASSERT_EQ(r.status, 200);
  const json d = workbooktest::Describe(r.body);
  EXPECT_EQ(d["Hasil Ujian"]["cells"]["H6"], 1);
  EXPECT_EQ(d["Hasil Ujian"]["cells"]["I6"], 1);
  const json& m = d["Matriks Jawaban"];
  const std::string col = m["cells"]["H5"] == "IS" ? "H" : "I";
  EXPECT_EQ(m["cells"][col + "5"], "IS");
  EXPECT_EQ(m["cells"][col + "8"], "Jakarta");
  EXPECT_EQ(m["styles"][col + "8"]["fill"], "FEE2E2");
}

TEST_F(AnalyticsGrading, AssistedGradingOneAnswerAndTheBatch) {
  auto bank = rows_->Bank();
  Question e1 = rows_->Add(bank, "essay", 10, {});
  // e2 has max score 0; every session answers both essays, and the third session's e1 answer makes
  // the model fail.
  Question e2 = rows_->Add(bank, "essay", 0, {});
  auto sch = Schedule({bank});
  std::vector<std::uint64_t> sessions;
  for (int i = 0; i < 3; ++i) {
    auto s = Finished(sch, rows_->Student("Siswa"), {e1.id, e2.id});
    SetAnswer(s, e1.id, Entry(nullptr, i == 2 ? "rusak" : "Jawaban", 0));
    SetAnswer(s, e2.id, Entry(nullptr, "Jawaban", 0));
    sessions.push_back(s);
  }
  auto running = rows_->Session(sch, rows_->Student("Tono"), {e1.id}, 3, "ongoing");
  auto c = Admin();

  // One answer; max_score 0 asks for 10; auto_save stores it as the AI's.
  std::string prompt;
  // The prompt is captured by reference so the test can check what was asked. SetUp of the next
  // test swaps the handler out again.
  ai_->SetHandler([&](const testsupport::FakeAiRequest& req) {
    prompt = req.user;
    return Graded(req);
  });
  // max_score 0 is replaced by 10, which shows up as "10.00" in the prompt and gives 70 percent
  // for 7 points. auto_save stores the grade as graded_by "ai".
  auto r = Post(c, Path(sessions[0], "ai"),
                {{"question_id", e1.id},
                 {"question", "Jelaskan"},
                 {"student_answer", "Jawaban"},
                 {"max_score", 0},
                 {"auto_save", true}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Json()["message"], "AI Grade generated");
  EXPECT_EQ(r.Json()["data"], (json{{"score", 7},
                                    {"max_score", 10},
                                    {"percentage", 70},
                                    {"reason", "Cukup lengkap"},
                                    {"matched_points", {"definisi"}},
                                    {"missed_points", {"contoh"}},
                                    {"confidence", "Sedang"}}));
  EXPECT_NE(prompt.find("10.00"), std::string::npos);
  EXPECT_EQ(Stored(sessions[0], e1.id)["graded_by"], "ai");
  EXPECT_EQ(Stored(sessions[0], e1.id)["ai_feedback"], "Cukup lengkap");
  // An empty answer is graded without asking the model; a store that cannot
  // happen is refused before the model is asked.
  ai_->Reset();
  // " - " counts as an empty answer and gets a fixed reason without a model call. The zero call
  // count checked below covers this request and the refused one that follows.
  r = Post(c, Path(sessions[0], "ai"), {{"question_id", e1.id}, {"question", "Jelaskan"}, {"student_answer", " - "}});
  EXPECT_EQ(r.Json()["data"]["reason"], "Siswa tidak mengisi jawaban (jawaban kosong).");
  r = Post(c, Path(running, "ai"),
           {{"question_id", e1.id}, {"question", "Jelaskan"}, {"student_answer", "x"}, {"auto_save", true}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(ai_->calls(), 0);

  // A teacher's grade is kept out of the batch.
  ASSERT_EQ(Post(c, Path(sessions[1], "score"), {{"question_id", e1.id}, {"score", 9}}).status, 200);
  ai_->SetHandler(Graded);
  ai_->Reset();
  // Two essays × three sessions make 6 answers. The teacher-graded one is skipped, leaving 5 model
  // calls, and with the "rusak" failure 4 are graded. Calls run in parallel, at least 2 and at
  // most 3 at once.
  r = Post(c, Path(sch, "ai-batch"), json::object());
  ASSERT_EQ(r.status, 200) << r.body;
  // e1 of sessions 0 and 2 (1 is a teacher's), e2 of all three; the answer
  // the model fails on is listed with its error, not counted as graded.
  EXPECT_EQ(r.Json()["message"],
            "Berhasil mengoreksi 4 jawaban uraian secara otomatis (1 jawaban dilewati karena sudah dinilai guru)");
  EXPECT_EQ(ai_->calls(), 5);
  EXPECT_LE(ai_->max_concurrent(), 3);
  EXPECT_GE(ai_->max_concurrent(), 2);
  int failed = 0;
  const json results = r.Json()["data"];
  for (const auto& res : results) {
    if (res.contains("error")) {
      ++failed;
      EXPECT_EQ(res["session_id"], sessions[2]);
      EXPECT_TRUE(res["result"].is_null());
    } else {
      EXPECT_EQ(res["result"]["score"], 7);
    }
  }
  EXPECT_EQ(failed, 1) << r.body;
  EXPECT_DOUBLE_EQ(Stored(sessions[1], e1.id)["score_obtained"].get<double>(), 9);
  EXPECT_EQ(Stored(sessions[1], e1.id)["graded_by"], "manual");
  EXPECT_DOUBLE_EQ(Stored(sessions[2], e2.id)["score_obtained"].get<double>(), 7);
  EXPECT_EQ(Stored(sessions[2], e2.id)["graded_by"], "ai");

  // A filter by question.
  ai_->Reset();
  // Answers graded earlier by the model are graded again, so filtering to e2 counts all 3
  // sessions.
  r = Post(c, Path(sch, "ai-batch"), {{"question_id", e2.id}});
  EXPECT_EQ(r.Json()["message"], "Berhasil mengoreksi 3 jawaban uraian secara otomatis");
  // A body that is not JSON is treated as no filter, so the reply repeats the unfiltered counts,
  // including the skipped teacher grade.
  r = c.Request("POST", Path(sch, "ai-batch"), "{bukan json", {{"Content-Type", "application/json"}});
  EXPECT_EQ(r.Json()["message"],
            "Berhasil mengoreksi 4 jawaban uraian secara otomatis (1 jawaban dilewati karena sudah dinilai guru)");
}

}  // namespace
