#pragma once
// Reading every table of the database row by row, for the emergency snapshot
// an update writes before its migration.

#include <functional>
#include <string>
#include <vector>

namespace pqxx {
class transaction_base;
}

namespace repository::snapshot {

// Makes the transaction read one consistent view of every table (its first
// statement).
void ReadOneView(pqxx::transaction_base& tx);

// The base tables of the public schema, by name.
std::vector<std::string> TableNames(pqxx::transaction_base& tx);

// Calls row(json_text) for every row of the table, fetched in batches through
// a cursor (never the whole table in memory).
void ForEachRowJson(pqxx::transaction_base& tx, const std::string& table,
                    const std::function<void(const std::string&)>& row);

}  // namespace repository::snapshot
