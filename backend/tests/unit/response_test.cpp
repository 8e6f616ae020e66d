/*
 * Checks the response helpers that turn errors into the sentences and JSON envelopes clients see.
 * Table-driven cases feed HumanizeErrorMessage raw database and handler texts and expect one fixed
 * sentence per rule. The rules are tried in a set order, so specific constraint names beat generic
 * ones. ErrorText is checked on exception types, friendlyFieldName on spellings of one field, and
 * FormatValidationError on each BindError kind. The envelope writers are checked on status, key
 * order, and when the message or data key is left out.
 */
#include "internal/utils/response/response.h"

#include <gtest/gtest.h>

#include <pqxx/except>

namespace {

using response::HumanizeErrorMessage;

// One table row: name is streamed into the failure message so a broken row can be found, in is the
// raw text, and want is the expected output.
struct HumanizeCase {
  const char* name;
  std::string in;
  std::string want;
};

TEST(HumanizeErrorMessage, RulesInOrder) {
  // Order is part of the contract. A constraint naming schedule_groups also contains groups but
  // must get the schedule sentence, and an index naming both email and code gets the email one.
  // Foreign-key texts split into update-or-delete versus insert-or-update sentences, and
  // "duplicate key nis" matches without any SQLSTATE. Handler prefixes are stripped in a fixed
  // sequence, each only once: Failed to update: followed by Failed to create: both go, but in the
  // reverse order the inner prefix stays. Empty input becomes the general server sentence, and
  // text without an error marker passes unchanged with its case kept.
  const std::vector<HumanizeCase> cases = {
      {"empty", "", "Terjadi kesalahan pada server"},
      {"delete blocked by students, behind a prefix",
       "Failed to delete: ERROR: update or delete on table \"groups\" violates foreign key constraint "
       "\"fk_groups_students\" on table \"students\" (SQLSTATE 23503)",
       "Kelas ini tidak dapat dihapus karena masih memiliki data Siswa yang terdaftar."},
      {"insert with a missing class",
       "ERROR: insert or update on table \"students\" violates foreign key constraint \"fk_groups_students\" "
       "(SQLSTATE 23503)",
       "Kelas/Rombel yang dipilih tidak ditemukan di database."},
      {"schedule_groups wins over groups",
       "ERROR: update or delete on table \"groups\" violates foreign key constraint \"fk_schedule_groups_group\" on "
       "table \"schedule_groups\" (SQLSTATE 23503)",
       "Kelas ini tidak dapat dihapus karena masih digunakan pada Jadwal Ujian. Harap lepaskan kelas dari jadwal "
       "ujian terlebih dahulu."},
      {"subject used by a bank",
       "ERROR: update or delete on table \"subjects\" violates foreign key constraint \"fk_subjects_question_banks\" "
       "on table \"question_banks\" (SQLSTATE 23503)",
       "Mata Pelajaran ini tidak dapat dihapus karena masih digunakan oleh Bank Soal."},
      {"event with schedules",
       "ERROR: update or delete on table \"exam_events\" violates foreign key constraint \"fk_schedules_event\" on "
       "table \"schedules\" (SQLSTATE 23503)",
       "Acara Ujian ini tidak dapat dihapus karena masih memiliki Jadwal Ujian yang terhubung."},
      {"passage in use",
       "ERROR: update or delete on table \"question_passages\" violates foreign key constraint "
       "\"fk_question_passages_questions\" on table \"questions\" (SQLSTATE 23503)",
       "Wacana/Bacaan ini tidak dapat dihapus karena masih digunakan pada butir soal."},
      {"student with sessions",
       "ERROR: update or delete on table \"students\" violates foreign key constraint \"fk_exam_sessions_student\" "
       "on table \"exam_sessions\" (SQLSTATE 23503)",
       "Data Siswa ini tidak dapat dihapus karena memiliki riwayat keikutsertaan atau sesi ujian aktif."},
      {"level with classes",
       "ERROR: update or delete on table \"levels\" violates foreign key constraint \"fk_levels_groups\" on table "
       "\"groups\" (SQLSTATE 23503)",
       "Tingkat/Jenjang ini tidak dapat dihapus karena masih digunakan oleh Kelas/Rombel."},
      {"program in use",
       "ERROR: update or delete on table \"programs\" violates foreign key constraint \"fk_programs_subjects\" on "
       "table \"subjects\" (SQLSTATE 23503)",
       "Program Studi/Jurusan ini tidak dapat dihapus karena masih digunakan oleh Kelas atau Mata Pelajaran."},
      {"room in use",
       "ERROR: update or delete on table \"rooms\" violates foreign key constraint \"fk_exam_allocations_room\" on "
       "table \"exam_allocations\" (SQLSTATE 23503)",
       "Ruangan ini tidak dapat dihapus karena masih digunakan pada alokasi ruang/sesi ujian."},
      {"other blocked delete",
       "ERROR: update or delete on table \"users\" violates foreign key constraint \"fk_audit_logs_user\" on table "
       "\"audit_logs\" (SQLSTATE 23503)",
       "Data tidak dapat dihapus karena masih terhubung dengan data lain di sistem."},
      {"other missing reference",
       "ERROR: insert or update on table \"audit_logs\" violates foreign key constraint \"fk_audit_logs_user\" "
       "(SQLSTATE 23503)",
       "Data referensi yang dipilih tidak valid atau tidak ditemukan di sistem."},
      {"unique on an email constraint of another table",
       "ERROR: duplicate key value violates unique constraint \"idx_contacts_email\" (SQLSTATE 23505)",
       "Alamat email ini sudah terdaftar. Harap gunakan email lain."},
      {"email wins over code",
       "ERROR: duplicate key value violates unique constraint \"idx_x_email_code\" (SQLSTATE 23505)",
       "Alamat email ini sudah terdaftar. Harap gunakan email lain."},
      {"student code index is a code",
       "ERROR: duplicate key value violates unique constraint \"idx_students_student_code\" (SQLSTATE 23505)",
       "Kode unik ini sudah digunakan oleh data lain. Harap gunakan kode yang berbeda."},
      {"nis", "duplicate key nis", "NIS / Username Siswa ini sudah terdaftar. Harap gunakan NIS yang berbeda."},
      {"other duplicate",
       "ERROR: duplicate key value violates unique constraint \"idx_md_role_permissions_role\" (SQLSTATE 23505)",
       "Data dengan kode atau identitas ini sudah ada di sistem (duplikat)."},
      {"not null",
       "ERROR: null value in column \"name\" of relation \"levels\" violates not-null constraint (SQLSTATE 23502)",
       "Terdapat kolom data wajib yang belum diisi atau bernilai kosong."},
      {"check", "ERROR: new row for relation \"rooms\" violates check constraint \"chk_capacity\" (SQLSTATE 23514)",
       "Nilai data yang dimasukkan tidak memenuhi batas atau format yang diizinkan."},
      {"a table word without an error marker passes", "Failed to update: programs list is stale",
       "programs list is stale"},
      {"prefixes in their order", "Failed to update: Failed to create: rest", "rest"},
      {"a prefix out of order stays", "Failed to create: Failed to update: rest", "Failed to update: rest"},
      {"group prefix after delete prefix", "Failed to delete: Failed to delete group: x", "x"},
      {"prefix alone", "Failed to delete: ", ""},
      {"case kept", "Data Tidak Ada", "Data Tidak Ada"},
      {"record not found", "record not found", "record not found"},
  };
  // Every row runs even after an earlier row fails, with its name attached to any mismatch.
  for (const auto& c : cases) EXPECT_EQ(HumanizeErrorMessage(c.in), c.want) << c.name;
}

// A database's own words never reach an answer, also behind a handler's
// prefix: what says the server cannot be reached gives the outage sentence,
// any other statement error the general one.
TEST(HumanizeErrorMessage, DatabaseTextBecomesASentence) {
  // Connection failures over TCP or a socket, a server shutdown and a closed pool all count as
  // unavailable. An invalid input syntax error gets its own data-format sentence instead of the
  // general one.
  const std::vector<HumanizeCase> cases = {
      {"libpq cannot connect",
       "connection to server at \"127.0.0.1\", port 5432 failed: Connection refused\n\tIs the server running on "
       "that host and accepting TCP/IP connections?",
       response::kDatabaseUnavailable},
      {"behind a prefix", "gagal menganalisis data butir soal: server closed the connection unexpectedly",
       response::kDatabaseUnavailable},
      {"a socket", "connection to server on socket \"/tmp/.s.PGSQL.5432\" failed: No such file or directory",
       response::kDatabaseUnavailable},
      {"a server shutting down", "ERROR: terminating connection due to administrator command (SQLSTATE 57P01)",
       response::kDatabaseUnavailable},
      {"the pool while away", "sql: database is closed", response::kDatabaseUnavailable},
      {"a statement's error", "ERROR: relation \"x\" does not exist (SQLSTATE 42P01)", response::kDatabaseFailure},
      {"the driver's raw text", "Gagal: ERROR:  column \"y\" does not exist\nLINE 1: SELECT y FROM z",
       response::kDatabaseFailure},
      {"text where a number belongs", "ERROR: invalid input syntax for type bigint: \"abc\" (SQLSTATE 22P02)",
       "Format atau nilai data yang dikirim tidak valid."},
      {"the sentences stay", response::kDatabaseUnavailable, response::kDatabaseUnavailable},
      {"a word alone is no marker", "Koneksi ke server AI gagal", "Koneksi ke server AI gagal"},
  };
  for (const auto& c : cases) EXPECT_EQ(HumanizeErrorMessage(c.in), c.want) << c.name;
  // Both fixed sentences come back unchanged when passed in again, so humanising twice gives the
  // same text.
  EXPECT_EQ(HumanizeErrorMessage(response::kDatabaseFailure), response::kDatabaseFailure);
}

TEST(ErrorText, ADatabaseThatIsAwayIsTheSentence) {
  // A broken connection and an in-doubt commit both count as the database being away. Any other
  // exception's text is passed through as is.
  EXPECT_EQ(response::ErrorText(pqxx::broken_connection("connection to server at \"db\", port 5432 failed")),
            response::kDatabaseUnavailable);
  EXPECT_EQ(response::ErrorText(pqxx::in_doubt_error("Lost connection to the database during commit")),
            response::kDatabaseUnavailable);
  EXPECT_EQ(response::ErrorText(std::runtime_error("Sesi tidak ditemukan")), "Sesi tidak ditemukan");

  httpx::Context c;
  // The outage helper writes 503 with Retry-After 5, the same pair the recovery middleware answers
  // with.
  response::DatabaseUnavailable(c);
  EXPECT_EQ(c.res.status, 503);
  EXPECT_EQ(c.res.headers.Get("Retry-After"), "5");
}

TEST(FriendlyFieldName, IgnoresUnderscoresAndCase) {
  // Underscores and letter case are ignored when a name is looked up, so subject_id, SubjectID and
  // subjectId all map to one label.
  EXPECT_EQ(response::friendlyFieldName("subject_id"), "Mata Pelajaran");
  EXPECT_EQ(response::friendlyFieldName("SubjectID"), "Mata Pelajaran");
  EXPECT_EQ(response::friendlyFieldName("subjectId"), "Mata Pelajaran");
  EXPECT_EQ(response::friendlyFieldName("StudentID"), "NIS / Username Siswa");
  EXPECT_EQ(response::friendlyFieldName("IDs"), "IDs");  // unknown names keep their case
}

TEST(FormatValidationError, Sentences) {
  using binding::BindError;
  // With no error given, the general invalid-input sentence is used.
  EXPECT_EQ(response::FormatValidationError(nullptr), "Input tidak valid");

  // Rule failures are joined with a comma and a space, in the order given. A known field gets its
  // label (Name becomes Nama), while an unknown one keeps its own name.
  auto two = BindError::Rules({{"Name", "required", ""}, {"IDs", "min", "1"}});
  EXPECT_EQ(response::FormatValidationError(&two), "Nama wajib diisi, IDs minimal bernilai/berjumlah 1");

  // Each rule tag has its own sentence shape, with the parameter inserted for max and min. An
  // unrecognised tag such as oneof falls back to a generic sentence that names the tag in
  // parentheses.
  auto each = BindError::Rules(
      {{"Title", "max", "255"}, {"Email", "email", ""}, {"Weight", "numeric", ""}, {"Strategy", "oneof", "a b"}});
  EXPECT_EQ(response::FormatValidationError(&each),
            "Judul / Nama Paket maksimal bernilai/berjumlah 255, Format email pada Email tidak valid, "
            "Bobot Nilai harus berupa angka, Strategy tidak memenuhi syarat validasi (oneof)");

  // A type mismatch quotes the field's raw name and states the expected kind.
  auto type = BindError::TypeMismatch("bank_id", "angka bulat non-negatif");
  EXPECT_EQ(response::FormatValidationError(&type),
            "Format data untuk 'bank_id' tidak sesuai (diharapkan angka bulat non-negatif)");
  // Broken JSON gets a fixed sentence, and a free message is returned unchanged.
  auto syntax = BindError::BadSyntax();
  EXPECT_EQ(response::FormatValidationError(&syntax), "Format data JSON tidak valid");
  auto other = BindError::Message("unexpected end");
  EXPECT_EQ(response::FormatValidationError(&other), "unexpected end");
}

TEST(Envelope, KeysAndHumanising) {
  // Envelope keys come in the order status, message, data, and the data object keeps its insertion
  // order, b before a.
  httpx::Context c;
  // Fail humanises its message: Failed to delete: strips down to nothing, and an empty message
  // drops the key.
  response::Fail(c, 400, "Failed to delete: ");
  EXPECT_EQ(c.res.status, 400);
  EXPECT_EQ(c.res.body, R"({"status":"fail"})");  // an empty message is left out

  httpx::Context d;
  // Success does not humanise, so the prefix survives in its message.
  response::Success(d, "Failed to create: kept", response::ojson{{"b", 1}, {"a", 2}});
  EXPECT_EQ(d.res.status, 200);
  EXPECT_EQ(d.res.body, R"({"status":"success","message":"Failed to create: kept","data":{"b":1,"a":2}})");

  httpx::Context e;
  // Error humanises the empty message into the general server sentence instead of dropping it.
  response::Error(e, 500, "");
  EXPECT_EQ(e.res.body, R"({"status":"error","message":"Terjadi kesalahan pada server"})");

  httpx::Context f;
  // An explicit null data is written as data:null, while leaving out the data argument leaves out
  // the key.
  response::Fail(f, 404, "record not found", response::ojson(nullptr));
  EXPECT_EQ(f.res.body, R"({"status":"fail","message":"record not found","data":null})");

  httpx::Context g;
  auto err = binding::BindError::BadSyntax();
  // ValidationError answers 400 with a fail envelope carrying the FormatValidationError sentence.
  response::ValidationError(g, err);
  EXPECT_EQ(g.res.status, 400);
  EXPECT_EQ(g.res.body, R"({"status":"fail","message":"Format data JSON tidak valid"})");
}

}  // namespace
