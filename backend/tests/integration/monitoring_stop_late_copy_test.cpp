// A proctor's stop (one session, "stop all", after a block) while answers are
// still on the student's device: the device's copy sent after the stop is
// taken within the window and the session is scored again; a copy without
// revisions (an older runner) never erases or replaces an answer held; after
// the window, for questions outside the session, or after the student's own
// finish, the copy is refused with its reason and nothing changes. Copies
// with revisions: exam_device_copy_test.cpp.

#include <gtest/gtest.h>

#include <thread>

#include "tests/integration/monitoring_fixture.h"

namespace {

using montest::Ids;
using montest::json;
using montest::MonitoringTest;
using namespace std::chrono_literals;

class StopLateCopyTest : public MonitoringTest {
 protected:
  // The flusher writes once an hour: what the server holds at the stop is
  // only what reached its memory, as between two syncs of a real room.
  static void SetUpTestSuite() { StartSuite("1h"); }

  static testsupport::HttpResponse Post(const std::string& path) {
    return Admin().Post("/api/admin/monitoring" + path, json::object());
  }
  static testsupport::HttpResponse Send(std::uint64_t student, std::uint64_t session, const std::string& route,
                                        const json& answers) {
    return StudentClient(student).Post("/api/student/exam/" + S(session) + "/" + route,
                                       json{{"answers", answers}, {"_finish", 1}});
  }
  // Every drawn question answered with option `which` (0: the right one).
  static json All(const Ids& qs, std::size_t which = 0, std::size_t count = 99) {
    json out = json::array();
    for (std::size_t i = 0; i < qs.size() && i < count; ++i) out.push_back(Answer(qs[i], Options(qs[i])[which]));
    return out;
  }
  static std::string Answers(std::uint64_t session) {
    return One("SELECT answers::text FROM exam_sessions WHERE id = " + S(session));
  }
  static long long Chosen(std::uint64_t session) {
    return Count("SELECT count(*) FROM exam_sessions s, jsonb_each(s.answers) e WHERE s.id = " + S(session) +
                 " AND e.value->>'selected_option_id' IS NOT NULL");
  }
  // Waits until the SQL's count reaches `want` (scoring runs in the background).
  static bool WaitFor(const std::string& sql, long long want, std::chrono::seconds limit = 30s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (Count(sql) == want) return true;
      std::this_thread::sleep_for(100ms);
    }
    return Count(sql) == want;
  }
  static bool ScoreIs(std::uint64_t session, int score) {
    return WaitFor("SELECT count(*) FROM exam_sessions WHERE id = " + S(session) +
                       " AND total_score = " + std::to_string(score) +
                       " AND NOT EXISTS (SELECT 1 FROM pending_scorings WHERE session_id = " + S(session) + ")",
                   1);
  }
  // A running session of a new student over four questions, with the first
  // `sent` answers (right ones) already synced.
  struct Running {
    std::uint64_t student = 0, session = 0;
    Ids qs;
  };
  static Running Start(std::uint64_t schedule, std::size_t sent) {
    Running r;
    r.student = NewStudent(class_a_);
    r.session = Begin(r.student, schedule, &r.qs);
    EXPECT_EQ(r.qs.size(), 4u);
    if (sent) EXPECT_EQ(Sync(r.student, r.session, All(r.qs, 0, sent)).status, 200);
    return r;
  }
};

TEST_F(StopLateCopyTest, TheCopySentAfterAStopIsStoredAndScoredAgain) {
  const auto sch = GuruSchedule(GuruBank(4));
  struct Case {
    const char* name;
    const char* route;  // how the runner sends its copy after the stop
    bool block_first;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"sync after a stop", "sync", false, "Answers synced"},
      {"finish after a stop", "finish", false, "Exam submitted successfully"},
      {"sync after a block and a stop", "sync", true, "Answers synced"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = Start(sch, 2);
    if (c.block_first) ASSERT_EQ(Post("/session/" + S(run.session) + "/block").status, 200);
    ASSERT_EQ(Post("/session/" + S(run.session) + "/force-stop").status, 200);
    EXPECT_EQ(One("SELECT status || '|' || exit_mode FROM exam_sessions WHERE id = " + S(run.session)),
              "finished|proctor");
    ASSERT_TRUE(ScoreIs(run.session, 50)) << Answers(run.session);

    // The device's whole copy: two answers the server has, two it never got.
    auto r = Send(run.student, run.session, c.route, All(run.qs));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.Json()["message"], c.message);
    if (std::string(c.route) == "sync") {
      EXPECT_EQ(r.Json()["data"]["status"], "finished");
      EXPECT_EQ(r.Json()["data"]["late_copy"], (json{{"stored", 2}, {"unchanged", 0}}));
    }
    EXPECT_EQ(Chosen(run.session), 4);
    EXPECT_TRUE(ScoreIs(run.session, 100)) << Answers(run.session);
    EXPECT_EQ(Status(run.session), "finished");

    // Sent again (the reply was lost): acknowledged, nothing changes.
    const std::string stored = Answers(run.session);
    r = Send(run.student, run.session, "sync", All(run.qs));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.Json()["data"]["late_copy"], (json{{"stored", 0}, {"unchanged", 0}}));
    EXPECT_EQ(Answers(run.session), stored);
  }
}

TEST_F(StopLateCopyTest, StopAllTakesTheCopiesOfEveryStudent) {
  const auto sch = GuruSchedule(GuruBank(4));
  std::vector<Running> room;
  for (std::size_t sent : {0u, 1u, 3u}) room.push_back(Start(sch, sent));
  ASSERT_EQ(Post("/schedule/" + S(sch) + "/stop-all").status, 200);
  for (const auto& run : room) {
    auto r = Send(run.student, run.session, "sync", All(run.qs));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.Json()["message"], "Answers synced");
  }
  for (const auto& run : room) {
    EXPECT_EQ(Chosen(run.session), 4);
    EXPECT_TRUE(ScoreIs(run.session, 100)) << Answers(run.session);
  }
  // The live score board and the item analysis read the same rows.
  auto board = Admin().Get("/api/admin/monitoring/live-score/" + S(sch));
  ASSERT_EQ(board.status, 200) << board.body;
  EXPECT_NE(board.body.find("100"), std::string::npos) << board.body;
}

TEST_F(StopLateCopyTest, ACopyWithoutRevisionsNeverErasesOrReplacesWhatIsStored) {
  const auto sch = GuruSchedule(GuruBank(4));
  auto run = Start(sch, 4);
  ASSERT_EQ(Post("/session/" + S(run.session) + "/force-stop").status, 200);
  ASSERT_TRUE(ScoreIs(run.session, 100));
  const std::string stored = Answers(run.session);

  // An older copy with other (wrong) answers, and a partial one with blanks.
  json blanks = json::array();
  for (auto q : run.qs)
    blanks.push_back({{"question_id", q}, {"option_id", nullptr}, {"essay_text", nullptr}, {"is_doubtful", true}});
  for (const json& copy : {All(run.qs, 1), blanks}) {
    auto r = Send(run.student, run.session, "sync", copy);
    ASSERT_EQ(r.status, 200) << r.body;
  }
  auto r = Send(run.student, run.session, "sync", All(run.qs, 1));
  EXPECT_EQ(r.Json()["data"]["late_copy"], (json{{"stored", 0}, {"unchanged", 4}}));
  EXPECT_EQ(r.Json()["message"],
            "4 jawaban dari perangkat ini tidak dipakai: server tetap memakai jawaban yang sudah tersimpan untuk soal "
            "itu");
  EXPECT_EQ(Answers(run.session), stored);
  EXPECT_TRUE(ScoreIs(run.session, 100));
}

TEST_F(StopLateCopyTest, RefusedCopiesSayWhyAndChangeNothing) {
  const auto sch = GuruSchedule(GuruBank(4));
  const auto other_bank_question = [] {
    Ids qs;
    auto bank = GuruBank(1);
    for (const auto& row : testsupport::Query(*db_, "SELECT id FROM questions WHERE bank_id = " + S(bank)))
      qs.push_back(row[0].as<std::uint64_t>());
    return qs;
  }();
  struct Case {
    const char* name;
    const char* end;  // how the session ends: "stop", "stop-late" (window passed) or "finish"
    bool outside;     // the copy names a question outside the session
    const char* route;
    long status;
    const char* message;
  };
  const std::string kWindow =
      "Ujian dihentikan pengawas lebih dari 5 menit yang lalu; jawaban yang dikirim tidak disimpan";
  const std::string kFinished = "Ujian sudah selesai; jawaban yang dikirim tidak disimpan";
  const std::string kOutside =
      "Jawaban untuk soal yang tidak termasuk dalam sesi ujian ini tidak diterima; tidak ada jawaban yang disimpan";
  const std::vector<Case> cases = {
      {"sync after the window", "stop-late", false, "sync", 409, kWindow.c_str()},
      {"finish after the window", "stop-late", false, "finish", 409, kWindow.c_str()},
      {"a question outside the session", "stop", true, "sync", 422, kOutside.c_str()},
      {"new answers after the student's own finish", "finish", false, "sync", 409, kFinished.c_str()},
      {"a late finish after the student's own finish", "finish", false, "finish", 409, kFinished.c_str()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = Start(sch, 2);
    if (std::string(c.end) == "finish") {
      auto f = Send(run.student, run.session, "finish", All(run.qs, 0, 2));
      ASSERT_EQ(f.status, 200) << f.body;
    } else {
      ASSERT_EQ(Post("/session/" + S(run.session) + "/force-stop").status, 200);
    }
    ASSERT_TRUE(ScoreIs(run.session, 50));
    if (std::string(c.end) == "stop-late")
      Exec("UPDATE exam_sessions SET finished_at = finished_at - interval '5 minutes 1 second' WHERE id = " +
           S(run.session));
    const std::string before =
        One("SELECT answers::text || total_score || finished_at FROM exam_sessions WHERE id = " + S(run.session));

    json copy = All(run.qs);
    if (c.outside) copy.push_back(Answer(other_bank_question[0], Options(other_bank_question[0])[0]));
    auto r = Send(run.student, run.session, c.route, copy);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(r.Json()["status"], "fail") << r.body;
    EXPECT_EQ(r.Json()["message"], c.message);
    EXPECT_EQ(Count("SELECT count(*) FROM pending_scorings WHERE session_id = " + S(run.session)), 0);
    EXPECT_EQ(One("SELECT answers::text || total_score || finished_at FROM exam_sessions WHERE id = " + S(run.session)),
              before);

    // What the server already holds is acknowledged whatever the window: a
    // retry of a finish that went through is no error.
    r = Send(run.student, run.session, c.route, All(run.qs, 0, 2));
    EXPECT_EQ(r.status, 200) << r.body;
  }
}

}  // namespace
