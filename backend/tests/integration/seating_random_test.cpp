// random_global through the allocation service on a real database: a fixed
// seed gives exactly the shuffle of the shared Fisher-Yates, the production
// source gives another order on every run.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/database/migrate.h"
#include "internal/service/schedule/allocation_service.h"
#include "internal/service/schedule/seating.h"
#include "tests/support/pg.h"
#include "tests/support/sql.h"

namespace {

// Students' names in seat order.
std::vector<std::string> SeatOrder(testsupport::TestDatabase& db) {
  // Ordering by slot, then room, then seat gives one sequence across both rooms, so it can be
  // compared with a single shuffled list.
  std::vector<std::string> out;
  for (const auto& row : testsupport::Query(db,
                                            "SELECT s.name FROM exam_allocations a JOIN students s ON s.id = "
                                            "a.student_id ORDER BY a.session_id, a.room_id, a.seat_number")) {
    out.push_back(row[0].c_str());
  }
  return out;
}

TEST(SeatingRandomGlobal, FixedSeedReplaysAndTheSecureSourceVaries) {
  testsupport::TestDatabase db;
  database::AutoMigrate(db.db());
  // Thirty active students split between two groups by 1 + i % 2, and two 20-seat rooms in one
  // slot, so every student gets a seat.
  db.Exec(
      "INSERT INTO exam_events (id, name, code, start_date, end_date, created_at, updated_at) VALUES (1, 'PAS', 'PAS', "
      "'2026-06-01', '2026-06-02', now(), now());"
      "INSERT INTO event_sessions (event_id, name, start_time, end_time, created_at, updated_at) VALUES "
      "(1, 'Sesi 1', '07:30:00', '09:30:00', now(), now());"
      "INSERT INTO rooms (event_id, name, capacity, display_columns, is_active, created_at, updated_at) VALUES "
      "(1, 'R1', 20, 5, true, now(), now()), (1, 'R2', 20, 5, true, now(), now());"
      "INSERT INTO levels (id, code, name, created_at) VALUES (1, 'X', 'X', now());"
      "INSERT INTO groups (id, level_id, code, name, created_at) VALUES (1, 1, 'X-1', 'X-1', now()), "
      "(2, 1, 'X-2', 'X-2', now());"
      "INSERT INTO students (student_id, name, password_hash, password_plain, level_id, group_id, status, created_at, "
      "updated_at) SELECT 'S' || lpad(i::text, 2, '0'), 'Siswa ' || lpad(i::text, 2, '0'), 'x', '', 1, 1 + i % 2, "
      "'active', now(), now() FROM generate_series(1, 30) AS i;");

  schedule::AllocationGenerateRequest req;
  req.event_id = 1;
  req.strategy = "random_global";

  // What the run shuffles: the loaded students in name order.
  std::vector<schedule::seating::Pupil> loaded;
  // Ids 1 to 30 and the names "Siswa 01" onward match the rows the SQL inserted, so this list
  // equals what the service loads.
  for (int i = 1; i <= 30; ++i) {
    schedule::seating::Pupil p;
    p.id = static_cast<std::uint64_t>(i);
    char name[16];
    std::snprintf(name, sizeof name, "Siswa %02d", i);
    p.name = name;
    loaded.push_back(p);
  }
  std::vector<std::string> expected;
  for (const auto& p : schedule::seating::OrderRandomGlobal(loaded, 20260601)) expected.push_back(p.name);

  // The lambda is the service's seed source and returns the same seed used for the expected order,
  // so every Generate call shuffles alike.
  schedule::AllocationService fixed(db.shared(), [] { return std::uint64_t{20260601}; });
  EXPECT_EQ(fixed.Generate(req).count, 30u);
  EXPECT_EQ(SeatOrder(db), expected);
  // A second run gives the same order and still 30 rows, so generating again replaces the earlier
  // allocations.
  fixed.Generate(req);
  EXPECT_EQ(SeatOrder(db), expected);

  // Built without a seed source, the service uses its production one.
  schedule::AllocationService secure(db.shared());
  secure.Generate(req);
  const auto first = SeatOrder(db);
  secure.Generate(req);
  const auto second = SeatOrder(db);
  EXPECT_EQ(first.size(), 30u);
  EXPECT_NE(first, second);  // equal with chance 1 in 30!
  // The production order also differs from the fixed seed's order.
  EXPECT_NE(first, expected);
}

}  // namespace
