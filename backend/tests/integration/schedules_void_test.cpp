// Voiding and restoring questions on the schedule service over a real
// database, with rescorers that record what they see or fail, and the answers
// of the routes when rescoring fails.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "internal/database/migrate.h"
#include "internal/handler/admin/schedule/schedule_handler.h"
#include "internal/middleware/identity.h"
#include "internal/service/errors.h"
#include "internal/service/master_data/privilege_service.h"
#include "internal/service/schedule/schedule_service.h"
#include "tests/support/pg.h"
#include "tests/support/sql.h"

namespace {

using nlohmann::json;
using schedule::Caller;
using schedule::ScheduleService;

// Each test gets its own migrated database, an admin named "Bu Kepala", a guru and one schedule.
// The services are built directly, without a server.
class ScheduleVoidTest : public ::testing::Test {
 protected:
  void SetUp() override {
    database::AutoMigrate(db_.db());
    admin_ =
        Id("INSERT INTO users (name, email, password_hash, role) VALUES ('Bu Kepala', 'k@x.id', 'h', 'admin') "
           "RETURNING id");
    guru_ =
        Id("INSERT INTO users (name, email, password_hash, role) VALUES ('Guru', 'g@x.id', 'h', 'guru') "
           "RETURNING id");
    schedule_ =
        Id("INSERT INTO schedules (title, start_datetime, end_datetime, duration_minutes) VALUES "
           "('UTS', now(), now(), 60) RETURNING id");
  }
  // Reads the single value the SQL returns and parses it as an unsigned id.
  std::uint64_t Id(const std::string& sql) { return std::stoull(testsupport::One(db_, sql)); }
  // The text PostgreSQL prints for the stored list. The rescorer's records are matched against
  // this form, including the space after each colon.
  std::string Voided() {
    return testsupport::One(db_,
                            "SELECT voided_questions::text FROM schedules WHERE id = " + std::to_string(schedule_));
  }
  json VoidedJSON() { return json::parse(Voided()); }

  // A service whose rescorer records the list it finds committed.
  ScheduleService Recording() {
    // The rescorer reads the list from the database while it runs, so each record shows what was
    // already committed when rescoring began. It returns 7, which RecalculateScores passes
    // through. The mutex guards seen_, because the parallel test calls the rescorer from many
    // threads. The clock is now_, so tests can move time.
    return ScheduleService(
        db_.shared(),
        [this](std::uint64_t id) -> std::int64_t {
          std::lock_guard<std::mutex> lock(mu_);
          seen_.push_back(std::to_string(id) + ":" + Voided());
          return 7;
        },
        "", [this] { return now_; });
  }
  // The rescorer always throws, to show how each operation reports a failed rescoring.
  ScheduleService Failing() {
    return ScheduleService(
        db_.shared(), [](std::uint64_t) -> std::int64_t { throw std::runtime_error("kalibrasi gagal"); }, "",
        [this] { return now_; });
  }

  testsupport::TestDatabase db_;
  std::uint64_t admin_ = 0, guru_ = 0, schedule_ = 0;
  // The fixed clock has .75 of a second, which the stored voided_at drops.
  model::Time now_ = *model::ParseRFC3339("2030-01-05T07:30:00.75+07:00");
  std::mutex mu_;
  std::vector<std::string> seen_;
};

TEST_F(ScheduleVoidTest, VoidReplacesInPlaceAndRestoreEmpties) {
  auto svc = Recording();
  const Caller admin{admin_, "admin"};
  // The first void rescores cleanly, so no rescore error is set.
  auto out = svc.VoidQuestion(admin, schedule_, 11, "bonus", "Kunci salah");
  EXPECT_FALSE(out.rescore_error);
  EXPECT_EQ(out.item.voided_by_name, "Bu Kepala");
  EXPECT_EQ(out.item.voided_at, model::FormatRFC3339(*model::ParseRFC3339("2030-01-05T07:30:00+07:00")))
      << "whole seconds";
  svc.VoidQuestion(admin, schedule_, 22, "drop", "Ambigu");
  now_ += std::chrono::minutes(5);
  // Voiding question 11 again replaces its entry with the new policy and reason. Caller 999 has no
  // user row, so the stored name falls back to "Admin".
  out = svc.VoidQuestion(Caller{999, "admin"}, schedule_, 11, "all_valid", "Semua benar");
  EXPECT_EQ(out.item.voided_by_name, "Admin") << "an unreadable caller";

  // Two entries, with 11 still first, although it was voided again last.
  json list = VoidedJSON();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["question_id"], 11) << "voiding again keeps the first place";
  EXPECT_EQ(list[0]["policy"], "all_valid");
  EXPECT_EQ(list[0]["reason"], "Semua benar");
  EXPECT_EQ(list[0]["voided_by_name"], "Admin");
  EXPECT_EQ(list[1]["question_id"], 22);
  EXPECT_EQ(list[1]["voided_by_name"], "Bu Kepala");

  // Every change is followed by a rescoring that sees the committed list.
  ASSERT_EQ(seen_.size(), 3u);
  // The first rescoring already saw question 11 in the stored list.
  EXPECT_NE(seen_[0].find("\"question_id\": 11"), std::string::npos) << seen_[0];
  EXPECT_EQ(seen_[0].rfind(std::to_string(schedule_) + ":", 0), 0u);

  // UnvoidQuestion returns the rescoring error, if any. An empty result means the change and its
  // rescoring both went through.
  EXPECT_FALSE(svc.UnvoidQuestion(admin, schedule_, 11));
  EXPECT_EQ(VoidedJSON().size(), 1u);
  EXPECT_FALSE(svc.UnvoidQuestion(admin, schedule_, 22));
  EXPECT_EQ(Voided(), "[]") << "the last restore leaves an empty list";
  // Three voids and three restores give six rescorings, the last over the empty list.
  EXPECT_FALSE(svc.UnvoidQuestion(admin, schedule_, 33)) << "restoring a question that is not voided succeeds";
  EXPECT_EQ(seen_.size(), 6u) << "and still rescores";
  EXPECT_EQ(seen_.back(), std::to_string(schedule_) + ":[]");
  // RecalculateScores returns the rescorer's count, here 7.
  EXPECT_EQ(svc.RecalculateScores(admin, schedule_), 7);
}

TEST_F(ScheduleVoidTest, AListThatIsNotAListStartsAfresh) {
  auto svc = Recording();
  // An object, an entry whose question_id is a string, and a list of bare numbers. Each is written
  // first, then replaced by a fresh list that holds only the new entry.
  for (const char* stored : {"{}", "[{\"question_id\": \"5\"}]", "[1, 2]"}) {
    testsupport::Query(db_, std::string("UPDATE schedules SET voided_questions = '") + stored +
                                "' WHERE id = " + std::to_string(schedule_));
    svc.VoidQuestion(Caller{admin_, "admin"}, schedule_, 9, "drop", "");
    const json list = VoidedJSON();
    ASSERT_EQ(list.size(), 1u) << stored;
    EXPECT_EQ(list[0]["question_id"], 9);
  }
}

// Twenty threads void distinct questions through one service at once. All twenty entries survive
// with distinct ids, so concurrent updates of the one list lose none. Each void rescored once.
TEST_F(ScheduleVoidTest, ParallelVoidsLoseNothing) {
  auto svc = Recording();
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int i = 1; i <= 20; ++i) {
    threads.emplace_back([&, i] {
      try {
        svc.VoidQuestion(Caller{admin_, "admin"}, schedule_, 100 + i, "bonus", "paralel");
      } catch (const std::exception&) {
        ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  const json list = VoidedJSON();
  ASSERT_EQ(list.size(), 20u);
  std::set<std::uint64_t> ids;
  for (const auto& item : list) ids.insert(item["question_id"].get<std::uint64_t>());
  EXPECT_EQ(ids.size(), 20u);
  EXPECT_EQ(seen_.size(), 20u);
}

// The void and the restore still change the list and return the rescorer's message.
// RecalculateScores lets the exception through instead.
TEST_F(ScheduleVoidTest, FailedRescoringIsReportedBesideTheChange) {
  auto svc = Failing();
  const Caller admin{admin_, "admin"};
  auto out = svc.VoidQuestion(admin, schedule_, 5, "bonus", "x");
  ASSERT_TRUE(out.rescore_error);
  EXPECT_EQ(*out.rescore_error, "kalibrasi gagal");
  EXPECT_EQ(VoidedJSON().size(), 1u) << "the list stays changed";
  EXPECT_EQ(svc.UnvoidQuestion(admin, schedule_, 5), std::optional<std::string>("kalibrasi gagal"));
  EXPECT_EQ(Voided(), "[]");
  EXPECT_THROW(svc.RecalculateScores(admin, schedule_), std::runtime_error);

  // Missing schedules and schedules outside a teacher's reach.
  try {
    // Only service::Error is caught, so any other exception type escapes and fails the test. A
    // missing schedule is of the Unprocessable kind, with the lookup error in the message.
    svc.VoidQuestion(admin, 987654, 5, "bonus", "x");
    ADD_FAILURE() << "no error";
  } catch (const service::Error& e) {
    EXPECT_EQ(std::string(e.what()), "jadwal tidak ditemukan: record not found");
    EXPECT_EQ(e.kind(), service::ErrorKind::Unprocessable);
  }
  // For a guru who does not own the schedule, both void and recalculate throw NotFound, and the
  // list stays empty.
  EXPECT_THROW(svc.VoidQuestion(Caller{guru_, "guru"}, schedule_, 5, "bonus", "x"), service::NotFound);
  EXPECT_THROW(svc.RecalculateScores(Caller{guru_, "guru"}, schedule_), service::NotFound);
  EXPECT_EQ(Voided(), "[]");
}

// The routes' answers when rescoring fails, without a socket.
TEST_F(ScheduleVoidTest, RoutesSayWhatFailed) {
  // The handler is called on a hand-built context. The identity keys are set as the test gives
  // them: the user id as a double and the role as a string. Each call returns the status and the
  // parsed body.
  auto svc = std::make_shared<ScheduleService>(Failing());
  handler::schedule::ScheduleHandler h(svc, std::make_shared<master_data::PrivilegeService>(db_.shared()));
  auto call = [&](const std::string& method, std::map<std::string, std::string> params, const std::string& body,
                  void (handler::schedule::ScheduleHandler::*fn)(httpx::Context&)) {
    httpx::Context c;
    c.req.method = method;
    c.req.params = std::move(params);
    c.req.body = body;
    c.Set(middleware::kUserIDKey, static_cast<double>(admin_));
    c.Set(middleware::kRoleKey, std::string("admin"));
    (h.*fn)(c);
    return std::make_pair(c.res.status, json::parse(c.res.body));
  };
  const std::string id = std::to_string(schedule_);
  // A failed rescoring still gives 200 and "success". The message adds the rescorer's error, and
  // the entry carries the admin's name from the database.
  auto [status, body] = call("POST", {{"id", id}}, R"({"question_id": 8, "policy": "drop", "reason": "r"})",
                             &handler::schedule::ScheduleHandler::VoidQuestion);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body["status"], "success");
  EXPECT_EQ(body["message"], "Soal berhasil dianulir, tetapi nilai peserta gagal diperbarui: kalibrasi gagal");
  EXPECT_EQ(body["data"]["voided_item"]["question_id"], 8);
  EXPECT_EQ(body["data"]["voided_item"]["voided_by_name"], "Bu Kepala");

  // Restoring takes the question id from the path parameters, not from a body.
  std::tie(status, body) =
      call("DELETE", {{"id", id}, {"question_id", "8"}}, "", &handler::schedule::ScheduleHandler::UnvoidQuestion);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body["message"], "Anulir soal berhasil dibatalkan, tetapi nilai peserta gagal diperbarui: kalibrasi gagal");

  // Recalculation has no change to report, so its failure is a 422 error with only the rescorer's
  // message.
  std::tie(status, body) = call("POST", {{"id", id}}, "", &handler::schedule::ScheduleHandler::RecalculateScores);
  EXPECT_EQ(status, 422);
  EXPECT_EQ(body, json({{"status", "error"}, {"message", "kalibrasi gagal"}}));
}

}  // namespace
