// What a staff member must not read or act on outside his reach: the live
// score without the monitoring privilege, another teacher's schedules in the
// ledger, the audit records of a bank he may not open, other classes' students
// for an operator limited to classes.

#include <string>
#include <vector>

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

// The ledger follows the results' reach: a teacher's columns are his own
// schedules, another teacher's schedule is refused; an operator limited to
// classes sees his classes' rows only.
TEST_F(StaffReach, LedgerFollowsTheResultsReach) {
  const auto alice = User("guru"), bob = User("guru"), op = User("operator");
  auto classA = rows_->Class("X Ledger A"), classB = rows_->Class("X Ledger B");
  auto bankA = rows_->Bank(), bankB = rows_->Bank();
  Own(bankA, alice);
  Own(bankB, bob);
  auto q = rows_->Add(bankA, "multiple_choice", 1, {{"A", "", true}});
  auto mine = Schedule({bankA}), theirs = Schedule({bankB});
  const std::string event =
      One("INSERT INTO exam_events (name, code, start_date, end_date) VALUES ('PTS Ledger', 'PTSL', '2030-01-01', "
          "'2030-01-10') RETURNING id");
  db_->Exec("UPDATE schedules SET event_id = " + event + " WHERE id IN (" + Id(mine) + ", " + Id(theirs) + ")");
  auto inA = rows_->Student("Ledger Ani", classA), inB = rows_->Student("Ledger Budi", classB);
  for (auto s : {mine, theirs}) {
    Finished(s, inA, {q.id}, 70);
    Finished(s, inB, {q.id}, 80);
  }
  Assign(op, classA);
  const std::string by_event = "/api/admin/ledger?event_id=" + event;
  auto columns = [](const json& d) {
    std::vector<std::uint64_t> ids;
    for (const auto& c : d["columns"]) ids.push_back(c["schedule_id"]);
    return ids;
  };
  auto names = [](const json& d) {
    std::vector<std::string> out;
    for (const auto& s : d["students"]) out.push_back(s["name"]);
    return out;
  };

  auto admin = Admin().Get(by_event);
  ASSERT_EQ(admin.status, 200) << admin.body;
  EXPECT_EQ(columns(admin.Json()["data"]), (std::vector<std::uint64_t>{mine, theirs}));

  auto teacher = Staff("guru", alice);
  auto r = teacher.Get(by_event);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(columns(r.Json()["data"]), std::vector<std::uint64_t>{mine});
  for (const auto& path :
       {"/api/admin/ledger?schedule_id=" + Id(theirs), "/api/admin/ledger/export?schedule_id=" + Id(theirs)}) {
    r = teacher.Get(path);
    EXPECT_EQ(r.status, 403) << path << r.body;
    EXPECT_EQ(r.Json()["message"], "Access denied") << path;
  }
  const json filters = teacher.Get("/api/admin/ledger/filters").Json()["data"];
  for (const auto& s : filters["schedules"]) EXPECT_NE(s["id"], theirs) << "another teacher's schedule is listed";
  EXPECT_FALSE(filters["active_groups"].contains(Id(theirs)));

  auto operatorA = Staff("operator", op);
  r = operatorA.Get(by_event);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(columns(r.Json()["data"]), (std::vector<std::uint64_t>{mine, theirs}));
  EXPECT_EQ(names(r.Json()["data"]), std::vector<std::string>{"Ledger Ani"});
  EXPECT_EQ(operatorA.Get(by_event + "&group_id=" + Id(classB)).status, 403);
  for (const auto& g : operatorA.Get("/api/admin/ledger/filters").Json()["data"]["groups"]) EXPECT_EQ(g["id"], classA);
}

// An operator limited to classes: the seating printouts list his classes'
// students only (with their passwords), and he announces only to schedules
// one of his classes takes part in.
TEST_F(StaffReach, OperatorStaysWithinHisClasses) {
  const auto op = User("operator");
  auto classA = rows_->Class("XII Cetak A"), classB = rows_->Class("XII Cetak B");
  Assign(op, classA);
  auto inA = rows_->Student("Cetak Ani", classA), inB = rows_->Student("Cetak Budi", classB);
  const std::string event =
      One("INSERT INTO exam_events (name, code, start_date, end_date) VALUES ('PAS Cetak', 'PASC', '2030-02-01', "
          "'2030-02-10') RETURNING id");
  const std::string room = One("INSERT INTO rooms (name, capacity) VALUES ('Lab Cetak', 30) RETURNING id");
  const std::string slot = One("INSERT INTO event_sessions (event_id, name, start_time, end_time) VALUES (" + event +
                               ", 'Sesi 1', '07:30', '09:30') RETURNING id");
  int seat = 0;
  for (auto st : {inA, inB}) {
    ++seat;
    db_->Exec(
        "INSERT INTO exam_allocations (event_id, student_id, room_id, session_id, seat_number, exam_number) VALUES (" +
        event + ", " + Id(st) + ", " + room + ", " + slot + ", " + std::to_string(seat) + ", 'PASC-" +
        std::to_string(seat) + "')");
  }
  auto operatorA = Staff("operator", op);
  for (const char* print : {"print-cards", "print-labels", "print-attendance", "print-report", "print-layout"}) {
    const std::string path = std::string("/api/admin/master/room-allocation/") + print + "?event_id=" + event;
    auto r = operatorA.Get(path);
    ASSERT_EQ(r.status, 200) << path << r.body;
    const json rows = r.Json()["data"];
    ASSERT_EQ(rows.size(), 1u) << path;
    EXPECT_EQ(rows[0]["student_id"], inA) << path;
    EXPECT_EQ(Admin().Get(path).Json()["data"].size(), 2u) << path;
  }

  // Announcements reach every student of a schedule: only to a schedule with
  // his classes in it.
  auto theirs = rows_->Schedule(), ours = rows_->Schedule();
  rows_->Session(theirs, inB, {});
  rows_->Session(ours, inA, {});
  const json note = {{"title", "Perhatian"}, {"message", "Waktu tinggal 10 menit"}};
  auto broadcast = [](std::uint64_t s) { return "/api/admin/monitoring/schedule/" + Id(s) + "/broadcast"; };
  auto r = Post(operatorA, broadcast(theirs), note);
  EXPECT_EQ(r.status, 403) << r.body;
  EXPECT_EQ(r.Json()["message"], "Access denied");
  EXPECT_EQ(operatorA.Get(broadcast(theirs)).status, 403);
  EXPECT_EQ(Post(operatorA, broadcast(ours), note).status, 200);
}

// The audit records of a bank are read by whoever may open the bank: not by
// another teacher (they name the actor's e-mail and address).
TEST_F(StaffReach, AuditRecordsFollowTheBanksAccess) {
  const auto owner = User("guru"), stranger = User("guru");
  auto bank = rows_->Bank();
  Own(bank, owner);
  db_->Exec(
      "INSERT INTO audit_logs (user_id, action, resource_type, resource_id, details, ip_address, created_at) "
      "VALUES (" +
      Id(owner) + ", 'DUPLICATE_BANK', 'bank', " + Id(bank) +
      ", '{\"message\": \"Duplikasi bank soal\"}', '10.1.2.3', now())");
  const std::string path = "/api/admin/audit-logs/bank/" + Id(bank);
  for (auto c : {Staff("guru", owner), Staff("operator", User("operator")), Admin()}) {
    auto r = c.Get(path);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.Json()["data"]["total"], 1);
  }
  auto r = Staff("guru", stranger).Get(path);
  EXPECT_EQ(r.status, 403) << r.body;
  EXPECT_EQ(r.Json()["message"], "Anda tidak memiliki akses ke bank soal ini");
  EXPECT_EQ(r.body.find("10.1.2.3"), std::string::npos);
  r = Staff("guru", stranger).Get("/api/admin/audit-logs/bank/987654321");
  EXPECT_EQ(r.status, 404) << r.body;
  EXPECT_EQ(r.Json()["message"], "Bank soal tidak ditemukan");
}

}  // namespace
