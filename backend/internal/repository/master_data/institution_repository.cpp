/*
 * Reads, creates and updates the school profile row through the model layer's insert and update
 * helpers, each inside the caller's transaction.
 */
#include "internal/repository/master_data/institution_repository.h"

#include <pqxx/pqxx>

namespace repository::institution {

std::optional<model::Institution> FindFirst(pqxx::transaction_base& tx) {
  // When several rows exist, the one with the lowest id wins.
  auto rows = tx.exec("SELECT * FROM institutions ORDER BY id LIMIT 1");
  if (rows.empty()) return std::nullopt;
  return model::Institution::FromRow(rows[0]);
}

model::Institution InsertDefault(pqxx::transaction_base& tx, const model::Clock& clock) {
  // Default profile values; header is stored as the text of an empty JSON object.
  model::Values v = {{"name", "CBT-Quvela"},
                     {"leader_title", "Kepala Sekolah"},
                     {"leader_name", model::kDefaultLeaderName},
                     {"header", "{}"}};
  model::InsertOptions opts;
  opts.clock = clock;
  model::Institution created;
  // The callback receives the row as stored and copies it into created, which is captured by
  // reference.
  model::InsertReturning(tx, model::Institution::Table(), v, opts,
                         [&](const pqxx::row& row) { created = model::Institution::FromRow(row); });
  return created;
}

void Update(pqxx::transaction_base& tx, std::uint64_t id, const model::Values& columns, const model::Clock& clock) {
  model::Update(tx, model::Institution::Table(), id, columns, clock);
}

}  // namespace repository::institution
