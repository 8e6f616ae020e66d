// A proctor's time reaches students whose time is over: a reopened session
// is not ended by the sweep before the extra time that follows it, a
// reopening or unblocking gives its minutes from now, extra time for the
// whole room reaches blocked students, and what cannot take effect on a
// finished session is refused with the reason. The server sweeps every
// 200 ms with a second's grace, so a session left past its deadline ends at
// once.

#include <chrono>
#include <thread>

#include "tests/integration/monitoring_fixture.h"
#include "tests/support/wait.h"

namespace {

using namespace montest;
using namespace std::chrono_literals;

class MonitoringTimeOverTest : public MonitoringTest {
 protected:
  static void SetUpTestSuite() {
    StartSuite("200ms", {{"EXAM_DEADLINE_GRACE", "1s"}, {"EXAM_DEADLINE_SWEEP", "200ms"}});
  }
  static testsupport::HttpResponse Post(const std::string& path, const std::string& body = "") {
    return Admin().Request("POST", "/api/admin/monitoring" + path, body, {{"Content-Type", "application/json"}});
  }
  static std::string Row(std::uint64_t session, const std::string& columns) {
    return One("SELECT concat_ws('|', " + columns + ") FROM exam_sessions WHERE id = " + S(session));
  }
  // Seconds from the database's now to the session's deadline (the runner's).
  static long long SecondsLeft(std::uint64_t session) {
    return std::stoll(
        One("SELECT floor(extract(epoch FROM (LEAST(es.started_at + make_interval(mins => s.duration_minutes::int), "
            "CASE WHEN s.strict_end_time THEN s.end_datetime END) + make_interval(mins => es.extra_time::int)) - "
            "now()))::bigint FROM exam_sessions es JOIN schedules s ON s.id = es.schedule_id WHERE es.id = " +
            S(session)));
  }
  // A session of a 90-minute schedule whose time ran out 29 minutes 10
  // seconds ago, left running: the sweep ends it as a time-out at once.
  static std::uint64_t TimedOut(std::uint64_t schedule) {
    const auto session = RowSession(schedule, NewStudent(class_a_), "ongoing", "started_at",
                                    "now() - interval '119 minutes 10 seconds'");
    EXPECT_TRUE(testsupport::WaitFor([&] { return Status(session) == "finished"; }));
    EXPECT_EQ(Row(session, "exit_mode"), "timeout");
    return session;
  }
  // The runner's status check of the session, from any device (a reopening
  // releases the binding).
  static json RunnerStatus(std::uint64_t session) {
    const auto student = std::stoull(One("SELECT student_id FROM exam_sessions WHERE id = " + S(session)));
    auto r = StudentClient(student).Get("/api/student/exam/" + S(session) + "/status");
    EXPECT_EQ(r.status, 200) << r.body;
    return r.status == 200 ? r.Json()["data"] : json::object();
  }
  // The session's row in the participant list (a participant added since
  // the list's last read shows with the next one, within a second).
  static json ParticipantRow(std::uint64_t schedule, std::uint64_t session) {
    json found = json::object();
    testsupport::WaitFor([&] {
      auto r = Admin().Get("/api/admin/monitoring/participants/" + S(schedule) + "?per_page=200");
      const json body = r.Json();
      for (const auto& row : body["data"]["data"])
        if (row["session_id"] == session) found = row;
      return !found.empty();
    });
    return found;
  }
};

// The proctor reopens a timed-out student, sweeps pass, then he gives ten
// minutes: the session was not ended between, and the minutes count from now.
TEST_F(MonitoringTimeOverTest, AReopenedSessionIsNotEndedBeforeTheMinutesThatFollow) {
  const auto sch = GuruSchedule(GuruBank());
  const auto session = TimedOut(sch);

  auto r = Post("/session/" + S(session) + "/reset", "{}");
  ASSERT_EQ(r.status, 200) << r.body;
  // Its deadline is brought to now (whole minutes: the 30 that passed), so
  // it has the sweep's grace from the reopening.
  EXPECT_EQ(Row(session, "status, extra_time, exit_mode"), "ongoing|30|reopened");
  std::this_thread::sleep_for(1500ms);  // seven sweeps
  ASSERT_EQ(Status(session), "ongoing") << "ended again by a sweep before the proctor's minutes";

  r = Post("/session/" + S(session) + "/extend-time", R"({"additional_minutes": 10})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Json()["message"], "Waktu ujian berhasil ditambahkan");
  EXPECT_EQ(Row(session, "extra_time"), "40");
  const auto left = SecondsLeft(session);
  EXPECT_GT(left, 600);
  EXPECT_LE(left, 660);
  std::this_thread::sleep_for(1000ms);
  EXPECT_EQ(Status(session), "ongoing");
  const json st = RunnerStatus(session);
  EXPECT_EQ(st["status"], "ongoing");
  EXPECT_GT(st["remaining_seconds"].get<long long>(), 590);
  EXPECT_LE(st["remaining_seconds"].get<long long>(), 660);
}

// Reopening or unblocking with minutes: a session whose time is over gets
// them from now, one with time left on top of it; the participant list and
// the runner show the same time left. Minutes go with a reopening only.
TEST_F(MonitoringTimeOverTest, ReopeningAndUnblockingGiveTheirMinutes) {
  const auto sch = GuruSchedule(GuruBank());
  struct Case {
    std::string name;
    std::function<std::uint64_t()> make;
    std::string action, body;
    int http;
    std::string extra_time;        // afterwards
    long long left_min, left_max;  // seconds to the deadline afterwards
  };
  const std::vector<Case> cases = {
      {"reopen a timed-out session with ten minutes", [&] { return TimedOut(sch); }, "/reset",
       R"({"additional_minutes": 10})", 200, "40", 600, 660},
      {"reopen with the minutes and clear_answers false", [&] { return TimedOut(sch); }, "/reset",
       R"({"clear_answers": false, "Additional_Minutes": 5})", 200, "35", 300, 360},
      {"reopen a session its student finished early, without minutes",
       [&] {
         return RowSession(sch, NewStudent(class_a_), "finished", "started_at, finished_at",
                           "now() - interval '30 minutes', now()");
       },
       "/reset", "{}", 200, "0", 3500, 3600},
      {"unblock with minutes, time left",
       [&] { return RowSession(sch, NewStudent(class_a_), "blocked", "started_at", "now() - interval '80 minutes'"); },
       "/unblock", R"({"additional_minutes": 5})", 200, "5", 840, 900},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto session = c.make();
    auto r = Post("/session/" + S(session) + c.action, c.body);
    ASSERT_EQ(r.status, c.http) << r.body;
    EXPECT_EQ(Row(session, "status, extra_time"), "ongoing|" + c.extra_time);
    const auto left = SecondsLeft(session);
    EXPECT_GE(left, c.left_min);
    EXPECT_LE(left, c.left_max);
    const json row = ParticipantRow(sch, session);
    ASSERT_TRUE(row.contains("remaining_seconds")) << row.dump();
    EXPECT_NEAR(row["remaining_seconds"].get<double>(), static_cast<double>(left), 5);
    EXPECT_NEAR(RunnerStatus(session)["remaining_seconds"].get<double>(), static_cast<double>(left), 5);
  }

  // Bad minutes are refused before anything changes.
  const auto session = TimedOut(sch);
  for (const char* body :
       {R"({"additional_minutes": -1})", R"({"additional_minutes": "5"})", R"({"additional_minutes": 2.5})"}) {
    for (const char* action : {"/reset", "/unblock"}) {
      auto r = Post("/session/" + S(session) + action, body);
      EXPECT_EQ(r.status, 400) << action << " " << body << ": " << r.body;
      EXPECT_EQ(r.Json(), Envelope("fail", "Parameter menit tambahan harus bilangan bulat 0 atau lebih"));
    }
  }
  auto wipe = Post("/session/" + S(session) + "/reset", R"({"clear_answers": true, "additional_minutes": 5})");
  EXPECT_EQ(wipe.status, 400) << wipe.body;
  EXPECT_EQ(wipe.Json(), Envelope("fail",
                                  "Menit tambahan hanya untuk sesi yang dibuka kembali; reset total memulai "
                                  "ujian dari awal"));
  EXPECT_EQ(Row(session, "status, extra_time"), "finished|0");
}

// A student blocked near the end gets the room's extra time: his deadline
// moves with everybody's, in memory too, so the sweep leaves him and the
// unblocked runner counts down from the later time.
TEST_F(MonitoringTimeOverTest, ExtraTimeForAllReachesABlockedStudent) {
  const auto sch = GuruSchedule(GuruBank());
  const auto student = NewStudent(class_a_);
  const auto blocked = Begin(student, sch);
  ASSERT_NE(blocked, 0u);
  const auto before = RunnerStatus(blocked)["remaining_seconds"].get<long long>();
  ASSERT_EQ(Post("/session/" + S(blocked) + "/block").status, 200);
  const auto running = Begin(NewStudent(class_b_), sch);

  auto r = Post("/schedule/" + S(sch) + "/extend-time-all", R"({"additional_minutes": 10})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Json()["data"], (json{{"total", 2}, {"done", 2}, {"failed", 0}}));
  EXPECT_EQ(Row(blocked, "status, extra_time"), "blocked|10");
  EXPECT_EQ(Row(running, "status, extra_time"), "ongoing|10");

  ASSERT_EQ(Post("/session/" + S(blocked) + "/unblock").status, 200);
  const auto after = RunnerStatus(blocked)["remaining_seconds"].get<long long>();
  EXPECT_GE(after, before + 600 - 30) << "the live session's deadline moved with the row";
  EXPECT_LE(after, before + 600);
}

// What cannot take effect on a finished session is refused with why and
// what to do instead; the row stays as it was.
TEST_F(MonitoringTimeOverTest, ExtraTimeAndUnblockOfAFinishedSessionAreRefused) {
  const auto sch = GuruSchedule(GuruBank());
  const std::string advice = ". Pilih \"Buka kembali\" dan isi menit tambahan bila ia perlu melanjutkan ujian.";
  struct Case {
    std::string exit_mode, ended;
  };
  const std::vector<Case> cases = {
      {"timeout", "Ujian siswa ini sudah berakhir karena waktunya habis"},
      {"proctor", "Ujian siswa ini sudah dihentikan pengawas"},
      {"", "Ujian siswa ini sudah selesai"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exit_mode);
    const auto session =
        RowSession(sch, NewStudent(class_a_), "finished", "started_at, finished_at, exit_mode, extra_time",
                   "now() - interval '100 minutes', now(), '" + c.exit_mode + "', 3");
    Exec("INSERT INTO exam_violations (session_id, type, timestamp) VALUES (" + S(session) + ", 'tab_blur', now())");
    auto r = Post("/session/" + S(session) + "/extend-time", R"({"additional_minutes": 10})");
    EXPECT_EQ(r.status, 422) << r.body;
    EXPECT_EQ(r.Json(), Envelope("fail", c.ended + ", jadi waktunya tidak dapat ditambah" + advice));
    r = Post("/session/" + S(session) + "/unblock");
    EXPECT_EQ(r.status, 422) << r.body;
    EXPECT_EQ(r.Json(), Envelope("fail", c.ended + ", jadi blokirnya tidak dapat dibuka lagi" + advice));
    EXPECT_EQ(Row(session, "status, extra_time, COALESCE(exit_mode, ''), finished_at IS NOT NULL"),
              "finished|3|" + c.exit_mode + "|t");
    EXPECT_EQ(Count("SELECT count(*) FROM exam_violations WHERE session_id = " + S(session)), 1);
  }

  // The sweep ended a blocked student between the proctor's look and his
  // click: the unblock says so, never "berhasil".
  const auto session = RowSession(sch, NewStudent(class_a_), "blocked", "started_at", "now() - interval '119 minutes'");
  ASSERT_TRUE(testsupport::WaitFor([&] { return Status(session) == "finished"; }));
  auto r = Post("/session/" + S(session) + "/unblock");
  EXPECT_EQ(r.status, 422) << r.body;
  EXPECT_EQ(r.Json()["message"],
            "Ujian siswa ini sudah berakhir karena waktunya habis, jadi blokirnya tidak dapat dibuka lagi" + advice);
}

}  // namespace
