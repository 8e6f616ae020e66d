// The server ends every session whose time is over by itself, whatever its
// device does: a silent device, one that only sends empty syncs, a blocked
// session, and a session whose time ran out while the server was down. Each
// ends as a time-out at its deadline with every answer the server
// acknowledged, and is scored; a session with time left, one a proctor gave
// extra time and one that never started run on.

#include <signal.h>

#include "tests/integration/exam_answers_fixture.h"

namespace deadline_sweep {
namespace {

using examtest::Item;
using examtest::json;
using examtest::Rows;
using examtest::Sync;
using examtest::WaitFor;
using testsupport::HttpClient;
using testsupport::One;
using testsupport::ServerProcess;
using testsupport::TestDatabase;

std::string S(std::uint64_t n) { return std::to_string(n); }

std::string Path(std::uint64_t session, const std::string& what) {
  return "/api/student/exam/" + S(session) + "/" + what;
}

HttpClient Student(ServerProcess& server, std::uint64_t id) {
  HttpClient c(server.base_url());
  c.SetToken(testsupport::StudentToken(id));
  return c;
}

// A second's grace and a sweep every 200 ms; the flusher would wait an hour,
// so an answer the server acknowledged lives in its memory only until the
// session ends (or the server stops).
std::map<std::string, std::string> SweepEnv(TestDatabase& db) {
  return examtest::ExamEnv(
      db, {{"EXAM_DEADLINE_GRACE", "1s"}, {"EXAM_DEADLINE_SWEEP", "200ms"}, {"EXAM_FLUSH_INTERVAL", "1h"}});
}

struct Exam {
  std::uint64_t schedule = 0, student = 0, session = 0;
  examtest::Question mc, essay;
};

// A running exam of two questions on a schedule of its own (90 minutes).
Exam NewExam(Rows& rows, const std::string& status = "ongoing") {
  Exam e;
  auto bank = rows.Bank();
  e.mc = rows.Add(bank, "multiple_choice", 1, {{"A", ""}, {"B", "", true}});
  e.essay = rows.Add(bank, "essay", 1, {});
  e.schedule = rows.Schedule();
  e.student = rows.Student("Siswa");
  e.session = rows.Session(e.schedule, e.student, {e.mc.id, e.essay.id}, 1, status);
  return e;
}

// The schedule ends (strictly) at `when`, an SQL time.
void EndsAt(TestDatabase& db, const Exam& e, const std::string& when) {
  db.Exec("UPDATE schedules SET strict_end_time = true, end_datetime = " + when + " WHERE id = " + S(e.schedule));
}

// Ended as a time-out at its deadline (the schedule's end plus any extra
// minutes), its pending scoring done, with `score`.
std::string EndOf(TestDatabase& db, const Exam& e) {
  return One(db,
             "SELECT es.status || '|' || COALESCE(es.exit_mode, '') || '|' || "
             "(es.finished_at = s.end_datetime + make_interval(mins => es.extra_time::int)) || '|' || "
             "es.total_score::text || '|' || (SELECT count(*) FROM pending_scorings p WHERE p.session_id = es.id) "
             "FROM exam_sessions es JOIN schedules s ON s.id = es.schedule_id WHERE es.id = " +
                 S(e.session));
}
bool EndedAndScored(TestDatabase& db, const Exam& e, const std::string& score) {
  return EndOf(db, e) == "finished|timeout|true|" + score + "|0";
}

TEST(ExamDeadlineSweep, EverySessionWhoseTimeIsOverEndsAndIsScoredWhateverItsDeviceDoes) {
  TestDatabase db;
  ServerProcess server(SweepEnv(db));
  ASSERT_TRUE(server.Start()) << server.Stdout();
  Rows rows(db);
  // Four sessions end in three seconds: the first device answered, then
  // went silent; the second only sends empty syncs; the third never sent a
  // thing; the fourth was blocked by a proctor.
  auto answered = NewExam(rows), empty = NewExam(rows), silent = NewExam(rows), blocked = NewExam(rows, "blocked");
  // Sessions that run on: time left, extra minutes beyond the end, and one
  // that never started.
  auto left = NewExam(rows), extended = NewExam(rows), unstarted = NewExam(rows, "not_started");
  db.Exec("UPDATE exam_sessions SET extra_time = 10 WHERE id = " + S(extended.session));
  db.Exec("UPDATE exam_sessions SET started_at = NULL WHERE id = " + S(unstarted.session));
  for (const Exam* e : {&answered, &empty, &silent, &blocked, &extended, &unstarted})
    EndsAt(db, *e, "now() + interval '3 seconds'");

  // Acknowledged: in the server's memory only.
  auto http = Student(server, answered.student);
  auto r =
      http.Post(Path(answered.session, "sync"), Sync({Item(answered.mc.id, answered.mc.options[1], nullptr, false, 1),
                                                      Item(answered.essay.id, nullptr, "disimpan server", false, 1)}));
  ASSERT_EQ(r.status, 200) << r.body;
  ASSERT_TRUE(rows.Answers(answered.session)[S(answered.mc.id)]["selected_option_id"].is_null());

  auto empties = Student(server, empty.student);
  const auto ended = [&] {
    // The device keeps sending empty syncs, past the deadline too.
    empties.Post(Path(empty.session, "sync"), Sync({}));
    return rows.Status(answered.session) == "finished" && rows.Status(empty.session) == "finished" &&
           rows.Status(silent.session) == "finished" && rows.Status(blocked.session) == "finished";
  };
  ASSERT_TRUE(WaitFor(ended, std::chrono::seconds(20))) << server.Stdout();

  EXPECT_TRUE(WaitFor([&] { return EndedAndScored(db, answered, "50.00"); })) << EndOf(db, answered);
  const json stored = rows.Answers(answered.session);
  EXPECT_EQ(stored[S(answered.mc.id)]["selected_option_id"], answered.mc.options[1]);
  EXPECT_EQ(stored[S(answered.essay.id)]["essay_answer"], "disimpan server");
  for (const Exam* e : {&empty, &silent, &blocked})
    EXPECT_TRUE(WaitFor([&] { return EndedAndScored(db, *e, "0.00"); }));
  for (const Exam* e : {&left, &extended}) EXPECT_EQ(rows.Status(e->session), "ongoing");
  EXPECT_EQ(rows.Status(unstarted.session), "not_started");

  // The runner comes back: it learns the exam ended, as after a stop, and
  // its copy (given before the end, within the window) is taken and scored.
  r = http.Get(Path(answered.session, "status"));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Json()["data"]["status"], "finished");
  auto late = Student(server, silent.student);
  r = late.Post(Path(silent.session, "sync"), Sync({Item(silent.mc.id, silent.mc.options[1], nullptr, false, 1)}));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Json()["data"]["late_copy"], (json{{"stored", 1}, {"unchanged", 0}}));
  EXPECT_TRUE(WaitFor([&] { return EndedAndScored(db, silent, "50.00"); }));

  // Each ended once: a second sweep, and the device's own finish, change nothing.
  const std::string when = One(db, "SELECT finished_at::text FROM exam_sessions WHERE id = " + S(empty.session));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  r = empties.Post(Path(empty.session, "finish"), json{{"is_timeout", true}});
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(One(db, "SELECT finished_at::text FROM exam_sessions WHERE id = " + S(empty.session)), when);
  EXPECT_TRUE(EndedAndScored(db, empty, "0.00"));
}

// Sessions whose time ran out an hour ago: one that ran on silently ends at
// its deadline, and the copy its device brings now is refused (the window
// after the end has passed); one a proctor reopened after its time (to
// bring in its device's copy) ends at the sweep's moment, and the copy is
// taken within the window from then.
TEST(ExamDeadlineSweep, AReopenedSessionEndsWhenSweptAndTakesItsCopyAfter) {
  TestDatabase db;
  ServerProcess server(SweepEnv(db));
  ASSERT_TRUE(server.Start()) << server.Stdout();
  Rows rows(db);
  auto forgotten = NewExam(rows), reopened = NewExam(rows);
  db.Exec("UPDATE exam_sessions SET exit_mode = 'reopened' WHERE id = " + S(reopened.session));
  for (const Exam* e : {&forgotten, &reopened}) EndsAt(db, *e, "now() - interval '1 hour'");
  const auto ended = [&](const Exam& e) {
    return One(db,
               "SELECT status || '|' || COALESCE(exit_mode, '') || '|' || (finished_at > now() - interval "
               "'1 minute') FROM exam_sessions WHERE id = " +
                   S(e.session));
  };
  ASSERT_TRUE(WaitFor([&] {
    return rows.Status(forgotten.session) == "finished" && rows.Status(reopened.session) == "finished";
  })) << server.Stdout();
  EXPECT_EQ(ended(forgotten), "finished|timeout|false") << "at its deadline";
  EXPECT_EQ(ended(reopened), "finished|timeout|true") << "at the sweep";

  const json copy = Sync({Item(forgotten.mc.id, forgotten.mc.options[1], nullptr, false, 1)});
  auto r = Student(server, forgotten.student).Post(Path(forgotten.session, "sync"), copy);
  EXPECT_EQ(r.status, 409) << r.body;
  EXPECT_EQ(r.Json()["data"]["not_stored"], 1);
  r = Student(server, reopened.student)
          .Post(Path(reopened.session, "sync"),
                Sync({Item(reopened.mc.id, reopened.mc.options[1], nullptr, false, 1)}));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Json()["data"]["late_copy"], (json{{"stored", 1}, {"unchanged", 0}}));
  EXPECT_TRUE(WaitFor([&] {
    return One(db, "SELECT total_score::text FROM exam_sessions WHERE id = " + S(reopened.session)) == "50.00";
  }));
}

TEST(ExamDeadlineSweep, ASessionWhoseTimeRanOutWhileTheServerWasDownEndsAfterTheStart) {
  TestDatabase db;
  ServerProcess server(SweepEnv(db));
  ASSERT_TRUE(server.Start()) << server.Stdout();
  Rows rows(db);
  auto e = NewExam(rows);
  auto http = Student(server, e.student);
  auto r = http.Post(Path(e.session, "sync"), Sync({Item(e.mc.id, e.mc.options[1], nullptr, false, 1)}));
  ASSERT_EQ(r.status, 200) << r.body;

  // The server stops (writing what it acknowledged), and the exam's end
  // passes while it is down.
  ASSERT_EQ(server.Stop(SIGTERM), 0) << server.Stdout();
  EXPECT_EQ(rows.Status(e.session), "ongoing");
  EndsAt(db, e, "now() - interval '1 minute'");
  ASSERT_TRUE(server.Start()) << server.Stdout();
  EXPECT_TRUE(WaitFor([&] { return EndedAndScored(db, e, "50.00"); })) << EndOf(db, e) << server.Stdout();
  EXPECT_EQ(rows.Answers(e.session)[S(e.mc.id)]["selected_option_id"], e.mc.options[1]);
}

}  // namespace
}  // namespace deadline_sweep
