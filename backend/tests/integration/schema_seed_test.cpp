// Seed against a real PostgreSQL: a new installation, the skip rules of a
// second run, the starter data guard, the generated administrator password and
// seeding inside a caller's transaction.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "internal/database/help_articles.h"
#include "internal/database/migrate.h"
#include "internal/database/seed.h"
#include "internal/utils/crypto/password.h"
#include "tests/support/pg.h"
#include "tests/support/sql.h"

namespace {

using testsupport::TestDatabase;

// Builds the seed options most tests share: a fixed administrator email and password, and a token
// generator that always returns the same string, so the stored exam token can be compared exactly.
// Each call returns a fresh copy, so a test may change its own options freely.
database::SeedOptions Options() {
  database::SeedOptions o;
  o.admin.email = "kepala@sekolah.sch.id";
  o.admin.password = "sandi-awal-123";
  o.new_exam_token = [] { return std::string("ABC234"); };
  return o;
}

// Copies the administrator from Options() into the migration options, so migration and seed see
// the same administrator in every test that runs both.
database::MigrateOptions MigrateOptions() {
  database::MigrateOptions o;
  o.admin = Options().admin;
  return o;
}

using testsupport::Count;
using testsupport::One;
using testsupport::Query;

// Every row of the seeded tables, as text, to compare two states.
std::string Snapshot(TestDatabase& db) {
  std::string out;
  // Only the listed tables take part in the comparison, so a seeded table missing here could
  // change between runs unnoticed.
  for (const char* t : {"users", "institutions", "app_settings", "programs", "levels", "groups", "subjects",
                        "ai_models", "ai_knowledge_bases"}) {
    // Casting the whole row alias to text captures every column in one field, and ordering by id
    // makes equal states give equal strings.
    auto r = Query(db, std::string("SELECT t::text FROM ") + t + " t ORDER BY id");
    for (const auto& row : r) out += std::string(t) + ": " + row[0].c_str() + "\n";
  }
  // The app_settings sequence is part of the snapshot, so a second seed that consumed ids without
  // leaving new rows would still change it.
  auto seq = Query(db, "SELECT last_value FROM app_settings_id_seq");
  out += std::string("seq: ") + seq[0][0].c_str();
  return out;
}

class SchemaSeed : public ::testing::Test {
 protected:
  // SetUp only migrates and never seeds, so each test chooses when seeding happens and with which
  // options.
  void SetUp() override { database::AutoMigrate(db_.db(), MigrateOptions()); }
  TestDatabase db_;
};

TEST_F(SchemaSeed, NewInstallationGetsItsFirstRows) {
  database::Seed(db_.db(), Options());

  auto admin = Query(db_, "SELECT id, name, email, password_hash, role, is_active FROM users");
  ASSERT_EQ(admin.size(), 1u);
  // The administrator must get id 1; later tests read and update it with WHERE id = 1.
  EXPECT_EQ(admin[0][0].as<int>(), 1);
  EXPECT_STREQ(admin[0][1].c_str(), "Admin Utama");
  EXPECT_STREQ(admin[0][2].c_str(), "kepala@sekolah.sch.id");
  // Only a hash is stored, so the column is verified with CheckPassword instead of compared to the
  // plain password.
  EXPECT_TRUE(crypto::CheckPassword("sandi-awal-123", admin[0][3].c_str()));
  EXPECT_STREQ(admin[0][4].c_str(), "admin");
  EXPECT_TRUE(admin[0][5].as<bool>());

  // With || any NULL column would make the whole result NULL, so this also checks that leader_nip
  // holds a dash and npsn an empty string rather than NULL.
  EXPECT_EQ(One(db_, "SELECT name || '|' || city || '|' || leader_nip || '|' || npsn FROM institutions WHERE id = 1"),
            "ZV-Quvela|Jakarta Tenggara|-|");
  // Parsing into ordered_json and dumping gives compact output in the parsed key order, which is
  // then compared as one exact string.
  auto header = nlohmann::ordered_json::parse(One(db_, "SELECT header FROM institutions WHERE id = 1"));
  EXPECT_EQ(header.dump(),
            R"({"lines":[{"size":16,"text":"ZV-Quvela Enterprise","style":"normal","weight":"extrabold"},)"
            R"({"size":10,"text":"Jalan Raya Pendidikan No. 123 Telp. (021) 1234567","style":"normal",)"
            R"("weight":"normal"}],"width":80,"position":"left","separator":"double"})");

  // 31 settings and the master-data flag; ids from 2 (the table was empty when
  // the migration set the sequences).
  EXPECT_EQ(Count(db_, "SELECT count(*) FROM app_settings"), 32);
  EXPECT_EQ(One(db_, "SELECT min(id) FROM app_settings"), "2");
  // The token value comes from the new_exam_token callback in Options().
  EXPECT_EQ(One(db_, "SELECT value FROM app_settings WHERE key = 'cbt_active_token'"), "ABC234");
  // "group" is quoted because GROUP is a reserved word in SQL.
  EXPECT_EQ(One(db_,
                "SELECT value || '|' || type || '|' || \"group\" || '|' || label FROM app_settings "
                "WHERE key = 'cbt_blur_limit'"),
            "3|integer|security|Batas Toleransi Pindah Tab (Kali)");
  EXPECT_EQ(One(db_, "SELECT value || '|' || \"group\" FROM app_settings WHERE key = 'master_data_seeded'"),
            "1|internal");
  // rfind(prefix, 0) returns 0 only when the value starts with the prefix, so only the opening of
  // the rules text is checked.
  EXPECT_EQ(One(db_, "SELECT value FROM app_settings WHERE key = 'cbt_exam_rules_text'")
                .rfind("<ol><li data-list=\"ordered\"><span class=\"ql-ui\" contenteditable=\"false\"></span>"
                       "Berdoalah sebelum mengerjakan soal.</li>",
                       0),
            0u);
  EXPECT_NE(One(db_, "SELECT value FROM app_settings WHERE key = 'app_footer_copyright'").find("{year}"),
            std::string::npos);

  // Starter master data.
  EXPECT_EQ(One(db_, "SELECT code || ' ' || name FROM programs"), "IPA Ilmu Pengetahuan Alam");
  EXPECT_EQ(One(db_, "SELECT code || ' ' || name FROM levels"), "XII Kelas 12");
  // The starter group points at level 1 and program 1, the single rows checked just above.
  EXPECT_EQ(One(db_, "SELECT level_id || ' ' || program_id || ' ' || code || ' ' || name FROM groups"),
            "1 1 1 XII IPA 1");
  EXPECT_EQ(Count(db_, "SELECT count(*) FROM subjects"), 17);
  // Subject ids are fixed by the seed: ids 10 to 13 belong to program 1 and id 17 is the
  // local-content subject.
  EXPECT_EQ(One(db_, "SELECT string_agg(id::text, ',' ORDER BY id) FROM subjects WHERE program_id = 1"), "10,11,12,13");
  EXPECT_EQ(One(db_, "SELECT code || ' ' || category FROM subjects WHERE id = 17"), "MUL Mulok");

  // Models 1 to 10 (inserted by the migration), articles from 2.
  EXPECT_EQ(One(db_, "SELECT string_agg(id::text, ',' ORDER BY id) FROM ai_models"), "1,2,3,4,5,6,7,8,9,10");
  // Every one of the 37 seeded articles is active; the second-run test expects 38 after adding one
  // of its own.
  EXPECT_EQ(Count(db_, "SELECT count(*) FROM ai_knowledge_bases WHERE is_active"), 37);
  EXPECT_EQ(One(db_, "SELECT min(id) FROM ai_knowledge_bases"), "2");
  EXPECT_EQ(One(db_, "SELECT title FROM ai_knowledge_bases ORDER BY id LIMIT 1"), "Manajemen Siswa: Import dari Excel");

  // Sequences follow the rows inserted with explicit ids.
  EXPECT_EQ(One(db_, "INSERT INTO subjects (code, name) VALUES ('TIK', 'Informatika') RETURNING id"), "18");
  EXPECT_EQ(One(db_,
                "INSERT INTO users (name, email, password_hash, role) VALUES ('G', 'g@x', 'h', 'guru') "
                "RETURNING id"),
            "2");
}

TEST_F(SchemaSeed, SecondRunKeepsChangedValuesAndRestoresBuiltinArticles) {
  database::Seed(db_.db(), Options());
  const std::string first = Snapshot(db_);
  database::Seed(db_.db(), Options());
  // The snapshot also covers the settings sequence, so equality means no ids were consumed either.
  EXPECT_EQ(Snapshot(db_), first);  // nothing inserted, nothing rewritten

  // Each change below is of a different kind: an edited setting, the active token, the
  // administrator, a built-in article, a school article and an extra setting key.
  Query(db_, "UPDATE app_settings SET value = '5' WHERE key = 'cbt_blur_limit'");
  Query(db_, "UPDATE app_settings SET value = 'ZZZ999' WHERE key = 'cbt_active_token'");
  Query(db_, "UPDATE users SET password_hash = 'changed', email = 'baru@sekolah.sch.id' WHERE id = 1");
  Query(db_,
        "UPDATE ai_knowledge_bases SET content = 'diubah', keywords = '', is_active = false "
        "WHERE title = 'Konfigurasi Token Ujian'");
  Query(db_, "INSERT INTO ai_knowledge_bases (category, title, content) VALUES ('lain', 'Artikel Sekolah', 'isi')");
  Query(db_, "INSERT INTO app_settings (key, value) VALUES ('cbt_seb_quit_link', 'http://keluar')");
  database::Seed(db_.db(), Options());

  EXPECT_EQ(One(db_, "SELECT value FROM app_settings WHERE key = 'cbt_blur_limit'"), "5");
  EXPECT_EQ(One(db_, "SELECT value FROM app_settings WHERE key = 'cbt_active_token'"), "ZZZ999");
  EXPECT_EQ(One(db_, "SELECT password_hash FROM users WHERE id = 1"), "changed");
  EXPECT_EQ(Count(db_, "SELECT count(*) FROM users"), 1);
  // The extra key inserted above is gone after seeding, so the seed removes this key rather than
  // leaving it.
  EXPECT_EQ(Count(db_, "SELECT count(*) FROM app_settings WHERE key = 'cbt_seb_quit_link'"), 0);

  // Finds the built-in article by title; if none matched, token would stay default-built and the
  // comparisons below would fail.
  database::HelpArticle token;
  for (const auto& a : database::getExamCbtKnowledge())
    if (a.title == "Konfigurasi Token Ujian") token = a;
  auto row = Query(db_,
                   "SELECT content, keywords, is_active FROM ai_knowledge_bases "
                   "WHERE title = 'Konfigurasi Token Ujian'");
  // Unlike settings and the administrator, a built-in article gets its content, keywords and
  // active flag restored.
  EXPECT_EQ(row[0][0].c_str(), token.content);
  EXPECT_EQ(row[0][1].c_str(), token.keywords);
  EXPECT_TRUE(row[0][2].as<bool>());
  // An article added by the school is kept untouched, giving 37 built-in plus 1.
  EXPECT_EQ(One(db_, "SELECT content FROM ai_knowledge_bases WHERE title = 'Artikel Sekolah'"), "isi");
  EXPECT_EQ(Count(db_, "SELECT count(*) FROM ai_knowledge_bases"), 38);
}

TEST_F(SchemaSeed, ExistingSubjectsSuppressTheStarterData) {
  // One existing subject is enough to skip all starter master data, yet the flag is still written.
  Query(db_, "INSERT INTO subjects (code, name) VALUES ('BK', 'Bimbingan Konseling')");
  database::Seed(db_.db(), Options());
  EXPECT_EQ(One(db_,
                "SELECT value || '|' || \"group\" || '|' || label FROM app_settings "
                "WHERE key = 'master_data_seeded'"),
            "1|internal|Master Data Seeded Flag");
  EXPECT_EQ(Count(db_, "SELECT count(*) FROM programs") + Count(db_, "SELECT count(*) FROM levels") +
                Count(db_, "SELECT count(*) FROM groups"),
            0);
  EXPECT_EQ(Count(db_, "SELECT count(*) FROM subjects"), 1);

  // With the flag present as "true", nothing comes back even without subjects.
  Query(db_, "DELETE FROM subjects");
  // A flag value of "true" instead of "1" still counts as seeded, and the seed leaves that value
  // as it is.
  Query(db_, "UPDATE app_settings SET value = 'true' WHERE key = 'master_data_seeded'");
  database::Seed(db_.db(), Options());
  EXPECT_EQ(Count(db_, "SELECT count(*) FROM subjects"), 0);
  EXPECT_EQ(One(db_, "SELECT value FROM app_settings WHERE key = 'master_data_seeded'"), "true");
}

TEST_F(SchemaSeed, AnExistingClassOneIsOverwrittenButKeepsItsLevel) {
  // Level 7 is created first so the existing group 1 has a level to refer to.
  Query(db_,
        "INSERT INTO levels (id, code, name) VALUES (7, 'X', 'Kelas 10');"
        "INSERT INTO groups (id, level_id, code, name) VALUES (1, 7, 'Z', 'Kelas Lama')");
  database::Seed(db_.db(), Options());
  // Program, code and name of group 1 are replaced by the starter values, but level_id stays 7.
  EXPECT_EQ(One(db_, "SELECT level_id || ' ' || program_id || ' ' || code || ' ' || name FROM groups WHERE id = 1"),
            "7 1 1 XII IPA 1");
}

TEST_F(SchemaSeed, GeneratedAdministratorPasswordIsShownOnlyWhenStored) {
  database::SeedOptions o = Options();
  o.admin.password = database::GeneratedAdminPassword();
  o.admin.password_generated = true;
  o.admin.email = database::kDefaultAdminEmail;
  o.admin.email_generated = true;
  ASSERT_GE(o.admin.password.size(), 16u);
  // GeneratedAdminPassword returns the same value on every call within one process.
  EXPECT_EQ(database::GeneratedAdminPassword(), o.admin.password);  // one per process

  // Standard output is captured to see whether the credentials are printed.
  testing::internal::CaptureStdout();
  database::Seed(db_.db(), o);
  std::string first = testing::internal::GetCapturedStdout();
  EXPECT_NE(first.find(o.admin.password), std::string::npos) << first;
  EXPECT_NE(first.find("admin@sekolah.local"), std::string::npos) << first;
  EXPECT_TRUE(crypto::CheckPassword(o.admin.password, One(db_, "SELECT password_hash FROM users WHERE id = 1")));

  testing::internal::CaptureStdout();
  database::Seed(db_.db(), o);
  // The administrator already exists, so the second seed stores no password and prints nothing.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // nothing stored, nothing shown

  // A configured password is never printed.
  TestDatabase other;
  database::AutoMigrate(other.db(), MigrateOptions());
  testing::internal::CaptureStdout();
  database::Seed(other.db(), Options());
  EXPECT_EQ(testing::internal::GetCapturedStdout().find("sandi-awal-123"), std::string::npos);
}

TEST_F(SchemaSeed, RunsInsideTheCallersTransaction) {
  // Without the help-article table that part fails quietly; the rest holds.
  Query(db_, "DROP TABLE ai_knowledge_bases");
  // Seed is given the caller's pqxx::work instead of the database object, so its writes belong to
  // that transaction.
  db_.db().Tx([&](pqxx::work& w) {
    database::Seed(w, Options());
    // Seeded rows are visible inside the transaction before it ends.
    EXPECT_EQ(w.exec("SELECT count(*) FROM app_settings")[0][0].as<int>(), 32);
  });
  // After Tx returns the rows remain, so the failed article step did not stop the transaction from
  // keeping them.
  EXPECT_EQ(Count(db_, "SELECT count(*) FROM users"), 1);
  EXPECT_EQ(Count(db_, "SELECT count(*) FROM subjects"), 17);

  // A caller that rolls back keeps nothing.
  TestDatabase other;
  database::AutoMigrate(other.db(), MigrateOptions());
  {
    auto conn = other.db().Acquire();
    pqxx::work w(*conn);
    database::Seed(w, Options());
    // Aborting the caller's work must undo everything Seed wrote through it.
    w.abort();
  }
  EXPECT_EQ(Count(other, "SELECT count(*) FROM users"), 0);
  EXPECT_EQ(Count(other, "SELECT count(*) FROM app_settings"), 0);
}

TEST_F(SchemaSeed, AdministratorFailureStopsTheSeeding) {
  database::SeedOptions o = Options();
  o.admin.password = std::string(80, 'x');  // bcrypt refuses more than 72 bytes
  // The administrator step runs first; its exception reaches the caller and no later step runs.
  EXPECT_THROW(database::Seed(db_.db(), o), std::runtime_error);
  EXPECT_EQ(Count(db_, "SELECT count(*) FROM users"), 0);
  EXPECT_EQ(Count(db_, "SELECT count(*) FROM institutions"), 0);  // later steps did not run
}

}  // namespace
