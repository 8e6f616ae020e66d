// The migrate program run as a child process: exit codes, output, and the
// "--seed" rule.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/pg.h"
#include "tests/support/server.h"

namespace {

using testsupport::TestDatabase;

// Path of the migrate binary. ZV_BIN_DIR comes from outside this file, so every test runs whatever
// binary sits in that directory.
const std::string kMigrate = std::string(ZV_BIN_DIR) + "/migrate";

// Points the child at the given test database, using the same variables the server tests use.
std::map<std::string, std::string> EnvFor(TestDatabase& db) {
  return testsupport::ServerEnv(db.Host(), db.Port(), db.User(), db.name());
}

// Every run gets an empty working-directory argument and a 60-second limit, so a hung migration
// ends the test instead of blocking it.
testsupport::ProcessResult RunMigrate(const std::vector<std::string>& args,
                                      const std::map<std::string, std::string>& env) {
  return testsupport::RunProgram(kMigrate, args, env, "", std::chrono::seconds(60));
}

// Reads the first column of the first row as a number. The query must return at least one row;
// count(*) always does.
long long Count(TestDatabase& db, const std::string& sql) {
  return db.db().Run([&](pqxx::nontransaction& n) { return n.exec(sql)[0][0].as<long long>(); });
}

// Splits stderr into one JSON value per line. A line where end equals pos is empty and is skipped,
// so a trailing newline adds nothing. Any non-empty line that is not JSON makes parse throw and
// fails the test. Example: "{a}\n{b}\n" gives two records; after the second, pos becomes
// err.size() and the loop stops.
std::vector<nlohmann::json> Records(const std::string& err) {
  std::vector<nlohmann::json> out;
  std::size_t pos = 0;
  while (pos < err.size()) {
    std::size_t end = err.find('\n', pos);
    if (end == std::string::npos) end = err.size();
    if (end > pos) out.push_back(nlohmann::json::parse(err.substr(pos, end - pos)));
    pos = end + 1;
  }
  return out;
}

// Keeps only level and message, e.g. {"level":"info","msg":"Safety patches applied."} becomes
// "info: Safety patches applied.". Comparisons therefore ignore timestamps and callers.
std::vector<std::string> Messages(const std::vector<nlohmann::json>& records) {
  std::vector<std::string> out;
  for (const auto& r : records) out.push_back(r["level"].get<std::string>() + ": " + r["msg"].get<std::string>());
  return out;
}

// The host "/nonexistent" must never be reached. The missing JWT_STUDENT_SECRET stops the program
// first, with one plain timestamped line rather than a JSON record, and nothing on stdout.
TEST(MigrateProgram, ConfigurationErrorStopsBeforeAnyDatabaseWork) {
  auto env = testsupport::ServerEnv("/nonexistent", "5432", "postgres", "db");
  env.erase("JWT_STUDENT_SECRET");
  auto r = RunMigrate({}, env);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(std::regex_match(
      r.err,
      std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} Failed to load config: JWT_STUDENT_SECRET is required\n)")))
      << r.err;
}

// The port comes from FreePort, so nothing is expected to answer there. The program must fail at
// connecting and exit with 1 before any migration message.
TEST(MigrateProgram, UnreachableDatabaseExitsWithOne) {
  auto env = testsupport::ServerEnv("127.0.0.1", std::to_string(testsupport::FreePort()), "postgres", "db");
  auto r = RunMigrate({}, env);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find(" Failed to connect to database: failed to connect to database: "), std::string::npos) << r.err;
}

// Each test gets its own TestDatabase, so table and row counts start from an empty schema.
TEST(MigrateProgram, MigratesWithoutSeedingAndRepeatsQuietly) {
  TestDatabase db;
  auto r = RunMigrate({}, EnvFor(db));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Migration process finished.\n");
  auto records = Records(r.err);
  EXPECT_EQ(Messages(records),
            (std::vector<std::string>{"info: Running AutoMigrate for all models...",
                                      "info: AutoMigrate completed successfully!", "info: Safety patches applied.",
                                      "info: Partial indexes created."}));
  // rfind with position 0 is a starts-with test: every caller must begin with "migrate/main.cpp:".
  for (const auto& rec : records) {
    EXPECT_TRUE(rec["ts"].is_number_float()) << rec;
    EXPECT_EQ(rec["caller"].get<std::string>().rfind("migrate/main.cpp:", 0), 0u) << rec;
  }

  // 29 tables: not the help articles, not the operators' class links; no rows.
  EXPECT_EQ(Count(db, "SELECT count(*) FROM information_schema.tables WHERE table_schema = 'public'"), 29);
  // These two tables must not be created by migration.
  EXPECT_EQ(Count(db, "SELECT count(*) FROM pg_class WHERE relname IN ('ai_knowledge_bases', 'user_groups')"), 0);
  EXPECT_EQ(Count(db, "SELECT count(*) FROM pg_indexes WHERE indexname = 'idx_sessions_ongoing'"), 1);
  EXPECT_EQ(Count(db, "SELECT count(*) FROM users"), 0);

  // The second run goes against the already migrated database. It must succeed with exactly the
  // same four messages.
  auto again = RunMigrate({}, EnvFor(db));
  EXPECT_EQ(again.exit_code, 0);
  EXPECT_EQ(Messages(Records(again.err)), Messages(records));  // no warnings on a second run
}

// All variants run against the same database. None of them counts as the flag, so users stays
// empty after each one.
TEST(MigrateProgram, SeedsOnlyWhenTheFirstArgumentIsExactlyTheFlag) {
  TestDatabase db;
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--SEED"}, {"-seed"}, {"seed"}, {"--seed=1"}, {"x", "--seed"}}) {
    auto r = RunMigrate(args, EnvFor(db));
    EXPECT_EQ(r.exit_code, 0) << args[0];
    EXPECT_EQ(r.out, "Migration process finished.\n") << args[0];
    EXPECT_EQ(Count(db, "SELECT count(*) FROM users"), 0) << args[0];
  }

  // Extra arguments after the flag are ignored. The help-article table does
  // not exist yet: that part of the seeding fails quietly.
  auto r = RunMigrate({"--seed", "extra"}, EnvFor(db));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Migration process finished.\n");
  EXPECT_EQ(r.err.find("Seeding failed"), std::string::npos) << r.err;
  // The seeded administrator must get id 1, and the settings and subjects must reach exactly 32
  // and 17 rows.
  EXPECT_EQ(Count(db, "SELECT count(*) FROM users WHERE id = 1 AND email = 'admin@sekolah.local'"), 1);
  EXPECT_EQ(Count(db, "SELECT count(*) FROM app_settings"), 32);
  EXPECT_EQ(Count(db, "SELECT count(*) FROM subjects"), 17);
}

// Two rows share code 'X', so the unique index idx_levels_code cannot be built. The run must end
// with a fatal record naming that index and carrying a stacktrace, exit 1, and leave stdout empty.
TEST(MigrateProgram, FailedTableMigrationIsFatal) {
  TestDatabase db;
  db.Exec(
      "CREATE TABLE levels (id bigserial PRIMARY KEY, code varchar(50) NOT NULL, name varchar(100) NOT NULL, "
      "created_at timestamptz); INSERT INTO levels (code, name) VALUES ('X', 'a'), ('X', 'b');");
  auto r = RunMigrate({"--seed"}, EnvFor(db));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  auto records = Records(r.err);
  ASSERT_FALSE(records.empty()) << r.err;
  const auto& last = records.back();
  EXPECT_EQ(last["level"], "fatal");
  EXPECT_EQ(last["msg"], "AutoMigrate failed");
  EXPECT_NE(last["error"].get<std::string>().find("idx_levels_code"), std::string::npos) << last;
  EXPECT_TRUE(last.contains("stacktrace"));
  EXPECT_EQ(Count(db, "SELECT count(*) FROM pg_type WHERE typname = 'user_role'"), 1);  // enum types stay
}

}  // namespace
