// Proctors' actions over many sessions while the database restarts under
// them: the reply counts what was done and what was not, says why and that a
// repeat does the rest, the console names the failure, and a repeat finishes
// every session that was left running.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <pqxx/pqxx>
#include <thread>

#include "internal/database/database.h"
#include "internal/utils/response/response.h"
#include "tests/integration/monitoring_fixture.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
using namespace montest;
using testsupport::WaitFor;

class MonitoringBulkOutageTest : public MonitoringTest {
 protected:
  static void SetUpTestSuite() { StartSuite("200ms", {}, true); }
  void SetUp() override { proxy_->Up(); }

  static long long Running(std::uint64_t schedule) {
    return Count("SELECT count(*) FROM exam_sessions WHERE schedule_id = " + S(schedule) +
                 " AND status IN ('ongoing', 'blocked')");
  }
  static testsupport::HttpResponse StopAll(std::uint64_t schedule) {
    return Admin().Post("/api/admin/monitoring/schedule/" + S(schedule) + "/stop-all", json::object());
  }
  // Repeats `run` every `pause` until it answers 200 (at most 20 s); the last answer.
  template <class F>
  static testsupport::HttpResponse RepeatUntilDone(F&& run, std::chrono::milliseconds pause) {
    const auto until = std::chrono::steady_clock::now() + 20s;
    testsupport::HttpResponse r = run();
    while (r.status != 200 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(pause);
      r = run();
    }
    return r;
  }
};

TEST_F(MonitoringBulkOutageTest, StopAllCutByADatabaseRestartSaysSoAndARepeatStopsTheRest) {
  constexpr int kStudents = 200;
  const auto sch = GuruSchedule(GuruBank());
  ASSERT_EQ(RunningStudents(sch, kStudents), kStudents);

  // The database goes away as soon as the stop has finished its first session.
  auto first = std::async(std::launch::async, [&] { return StopAll(sch); });
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (Running(sch) == kStudents && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
  ASSERT_LT(Running(sch), kStudents) << "the stop finished nothing";
  proxy_->Down();
  const auto r = first.get();
  proxy_->Up();

  const long long left = Running(sch);
  ASSERT_GT(left, 0) << "the stop ended before the database went away";
  EXPECT_EQ(r.status, 503) << r.body;
  const json body = r.Json();
  EXPECT_EQ(body["status"], "fail");
  EXPECT_EQ(body["data"]["total"], kStudents);
  // A finish whose commit landed while its answer was lost with the
  // connection cannot be told from one that did not while the database stays
  // away: it is counted as not done, never the other way round, and the
  // repeat counts it.
  const long long failed = body["data"]["failed"].get<long long>();
  EXPECT_GE(failed, left);
  EXPECT_LE(failed, left + 8);
  EXPECT_EQ(body["data"]["done"].get<long long>() + failed, kStudents);
  const std::string message = body["message"];
  EXPECT_EQ(message.rfind("Hentikan Semua belum selesai: ", 0), 0u) << message;
  EXPECT_NE(message.find(" sesi belum. Penyebab: "), std::string::npos) << message;
  EXPECT_NE(message.find("Ulangi Hentikan Semua untuk menyelesaikan sisanya."), std::string::npos) << message;
  EXPECT_TRUE(
      WaitFor([&] { return server_->Stdout().find("Hentikan semua sesi jadwal " + S(sch)) != std::string::npos; }, 5s))
      << server_->Stdout();

  // One of those left running is wiped meanwhile ("Reset Total"): the
  // repeat must not finish it.
  const auto wiped = std::stoull(
      One("SELECT min(id) FROM exam_sessions WHERE schedule_id = " + S(sch) + " AND status IN ('ongoing', 'blocked')"));
  ASSERT_EQ(
      RepeatUntilDone(
          [&] {
            return Admin().Post("/api/admin/monitoring/session/" + S(wiped) + "/reset", {{"clear_answers", true}});
          },
          300ms)
          .status,
      200);

  // The repeat finds the sessions still running, and those whose finish
  // landed unconfirmed, and stops them all: the two answers together count
  // every session once, as stopped.
  const auto again = RepeatUntilDone([&] { return StopAll(sch); }, 500ms);
  ASSERT_EQ(again.status, 200) << again.body;
  EXPECT_EQ(again.Json()["message"], "All active sessions stopped");
  EXPECT_EQ(again.Json()["data"]["total"], failed - 1);
  EXPECT_EQ(again.Json()["data"]["done"], failed - 1);
  EXPECT_EQ(again.Json()["data"]["failed"], 0);
  EXPECT_EQ(body["data"]["done"].get<long long>() + again.Json()["data"]["done"].get<long long>(), kStudents - 1);
  EXPECT_EQ(Running(sch), 0);
  EXPECT_EQ(Status(wiped), "not_started");

  // Once nothing runs, a stop is a plain success over no session.
  auto idle = StopAll(sch);
  ASSERT_EQ(idle.status, 200) << idle.body;
  EXPECT_EQ(idle.Json()["data"]["total"], 0);
}

TEST_F(MonitoringBulkOutageTest, AResetOfAllCutByADatabaseRestartIsNoSuccessAndARepeatResetsAll) {
  const auto sch = GuruSchedule(GuruBank());
  Ids sessions;
  for (int i = 0; i < 3; ++i) sessions.push_back(Begin(NewStudent(class_a_), sch));
  // The rows are held by a connection of the test's own, so the reset waits
  // on them with its listing done; the database then goes away under it.
  pqxx::connection conn(database::ConnInfo(db_->Config()));
  pqxx::work held(conn);
  held.exec("SELECT id FROM exam_sessions WHERE schedule_id = " + S(sch) + " FOR UPDATE");
  auto reset = std::async(std::launch::async, [&] {
    return Admin().Post("/api/admin/monitoring/schedule/" + S(sch) + "/reset-all", {{"clear_answers", true}});
  });
  ASSERT_TRUE(WaitFor(
      [] {
        return Count(
                   "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND "
                   "wait_event_type = 'Lock'") > 0;
      },
      20s));
  proxy_->Down();
  held.abort();
  const auto r = reset.get();
  proxy_->Up();

  EXPECT_EQ(r.status, 503) << r.body;
  const json body = r.Json();
  EXPECT_EQ(body["status"], "fail");
  EXPECT_EQ(body["data"], (json{{"total", 3}, {"done", 0}, {"failed", 3}, {"reason", response::kDatabaseUnavailable}}));
  EXPECT_EQ(body["message"].get<std::string>().rfind(
                "Reset Total Semua belum selesai: 0 dari 3 sesi berhasil, 3 sesi belum.", 0),
            0u)
      << body["message"];
  // The statement the connection lost may still have run on the database's
  // side: the answer counts it as not done, the repeat makes sure.

  // The repeat resets all three.
  const auto again = RepeatUntilDone(
      [&] {
        return Admin().Post("/api/admin/monitoring/schedule/" + S(sch) + "/reset-all", {{"clear_answers", true}});
      },
      300ms);
  ASSERT_EQ(again.status, 200) << again.body;
  EXPECT_EQ(again.Json()["data"], (json{{"total", 3}, {"done", 3}, {"failed", 0}}));
  EXPECT_EQ(Count("SELECT count(*) FROM exam_sessions WHERE schedule_id = " + S(sch) + " AND status = 'not_started'"),
            3);
}

}  // namespace
