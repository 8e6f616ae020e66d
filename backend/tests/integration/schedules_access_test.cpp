// Who may do what with exam schedules: the privilege key of every route, the
// schedules a teacher reaches by id, and the banks a schedule may link.

#include "tests/integration/schedules_fixture.h"

namespace {

using namespace schedtest;

// Adds banks with different owners, one class and one of its students to the base accounts. These
// are suite statics, so schedules made by one test stay visible to the tests that run after it.
class ScheduleAccessTest : public ScheduleTest {
 protected:
  static void SetUpTestSuite() {
    // The base setup must run first: it fills guru_id_ and colleague_id_, which the banks below
    // use as owners.
    ScheduleTest::SetUpTestSuite();
    own_bank_ = Bank(guru_id_, "Bank Bu Guru");
    colleague_bank_ = Bank(colleague_id_, "Bank Pak Rekan");
    shared_bank_ = Bank(colleague_id_, "Bank Bersama");
    // A 'viewer' row in cbt_bank_accesses gives the guru a grant on shared_bank_. That grant is
    // the only thing that sets it apart from colleague_bank_, which has the same owner.
    Exec("INSERT INTO cbt_bank_accesses (bank_id, user_id, access_level) VALUES (" + std::to_string(shared_bank_) +
         ", " + std::to_string(guru_id_) + ", 'viewer')");
    class_ = Class("AC-A");
    // Enrolling one student in class_ gives schedules that target it a participant, so the
    // participant part of Snapshot has something to change.
    student_ = Student("AC1", class_);
  }

  // What a route's answer leaves of a schedule: its row as text, its links and participants.
  static std::string Snapshot(std::uint64_t id) {
    const std::string s = std::to_string(id);
    // The three parts are joined with '|', and each list is sorted, so equal state always gives an
    // equal string. Comparing two snapshots therefore catches a change to the row, its bank links
    // or its enrolment.
    return One("SELECT row_to_json(x)::text FROM (SELECT * FROM schedules WHERE id = " + s + ") x") + "|" +
           One("SELECT string_agg(bank_id::text, ',' ORDER BY bank_id) FROM schedule_banks WHERE schedule_id = " + s) +
           "|" +
           One("SELECT string_agg(student_id::text, ',' ORDER BY student_id) FROM exam_participants "
               "WHERE schedule_id = " +
               s);
  }

  static inline std::uint64_t own_bank_, colleague_bank_, shared_bank_, class_, student_;
};

TEST_F(ScheduleAccessTest, ATeacherOutsideAScheduleFindsNothingById) {
  // The colleague creates this schedule with his own unshared bank, so nothing links it to the
  // guru.
  const auto id = Schedule(Colleague(), Body({colleague_bank_}, {class_}, "Milik rekan"));
  // The guru holds every key of these routes for this test.
  auto r = Admin().Put("/api/admin/master/privilege/guru", {{"config",
                                                             {{"schedules", true},
                                                              {"schedules.manage", true},
                                                              {"schedules.delete", true},
                                                              {"monitoring", true},
                                                              {"monitoring.void_question", true}}}});
  // With every key granted, a refusal can only come from the guru not reaching the schedule. The
  // expected answer is 404, not 403, so the schedule reads as missing rather than forbidden.
  ASSERT_EQ(r.status, 200) << r.body;

  // path is appended to Path(id). A null body is sent as an empty string.
  struct Call {
    const char* name;
    std::string method, path;
    json body;
  };
  const std::vector<Call> calls = {
      {"get", "GET", "", nullptr},
      {"update", "PUT", "", Body({own_bank_}, {class_}, "Diambil alih")},
      {"delete", "DELETE", "?force=1", nullptr},
      {"toggle", "POST", "/toggle-active", {{"is_active", true}}},
      {"archive", "POST", "/archive", nullptr},
      {"restore", "POST", "/restore", nullptr},
      {"duplicate", "POST", "/duplicate", nullptr},
      {"void", "POST", "/void-question", {{"question_id", 5}, {"policy", "bonus"}}},
      {"restore a void", "DELETE", "/void-question/5", nullptr},
      {"recalculate", "POST", "/recalculate-scores", nullptr},
      {"questions", "GET", "/questions", nullptr},
  };
  const std::string before = Snapshot(id);
  // The count shows that the refused duplicate added no schedule.
  const auto schedules = Count("SELECT count(*) FROM schedules");
  for (const auto& c : calls) {
    auto res = Guru().Request(c.method, Path(id, c.path), c.body.is_null() ? "" : c.body.dump(),
                              {{"Content-Type", "application/json"}});
    EXPECT_EQ(res.status, 404) << c.name << ": " << res.body;
    // Every route gives the same envelope, so no answer tells the guru that the schedule exists.
    EXPECT_EQ(res.Json(), Envelope("error", "Jadwal tidak ditemukan")) << c.name;
  }
  EXPECT_EQ(Snapshot(id), before) << "nothing changed";
  EXPECT_EQ(Count("SELECT count(*) FROM schedules"), schedules);

  // Bulk forms pass over it without counting it.
  for (const char* path : {"bulk-archive", "bulk-restore", "bulk-delete?force=1"}) {
    auto res = Guru().Post(std::string("/api/admin/schedules/") + path, {{"schedule_ids", {id}}});
    EXPECT_EQ(res.status, 200) << path << ": " << res.body;
    // The bulk message starts with the number of schedules it handled, so the "0 " prefix means
    // none were handled even though the status is 200. A count of 10 would start with "10" and
    // fail the check.
    EXPECT_EQ(res.Json()["message"].get<std::string>().substr(0, 2), "0 ") << path;
  }
  EXPECT_EQ(Snapshot(id), before);

  // Not in his list either; an operator and an administrator see it.
  auto list = Guru().Get("/api/admin/schedules?per_page=100").Json()["data"];
  // The test assumes per_page=100 covers every schedule created in this suite.
  for (const auto& s : list["schedules"]) EXPECT_NE(s["id"], id);
  // Both roles open the same id, so the guru's 404 comes from his reach and not from a missing
  // row.
  for (auto c : {Operator(), Admin()}) {
    EXPECT_EQ(c.Get(Path(id)).status, 200);
  }
}

TEST_F(ScheduleAccessTest, ASharedBankOpensTheSchedule) {
  // The colleague owns the schedule, and the guru reaches it only through his viewer grant on
  // shared_bank_.
  const auto id = Schedule(Colleague(), Body({shared_bank_}, {class_}, "Bank bersama"));
  auto r = Guru().Get(Path(id));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Json()["data"]["id"], id);
  bool listed = false;
  const json list = Guru().Get("/api/admin/schedules?per_page=100").Json()["data"]["schedules"];
  // The OR accumulates across all entries, so one matching id anywhere in the list is enough.
  for (const auto& s : list) listed = listed || s["id"] == id;
  EXPECT_TRUE(listed);

  // He may keep the colleague's shared bank and add his own.
  r = Guru().Put(Path(id), Body({shared_bank_, own_bank_}, {class_}, "Bank bersama"));
  EXPECT_EQ(r.status, 200) << r.body;
  r = Guru().Post(Path(id, "/toggle-active"), {{"is_active", true}});
  EXPECT_EQ(r.status, 200) << r.body;
  r = Guru().Post(Path(id, "/duplicate"), json::object());
  // The copy belongs to the caller, not to the colleague who made the source.
  EXPECT_EQ(r.status, 201) << r.body;
  EXPECT_EQ(r.Json()["data"]["created_by_id"], guru_id_);
}

TEST_F(ScheduleAccessTest, BanksOutsideTheTeachersReach) {
  const auto schedules = Count("SELECT count(*) FROM schedules");
  // One reachable bank and one unreachable bank: the whole create is refused with 403, and nothing
  // is stored.
  auto r = Guru().Post("/api/admin/schedules", Body({own_bank_, colleague_bank_}, {class_}, "Bank orang lain"));
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.Json(), Envelope("fail", "Anda tidak memiliki akses ke bank soal ini"));
  EXPECT_EQ(Count("SELECT count(*) FROM schedules"), schedules) << "nothing stored";

  // A deleted bank reads as a missing reference, for anyone.
  const auto gone = Bank(guru_id_, "Bank terhapus");
  // The guru owns this bank, so it is soft-deleted through deleted_at rather than taken out of his
  // reach. Both the guru and the admin get the same 500 that an unknown bank id gets.
  Exec("UPDATE question_banks SET deleted_at = now() WHERE id = " + std::to_string(gone));
  for (auto c : {Guru(), Admin()}) {
    r = c.Post("/api/admin/schedules", Body({gone}, {class_}, "Bank terhapus"));
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.Json(), Envelope("error", "Data referensi yang dipilih tidak valid atau tidak ditemukan di sistem."));
  }

  // An update may not add a colleague's bank; a duplicate of a schedule that
  // holds one is refused too.
  const auto mine = Schedule(Guru(), Body({own_bank_}, {class_}, "Punya sendiri"));
  const std::string before = Snapshot(mine);
  r = Guru().Put(Path(mine), Body({own_bank_, colleague_bank_}, {class_}, "Punya sendiri"));
  EXPECT_EQ(r.status, 403) << r.body;
  // The refused update left the row, its links and its participants as they were.
  EXPECT_EQ(Snapshot(mine), before);
  const auto mixed = Schedule(Admin(), Body({own_bank_, colleague_bank_}, {class_}, "Campuran"));
  // The guru gets 403 rather than 404, so he reaches the schedule through own_bank_; the refusal
  // comes from the colleague's bank that the copy would carry.
  r = Guru().Post(Path(mixed, "/duplicate"), json::object());
  EXPECT_EQ(r.status, 403) << r.body;
  // The two added schedules are mine and mixed; the refused create and the refused duplicate added
  // nothing.
  EXPECT_EQ(Count("SELECT count(*) FROM schedules"), schedules + 2);
  // An operator reaches every bank.
  EXPECT_NE(Schedule(Operator(), Body({colleague_bank_}, {class_}, "Operator")), 0u);
}

TEST_F(ScheduleAccessTest, EveryRouteChecksItsPrivilege) {
  const auto id = Schedule(Admin(), Body({own_bank_}, {class_}, "Hak akses"));
  // key is the privilege each route is expected to need; with only that key turned off, the route
  // must refuse.
  struct Route {
    std::string method, path;
    const char* key;
  };
  const std::string p = Path(id);
  // This schedule is made by the admin with the guru's own bank, so the guru reaches it later when
  // the defaults are checked.
  const std::vector<Route> routes = {
      {"GET", "/api/admin/schedules", "schedules"},
      {"GET", "/api/admin/schedules/form-data", "schedules"},
      {"GET", "/api/admin/schedules/stats", "schedules"},
      {"GET", p, "schedules"},
      {"GET", p + "/questions", "schedules"},
      {"POST", "/api/admin/schedules", "schedules.manage"},
      {"PUT", p, "schedules.manage"},
      {"POST", p + "/duplicate", "schedules.manage"},
      {"POST", p + "/toggle-active", "schedules.manage"},
      {"POST", p + "/archive", "schedules.manage"},
      {"POST", p + "/restore", "schedules.manage"},
      {"POST", "/api/admin/schedules/bulk-archive", "schedules.manage"},
      {"POST", "/api/admin/schedules/bulk-restore", "schedules.manage"},
      {"POST", p + "/recalculate-scores", "schedules.manage"},
      {"DELETE", p, "schedules.delete"},
      {"POST", "/api/admin/schedules/bulk-delete", "schedules.delete"},
      {"POST", p + "/void-question", "monitoring.void_question"},
      {"DELETE", p + "/void-question/3", "monitoring.void_question"},
  };
  const std::string before = Snapshot(id);
  for (const auto& r : routes) {
    // Everything granted but the one key (and, for a screen key, its actions).
    json map = {{"schedules", true},
                {"schedules.manage", true},
                {"schedules.delete", true},
                {"monitoring", true},
                {"monitoring.void_question", true}};
    // Exactly one key is switched off per route.
    map[r.key] = false;
    // For routes guarded by the screen key, the action keys stay granted, so a 403 on, say, GET
    // /stats shows the action keys do not open the screen.
    if (std::string(r.key) == "schedules") map["schedules.manage"] = map["schedules.delete"] = true;
    // The operator's privilege map is rewritten on every pass, so each route sees only its own
    // denial. The ASSERT stops the test if saving fails, which would otherwise make the 403 checks
    // meaningless.
    ASSERT_EQ(Admin().Put("/api/admin/master/privilege/operator", {{"config", map}}).status, 200);
    auto res =
        Operator().Request(r.method, r.path, r.method == "GET" ? "" : "{}", {{"Content-Type", "application/json"}});
    EXPECT_EQ(res.status, 403) << r.method << " " << r.path;
    EXPECT_EQ(res.Json(), Envelope("fail", "Access denied")) << r.method << " " << r.path;
  }
  EXPECT_EQ(Snapshot(id), before);
  // Defaults: a guru may neither delete nor void.
  ASSERT_EQ(Admin().Put("/api/admin/master/privilege/guru", {{"config", json::object()}}).status, 200);
  EXPECT_EQ(Guru().Delete(p).status, 403);
  EXPECT_EQ(Guru().Post(p + "/void-question", {{"question_id", 1}}).status, 403);
  // Reading still works, so the two 403s above come from missing privileges and not from the guru
  // being unable to reach the schedule.
  EXPECT_EQ(Guru().Get(p).status, 200);
}

}  // namespace
