#include "internal/utils/response/response.h"

#include <gtest/gtest.h>

namespace {

using response::HumanizeErrorMessage;

struct HumanizeCase {
  const char* name;
  std::string in;
  std::string want;
};

TEST(HumanizeErrorMessage, RulesInOrder) {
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
  for (const auto& c : cases) EXPECT_EQ(HumanizeErrorMessage(c.in), c.want) << c.name;
}

TEST(FriendlyFieldName, IgnoresUnderscoresAndCase) {
  EXPECT_EQ(response::friendlyFieldName("subject_id"), "Mata Pelajaran");
  EXPECT_EQ(response::friendlyFieldName("SubjectID"), "Mata Pelajaran");
  EXPECT_EQ(response::friendlyFieldName("subjectId"), "Mata Pelajaran");
  EXPECT_EQ(response::friendlyFieldName("StudentID"), "NIS / Username Siswa");
  EXPECT_EQ(response::friendlyFieldName("IDs"), "IDs");  // unknown names keep their case
}

TEST(FormatValidationError, Sentences) {
  using binding::BindError;
  EXPECT_EQ(response::FormatValidationError(nullptr), "Input tidak valid");

  auto two = BindError::Rules({{"Name", "required", ""}, {"IDs", "min", "1"}});
  EXPECT_EQ(response::FormatValidationError(&two), "Nama wajib diisi, IDs minimal bernilai/berjumlah 1");

  auto each = BindError::Rules(
      {{"Title", "max", "255"}, {"Email", "email", ""}, {"Weight", "numeric", ""}, {"Strategy", "oneof", "a b"}});
  EXPECT_EQ(response::FormatValidationError(&each),
            "Judul / Nama Paket maksimal bernilai/berjumlah 255, Format email pada Email tidak valid, "
            "Bobot Nilai harus berupa angka, Strategy tidak memenuhi syarat validasi (oneof)");

  auto type = BindError::TypeMismatch("bank_id", "angka bulat non-negatif");
  EXPECT_EQ(response::FormatValidationError(&type),
            "Format data untuk 'bank_id' tidak sesuai (diharapkan angka bulat non-negatif)");
  auto syntax = BindError::BadSyntax();
  EXPECT_EQ(response::FormatValidationError(&syntax), "Format data JSON tidak valid");
  auto other = BindError::Message("unexpected end");
  EXPECT_EQ(response::FormatValidationError(&other), "unexpected end");
}

TEST(Envelope, KeysAndHumanising) {
  httpx::Context c;
  response::Fail(c, 400, "Failed to delete: ");
  EXPECT_EQ(c.res.status, 400);
  EXPECT_EQ(c.res.body, R"({"status":"fail"})");  // an empty message is left out

  httpx::Context d;
  response::Success(d, "Failed to create: kept", response::ojson{{"b", 1}, {"a", 2}});
  EXPECT_EQ(d.res.status, 200);
  EXPECT_EQ(d.res.body, R"({"status":"success","message":"Failed to create: kept","data":{"b":1,"a":2}})");

  httpx::Context e;
  response::Error(e, 500, "");
  EXPECT_EQ(e.res.body, R"({"status":"error","message":"Terjadi kesalahan pada server"})");

  httpx::Context f;
  response::Fail(f, 404, "record not found", response::ojson(nullptr));
  EXPECT_EQ(f.res.body, R"({"status":"fail","message":"record not found","data":null})");

  httpx::Context g;
  auto err = binding::BindError::BadSyntax();
  response::ValidationError(g, err);
  EXPECT_EQ(g.res.status, 400);
  EXPECT_EQ(g.res.body, R"({"status":"fail","message":"Format data JSON tidak valid"})");
}

}  // namespace
