// A schedule's recalculation cut short, on a real server whose database goes
// through a relay the tests cut: the work is queued before it starts, the
// reply counts what was and was not recalculated and never says "Berhasil"
// for fewer, a repeat finishes the rest, and after a kill -9 the next start
// takes the rest up by itself.
//
// The cut lands in the middle: the test holds the rows of one batch locked,
// so the recalculation waits there with the other batches written.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <future>
#include <pqxx/pqxx>
#include <thread>

#include "internal/database/database.h"
#include "tests/support/db_proxy.h"
#include "tests/support/exam_fixture.h"
#include "tests/support/live_server.h"
#include "tests/support/pg.h"
#include "tests/support/relayed_server.h"
#include "tests/support/server.h"
#include "tests/support/sql.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testsupport::WaitFor;

constexpr int kSessions = 200;
constexpr int kBatch = 64;  // the engine's batch

class RecalculateOutageTest : public testsupport::RelayedServerTest<RecalculateOutageTest> {
 protected:
  // The server reaches the database again (after an outage it tries once an interval).
  void SetUp() override {
    proxy_->Up();
    ASSERT_TRUE(WaitFor([] { return Admin().Get("/api/admin/schedules").status == 200; }, 20s));
  }

  static testsupport::HttpClient Admin() {
    testsupport::HttpClient c(server_->base_url());
    c.SetToken(testsupport::StaffToken("admin"));
    return c;
  }
  static long long Count(const std::string& sql) { return testsupport::Count(*db_, sql); }
  static std::string S(std::uint64_t v) { return std::to_string(v); }

  // A schedule of one question whose finished sessions all chose the second
  // option, scored 0 while the first was the key; then the key moves to the
  // second option, so a recalculation gives every session 100.
  struct Corrected {
    std::uint64_t schedule = 0;
    std::vector<std::uint64_t> sessions;  // ascending
  };
  static Corrected KeyCorrected(const std::string& prefix) {
    Corrected c;
    const auto bank = fx_->Bank();
    const auto q = fx_->Question(bank, "multiple_choice", "Ibu kota?", {{"Bandung", "", true}, {"Jakarta"}});
    const auto second = fx_->Id("SELECT max(id) FROM question_options WHERE question_id = " + S(q));
    testsupport::ScheduleSpec spec;
    spec.banks = {bank};
    c.schedule = fx_->Schedule(spec);
    const json answers = {{S(q), {{"selected_option_id", second}, {"essay_answer", nullptr}, {"is_doubtful", false}}}};
    const std::string values = testsupport::ExamFixture::Quote(answers.dump()) + "::jsonb, '[" + S(q) + "]'::jsonb, 0";
    for (int i = 0; i < kSessions; ++i) {
      const auto student = fx_->Student(prefix + std::to_string(i), std::nullopt);
      c.sessions.push_back(
          fx_->Session(c.schedule, student, "finished", "answers, question_sequence, total_score", values));
    }
    std::sort(c.sessions.begin(), c.sessions.end());
    fx_->Exec("UPDATE question_options SET is_correct = (id = " + S(second) + ") WHERE question_id = " + S(q));
    return c;
  }
  static long long OnNewKey(const Corrected& c) {
    return Count("SELECT count(*) FROM exam_sessions WHERE schedule_id = " + S(c.schedule) + " AND total_score = 100");
  }
  static long long Queued(const Corrected& c) {
    return Count(
        "SELECT count(*) FROM pending_scorings p JOIN exam_sessions s ON s.id = p.session_id "
        "WHERE s.schedule_id = " +
        S(c.schedule));
  }

  // Holds the rows of the third batch locked from a connection of the test's
  // own (not through the relay) until Release.
  class BatchLock {
   public:
    BatchLock(const Corrected& c) : conn_(database::ConnInfo(db_->Config())), tx_(conn_) {
      std::string ids;
      for (int i = 2 * kBatch; i < 3 * kBatch; ++i) ids += (ids.empty() ? "" : ",") + S(c.sessions[i]);
      // Not a key lock: the queueing's reference to the rows goes through.
      tx_.exec("SELECT id FROM exam_sessions WHERE id IN (" + ids + ") FOR NO KEY UPDATE");
    }
    void Release() { tx_.abort(); }

   private:
    pqxx::connection conn_;
    pqxx::work tx_;
  };
  // The server waits on a row lock of the test's.
  static bool ServerWaits() {
    return Count(
               "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
               "AND wait_event_type = 'Lock'") > 0;
  }
  static std::future<testsupport::HttpResponse> Recalculate(const Corrected& c) {
    return std::async(std::launch::async, [id = c.schedule] {
      return Admin().Post("/api/admin/schedules/" + S(id) + "/recalculate-scores", json::object());
    });
  }
};

TEST_F(RecalculateOutageTest, ADatabaseRestartMidwayIsReportedWithItsCountsAndARepeatFinishesTheRest) {
  const Corrected c = KeyCorrected("RC");
  BatchLock lock(c);
  auto reply = Recalculate(c);
  ASSERT_TRUE(WaitFor(ServerWaits, 20s)) << "the recalculation never reached the locked batch";
  // Every batch but the held one is written.
  ASSERT_TRUE(WaitFor([&] { return OnNewKey(c) == kSessions - kBatch; }, 20s)) << OnNewKey(c);

  // The database restarts under the waiting batch.
  proxy_->Down();
  lock.Release();
  const auto r = reply.get();
  proxy_->Up();

  EXPECT_EQ(r.status, 503) << r.body;
  const json body = r.Json();
  EXPECT_EQ(body["status"], "fail");
  EXPECT_EQ(body["data"]["requested_count"], kSessions);
  EXPECT_EQ(body["data"]["recalculated_count"], kSessions - kBatch);
  EXPECT_EQ(body["data"]["failed_count"], kBatch);
  const std::string message = body["message"];
  EXPECT_EQ(message.find("Berhasil"), std::string::npos) << message;
  EXPECT_EQ(message.rfind("Kalkulasi ulang belum selesai: 136 dari 200 sesi ujian dihitung ulang, 64 sesi gagal", 0),
            0u)
      << message;

  // The rest is recorded, not lost: still queued, on the old key until done.
  EXPECT_EQ(OnNewKey(c), kSessions - kBatch);
  EXPECT_EQ(Queued(c), kBatch);

  // A repeat finishes it and says so.
  ASSERT_TRUE(WaitFor([] { return Admin().Get("/api/admin/schedules").status == 200; }, 20s));
  auto again = Admin().Post("/api/admin/schedules/" + S(c.schedule) + "/recalculate-scores", json::object());
  ASSERT_EQ(again.status, 200) << again.body;
  EXPECT_EQ(again.Json()["message"], "Berhasil mengkalkulasi ulang 200 sesi ujian");
  EXPECT_EQ(again.Json()["data"]["recalculated_count"], kSessions);
  EXPECT_EQ(OnNewKey(c), kSessions);
  EXPECT_EQ(Queued(c), 0);
}

TEST_F(RecalculateOutageTest, AfterAKillTheNextStartRecalculatesWhatWasLeft) {
  const Corrected c = KeyCorrected("RK");
  BatchLock lock(c);
  auto reply = Recalculate(c);
  ASSERT_TRUE(WaitFor(ServerWaits, 20s));
  ASSERT_TRUE(WaitFor([&] { return OnNewKey(c) == kSessions - kBatch; }, 20s)) << OnNewKey(c);

  ASSERT_EQ(server_->Stop(SIGKILL), 128 + SIGKILL);
  lock.Release();
  EXPECT_EQ(reply.get().status, 0) << "no answer from a killed server";
  EXPECT_EQ(OnNewKey(c), kSessions - kBatch);
  EXPECT_EQ(Queued(c), kBatch);

  // The next start takes the queued sessions up without being asked.
  ASSERT_TRUE(server_->Start()) << server_->Stdout() << server_->Stderr();
  EXPECT_TRUE(WaitFor([&] { return OnNewKey(c) == kSessions; }, 30s)) << OnNewKey(c);
  EXPECT_TRUE(WaitFor([&] { return Queued(c) == 0; }, 10s));
}

}  // namespace
