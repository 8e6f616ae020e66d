/*
 * Answers two ownership questions about a bank with one query each: which user owns it, and
 * whether a user holds a collaborator row for it.
 */
#include "internal/repository/bank/access_repository.h"

#include <pqxx/pqxx>

namespace repository::bank {

std::optional<std::uint64_t> FindBankOwner(pqxx::transaction_base& tx, std::uint64_t bank_id) {
  // COALESCE turns a NULL owner into 0, so nullopt means only that no bank has this id, while 0
  // marks a bank without an owner.
  auto rows = tx.exec_params("SELECT COALESCE(owner_id, 0) FROM question_banks WHERE id = $1", bank_id);
  if (rows.empty()) return std::nullopt;
  return rows[0][0].as<std::uint64_t>();
}

bool HasBankAccessRow(pqxx::transaction_base& tx, std::uint64_t bank_id, std::uint64_t user_id) {
  auto rows =
      tx.exec_params("SELECT 1 FROM cbt_bank_accesses WHERE bank_id = $1 AND user_id = $2 LIMIT 1", bank_id, user_id);
  return !rows.empty();
}

}  // namespace repository::bank
