#pragma once
// The statements on the students table, and the look-up or creation of the
// levels, programs and classes that a student import names. One function per
// statement; each runs inside the caller's transaction.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "internal/model/models.h"
#include "internal/model/timeutil.h"
#include "internal/model/write.h"

namespace pqxx {
class transaction_base;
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

// Every student with level, class (with its program) and program loaded, in
// the database's order; limited to the classes in group_ids when not empty.
std::vector<model::Student> FindAll(pqxx::transaction_base& tx, const std::vector<std::uint64_t>& group_ids = {});

// The ids of all students the filter matches, ordered by login code.
std::vector<std::uint64_t> MatchingIDs(pqxx::transaction_base& tx, const StudentFilter& filter);
// The students with these ids, ordered by login code, with what the list shows:
// the columns but the password hash and the activity, and of the level, class
// (with its program) and program their id and name.
std::vector<model::Student> FindPageByIDs(pqxx::transaction_base& tx, std::span<const std::uint64_t> ids);

// The student with its relations; nullopt when there is none.
std::optional<model::Student> FindByID(pqxx::transaction_base& tx, std::uint64_t id);
// The student with exactly this login code, without relations.
std::optional<model::Student> FindByStudentID(pqxx::transaction_base& tx, const std::string& code);
// Students by id, without relations.
std::vector<model::Student> FindByIDs(pqxx::transaction_base& tx, const std::vector<std::uint64_t>& ids);
// Students by login code, without relations.
std::vector<model::Student> FindByStudentIDs(pqxx::transaction_base& tx, const std::vector<std::string>& codes);

// Inserts the student (column defaults for zero values); returns its id.
std::uint64_t Create(pqxx::transaction_base& tx, const model::Student& s, const model::Clock& clock);
// Writes the columns (and updated_at) of the row with that id; returns the
// number of rows written (0 when there is none, which is no error).
std::size_t Update(pqxx::transaction_base& tx, std::uint64_t id, const model::Values& columns,
                   const model::Clock& clock);
void Delete(pqxx::transaction_base& tx, std::uint64_t id);
void DeleteBatch(pqxx::transaction_base& tx, const std::vector<std::uint64_t>& ids);

// The ids among ids whose student belongs to one of the classes, ascending.
std::vector<std::uint64_t> IDsInGroups(pqxx::transaction_base& tx, const std::vector<std::uint64_t>& ids,
                                       const std::vector<std::uint64_t>& group_ids);

// Exam sessions of the students.
std::int64_t CountExamSessionsOf(pqxx::transaction_base& tx, const std::vector<std::uint64_t>& ids);
// Participant rows of the students that started.
std::int64_t CountStartedParticipantRowsOf(pqxx::transaction_base& tx, const std::vector<std::uint64_t>& ids);
// Removes the students' enrolments in exams they never started (participant
// rows "not_started") and their seats in exam events.
void DeleteUnsatEnrolments(pqxx::transaction_base& tx, const std::vector<std::uint64_t>& ids);

// The level whose code (first) or name equals the given ones, ignoring case.
std::optional<std::uint64_t> FindLevelByCodeOrName(pqxx::transaction_base& tx, const std::string& code,
                                                   const std::string& name);
std::uint64_t CreateLevel(pqxx::transaction_base& tx, const std::string& code, const std::string& name,
                          const model::Clock& clock);

// The program whose code or name equals the normal code, the normal name or
// the text as written, ignoring case (code matches first).
std::optional<ProgramRef> FindProgramByCodeOrName(pqxx::transaction_base& tx, const std::string& code,
                                                  const std::string& name, const std::string& written);
std::uint64_t CreateProgram(pqxx::transaction_base& tx, const std::string& code, const std::string& name,
                            const model::Clock& clock);

// The class of the level whose name equals the made name or the text as
// written, or whose code equals the label with the same program, ignoring case.
std::optional<std::uint64_t> FindGroupForImport(pqxx::transaction_base& tx, const std::string& code,
                                                const std::string& name, const std::string& written,
                                                std::uint64_t level_id, std::optional<std::uint64_t> program_id);
std::uint64_t CreateGroup(pqxx::transaction_base& tx, const std::string& code, const std::string& name,
                          std::uint64_t level_id, std::optional<std::uint64_t> program_id, const model::Clock& clock);

// Inserts the students or, for a login code that exists, rewrites what a
// workbook carries (name, password, level, class, program, room, session,
// religion) and keeps the rest: photo, block state, activity, and the
// password hash while the password stays the same (a changed password drops
// the old hash). At most 100 rows per statement; the login codes must be
// distinct. `now` stamps created_at and updated_at.
void UpsertBatch(pqxx::transaction_base& tx, const std::vector<model::Student>& students, model::Time now);

// The student login's look-up by login code, with the name of the student's
// class. In the same statement the student is marked online at `at` when he
// is active and the SHA-256 of his clear password equals `password_digest_hex`
// (so the password itself never reaches the database); `marked` says whether
// that happened. Prepared once per connection.
struct LoginRow {
  model::Student student;
  std::optional<std::string> group_name;
  bool marked = false;
};
std::optional<LoginRow> FindForLoginAndMark(pqxx::transaction_base& tx, const std::string& student_code,
                                            const std::string& password_digest_hex, const std::string& at);
// Marks a student online at `at` (the login of a student the look-up did not
// mark). Prepared once per connection.
void MarkOnline(pqxx::transaction_base& tx, std::uint64_t id, const std::string& at);

// The statuses ("active", "blocked") of the students with these ids; an id
// without a student is left out. Read for the tokens of student requests:
// prepared once per connection.
std::unordered_map<std::uint64_t, std::string> FindStatuses(pqxx::transaction_base& tx,
                                                            const std::vector<std::uint64_t>& ids);

}  // namespace repository::student
