// The humaniser against the errors PostgreSQL really raises on the real schema.

#include <gtest/gtest.h>

#include "internal/database/migrate.h"
#include "internal/utils/response/response.h"
#include "tests/support/pg.h"

namespace {

// Every test in the suite shares one migrated database that is seeded once. Its rows outlast each
// case only because every case's statement fails.
class HumanizeDatabaseErrors : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    db_ = new testsupport::TestDatabase();
    database::AutoMigrate(db_->db());
    db_->Exec(
        "INSERT INTO levels (id, code, name) VALUES (1, 'X', 'Kelas 10');"
        "INSERT INTO groups (id, level_id, code, name) VALUES (1, 1, '1', 'X-1'), (2, 1, '2', 'X-2');"
        "INSERT INTO students (student_id, name, password_hash, password_plain, group_id) "
        "VALUES ('S1', 'Ani', '', 'x', 1);"
        "INSERT INTO users (id, name, email, password_hash, role) VALUES (1, 'Admin', 'a@b.id', 'h', 'admin');"
        "INSERT INTO schedules (title, start_datetime, end_datetime, duration_minutes) "
        "VALUES ('UTS', now(), now(), 60);"
        "INSERT INTO schedule_groups (schedule_id, group_id) SELECT id, 2 FROM schedules;"
        "CREATE TABLE scores (id bigserial PRIMARY KEY, value int CONSTRAINT chk_scores_value CHECK (value >= 0));");
  }
  static void TearDownTestSuite() {
    // Resetting the pointer means no test run after teardown can reach a freed database.
    delete db_;
    db_ = nullptr;
  }

  // The text a handler passes on for the statement's failure.
  static std::string Failure(const std::string& sql) {
    try {
      // The statement runs in a nontransaction, so it has no enclosing transaction to abort.
      db_->db().Run([&](pqxx::nontransaction& n) { n.exec(sql); });
    } catch (const std::exception& e) {
      // Whatever the exception type, the text comes from ErrorText, the same call a handler would
      // use.
      return response::ErrorText(e);
    }
    // Marks a statement that unexpectedly succeeded; no case expects this text, so that case
    // fails.
    return "no error";
  }

  // Created in SetUpTestSuite and deleted in TearDownTestSuite.
  static testsupport::TestDatabase* db_;
};

testsupport::TestDatabase* HumanizeDatabaseErrors::db_ = nullptr;

TEST_F(HumanizeDatabaseErrors, ErrorTextIsThePrimaryMessageWithItsCode) {
  const std::string text =
      Failure("INSERT INTO users (name, email, password_hash, role) VALUES ('B', 'a@b.id', 'h', 'guru')");
  // The text is PostgreSQL's primary message followed by " (SQLSTATE 23505)". The DETAIL line
  // PostgreSQL sends with unique violations is left out.
  EXPECT_EQ(text, "ERROR: duplicate key value violates unique constraint \"idx_users_email\" (SQLSTATE 23505)");
  EXPECT_EQ(text.find("DETAIL"), std::string::npos);
}

TEST_F(HumanizeDatabaseErrors, Sentences) {
  struct Case {
    const char* name;
    std::string sql;
    // Stands in for the context a handler puts before the database text, such as "Failed to
    // delete: ". The humaniser must find the sentence behind it.
    std::string prefix;
    const char* want;
  };
  // Unique violations map by constraint: the users e-mail gets its own sentence, student and level
  // codes share one, and the app_settings key falls back to the generic duplicate sentence.
  // Foreign-key cases differ by which table and direction the reference breaks.
  const std::vector<Case> cases = {
      {"unique e-mail", "INSERT INTO users (name, email, password_hash, role) VALUES ('B', 'a@b.id', 'h', 'guru')", "",
       "Alamat email ini sudah terdaftar. Harap gunakan email lain."},
      {"unique student code",
       "INSERT INTO students (student_id, name, password_hash, password_plain) VALUES ('S1', 'Budi', '', 'y')", "",
       "Kode unik ini sudah digunakan oleh data lain. Harap gunakan kode yang berbeda."},
      {"unique level code", "INSERT INTO levels (code, name) VALUES ('X', 'Lagi')", "",
       "Kode unik ini sudah digunakan oleh data lain. Harap gunakan kode yang berbeda."},
      {"unique setting key", "INSERT INTO app_settings (key) VALUES ('k'), ('k')", "",
       "Data dengan kode atau identitas ini sudah ada di sistem (duplikat)."},
      {"class of a new student missing",
       "INSERT INTO students (student_id, name, password_hash, password_plain, group_id) "
       "VALUES ('S9', 'Cici', '', 'z', 999)",
       "Failed to create: ", "Kelas/Rombel yang dipilih tidak ditemukan di database."},
      {"class with students deleted", "DELETE FROM groups WHERE id = 1",
       "Failed to delete: ", "Kelas ini tidak dapat dihapus karena masih memiliki data Siswa yang terdaftar."},
      {"class on a schedule deleted", "DELETE FROM groups WHERE id = 2", "Failed to delete group: ",
       "Kelas ini tidak dapat dihapus karena masih digunakan pada Jadwal Ujian. Harap lepaskan kelas dari jadwal "
       "ujian terlebih dahulu."},
      {"level with classes deleted", "DELETE FROM levels WHERE id = 1", "",
       "Tingkat/Jenjang ini tidak dapat dihapus karena masih digunakan oleh Kelas/Rombel."},
      {"missing class of a schedule link",
       "INSERT INTO schedule_groups (schedule_id, group_id) SELECT id, 77 FROM schedules", "",
       "Kelas yang dipilih pada jadwal tidak ditemukan di database."},
      {"not null", "INSERT INTO levels (code) VALUES ('Y')", "",
       "Terdapat kolom data wajib yang belum diisi atau bernilai kosong."},
      {"check", "INSERT INTO scores (value) VALUES (-1)", "",
       "Nilai data yang dimasukkan tidak memenuhi batas atau format yang diizinkan."},
      {"any other failure is the general sentence", "SELECT * FROM no_such_table",
       "Gagal: ", response::kDatabaseFailure},
      {"text where a number belongs", "SELECT 'abc'::bigint", "", "Format atau nilai data yang dikirim tidak valid."},
  };
  for (const auto& c : cases) {
    // The whole path a handler takes: optional prefix, ErrorText of the failure, then
    // HumanizeErrorMessage.
    EXPECT_EQ(response::HumanizeErrorMessage(c.prefix + Failure(c.sql)), c.want) << c.name;
  }
}

}  // namespace
