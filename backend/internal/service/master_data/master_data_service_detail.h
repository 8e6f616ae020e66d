#pragma once
// Helpers shared by the files of MasterDataService. Not for other folders.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace database {
class DB;
}

namespace master_data::detail {

// Counts the rows that use a record (count_sql with $1 = id) and throws
// InUseError(refusal) when there are any; a count that fails counts as 0. Then
// deletes the row of `table` with that id (database errors propagate). table is
// code text, never outside input.
void GuardedDelete(database::DB& db, const char* count_sql, const char* refusal, const char* table, std::uint64_t id);

// Runs fn(id) for each id in order and stops at the first exception, which
// propagates: the ids before it stay done.
template <class F>
void EachInOrder(const std::vector<std::uint64_t>& ids, F&& fn) {
  for (auto id : ids) fn(id);
}

// White space removed from both ends: ASCII blanks and the Unicode spaces a
// spreadsheet cell may carry (no-break space and the like).
std::string TrimSpace(std::string_view s);

// ASCII letters lowered; other bytes unchanged.
std::string AsciiLower(std::string_view s);

// "{1,2,3}": ids as one bigint[] parameter.
std::string IdArray(const std::vector<std::uint64_t>& ids);

}  // namespace master_data::detail
