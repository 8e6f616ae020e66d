// The read side of monitoring through the running server: the schedules to
// watch with their timeline, live counts, the participant page (paging,
// filters, device and client, live scores from the answers in memory), the
// live-score board and the violation report with its risk levels and labels.

#include <algorithm>
#include <chrono>
#include <future>
#include <map>
#include <set>
#include <thread>

#include "tests/integration/monitoring_fixture.h"

namespace {

using namespace montest;

constexpr const char* kMidnight = "(date_trunc('day', now() AT TIME ZONE 'Asia/Jakarta') AT TIME ZONE 'Asia/Jakarta')";

class MonitoringReadsTest : public MonitoringTest {
 protected:
  static json Data(testsupport::HttpResponse r) {
    EXPECT_EQ(r.status, 200) << r.body;
    return r.Json()["data"];
  }
  static json Participants(std::uint64_t sch, const std::string& query = "") {
    return Data(Admin().Get("/api/admin/monitoring/participants/" + S(sch) + query));
  }
  static json Violations(std::uint64_t sch, const std::string& query = "") {
    return Data(Admin().Get("/api/admin/monitoring/violations/" + S(sch) + query));
  }
  static void Violate(std::uint64_t session, const std::string& type, int n) {
    for (int i = 0; i < n; ++i)
      Exec("INSERT INTO exam_violations (session_id, type, timestamp) VALUES (" + S(session) + ", " + fx_->Quote(type) +
           ", now() - interval '" + std::to_string(60 - i) + " seconds')");
  }
  // The listed ids, in order; with `only`, those among them.
  static std::vector<std::uint64_t> ListedIds(const json& list, const Ids& only = {}) {
    std::vector<std::uint64_t> out;
    for (const auto& s : list) {
      const auto id = s["id"].get<std::uint64_t>();
      if (only.empty() || std::find(only.begin(), only.end(), id) != only.end()) out.push_back(id);
    }
    return out;
  }
  void TearDown() override {
    fx_->Setting("enable_live_score", "1");
    fx_->Setting("cbt_allowed_browser", "");
  }
};

TEST_F(MonitoringReadsTest, SchedulesToWatchWithTheirTimeline) {
  const auto bank = GuruBank();
  auto make = [&](const std::string& start, const std::string& end, bool active = true, bool archived = false) {
    testsupport::ScheduleSpec spec;
    spec.start = start;
    spec.end = end;
    spec.is_active = active;
    spec.is_archived = archived;
    return GuruSchedule(bank, spec);
  };
  const std::string midnight = kMidnight;
  // Ten minutes ago, but never before today's midnight: just after midnight the
  // running schedules must still start after the one that began at midnight.
  const std::string recent =
      "LEAST(now(), GREATEST(now() - interval '10 minutes', " + midnight + " + interval '1 millisecond'))";
  const auto live = make(recent, "now() + interval '2 hours'");
  const auto earlier = make(midnight, "GREATEST(" + midnight + ", now() - interval '1 second')");
  const auto later = make("now() + interval '10 seconds'", "now() + interval '20 seconds'");
  const auto yesterday = make("now() - interval '2 days'", "now() - interval '1 day 1 hour'");
  const auto inactive = make(recent, "now() + interval '2 hours'", false);
  const auto archived = make(recent, "now() + interval '2 hours'", true, true);

  const Ids mine = {live, earlier, later, yesterday, inactive, archived};
  auto today = Data(Guru().Get("/api/admin/monitoring/active-schedules"));
  EXPECT_EQ(ListedIds(today, mine), (Ids{later, live, earlier}));  // newest start first
  std::map<std::uint64_t, std::string> timeline;
  for (const auto& s : today) timeline[s["id"]] = s["timeline"];
  EXPECT_EQ(timeline[live], "live");
  EXPECT_EQ(timeline[earlier], "finished");
  EXPECT_EQ(timeline[later], "upcoming");
  auto ordered = nlohmann::ordered_json::parse(Guru().Get("/api/admin/monitoring/active-schedules").body)["data"][0];
  std::vector<std::string> keys;
  for (auto it = ordered.begin(); it != ordered.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "title", "start_time", "end_time", "use_token", "require_logout_code",
                                            "is_active", "timeline"}));

  auto all = ListedIds(Data(Guru().Get("/api/admin/monitoring/active-schedules?all=1")));
  for (auto id : {live, earlier, later, yesterday, inactive})
    EXPECT_NE(std::find(all.begin(), all.end(), id), all.end()) << id;
  EXPECT_EQ(std::find(all.begin(), all.end(), archived), all.end());
  EXPECT_EQ(ListedIds(Data(Guru().Get("/api/admin/monitoring/active-schedules?all=yes")), mine),
            ListedIds(today, mine));

  // Named in the address: an archived schedule comes first; with a schedule
  // named, past and inactive ones are listed as with `all`.
  auto named = Data(Guru().Get("/api/admin/monitoring/active-schedules?schedule_id=" + S(archived)));
  ASSERT_FALSE(named.empty());
  EXPECT_EQ(named[0]["id"].get<std::uint64_t>(), archived);
  auto with_past =
      ListedIds(Data(Guru().Get("/api/admin/monitoring/active-schedules?schedule_id=" + S(yesterday))), mine);
  EXPECT_EQ(with_past, (Ids{later, inactive, live, earlier, yesterday}));
  // A schedule id that is not a positive number is ignored.
  EXPECT_EQ(ListedIds(Data(Guru().Get("/api/admin/monitoring/active-schedules?schedule_id=-4")), mine),
            ListedIds(today, mine));
}

TEST_F(MonitoringReadsTest, ParticipantPagesCountsAndFilters) {
  const auto sch = GuruSchedule(GuruBank());
  const auto room =
      Id("INSERT INTO rooms (name, capacity, created_at, updated_at) VALUES ('LAB-1', 30, now(), now()) "
         "RETURNING id");
  const auto twice = NewStudent(class_a_, "ANI SUSANTI");
  RowSession(sch, twice, "finished", "started_at, finished_at, total_score", "now(), now(), 80");
  RowSession(sch, twice, "ongoing", "started_at, user_agent, ip_address",
             "now(), " + fx_->Quote(std::string(kUA) + " ZV_Exam/2") + ", '10.1.1.1'");
  Exec("UPDATE exam_participants SET room_id = " + S(room) + " WHERE student_id = " + S(twice));
  const auto waiting = NewStudent(class_b_, "Budi");
  RowSession(sch, waiting, "not_started");
  const auto absent = NewStudent(class_b_, "Cici");
  Exec("UPDATE students SET room_name = 'R-2' WHERE id = " + S(absent));
  fx_->Participant(sch, absent);

  // A participant with two sessions is listed twice and counted in both.
  auto stats = Data(Admin().Get("/api/admin/monitoring/live-stats/" + S(sch)));
  EXPECT_EQ(stats, (json{{"total", 3}, {"ongoing", 1}, {"finished", 1}, {"blocked", 0}}));
  auto page = Participants(sch);
  EXPECT_EQ(page["meta"], (json{{"total", 4}, {"page", 1}, {"per_page", 20}}));
  EXPECT_EQ(page["data"].size(), 4u);
  EXPECT_EQ(page["rooms"], (json{"LAB-1", "R-2"}));
  ASSERT_EQ(page["groups"].size(), 2u);
  EXPECT_EQ(page["groups"][0]["name"], "XII-A");

  const auto raw = nlohmann::ordered_json::parse(Admin().Get("/api/admin/monitoring/participants/" + S(sch)).body);
  const nlohmann::ordered_json* running = nullptr;
  for (const auto& row : raw["data"]["data"])
    if (row["status"] == "ongoing") running = &row;
  ASSERT_NE(running, nullptr);
  std::vector<std::string> keys;
  for (auto it = running->begin(); it != running->end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(
      keys,
      (std::vector<std::string>{
          "id",       "name",       "username",       "class_name",     "group_id",   "room_name",        "session_id",
          "status",   "ip_address", "device_id",      "device_details", "client_app", "started_at",       "finished_at",
          "progress", "answered",   "question_count", "score",          "extra_time", "remaining_seconds"}));
  EXPECT_EQ((*running)["room_name"], "LAB-1");
  EXPECT_EQ((*running)["device_details"], "Windows (Chrome)");
  const std::string client = (*running)["client_app"].dump();
  EXPECT_EQ(client, "{\"type\":\"zv_windows\",\"label\":\"ZV-Browser (Win)\",\"is_secure\":true}");
  EXPECT_EQ((*running)["finished_at"], nullptr);

  // Paging: page 0 is the first page, per_page 0 gives nothing but the
  // total, a negative per_page everything, text counts as 0.
  struct PageCase {
    std::string query;
    std::size_t rows;
    json page, per_page;
  };
  for (const auto& c : std::vector<PageCase>{{"?page=0&per_page=3", 3, 0, 3},
                                             {"?page=2&per_page=3", 1, 2, 3},
                                             {"?per_page=0", 0, 1, 0},
                                             {"?per_page=-1", 4, 1, -1},
                                             {"?page=3&per_page=-5", 4, 3, -5},
                                             {"?per_page=abc", 0, 1, 0},
                                             {"?page=9&per_page=3", 0, 9, 3}}) {
    auto p = Participants(sch, c.query);
    EXPECT_EQ(p["data"].size(), c.rows) << c.query;
    EXPECT_EQ(p["meta"]["total"], 4) << c.query;
    EXPECT_EQ(p["meta"]["page"], c.page) << c.query;
    EXPECT_EQ(p["meta"]["per_page"], c.per_page) << c.query;
  }

  // Filters.
  auto names = [&](const std::string& query) {
    std::multiset<std::string> out;
    const json page = Participants(sch, query);
    for (const auto& row : page["data"])
      out.insert(row["name"].get<std::string>() + ":" + row["status"].get<std::string>());
    return out;
  };
  EXPECT_EQ(names("?status=not_started"), (std::multiset<std::string>{"Budi:not_started", "Cici:not_started"}));
  EXPECT_EQ(names("?status=finished"), (std::multiset<std::string>{"ANI SUSANTI:finished"}));
  EXPECT_EQ(names("?search=susanti"), (std::multiset<std::string>{"ANI SUSANTI:finished", "ANI SUSANTI:ongoing"}));
  EXPECT_EQ(names("?room=R-2"), (std::multiset<std::string>{"Cici:not_started"}));
  EXPECT_EQ(names("?room=LAB-1&status=ongoing"), (std::multiset<std::string>{"ANI SUSANTI:ongoing"}));
  EXPECT_EQ(names("?group_id=" + S(class_b_)).size(), 2u);
  EXPECT_EQ(names("?status=all&room=all&group_id=x").size(), 4u);
}

TEST_F(MonitoringReadsTest, LiveScoresFromTheAnswersInMemory) {
  const auto sch = GuruSchedule(GuruBank(2));
  const auto st = NewStudent(class_a_);
  Ids qs;
  const auto session = Begin(st, sch, &qs);
  ASSERT_EQ(qs.size(), 2u);
  // One of two right, held in memory (the row's total stays 0).
  ASSERT_EQ(Sync(st, session, json::array({Answer(qs[0], Options(qs[0])[0]), Answer(qs[1], Options(qs[1])[1])})).status,
            200);
  const auto done =
      RowSession(sch, NewStudent(class_b_), "finished", "started_at, finished_at, total_score", "now(), now(), 87.5");
  const auto unscored = RowSession(sch, NewStudent(class_b_), "finished", "started_at, finished_at", "now(), now()");

  auto score_of = [&](const json& page, std::uint64_t s) -> json {
    for (const auto& row : page["data"])
      if (row["session_id"] == s) return row["score"];
    return nullptr;
  };
  auto page = Participants(sch);
  EXPECT_EQ(score_of(page, session), 50);
  EXPECT_EQ(score_of(page, done), 87.5);
  EXPECT_EQ(score_of(page, unscored), 0);
  for (const auto& row : page["data"]) {
    if (row["session_id"] == session) {
      EXPECT_EQ(row["progress"], 2);
      EXPECT_EQ(row["answered"], 2) << "both answered, held in memory";
      EXPECT_EQ(row["question_count"], 2);
    }
  }

  auto board = Data(Guru().Get("/api/admin/monitoring/live-score/" + S(sch)));
  EXPECT_EQ(board["meta"], (json{{"total", 3}, {"page", 1}, {"per_page", 1000}}));
  EXPECT_EQ(score_of(board, session), 50);

  // A change of answers is scored again: no score of the earlier answers is
  // served, on the page or on the board.
  json change = Answer(qs[1], Options(qs[1])[0]);
  change["revision"] = 1;
  ASSERT_EQ(Sync(st, session, json::array({change})).status, 200);
  EXPECT_EQ(score_of(Participants(sch), session), 100);
  EXPECT_EQ(score_of(Data(Guru().Get("/api/admin/monitoring/live-score/" + S(sch))), session), 100);

  // A running session that memory does not hold is scored from its row, with
  // the row's entries as its progress.
  const auto row_only =
      RowSession(sch, NewStudent(class_b_), "ongoing", "started_at, question_sequence, answers",
                 "now(), '[" + S(qs[0]) + "," + S(qs[1]) + "]'::jsonb, '{\"" + S(qs[0]) +
                     "\": {\"selected_option_id\": " + S(Options(qs[0])[0]) +
                     ", \"essay_answer\": null, \"is_doubtful\": false, \"score_obtained\": 0}, \"" + S(qs[1]) +
                     "\": {\"selected_option_id\": null, \"essay_answer\": null, \"is_doubtful\": false, " +
                     "\"score_obtained\": 0}}'::jsonb");
  // (A row written behind the server's back shows once the schedule's
  // shared participant rows are read again, within a second or so.)
  json listed = Participants(sch);
  for (int i = 0; i < 40 && score_of(listed, row_only).is_null(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    listed = Participants(sch);
  }
  bool seen = false;
  for (const auto& row : listed["data"]) {
    if (row["session_id"] != row_only) continue;
    seen = true;
    EXPECT_EQ(row["progress"], 2);
    EXPECT_EQ(row["answered"], 1) << "one of the row's two entries holds an answer";
    EXPECT_EQ(row["question_count"], 2);
    EXPECT_EQ(row["score"], 50);
  }
  EXPECT_TRUE(seen);
  EXPECT_EQ(score_of(Participants(sch), row_only), 50);

  // Switched off for teachers; administrators and operators still see it.
  fx_->Setting("enable_live_score", "false");
  auto off = Guru().Get("/api/admin/monitoring/live-score/" + S(sch));
  EXPECT_EQ(off.status, 403);
  EXPECT_EQ(off.Json(), Envelope("fail", "Fitur Live Score dinonaktifkan secara global oleh Administrator."));
  EXPECT_EQ(Admin().Get("/api/admin/monitoring/live-score/" + S(sch)).status, 200);
  EXPECT_EQ(Admin().Get("/api/admin/monitoring/live-score/abc").Json(), Envelope("fail", "ID Jadwal tidak valid"));
}

TEST_F(MonitoringReadsTest, SharedParticipantRowsFollowActionsAndFilters) {
  const auto sch = GuruSchedule(GuruBank());
  const auto a = RowSession(sch, NewStudent(class_a_, "Ani"), "ongoing", "started_at", "now()");
  const auto b = RowSession(sch, NewStudent(class_b_, "Budi"), "ongoing", "started_at", "now()");
  auto status_of = [&](const json& page, std::uint64_t s) -> json {
    for (const auto& row : page["data"])
      if (row["session_id"] == s) return row["status"];
    return nullptr;
  };
  // Many proctors reading at once share one read and see the same list.
  std::vector<json> seen(12);
  std::vector<std::thread> readers;
  for (auto& out : seen)
    readers.emplace_back([&out, sch] { out = Admin().Get("/api/admin/monitoring/participants/" + S(sch)).Json(); });
  for (auto& t : readers) t.join();
  for (const auto& page : seen) {
    EXPECT_EQ(page["data"]["meta"]["total"], 2);
    EXPECT_EQ(status_of(page["data"], a), "ongoing");
  }

  // An action on one session shows at once on every proctor's list, over the
  // copy read before it (its row is read again); the counts of the proctor
  // who acted show it at once, the others' within their lifetime.
  ASSERT_EQ(Data(Guru().Get("/api/admin/monitoring/participants/" + S(sch)))["meta"]["total"], 2);
  ASSERT_EQ(Admin().Post("/api/admin/monitoring/session/" + S(a) + "/block", json::object()).status, 200);
  EXPECT_EQ(status_of(Data(Guru().Get("/api/admin/monitoring/participants/" + S(sch))), a), "blocked")
      << "another proctor's list shows the action at once";
  EXPECT_EQ(status_of(Participants(sch), a), "blocked");
  EXPECT_EQ(status_of(Data(Admin().Get("/api/admin/monitoring/live-score/" + S(sch))), a), "blocked");
  EXPECT_EQ(Data(Admin().Get("/api/admin/monitoring/live-stats/" + S(sch)))["blocked"], 1);

  // Filters on the shared rows give what the database gives.
  struct FilterCase {
    std::string query;
    std::vector<std::uint64_t> sessions;
    std::int64_t total;
  };
  for (const auto& c : std::vector<FilterCase>{{"?status=blocked", {a}, 1},
                                               {"?status=ongoing", {b}, 1},
                                               {"?status=finished", {}, 0},
                                               {"?group_id=" + S(class_b_), {b}, 1},
                                               {"?search=bud", {b}, 1},
                                               {"?status=all&per_page=1&page=2", {b}, 2},
                                               {"?per_page=1&page=99999999999999", {}, 2}}) {
    const json page = Participants(sch, c.query);
    std::vector<std::uint64_t> got;
    for (const auto& row : page["data"]) got.push_back(row["session_id"].get<std::uint64_t>());
    EXPECT_EQ(got, c.sessions) << c.query;
    EXPECT_EQ(page["meta"]["total"], c.total) << c.query;
  }
}

// Monitoring reads held by the database (the list's read waiting behind a
// lock, as it may behind thousands of arriving students) take at most their
// share of the server's workers: more proctors than workers poll the list,
// and a student's login is still answered meanwhile.
TEST_F(MonitoringReadsTest, SlowMonitoringReadsLeaveWorkersForLogins) {
  const auto sch = GuruSchedule(GuruBank());
  const auto student = NewStudent(class_a_);
  RowSession(sch, student, "ongoing", "started_at", "now()");
  const std::string code = One("SELECT student_id FROM students WHERE id = " + S(student));

  testsupport::TableLock lock(*db_, "exam_participants", "ACCESS EXCLUSIVE");
  std::vector<std::future<long>> reads;
  for (int i = 0; i < 12; ++i)  // the test server has 8 general workers
    reads.push_back(std::async(std::launch::async,
                               [sch] { return Admin().Get("/api/admin/monitoring/participants/" + S(sch)).status; }));
  testsupport::WaitForLockWaiters(*db_, 1);
  std::this_thread::sleep_for(
      std::chrono::milliseconds(300));  // the other reads reach the server and wait for that one
  auto login = std::async(std::launch::async, [&] {
    return Client().Post("/api/auth/student/login", {{"student_id", code}, {"password", "rahasia"}}).status;
  });
  const bool answered = login.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  lock.Release();
  EXPECT_TRUE(answered) << "the login waited for the monitoring reads";
  EXPECT_EQ(login.get(), 200);
  for (auto& r : reads) EXPECT_EQ(r.get(), 200);
}

TEST_F(MonitoringReadsTest, ViolationReportRisksAndLabels) {
  const auto sch = GuruSchedule(GuruBank());
  auto empty = Violations(sch);
  EXPECT_EQ(empty["kpi"], (json{{"total_incidents", 0},
                                {"total_violator_students", 0},
                                {"blocked_students", 0},
                                {"dominant_category", "tab_blur"},
                                {"dominant_category_label", "Pindah Tab / Apps"},
                                {"dominant_percentage", 0}}));
  EXPECT_TRUE(empty["data"].empty());

  auto session = [&](const std::string& name, std::uint64_t cls, const std::string& status = "ongoing") {
    return RowSession(sch, NewStudent(cls, name), status, "started_at, user_agent", "now(), " + fx_->Quote(kUA));
  };
  const auto five = session("Eko", class_a_);
  Violate(five, "tab_blur", 5);
  Violate(five, "copy_paste", 2);
  auto kpi = Violations(sch)["kpi"];
  EXPECT_EQ(kpi["total_incidents"], 7);
  EXPECT_EQ(kpi["dominant_percentage"], 71);
  EXPECT_EQ(kpi["dominant_category_label"], "Pindah Tab / Apps");

  const auto inspect = session("Fajar", class_a_);
  Violate(inspect, "inspect_element", 1);
  const auto six = session("Gita", class_b_);
  Violate(six, "tab_blur", 6);
  const auto three = session("Hadi", class_b_);
  Violate(three, "fullscreen_exit", 3);
  const auto one = session("Indah", class_b_);
  Violate(one, "right_click", 1);
  const auto blocked = session("Joko", class_b_, "blocked");
  Violate(blocked, "tab_blur", 1);
  const auto student_blocked = session("KARTIKA", class_b_);
  Violate(student_blocked, "tab_blur", 2);
  Exec(
      "UPDATE students SET status = 'blocked', room_name = 'RUANG UTAMA' WHERE id = (SELECT student_id FROM "
      "exam_sessions WHERE id = " +
      S(student_blocked) + ")");

  auto report = Violations(sch);
  std::map<std::uint64_t, json> rows;
  for (const auto& r : report["data"]) rows[r["session_id"]] = r;
  ASSERT_EQ(rows.size(), 7u);
  EXPECT_EQ(rows[five]["risk_level"], "critical");  // 7 in all
  EXPECT_EQ(rows[inspect]["risk_level"], "critical");
  EXPECT_EQ(rows[inspect]["dev_tools_count"], 1);
  EXPECT_EQ(rows[six]["risk_level"], "critical");
  EXPECT_EQ(rows[three]["risk_level"], "warning");
  EXPECT_EQ(rows[one]["risk_level"], "minor");
  EXPECT_EQ(rows[one]["other_count"], 1);
  EXPECT_EQ(rows[blocked]["risk_level"], "critical");
  EXPECT_EQ(rows[student_blocked]["risk_level"], "critical");
  EXPECT_EQ(rows[student_blocked]["participant_room"], "RUANG UTAMA");
  EXPECT_EQ(rows[five]["device_details"], "Windows (Chrome)");
  EXPECT_EQ(report["data"][0]["session_id"], five);  // most violations first
  EXPECT_EQ(report["kpi"]["blocked_students"], 2);
  EXPECT_EQ(report["kpi"]["total_violator_students"], 7);

  EXPECT_EQ(Violations(sch, "?risk_level=warning")["meta"]["total"], 1);
  EXPECT_EQ(Violations(sch, "?risk_level=critical")["meta"]["total"], 5);
  EXPECT_EQ(Violations(sch, "?risk_level=Critical")["meta"]["total"], 0);
  // Lower case finds upper-case student, room and class names.
  EXPECT_EQ(Violations(sch, "?search=kartika")["meta"]["total"], 1);
  EXPECT_EQ(Violations(sch, "?search=ruang%20utama")["meta"]["total"], 1);
  EXPECT_EQ(Violations(sch, "?search=xii-a")["meta"]["total"], 2);
  EXPECT_EQ(Violations(sch, "?group_id=" + S(class_a_))["meta"]["total"], 2);

  // Paging with its corrections.
  EXPECT_EQ(Violations(sch, "?page=0&per_page=0")["meta"],
            (json{{"total", 7}, {"page", 1}, {"per_page", 50}, {"total_pages", 1}}));
  auto second = Violations(sch, "?page=2&per_page=3");
  EXPECT_EQ(second["data"].size(), 3u);
  EXPECT_EQ(second["meta"]["total_pages"], 3);
  auto beyond = Violations(sch, "?page=4&per_page=3");
  EXPECT_TRUE(beyond["data"].empty());
  EXPECT_EQ(beyond["meta"]["total"], 7);

  // The session log: labels, newest first.
  Violate(inspect, "dev_tools", 1);
  Violate(inspect, "copy_paste", 1);
  auto log = Data(Admin().Get("/api/admin/monitoring/session/" + S(inspect) + "/violations"));
  EXPECT_EQ(log["total_violations"], 3);
  EXPECT_EQ(log["group_name"], "XII-A");
  EXPECT_EQ(log["participant_name"], "Fajar");
  EXPECT_EQ(log["is_blocked"], false);
  std::vector<std::string> labels;
  for (const auto& e : log["logs"]) labels.push_back(e["type_label"]);
  EXPECT_EQ(labels, (std::vector<std::string>{"Mencoba Copy / Paste", "Inspect Element / DevTools",
                                              "Inspect Element / DevTools"}));
  auto other = Data(Admin().Get("/api/admin/monitoring/session/" + S(one) + "/violations"));
  EXPECT_EQ(other["logs"][0]["type_label"], "right_click");
  EXPECT_EQ(Admin().Get("/api/admin/monitoring/session/x/violations").Json(), Envelope("fail", "ID Sesi tidak valid"));

  // A dominant category outside the known ones.
  const auto sch2 = GuruSchedule(GuruBank());
  Violate(RowSession(sch2, NewStudent(class_a_), "ongoing"), "right_click", 2);
  EXPECT_EQ(Violations(sch2)["kpi"]["dominant_category_label"], "Aktivitas Mencurigakan");
}

// Every monitoring reply names a participant's room by one rule: the room the
// seat plan of the schedule's event gives him, else his participant row's
// room, else his own room_name (the workbook's), else none. The list (the
// shared copy, a name search and the rows read again after an action), its
// room filter and choices, the live-score board, the violation report with
// its filter and search, and a session's violation log.
TEST_F(MonitoringReadsTest, EveryReplyNamesTheRoomByOneRule) {
  const auto sch = GuruSchedule(GuruBank());
  const auto event = fx_->Event("PAS"), other_event = fx_->Event("PTS");
  Exec("UPDATE schedules SET event_id = " + S(event) + " WHERE id = " + S(sch));
  auto room = [](const std::string& event_id, const std::string& name) {
    return Id("INSERT INTO rooms (event_id, name, capacity, created_at, updated_at) VALUES (" + event_id + ", " +
              fx_->Quote(name) + ", 30, now(), now()) RETURNING id");
  };
  auto seat = [&](std::uint64_t ev, const std::string& name, std::uint64_t student) {
    const auto slot =
        Id("INSERT INTO event_sessions (event_id, name, start_time, end_time, created_at, updated_at) VALUES (" +
           S(ev) + ", 'Sesi 1', '07:30', '09:30', now(), now()) RETURNING id");
    Exec("INSERT INTO exam_allocations (event_id, student_id, room_id, session_id, seat_number, exam_number) VALUES (" +
         S(ev) + ", " + S(student) + ", " + S(room(S(ev), name)) + ", " + S(slot) + ", 1, 'RM-" + S(ev) + "-" +
         S(student) + "')");
  };

  struct Case {
    std::string name;         // the student's, one per case
    std::string own;          // his room_name
    std::string row;          // the room of his participant row ("": none)
    std::string plan;         // the room the plan of the schedule's event gives him ("": not placed)
    std::string other_plan;   // the room another event's plan gives him
    bool participant = true;  // a session stays when its participant row goes
    std::string room;         // what every reply names
    std::uint64_t session = 0;
  };
  std::vector<Case> cases = {
      {"Ani", "R01", "LAB-LAMA", "Lab Komputer 1", "", true, "Lab Komputer 1"},
      {"Budi", "R02", "LAB-2", "", "", true, "LAB-2"},
      {"Cici", "R03", "", "", "", true, "R03"},
      {"Dedi", "", "", "", "", true, ""},
      {"Eko", "R05", "", "", "Ruang PTS", true, "R05"},
      {"Fajar", "R06", "", "Lab Komputer 2", "", false, "Lab Komputer 2"},
  };
  for (auto& c : cases) {
    const auto st = NewStudent(class_a_, c.name);
    Exec("UPDATE students SET room_name = " + fx_->Quote(c.own) + " WHERE id = " + S(st));
    c.session = c.participant ? RowSession(sch, st, "ongoing", "started_at", "now()")
                              : fx_->Session(sch, st, "ongoing", "started_at", "now()");
    Violate(c.session, "tab_blur", 1);
    if (!c.row.empty())
      Exec("UPDATE exam_participants SET room_id = " + S(room("NULL", c.row)) + " WHERE schedule_id = " + S(sch) +
           " AND student_id = " + S(st));
    if (!c.plan.empty()) seat(event, c.plan, st);
    if (!c.other_plan.empty()) seat(other_event, c.other_plan, st);
  }
  auto by_name = [](const json& rows, const char* room_key) {
    std::map<std::string, std::string> out;
    for (const auto& r : rows)
      out[(r.contains("name") ? r["name"] : r["participant_name"]).get<std::string>()] = r[room_key].get<std::string>();
    return out;
  };
  auto encoded = [](std::string text) {
    for (std::size_t i = text.find(' '); i != std::string::npos; i = text.find(' ', i)) text.replace(i, 1, "%20");
    return text;
  };
  std::map<std::string, std::string> listed, reported;
  std::set<std::string> choices;
  for (const auto& c : cases) {
    reported[c.name] = c.room;
    if (!c.participant) continue;
    listed[c.name] = c.room;
    if (!c.room.empty()) choices.insert(c.room);
  }

  const json page = Participants(sch);
  EXPECT_EQ(by_name(page["data"], "room_name"), listed);
  EXPECT_EQ(page["rooms"].get<std::set<std::string>>(), choices);
  EXPECT_EQ(by_name(Data(Admin().Get("/api/admin/monitoring/live-score/" + S(sch)))["data"], "room_name"), listed);
  const json report = Violations(sch);
  EXPECT_EQ(by_name(report["data"], "participant_room"), reported);
  EXPECT_EQ(report["rooms"].get<std::set<std::string>>(), choices);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const json log = Data(Admin().Get("/api/admin/monitoring/session/" + S(c.session) + "/violations"));
    EXPECT_EQ(log["room_name"], c.room);
    if (c.room.empty()) continue;
    // The room filter of the shared copy and of a name search (the database).
    if (c.participant) {
      EXPECT_EQ(by_name(Participants(sch, "?room=" + encoded(c.room))["data"], "room_name"),
                (std::map<std::string, std::string>{{c.name, c.room}}));
      const json searched = Participants(sch, "?room=" + encoded(c.room) + "&search=" + c.name);
      EXPECT_EQ(by_name(searched["data"], "room_name"), (std::map<std::string, std::string>{{c.name, c.room}}));
      EXPECT_EQ(searched["rooms"].get<std::set<std::string>>(), choices);
    }
    EXPECT_EQ(by_name(Violations(sch, "?room=" + encoded(c.room))["data"], "participant_room"),
              (std::map<std::string, std::string>{{c.name, c.room}}));
    EXPECT_EQ(by_name(Violations(sch, "?search=" + encoded(c.room))["data"], "participant_room"),
              (std::map<std::string, std::string>{{c.name, c.room}}));
  }
  // A room the rule passes over is no room of his.
  EXPECT_EQ(Participants(sch, "?room=LAB-LAMA")["meta"]["total"], 0);
  EXPECT_EQ(Violations(sch, "?room=Ruang%20PTS")["meta"]["total"], 0);

  // Rows read again after an action on their sessions keep their room.
  for (const auto& c : cases) {
    if (!c.participant) continue;
    auto r = Admin().Request("POST", "/api/admin/monitoring/session/" + S(c.session) + "/block", "",
                             {{"Content-Type", "application/json"}});
    ASSERT_EQ(r.status, 200) << r.body;
  }
  const json after = Participants(sch);
  EXPECT_EQ(by_name(after["data"], "room_name"), listed);
  for (const auto& row : after["data"]) EXPECT_EQ(row["status"], "blocked") << row["name"];
}

}  // namespace
