// Starting an exam through the running server: the device rules and start
// checks in their order, enrolment, the exam token, attempts, device binding,
// resumption and parallel starts.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "tests/support/exam_fixture.h"
#include "tests/support/live_server.h"
#include "tests/support/sql.h"

namespace {

using nlohmann::json;
using testsupport::ExamFixture;
using testsupport::ScheduleSpec;

// Drives the student start route of the running server and checks, through responses and database
// rows, the order of its refusals and its device and browser rules. It also covers enrolment, the
// exam token and its throttle, attempt limits, device binding, resumption and concurrent starts. A
// suite-wide ExamFixture holds two classes and one bank, and each test makes its own students and
// schedules, so tests share rows but never a student. Settings a test changes are put back in
// TearDown; kDesktopUA is the default agent and is not caught by the mobile block.
constexpr const char* kDesktopUA = "Mozilla/5.0 (X11; Linux x86_64) Chrome/120.0";

// Helpers are static so the lambdas in the case tables can call them without capturing the
// fixture.
class ExamStartTest : public testsupport::LiveServerTest {
 protected:
  // Built once per suite after the live server is up; every test reuses these classes and the
  // bank, so no test should change them.
  static void SetUpTestSuite() {
    LiveServerTest::SetUpTestSuite();
    fx_ = new ExamFixture(*db_, server_);
    cls_ = fx_->Group("XII IPA 1");
    other_cls_ = fx_->Group("XII IPS 1");
    bank_ = fx_->Bank();
    fx_->Questions(bank_, "multiple_choice", 2);
  }
  static void TearDownTestSuite() {
    delete fx_;
    fx_ = nullptr;
    LiveServerTest::TearDownTestSuite();
  }
  // Put back after every test, because a failed test that left the mobile block or a browser list
  // on would refuse starts in every later test.
  void TearDown() override {
    fx_->Setting("cbt_block_mobile", "0");
    fx_->Setting("cbt_allowed_browser", "");
  }

  // A rising counter makes each student code unique across the suite (ST1, ST2, ...); cls may be
  // empty for a student without a class.
  static std::uint64_t NewStudent(std::optional<std::uint64_t> cls, const std::string& religion = "") {
    static int n = 0;
    return fx_->Student("ST" + std::to_string(++n), cls, religion);
  }
  // Fills in the shared bank and, for group-targeted schedules only, the first class; a
  // student-targeted spec keeps the groups it was given.
  static std::uint64_t NewSchedule(ScheduleSpec spec = {}) {
    if (spec.banks.empty()) spec.banks = {bank_};
    if (spec.groups.empty() && spec.target_type == "group") spec.groups = {cls_};
    return fx_->Schedule(spec);
  }
  // Sends the start with a chosen user agent and X-Forwarded-For, which the server records as
  // ip_address; a null body goes out as an empty body. Taking the schedule as text lets a case
  // send a non-numeric id or a query string.
  static testsupport::HttpResponse Start(std::uint64_t student, const std::string& schedule, const json& body = {},
                                         const std::string& ua = kDesktopUA, const std::string& ip = "10.0.0.5") {
    auto c = Client(testsupport::StudentToken(student));
    return c.Request("POST", "/api/student/exam/start/" + schedule, body.is_null() ? "" : body.dump(),
                     {{"Content-Type", "application/json"}, {"User-Agent", ua}, {"X-Forwarded-For", ip}});
  }
  static testsupport::HttpResponse Start(std::uint64_t student, std::uint64_t schedule, const json& body = {},
                                         const std::string& ua = kDesktopUA, const std::string& ip = "10.0.0.5") {
    return Start(student, std::to_string(schedule), body, ua, ip);
  }
  static std::string One(const std::string& sql) { return testsupport::One(*db_, sql); }
  static long long Count(const std::string& sql) { return testsupport::Count(*db_, sql); }

  static ExamFixture* fx_;
  static std::uint64_t cls_, other_cls_, bank_;
};
ExamFixture* ExamStartTest::fx_ = nullptr;
std::uint64_t ExamStartTest::cls_ = 0;
std::uint64_t ExamStartTest::other_cls_ = 0;
std::uint64_t ExamStartTest::bank_ = 0;

// Each case adds conditions a later check would also refuse, to pin the order. The not-yet-open
// schedule also filters on religion and asks for a token, yet the time message wins. The closed
// one also filters on religion, and the religion case also asks for a token. Every refusal is 403,
// except the non-numeric id at 400.
TEST_F(ExamStartTest, RefusalsInTheirOrderWithTextAndCode) {
  struct Case {
    const char* name;
    std::function<std::pair<std::uint64_t, std::string>()> setup;  // student, schedule path value
    int status;
    const char* envelope;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"path id not a number", [] { return std::make_pair(NewStudent(cls_), std::string("abc")); }, 400, "fail",
       "ID Jadwal tidak valid"},
      {"schedule missing", [] { return std::make_pair(NewStudent(cls_), std::string("999999")); }, 403, "fail",
       "schedule not found"},
      {"switched off",
       [] {
         ScheduleSpec s;
         s.is_active = false;
         return std::make_pair(NewStudent(cls_), std::to_string(NewSchedule(s)));
       },
       403, "fail", "Access denied"},
      {"archived",
       [] {
         ScheduleSpec s;
         s.is_archived = true;
         return std::make_pair(NewStudent(cls_), std::to_string(NewSchedule(s)));
       },
       403, "fail", "Access denied"},
      {"another class", [] { return std::make_pair(NewStudent(other_cls_), std::to_string(NewSchedule())); }, 403,
       "fail", "Access denied"},
      {"a student without a class",
       [] { return std::make_pair(NewStudent(std::nullopt), std::to_string(NewSchedule())); }, 403, "fail",
       "Access denied"},
      {"chosen students, no participant row",
       [] {
         ScheduleSpec s;
         s.target_type = "student";
         s.groups = {cls_};  // the class of the chosen students is linked too
         return std::make_pair(NewStudent(cls_), std::to_string(NewSchedule(s)));
       },
       403, "fail", "Access denied"},
      {"not yet open (before the later checks)",
       [] {
         ScheduleSpec s;
         s.start = "now() + interval '1 hour'";
         s.end = "now() + interval '3 hours'";
         s.target_religion = "HINDU";
         s.use_token = true;
         return std::make_pair(NewStudent(cls_), std::to_string(NewSchedule(s)));
       },
       403, "fail", "ujian belum dimulai"},
      {"closed with a strict end",
       [] {
         ScheduleSpec s;
         s.start = "now() - interval '3 hours'";
         s.end = "now() - interval '1 minute'";
         s.strict_end_time = true;
         s.target_religion = "HINDU";
         return std::make_pair(NewStudent(cls_), std::to_string(NewSchedule(s)));
       },
       403, "fail", "waktu ujian sudah berakhir"},
      {"religion filter",
       [] {
         ScheduleSpec s;
         s.target_religion = "ISLAM";
         s.use_token = true;
         return std::make_pair(NewStudent(cls_, "Kristen"), std::to_string(NewSchedule(s)));
       },
       403, "fail", "ujian ini dikhususkan untuk siswa beragama ISLAM"},
      {"religion filter, empty religion",
       [] {
         ScheduleSpec s;
         s.target_religion = "ISLAM";
         return std::make_pair(NewStudent(cls_, ""), std::to_string(NewSchedule(s)));
       },
       403, "fail", "ujian ini dikhususkan untuk siswa beragama ISLAM"},
      {"token asked for",
       [] {
         ScheduleSpec s;
         s.use_token = true;
         return std::make_pair(NewStudent(cls_), std::to_string(NewSchedule(s)));
       },
       403, "fail", "Token required"},
  };
  for (const auto& c : cases) {
    auto [student, schedule] = c.setup();
    // A device id is always sent, so no refusal here comes from a missing device.
    auto res = Start(student, schedule, {{"device_id", "DEV-A"}});
    EXPECT_EQ(res.status, c.status) << c.name << ": " << res.body;
    auto j = res.Json();
    EXPECT_EQ(j["status"], c.envelope) << c.name;
    EXPECT_EQ(j["message"], c.message) << c.name;
    EXPECT_EQ(Count("SELECT count(*) FROM exam_sessions WHERE student_id = " + std::to_string(student)), 0)
        << c.name << ": a refused start changes nothing";
  }
}

TEST_F(ExamStartTest, DeviceRulesComeFirst) {
  auto sch = NewSchedule();
  auto st = NewStudent(cls_);
  fx_->Setting("cbt_block_mobile", "1");
  // 999999 names no schedule, yet the mobile message comes back, so the device rules run before
  // the schedule is looked up.
  auto res = Start(st, 999999, {}, "Mozilla/5.0 (Linux; Android 13) Mobile Safari");
  EXPECT_EQ(res.status, 403);
  EXPECT_EQ(res.Json()["message"], "akses melalui hp/tablet diblokir untuk ujian ini");
  fx_->Setting("cbt_block_mobile", "0");

  // A desktop agent matching no entry is refused; below, an agent containing an entry in other
  // letter case passes, so entries match ignoring case.
  fx_->Setting("cbt_allowed_browser", "ZorvaBrowser, SafeExam");
  res = Start(st, sch, {}, kDesktopUA);
  EXPECT_EQ(res.status, 403);
  EXPECT_EQ(res.Json()["message"], "ujian ini wajib menggunakan aplikasi resmi");
  res = Start(st, sch, {{"device_id", "D1"}}, "Mozilla/5.0 safeexam/3.1");
  EXPECT_EQ(res.status, 200) << res.body;

  fx_->Setting("cbt_allowed_browser", "ZorvaBrowser,");  // a trailing comma admits every agent
  res = Start(NewStudent(cls_), sch, {{"device_id", "D2"}}, kDesktopUA);
  EXPECT_EQ(res.status, 200) << res.body;
}

TEST_F(ExamStartTest, StartCreatesTheSessionRecordAndEnrolsClassMembers) {
  auto sch = NewSchedule();
  auto st = NewStudent(cls_);
  // The body key is in capitals and still becomes the session's device_id.
  auto res = Start(st, sch, {{"DEVICE_ID", "LAB-PC-07"}});
  ASSERT_EQ(res.status, 200) << res.body;
  auto j = res.Json();
  EXPECT_EQ(j["status"], "success");
  EXPECT_EQ(j["message"], "Exam started");
  const auto& s = j["data"];
  EXPECT_EQ(s["schedule_id"], sch);
  EXPECT_EQ(s["student_id"], st);
  EXPECT_EQ(s["status"], "ongoing");
  EXPECT_EQ(s["device_id"], "LAB-PC-07");
  // The address is the X-Forwarded-For value that Start sends.
  EXPECT_EQ(s["ip_address"], "10.0.0.5");
  EXPECT_EQ(s["user_agent"], kDesktopUA);
  // A new session holds answers and question_sequence as JSON text, an empty object and an empty
  // array.
  EXPECT_EQ(s["answers"], "{}");
  EXPECT_EQ(s["question_sequence"], "[]");
  EXPECT_TRUE(s["started_at"].is_string());
  // A student of a linked class without a participant row gets one.
  EXPECT_EQ(Count("SELECT count(*) FROM exam_participants WHERE status = 'not_started' AND schedule_id = " +
                  std::to_string(sch) + " AND student_id = " + std::to_string(st)),
            1);

  // The device id may come in the query instead.
  auto st2 = NewStudent(cls_);
  // The body is a JSON string, not an object, so the device id can only come from the query.
  res = Start(st2, std::to_string(sch) + "?device_id=FROM-QUERY", json("not an object"));
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.Json()["data"]["device_id"], "FROM-QUERY");
}

// A student-targeted schedule admits by participant row alone. The classless student with a row
// gets in, while a classmate in the linked class without one is refused.
TEST_F(ExamStartTest, ChosenStudentsNeedTheirParticipantRow) {
  ScheduleSpec spec;
  spec.target_type = "student";
  spec.groups = {cls_};
  auto sch = NewSchedule(spec);
  auto chosen = NewStudent(cls_);
  auto classmate = NewStudent(cls_);
  auto classless = NewStudent(std::nullopt);
  fx_->Participant(sch, chosen);
  fx_->Participant(sch, classless);
  EXPECT_EQ(Start(chosen, sch, {{"device_id", "A"}}).status, 200);
  EXPECT_EQ(Start(classless, sch, {{"device_id", "B"}}).status, 200);
  auto res = Start(classmate, sch, {{"device_id", "C"}});
  EXPECT_EQ(res.status, 403);
  EXPECT_EQ(res.Json()["message"], "Access denied");
}

TEST_F(ExamStartTest, ReligionAllAndCaseAreIgnored) {
  // ALL in either case, or an empty target, admits a student of any religion.
  for (const char* target : {"ALL", "all", ""}) {
    ScheduleSpec s;
    s.target_religion = target;
    EXPECT_EQ(Start(NewStudent(cls_, "Hindu"), NewSchedule(s), {{"device_id", "X"}}).status, 200) << target;
  }
  ScheduleSpec s;
  s.target_religion = "ISLAM";
  // Student religion Islam against target ISLAM passes, so the comparison ignores case.
  EXPECT_EQ(Start(NewStudent(cls_, "Islam"), NewSchedule(s), {{"device_id", "X"}}).status, 200);
}

TEST_F(ExamStartTest, StrictEndMovesWithExtraTimeOfTheRunningSession) {
  ScheduleSpec s;
  s.start = "now() - interval '2 hours'";
  s.end = "now() - interval '5 minutes'";
  s.strict_end_time = true;
  auto sch = NewSchedule(s);
  auto st = NewStudent(cls_);
  // The session started an hour ago with extra_time 10. The strict end passed five minutes ago,
  // yet resuming is allowed, so the end is counted with the session's extra time.
  fx_->Session(sch, st, "ongoing", "extra_time, started_at, device_id", "10, now() - interval '1 hour', 'DEV'");
  EXPECT_EQ(Start(st, sch, {{"device_id", "DEV"}}).status, 200);

  s.strict_end_time = false;  // without a strict end, a late start is allowed
  EXPECT_EQ(Start(NewStudent(cls_), NewSchedule(s), {{"device_id", "DEV"}}).status, 200);
}

TEST_F(ExamStartTest, TokenComparedIgnoringCaseAndOnlyWhileAlive) {
  ScheduleSpec spec;
  spec.use_token = true;
  auto sch = NewSchedule(spec);
  // Sets the one active token that every token-using schedule checks.
  fx_->Token("ABC234");

  auto res = Start(NewStudent(cls_), sch, {{"device_id", "D"}});
  EXPECT_EQ(res.status, 403);
  // No token sent: refused with ask_token in data, so the client knows to ask the student for one.
  EXPECT_EQ(res.Json()["data"], json({{"ask_token", true}}));

  res = Start(NewStudent(cls_), sch, {{"device_id", "D"}, {"token", "XYZ999"}});
  EXPECT_EQ(res.status, 403);
  EXPECT_EQ(res.Json()["message"], "token salah atau kedaluwarsa");

  res = Start(NewStudent(cls_), sch, {{"device_id", "D"}, {"token", "abc234"}});
  EXPECT_EQ(res.status, 200) << "typed in lower case: " << res.body;
  res = Start(NewStudent(cls_), sch, {{"device_id", "D"}, {"token", "ABC234"}});
  EXPECT_EQ(res.status, 200) << res.body;

  // Moves the expiry into the past; the same token is now refused with the wrong-or-expired
  // message.
  fx_->Token("ABC234", "-1 minute");
  res = Start(NewStudent(cls_), sch, {{"device_id", "D"}, {"token", "ABC234"}});
  EXPECT_EQ(res.status, 403);
  EXPECT_EQ(res.Json()["message"], "token salah atau kedaluwarsa");

  // Deleting the expiry setting and reloading settings leaves a token with no expiry.
  fx_->Exec("DELETE FROM app_settings WHERE key = 'cbt_active_token_expires_at'");
  fx_->ReloadSettings();
  res = Start(NewStudent(cls_), sch, {{"device_id", "D"}, {"token", "ABC234"}});
  EXPECT_EQ(res.status, 403) << "a token without an expiry has run out";
  // Puts back a live token for later tests.
  fx_->Token("ABC234");
}

TEST_F(ExamStartTest, WrongTokensAreThrottledPerStudent) {
  ScheduleSpec spec;
  spec.use_token = true;
  auto sch = NewSchedule(spec);
  auto other = NewSchedule(spec);
  fx_->Token("ABC234");
  const auto guesser = NewStudent(cls_);
  // Ten wrong tokens a minute, over any schedules (one token opens them all).
  for (int i = 0; i < 10; ++i) {
    // Alternating between two schedules still counts toward one limit, so guesses are counted per
    // student.
    auto res = Start(guesser, i % 2 ? sch : other, {{"device_id", "D"}, {"token", "GUESS" + std::to_string(i)}});
    EXPECT_EQ(res.status, 403) << i << res.body;
  }
  // Then every start waits, the right token too, or the wait would tell it.
  for (const std::string token : {"GUESS10", "ABC234"}) {
    auto res = Start(guesser, sch, {{"device_id", "D"}, {"token", token}});
    EXPECT_EQ(res.status, 429) << token << res.body;
    // Retry-After is in seconds inside the one-minute window: above 0, at most 60.
    const int wait = std::stoi(res.headers["retry-after"]);
    EXPECT_GT(wait, 0);
    EXPECT_LE(wait, 60);
    EXPECT_EQ(
        res.Json()["message"].get<std::string>().rfind("Terlalu banyak token yang salah. Silakan coba lagi dalam ", 0),
        0u)
        << res.body;
  }
  EXPECT_EQ(Start(NewStudent(cls_), sch, {{"device_id", "D"}, {"token", "ABC234"}}).status, 200)
      << "another student is not held";
}

TEST_F(ExamStartTest, AttemptsUsedUpAnswerWithTheNewestFinishedSession) {
  ScheduleSpec one;
  one.max_attempts = 1;
  auto sch = NewSchedule(one);
  auto st = NewStudent(cls_);
  // Two finished sessions at a limit of one: the start is not refused but answers success with the
  // newer session's id and status only.
  fx_->Session(sch, st, "finished");
  auto newest = fx_->Session(sch, st, "finished");
  auto res = Start(st, sch, {{"device_id", "D"}});
  ASSERT_EQ(res.status, 200) << res.body;
  auto j = res.Json();
  EXPECT_EQ(j["status"], "success");
  EXPECT_EQ(j["message"], "Batas maksimal ujian tercapai");
  EXPECT_EQ(j["data"], json({{"id", newest}, {"status", "finished"}}));

  ScheduleSpec two;
  two.max_attempts = 2;
  sch = NewSchedule(two);
  // One finished session at a limit of two: a second session is created.
  fx_->Session(sch, st, "finished");
  res = Start(st, sch, {{"device_id", "D"}});
  ASSERT_EQ(res.status, 200);
  EXPECT_EQ(res.Json()["message"], "Exam started");
  EXPECT_EQ(Count("SELECT count(*) FROM exam_sessions WHERE schedule_id = " + std::to_string(sch)), 2);

  // A stored limit of 0 counts as one attempt.
  ScheduleSpec zero;
  zero.max_attempts = 0;
  sch = NewSchedule(zero);
  auto st2 = NewStudent(cls_);
  // The first start under limit 0 creates a session; once it is finished, the next start is at the
  // limit.
  EXPECT_EQ(Start(st2, sch, {{"device_id", "D"}}).Json()["message"], "Exam started");
  fx_->Exec("UPDATE exam_sessions SET status = 'finished' WHERE schedule_id = " + std::to_string(sch));
  EXPECT_EQ(Start(st2, sch, {{"device_id", "D"}}).Json()["message"], "Batas maksimal ujian tercapai");
}

TEST_F(ExamStartTest, DeviceBindingAndResumption) {
  auto sch = NewSchedule();
  auto st = NewStudent(cls_);
  auto first = Start(st, sch, {{"device_id", "PC-1"}});
  ASSERT_EQ(first.status, 200);
  const auto id = first.Json()["data"]["id"].get<std::uint64_t>();

  // Refused in the student's words (409), not as a failure of the server.
  auto other = Start(st, sch, {{"device_id", "PC-2"}});
  // The session stays bound to PC-1; a start from another device is 409 with a fail envelope.
  EXPECT_EQ(other.status, 409);
  EXPECT_EQ(other.Json()["status"], "fail");
  EXPECT_EQ(other.Json()["message"],
            "Ujian terkunci pada perangkat lain. Silakan hubungi pengawas untuk reset perangkat.");
  // A start that names no device binds nothing: refused in words, changing nothing.
  for (const json& body : {json{}, json{{"device_id", ""}}}) {
    auto none = Start(st, sch, body);
    EXPECT_EQ(none.status, 400) << none.body;
    EXPECT_EQ(none.Json()["status"], "fail");
    EXPECT_EQ(none.Json()["message"],
              "ID perangkat tidak terkirim, jadi ujian tidak dapat dimulai. Muat ulang halaman lalu mulai ujian dari "
              "dashboard.");
    // A student with no session is refused the same way, so no session is ever created without a
    // device.
    auto fresh = Start(NewStudent(cls_), sch, body);
    EXPECT_EQ(fresh.status, 400) << "nor is a new session started bound to none";
  }
  EXPECT_EQ(One("SELECT device_id FROM exam_sessions WHERE id = " + std::to_string(id)), "PC-1");
  // No session of the schedule is stored with a missing or empty device.
  EXPECT_EQ(Count("SELECT count(*) FROM exam_sessions WHERE schedule_id = " + std::to_string(sch) +
                  " AND (device_id IS NULL OR device_id = '')"),
            0);

  // Resuming on the bound device from a new address returns the same session and records the new
  // address.
  auto again = Start(st, sch, {{"device_id", "PC-1"}}, kDesktopUA, "10.0.0.99");
  ASSERT_EQ(again.status, 200);
  EXPECT_EQ(again.Json()["data"]["id"], id);
  EXPECT_EQ(One("SELECT ip_address FROM exam_sessions WHERE id = " + std::to_string(id)), "10.0.0.99");

  // A session without a device is bound by the next start that names one.
  auto st2 = NewStudent(cls_);
  // Inserted without a device_id, so the next start that names a device binds it.
  auto unbound = fx_->Session(sch, st2, "ongoing", "started_at", "now()");
  ASSERT_EQ(Start(st2, sch, {{"device_id", "PC-9"}}).status, 200);
  EXPECT_EQ(One("SELECT device_id FROM exam_sessions WHERE id = " + std::to_string(unbound)), "PC-9");
}

TEST_F(ExamStartTest, ResumedStatusesAndFullReset) {
  auto sch = NewSchedule();
  auto st = NewStudent(cls_);
  // A not_started session is resumed and moved to ongoing.
  fx_->Session(sch, st, "not_started", "started_at", "now()");
  auto res = Start(st, sch, {{"device_id", "D"}});
  ASSERT_EQ(res.status, 200);
  EXPECT_EQ(res.Json()["data"]["status"], "ongoing");

  auto st2 = NewStudent(cls_);
  // A blocked session is returned as blocked with 200, not restarted.
  fx_->Session(sch, st2, "blocked", "started_at, device_id", "now(), 'D'");
  res = Start(st2, sch, {{"device_id", "D"}});
  ASSERT_EQ(res.status, 200);
  EXPECT_EQ(res.Json()["data"]["status"], "blocked");

  // After a proctor's full reset the session has no start time and no device.
  auto st3 = NewStudent(cls_);
  // Inserted without started_at or device, as after a full reset; the start takes this same row
  // and gives it a start time.
  auto reset = fx_->Session(sch, st3, "ongoing");
  res = Start(st3, sch, {{"device_id", "D"}});
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.Json()["data"]["id"], reset);
  EXPECT_TRUE(res.Json()["data"]["started_at"].is_string());
  EXPECT_NE(One("SELECT started_at FROM exam_sessions WHERE id = " + std::to_string(reset)), "<null>");
}

TEST_F(ExamStartTest, ParallelStartsMakeOneSession) {
  auto sch = NewSchedule();
  auto st = NewStudent(cls_);
  std::vector<std::thread> threads;
  // ok is atomic and ids is guarded by mu because all twenty threads report at once.
  std::atomic<int> ok{0};
  std::mutex mu;
  std::set<std::uint64_t> ids;
  for (int i = 0; i < 20; ++i) {
    threads.emplace_back([&] {
      auto res = Start(st, sch, {{"device_id", "SAME"}});
      if (res.status == 200) {
        ++ok;
        std::lock_guard<std::mutex> g(mu);
        ids.insert(res.Json()["data"]["id"].get<std::uint64_t>());
      }
    });
  }
  for (auto& t : threads) t.join();
  // Every start succeeds and all share one id and one row: concurrent starts for one student and
  // device make no duplicate session.
  EXPECT_EQ(ok.load(), 20);
  EXPECT_EQ(ids.size(), 1u);
  EXPECT_EQ(Count("SELECT count(*) FROM exam_sessions WHERE schedule_id = " + std::to_string(sch)), 1);
}

TEST_F(ExamStartTest, HeartbeatAndTokenGate) {
  auto res = Client(testsupport::StudentToken(fx_->Student("HB-1", cls_))).Get("/api/student/exam/heartbeat");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.Json()["message"], "Heartbeat OK");
  // Without a token the heartbeat is 401, and a staff token on the student start route is 401 as
  // well.
  EXPECT_EQ(Client().Get("/api/student/exam/heartbeat").status, 401);
  EXPECT_EQ(Client(testsupport::StaffToken("admin")).Post("/api/student/exam/start/1", json::object()).status, 401);
}

}  // namespace
