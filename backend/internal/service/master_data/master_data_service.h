#pragma once
// Levels (tingkat), programs (jurusan), classes (groups, kelas/rombel) and
// subjects (mata pelajaran): the school's structure that students, banks and
// schedules point at.
//
// Errors are exceptions: service::InUse for a deletion refused because rows
// still use the record (its text is the sentence the staff read), pqxx errors
// from the database (turn them into text with response::ErrorText),
// xlsx::ReadError and service::BadRequest from the subject workbook import.
//
// Deletion is guarded in two steps: the service counts the rows that still use
// the record and refuses with a fixed sentence; every other reference is left
// to the foreign keys. Bulk deletes run the guarded delete id by id, without a
// transaction, and stop at the first failure.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/model/models.h"
#include "internal/model/timeutil.h"

namespace database {
class DB;
}
namespace pqxx {
class transaction_base;
}

namespace master_data {

// Refusal sentences of the guarded deletes.
inline constexpr const char* kLevelInUse =
    "Tingkat tidak dapat dihapus karena masih terhubung dengan data Kelas/Rombel";
inline constexpr const char* kGroupInUse =
    "Kelas/Rombel tidak dapat dihapus karena masih memiliki data siswa yang terdaftar";
inline constexpr const char* kProgramInUse =
    "Jurusan/Program tidak dapat dihapus karena masih memiliki data siswa yang terdaftar";
inline constexpr const char* kSubjectInUse =
    "Mata Pelajaran tidak dapat dihapus karena masih digunakan pada beberapa Bank Soal";

// A subject code as stored: every " " removed, then upper-cased.
std::string NormalizeSubjectCode(std::string_view code);

class MasterDataService {
 public:
  explicit MasterDataService(std::shared_ptr<database::DB> db, model::Clock clock = model::SystemClock());

  // ---- levels ----
  std::vector<model::Level> GetLevels();  // by id
  // Inserts the level's code and name; returns it as stored (id, created_at).
  model::Level CreateLevel(const model::Level& level);
  // Writes the given columns of the level; an id that matches nothing is no error.
  void UpdateLevel(std::uint64_t id, const model::Values& columns);
  void DeleteLevel(std::uint64_t id);
  void DeleteBatchLevels(const std::vector<std::uint64_t>& ids);

  // ---- programs ----
  std::vector<model::Program> GetPrograms();  // by name
  model::Program CreateProgram(const model::Program& program);
  void UpdateProgram(std::uint64_t id, const model::Values& columns);
  void DeleteProgram(std::uint64_t id);
  void DeleteBatchPrograms(const std::vector<std::uint64_t>& ids);

  // ---- classes ----
  std::vector<model::Group> GetGroups();  // by level id, then name; level and program loaded
  model::Group CreateGroup(const model::Group& group);
  void UpdateGroup(std::uint64_t id, const model::Values& columns);
  void DeleteGroup(std::uint64_t id);
  void DeleteBatchGroups(const std::vector<std::uint64_t>& ids);

  // ---- subjects ----
  // Every subject with its program; only_with_bank keeps those that some
  // question bank names.
  std::vector<model::Subject> GetSubjects(bool only_with_bank);
  // Normalises the code and inserts; subject then carries its id and created_at.
  void CreateSubject(model::Subject& subject);
  // Normalises a "code" column, then writes the columns.
  void UpdateSubject(std::uint64_t id, model::Values columns);
  void DeleteSubject(std::uint64_t id);
  void DeleteBatchSubjects(const std::vector<std::uint64_t>& ids);

  // The id of the program a workbook names: trimmed; a program whose code or
  // name equals it ignoring case (name first, lowest id), else a new program
  // coded by the name upper-cased without spaces. Throws on an empty name
  // ("empty program name") and on a failed insert.
  std::uint64_t FindOrCreateProgramByName(const std::string& name);

  // ---- the subject workbook ----
  std::string SubjectTemplate();  // Template_Mapel.xlsx
  std::string ExportSubjects();   // every subject; throws on database errors
  // Creates or updates subjects by code, row by row. Throws ImportError or
  // xlsx::ReadError for a workbook it cannot start on; bad rows are skipped.
  void ImportSubjectsExcel(std::string_view bytes);

  model::Time Now() const { return clock_(); }

 private:
  std::uint64_t FindOrCreateProgramByName(pqxx::transaction_base& tx, const std::string& name);

  std::shared_ptr<database::DB> db_;
  model::Clock clock_;
};

}  // namespace master_data
