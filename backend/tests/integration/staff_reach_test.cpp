// What a staff member must not read or act on outside his reach: the live
// score without the monitoring privilege, another teacher's schedules in the
// ledger, the audit records of a bank he may not open, other classes' students
// for an operator limited to classes.

#include <string>

#include "tests/integration/analytics_fixture.h"

namespace {

using analyticstest::AnalyticsTest;
using analyticstest::json;

class StaffReach : public AnalyticsTest {
 protected:
  static std::string Id(std::uint64_t id) { return std::to_string(id); }
  static void Assign(std::uint64_t user, std::uint64_t group) {
    db_->Exec("INSERT INTO user_groups (user_id, group_id) VALUES (" + Id(user) + ", " + Id(group) + ")");
  }
  static void Own(std::uint64_t bank, std::uint64_t user) {
    db_->Exec("UPDATE question_banks SET owner_id = " + Id(user) + " WHERE id = " + Id(bank));
  }
};

// The live-score board is a monitoring read: without the "monitoring"
// privilege a teacher who owns the schedule's bank is refused like on the
// other monitoring reads.
TEST_F(StaffReach, LiveScoreNeedsTheMonitoringPrivilege) {
  const auto teacher = User("guru");
  auto bank = rows_->Bank();
  Own(bank, teacher);
  auto schedule = Schedule({bank});
  const std::string path = "/api/admin/monitoring/live-score/" + Id(schedule);
  auto guru = Staff("guru", teacher);
  ASSERT_EQ(guru.Get(path).status, 200);

  Privileges("guru", R"({"monitoring": false})");
  for (const auto& p : {path, "/api/admin/monitoring/live-stats/" + Id(schedule)}) {
    auto r = guru.Get(p);
    EXPECT_EQ(r.status, 403) << p << r.body;
    EXPECT_EQ(r.Json()["message"], "Access denied") << p;
  }
  ResetPrivileges();
}

}  // namespace
