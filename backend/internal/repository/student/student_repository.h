#pragma once
// Every query on the students table, and the look-up or creation of the
// levels, programs and classes that a student import names.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/model/models.h"
#include "internal/model/timeutil.h"
#include "internal/model/write.h"

namespace database {
class DB;
}

namespace repository::student {

// The filter of the student list. Ids of 0 or none mean "no filter"; an empty
// group_ids list means "not limited to classes".
struct StudentFilter {
  std::string search;
  std::optional<std::uint64_t> level_id;
  std::optional<std::uint64_t> group_id;
  std::optional<std::uint64_t> program_id;
  std::string room_name;
  std::vector<std::uint64_t> group_ids;
};

// A program found or made by the import, with the code it is known by.
struct ProgramRef {
  std::uint64_t id = 0;
  std::string code;
  std::string name;
};

class StudentRepository {
 public:
  explicit StudentRepository(std::shared_ptr<database::DB> db, model::Clock clock = model::SystemClock());

  std::shared_ptr<database::DB> GetDB() const { return db_; }

  // Every student with level, class (with its program) and program loaded, in
  // the database's order; limited to the classes in group_ids when not empty.
  std::vector<model::Student> FindAll(const std::vector<std::uint64_t>& group_ids = {});

  // One page (ordered by login code) and the number of all matches.
  std::pair<std::vector<model::Student>, std::int64_t> FindAllPaginated(const StudentFilter& filter, int page,
                                                                        int per_page);

  // The student with its relations; nullopt when there is none.
  std::optional<model::Student> FindByID(std::uint64_t id);
  // The student with exactly this login code, without relations.
  std::optional<model::Student> FindByStudentID(const std::string& code);
  // Students by login code, without relations.
  std::vector<model::Student> FindByStudentIDs(const std::vector<std::string>& codes);

  // Inserts the student (column defaults for zero values); returns its id.
  std::uint64_t Create(const model::Student& s);
  // Writes the columns (and updated_at) of the row with that id; returns the
  // number of rows written (0 when there is none, which is no error).
  std::size_t Update(std::uint64_t id, const model::Values& columns);
  void Delete(std::uint64_t id);
  void DeleteBatch(const std::vector<std::uint64_t>& ids);

  // The ids among ids whose student belongs to one of the classes.
  std::vector<std::uint64_t> IDsInGroups(const std::vector<std::uint64_t>& ids,
                                         const std::vector<std::uint64_t>& group_ids);

  // Exam sessions of the student, or else its participant rows of any status.
  std::int64_t CountExamParticipants(std::uint64_t id);
  // Exam sessions of the students, or else their participant rows that started.
  std::int64_t CountExamParticipantsByStudentIDs(const std::vector<std::uint64_t>& ids);

  // The level whose code (first) or name equals the given ones, ignoring case;
  // else a new one when may_create. Throws on database errors.
  std::optional<std::uint64_t> FindOrCreateLevelByCodeAndName(const std::string& code, const std::string& name,
                                                              bool may_create = true);
  // The program whose code or name equals the normal code, the normal name or
  // the text as written, ignoring case (code matches first); else a new one.
  std::optional<ProgramRef> FindOrCreateProgramByCodeAndName(const std::string& code, const std::string& name,
                                                             const std::string& written, bool may_create = true);
  // The class of the level whose name equals the made name or the text as
  // written, or whose code equals the label with the same program, ignoring
  // case; else a new one.
  std::optional<std::uint64_t> FindOrCreateGroupByCodeAndName(const std::string& code, const std::string& name,
                                                              const std::string& written, std::uint64_t level_id,
                                                              std::optional<std::uint64_t> program_id,
                                                              bool may_create = true);

  // Inserts the students or, for a login code that exists, rewrites what a
  // workbook carries (name, password, level, class, program, room, session,
  // religion) and keeps the rest: photo, block state, activity, and the
  // password hash while the password stays the same (a changed password drops
  // the old hash). One transaction, 100 rows per statement. The login codes
  // must be distinct.
  void UpsertBatch(const std::vector<model::Student>& students);

 private:
  std::shared_ptr<database::DB> db_;
  model::Clock clock_;
};

}  // namespace repository::student
