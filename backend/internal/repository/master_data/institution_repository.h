#pragma once
// The statements on the school's profile (table institutions). Each runs
// inside the caller's transaction.

#include <cstdint>
#include <optional>

#include "internal/model/models.h"
#include "internal/model/timeutil.h"
#include "internal/model/write.h"

namespace pqxx {
class transaction_base;
}

namespace repository::institution {

// The row with the lowest id.
std::optional<model::Institution> FindFirst(pqxx::transaction_base& tx);
// Inserts the default profile and returns it as stored.
model::Institution InsertDefault(pqxx::transaction_base& tx, const model::Clock& clock);
// Writes the columns (and updated_at) of the row.
void Update(pqxx::transaction_base& tx, std::uint64_t id, const model::Values& columns, const model::Clock& clock);

}  // namespace repository::institution
