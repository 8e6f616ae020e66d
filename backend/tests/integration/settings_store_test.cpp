// The settings store on a migrated and seeded database, and its endpoints.

#include <gtest/gtest.h>

#include "internal/database/migrate.h"
#include "internal/database/seed.h"
#include "internal/model/timeutil.h"
#include "internal/service/master_data/setting_service.h"
#include "tests/support/live_server.h"

namespace {

using nlohmann::json;

const model::Time kNow = *model::ParseRFC3339("2026-02-03T04:05:06Z");

void MigrateAndSeed(database::DB& db) {
  database::AutoMigrate(db);
  database::SeedOptions opts;
  opts.admin.email = "admin@sekolah.local";
  opts.admin.password = "admin-test-password";
  database::Seed(db, opts);
}

class SettingStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MigrateAndSeed(db_.db());
    svc_ = std::make_unique<master_data::SettingService>(db_.shared(), [] { return kNow; });
  }

  std::string Value(const std::string& key) {
    auto v = svc_->GetValue(key);
    return v.value_or("<missing>");
  }

  testsupport::TestDatabase db_;
  std::unique_ptr<master_data::SettingService> svc_;
};

TEST_F(SettingStoreTest, ListingHidesProtectedKeysAndTheInternalGroup) {
  db_.Exec(
      "INSERT INTO app_settings (key, value, \"group\") VALUES ('custom_a', '1', ''), ('custom_b', '2', ''), "
      "('hidden_x', 'x', 'internal')");

  auto grouped = svc_->GetGroupedSettings();
  std::set<std::string> groups;
  for (const auto& [g, rows] : grouped) groups.insert(g);
  EXPECT_EQ(groups,
            (std::set<std::string>{"appearance", "branding", "copilot", "general", "security", "system", "text"}));

  std::set<std::string> keys;
  for (const auto& [g, rows] : grouped) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      keys.insert(rows[i].key);
      if (i > 0) {
        EXPECT_LT(rows[i - 1].id, rows[i].id) << g;
      }
    }
  }
  for (const char* hidden : {"cbt_active_token", "cbt_active_logout_code", "master_data_seeded", "hidden_x"})
    EXPECT_FALSE(keys.count(hidden)) << hidden;
  ASSERT_EQ(grouped["general"].size(), 2u);
  EXPECT_EQ(grouped["general"][0].key, "custom_a");
  EXPECT_EQ(grouped["general"][1].key, "custom_b");

  auto pub = svc_->GetPublicSettingsMap();
  EXPECT_EQ(pub.size(), keys.size());
  for (const char* hidden : {"cbt_active_token", "cbt_active_logout_code", "master_data_seeded", "hidden_x"})
    EXPECT_FALSE(pub.count(hidden)) << hidden;
  EXPECT_EQ(pub["cbt_token_life"], "15");
}

TEST_F(SettingStoreTest, UpdateWritesCreatesAndSkips) {
  const std::string token = Value("cbt_active_token");
  ASSERT_EQ(token.size(), 6u);

  svc_->UpdateSettings({{"cbt_token_life", "30"},
                        {"enable_live_score", "false"},
                        {"brand_new_key", "hello"},
                        {"cbt_active_token", "HACKED"},
                        {"master_data_seeded", "0"}});
  EXPECT_EQ(Value("cbt_token_life"), "30");
  EXPECT_EQ(Value("enable_live_score"), "false");
  EXPECT_EQ(Value("cbt_active_token"), token);
  EXPECT_EQ(Value("master_data_seeded"), "1");

  auto row = db_.db().Run([](pqxx::nontransaction& n) {
    return n.exec(
        "SELECT \"group\", type, label, updated_at = created_at FROM app_settings WHERE key = 'brand_new_key'");
  });
  ASSERT_EQ(row.size(), 1u);
  EXPECT_EQ(row[0][0].as<std::string>(), "system");
  EXPECT_EQ(row[0][1].as<std::string>(), "string");
  EXPECT_EQ(row[0][2].as<std::string>(), "");
  EXPECT_TRUE(row[0][3].as<bool>());

  auto grouped = svc_->GetGroupedSettings();
  bool listed = false;
  for (const auto& s : grouped["system"]) listed |= s.key == "brand_new_key";
  EXPECT_TRUE(listed);

  EXPECT_FALSE(svc_->GetValue("no_such_key"));
}

TEST_F(SettingStoreTest, AFailingKeyRollsTheWholeBatchBack) {
  // A key longer than the column allows fails its insert.
  EXPECT_THROW(svc_->UpdateSettings({{"cbt_token_life", "99"}, {std::string(150, 'k'), "x"}, {"zz_new", "1"}}),
               std::exception);
  EXPECT_EQ(Value("cbt_token_life"), "15");
  EXPECT_FALSE(svc_->GetValue("zz_new"));
}

// The endpoints, through the running server.
class SettingEndpointsTest : public testsupport::LiveServerTest {
 protected:
  static testsupport::HttpClient As(const std::string& role, std::uint64_t id = 1) {
    return Client(role.empty() ? "" : testsupport::StaffToken(role, id));
  }
  static std::string Stored(const std::string& key) {
    auto r = db_->db().Run(
        [&](pqxx::nontransaction& n) { return n.exec_params("SELECT value FROM app_settings WHERE key = $1", key); });
    return r.empty() ? "<missing>" : r[0][0].as<std::string>();
  }
};

TEST_F(SettingEndpointsTest, ListingAndPublicMap) {
  auto listed = As("guru").Get("/api/admin/master/settings");
  ASSERT_EQ(listed.status, 200);
  auto body = listed.Json();
  EXPECT_EQ(body["status"], "success");
  EXPECT_EQ(body["message"], "Settings fetched");
  ASSERT_TRUE(body["data"]["security"].is_array());
  auto first = nlohmann::ordered_json::parse(listed.body)["data"]["security"][0];
  std::vector<std::string> keys;
  for (auto it = first.begin(); it != first.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"id", "key", "value", "type", "group", "label", "created_at", "updated_at"}));
  EXPECT_FALSE(body["data"].contains("cbt"));

  auto pub = As("").Get("/api/public/settings");
  ASSERT_EQ(pub.status, 200);
  EXPECT_EQ(pub.Json()["message"], "Public settings fetched");
  EXPECT_EQ(pub.Json()["data"]["cbt_token_life"], "15");
  EXPECT_FALSE(pub.Json()["data"].contains("cbt_active_token"));
}

TEST_F(SettingEndpointsTest, UpdateNeedsTheSettingsPrivilege) {
  const json update = {{"cbt_blur_limit", 5}, {"cbt_block_mobile", true}, {"cbt_active_token", "XXXXXX"}};
  const std::string token_before = Stored("cbt_active_token");

  auto refused = As("guru").Put("/api/admin/master/settings", update);
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.Json(), (json{{"status", "fail"}, {"message", "Access denied"}}));
  EXPECT_EQ(Stored("cbt_blur_limit"), "3");

  auto bad = As("admin").PostRaw("/api/admin/master/settings", "[1]", "application/json");
  EXPECT_EQ(bad.status, 404);  // no POST route
  auto not_object =
      As("admin").Request("PUT", "/api/admin/master/settings", "[1]", {{"Content-Type", "application/json"}});
  EXPECT_EQ(not_object.status, 400);
  EXPECT_EQ(not_object.Json()["message"], "Format data untuk '' tidak sesuai (diharapkan objek)");

  auto grant = As("admin").Put("/api/admin/master/privilege/guru", {{"config", {{"settings", true}}}});
  ASSERT_EQ(grant.status, 200) << grant.body;

  auto ok = As("guru").Put("/api/admin/master/settings", update);
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.Json(), (json{{"status", "success"}, {"message", "Settings updated"}}));
  EXPECT_EQ(Stored("cbt_blur_limit"), "5");
  EXPECT_EQ(Stored("cbt_block_mobile"), "true");
  EXPECT_EQ(Stored("cbt_active_token"), token_before);
}

}  // namespace
