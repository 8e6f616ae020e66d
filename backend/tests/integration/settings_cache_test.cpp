// Settings are read from memory: a change made through the settings store is
// seen by the very next read (and the next public answer of the running
// server); a write that bypasses the store shows after Refresh.

#include <gtest/gtest.h>

#include "internal/database/migrate.h"
#include "internal/database/seed.h"
#include "internal/service/errors.h"
#include "internal/service/master_data/privilege_service.h"
#include "internal/service/master_data/setting_service.h"
#include "tests/support/live_server.h"
#include "tests/support/sql.h"

namespace {

using nlohmann::json;

// Each test gets a freshly migrated and seeded database with a known admin, and then a settings
// service built over it. The first reads therefore see the seeded defaults, such as a blur limit
// of "3".
class SettingCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    database::AutoMigrate(db_.db());
    database::SeedOptions opts;
    opts.admin.email = "admin@sekolah.local";
    opts.admin.password = "admin-test-password";
    database::Seed(db_.db(), opts);
    // The service is built only after Seed, so it starts from the seeded rows.
    svc_ = std::make_shared<master_data::SettingService>(db_.shared());
  }

  testsupport::TestDatabase db_;
  std::shared_ptr<master_data::SettingService> svc_;
};

TEST_F(SettingCacheTest, ReadsComeFromMemoryAndFollowEveryChange) {
  // A built-in key missing from the table, created by the update below.
  db_.Exec("DELETE FROM app_settings WHERE key = 'cbt_max_audio_plays'");
  // This first read happens before the checkout count is taken, so any loading it triggers is not
  // counted against the reads in the loop below.
  EXPECT_EQ(svc_->GetPublicSettingsMap().at("cbt_blur_limit"), "3");
  // checkouts counts connections taken from the database. It is compared after sixty reads to show
  // that none of those reads touched the table.
  const auto before = db_.db().Stats().checkouts;
  for (int i = 0; i < 20; ++i) {
    svc_->GetPublicSettingsMap();
    svc_->GetGroupedSettings();
    svc_->GetValue("cbt_active_token");
  }
  EXPECT_EQ(db_.db().Stats().checkouts, before);  // no query per read

  // cbt_max_audio_plays was deleted above. This one batch therefore both updates an existing row
  // and recreates a missing built-in key, and both changes must be visible in memory straight
  // away.
  svc_->UpdateSettings({{"cbt_blur_limit", "7"}, {"cbt_max_audio_plays", "2"}});
  EXPECT_EQ(svc_->GetPublicSettingsMap().at("cbt_blur_limit"), "7");
  EXPECT_EQ(svc_->GetValue("cbt_max_audio_plays"), "2");
  bool listed = false;
  auto grouped = svc_->GetGroupedSettings();
  // The recreated key must also appear in the grouped listing under "system", not only in
  // single-key reads.
  for (const auto& s : grouped["system"]) listed |= s.key == "cbt_max_audio_plays";
  EXPECT_TRUE(listed);

  // Written around the store: seen once the store is told.
  db_.Exec("UPDATE app_settings SET value = '9' WHERE key = 'cbt_blur_limit'");
  // The value is still "7" because the raw UPDATE went around the store. Memory keeps the last
  // value written through the store until Refresh reloads it.
  EXPECT_EQ(svc_->GetValue("cbt_blur_limit"), "7");
  svc_->Refresh();
  EXPECT_EQ(svc_->GetValue("cbt_blur_limit"), "9");

  // A failed batch changes nothing, in the table or in memory.
  db_.Exec(
      "CREATE FUNCTION refuse_audio() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
      "IF NEW.key = 'cbt_max_audio_plays' THEN RAISE EXCEPTION 'ditolak'; END IF; RETURN NEW; END $$");
  db_.Exec("CREATE TRIGGER refuse_audio BEFORE UPDATE ON app_settings FOR EACH ROW EXECUTE FUNCTION refuse_audio()");
  // The trigger refuses only the cbt_max_audio_plays row. Even so, the cbt_blur_limit change in
  // the same batch must not reach memory, which is why the next line still expects "9".
  EXPECT_THROW(svc_->UpdateSettings({{"cbt_blur_limit", "1"}, {"cbt_max_audio_plays", "5"}}), std::exception);
  EXPECT_EQ(svc_->GetValue("cbt_blur_limit"), "9");
}

TEST_F(SettingCacheTest, ValuesTheExamRunnerCannotApplyAreRefusedWithASentenceAndNothingIsWritten) {
  struct Case {
    const char* key;
    const char* value;
    bool taken;
  };
  // Each case is a key, a value, and whether the save is accepted. The sync interval takes whole
  // numbers from 5 to 3600, with surrounding spaces tolerated. The audio play count takes 0 and
  // up.
  const std::vector<Case> cases = {
      {"cbt_sync_interval", "0", false},    {"cbt_sync_interval", "4", false},      {"cbt_sync_interval", "-30", false},
      {"cbt_sync_interval", "30.5", false}, {"cbt_sync_interval", "sering", false}, {"cbt_sync_interval", "", false},
      {"cbt_sync_interval", "3601", false}, {"cbt_sync_interval", "5", true},       {"cbt_sync_interval", " 60 ", true},
      {"cbt_max_audio_plays", "-1", false}, {"cbt_max_audio_plays", "0", true},     {"cbt_blur_limit", "0", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.value);
    // Every case starts from the same known values: interval 30, audio plays 0 and brand "A". A
    // refused case can then be checked against "A".
    svc_->UpdateSettings({{"cbt_sync_interval", "30"}, {"cbt_max_audio_plays", "0"}, {"app_brand_name", "A"}});
    try {
      // With another setting in the same save: all of it or none.
      svc_->UpdateSettings({{c.key, c.value}, {"app_brand_name", "B"}});
      EXPECT_TRUE(c.taken);
      EXPECT_EQ(svc_->GetValue("app_brand_name"), "B");
    } catch (const service::BadRequest& e) {
      EXPECT_FALSE(c.taken) << e.what();
      const std::string sentence = e.what();
      // The sentence is checked by prefix only, so any text after the stated range may vary.
      EXPECT_TRUE(sentence.starts_with(std::string(c.key) == "cbt_sync_interval"
                                           ? "Interval Auto-Save Jawaban harus bilangan bulat 5 sampai 3600 detik"
                                           : "Batas Maksimal Putar Audio harus bilangan bulat 0 sampai 1000"))
          << sentence;
      EXPECT_EQ(svc_->GetValue("app_brand_name"), "A");
      EXPECT_EQ(testsupport::One(db_, "SELECT value FROM app_settings WHERE key = 'app_brand_name'"), "A");
    }
  }
}

TEST_F(SettingCacheTest, TheLiveScoreSwitchIsReadFromTheStore) {
  // The privilege service is handed this same settings service. A switch written through svc_ must
  // therefore change its answer with no refresh.
  master_data::PrivilegeService privileges(db_.shared(), model::SystemClock(), svc_);
  db_.Exec(
      "INSERT INTO users (id, name, email, password_hash, role) VALUES (11, 'Pembuat', 'c@x.id', 'h', 'guru');"
      "INSERT INTO schedules (id, title, start_datetime, end_datetime, duration_minutes, created_by_id) "
      "VALUES (31, 'UTS', now(), now(), 60, 11)");
  EXPECT_TRUE(privileges.CanAccessScheduleLiveScore(11, "guru", 31).allowed);
  svc_->UpdateSettings({{"enable_live_score", "false"}});
  auto off = privileges.CanAccessScheduleLiveScore(11, "guru", 31);
  EXPECT_FALSE(off.allowed);
  EXPECT_EQ(off.message, "Fitur Live Score dinonaktifkan secara global oleh Administrator.");
  // "1" turns the switch back on, just as "false" turned it off, so both spellings are read as
  // booleans.
  svc_->UpdateSettings({{"enable_live_score", "1"}});
  EXPECT_TRUE(privileges.CanAccessScheduleLiveScore(11, "guru", 31).allowed);
}

// This runs against the running server over HTTP, so a change must pass through the endpoints to
// be seen.
class SettingCacheServerTest : public testsupport::LiveServerTest {};

TEST_F(SettingCacheServerTest, AChangeIsSeenByTheNextPublicRead) {
  auto admin = Client(testsupport::StaffToken("admin"));
  auto open = Client();
  // "#0284c7" is the seeded default, read before any change is made.
  EXPECT_EQ(open.Get("/api/public/settings").Json()["data"]["cbt_primary_color"], "#0284c7");
  // Two colors are saved in turn, so the second round proves each change is followed, not just the
  // first one.
  for (const char* color : {"#112233", "#445566"}) {
    ASSERT_EQ(admin.Put("/api/admin/master/settings", json{{"cbt_primary_color", color}}).status, 200);
    auto pub = open.Get("/api/public/settings");
    ASSERT_EQ(pub.status, 200);
    EXPECT_EQ(pub.Json()["data"]["cbt_primary_color"], color);
    auto listed = admin.Get("/api/admin/master/settings").Json();
    bool seen = false;
    // The admin listing is grouped, so every group is searched for the key carrying the new value.
    for (const auto& group : listed["data"].items())
      for (const auto& row : group.value()) seen |= row["key"] == "cbt_primary_color" && row["value"] == color;
    EXPECT_TRUE(seen) << color;
  }
}

}  // namespace
