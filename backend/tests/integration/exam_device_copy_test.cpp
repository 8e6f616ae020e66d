// The device's copy of the answers against what the server holds: per
// question the answer of the latest revision wins (in a running session and
// in a copy arriving after a stop), the deadline ends a session as a stop
// does (the copy taken within the window after it, refused later and brought
// in by a proctor's reopening), and only the device the session is bound to
// is heard on any exam route.

#include <gtest/gtest.h>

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
    // however long ago the time ran out.
    ASSERT_EQ(Admin().Post("/api/admin/monitoring/session/" + S(run.session) + "/reset", json::object()).status, 200);
    r = On(run.student, "", "POST", Route(run.session, "finish"), body);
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
