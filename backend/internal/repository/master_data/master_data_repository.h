#pragma once
// The statements on levels, programs, classes (groups) and subjects. One
// function per statement; each runs inside the caller's transaction.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/model/models.h"
#include "internal/model/timeutil.h"
#include "internal/model/write.h"

namespace pqxx {
class transaction_base;
}

namespace repository::master_data {

// ---- levels ----
std::vector<model::Level> FindLevels(pqxx::transaction_base& tx);  // by id
std::vector<model::Level> FindLevelsByIDs(pqxx::transaction_base& tx, const std::vector<std::uint64_t>& ids);
// Classes of the level.
std::int64_t CountGroupsOfLevel(pqxx::transaction_base& tx, std::uint64_t level_id);
void DeleteLevel(pqxx::transaction_base& tx, std::uint64_t id);

// ---- programs ----
std::vector<model::Program> FindPrograms(pqxx::transaction_base& tx);  // by name
std::vector<model::Program> FindProgramsByIDs(pqxx::transaction_base& tx, const std::vector<std::uint64_t>& ids);
// The program a workbook names: the exact name first, then the name or the
// code in any letter case, then the derived code in any letter case; lowest id.
std::optional<std::uint64_t> FindProgramByNameOrCode(pqxx::transaction_base& tx, const std::string& name,
                                                     const std::string& derived_code);
// Students of the program.
std::int64_t CountStudentsOfProgram(pqxx::transaction_base& tx, std::uint64_t program_id);
void DeleteProgram(pqxx::transaction_base& tx, std::uint64_t id);

// ---- classes ----
std::vector<model::Group> FindGroups(pqxx::transaction_base& tx);  // by level id, then name
// Students of the class.
std::int64_t CountStudentsOfGroup(pqxx::transaction_base& tx, std::uint64_t group_id);
void DeleteGroup(pqxx::transaction_base& tx, std::uint64_t id);

// ---- subjects ----
// Every subject by id; only_with_bank keeps those that some question bank names.
std::vector<model::Subject> FindSubjects(pqxx::transaction_base& tx, bool only_with_bank);
std::optional<std::uint64_t> FindSubjectIDByCode(pqxx::transaction_base& tx, const std::string& code);
// Question banks of the subject.
std::int64_t CountBanksOfSubject(pqxx::transaction_base& tx, std::uint64_t subject_id);
void DeleteSubject(pqxx::transaction_base& tx, std::uint64_t id);

// A subject as the export lists it: the program's name, "" when none.
struct SubjectLine {
  std::string code, name, category, program;
};
// Every subject by category, then name.
std::vector<SubjectLine> SubjectLines(pqxx::transaction_base& tx);

// ---- any of the four tables ----

// Inserts the record (column defaults for zero values); rec then carries its
// id and stamps.
template <class R>
void Create(pqxx::transaction_base& tx, R& rec, const model::Clock& clock) {
  model::InsertOptions opts;
  opts.clock = clock;
  model::Create(tx, rec, opts);
}

// Writes the columns (and updated_at) of the row; an id that matches nothing
// is no error.
void UpdateRow(pqxx::transaction_base& tx, const model::TableDef& table, std::uint64_t id, const model::Values& columns,
               const model::Clock& clock);

}  // namespace repository::master_data
