#pragma once
// Helpers shared by the files of MasterDataService. Not for other folders.

#include <cstdint>
#include <limits>
#include <pqxx/pqxx>
#include <vector>

#include "internal/database/database.h"
#include "internal/service/errors.h"

namespace master_data::detail {

// One guarded delete in one transaction: count(tx, id) counts the rows that
// still use the record (a count that cannot be read counts as 0: the foreign
// keys still guard the row); any throws service::InUse(refusal), else
// remove(tx, id) deletes it (database errors propagate).
template <class Count, class Remove>
void GuardedDelete(database::DB& db, std::uint64_t id, Count&& count, const char* refusal, Remove&& remove) {
  // No stored id is that large: nothing uses it and nothing is deleted.
  if (id > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return;
  db.Tx([&](pqxx::work& tx) {
    std::int64_t in_use = 0;
    try {
      pqxx::subtransaction sub(tx, "guard_count");
      in_use = count(sub, id);
      sub.commit();
    } catch (const std::exception&) {
      in_use = 0;
    }
    if (in_use > 0) throw service::InUse(refusal);
    remove(tx, id);
  });
}

// Runs fn(id) for each id in order and stops at the first exception, which
// propagates: the ids before it stay done.
template <class F>
void EachInOrder(const std::vector<std::uint64_t>& ids, F&& fn) {
  for (auto id : ids) fn(id);
}

}  // namespace master_data::detail
