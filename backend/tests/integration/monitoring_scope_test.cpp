// Who reaches what in live monitoring: every route that names a schedule or a
// session refuses a teacher outside the schedule and an operator outside his
// classes with 403, changing nothing; cross-monitoring opens schedules to
// teachers; administrators pass everywhere; an operator's counts and lists
// cover his classes only.

#include "tests/integration/monitoring_fixture.h"

namespace {

using namespace montest;

// Adds to the monitoring fixture a table of scoped routes, a runner for it and a snapshot of a
// schedule's sessions; TearDown turns cross-monitoring off again, so a test that switches it on
// cannot open schedules to teachers in the tests after it.
class MonitoringScopeTest : public MonitoringTest {
 protected:
  // One probe: name labels the failure message, and a null body means the request goes out with an
  // empty body.
  struct Call {
    std::string name, method, path;
    json body;
  };

  // Every route that names the schedule or the session.
  static std::vector<Call> Calls(std::uint64_t sch, std::uint64_t session) {
    // The prefixes carry the ids: s holds the session id, d the schedule id, and the bulk reset
    // names the session only inside its body.
    const std::string m = "/api/admin/monitoring";
    const std::string s = m + "/session/" + S(session);
    const std::string d = m + "/schedule/" + S(sch);
    // Nineteen routes, each naming the schedule or the session in its path or body; the same list
    // serves the refusal checks and the checks for access granted.
    return {
        {"live stats", "GET", m + "/live-stats/" + S(sch), nullptr},
        {"participants", "GET", m + "/participants/" + S(sch), nullptr},
        {"live score", "GET", m + "/live-score/" + S(sch), nullptr},
        {"violations", "GET", m + "/violations/" + S(sch), nullptr},
        {"session log", "GET", s + "/violations", nullptr},
        {"broadcast list", "GET", d + "/broadcast", nullptr},
        {"broadcast send", "POST", d + "/broadcast", {{"title", "Info"}, {"message", "Tenang"}}},
        {"broadcast delete", "DELETE", d + "/broadcast/bc_1_1", nullptr},
        {"block", "POST", s + "/block", nullptr},
        {"unblock", "POST", s + "/unblock", nullptr},
        {"reset device", "POST", s + "/reset-device", nullptr},
        {"reset", "POST", s + "/reset", nullptr},
        {"extend time", "POST", s + "/extend-time", {{"additional_minutes", 1}}},
        {"bulk reset", "POST", m + "/bulk-reset", {{"session_ids", {session}}}},
        {"violations reset", "POST", d + "/violations/reset", nullptr},
        {"extend time all", "POST", d + "/extend-time-all", {{"additional_minutes", 1}}},
        {"reset all", "POST", d + "/reset-all", nullptr},
        {"force stop", "POST", s + "/force-stop", nullptr},
        {"stop all", "POST", d + "/stop-all", nullptr},
    };
  }

  // The client is taken by value; the body is the dumped JSON, or empty for null, and the JSON
  // content type is sent either way.
  static testsupport::HttpResponse Run(testsupport::HttpClient c, const Call& call) {
    return c.Request(call.method, call.path, call.body.is_null() ? "" : call.body.dump(),
                     {{"Content-Type", "application/json"}});
  }

  // What an action leaves of the schedule's sessions.
  static std::string Snapshot(std::uint64_t sch) {
    // Joins each session's id, status, extra_time, device_id, reset_count and answers with ':'
    // (concat_ws skips NULL fields), orders the sessions by id, joins them with '|', then appends
    // '#' and the schedule's violation count; any change to those columns, or a violation added or
    // removed, changes the string.
    return One("SELECT string_agg(concat_ws(':', id, status, extra_time, device_id, reset_count, answers::text), '|' "
               "ORDER BY id) FROM exam_sessions WHERE schedule_id = " +
               S(sch)) +
           "#" +
           One("SELECT count(*) FROM exam_violations v JOIN exam_sessions s ON s.id = v.session_id "
               "WHERE s.schedule_id = " +
               S(sch));
  }

  // Runs after each test even when an assertion failed, so the setting turned on in the
  // cross-monitoring test is always turned off again.
  void TearDown() override { fx_->Setting("cbt_global_monitoring", "0"); }
};

TEST_F(MonitoringScopeTest, ATeacherOutsideTheScheduleIsRefusedUntilCrossMonitoring) {
  const auto sch = GuruSchedule(GuruBank());
  const auto st = NewStudent(class_a_);
  // The session has a device, a user agent and, below, one violation, so a device reset or a
  // violation reset that slipped through would show in Snapshot.
  const auto session =
      RowSession(sch, st, "ongoing", "started_at, device_id, user_agent", "now(), 'PC-1', " + fx_->Quote(kUA));
  Exec("INSERT INTO exam_violations (session_id, type, timestamp) VALUES (" + S(session) + ", 'tab_blur', now())");

  const std::string before = Snapshot(sch);
  // Every route as the colleague: 403 with the fail envelope "Access denied", whatever the route
  // would otherwise do.
  for (const auto& call : Calls(sch, session)) {
    auto r = Run(Colleague(), call);
    EXPECT_EQ(r.status, 403) << call.name << ": " << r.body;
    EXPECT_EQ(r.Json(), Envelope("fail", "Access denied")) << call.name;
  }
  // One snapshot taken before all nineteen calls shows that none of the refused calls had a side
  // effect.
  EXPECT_EQ(Snapshot(sch), before) << "nothing changed";

  // Not listed either, not even when named in the address.
  for (const std::string& q : std::vector<std::string>{"", "?all=1", "?schedule_id=" + S(sch)}) {
    auto r = Colleague().Get("/api/admin/monitoring/active-schedules" + q);
    ASSERT_EQ(r.status, 200) << r.body;
    const json body = r.Json();
    for (const auto& s : body["data"]) EXPECT_NE(s["id"].get<std::uint64_t>(), sch) << q;
  }
  // The guru gets the schedule back under the same filter, so the colleague's empty result comes
  // from scope and not from the filter.
  auto own = Guru().Get("/api/admin/monitoring/active-schedules?schedule_id=" + S(sch));
  ASSERT_EQ(own.status, 200);
  EXPECT_EQ(own.Json()["data"][0]["id"].get<std::uint64_t>(), sch);

  // Cross-monitoring opens every schedule to teachers.
  fx_->Setting("cbt_global_monitoring", "1");
  // With the setting on, any status other than 403 and 5xx passes, since an action may still
  // answer 4xx because of the session's state.
  for (const auto& call : Calls(sch, session)) {
    auto r = Run(Colleague(), call);
    EXPECT_NE(r.status, 403) << call.name << ": " << r.body;
    EXPECT_LT(r.status, 500) << call.name << ": " << r.body;
  }
  auto listed = Colleague().Get("/api/admin/monitoring/active-schedules?schedule_id=" + S(sch));
  EXPECT_EQ(listed.Json()["data"][0]["id"].get<std::uint64_t>(), sch);
}

TEST_F(MonitoringScopeTest, AnAdministratorPassesEverywhereAndMissingRecordsAnswerAsBefore) {
  const auto sch = GuruSchedule(GuruBank());
  const auto session = RowSession(sch, NewStudent(class_b_), "ongoing", "started_at", "now()");
  for (const auto& call : Calls(sch, session)) {
    auto r = Run(Admin(), call);
    EXPECT_NE(r.status, 403) << call.name << ": " << r.body;
    EXPECT_LT(r.status, 500) << call.name << ": " << r.body;
  }
  // A schedule that does not exist: the administrator gets the routes' own
  // answers, anyone else 403.
  const std::uint64_t missing = 987654;
  // For the administrator the missing schedule reaches the route itself, whose reset-all answers
  // 200.
  auto a = Admin().Post("/api/admin/monitoring/schedule/" + S(missing) + "/reset-all", json::object());
  EXPECT_EQ(a.status, 200) << a.body;
  auto g = Guru().Post("/api/admin/monitoring/schedule/" + S(missing) + "/reset-all", json::object());
  EXPECT_EQ(g.status, 403) << g.body;
  auto o = Operator().Get("/api/admin/monitoring/live-stats/" + S(missing));
  EXPECT_EQ(o.status, 403) << o.body;
  // A missing session's log answers 500 with the error envelope "record not found" for the
  // administrator, while the guru is stopped earlier with 403.
  auto log = Admin().Get("/api/admin/monitoring/session/" + S(missing) + "/violations");
  EXPECT_EQ(log.status, 500);
  EXPECT_EQ(log.Json(), Envelope("error", "record not found"));
  auto glog = Guru().Get("/api/admin/monitoring/session/" + S(missing) + "/violations");
  EXPECT_EQ(glog.status, 403);
}

TEST_F(MonitoringScopeTest, AnOperatorReachesOnlyTheSessionsOfHisClasses) {
  const auto sch = GuruSchedule(GuruBank());
  // Four sessions: in class A one ongoing and one only enrolled, in class B one blocked and one
  // finished; the operator's scope is class A.
  const auto mine = RowSession(sch, NewStudent(class_a_, "Ani Kelas A"), "ongoing", "started_at", "now()");
  const auto theirs = RowSession(sch, NewStudent(class_b_, "Budi Kelas B"), "blocked", "started_at", "now()");
  RowSession(sch, NewStudent(class_b_), "finished", "started_at, finished_at", "now(), now()");
  fx_->Participant(sch, NewStudent(class_a_));  // enrolled, not started

  // Session routes on a session of another class.
  const std::string before = Snapshot(sch);
  for (const auto& call : Calls(sch, theirs)) {
    // Only the routes that name the session in their path, plus the bulk reset, whose session id
    // is in its body.
    if (call.path.find("/session/") == std::string::npos && call.name != "bulk reset") continue;
    auto r = Run(Operator(), call);
    EXPECT_EQ(r.status, 403) << call.name << ": " << r.body;
  }
  // A bulk reset holding one such id changes nothing at all.
  auto bulk =
      Operator().Post("/api/admin/monitoring/bulk-reset", {{"session_ids", {mine, theirs}}, {"clear_answers", true}});
  // One id outside his classes refuses the whole request: 403, and even his own session is left as
  // it was, as the unchanged snapshot shows.
  EXPECT_EQ(bulk.status, 403) << bulk.body;
  EXPECT_EQ(Snapshot(sch), before);

  // His counts and lists cover his classes only, counted afresh.
  auto stats = Operator().Get("/api/admin/monitoring/live-stats/" + S(sch));
  ASSERT_EQ(stats.status, 200) << stats.body;
  // Class A gives total 2 (the ongoing and the enrolled session), ongoing 1, finished 0, blocked
  // 0; the administrator counts all four, with one of each status.
  EXPECT_EQ(stats.Json()["data"], (json{{"total", 2}, {"ongoing", 1}, {"finished", 0}, {"blocked", 0}}));
  auto all = Admin().Get("/api/admin/monitoring/live-stats/" + S(sch));
  EXPECT_EQ(all.Json()["data"], (json{{"total", 4}, {"ongoing", 1}, {"finished", 1}, {"blocked", 1}}));
  // per_page=-1 asks for every row at once; meta total 2 matches the two class A sessions, and
  // each row is checked for class A.
  auto list = Operator().Get("/api/admin/monitoring/participants/" + S(sch) + "?per_page=-1");
  ASSERT_EQ(list.status, 200) << list.body;
  EXPECT_EQ(list.Json()["data"]["meta"]["total"], 2);
  const json rows = list.Json()["data"]["data"];
  for (const auto& row : rows) EXPECT_EQ(row["group_id"].get<std::uint64_t>(), class_a_);

  // The violation report too: figures and rows of his classes only.
  Exec("INSERT INTO exam_violations (session_id, type, timestamp) VALUES (" + S(mine) + ", 'tab_blur', now()), (" +
       S(theirs) + ", 'copy_paste', now()), (" + S(theirs) + ", 'copy_paste', now())");
  auto report = Operator().Get("/api/admin/monitoring/violations/" + S(sch));
  ASSERT_EQ(report.status, 200) << report.body;
  const json v = report.Json()["data"];
  // He sees 1 incident, 1 violator, 0 blocked (the blocked session is out of his scope) and
  // tab_blur as dominant; the administrator sees 3 incidents and 1 blocked student.
  EXPECT_EQ(v["kpi"]["total_incidents"], 1);
  EXPECT_EQ(v["kpi"]["total_violator_students"], 1);
  EXPECT_EQ(v["kpi"]["blocked_students"], 0);
  EXPECT_EQ(v["kpi"]["dominant_category"], "tab_blur");
  ASSERT_EQ(v["data"].size(), 1u);
  EXPECT_EQ(v["data"][0]["session_id"].get<std::uint64_t>(), mine);
  auto full = Admin().Get("/api/admin/monitoring/violations/" + S(sch));
  EXPECT_EQ(full.Json()["data"]["kpi"]["total_incidents"], 3);
  EXPECT_EQ(full.Json()["data"]["kpi"]["blocked_students"], 1);
  EXPECT_EQ(Operator().Get("/api/admin/monitoring/session/" + S(mine) + "/violations").status, 200);

  // Schedule-wide actions touch his students only.
  auto stop = Operator().Post("/api/admin/monitoring/schedule/" + S(sch) + "/stop-all", json::object());
  // Stop-all finishes his ongoing session and leaves the other class's blocked session untouched.
  ASSERT_EQ(stop.status, 200) << stop.body;
  EXPECT_EQ(Status(mine), "finished");
  EXPECT_EQ(Status(theirs), "blocked");
  // And on his own session the actions work.
  auto reopen = Operator().Post("/api/admin/monitoring/session/" + S(mine) + "/reset", json::object());
  // Reset reopens his finished session to ongoing.
  EXPECT_EQ(reopen.status, 200) << reopen.body;
  EXPECT_EQ(Status(mine), "ongoing");
}

TEST_F(MonitoringScopeTest, PrivilegeKeysComeFirst) {
  // A teacher with the default privileges lacks the action keys: 403 before
  // any lookup, even on his own schedule.
  auto r = Admin().Put("/api/admin/master/privilege/guru", {{"config", {{"monitoring", true}}}});
  // The guru's privilege config becomes monitoring only, without the action keys.
  ASSERT_EQ(r.status, 200) << r.body;
  const auto sch = GuruSchedule(GuruBank());
  const auto session = RowSession(sch, NewStudent(class_a_), "ongoing", "started_at", "now()");
  for (const char* action : {"block", "force-stop", "extend-time"}) {
    auto res = Guru().Post("/api/admin/monitoring/session/" + S(session) + "/" + action, {{"additional_minutes", 5}});
    // The same body goes to all three actions; each is refused with 403 before the session is
    // looked up.
    EXPECT_EQ(res.status, 403) << action;
  }
  auto send =
      Guru().Post("/api/admin/monitoring/schedule/" + S(sch) + "/broadcast", {{"title", "a"}, {"message", "b"}});
  EXPECT_EQ(send.status, 403);
  // Viewing still works with monitoring alone, and the session status left at ongoing shows that
  // none of the refused actions acted.
  EXPECT_EQ(Guru().Get("/api/admin/monitoring/live-stats/" + S(sch)).status, 200);
  EXPECT_EQ(Status(session), "ongoing");
  // Put the suite's privileges back.
  GrantMonitoring();
}

}  // namespace
