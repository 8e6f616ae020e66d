#pragma once
// The repair of stored religions: students' religions and schedules' target
// religions written in another spelling of a known religion ("Budha",
// "Katholik", "Kristen Protestan", a trailing no-break space) take the one
// form of model/religion.h. The spelling is read by the server's own code,
// not by SQL, so the repair reads every blank as the import and the forms do.
// Run by the start-up migration and by a restore.

#include <cstddef>
#include <string>
#include <vector>

namespace pqxx {
class transaction_base;
}

namespace repository::religion {

// The distinct religions students hold, NULL left out.
std::vector<std::string> StudentReligions(pqxx::transaction_base& tx);
// The distinct target religions schedules hold, NULL left out.
std::vector<std::string> TargetReligions(pqxx::transaction_base& tx);
// Rewrites every student religion (schedule target) that is exactly `from`;
// returns the rows changed.
std::size_t RenameStudentReligion(pqxx::transaction_base& tx, const std::string& from, const std::string& to);
std::size_t RenameTargetReligion(pqxx::transaction_base& tx, const std::string& from, const std::string& to);

// Brings every stored religion that spells a known religion in another way to
// its one form; unknown religions stay as they are. Returns the rows changed.
std::size_t NormalizeStoredReligions(pqxx::transaction_base& tx);

}  // namespace repository::religion
