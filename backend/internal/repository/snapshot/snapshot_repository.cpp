/*
 * Reads the whole public schema as JSON text, one row at a time, inside a single transaction.
 * ReadOneView must run first so that every later read sees the same snapshot. TableNames then
 * lists the tables, and ForEachRowJson streams each one through a named cursor, handing every row
 * to the callback.
 */
#include "internal/repository/snapshot/snapshot_repository.h"

#include <pqxx/pqxx>

namespace repository::snapshot {

// This must be the transaction's first statement, because PostgreSQL rejects a change of isolation
// level after a query has run. READ ONLY makes any write in the same transaction fail.
void ReadOneView(pqxx::transaction_base& tx) { tx.exec("SET TRANSACTION ISOLATION LEVEL REPEATABLE READ READ ONLY"); }

std::vector<std::string> TableNames(pqxx::transaction_base& tx) {
  std::vector<std::string> out;
  for (const auto& r : tx.exec("SELECT table_name FROM information_schema.tables WHERE table_schema = 'public' "
                               "AND table_type = 'BASE TABLE' ORDER BY table_name")) {
    out.emplace_back(r[0].c_str());
  }
  return out;
}

void ForEachRowJson(pqxx::transaction_base& tx, const std::string& table,
                    const std::function<void(const std::string&)>& row) {
  // quote_name keeps an odd table name from altering the statement. The cursor name is fixed, so
  // only one call can run at a time in a transaction. The cursor lasts only until the transaction
  // ends.
  tx.exec("DECLARE zv_snapshot_rows NO SCROLL CURSOR FOR SELECT row_to_json(t)::text FROM " + tx.quote_name(table) +
          " t");
  while (true) {
    const auto batch = tx.exec("FETCH 2000 FROM zv_snapshot_rows");
    for (const auto& r : batch) row(r[0].c_str());
    // A short batch means the cursor is exhausted. A table of exactly 4000 rows takes fetches of
    // 2000, 2000 and then 0 rows before the loop stops.
    if (batch.size() < 2000) break;
  }
  // Closing frees the cursor name, so the next table's DECLARE can use it again in the same
  // transaction.
  tx.exec("CLOSE zv_snapshot_rows");
}

}  // namespace repository::snapshot
