// A staff action repeated after its reply was lost acts once: the proctor's
// screen repeats it with the same Idempotency-Key and gets the first
// outcome; a new click (a new key) acts again; the same key with another
// body is refused. Covers the reset of all, extra time for all, the per-session
// actions and the schedule's recalculation, through the real server.

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tests/integration/monitoring_fixture.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
using namespace montest;
using testsupport::WaitFor;

class MonitoringRepeatTest : public MonitoringTest {
 protected:
  static std::string ResetAllPath(std::uint64_t sch) {
    return "/api/admin/monitoring/schedule/" + S(sch) + "/reset-all";
  }
  static std::string ExtendAllPath(std::uint64_t sch) {
    return "/api/admin/monitoring/schedule/" + S(sch) + "/extend-time-all";
  }

  // The request reaches the server, which acts; its reply never reaches the
  // proctor (the connection drops it): sent on a connection of its own that
  // is closed unread once `acted` holds.
  template <class F>
  static void SendAndLoseTheReply(const std::string& path, const json& body, const std::string& key, F&& acted) {
    const std::string text = body.dump();
    const int fd = testsupport::ConnectLoopback(server_->port(), 10s);
    ASSERT_GE(fd, 0);
    const std::string request = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                                testsupport::StaffToken("admin", admin_id_) +
                                "\r\nContent-Type: application/json\r\nIdempotency-Key: " + key +
                                "\r\nContent-Length: " + std::to_string(text.size()) + "\r\n\r\n" + text;
    ASSERT_TRUE(testsupport::SendAll(fd, request));
    const bool done = WaitFor(acted, 20s);
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    ASSERT_TRUE(done) << "the action never happened";
  }

  // The proctor's repeat with the same key. It may come while the first
  // request is still being answered (409: wait, and repeat).
  static testsupport::HttpResponse Repeat(const std::string& path, const json& body, const std::string& key) {
    testsupport::HttpResponse r;
    const auto until = std::chrono::steady_clock::now() + 20s;
    do {
      r = Admin().Request("POST", path, body.dump(), {{"Content-Type", "application/json"}, {"Idempotency-Key", key}});
      if (r.status != 409) break;
      std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < until);
    return r;
  }

  static long long SessionsIn(std::uint64_t sch, const std::string& status) {
    return Count("SELECT count(*) FROM exam_sessions WHERE schedule_id = " + S(sch) + " AND status = '" + status + "'");
  }
  static long long StoredAnswers(std::uint64_t sch) {
    return Count("SELECT count(*) FROM exam_sessions es, jsonb_each(es.answers::jsonb) a WHERE es.schedule_id = " +
                 S(sch) + " AND a.value->>'selected_option_id' IS NOT NULL");
  }
};

TEST_F(MonitoringRepeatTest, AResetOfAllRepeatedAfterALostReplyWipesOnce) {
  constexpr int kStudents = 8;
  const auto sch = GuruSchedule(GuruBank(3));
  ASSERT_EQ(RunningStudents(sch, kStudents), kStudents);
  const json wipe = {{"clear_answers", true}};

  // "Reset Total Semua": the reset went through, the proctor saw a
  // connection error.
  SendAndLoseTheReply(ResetAllPath(sch), wipe, "reset-klik-1",
                      [&] { return SessionsIn(sch, "not_started") == kStudents; });

  // The students start again and answer; the server acknowledges it.
  std::vector<std::uint64_t> students;
  for (const auto& row : testsupport::Query(*db_, "SELECT student_id FROM exam_sessions WHERE schedule_id = " + S(sch)))
    students.push_back(row[0].as<std::uint64_t>());
  for (auto st : students) {
    Ids qs;
    const auto session = Begin(st, sch, &qs);
    json answers = json::array();
    for (auto q : qs) answers.push_back(Answer(q, Options(q)[1]));
    ASSERT_EQ(Sync(st, session, answers).status, 200);
  }
  ASSERT_TRUE(WaitFor([&] { return StoredAnswers(sch) == kStudents * 3; }, 10s));

  // The proctor repeats the "failed" action with its key: the first outcome,
  // and the answers given since stay.
  const auto again = Repeat(ResetAllPath(sch), wipe, "reset-klik-1");
  ASSERT_EQ(again.status, 200) << again.body;
  EXPECT_EQ(again.Json()["message"], "Semua sesi berhasil di-reset total (jawaban dihapus)");
  EXPECT_EQ(again.Json()["data"], (json{{"total", kStudents}, {"done", kStudents}, {"failed", 0}}));
  EXPECT_EQ(SessionsIn(sch, "ongoing"), kStudents);
  EXPECT_EQ(StoredAnswers(sch), kStudents * 3);

  // The same key with another body is another action: refused, nothing done.
  const auto other = Repeat(ResetAllPath(sch), {{"clear_answers", false}}, "reset-klik-1");
  EXPECT_EQ(other.status, 422) << other.body;
  EXPECT_EQ(other.Json()["status"], "fail");
  EXPECT_EQ(SessionsIn(sch, "ongoing"), kStudents);

  // A new click has a new key and wipes again.
  const auto next = Repeat(ResetAllPath(sch), wipe, "reset-klik-2");
  ASSERT_EQ(next.status, 200) << next.body;
  EXPECT_EQ(SessionsIn(sch, "not_started"), kStudents);
  EXPECT_EQ(StoredAnswers(sch), 0);
}

TEST_F(MonitoringRepeatTest, ExtraTimeForAllRepeatedAfterALostReplyCountsOnce) {
  constexpr int kStudents = 8;
  const auto sch = GuruSchedule(GuruBank());
  ASSERT_EQ(RunningStudents(sch, kStudents), kStudents);
  const auto extra = [&](int minutes) {
    return Count("SELECT count(*) FROM exam_sessions WHERE schedule_id = " + S(sch) +
                 " AND extra_time = " + std::to_string(minutes));
  };

  SendAndLoseTheReply(ExtendAllPath(sch), {{"additional_minutes", 10}}, "\"tambah-1\"",
                      [&] { return extra(10) == kStudents; });
  const auto again = Repeat(ExtendAllPath(sch), {{"additional_minutes", 10}}, "\"tambah-1\"");
  ASSERT_EQ(again.status, 200) << again.body;
  EXPECT_EQ(again.Json()["message"], "Waktu ujian berhasil ditambahkan ke seluruh peserta aktif");
  EXPECT_EQ(again.Json()["data"]["done"], kStudents);
  EXPECT_EQ(extra(10), kStudents) << "the minutes were given twice";

  // Another number of minutes under the used key: refused.
  EXPECT_EQ(Repeat(ExtendAllPath(sch), {{"additional_minutes", 15}}, "\"tambah-1\"").status, 422);
  EXPECT_EQ(extra(10), kStudents);

  // A new key gives the minutes again; a request without a key acts as before.
  ASSERT_EQ(Repeat(ExtendAllPath(sch), {{"additional_minutes", 10}}, "\"tambah-2\"").status, 200);
  EXPECT_EQ(extra(20), kStudents);
  ASSERT_EQ(Admin().Post(ExtendAllPath(sch), {{"additional_minutes", 1}}).status, 200);
  EXPECT_EQ(extra(21), kStudents);

  // A key that is no key is refused before anything is done.
  const auto bad = Admin().Request("POST", ExtendAllPath(sch), json{{"additional_minutes", 5}}.dump(),
                                   {{"Content-Type", "application/json"}, {"Idempotency-Key", "dua kata"}});
  EXPECT_EQ(bad.status, 400) << bad.body;
  EXPECT_EQ(extra(21), kStudents);
}

TEST_F(MonitoringRepeatTest, EveryProctorActionAndTheRecalculationHonourTheKey) {
  const auto sch = GuruSchedule(GuruBank());
  const auto st = NewStudent(class_a_);
  const auto session = Begin(st, sch);
  const std::string base = "/api/admin/monitoring/session/" + S(session);

  // Extra time for one session, its reset and the bulk reset: each repeat
  // with the same key is the first outcome.
  ASSERT_EQ(Repeat(base + "/extend-time", {{"additional_minutes", 5}}, "satu-1").status, 200);
  ASSERT_EQ(Repeat(base + "/extend-time", {{"additional_minutes", 5}}, "satu-1").status, 200);
  EXPECT_EQ(One("SELECT extra_time FROM exam_sessions WHERE id = " + S(session)), "5");
  ASSERT_EQ(Repeat(base + "/reset", {{"clear_answers", true}}, "satu-2").status, 200);
  const std::string resets = One("SELECT reset_count FROM exam_sessions WHERE id = " + S(session));
  ASSERT_EQ(Repeat(base + "/reset", {{"clear_answers", true}}, "satu-2").status, 200);
  EXPECT_EQ(One("SELECT reset_count FROM exam_sessions WHERE id = " + S(session)), resets);
  const json bulk = {{"session_ids", {session}}, {"clear_answers", true}};
  ASSERT_EQ(Repeat("/api/admin/monitoring/bulk-reset", bulk, "satu-3").status, 200);
  ASSERT_EQ(Repeat("/api/admin/monitoring/bulk-reset", bulk, "satu-3").status, 200);
  EXPECT_EQ(std::stoll(One("SELECT reset_count FROM exam_sessions WHERE id = " + S(session))), std::stoll(resets) + 1);

  // The stop of one session: its repeat is the first success, not "session
  // already finished".
  Ids qs;
  ASSERT_EQ(Begin(st, sch, &qs), session);
  json answers = json::array();
  for (auto q : qs) answers.push_back(Answer(q, Options(q)[0]));
  ASSERT_EQ(Sync(st, session, answers).status, 200);
  const auto stopped = Repeat(base + "/force-stop", json::object(), "satu-4");
  ASSERT_EQ(stopped.status, 200) << stopped.body;
  const auto stopped_again = Repeat(base + "/force-stop", json::object(), "satu-4");
  EXPECT_EQ(stopped_again.status, 200) << stopped_again.body;
  EXPECT_EQ(stopped_again.body, stopped.body);
  ASSERT_EQ(Status(session), "finished");
  // Every answer right: scored 100 in the background.
  const std::string score = "100.00";
  ASSERT_TRUE(
      WaitFor([&] { return One("SELECT total_score FROM exam_sessions WHERE id = " + S(session)) == score; }, 10s));

  // The recalculation: repeated with its key it scores nothing again (a
  // score changed since stays as it is); a new key scores again.
  const std::string recalc = "/api/admin/schedules/" + S(sch) + "/recalculate-scores";
  const auto first = Repeat(recalc, json::object(), "hitung-1");
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(first.Json()["data"]["recalculated_count"], 1);
  Exec("UPDATE exam_sessions SET total_score = 1.23 WHERE id = " + S(session));
  const auto repeated = Repeat(recalc, json::object(), "hitung-1");
  ASSERT_EQ(repeated.status, 200) << repeated.body;
  EXPECT_EQ(repeated.body, first.body);
  EXPECT_EQ(One("SELECT total_score FROM exam_sessions WHERE id = " + S(session)), "1.23");
  ASSERT_EQ(Repeat(recalc, json::object(), "hitung-2").status, 200);
  EXPECT_EQ(One("SELECT total_score FROM exam_sessions WHERE id = " + S(session)), score);
}

}  // namespace
