// The device's copy of the answers against what the server holds: per
// question the answer given last wins (in a running session and in a copy
// arriving after a stop), across devices and tabs, whatever the number of
// changes before it; a sync names what it did not take; the deadline ends a
// session as a stop does (the copy taken within the window after it, refused
// later and brought in by a proctor's reopening), and only the device the
// session is bound to is heard on any exam route.

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "tests/integration/monitoring_fixture.h"

namespace {

using montest::Ids;
using montest::json;
using montest::MonitoringTest;
using namespace std::chrono_literals;

class DeviceCopyTest : public MonitoringTest {
 protected:
  // The flusher writes once an hour: what the server holds is what reached
  // its memory, as between two flushes of a real room.
  static void SetUpTestSuite() { Suite("1h"); }
  static void Suite(const std::string& flush_interval) {
    StartSuite(flush_interval, {{"EXAM_DEADLINE_GRACE", "2s"}});
    schedule_ = 0;
  }

  // A student's request from a device ("" names none).
  static testsupport::HttpResponse On(std::uint64_t student, const std::string& device, const std::string& method,
                                      const std::string& path, const json& body = nullptr) {
    std::map<std::string, std::string> headers = {{"Content-Type", "application/json"}};
    if (!device.empty()) headers["X-Device-Id"] = device;
    auto client = Client(testsupport::StudentToken(student));
    return client.Request(method, path, body.is_null() ? "" : body.dump(), headers);
  }
  static std::string Route(std::uint64_t session, const std::string& what) {
    return "/api/student/exam/" + S(session) + "/" + what;
  }
  // An item of the device's copy: question `q` with its option `which`.
  static json Item(std::uint64_t q, std::size_t which, std::optional<std::uint64_t> revision) {
    json item = Answer(q, Options(q)[which]);
    if (revision) item["revision"] = *revision;
    return item;
  }
  static json Copy(std::initializer_list<json> items) { return json{{"answers", json::array_t(items)}}; }
  // An item given in a load's epoch.
  static json Given(std::uint64_t q, std::size_t which, std::uint64_t revision, std::uint64_t epoch) {
    json item = Item(q, which, revision);
    item["epoch"] = epoch;
    return item;
  }
  // A load of the runner on `device`: its epoch, and per question the answer
  // it shows ({option, revision, epoch}).
  struct Load {
    std::uint64_t epoch = 0;
    std::map<std::uint64_t, json> shown;
  };
  static Load LoadOn(std::uint64_t student, const std::string& device, std::uint64_t session) {
    auto r = On(student, device, "GET", Route(session, "init"));
    EXPECT_EQ(r.status, 200) << r.body;
    Load out;
    const json body = r.Json();
    out.epoch = body["data"]["session"]["epoch"].get<std::uint64_t>();
    for (const auto& item : body["data"]["questions"])
      out.shown[item["id"].get<std::uint64_t>()] =
          json{{"option", item["selected_option_id"]}, {"revision", item["revision"]}, {"epoch", item["epoch"]}};
    return out;
  }
  // The option the server holds for question `q` and its revision, as the
  // runner's load shows them (the live answers while the session runs).
  static std::pair<json, json> Held(std::uint64_t student, std::uint64_t session, std::uint64_t q) {
    auto r = On(student, Device(student), "GET", Route(session, "init"));
    EXPECT_EQ(r.status, 200) << r.body;
    const json body = r.Json();
    for (const auto& item : body["data"]["questions"])
      if (item["id"] == q) return {item["selected_option_id"], item["revision"]};
    return {nullptr, nullptr};
  }
  static std::string Device(std::uint64_t student) { return "DEV-" + S(student); }  // Begin's device
  static std::string Stored(std::uint64_t session) {
    return One("SELECT answers::text FROM exam_sessions WHERE id = " + S(session));
  }
  static bool ScoreIs(std::uint64_t session, int score) {
    const auto end = std::chrono::steady_clock::now() + 30s;
    const std::string sql = "SELECT count(*) FROM exam_sessions WHERE id = " + S(session) +
                            " AND status = 'finished' AND total_score = " + std::to_string(score) +
                            " AND NOT EXISTS (SELECT 1 FROM pending_scorings WHERE session_id = " + S(session) + ")";
    while (std::chrono::steady_clock::now() < end) {
      if (Count(sql) == 1) return true;
      std::this_thread::sleep_for(100ms);
    }
    return Count(sql) == 1;
  }
  struct Running {
    std::uint64_t student = 0, session = 0;
    Ids qs;
  };
  // A student's running session over four questions (the first option right),
  // started `minutes_ago` minutes ago on a 60-minute schedule; the server
  // holds the right answer of the first question when `first_held`.
  static Running Start(int minutes_ago = 1, bool first_held = false) {
    testsupport::ScheduleSpec spec;
    spec.duration_minutes = 60;
    if (!schedule_) schedule_ = GuruSchedule(GuruBank(4), spec);
    Running r;
    r.student = NewStudent(class_a_);
    r.session = Begin(r.student, schedule_, &r.qs);
    EXPECT_EQ(r.qs.size(), 4u);
    // Before the first sync reads the session into memory.
    Exec("UPDATE exam_sessions SET started_at = now() - interval '" + std::to_string(minutes_ago) +
         " minutes' WHERE id = " + S(r.session));
    if (first_held) {
      const json entry = {{"selected_option_id", Options(r.qs[0])[0]},
                          {"essay_answer", nullptr},
                          {"is_doubtful", false},
                          {"score_obtained", 0},
                          {"revision", 1}};
      Exec("UPDATE exam_sessions SET answers = jsonb_set(answers, '{" + S(r.qs[0]) + "}', '" + entry.dump() +
           "') WHERE id = " + S(r.session));
    }
    return r;
  }
  // The device `device` takes the session over: the proctor releases the
  // binding, the student starts on it.
  static void MoveTo(const Running& run, const std::string& device) {
    ASSERT_EQ(Admin().Post("/api/admin/monitoring/session/" + S(run.session) + "/reset-device", json::object()).status,
              200);
    const std::string route = "/api/student/exam/start/" + S(schedule_);
    auto r = On(run.student, device, "POST", route, json{{"device_id", device}});
    ASSERT_EQ(r.status, 200) << r.body;
  }
  static inline std::uint64_t schedule_ = 0;  // of this suite's database
};

TEST_F(DeviceCopyTest, TheDevicesLatestAnswerWinsWhileTheExamRunsAndAfterAStop) {
  auto run = Start();
  const auto q = run.qs[0];
  auto sync = [&](json copy) { return On(run.student, Device(run.student), "POST", Route(run.session, "sync"), copy); };

  // A wrong answer (revision 1), then the right one (revision 2).
  ASSERT_EQ(sync(Copy({Item(q, 1, 1)})).status, 200);
  ASSERT_EQ(sync(Copy({Item(q, 0, 2)})).status, 200);
  EXPECT_EQ(Held(run.student, run.session, q), std::make_pair(json(Options(q)[0]), json(2)));
  // The first request retried late changes nothing; neither does a tie.
  ASSERT_EQ(sync(Copy({Item(q, 1, 1)})).status, 200);
  ASSERT_EQ(sync(Copy({Item(q, 1, 2)})).status, 200);
  EXPECT_EQ(Held(run.student, run.session, q), std::make_pair(json(Options(q)[0]), json(2)));

  // Corrections the server never got before the stop: the second question
  // changed to the right answer (revision 3 over the 1 it holds), the third
  // answered for the first time.
  ASSERT_EQ(sync(Copy({Item(run.qs[1], 1, 1)})).status, 200);
  ASSERT_EQ(Admin().Post("/api/admin/monitoring/session/" + S(run.session) + "/force-stop", json::object()).status,
            200);
  ASSERT_TRUE(ScoreIs(run.session, 25)) << Stored(run.session);

  // The device's whole copy after the stop: the newer answers are taken and
  // scored, an older one is not, and what the server holds newer stays.
  auto r = sync(Copy({Item(q, 1, 1), Item(run.qs[1], 0, 3), Item(run.qs[2], 0, 1)}));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Json()["data"]["late_copy"], (json{{"stored", 2}, {"unchanged", 1}}));
  EXPECT_EQ(r.Json()["message"],
            "1 jawaban dari perangkat ini tidak dipakai: server tetap memakai jawaban yang sudah tersimpan untuk soal "
            "itu");
  EXPECT_TRUE(ScoreIs(run.session, 75)) << Stored(run.session);
  const json stored = json::parse(Stored(run.session));
  EXPECT_EQ(stored[S(q)]["selected_option_id"], Options(q)[0]);
  EXPECT_EQ(stored[S(run.qs[1])]["revision"], 3);

  // Sent again (the reply was lost): nothing changes.
  const std::string before = Stored(run.session);
  r = sync(Copy({Item(q, 0, 2), Item(run.qs[1], 0, 3), Item(run.qs[2], 0, 1)}));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Json()["data"]["late_copy"], (json{{"stored", 0}, {"unchanged", 0}}));
  EXPECT_EQ(r.Json()["message"], "Answers synced");
  EXPECT_EQ(Stored(run.session), before);
}

TEST_F(DeviceCopyTest, TheDeadlineEndsTheExamAsAStopDoes) {
  const std::string kTooLate = "Waktu ujian berakhir lebih dari 5 menit yang lalu; jawaban yang dikirim tidak disimpan";
  struct Case {
    const char* name;
    int started_minutes_ago;  // of a 60-minute exam
    const char* route;        // how the device's copy comes back
    long status;
  };
  const std::vector<Case> cases = {
      {"back a minute after the end: the finish takes the copy", 61, "finish", 200},
      {"back a minute after the end: the dashboard's sync takes it", 61, "sync", 200},
      {"back ten minutes after the end: refused", 70, "finish", 409},
      {"back ten minutes after the end, from the dashboard: refused", 70, "sync", 409},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One answer reached the server before the phone went offline, which is
    // back now that the time is over: the status check says so.
    auto run = Start(c.started_minutes_ago, true);
    auto r = On(run.student, Device(run.student), "GET", Route(run.session, "status"));
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.Json()["message"], "waktu ujian sudah berakhir");

    // Its whole copy: two more answers given before the end.
    const json copy = Copy({Item(run.qs[0], 0, 1), Item(run.qs[1], 0, 1), Item(run.qs[2], 0, 1)});
    json body = copy;
    body["is_timeout"] = true;
    r = On(run.student, Device(run.student), "POST", Route(run.session, c.route), body);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(One("SELECT status || '|' || exit_mode FROM exam_sessions WHERE id = " + S(run.session)),
              "finished|timeout");
    if (c.status == 200) {
      EXPECT_EQ(r.Json()["data"]["late_copy"], (json{{"stored", 2}, {"unchanged", 0}}));
      EXPECT_TRUE(ScoreIs(run.session, 75)) << Stored(run.session);
      continue;
    }
    // Refused with the reason and how many were not taken; the session ends
    // with what the server held, never "submitted".
    EXPECT_EQ(r.Json()["status"], "fail");
    EXPECT_EQ(r.Json()["message"], kTooLate);
    EXPECT_EQ(r.Json()["data"], (json{{"not_stored", 2}}));
    EXPECT_TRUE(ScoreIs(run.session, 25)) << Stored(run.session);
    // Again later (the result page, the dashboard): the same refusal.
    r = On(run.student, Device(run.student), "POST", Route(run.session, "sync"), copy);
    EXPECT_EQ(r.status, 409) << r.body;
    EXPECT_EQ(r.Json()["message"], kTooLate);

    // A proctor reopens the session: its next finish brings the copy in,
    // however long ago the time ran out. The reopened session has time again
    // (at least the grace), so the finish is the student's own, not a time-out.
    ASSERT_EQ(Admin().Post("/api/admin/monitoring/session/" + S(run.session) + "/reset", json::object()).status, 200);
    r = On(run.student, "", "POST", Route(run.session, "finish"), copy);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.Json()["data"]["late_copy"], (json{{"stored", 2}, {"unchanged", 0}}));
    EXPECT_TRUE(ScoreIs(run.session, 75)) << Stored(run.session);
  }
}

TEST_F(DeviceCopyTest, TheDeviceLockHoldsOnEveryRoute) {
  const std::string kLocked = "Ujian terkunci pada perangkat lain. Silakan hubungi pengawas untuk reset perangkat.";
  auto run = Start();
  const auto q = run.qs[0];
  ASSERT_EQ(On(run.student, Device(run.student), "POST", Route(run.session, "sync"), Copy({Item(q, 0, 1)})).status,
            200);

  // A second phone of the same student, and a request that names no device:
  // refused on every route with the start's sentence, and nothing either
  // sends is stored or finished.
  const json other_copy = Copy({Item(q, 1, 9), Item(run.qs[1], 1, 9)});
  struct Call {
    const char* method;
    const char* what;
  };
  for (const std::string device : {"PHONE-2", ""}) {
    for (const Call& rt : {Call{"GET", "init"}, Call{"GET", "status"}, Call{"POST", "sync"}, Call{"POST", "finish"}}) {
      SCOPED_TRACE(device + " " + rt.what);
      auto r = On(run.student, device, rt.method, Route(run.session, rt.what),
                  std::string(rt.method) == "POST" ? other_copy : json(nullptr));
      EXPECT_EQ(r.status, 409) << r.body;
      EXPECT_EQ(r.Json()["status"], "fail");
      EXPECT_EQ(r.Json()["message"], kLocked);
      EXPECT_EQ(r.Json()["data"], (json{{"device_locked", true}}));
    }
  }
  const std::string start_route =
      "/api/student/exam/start/" + One("SELECT schedule_id FROM exam_sessions WHERE id = " + S(run.session));
  auto start = On(run.student, "PHONE-2", "POST", start_route, json{{"device_id", "PHONE-2"}});
  EXPECT_EQ(start.status, 409) << start.body;
  EXPECT_EQ(start.Json()["message"], kLocked);
  EXPECT_EQ(Status(run.session), "ongoing");
  EXPECT_EQ(Held(run.student, run.session, q), std::make_pair(json(Options(q)[0]), json(1)));
  EXPECT_EQ(Held(run.student, run.session, run.qs[1]).first, nullptr);

  // The proctor releases the binding, the student starts on the second
  // phone: that one is heard now, and the first one no longer.
  ASSERT_EQ(Admin().Post("/api/admin/monitoring/session/" + S(run.session) + "/reset-device", json::object()).status,
            200);
  start = On(run.student, "PHONE-2", "POST", start_route, json{{"device_id", "PHONE-2"}});
  ASSERT_EQ(start.status, 200) << start.body;
  EXPECT_EQ(On(run.student, "PHONE-2", "POST", Route(run.session, "sync"), Copy({Item(q, 1, 2)})).status, 200);
  auto r = On(run.student, Device(run.student), "POST", Route(run.session, "sync"), Copy({Item(q, 2, 3)}));
  EXPECT_EQ(r.status, 409) << r.body;
  EXPECT_EQ(r.Json()["message"], kLocked);
  r = On(run.student, "PHONE-2", "GET", Route(run.session, "init"));
  ASSERT_EQ(r.status, 200) << r.body;
  const json payload = r.Json();
  for (const auto& item : payload["data"]["questions"]) {
    if (item["id"] == q) {
      EXPECT_EQ(item["selected_option_id"], Options(q)[1]);
    }
  }
}

TEST_F(DeviceCopyTest, ACopyWithoutRevisionsNeverErasesAnswersTheServerHolds) {
  // The device's copy holds its own answer to the first question and the
  // other three as it last saw them: blank, never touched there. Its runner
  // sent such questions without a revision (or with revision 0).
  struct Case {
    const char* name;
    bool other_phone;  // the other answers came from another phone (two device resets), else another tab
    json untouched;    // the revision of an untouched question in the copy
  };
  const std::vector<Case> cases = {
      {"another phone's answers, the first phone back after two device resets", true, nullptr},
      {"the same with the revision 0 the records use for none", true, 0},
      {"a newer tab's answers, the older tab finishing", false, nullptr},
      {"the same, revision 0", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = Start();
    const std::string first = Device(run.student), second = "PHONE-B-" + S(run.student);
    auto on = [&](const std::string& device, const char* what, const json& body) {
      return On(run.student, device, "POST", Route(run.session, what), body);
    };
    ASSERT_EQ(on(first, "sync", Copy({Item(run.qs[0], 0, 1)})).status, 200);
    const std::string other = c.other_phone ? second : first;
    if (c.other_phone) MoveTo(run, second);
    for (std::size_t i = 1; i < 4; ++i) {
      auto r = on(other, "sync", Copy({Item(run.qs[i], 0, 1)}));
      ASSERT_EQ(r.status, 200) << r.body;  // acknowledged
    }
    if (c.other_phone) MoveTo(run, first);

    json copy = Copy({Item(run.qs[0], 0, 1)});
    for (std::size_t i = 1; i < 4; ++i) {
      json blank = Answer(run.qs[i], 0);
      blank["option_id"] = nullptr;
      if (!c.untouched.is_null()) blank["revision"] = c.untouched;
      copy["answers"].push_back(blank);
    }
    // Sent as after a load, then with the finish: the others' answers stay.
    auto r = on(first, "sync", copy);
    ASSERT_EQ(r.status, 200) << r.body;
    for (std::size_t i = 1; i < 4; ++i)
      EXPECT_EQ(Held(run.student, run.session, run.qs[i]), std::make_pair(json(Options(run.qs[i])[0]), json(1))) << i;
    r = on(first, "finish", copy);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.Json()["message"], "Exam submitted successfully");
    EXPECT_TRUE(ScoreIs(run.session, 100)) << Stored(run.session);
    const json stored = json::parse(Stored(run.session));
    for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ(stored[S(run.qs[i])]["revision"], 1) << i;
  }
}

TEST_F(DeviceCopyTest, ALockedOutPageBlocksNothing) {
  // The student moved to another phone; the first one's page, left open,
  // reports its screen turned off three times.
  auto run = Start();
  const std::string second = "PHONE-B-" + S(run.student);
  MoveTo(run, second);
  for (int i = 0; i < 3; ++i) {
    auto r = On(run.student, Device(run.student), "POST", Route(run.session, "violation"), json{{"type", "tab_blur"}});
    EXPECT_EQ(r.status, 409) << r.body;
    EXPECT_EQ(r.Json()["data"], (json{{"device_locked", true}}));
  }
  EXPECT_EQ(Status(run.session), "ongoing");
  EXPECT_EQ(Count("SELECT count(*) FROM exam_violations WHERE session_id = " + S(run.session)), 0);
  // The phone she uses is heard.
  auto r = On(run.student, second, "POST", Route(run.session, "violation"), json{{"type", "tab_blur"}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Json()["data"]["violation_count"], 1);
}

TEST_F(DeviceCopyTest, ATimeOutFinishCountsOnlyOnceTheServersTimeIsOver) {
  struct Case {
    const char* name;
    int started_minutes_ago;  // of a 60-minute exam
    long status;
  };
  const std::vector<Case> cases = {
      {"a phone whose clock ran ten minutes ahead: the exam goes on", 51, 409},
      {"a minute early: the exam goes on", 59, 409},
      {"at the deadline: finished", 60, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = Start(c.started_minutes_ago);
    json body = Copy({Item(run.qs[0], 0, 1)});
    body["is_timeout"] = true;
    auto r = On(run.student, Device(run.student), "POST", Route(run.session, "finish"), body);
    EXPECT_EQ(r.status, c.status) << r.body;
    if (c.status == 200) {
      EXPECT_EQ(Status(run.session), "finished");
      continue;
    }
    EXPECT_EQ(r.Json()["message"], "Waktu ujian belum habis menurut server; ujian dilanjutkan");
    const int left = r.Json()["data"]["remaining_seconds"].get<int>();
    EXPECT_NEAR(left, (60 - c.started_minutes_ago) * 60, 5);
    EXPECT_EQ(Status(run.session), "ongoing");
    // The answers it carried are held like a sync's.
    EXPECT_EQ(Held(run.student, run.session, run.qs[0]), std::make_pair(json(Options(run.qs[0])[0]), json(1)));
  }
}

TEST_F(DeviceCopyTest, AnOlderDevicesOfflineAnswersNeverBeatTheNewDevicesAfterASecondReset) {
  auto run = Start();
  const std::string a = Device(run.student), b = "PHONE-B-" + S(run.student);
  auto sync = [&](const std::string& device, const json& copy) {
    return On(run.student, device, "POST", Route(run.session, "sync"), copy);
  };
  // Phone A answers the first question wrong (given in its load's epoch),
  // then goes offline, changes it three more times (right, wrong, right),
  // answers two more questions and dies: none of that reaches the server.
  const Load first = LoadOn(run.student, a, run.session);
  auto r = sync(a, Copy({Given(run.qs[0], 1, 1, first.epoch)}));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Json()["message"], "Answers synced");
  const json offline = Copy(
      {Given(run.qs[0], 0, 4, first.epoch), Given(run.qs[1], 0, 1, first.epoch), Given(run.qs[2], 1, 1, first.epoch)});

  // The proctor resets the device; phone B loads, changes the first question
  // twice (right, then wrong again) after the answer it was shown, and
  // answers the fourth.
  MoveTo(run, b);
  const Load second = LoadOn(run.student, b, run.session);
  EXPECT_GT(second.epoch, first.epoch);
  EXPECT_EQ(second.shown.at(run.qs[0]),
            (json{{"option", Options(run.qs[0])[1]}, {"revision", 1}, {"epoch", first.epoch}}));
  r = sync(b, Copy({Given(run.qs[0], 0, 1, second.epoch)}));
  ASSERT_EQ(r.status, 200) << r.body;
  r = sync(b, Copy({Given(run.qs[0], 1, 2, second.epoch), Given(run.qs[3], 0, 1, second.epoch)}));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Json()["message"], "Answers synced");
  EXPECT_FALSE(r.Json()["data"].contains("not_taken"));

  // A second reset: phone A is back, loads, and sends its whole old copy. Its
  // answer to the first question was given before B's load and is not taken
  // (named, with B's answer, as one of a later load), though it counts more
  // changes; the questions no one answered since are taken.
  MoveTo(run, a);
  const Load third = LoadOn(run.student, a, run.session);
  EXPECT_GT(third.epoch, second.epoch);
  r = sync(a, offline);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Json()["message"],
            "1 jawaban dari perangkat ini tidak dipakai: server tetap memakai jawaban yang sudah tersimpan untuk soal "
            "itu");
  EXPECT_EQ(r.Json()["data"]["not_taken"], (json::array({{{"question_id", run.qs[0]},
                                                          {"reason", "newer_load"},
                                                          {"answer",
                                                           {{"option_id", Options(run.qs[0])[1]},
                                                            {"essay_text", nullptr},
                                                            {"is_doubtful", false},
                                                            {"revision", 2},
                                                            {"epoch", second.epoch}}}}})));
  EXPECT_EQ(Held(run.student, run.session, run.qs[0]).first, Options(run.qs[0])[1]);
  EXPECT_EQ(Held(run.student, run.session, run.qs[1]).first, Options(run.qs[1])[0]);
  EXPECT_EQ(Held(run.student, run.session, run.qs[2]).first, Options(run.qs[2])[1]);
  EXPECT_EQ(Held(run.student, run.session, run.qs[3]).first, Options(run.qs[3])[0]);

  // Having seen B's answer, A changes it: given after it, it is taken.
  r = sync(a, Copy({Given(run.qs[0], 0, 3, second.epoch)}));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Json()["message"], "Answers synced");
  EXPECT_EQ(Held(run.student, run.session, run.qs[0]).first, Options(run.qs[0])[0]);
  // The finish carrying A's old copy again changes nothing of that.
  r = On(run.student, a, "POST", Route(run.session, "finish"), offline);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_TRUE(ScoreIs(run.session, 75)) << Stored(run.session);
}

TEST_F(DeviceCopyTest, TwoTabsOfOnePhoneAreOrderedByWhenEachAnswerWasGiven) {
  auto run = Start();
  const std::string phone = Device(run.student);
  const auto q = run.qs[0];
  auto sync = [&](const json& copy) { return On(run.student, phone, "POST", Route(run.session, "sync"), copy); };
  const Load older = LoadOn(run.student, phone, run.session);
  const Load newer = LoadOn(run.student, phone, run.session);
  ASSERT_GT(newer.epoch, older.epoch);

  // The older tab answers; the newer one, which never saw that answer,
  // answers later: the newer tab's answer is stored.
  ASSERT_EQ(sync(Copy({Given(q, 1, 1, older.epoch)})).status, 200);
  auto r = sync(Copy({Given(q, 0, 1, newer.epoch)}));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Json()["message"], "Answers synced");
  EXPECT_EQ(Held(run.student, run.session, q).first, Options(q)[0]);

  // The older tab changes it again without having seen the newer tab's: not
  // acknowledged as synced; the reply names it with the answer the server
  // holds, as one of a later load (the exam was opened in a newer tab),
  // nothing of it changes, and the other item is taken.
  r = sync(Copy({Given(q, 1, 2, older.epoch), Given(run.qs[1], 0, 1, older.epoch)}));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_NE(r.Json()["message"], "Answers synced");
  ASSERT_EQ(r.Json()["data"]["not_taken"].size(), 1u) << r.body;
  EXPECT_EQ(r.Json()["data"]["not_taken"][0]["question_id"], q);
  EXPECT_EQ(r.Json()["data"]["not_taken"][0]["reason"], "newer_load");
  EXPECT_EQ(r.Json()["data"]["not_taken"][0]["answer"]["option_id"], Options(q)[0]);
  EXPECT_EQ(Held(run.student, run.session, q).first, Options(q)[0]);
  EXPECT_EQ(Held(run.student, run.session, run.qs[1]).first, Options(run.qs[1])[0]);

  // Shown the newer tab's answer, the older tab answers over it: taken. A
  // late retry of the newer tab's first change is not.
  r = sync(Copy({Given(q, 1, 2, newer.epoch)}));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Json()["message"], "Answers synced");
  // It is overtaken by a later change of the same load, not by another tab.
  r = sync(Copy({Given(q, 0, 1, newer.epoch)}));
  EXPECT_EQ(r.Json()["data"]["not_taken"][0]["reason"], "newer");
  EXPECT_EQ(r.Json()["data"]["not_taken"][0]["answer"]["option_id"], Options(q)[1]);
  EXPECT_EQ(Held(run.student, run.session, q).first, Options(q)[1]);
}

// The flusher writes every 100 ms here: the row holds what was synced, as a
// few seconds into a real room.
class ChangeBackTest : public DeviceCopyTest {
 protected:
  static void SetUpTestSuite() { Suite("100ms"); }
};

TEST_F(ChangeBackTest, AChangeBackIsWrittenSoAStaleRetryCannotWinAfterAStop) {
  auto run = Start();
  const auto q = run.qs[0];
  auto sync = [&](json copy) { return On(run.student, Device(run.student), "POST", Route(run.session, "sync"), copy); };
  auto row_revision = [&] {
    const json stored = json::parse(Stored(run.session));
    return stored[S(q)].value("revision", 0);
  };
  auto wait_revision = [&](int revision) {
    for (int i = 0; i < 100 && row_revision() != revision; ++i) std::this_thread::sleep_for(50ms);
    return row_revision();
  };
  // The right answer at revision 1, written; then the wrong one (revision
  // 2, held up on the network) and the right one again (revision 3, which
  // arrives first).
  ASSERT_EQ(sync(Copy({Item(q, 0, 1)})).status, 200);
  ASSERT_EQ(wait_revision(1), 1);
  ASSERT_EQ(sync(Copy({Item(q, 0, 3)})).status, 200);
  EXPECT_EQ(wait_revision(3), 3) << "the change back reaches the row";

  // A stop, then the held-up revision 2 within the late window: the answer
  // the student gave last stays, and is scored.
  ASSERT_EQ(Admin().Post("/api/admin/monitoring/session/" + S(run.session) + "/force-stop", json::object()).status,
            200);
  auto r = sync(Copy({Item(q, 1, 2)}));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Json()["data"]["late_copy"], (json{{"stored", 0}, {"unchanged", 1}}));
  EXPECT_TRUE(ScoreIs(run.session, 25)) << Stored(run.session);
  const json stored = json::parse(Stored(run.session));
  EXPECT_EQ(stored[S(q)]["selected_option_id"], Options(q)[0]);
  EXPECT_EQ(stored[S(q)]["revision"], 3);
}

}  // namespace

namespace {

using montest::json;
using montest::MonitoringTest;
using namespace std::chrono_literals;

// A teacher corrects a question while the exam runs, and a restore brings the
// school's data back: what phones sent before still costs no other answer,
// and they learn of it in their next reply. The flusher writes every 100 ms.
class ChangedUnderTheExamTest : public MonitoringTest {
 protected:
  static void SetUpTestSuite() { StartSuite("100ms", {{"EXAM_DEADLINE_GRACE", "2s"}}); }

  static testsupport::HttpResponse On(std::uint64_t student, const std::string& method, const std::string& path,
                                      const json& body = nullptr) {
    auto client = StudentClient(student);
    return client.Request(method, path, body.is_null() ? "" : body.dump(), {{"Content-Type", "application/json"}});
  }
  static std::string Route(std::uint64_t session, const std::string& what) {
    return "/api/student/exam/" + S(session) + "/" + what;
  }
  static json Init(std::uint64_t student, std::uint64_t session) {
    auto r = On(student, "GET", Route(session, "init"));
    EXPECT_EQ(r.status, 200) << r.body;
    return r.Json()["data"];
  }
  static json QuestionOf(const json& payload, std::uint64_t id) {
    for (const auto& q : payload["questions"])
      if (q["id"] == id) return q;
    return nullptr;
  }
  static json Stored(std::uint64_t session) {
    return json::parse(One("SELECT answers::text FROM exam_sessions WHERE id = " + S(session)));
  }
  // The order the runner shows (its opaque ids), taken by the server and
  // written: the stored ids of the same order tell which opaque id is which.
  static std::map<std::uint64_t, std::uint64_t> RealIds(std::uint64_t student, std::uint64_t session,
                                                        std::uint64_t question, const json& payload,
                                                        std::uint64_t revision) {
    json shown = json::array();
    const json q = QuestionOf(payload, question);
    for (const auto& o : q["options"]) shown.push_back(o["id"]);
    json item = {{"question_id", question}, {"option_id", nullptr}, {"essay_text", shown.dump()},
                 {"is_doubtful", false},    {"revision", revision}, {"epoch", payload["session"]["epoch"]}};
    auto reply = On(student, "POST", Route(session, "sync"), json{{"answers", {item}}});
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_FALSE(reply.Json()["data"].contains("not_taken")) << reply.body;
    json real;
    for (int i = 0; i < 100; ++i) {
      // This very order, written (the row may still hold an earlier one).
      const json stored = Stored(session)[S(question)];
      const json entry = stored["essay_answer"];
      real = entry.is_string() ? json::parse(entry.get<std::string>()) : json::array();
      if (real.size() == shown.size() && stored.value("revision", json()) == revision &&
          stored.value("epoch", json()) == payload["session"]["epoch"])
        break;
      std::this_thread::sleep_for(50ms);
    }
    std::map<std::uint64_t, std::uint64_t> out;  // real -> opaque
    for (std::size_t i = 0; i < shown.size() && i < real.size(); ++i) out[real[i]] = shown[i];
    return out;
  }
  // The right order (ascending stored ids) in the runner's ids.
  static std::string RightOrder(const std::map<std::uint64_t, std::uint64_t>& real_to_opaque) {
    json order = json::array();
    for (const auto& [real, opaque] : real_to_opaque) order.push_back(opaque);
    return order.dump();
  }
  static bool ScoreIs(std::uint64_t session, double score) {
    for (int i = 0; i < 300; ++i) {
      if (Count("SELECT count(*) FROM exam_sessions WHERE id = " + S(session) +
                " AND status = 'finished' AND abs(total_score - " + std::to_string(score) +
                ") < 0.01 AND NOT EXISTS (SELECT 1 FROM pending_scorings WHERE session_id = " + S(session) + ")") == 1)
        return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }
};

TEST_F(ChangedUnderTheExamTest, ASortingQuestionCorrectedMidExamCostsNoOtherAnswer) {
  const auto bank = fx_->Bank();
  const auto sorting = fx_->Question(bank, "sorting", "Urutkan", {{"A"}, {"B"}, {"C"}, {"D"}});
  const auto mc = fx_->Questions(bank, "multiple_choice", 2);
  const auto schedule = GuruSchedule(bank);
  const auto student = NewStudent(class_a_);
  const auto session = Begin(student, schedule);
  ASSERT_NE(session, 0u);

  // The student sorts the question right and answers the first choice.
  const json first = Init(student, session);
  const std::uint64_t epoch = first["session"]["epoch"];
  const auto ids = RealIds(student, session, sorting, first, 1);
  ASSERT_EQ(ids.size(), 4u);
  auto item = [&](std::uint64_t q, json option, json text, std::uint64_t revision, std::uint64_t at) {
    return json{{"question_id", q},     {"option_id", option},  {"essay_text", text},
                {"is_doubtful", false}, {"revision", revision}, {"epoch", at}};
  };
  const json old_order = item(sorting, nullptr, RightOrder(ids), 2, epoch);
  auto r = On(student, "POST", Route(session, "sync"),
              json{{"answers", {old_order, item(mc[0], Options(mc[0])[0], nullptr, 1, epoch)}}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Json()["message"], "Answers synced");

  // The teacher rewrites the question: one item out, every other written
  // anew (new texts, new ids). The server restarts: its live copy is read
  // from the row again.
  auto put = Admin().Put("/api/admin/banks/questions/" + S(sorting),
                         {{"type", "sorting"},
                          {"content", "Urutkan"},
                          {"options", {{{"text", "A1"}}, {{"text", "B1"}}, {{"text", "D1"}}}}});
  ASSERT_EQ(put.status, 200) << put.body;
  ASSERT_EQ(Count("SELECT count(*) FROM question_options WHERE question_id = " + S(sorting) + " AND id IN (" +
                  [&] {
                    std::string list;
                    for (const auto& [real, _] : ids) list += (list.empty() ? "" : ",") + S(real);
                    return list;
                  }() +
                  ")"),
            0)
      << "the correction gave the options new ids";
  server_->Stop();
  ASSERT_TRUE(server_->Start()) << server_->Stderr();

  // The phone's whole copy comes back, with a new answer to the second
  // choice: stored; the old order names no option the question has, so it
  // alone is not taken, and the reply says so with the server's answer.
  r = On(student, "POST", Route(session, "sync"),
         json{{"answers",
               {old_order, item(mc[0], Options(mc[0])[0], nullptr, 1, epoch),
                item(mc[1], Options(mc[1])[1], nullptr, 1, epoch)}}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_NE(r.Json()["message"], "Answers synced");
  ASSERT_EQ(r.Json()["data"]["not_taken"].size(), 1u) << r.body;
  EXPECT_EQ(r.Json()["data"]["not_taken"][0]["question_id"], sorting);
  EXPECT_EQ(r.Json()["data"]["not_taken"][0]["reason"], "unreadable");
  EXPECT_EQ(r.Json()["data"]["not_taken"][0]["answer"]["essay_text"], "[]") << "only ids the question has";
  for (int i = 0; i < 100 && Stored(session)[S(mc[1])]["selected_option_id"].is_null(); ++i)
    std::this_thread::sleep_for(50ms);
  EXPECT_EQ(Stored(session)[S(mc[1])]["selected_option_id"], Options(mc[1])[1]);

  // The runner's payload hands out only the options the question has, and an
  // order of them is stored and scored, also on recalculation.
  const json second = Init(student, session);
  const json shown = QuestionOf(second, sorting);
  EXPECT_EQ(shown["options"].size(), 3u);
  EXPECT_EQ(shown["essay_answer"], "[]");
  const auto fresh = RealIds(student, session, sorting, second, 1);
  ASSERT_EQ(fresh.size(), 3u);
  const std::uint64_t now_epoch = second["session"]["epoch"];
  // An order naming an option the question no longer has beside the ones it
  // has is stored without it: named as trimmed, counted as no answer refused.
  json mixed = json::parse(RightOrder(fresh));
  mixed.push_back(ids.begin()->second);
  r = On(student, "POST", Route(session, "sync"),
         json{{"answers", {item(sorting, nullptr, mixed.dump(), 2, now_epoch)}}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Json()["message"], "Answers synced");
  ASSERT_EQ(r.Json()["data"]["not_taken"].size(), 1u) << r.body;
  EXPECT_EQ(r.Json()["data"]["not_taken"][0]["reason"], "trimmed");
  EXPECT_EQ(r.Json()["data"]["not_taken"][0]["answer"]["essay_text"], RightOrder(fresh));
  r = On(student, "POST", Route(session, "finish"),
         json{{"answers",
               {old_order, item(sorting, nullptr, RightOrder(fresh), 3, now_epoch),
                item(mc[0], Options(mc[0])[0], nullptr, 1, epoch)}}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_TRUE(ScoreIs(session, 66.67)) << Stored(session).dump();
  auto recalc = Admin().Post("/api/admin/schedules/" + S(schedule) + "/recalculate-scores", json::object());
  ASSERT_EQ(recalc.status, 200) << recalc.body;
  EXPECT_TRUE(ScoreIs(session, 66.67)) << Stored(session).dump();
}

TEST_F(ChangedUnderTheExamTest, ARestoreTakesTheRunningPhonesBackAndTellsThem) {
  const auto bank = GuruBank(3);
  const auto schedule = GuruSchedule(bank);
  const auto student = NewStudent(class_a_), finisher = NewStudent(class_a_);
  Ids qs, fqs;
  const auto session = Begin(student, schedule, &qs);
  const auto finished = Begin(finisher, schedule, &fqs);
  ASSERT_EQ(qs.size(), 3u);
  const json first = Init(student, session);
  const std::uint64_t epoch = first["session"]["epoch"];
  auto item = [&](std::uint64_t q, std::size_t which, std::uint64_t revision) {
    json i = Answer(q, Options(q)[which]);
    i["revision"] = revision;
    i["epoch"] = epoch;
    return i;
  };
  auto sync = [&](json items) { return On(student, "POST", Route(session, "sync"), json{{"answers", items}}); };

  // At the backup the student has answered the first question.
  ASSERT_EQ(sync({item(qs[0], 0, 1)}).status, 200);
  auto backup = Admin().Get("/api/admin/backup/export");
  ASSERT_EQ(backup.status, 200) << backup.body;

  // The exam goes on: the first answer changed, the second given, both
  // acknowledged; the other student finishes.
  ASSERT_EQ(sync({item(qs[0], 1, 2), item(qs[1], 0, 1)}).Json()["message"], "Answers synced");
  ASSERT_EQ(On(finisher, "POST", Route(finished, "finish"), json::object()).status, 200);
  EXPECT_EQ(On(student, "GET", Route(session, "status")).Json()["data"].contains("restored_epoch"), false);

  // The administrator restores the backup.
  auto restore = Admin().PostMultipart("/api/admin/backup/import",
                                       {{"backup_file", backup.body, "cadangan.zorva", "application/zip"}});
  ASSERT_EQ(restore.status, 200) << restore.body;

  // The phone's next reply says so: a restore after its load.
  auto status = On(student, "GET", Route(session, "status"));
  ASSERT_EQ(status.status, 200) << status.body;
  ASSERT_TRUE(status.Json()["data"].contains("restored_epoch")) << status.body;
  EXPECT_GT(status.Json()["data"]["restored_epoch"].get<std::uint64_t>(), epoch);

  // What it sends from before it learned of the restore does not win over
  // the restore's answers: each item is named with the restored answer.
  auto r = sync({item(qs[0], 1, 2), item(qs[1], 0, 1), item(qs[2], 0, 1)});
  ASSERT_EQ(r.status, 200) << r.body;
  const json not_taken = r.Json()["data"]["not_taken"];
  ASSERT_EQ(not_taken.size(), 3u) << r.body;
  EXPECT_EQ(not_taken[0]["answer"]["option_id"], Options(qs[0])[0]);
  EXPECT_EQ(not_taken[1]["answer"]["option_id"], nullptr);

  // Loaded again, the runner shows the restore's answers and gives its own
  // after them.
  const json again = Init(student, session);
  const std::uint64_t later = again["session"]["epoch"];
  EXPECT_GT(later, status.Json()["data"]["restored_epoch"].get<std::uint64_t>());
  EXPECT_EQ(QuestionOf(again, qs[0])["selected_option_id"], Options(qs[0])[0]);
  EXPECT_EQ(QuestionOf(again, qs[1])["selected_option_id"], nullptr);
  json next = item(qs[1], 1, 1);
  next["epoch"] = later;
  r = sync({next});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Json()["message"], "Answers synced");
  EXPECT_EQ(QuestionOf(Init(student, session), qs[1])["selected_option_id"], Options(qs[1])[1]);

  // The other student's finish came after the backup: the restore took it
  // back, and his result page says the restore reopened it, not a proctor.
  auto result = StudentClient(finisher).Get(Route(finished, "result"));
  ASSERT_EQ(result.status, 200) << result.body;
  EXPECT_EQ(result.Json()["data"]["status"], "ongoing");
  EXPECT_EQ(result.Json()["data"]["reopened_by"], "restore");
}

// A question the teacher corrects while the exam runs, by moving an option
// (a moved option gets a new id: ascending id is the stored order) and
// fixing its key. A page loaded before the correction and one loaded after
// it answer in the corrected form: each answer is stored whole and scored
// right, also on recalculation.
TEST_F(ChangedUnderTheExamTest, AQuestionCorrectedMidExamScoresTheCorrectedAnswerRight) {
  struct Case {
    const char* name;
    std::string type;
    std::vector<testsupport::OptionSpec> stored;
    std::vector<std::size_t> order;  // the stored options in the corrected order
    // The corrected options in that order as the editor sends them (with
    // their ids), and the request's other members.
    std::function<json(const Ids& old)> options;
    json extra;
    // The right answer as a sync item on a page that knows stored option i
    // as id_of(i).
    std::function<json(std::function<std::uint64_t(std::size_t)> id_of)> right;
  };
  auto with_ids = [](std::vector<std::pair<std::uint64_t, json>> sent) {
    json out = json::array();
    for (auto& [id, o] : sent) {
      o["id"] = id;
      out.push_back(o);
    }
    return out;
  };
  const std::vector<Case> cases = {
      // The teacher had B and C the wrong way round.
      {"sorting",
       "sorting",
       {{"A"}, {"B"}, {"C"}, {"D"}},
       {0, 2, 1, 3},
       [&](const Ids& old) {
         return with_ids({{old[0], {{"text", "A"}}},
                          {old[2], {{"text", "C"}}},
                          {old[1], {{"text", "B"}}},
                          {old[3], {{"text", "D"}}}});
       },
       json::object(),
       [](auto id_of) {
         return json{{"essay_text", json{id_of(0), id_of(2), id_of(1), id_of(3)}.dump()}};
       }},
      // The same from a client that sends no option ids: options are known
      // again by their unchanged texts.
      {"sorting, sent without ids",
       "sorting",
       {{"A"}, {"B"}, {"C"}, {"D"}},
       {0, 2, 1, 3},
       [](const Ids&) {
         return json{{{"text", "A"}}, {{"text", "C"}}, {{"text", "B"}}, {{"text", "D"}}};
       },
       json::object(),
       [](auto id_of) {
         return json{{"essay_text", json{id_of(0), id_of(2), id_of(1), id_of(3)}.dump()}};
       }},
      // The second premise had a wrong answer; the teacher moves it last.
      {"matching",
       "matching",
       {{"Ibu kota Jawa Barat", "Bandung"}, {"Ibu kota Jawa Timur", "Semarang"}, {"Ibu kota Bali", "Denpasar"}},
       {0, 2, 1},
       [&](const Ids& old) {
         return with_ids({{old[0], {{"text", "Ibu kota Jawa Barat"}, {"pair", "Bandung"}}},
                          {old[2], {{"text", "Ibu kota Bali"}, {"pair", "Denpasar"}}},
                          {old[1], {{"text", "Ibu kota Jawa Timur"}, {"pair", "Surabaya"}}}});
       },
       json::object(),
       [](auto id_of) {
         return json{{"essay_text", json{{std::to_string(id_of(0)), "Bandung"},
                                         {std::to_string(id_of(1)), "Surabaya"},
                                         {std::to_string(id_of(2)), "Denpasar"}}
                                        .dump()}};
       }},
      // The key named A; the right option B moves last and becomes the key.
      {"multiple choice",
       "multiple_choice",
       {{"3", "", true}, {"4"}, {"5"}},
       {0, 2, 1},
       [&](const Ids& old) {
         return with_ids({{old[0], {{"text", "3"}}}, {old[2], {{"text", "5"}}}, {old[1], {{"text", "4"}}}});
       },
       json{{"correct_option_index", "2"}},
       [](auto id_of) {
         return json{{"option_id", id_of(1)}};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto bank = fx_->Bank();
    const auto q = fx_->Question(bank, c.type, "Soal", c.stored);
    const auto schedule = GuruSchedule(bank);
    const auto before = NewStudent(class_a_), after = NewStudent(class_b_);
    const auto s_before = Begin(before, schedule), s_after = Begin(after, schedule);
    ASSERT_NE(s_before, 0u);
    ASSERT_NE(s_after, 0u);
    const Ids old = Options(q);

    // Both pages are loaded; each answers once before the correction.
    const json page_before = Init(before, s_before);
    json page_after = Init(after, s_after);
    const bool sorting = c.type == "sorting";
    std::map<std::uint64_t, std::uint64_t> shown_before;  // stored id -> the page's id
    if (sorting) {
      shown_before = RealIds(before, s_before, q, page_before, 1);
      ASSERT_EQ(shown_before.size(), old.size()) << page_before.dump();
      ASSERT_EQ(RealIds(after, s_after, q, page_after, 1).size(), old.size());
    } else {
      for (auto id : old) shown_before[id] = id;
    }

    json body = c.extra;
    body["type"] = c.type;
    body["content"] = "Soal";
    body["options"] = c.options(old);
    auto put = Admin().Put("/api/admin/banks/questions/" + S(q), body);
    ASSERT_EQ(put.status, 200) << put.body;
    const Ids now = Options(q);
    ASSERT_EQ(now.size(), old.size());
    EXPECT_EQ(now[0], old[0]) << "an option left where it was keeps its id";
    std::map<std::size_t, std::uint64_t> new_id;  // stored option i -> its id now
    for (std::size_t k = 0; k < c.order.size(); ++k) new_id[c.order[k]] = now[k];
    EXPECT_NE(new_id[c.order.back()], old[c.order.back()]) << "the moved option has a new id";

    // The page loaded before answers in the corrected form with the ids it
    // was given; the other page is loaded again and does the same.
    json item = c.right([&](std::size_t i) { return shown_before.at(old[i]); });
    item["question_id"] = q;
    item["is_doubtful"] = false;
    item["revision"] = 5;
    item["epoch"] = page_before["session"]["epoch"];
    auto r = On(before, "POST", Route(s_before, "sync"), json{{"answers", {item}}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.Json()["message"], "Answers synced") << r.body;
    EXPECT_FALSE(r.Json()["data"].contains("not_taken")) << r.body;

    page_after = Init(after, s_after);
    std::map<std::uint64_t, std::uint64_t> shown_after;
    if (sorting) {
      EXPECT_EQ(QuestionOf(page_after, q)["options"].size(), old.size());
      shown_after = RealIds(after, s_after, q, page_after, 1);
    } else {
      for (auto id : now) shown_after[id] = id;
    }
    ASSERT_EQ(shown_after.size(), old.size());
    json again = c.right([&](std::size_t i) { return shown_after.at(new_id[i]); });
    again["question_id"] = q;
    again["is_doubtful"] = false;
    again["revision"] = 5;
    again["epoch"] = page_after["session"]["epoch"];
    r = On(after, "POST", Route(s_after, "sync"), json{{"answers", {again}}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.Json()["message"], "Answers synced") << r.body;
    EXPECT_FALSE(r.Json()["data"].contains("not_taken")) << r.body;

    // Each finishes with its whole copy: scored right, and so on recalculation.
    ASSERT_EQ(On(before, "POST", Route(s_before, "finish"), json{{"answers", {item}}}).status, 200);
    ASSERT_EQ(On(after, "POST", Route(s_after, "finish"), json{{"answers", {again}}}).status, 200);
    EXPECT_TRUE(ScoreIs(s_before, 100)) << Stored(s_before).dump();
    EXPECT_TRUE(ScoreIs(s_after, 100)) << Stored(s_after).dump();
    auto recalc = Admin().Post("/api/admin/schedules/" + S(schedule) + "/recalculate-scores", json::object());
    ASSERT_EQ(recalc.status, 200) << recalc.body;
    EXPECT_TRUE(ScoreIs(s_before, 100)) << Stored(s_before).dump();
    EXPECT_TRUE(ScoreIs(s_after, 100)) << Stored(s_after).dump();
  }
}

// A running schedule made longer reaches every session of it: those held
// in memory and those read later keep the new deadline, the sweep leaves
// them running past the old one, and the runner's time follows.
class LongerExamTest : public ChangedUnderTheExamTest {
 protected:
  static void SetUpTestSuite() {
    StartSuite("100ms", {{"EXAM_DEADLINE_GRACE", "1s"}, {"EXAM_DEADLINE_SWEEP", "200ms"}});
  }
  // A schedule time as the form sends it.
  static std::string FormTime(std::uint64_t schedule, const std::string& column, const std::string& shift = "0s") {
    return One("SELECT to_char((" + column + " + interval '" + shift +
               "') AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"') FROM schedules WHERE id = " + S(schedule));
  }
};

TEST_F(LongerExamTest, ARunningScheduleMadeLongerIsLongerForEverySession) {
  struct Case {
    const char* name;
    testsupport::ScheduleSpec spec;
    // The form's changes: duration, and how far the end moves.
    int duration_minutes;
    std::string end_shift;
  };
  // The old deadlines are 20 seconds away: a minute's exam started 40
  // seconds ago, and a strict end.
  testsupport::ScheduleSpec one_minute;
  one_minute.duration_minutes = 1;
  testsupport::ScheduleSpec strict_end;
  strict_end.strict_end_time = true;
  strict_end.end = "now() + interval '20 seconds'";
  const std::vector<Case> cases = {
      {"duration 1 -> 90 minutes", one_minute, 90, "0s"},
      {"strict end 2 hours later", strict_end, 90, "2 hours"},
  };
  struct Running {
    std::uint64_t schedule, held_student, held, cold_student, cold;
  };
  std::vector<Running> runs;
  for (const auto& c : cases) {
    const auto bank = GuruBank(1);
    const auto schedule = GuruSchedule(bank, c.spec);
    const auto a = NewStudent(class_a_), b = NewStudent(class_b_);
    const auto held = Begin(a, schedule), cold = Begin(b, schedule);
    ASSERT_NE(held, 0u);
    ASSERT_NE(cold, 0u);
    Exec("UPDATE exam_sessions SET started_at = now() - interval '40 seconds' WHERE id IN (" + S(held) + ", " +
         S(cold) + ")");
    runs.push_back({schedule, a, held, b, cold});
  }
  // Read again from the rows: one session of each schedule is held in
  // memory with its old deadline, the other is not touched until after.
  server_->Stop();
  ASSERT_TRUE(server_->Start()) << server_->Stderr();
  for (const auto& run : runs) {
    auto r = On(run.held_student, "GET", Route(run.held, "status"));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_LE(r.Json()["data"]["remaining_seconds"].get<std::int64_t>(), 20) << r.body;
  }
  const std::string old_deadline =
      One("SELECT min(LEAST(es.started_at + interval '1 minute', s.end_datetime))::text "
          "FROM exam_sessions es JOIN schedules s ON s.id = es.schedule_id WHERE es.id IN (" +
          S(runs[0].held) + ", " + S(runs[1].held) + ")");

  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    const auto& run = runs[i];
    json body = {{"title", "Ujian diperpanjang"},
                 {"start_datetime", FormTime(run.schedule, "start_datetime")},
                 {"end_datetime", FormTime(run.schedule, "end_datetime", c.end_shift)},
                 {"duration_minutes", c.duration_minutes},
                 {"type_order", "[]"},
                 {"is_active", true},
                 {"show_result", true},
                 {"strict_end_time", c.spec.strict_end_time},
                 {"bank_ids", {Id("SELECT bank_id FROM schedule_banks WHERE schedule_id = " + S(run.schedule))}},
                 {"group_ids", {class_a_, class_b_}}};
    auto r = Admin().Put("/api/admin/schedules/" + S(run.schedule), body);
    ASSERT_EQ(r.status, 200) << c.name << ": " << r.body;
  }

  // Past the old deadline, its grace and several sweeps.
  for (int i = 0; i < 400 && Count("SELECT count(*) WHERE now() > '" + old_deadline +
                                   "'::timestamptz + interval '3 seconds'") == 0;
       ++i)
    std::this_thread::sleep_for(100ms);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const auto& run = runs[i];
    EXPECT_EQ(Status(run.held), "ongoing");
    EXPECT_EQ(Status(run.cold), "ongoing");
    // The runner's time (each reply it reads) follows the new deadline.
    for (auto [student, session] : {std::pair{run.held_student, run.held}, std::pair{run.cold_student, run.cold}}) {
      auto status = On(student, "GET", Route(session, "status"));
      ASSERT_EQ(status.status, 200) << status.body;
      EXPECT_EQ(status.Json()["data"]["status"], "ongoing");
      EXPECT_GT(status.Json()["data"]["remaining_seconds"].get<std::int64_t>(), 80 * 60) << status.body;
      auto sync = On(student, "POST", Route(session, "sync"), json{{"answers", json::array()}});
      ASSERT_EQ(sync.status, 200) << sync.body;
      EXPECT_GT(sync.Json()["data"]["remaining_seconds"].get<std::int64_t>(), 80 * 60) << sync.body;
    }
  }
}

}  // namespace
