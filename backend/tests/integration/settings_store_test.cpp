// The settings store on a migrated and seeded database, and its endpoints.

#include <gtest/gtest.h>

#include "internal/database/migrate.h"
#include "internal/database/seed.h"
#include "internal/model/timeutil.h"
#include "internal/service/errors.h"
#include "internal/service/master_data/setting_service.h"
#include "tests/support/live_server.h"

namespace {

using nlohmann::json;

// A fixed time is handed to the service as its clock, so any timestamp it writes does not depend
// on when the test runs.
const model::Time kNow = *model::ParseRFC3339("2026-02-03T04:05:06Z");

// Migrates, then seeds with a known admin account. The seed supplies built-in settings that the
// tests rely on, such as cbt_token_life "15" and cbt_blur_limit "3".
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

  // Turns an absent key into "<missing>", so a failed comparison shows that the key is gone rather
  // than merely empty.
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
  // Exactly seven groups are expected. "internal" is absent even though hidden_x sits in it, and
  // "general" appears only because the two custom rows have an empty group.
  EXPECT_EQ(groups,
            (std::set<std::string>{"appearance", "branding", "copilot", "general", "security", "system", "text"}));

  std::set<std::string> keys;
  for (const auto& [g, rows] : grouped) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      keys.insert(rows[i].key);
      if (i > 0) {
        // Within each group the rows must come in ascending id order.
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
  // The public map has as many keys as the listing. Together with the hidden-key checks, this
  // shows both apply the same filter.
  EXPECT_EQ(pub.size(), keys.size());
  for (const char* hidden : {"cbt_active_token", "cbt_active_logout_code", "master_data_seeded", "hidden_x"})
    EXPECT_FALSE(pub.count(hidden)) << hidden;
  EXPECT_EQ(pub["cbt_token_life"], "15");
}

TEST_F(SettingStoreTest, UpdateWritesCreatesAndSkips) {
  const std::string token = Value("cbt_active_token");
  // The seeded token has six characters. It is read first so the update below can be shown to
  // leave it unchanged.
  ASSERT_EQ(token.size(), 6u);
  // A row the table already holds is known too (another part's setting, a
  // restored installation's own); a built-in key gone from the table comes
  // back in the group "system".
  db_.Exec("INSERT INTO app_settings (key, value, \"group\") VALUES ('custom_a', '1', '')");
  db_.Exec("DELETE FROM app_settings WHERE key = 'cbt_max_audio_plays'");
  // Both raw statements bypassed the store, so Refresh is needed before the store knows about
  // custom_a or the deleted row.
  svc_->Refresh();

  // This batch is mixed. Ordinary keys are written, and custom_a is accepted because the table
  // holds it. The deleted built-in key is recreated. The two protected keys are skipped without
  // failing the batch.
  svc_->UpdateSettings({{"cbt_token_life", "30"},
                        {"enable_live_score", "false"},
                        {"custom_a", "2"},
                        {"cbt_max_audio_plays", "3"},
                        {"cbt_active_token", "HACKED"},
                        {"master_data_seeded", "0"}});
  EXPECT_EQ(Value("cbt_token_life"), "30");
  EXPECT_EQ(Value("enable_live_score"), "false");
  EXPECT_EQ(Value("custom_a"), "2");
  EXPECT_EQ(Value("cbt_max_audio_plays"), "3");
  EXPECT_EQ(Value("cbt_active_token"), token);
  EXPECT_EQ(Value("master_data_seeded"), "1");

  // Checks what the recreated row was given: group "system", type "string" and an empty label.
  // updated_at equals created_at because the row was inserted fresh.
  auto row = db_.db().Run([](pqxx::nontransaction& n) {
    return n.exec(
        "SELECT \"group\", type, label, updated_at = created_at FROM app_settings WHERE key = 'cbt_max_audio_plays'");
  });
  ASSERT_EQ(row.size(), 1u);
  EXPECT_EQ(row[0][0].as<std::string>(), "system");
  EXPECT_EQ(row[0][1].as<std::string>(), "string");
  EXPECT_EQ(row[0][2].as<std::string>(), "");
  EXPECT_TRUE(row[0][3].as<bool>());

  auto grouped = svc_->GetGroupedSettings();
  bool listed = false;
  for (const auto& s : grouped["system"]) listed |= s.key == "cbt_max_audio_plays";
  EXPECT_TRUE(listed);

  // An unknown key yields an empty optional rather than an empty string.
  EXPECT_FALSE(svc_->GetValue("no_such_key"));
}

// Keys the system does not know are refused, named in the answer, and the
// whole batch is left unwritten.
TEST_F(SettingStoreTest, UnknownKeysAreRefusedNamingThem) {
  // One known key plus twelve unknown keys, zz_10 through zz_21. All the numbers have two digits,
  // so the map's text order matches numeric order and the first ten named are predictable.
  std::map<std::string, std::string> twelve = {{"cbt_token_life", "99"}};
  for (int i = 0; i < 12; ++i) twelve["zz_" + std::to_string(10 + i)] = "x";
  struct Case {
    const char* what;
    std::map<std::string, std::string> values;
    std::string message;
  };
  // The expected messages show the naming rule. Unknown keys are comma-separated, at most ten are
  // named and the rest are counted (twelve gives ten names plus 2). A key over 64 characters is
  // cut to 64 and followed by an ellipsis.
  const std::vector<Case> cases = {
      {"one unknown key beside known ones",
       {{"cbt_token_life", "99"}, {"brand_new_key", "hello"}, {"cbt_active_token", "HACKED"}},
       "Kunci pengaturan tidak dikenal: brand_new_key"},
      {"many: the first ten named", twelve,
       "Kunci pengaturan tidak dikenal: zz_10, zz_11, zz_12, zz_13, zz_14, zz_15, zz_16, zz_17, zz_18, zz_19 dan 2 "
       "lainnya"},
      {"a long key cut short",
       {{std::string(150, 'k'), "x"}},
       "Kunci pengaturan tidak dikenal: " + std::string(64, 'k') + "\u2026"},
  };
  // The row count is taken once, so each case can show that no row was added, even for keys that
  // would have been new rows.
  const std::string count = db_.db().Run(
      [](pqxx::nontransaction& n) { return n.exec("SELECT count(*) FROM app_settings")[0][0].as<std::string>(); });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      svc_->UpdateSettings(c.values);
      ADD_FAILURE() << "not refused";
    } catch (const service::Error& e) {
      EXPECT_EQ(e.kind(), service::ErrorKind::BadRequest);
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    // cbt_token_life is a valid key in two of the batches, yet it stays "15". Refusing any key
    // drops the whole batch.
    EXPECT_EQ(Value("cbt_token_life"), "15");
    EXPECT_EQ(db_.db().Run([](pqxx::nontransaction& n) {
      return n.exec("SELECT count(*) FROM app_settings")[0][0].as<std::string>();
    }),
              count);
  }
}

TEST_F(SettingStoreTest, AFailingKeyRollsTheWholeBatchBack) {
  // The write of one key fails (a trigger refuses it).
  db_.Exec(
      "CREATE FUNCTION refuse_blur() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
      "IF NEW.key = 'cbt_blur_limit' THEN RAISE EXCEPTION 'ditolak'; END IF; RETURN NEW; END $$");
  db_.Exec("CREATE TRIGGER refuse_blur BEFORE UPDATE ON app_settings FOR EACH ROW EXECUTE FUNCTION refuse_blur()");
  // The trigger fails the cbt_blur_limit row. Every key in the batch must still read back its
  // seeded value, so memory is untouched when the database write fails.
  EXPECT_THROW(svc_->UpdateSettings({{"cbt_token_life", "99"}, {"cbt_blur_limit", "9"}, {"enable_live_score", "0"}}),
               std::exception);
  EXPECT_EQ(Value("cbt_token_life"), "15");
  EXPECT_EQ(Value("enable_live_score"), "1");
  EXPECT_EQ(Value("cbt_blur_limit"), "3");
}

// The endpoints, through the running server.
class SettingEndpointsTest : public testsupport::LiveServerTest {
 protected:
  // An empty role gives a client with no token, used for the public endpoint.
  static testsupport::HttpClient As(const std::string& role, std::uint64_t id = 1) {
    return Client(role.empty() ? "" : testsupport::StaffToken(role, id));
  }
  // Reads the table directly, past the service, so the endpoint tests see what was actually stored
  // rather than what memory holds.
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
  // The body is reparsed as ordered_json so the response's field order is kept and can be checked.
  auto first = nlohmann::ordered_json::parse(listed.body)["data"]["security"][0];
  std::vector<std::string> keys;
  for (auto it = first.begin(); it != first.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"id", "key", "value", "type", "group", "label", "created_at", "updated_at"}));
  // No group is named "cbt". Groups come from each row's group column, not from the key prefix.
  EXPECT_FALSE(body["data"].contains("cbt"));

  auto pub = As("").Get("/api/public/settings");
  ASSERT_EQ(pub.status, 200);
  EXPECT_EQ(pub.Json()["message"], "Public settings fetched");
  EXPECT_EQ(pub.Json()["data"]["cbt_token_life"], "15");
  EXPECT_FALSE(pub.Json()["data"].contains("cbt_active_token"));
}

TEST_F(SettingEndpointsTest, UpdateNeedsTheSettingsPrivilege) {
  // The number and boolean are stored as the text "5" and "true". The protected token must stay
  // untouched even when the privileged save succeeds.
  const json update = {{"cbt_blur_limit", 5}, {"cbt_block_mobile", true}, {"cbt_active_token", "XXXXXX"}};
  const std::string token_before = Stored("cbt_active_token");

  auto refused = As("guru").Put("/api/admin/master/settings", update);
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.Json(), (json{{"status", "fail"}, {"message", "Access denied"}}));
  EXPECT_EQ(Stored("cbt_blur_limit"), "3");

  // There is no POST route on this path, so the answer is 404 before the body is looked at.
  auto bad = As("admin").PostRaw("/api/admin/master/settings", "[1]", "application/json");
  EXPECT_EQ(bad.status, 404);  // no POST route
  auto not_object =
      As("admin").Request("PUT", "/api/admin/master/settings", "[1]", {{"Content-Type", "application/json"}});
  // A JSON array where an object is expected is refused with 400, and the message names the empty
  // path ''.
  EXPECT_EQ(not_object.status, 400);
  EXPECT_EQ(not_object.Json()["message"], "Format data untuk '' tidak sesuai (diharapkan objek)");

  // Granting the settings privilege to the guru role is what turns the later identical PUT from
  // 403 into 200.
  auto grant = As("admin").Put("/api/admin/master/privilege/guru", {{"config", {{"settings", true}}}});
  ASSERT_EQ(grant.status, 200) << grant.body;

  auto ok = As("guru").Put("/api/admin/master/settings", update);
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.Json(), (json{{"status", "success"}, {"message", "Settings updated"}}));
  EXPECT_EQ(Stored("cbt_blur_limit"), "5");
  EXPECT_EQ(Stored("cbt_block_mobile"), "true");
  EXPECT_EQ(Stored("cbt_active_token"), token_before);
}

// Unknown keys: 400 naming them, nothing stored; a flood of them is refused
// as one short sentence and leaves the public settings as they were.
TEST_F(SettingEndpointsTest, UnknownKeysAreRefused) {
  auto count = [] {
    return db_->db().Run(
        [](pqxx::nontransaction& n) { return n.exec("SELECT count(*) FROM app_settings")[0][0].as<std::string>(); });
  };
  const std::string before = count();
  const std::string public_before = As("").Get("/api/public/settings").body;
  const std::string blur_before = Stored("cbt_blur_limit");

  // app_name is unknown, so cbt_blur_limit is not written either, even though it is valid.
  auto one = As("admin").Put("/api/admin/master/settings", {{"cbt_blur_limit", 7}, {"app_name", "Sekolah"}});
  EXPECT_EQ(one.status, 400) << one.body;
  EXPECT_EQ(one.Json(), (json{{"status", "fail"}, {"message", "Kunci pengaturan tidak dikenal: app_name"}}));
  EXPECT_EQ(Stored("cbt_blur_limit"), blur_before);

  json flood = json::object();
  // 20000 unknown keys are sent. The answer names only the first ten in order and counts the other
  // 19990, so it stays one short sentence.
  for (int i = 0; i < 20000; ++i) flood["k" + std::to_string(100000 + i)] = "x";
  auto many = As("admin").Put("/api/admin/master/settings", flood);
  EXPECT_EQ(many.status, 400) << many.body.substr(0, 300);
  EXPECT_EQ(many.Json()["message"],
            "Kunci pengaturan tidak dikenal: k100000, k100001, k100002, k100003, k100004, k100005, k100006, k100007, "
            "k100008, k100009 dan 19990 lainnya");
  EXPECT_EQ(count(), before);
  // The public body is compared byte for byte, showing that the refused flood changed nothing
  // visible.
  EXPECT_EQ(As("").Get("/api/public/settings").body, public_before);
}

}  // namespace
