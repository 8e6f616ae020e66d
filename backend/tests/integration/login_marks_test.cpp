// Login activity marks on a real PostgreSQL: marks that arrive while one is
// being written go out together in the next statement, every login's own time
// lands on its own row, and a failed write is reported without throwing.

#include "internal/service/auth/login_marks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "internal/database/database.h"
#include "tests/support/pg.h"

namespace {

using namespace std::chrono_literals;

class LoginMarksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_.Exec(
        "CREATE TABLE students (id bigint PRIMARY KEY, last_activity timestamptz, current_activity varchar(50) "
        "DEFAULT 'offline', updated_at timestamptz);"
        "INSERT INTO students (id) SELECT generate_series(1, 30);");
  }
  testsupport::TestDatabase db_;
};

std::string At(int second) {
  return "2026-12-15T08:00:" + std::string(second < 10 ? "0" : "") + std::to_string(second) + "+07:00";
}

TEST_F(LoginMarksTest, MarksArrivingDuringAWriteGoOutTogether) {
  auto marks = std::make_shared<auth::LoginMarks>(db_.shared());

  // Student 1's row is locked elsewhere, so the first write waits on it.
  auto blocker = std::make_unique<pqxx::connection>(database::ConnInfo(db_.Config()));
  pqxx::work lock_tx(*blocker);
  lock_tx.exec("SELECT id FROM students WHERE id = 1 FOR UPDATE");

  std::vector<std::thread> threads;
  std::vector<char> ok(31, 0);
  auto wait_for = [](auto done) {
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  };
  threads.emplace_back([&] { ok[1] = marks->Mark(1, At(1)); });
  const bool first_waits = wait_for([&] {
    return db_.db().Run([](pqxx::nontransaction& n) {
      return n
          .exec(
              "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND "
              "wait_event_type = 'Lock'")[0][0]
          .as<int>();
    }) > 0;
  });
  if (first_waits) {
    for (int id = 2; id <= 30; ++id) threads.emplace_back([&, id] { ok[id] = marks->Mark(id, At(id)); });
  }
  const bool gathered = first_waits && wait_for([&] { return marks->Gathered() == 29; });
  const auto writes_before = marks->Writes();
  lock_tx.commit();
  for (auto& t : threads) t.join();
  ASSERT_TRUE(first_waits) << "the first write never waited";
  ASSERT_TRUE(gathered) << "only " << marks->Gathered() << " marks gathered";
  EXPECT_EQ(writes_before, 0u);  // nobody has been answered yet

  EXPECT_EQ(marks->Writes(), 2u);  // the first login's own, then the 29 others in one
  for (int id = 1; id <= 30; ++id) EXPECT_TRUE(ok[id]) << id;
  auto rows = db_.db().Run([](pqxx::nontransaction& n) {
    return n.exec(
        "SELECT count(*) FROM students WHERE current_activity = 'online' AND last_activity = updated_at AND "
        "extract(second FROM last_activity)::int = id");
  });
  EXPECT_EQ(rows[0][0].as<int>(), 30);
}

TEST_F(LoginMarksTest, AFailedWriteIsReportedAndTheNextOneWorks) {
  auto marks = std::make_shared<auth::LoginMarks>(db_.shared());
  db_.Exec("ALTER TABLE students RENAME TO students_away");
  EXPECT_FALSE(marks->Mark(3, At(3)));
  db_.Exec("ALTER TABLE students_away RENAME TO students");
  EXPECT_TRUE(marks->Mark(3, At(4)));
  auto rows = db_.db().Run([](pqxx::nontransaction& n) {
    return n.exec("SELECT current_activity, extract(second FROM last_activity)::int FROM students WHERE id = 3");
  });
  EXPECT_EQ(rows[0][0].as<std::string>(), "online");
  EXPECT_EQ(rows[0][1].as<int>(), 4);
}

}  // namespace
