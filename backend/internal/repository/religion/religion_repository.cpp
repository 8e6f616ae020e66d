/*
 * Rewrites stored religion spellings into the forms that model/religion.h produces, handling
 * student religions and schedule target religions separately. NormalizeStoredReligions reads the
 * distinct stored values, decides each one in C++ through model::KnownReligion and the form
 * functions, and issues one UPDATE for each value that needs a change, all in the caller's
 * transaction.
 */
#include "internal/repository/religion/religion_repository.h"

#include <pqxx/pqxx>

#include "internal/model/religion.h"

namespace repository::religion {

namespace {

// Takes column 0 of each row as text; the callers' queries already drop NULLs.
std::vector<std::string> Texts(const pqxx::result& rows) {
  std::vector<std::string> out;
  out.reserve(rows.size());
  for (const auto& r : rows) out.emplace_back(r[0].c_str());
  return out;
}

}  // namespace

std::vector<std::string> StudentReligions(pqxx::transaction_base& tx) {
  return Texts(tx.exec("SELECT DISTINCT religion FROM students WHERE religion IS NOT NULL"));
}

std::vector<std::string> TargetReligions(pqxx::transaction_base& tx) {
  return Texts(tx.exec("SELECT DISTINCT target_religion FROM schedules WHERE target_religion IS NOT NULL"));
}

std::size_t RenameStudentReligion(pqxx::transaction_base& tx, const std::string& from, const std::string& to) {
  return tx.exec_params("UPDATE students SET religion = $2 WHERE religion = $1", from, to).affected_rows();
}

std::size_t RenameTargetReligion(pqxx::transaction_base& tx, const std::string& from, const std::string& to) {
  return tx.exec_params("UPDATE schedules SET target_religion = $2 WHERE target_religion = $1", from, to)
      .affected_rows();
}

std::size_t NormalizeStoredReligions(pqxx::transaction_base& tx) {
  std::size_t changed = 0;
  for (const auto& written : StudentReligions(tx)) {
    // Unknown spellings are left untouched, and a value already in its stored form costs no
    // UPDATE, so a second run changes 0 rows.
    if (!model::KnownReligion(written)) continue;
    const std::string stored = model::StudentReligion(written);
    if (stored != written) changed += RenameStudentReligion(tx, written, stored);
  }
  for (const auto& written : TargetReligions(tx)) {
    if (!model::KnownReligion(written)) continue;
    const std::string stored = model::TargetReligion(written);
    if (stored != written) changed += RenameTargetReligion(tx, written, stored);
  }
  return changed;
}

}  // namespace repository::religion
