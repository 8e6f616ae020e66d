// Role privileges: stored maps over the defaults, the access test, the grant
// rule and the live-score decision, on a migrated database and through HTTP.

#include <gtest/gtest.h>

#include "internal/database/migrate.h"
#include "internal/service/master_data/privilege_service.h"
#include "tests/support/live_server.h"

namespace {

using master_data::PrivilegeMap;
using nlohmann::json;

// Tests the privilege service directly on a migrated database, with no server. The database is
// built once per suite, while each test empties md_role_permissions and makes a new service so
// that it starts from the defaults.
class PrivilegeServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    db_ = new testsupport::TestDatabase();
    // The schema comes from the migration code itself, not from test SQL.
    database::AutoMigrate(db_->db());
  }
  static void TearDownTestSuite() { delete db_; }
  void SetUp() override {
    db_->Exec("DELETE FROM md_role_permissions");
    svc_ = std::make_unique<master_data::PrivilegeService>(db_->shared());
  }

  // Owned by the suite: it is created in SetUpTestSuite and deleted in TearDownTestSuite.
  static testsupport::TestDatabase* db_;
  std::unique_ptr<master_data::PrivilegeService> svc_;
};

testsupport::TestDatabase* PrivilegeServiceTest::db_ = nullptr;

// With no stored rows the listing holds exactly guru and operator, each equal to its built-in
// defaults, and admin has an empty default map.
TEST_F(PrivilegeServiceTest, DefaultsWithoutStoredRows) {
  auto all = svc_->GetPrivileges();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all["guru"], master_data::DefaultPrivileges("guru"));
  EXPECT_EQ(all["operator"], master_data::DefaultPrivileges("operator"));
  EXPECT_EQ(all["guru"].size(), 29u);
  EXPECT_FALSE(all["guru"]["settings"]);
  EXPECT_FALSE(all["operator"]["settings"]);
  EXPECT_TRUE(all["operator"]["banks.mix"]);
  EXPECT_FALSE(all["guru"]["banks.mix"]);
  EXPECT_TRUE(master_data::DefaultPrivileges("admin").empty());
}

// A stored map is merged over the defaults when read: banks is turned off and users on.
TEST_F(PrivilegeServiceTest, AStoredMapReplacesTheEarlierOne) {
  svc_->UpdatePrivileges("guru", {{"banks", false}, {"users", true}});
  auto guru = svc_->GetPrivileges()["guru"];
  EXPECT_FALSE(guru["banks"]);
  EXPECT_TRUE(guru["users"]);
  EXPECT_TRUE(guru["schedules"]);  // untouched keys keep their defaults
  EXPECT_EQ(guru.size(), 30u);

  // The raw row shows that only the sent map is stored, not the merged one, and that updated_at is
  // filled in.
  auto stored = db_->db().Run([](pqxx::nontransaction& n) {
    return n.exec("SELECT config::text, updated_at IS NOT NULL FROM md_role_permissions WHERE role = 'guru'");
  });
  EXPECT_EQ(json::parse(stored[0][0].as<std::string>()), (json{{"banks", false}, {"users", true}}));
  EXPECT_TRUE(stored[0][1].as<bool>());

  // Storing an empty map is the way back to the defaults.
  svc_->UpdatePrivileges("guru", {});
  EXPECT_EQ(svc_->GetPrivileges()["guru"], master_data::DefaultPrivileges("guru"));
}

// A role with empty defaults lists only its stored keys. Admin passes CanAccess for any key, even
// one stored as false.
TEST_F(PrivilegeServiceTest, OtherRolesOnlyWithTheirStoredKeys) {
  svc_->UpdatePrivileges("admin", {{"banks", false}});
  auto all = svc_->GetPrivileges();
  EXPECT_EQ(all["admin"], (PrivilegeMap{{"banks", false}}));
  EXPECT_TRUE(svc_->CanAccess("admin", "banks"));
  EXPECT_TRUE(svc_->CanAccess("admin", "anything.at.all"));
}

// Stored configs that cannot be read are skipped. The numeric value for operator leaves its
// defaults in force, and role x, stored as an array, is not listed.
TEST_F(PrivilegeServiceTest, UnreadableStoredMapsAreIgnored) {
  db_->Exec(
      R"(INSERT INTO md_role_permissions (role, config) VALUES ('operator', '{"students": 1}'), ('x', '[true]'))");
  auto all = svc_->GetPrivileges();
  EXPECT_EQ(all["operator"], master_data::DefaultPrivileges("operator"));
  EXPECT_FALSE(all.count("x"));
}

// An action key with no entry of its own falls back to its screen: banks.something_new follows
// banks, which is on for guru, while foo.bar has no foo and is refused. Unknown roles are refused
// and admin is allowed everything. "Admin" is refused where "admin" passes.
TEST_F(PrivilegeServiceTest, CanAccessFallsBackFromActionToScreen) {
  struct Case {
    const char* role;
    const char* key;
    bool want;
  };
  const std::vector<Case> defaults = {
      {"guru", "banks.mix", false}, {"guru", "banks.something_new", true},
      {"guru", "foo.bar", false},   {"guru", "settings", false},
      {"guru", "users", false},     {"operator", "students", true},
      {"nobody", "banks", false},   {"admin", "settings", true},
      {"Admin", "settings", false},
  };
  for (const auto& c : defaults) EXPECT_EQ(svc_->CanAccess(c.role, c.key), c.want) << c.role << " " << c.key;

  // With banks off, an unlisted banks action is now refused, while the stored banks.mix entry
  // decides for itself.
  svc_->UpdatePrivileges("guru", {{"banks", false}, {"banks.mix", true}});
  EXPECT_FALSE(svc_->CanAccess("guru", "banks.something_new"));
  EXPECT_TRUE(svc_->CanAccess("guru", "banks.mix"));
}

// Users and settings are reported when they go from off to on, and banks is not. A value already
// stored as true is not new, and nothing is reported for admin.
TEST_F(PrivilegeServiceTest, OnlyNewlyGrantedAdminPrivilegesCount) {
  EXPECT_EQ(svc_->NewlyGrantedAdminPrivileges("guru", {{"users", true}, {"settings", true}, {"banks", true}}),
            (std::vector<std::string>{"users", "settings"}));
  EXPECT_TRUE(svc_->NewlyGrantedAdminPrivileges("guru", {{"users", false}, {"settings", false}}).empty());
  svc_->UpdatePrivileges("guru", {{"settings", true}});
  EXPECT_TRUE(svc_->NewlyGrantedAdminPrivileges("guru", {{"settings", true}}).empty());  // kept on
  EXPECT_TRUE(svc_->NewlyGrantedAdminPrivileges("admin", {{"users", true}}).empty());
}

TEST_F(PrivilegeServiceTest, LiveScoreDecision) {
  // User 11 created schedule 31, user 12 owns bank 21 used by it, user 13 has access to that bank
  // and user 14 has no tie. The conflict clauses let the setup run over rows left earlier, and
  // deleting the setting row lets its default apply.
  db_->Exec(
      "DELETE FROM app_settings WHERE key = 'enable_live_score';"
      "INSERT INTO users (id, name, email, password_hash, role) VALUES "
      "(11, 'Pembuat', 'c@x.id', 'h', 'guru'), (12, 'Pemilik', 'o@x.id', 'h', 'guru'), "
      "(13, 'Kolaborator', 'k@x.id', 'h', 'guru'), (14, 'Lain', 'l@x.id', 'h', 'guru') ON CONFLICT DO NOTHING;"
      "INSERT INTO question_banks (id, owner_id, code, title, slug) VALUES (21, 12, 'B21', 'Bank', 'b21') "
      "ON CONFLICT DO NOTHING;"
      "INSERT INTO cbt_bank_accesses (bank_id, user_id) SELECT 21, 13 WHERE NOT EXISTS "
      "(SELECT 1 FROM cbt_bank_accesses WHERE bank_id = 21 AND user_id = 13);"
      "INSERT INTO schedules (id, title, start_datetime, end_datetime, duration_minutes, created_by_id) "
      "VALUES (31, 'UTS', now(), now(), 60, 11) ON CONFLICT DO NOTHING;"
      "INSERT INTO schedule_banks (schedule_id, bank_id) VALUES (31, 21) ON CONFLICT DO NOTHING;");

  struct Case {
    const char* name;
    std::uint64_t user;
    const char* role;
    std::uint64_t schedule;
    bool allowed;
    const char* message;
  };
  const char* kRestricted = "Akses Skor Langsung (Live Score) dibatasi untuk Pengawas Ruangan.";
  // Admin and operator pass by role whatever their user id; the guru cases pass only through a tie
  // to the schedule or its bank.
  const std::vector<Case> cases = {
      {"admin", 1, "admin", 31, true, ""},
      {"operator", 1, "operator", 31, true, ""},
      {"creator", 11, "guru", 31, true, ""},
      {"bank owner", 12, "guru", 31, true, ""},
      {"collaborator", 13, "guru", 31, true, ""},
      {"stranger", 14, "guru", 31, false, kRestricted},
      {"missing schedule", 14, "guru", 999, false, "Jadwal ujian tidak ditemukan."},
  };
  for (const auto& c : cases) {
    auto d = svc_->CanAccessScheduleLiveScore(c.user, c.role, c.schedule);
    EXPECT_EQ(d.allowed, c.allowed) << c.name;
    EXPECT_EQ(d.message, c.message) << c.name;
  }
  // A missing schedule also reports the lookup error text, beside the message shown to the user.
  EXPECT_EQ(svc_->CanAccessScheduleLiveScore(14, "guru", 999).error, "record not found");

  // The monitoring.live_score privilege lets a guru with no tie in.
  svc_->UpdatePrivileges("guru", {{"monitoring.live_score", true}});
  EXPECT_TRUE(svc_->CanAccessScheduleLiveScore(14, "guru", 31).allowed);

  // The global switch, stored as 'FALSE' in capitals, refuses even the schedule's creator, while
  // operator still passes.
  db_->Exec("INSERT INTO app_settings (key, value) VALUES ('enable_live_score', 'FALSE')");
  auto off = svc_->CanAccessScheduleLiveScore(11, "guru", 31);
  EXPECT_FALSE(off.allowed);
  EXPECT_EQ(off.message, "Fitur Live Score dinonaktifkan secara global oleh Administrator.");
  EXPECT_TRUE(svc_->CanAccessScheduleLiveScore(1, "operator", 31).allowed);
}

// The endpoints, through the running server.
class PrivilegeEndpointsTest : public testsupport::LiveServerTest {
 protected:
  // Sends the PUT with a token for the caller's role to the route of the target role's map.
  static testsupport::HttpResponse Put(const std::string& caller, const std::string& role, const json& body) {
    return Client(testsupport::StaffToken(caller)).Put("/api/admin/master/privilege/" + role, body);
  }
  static json Privileges(const std::string& caller) {
    return Client(testsupport::StaffToken(caller)).Get("/api/admin/master/privilege").Json();
  }
};

// A guru without the settings privilege may read the listing but change nothing, not even by
// switching a key off. With settings it may store maps, but may not newly switch users or settings
// on for any role.
TEST_F(PrivilegeEndpointsTest, GrantRules) {
  const json denied = {{"status", "fail"}, {"message", "Access denied"}};
  const json updated = {{"success", true}, {"message", "Hak akses berhasil diperbarui"}};

  auto listing = Privileges("guru");
  EXPECT_EQ(listing["success"], true);
  EXPECT_EQ(listing["data"]["guru"]["settings"], false);

  // Without the settings privilege a teacher changes nothing.
  for (const json& config : {json{{"users", true}}, json{{"settings", true}}, json{{"banks", false}}}) {
    auto r = Put("guru", "guru", {{"config", config}});
    EXPECT_EQ(r.status, 403) << config;
    EXPECT_EQ(r.Json(), denied);
  }

  // Admin gives guru the settings privilege that the cases below depend on.
  auto r = Put("admin", "guru", {{"config", {{"settings", true}}}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.Json(), updated);

  struct Case {
    const char* name;
    const char* target;
    json config;
    int status;
  };
  // The cases run in order on shared state. Keeping settings on passes because it is already
  // stored as true, and the last case stores guru's map with settings off.
  const std::vector<Case> cases = {
      {"switching users on for operators", "operator", {{"users", true}}, 403},
      {"switching settings on for operators", "operator", {{"settings", true}, {"banks", true}}, 403},
      {"switching users on for themselves", "guru", {{"settings", true}, {"users", true}}, 403},
      {"keeping settings on for themselves", "guru", {{"settings", true}, {"banks.mix", true}}, 200},
      {"switching things off for operators",
       "operator",
       {{"settings", false}, {"users", false}, {"events", false}},
       200},
      {"switching settings off for themselves", "guru", {{"settings", false}}, 200},
  };
  for (const auto& c : cases) {
    auto res = Put("guru", c.target, {{"config", c.config}});
    EXPECT_EQ(res.status, c.status) << c.name << " " << res.body;
  }
  // Guru's stored map is now only settings false, so users is absent from the listing and reads as
  // null here.
  auto data = Privileges("admin")["data"];
  EXPECT_EQ(data["guru"]["settings"], false);
  EXPECT_EQ(data["guru"]["users"], nullptr);
  EXPECT_EQ(data["guru"]["banks.mix"], false);  // the later map replaced the one that set it
  EXPECT_EQ(data["operator"]["events"], false);
  EXPECT_EQ(data["operator"]["users"], false);

  // Administrators may hand out anything.
  EXPECT_EQ(Put("admin", "operator", {{"config", {{"users", true}}}}).status, 200);
  EXPECT_EQ(Privileges("admin")["data"]["operator"]["users"], true);
}

// These are sent as admin so that the refusals come from the body checks alone; each answers 400
// with a fail status.
TEST_F(PrivilegeEndpointsTest, BodyErrors) {
  struct Case {
    const char* name;
    json body;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"no config", json::object(), "Config wajib diisi"},
      {"null config", {{"config", nullptr}}, "Config wajib diisi"},
      {"config not an object",
       {{"config", json::array()}},
       "Format data untuk 'config' tidak sesuai (diharapkan objek)"},
      {"value not a boolean",
       {{"config", {{"banks", 1}}}},
       "Format data untuk 'config.banks' tidak sesuai (diharapkan true/false)"},
  };
  for (const auto& c : cases) {
    auto r = Put("admin", "guru", c.body);
    EXPECT_EQ(r.status, 400) << c.name;
    EXPECT_EQ(r.Json(), (json{{"status", "fail"}, {"message", c.message}})) << c.name;
  }
}

}  // namespace
