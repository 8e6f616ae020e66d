/*
 * Tests the configuration loader: which keys it requires and in what order, how the environment, a
 * dotenv file and built-in defaults take precedence, its fallbacks for empty or unparsable values,
 * and its effects on the process environment and time zone. A fixture clears and later restores
 * every key the loader reads and gives each test its own dotenv file. Duration, dotenv and DSN
 * parsing are checked separately, without the fixture.
 */
#include "internal/config/config.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

// Every variable the tests set or expect the loader to read; the fixture unsets all of them so
// each test starts from an empty environment.
const char* kKeys[] = {"SERVER_PORT",       "PORT",        "APP_ENV",
                       "APP_DEBUG",         "DB_HOST",     "DB_PORT",
                       "DB_NAME",           "DB_USER",     "DB_PASS",
                       "DB_PASSWORD",       "DB_TIMEZONE", "DB_CONN_MAX_LIFETIME",
                       "DB_MAX_OPEN_CONNS", "JWT_SECRET",  "JWT_STUDENT_SECRET",
                       "JWT_EXPIRY_HOURS",  "CORS_ORIGINS"};

class ConfigTest : public ::testing::Test {
 protected:
  // Values are saved before being unset so TearDown can restore them. TZ is saved apart because
  // Load may rewrite it. ResetStoreForTest keeps an earlier test's load from reaching GetString.
  void SetUp() override {
    for (const char* k : kKeys) {
      if (const char* v = std::getenv(k)) saved_.emplace_back(k, v);
      ::unsetenv(k);
    }
    saved_tz_ = std::getenv("TZ") ? std::getenv("TZ") : "";
    dir_ = fs::temp_directory_path() / ("zv-config-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    config::ResetStoreForTest();
  }
  void TearDown() override {
    // Unsetting every key first removes any a test added that had no saved value; only then are
    // the saved ones put back.
    for (const char* k : kKeys) ::unsetenv(k);
    for (auto& [k, v] : saved_) ::setenv(k.c_str(), v.c_str(), 1);
    if (saved_tz_.empty())
      ::unsetenv("TZ");
    else
      ::setenv("TZ", saved_tz_.c_str(), 1);
    ::tzset();
    fs::remove_all(dir_);
    config::ResetStoreForTest();
  }
  // Each call overwrites the same .env, so every loop case sees only its own text.
  std::string WriteEnv(const std::string& text) {
    auto p = dir_ / ".env";
    std::ofstream(p) << text;
    return p.string();
  }
  // This path is never created, so Load runs with no file at all.
  std::string Missing() { return (dir_ / "absent.env").string(); }

  std::vector<std::pair<std::string, std::string>> saved_;
  std::string saved_tz_;
  fs::path dir_;
};

// The four keys validation demands; other tests append their own lines to this text.
constexpr const char* kRequired = "DB_NAME=cbt\nDB_USER=app\nJWT_SECRET=s1\nJWT_STUDENT_SECRET=s2\n";

// The expected messages show validation order: DB_NAME, DB_USER, JWT_SECRET, JWT_STUDENT_SECRET.
// The last case shows that a key present with an empty value counts as missing.
TEST_F(ConfigTest, ValidationReportsTheFirstMissingKeyInOrder) {
  struct Case {
    std::string env;
    std::string want;
  } cases[] = {
      {"", "DB_NAME is required"},
      {"DB_USER=a\n", "DB_NAME is required"},
      {"DB_NAME=x\n", "DB_USER is required"},
      {"DB_NAME=x\nDB_USER=u\nJWT_STUDENT_SECRET=b\n", "JWT_SECRET is required"},
      {"DB_NAME=x\nDB_USER=u\nJWT_SECRET=a\n", "JWT_STUDENT_SECRET is required"},
      {"DB_NAME=x\nDB_USER=u\nJWT_SECRET=\nJWT_STUDENT_SECRET=b\n", "JWT_SECRET is required"},
  };
  for (const auto& c : cases) {
    try {
      config::Load(WriteEnv(c.env));
      ADD_FAILURE() << "no error for " << c.env;
    } catch (const config::ConfigError& e) {
      EXPECT_EQ(e.what(), c.want) << c.env;
    }
  }
}

// DB_NAME comes from the environment, DB_PORT from the file, and Host, MaxOpenConns and the expiry
// hours from defaults.
TEST_F(ConfigTest, EnvironmentWinsOverFileAndFileOverDefaults) {
  ::setenv("DB_NAME", "from_env", 1);
  auto cfg = config::Load(WriteEnv(std::string(kRequired) + "DB_PORT=6000\n"));
  EXPECT_EQ(cfg.DB.Name, "from_env");
  EXPECT_EQ(cfg.DB.Port, "6000");
  EXPECT_EQ(cfg.DB.Host, "localhost");
  EXPECT_EQ(cfg.DB.MaxOpenConns, 25);
  EXPECT_EQ(cfg.JWT.ExpiryHours, 24);
  EXPECT_EQ(cfg.JWT.StudentExpiryHours, 12);
  EXPECT_EQ(config::GetString("DB_NAME"), "from_env");
}

// An empty variable does not hide the file, so the file's value "cbt" is used.
TEST_F(ConfigTest, EmptyEnvironmentVariableCountsAsUnset) {
  ::setenv("DB_NAME", "", 1);
  auto cfg = config::Load(WriteEnv(kRequired));
  EXPECT_EQ(cfg.DB.Name, "cbt");
}

TEST_F(ConfigTest, NoFileAllFromEnvironment) {
  ::setenv("DB_NAME", "n", 1);
  ::setenv("DB_USER", "u", 1);
  ::setenv("JWT_SECRET", "a", 1);
  ::setenv("JWT_STUDENT_SECRET", "b", 1);
  auto cfg = config::Load(Missing());
  EXPECT_EQ(cfg.DB.Name, "n");
  EXPECT_EQ(cfg.Server.Port, "8080");
}

// Empty SERVER_PORT falls back to PORT (9000) and empty DB_PASS to DB_PASSWORD. "soon" gives the
// 5-minute lifetime default, but "ten" gives 0 rather than the default 25. Origins are split on
// commas and trimmed.
TEST_F(ConfigTest, Fallbacks) {
  ::setenv("PORT", "9000", 1);
  auto cfg =
      config::Load(WriteEnv(std::string(kRequired) + "SERVER_PORT=\nDB_PASS=\nDB_PASSWORD=secret\n"
                                                     "DB_CONN_MAX_LIFETIME=soon\nCORS_ORIGINS= http://a , http://b\n"
                                                     "DB_MAX_OPEN_CONNS=ten\n"));
  EXPECT_EQ(cfg.Server.Port, "9000");
  EXPECT_EQ(cfg.DB.Pass, "secret");
  EXPECT_EQ(cfg.DB.ConnMaxLifetime, std::chrono::minutes(5));
  EXPECT_EQ(cfg.CORS.Origins, (std::vector<std::string>{"http://a", "http://b"}));
  EXPECT_EQ(cfg.DB.MaxOpenConns, 0);
}

TEST_F(ConfigTest, ProductionBuildForcesAppEnv) {
  // The assertion stops the test in any build mode other than production.
  ASSERT_STREQ(config::BuildMode(), "production");
  ::setenv("APP_ENV", "development", 1);
  auto cfg = config::Load(WriteEnv(std::string(kRequired) + "APP_ENV=development\nAPP_DEBUG=true\n"));
  EXPECT_EQ(cfg.Server.Env, "production");
  EXPECT_FALSE(cfg.Server.Debug);
  EXPECT_EQ(config::GetString("APP_ENV"), "production");
  ::unsetenv("APP_ENV");
}

TEST_F(ConfigTest, SecretsAreCopiedIntoTheEnvironment) {
  config::Load(WriteEnv(kRequired));
  EXPECT_STREQ(std::getenv("JWT_SECRET"), "s1");
  EXPECT_STREQ(std::getenv("JWT_STUDENT_SECRET"), "s2");
}

// A known zone is exported as TZ. An unknown name or a path-like string leaves TZ at the system's
// zone.
TEST_F(ConfigTest, TimeZone) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  config::Load(WriteEnv(std::string(kRequired) + "DB_TIMEZONE=Asia/Jakarta\n"));
  EXPECT_STREQ(std::getenv("TZ"), "Asia/Jakarta");
  EXPECT_EQ(config::EffectiveTimezone("Asia/Jakarta"), "Asia/Jakarta");

  ::setenv("TZ", "UTC", 1);
  ::tzset();
  config::Load(WriteEnv(std::string(kRequired) + "DB_TIMEZONE=Mars/Olympus\n"));
  EXPECT_STREQ(std::getenv("TZ"), "UTC");  // unknown zone: the system's zone stays
  EXPECT_EQ(config::EffectiveTimezone("Mars/Olympus"), "UTC");
  EXPECT_EQ(config::EffectiveTimezone("../../etc/passwd"), "UTC");
}

// Cases: a unit is required except for a bare "0"; fractions, combined units and a minus sign are
// accepted; an empty string, a unit alone, an unknown unit and a malformed number are rejected.
TEST(DurationTest, ParsesGoStyleTexts) {
  using namespace std::chrono;
  struct Case {
    const char* text;
    std::optional<nanoseconds> want;
  } cases[] = {
      {"90s", seconds(90)},         {"1h30m", minutes(90)},   {"1.5h", minutes(90)},
      {"300ms", milliseconds(300)}, {"2us", microseconds(2)}, {"2\xC2\xB5s", microseconds(2)},
      {"0", nanoseconds(0)},        {"-1m", minutes(-1)},     {"5", std::nullopt},
      {"", std::nullopt},           {"m", std::nullopt},      {"1x", std::nullopt},
      {"1..2s", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(config::ParseDuration(c.text), c.want) << c.text;
}

// Cases: keys are upper-cased and "export" is dropped; unquoted values are trimmed and end at "
// #"; quoted values keep their text; lines without "=" are skipped.
TEST(DotenvTest, ParsesCommentsQuotesAndExport) {
  auto kv = config::ParseDotenv(
      "# comment\nexport A=1\nB = two words \nC=\"quoted # not comment\"\nD='single'\nE=x # "
      "trailing\nnoequals\nf=lower\n");
  std::map<std::string, std::string> m(kv.begin(), kv.end());
  EXPECT_EQ(m["A"], "1");
  EXPECT_EQ(m["B"], "two words");
  EXPECT_EQ(m["C"], "quoted # not comment");
  EXPECT_EQ(m["D"], "single");
  EXPECT_EQ(m["E"], "x");
  EXPECT_EQ(m["F"], "lower");
  EXPECT_EQ(m.count("NOEQUALS"), 0u);
}

// The DSN lists its fields in this fixed order, and the time zone key is "TimeZone".
TEST(DSNTest, IsFilledInOrder) {
  config::DBConfig c;
  c.Host = "h";
  c.Port = "1";
  c.User = "u";
  c.Pass = "p";
  c.Name = "n";
  c.SSLMode = "disable";
  c.Timezone = "Asia/Jakarta";
  EXPECT_EQ(c.DSN(), "host=h port=1 user=u password=p dbname=n sslmode=disable TimeZone=Asia/Jakarta");
}

}  // namespace
