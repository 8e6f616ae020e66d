#pragma once
// Student records: the list with its filters and class scope, one record,
// create, update, delete, bulk delete, the photos, and the workbooks (template,
// export, import) and the photo archive.
//
// Class scope: an operator who is limited to classes (scope::GetAssignedGroupIDs)
// passes those class ids as `scope` to every operation here. An empty scope
// means "not limited". A limited caller never sees, changes or deletes a
// student outside its classes, and cannot place a student in another class.

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/model/models.h"
#include "internal/model/timeutil.h"

namespace database {
class DB;
}
namespace upload {
class StagedFile;
}

namespace student {

class ListIndex;

using Scope = std::vector<std::uint64_t>;

inline constexpr const char* kStudentNotFound = "Siswa tidak ditemukan";
// A class that a limited caller may not use reads as a class that does not exist.
inline constexpr const char* kClassNotFound = "Kelas/Rombel yang dipilih tidak ditemukan di database.";

// One student as every reply shows it.
struct StudentResponse {
  std::uint64_t id = 0;
  std::string student_id;
  std::string name;
  std::optional<std::uint64_t> level_id;
  std::string level_name;
  std::optional<std::uint64_t> group_id;
  std::string group_name;
  std::optional<std::uint64_t> program_id;
  std::string program_name;
  std::string session_name;
  std::string room_name;
  std::string religion;
  std::string status;
  std::string photo_path;
  std::string password_plain;
  model::OptTime created_at;

  nlohmann::ordered_json ToJSON() const;
};

StudentResponse ToResponse(const model::Student& s);

struct ListResult {
  std::vector<StudentResponse> data;
  std::int64_t total = 0;
  int page = 1;
  int per_page = 20;
  int total_pages = 0;
};

// An uploaded picture as the form carried it.
struct Photo {
  std::string filename;
  std::string data;
};

struct CreateInput {
  std::string student_id;
  std::string name;
  std::string password;
  std::uint64_t level_id = 0;
  std::uint64_t group_id = 0;
  std::optional<std::uint64_t> program_id;
  std::string session_name;
  std::string room_name;
  std::string religion;
  std::string photo_path;
};

// Fields of an update; an absent field (nullopt, "" or 0 as told) is left alone.
struct UpdateInput {
  std::string student_id;
  std::string name;
  std::string password;
  std::uint64_t level_id = 0;
  std::uint64_t group_id = 0;
  std::optional<std::uint64_t> program_id;  // 0 clears the program
  std::string session_name;
  std::string room_name;
  std::optional<std::string> religion;  // "" clears it
  std::string status;
  std::string photo_path;
};

// A row of a workbook or an entry of a photo archive that was not taken.
struct Refusal {
  std::size_t row = 0;     // spreadsheet row number (workbooks)
  std::string file;        // entry name (photo archives)
  std::string student_id;  // the login code it named, when known
  std::string reason;
};

struct ImportResult {
  std::size_t imported = 0;
  std::size_t created = 0;  // of imported: new login codes
  std::size_t updated = 0;  // of imported: students that existed already
  std::vector<Refusal> refused;
  std::vector<Refusal> warnings;  // rows imported with something to check (reason: the sentence)
  nlohmann::ordered_json ToJSON() const;
};

struct PhotoArchiveResult {
  std::size_t linked = 0;
  std::vector<Refusal> refused;
  nlohmann::ordered_json ToJSON() const;
};

// Limits of a photo archive.
struct ArchiveLimits {
  std::size_t max_entry_bytes;
  std::size_t max_total_bytes;
  std::size_t max_entries;
};
ArchiveLimits DefaultArchiveLimits();

// Failures: service::NotFound (kStudentNotFound) for a student that does not
// exist or lies outside the caller's classes, service::BadRequest for input
// that cannot be carried out as sent, service::Refused for a deletion that
// exam records forbid; anything else is a fault (database, files).
class StudentService {
 public:
  explicit StudentService(std::shared_ptr<database::DB> db, model::Clock clock = model::SystemClock());

  // The classes the caller is limited to (scope::GetAssignedGroupIDs). Throws
  // on database errors.
  Scope CallerScope(std::uint64_t user_id, const std::string& role);

  ListResult GetAllPaginated(const Scope& scope, const std::string& search, std::optional<std::uint64_t> level_id,
                             std::optional<std::uint64_t> group_id, std::optional<std::uint64_t> program_id,
                             const std::string& room_name, int page, int per_page);
  // The caller's classes and the page of students in them, read over one
  // pooled connection. Throws on database errors.
  ListResult GetAllPaginatedFor(std::uint64_t user_id, const std::string& role, const std::string& search,
                                std::optional<std::uint64_t> level_id, std::optional<std::uint64_t> group_id,
                                std::optional<std::uint64_t> program_id, const std::string& room_name, int page,
                                int per_page);

  // Throws NotFound.
  StudentResponse GetByID(const Scope& scope, std::uint64_t id);

  // The photo, when given, is checked first (BadRequest with the format or
  // size sentence) and stored aside; it is kept only when the insert commits.
  void Create(const Scope& scope, const std::optional<Photo>& photo, const CreateInput& in);
  // Throws NotFound for a student outside the scope (a limited caller only;
  // for others an id without a student changes nothing). A new photo replaces
  // the stored one when the update commits.
  void Update(const Scope& scope, std::uint64_t id, const std::optional<Photo>& photo, const UpdateInput& in);

  // Throws NotFound for a student outside the scope (a limited caller only),
  // Refused when the student has exam records.
  void Delete(const Scope& scope, std::uint64_t id);
  // Students outside the scope are passed over. Throws Refused when one of
  // them has exam records (then nothing is deleted).
  void BulkDelete(const Scope& scope, const std::vector<std::uint64_t>& ids);

  std::string GenerateTemplateExcel();
  // Students in the scope (every student when not limited).
  std::string ExportExcel(const Scope& scope);
  // One transaction: the levels, programs and classes it makes and the
  // students it writes are stored together or not at all.
  ImportResult ImportExcel(const Scope& scope, std::string_view bytes);
  PhotoArchiveResult ProcessPhotoZip(const Scope& scope, std::string_view bytes,
                                     const ArchiveLimits& limits = DefaultArchiveLimits());

 private:
  // Links a staged photo to the student with this login code (who must still
  // lie in the scope) and commits it, removing the previous photo file.
  void LinkPhoto(const Scope& scope, const std::string& code, upload::StagedFile& photo);

  std::shared_ptr<database::DB> db_;
  model::Clock clock_;
  std::shared_ptr<ListIndex> list_index_;
};

}  // namespace student
