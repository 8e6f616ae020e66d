/*
 * Reads and deletes rows of the master data tables (levels, programs, classes stored in groups,
 * subjects), counts the rows that refer to a given row, and passes generic column updates to the
 * model layer. The count functions report how many classes, students or question banks point at a
 * row. Each delete removes one row by id and checks nothing else.
 */
#include "internal/repository/master_data/master_data_repository.h"

#include <pqxx/pqxx>

#include "internal/repository/rows.h"
#include "internal/utils/text/text.h"

namespace repository::master_data {

namespace {

// exec_params1 requires exactly one result row, which count(*) always returns.
std::int64_t Count(pqxx::transaction_base& tx, const char* sql, std::uint64_t id) {
  return tx.exec_params1(sql, id)[0].as<std::int64_t>();
}

}  // namespace

std::vector<model::Level> FindLevels(pqxx::transaction_base& tx) {
  return All<model::Level>(tx.exec("SELECT * FROM levels ORDER BY id ASC"));
}

std::vector<model::Level> FindLevelsByIDs(pqxx::transaction_base& tx, const std::vector<std::uint64_t>& ids) {
  // An empty id list returns an empty vector without querying. Rows come back in database order,
  // since there is no ORDER BY.
  if (ids.empty()) return {};
  return All<model::Level>(tx.exec_params("SELECT * FROM levels WHERE id = ANY($1::bigint[])", text::IdArray(ids)));
}

std::int64_t CountGroupsOfLevel(pqxx::transaction_base& tx, std::uint64_t level_id) {
  return Count(tx, "SELECT count(*) FROM groups WHERE level_id = $1", level_id);
}

void DeleteLevel(pqxx::transaction_base& tx, std::uint64_t id) {
  tx.exec_params("DELETE FROM \"levels\" WHERE id = $1", id);
}

std::vector<model::Program> FindPrograms(pqxx::transaction_base& tx) {
  return All<model::Program>(tx.exec("SELECT * FROM programs ORDER BY name ASC"));
}

std::vector<model::Program> FindProgramsByIDs(pqxx::transaction_base& tx, const std::vector<std::uint64_t>& ids) {
  // An empty id list returns an empty vector without querying. The results are unordered.
  if (ids.empty()) return {};
  return All<model::Program>(tx.exec_params("SELECT * FROM programs WHERE id = ANY($1::bigint[])", text::IdArray(ids)));
}

std::optional<std::uint64_t> FindProgramByNameOrCode(pqxx::transaction_base& tx, const std::string& name,
                                                     const std::string& derived_code) {
  // The ORDER BY ranks boolean matches descending: an exact name first, then a case-insensitive
  // name, then a code equal to the name, then a code equal to derived_code, and lowest id among
  // ties. For the input "science", a row named "Science" beats a row whose code is "science".
  auto r = tx.exec_params(
      "SELECT id FROM programs WHERE name = $1 OR lower(name) = lower($1) OR lower(code) = lower($1) "
      "OR lower(code) = lower($2) "
      "ORDER BY (name = $1) DESC, (lower(name) = lower($1)) DESC, (lower(code) = lower($1)) DESC, id ASC LIMIT 1",
      name, derived_code);
  if (r.empty()) return std::nullopt;
  return r[0][0].as<std::uint64_t>();
}

std::int64_t CountStudentsOfProgram(pqxx::transaction_base& tx, std::uint64_t program_id) {
  return Count(tx, "SELECT count(*) FROM students WHERE program_id = $1", program_id);
}

void DeleteProgram(pqxx::transaction_base& tx, std::uint64_t id) {
  tx.exec_params("DELETE FROM \"programs\" WHERE id = $1", id);
}

std::vector<model::Group> FindGroups(pqxx::transaction_base& tx) {
  // Classes are sorted by level and then by name within each level.
  return All<model::Group>(tx.exec("SELECT * FROM groups ORDER BY level_id ASC, name ASC"));
}

std::int64_t CountStudentsOfGroup(pqxx::transaction_base& tx, std::uint64_t group_id) {
  return Count(tx, "SELECT count(*) FROM students WHERE group_id = $1", group_id);
}

void DeleteGroup(pqxx::transaction_base& tx, std::uint64_t id) {
  tx.exec_params("DELETE FROM \"groups\" WHERE id = $1", id);
}

std::vector<model::Subject> FindSubjects(pqxx::transaction_base& tx, bool only_with_bank) {
  // With only_with_bank set, a subject is listed only when at least one question bank names it.
  return All<model::Subject>(
      tx.exec(only_with_bank ? "SELECT * FROM subjects WHERE id IN "
                               "(SELECT subject_id FROM question_banks WHERE subject_id IS NOT NULL) ORDER BY id"
                             : "SELECT * FROM subjects ORDER BY id"));
}

std::optional<std::uint64_t> FindSubjectIDByCode(pqxx::transaction_base& tx, const std::string& code) {
  // There is no ORDER BY, so if several subjects share a code, which id is returned is not fixed.
  auto r = tx.exec_params("SELECT id FROM subjects WHERE code = $1 LIMIT 1", code);
  if (r.empty()) return std::nullopt;
  return r[0][0].as<std::uint64_t>();
}

std::int64_t CountBanksOfSubject(pqxx::transaction_base& tx, std::uint64_t subject_id) {
  return Count(tx, "SELECT count(*) FROM question_banks WHERE subject_id = $1", subject_id);
}

void DeleteSubject(pqxx::transaction_base& tx, std::uint64_t id) {
  tx.exec_params("DELETE FROM \"subjects\" WHERE id = $1", id);
}

std::vector<SubjectLine> SubjectLines(pqxx::transaction_base& tx) {
  std::vector<SubjectLine> out;
  for (const auto& row :
       tx.exec("SELECT s.code, s.name, s.category, p.name AS program_name "
               "FROM subjects s LEFT JOIN programs p ON p.id = s.program_id ORDER BY s.category ASC, s.name ASC")) {
    SubjectLine l;
    l.code = row["code"].c_str();
    l.name = row["name"].c_str();
    // NULL category reads as "". program_name is NULL when the subject has no program or when the
    // joined program row is missing.
    l.category = row["category"].is_null() ? "" : row["category"].c_str();
    l.program = row["program_name"].is_null() ? "" : row["program_name"].c_str();
    out.push_back(std::move(l));
  }
  return out;
}

// The caller picks the table; id, columns and clock pass straight to model::Update.
void UpdateRow(pqxx::transaction_base& tx, const model::TableDef& table, std::uint64_t id, const model::Values& columns,
               const model::Clock& clock) {
  model::Update(tx, table, id, columns, clock);
}

}  // namespace repository::master_data
