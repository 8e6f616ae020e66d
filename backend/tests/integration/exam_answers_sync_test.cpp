// Answer sync, finish and violations through the running server.

#include <algorithm>
#include <thread>

#include "tests/integration/exam_answers_fixture.h"

namespace {

using examtest::ExamServerTest;
using examtest::Item;
using examtest::json;
using examtest::Sync;
using examtest::WaitFor;
using testsupport::Count;
using testsupport::One;

class ExamSync : public ExamServerTest {
 protected:
  struct Exam {
    std::uint64_t student = 0;
    std::uint64_t schedule = 0;
    std::uint64_t session = 0;
    std::vector<examtest::Question> q;
  };

  // A running session over a multiple-choice question, an essay and a sorting
  // question.
  static Exam NewExam(const examtest::ScheduleSpec& spec = {}, int started_minutes_ago = 1) {
    Exam e;
    auto bank = rows_->Bank();
    e.q.push_back(rows_->Add(bank, "multiple_choice", 1, {{"A", ""}, {"B", "", true}}));
    e.q.push_back(rows_->Add(bank, "essay", 1, {}));
    e.q.push_back(rows_->Add(bank, "sorting", 1, {{"1", "", true}, {"2", "", true}}));
    e.schedule = rows_->Schedule(spec);
    e.student = rows_->Student("Siswa");
    e.session = rows_->Session(e.schedule, e.student, {e.q[0].id, e.q[1].id, e.q[2].id}, started_minutes_ago);
    return e;
  }

  // Waits until the flusher wrote what `check` expects into the row.
  static bool RowHas(std::uint64_t session, const std::function<bool(const json&)>& check) {
    return WaitFor([&] { return check(rows_->Answers(session)); });
  }
};

TEST_F(ExamSync, QuestionIdFormsAndWrongTypedItems) {
  auto e = NewExam();
  auto mc = e.q[0].id, essay = e.q[1].id;
  auto http = Student(e.student);
  // The number, the decimal string and a number with a fraction all name the
  // question; "12x", true and a negative id are skipped, as are items whose
  // other fields have the wrong kind. A question that was not drawn is not
  // stored either, and the reply names it.
  auto r = http.Post(
      Path(e.session, "sync"),
      Sync({Item(std::to_string(mc) + "x", e.q[0].options[0]), Item(true, e.q[0].options[0]),
            Item(-1, e.q[0].options[0]), Item(double(essay) + 0.9, nullptr, "jawaban"),
            Item(std::to_string(mc), e.q[0].options[1], nullptr, true), Item(mc, "5"), Item(essay, nullptr, 42),
            Item(essay, nullptr, "lain", "ya"), Item(999999, 1), json("not an item")}));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Json()["message"],
            "1 jawaban dari perangkat ini tidak dipakai: server tetap memakai jawaban yang sudah tersimpan untuk soal "
            "itu");
  auto data = r.Json()["data"];
  EXPECT_EQ(data["not_taken"], (json::array({{{"question_id", 999999}, {"reason", "outside"}, {"answer", nullptr}}})));
  EXPECT_TRUE(data["broadcast"].is_null());
  EXPECT_EQ(data["status"], "ongoing");
  EXPECT_GT(data["remaining_seconds"].get<int>(), 88 * 60);
  EXPECT_LE(data["remaining_seconds"].get<int>(), 89 * 60);

  // Written by the flusher with no further sync.
  ASSERT_TRUE(RowHas(e.session, [&](const json& a) {
    return a[std::to_string(mc)]["selected_option_id"] == e.q[0].options[1];
  })) << rows_->Answers(e.session).dump();
  auto stored = rows_->Answers(e.session);
  EXPECT_EQ(stored[std::to_string(mc)]["is_doubtful"], true);
  EXPECT_EQ(stored[std::to_string(essay)]["essay_answer"], "jawaban");
  EXPECT_FALSE(stored.contains("999999"));

  // A newer save replaces the whole entry, the doubtful mark included.
  r = http.Post(Path(e.session, "sync"), Sync({Item(mc, e.q[0].options[0], nullptr, false, 1)}));
  ASSERT_EQ(r.status, 200);
  ASSERT_TRUE(RowHas(e.session,
                     [&](const json& a) { return a[std::to_string(mc)]["selected_option_id"] == e.q[0].options[0]; }));
  EXPECT_EQ(rows_->Answers(e.session)[std::to_string(mc)]["is_doubtful"], false);
}

TEST_F(ExamSync, RefusalsAndBadBodies) {
  auto e = NewExam();
  auto http = Student(e.student);
  const auto other = rows_->Student("Lain");
  struct Case {
    std::string path;
    std::string body;
    std::uint64_t student;
    long status;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"/api/student/exam/abc/sync", "{}", e.student, 400, "ID Sesi Ujian tidak valid"},
      {Path(e.session, "sync"), "not json", e.student, 400, "Format data JSON tidak valid"},
      {Path(e.session, "sync"), R"({"answers": {"a": 1}})", e.student, 400,
       "Format data untuk 'answers' tidak sesuai (diharapkan daftar (array))"},
      {Path(e.session, "sync"), R"({"answers": []})", other, 403, "Access denied"},
      {Path(987654, "sync"), R"({"answers": []})", e.student, 404, "Sesi tidak ditemukan"},
      {Path(e.session, "finish"), "{}", other, 403, "Access denied"},
      {Path(987654, "finish"), "{}", e.student, 500, "Sesi tidak ditemukan"},
      {"/api/student/exam/x/finish", "{}", e.student, 400, "ID Sesi tidak valid"},
  };
  for (const auto& c : cases) {
    auto client = Student(c.student);
    auto r = client.PostRaw(c.path, c.body, "application/json");
    EXPECT_EQ(r.status, c.status) << c.path << " " << r.body;
    EXPECT_EQ(r.Json()["message"], c.message) << c.path;
  }
  EXPECT_EQ(rows_->Status(e.session), "ongoing");
}

TEST_F(ExamSync, FinishWritesOnceAndLaterSyncsChangeNothing) {
  auto e = NewExam();
  auto mc = e.q[0].id, essay = e.q[1].id;
  auto http = Student(e.student);
  ASSERT_EQ(http.Post(Path(e.session, "sync"), Sync({Item(mc, e.q[0].options[1])})).status, 200);
  // The finish carries the runner's whole copy: the essay typed last.
  json body = Sync({Item(mc, e.q[0].options[1]), Item(essay, nullptr, "akhir")});
  body["_finish"] = 1;
  auto r = http.Post(Path(e.session, "finish"), body);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Json()["message"], "Exam submitted successfully");
  EXPECT_EQ(rows_->Status(e.session), "finished");
  EXPECT_EQ(rows_->Answers(e.session)[std::to_string(essay)]["essay_answer"], "akhir");
  const std::string finished_at =
      One(*db_, "SELECT finished_at::text FROM exam_sessions WHERE id = " + std::to_string(e.session));
  ASSERT_TRUE(WaitFor([&] {
    return Count(*db_, "SELECT count(*) FROM pending_scorings WHERE session_id = " + std::to_string(e.session)) == 0;
  }));
  ASSERT_TRUE(WaitFor([&] { return rows_->Answers(e.session)[std::to_string(mc)]["score_obtained"] == 1; }));
  const std::string scored = rows_->Answers(e.session).dump();

  // The browser retrying its finish with the same copy: success, nothing
  // rewritten. Answers the server does not hold are refused with the reason
  // (never "submitted" or "synced"); the status check still reports the end.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  r = http.Post(Path(e.session, "finish"), body);
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Json()["message"], "Exam submitted successfully");
  const std::string kRefused = "Ujian sudah selesai; jawaban yang dikirim tidak disimpan";
  r = http.Post(Path(e.session, "finish"), Sync({Item(essay, nullptr, "sesudah")}));
  EXPECT_EQ(r.status, 409) << r.body;
  EXPECT_EQ(r.Json()["message"], kRefused);
  r = http.Post(Path(e.session, "sync"), Sync({Item(mc, e.q[0].options[0])}));
  EXPECT_EQ(r.status, 409) << r.body;
  EXPECT_EQ(r.Json()["status"], "fail");
  EXPECT_EQ(r.Json()["message"], kRefused);
  r = http.Get(Path(e.session, "status"));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Json()["data"]["status"], "finished");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(One(*db_, "SELECT finished_at::text FROM exam_sessions WHERE id = " + std::to_string(e.session)),
            finished_at);
  EXPECT_EQ(rows_->Answers(e.session).dump(), scored);
  EXPECT_EQ(Count(*db_, "SELECT count(*) FROM pending_scorings"), 0);
}

TEST_F(ExamSync, AFinishAfterTheFlushKeepsTheWrittenAnswersAndScoresThem) {
  auto e = NewExam();
  auto mc = e.q[0].id, essay = e.q[1].id;
  auto http = Student(e.student);
  json copy = Sync({Item(mc, e.q[0].options[1]), Item(essay, nullptr, "tersimpan")});
  ASSERT_EQ(http.Post(Path(e.session, "sync"), copy).status, 200);
  ASSERT_TRUE(
      RowHas(e.session, [&](const json& a) { return a[std::to_string(essay)]["essay_answer"] == "tersimpan"; }));
  // The same whole copy again, then the finish carrying it: nothing new to
  // write but the status, and the row still holds every answer.
  ASSERT_EQ(http.Post(Path(e.session, "sync"), copy).status, 200);
  copy["_finish"] = 1;
  auto r = http.Post(Path(e.session, "finish"), copy);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(rows_->Status(e.session), "finished");
  ASSERT_TRUE(WaitFor([&] { return rows_->Answers(e.session)[std::to_string(mc)]["score_obtained"] == 1; }));
  auto stored = rows_->Answers(e.session);
  EXPECT_EQ(stored[std::to_string(essay)]["essay_answer"], "tersimpan");
  EXPECT_EQ(stored[std::to_string(mc)]["selected_option_id"], e.q[0].options[1]);
  EXPECT_TRUE(stored.contains(std::to_string(e.q[2].id)));
}

TEST_F(ExamSync, DeadlineDecidesTheProctorCodeAndLateSaves) {
  rows_->Setting("cbt_logout_code_enabled", "1");
  rows_->Setting("cbt_active_logout_code", "KODE5");
  examtest::ScheduleSpec spec;
  spec.require_logout_code = true;
  spec.duration_minutes = 60;

  // Time left: is_timeout finishes nothing (a phone's clock ran ahead); the
  // reply says how long the exam still runs. The code is still asked.
  auto running = NewExam(spec, 10);
  auto http = Student(running.student);
  json timeout = {{"is_timeout", true}};
  auto r = http.Post(Path(running.session, "finish"), timeout);
  EXPECT_EQ(r.status, 409) << r.body;
  EXPECT_EQ(r.Json()["message"], "Waktu ujian belum habis menurut server; ujian dilanjutkan");
  EXPECT_NEAR(r.Json()["data"]["remaining_seconds"].get<double>(), 50 * 60, 60);
  EXPECT_EQ(rows_->Status(running.session), "ongoing");
  // A wrong or missing code is the student's to mend: a 4xx, not a server error.
  r = http.Post(Path(running.session, "finish"), json::object());
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.Json(), (json{{"status", "error"}, {"message", "Kode pengawas tidak valid"}}));
  r = http.Post(Path(running.session, "finish"), json{{"logout_code", "kode5"}});
  EXPECT_EQ(r.status, 400) << "the code is compared exactly";
  r = http.Post(Path(running.session, "finish"), json{{"logout_code", "KODE5"}});
  EXPECT_EQ(r.status, 200) << r.body;

  // The deadline passed a minute ago: past the grace the status check says
  // the time is over, and the finish needs no code; the device's copy is
  // still taken (the window after the deadline), and the session ends as a
  // time-out at its deadline.
  auto late = NewExam(spec, 61);
  auto late_http = Student(late.student);
  r = late_http.Get(Path(late.session, "status"));
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.Json()["message"], "waktu ujian sudah berakhir");
  json late_finish = Sync({Item(late.q[0].id, late.q[0].options[1])});
  late_finish["is_timeout"] = true;
  r = late_http.Post(Path(late.session, "finish"), late_finish);
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Json()["message"], "Exam submitted successfully");
  EXPECT_EQ(rows_->Status(late.session), "finished");
  EXPECT_EQ(rows_->Answers(late.session)[std::to_string(late.q[0].id)]["selected_option_id"], late.q[0].options[1]);
  EXPECT_EQ(One(*db_,
                "SELECT exit_mode || '|' || (finished_at < now() - interval '50 seconds') FROM exam_sessions "
                "WHERE id = " +
                    std::to_string(late.session)),
            "timeout|true");

  rows_->Setting("cbt_logout_code_enabled", "0");
}

TEST_F(ExamSync, ViolationsBlockAtTheLimit) {
  rows_->Setting("cbt_blur_limit", " 3 kali");
  auto e = NewExam();
  auto http = Student(e.student);
  for (int i = 1; i <= 3; ++i) {
    auto r = http.Request("POST", Path(e.session, "violation"), R"({"type": "tab_blur"})",
                          {{"Content-Type", "application/json"}, {"User-Agent", "Browser/" + std::to_string(i)}});
    ASSERT_EQ(r.status, 200) << r.body;
    auto d = r.Json()["data"];
    EXPECT_EQ(d["violation_count"], i);
    EXPECT_EQ(d["limit"], 3);
    EXPECT_EQ(d["is_blocked"], i == 3);
  }
  EXPECT_EQ(rows_->Status(e.session), "blocked");
  EXPECT_EQ(One(*db_, "SELECT user_agent FROM exam_sessions WHERE id = " + std::to_string(e.session)), "Browser/1");
  // The runner learns of the block from its next sync; saves still work.
  auto r = http.Post(Path(e.session, "sync"), Sync({Item(e.q[0].id, e.q[0].options[0])}));
  EXPECT_EQ(r.Json()["data"]["status"], "blocked");

  r = http.Post(Path(e.session, "violation"), json::object());
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(Count(*db_, "SELECT count(*) FROM exam_violations WHERE session_id = " + std::to_string(e.session)), 3);

  ASSERT_EQ(http.Post(Path(e.session, "finish"), json::object()).status, 200);
  r = http.Post(Path(e.session, "violation"), json{{"type", "copy_paste"}});
  EXPECT_EQ(r.Json()["data"], (json{{"is_blocked", false}, {"violation_count", 0}, {"limit", 0}}));
  rows_->Setting("cbt_blur_limit", "3");
}

TEST_F(ExamSync, AFloodOfViolationReportsIsCountedButOnlyAFewAreStored) {
  rows_->Setting("cbt_blur_limit", "10");
  auto e = NewExam();
  // Twelve reports at once from a runner gone wild.
  std::vector<std::thread> senders;
  std::vector<std::int64_t> counts(12, -1);
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < counts.size(); ++i) {
    senders.emplace_back([&, i] {
      auto r = Student(e.student).Post(Path(e.session, "violation"), json{{"type", "tab_blur"}});
      if (r.status == 200) counts[i] = r.Json()["data"]["violation_count"].get<std::int64_t>();
    });
  }
  for (auto& t : senders) t.join();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
  // Every report counts toward the limit (the session is blocked at ten) ...
  EXPECT_EQ(*std::max_element(counts.begin(), counts.end()), 12);
  EXPECT_EQ(rows_->Status(e.session), "blocked");
  // ... but at most three a second become rows.
  const auto stored =
      Count(*db_, "SELECT count(*) FROM exam_violations WHERE session_id = " + std::to_string(e.session));
  EXPECT_GE(stored, 3);
  EXPECT_LE(stored, 3 * (seconds.count() + 2)) << "in " << seconds.count() << " s";
  rows_->Setting("cbt_blur_limit", "3");
}

}  // namespace
