#pragma once
// Who may reach a bank: the bank's owner and its collaborators.

#include <cstdint>
#include <optional>

namespace pqxx {
class transaction_base;
}

namespace repository::bank {

// The owner of the bank, or nullopt when no bank has this id.
std::optional<std::uint64_t> FindBankOwner(pqxx::transaction_base& tx, std::uint64_t bank_id);

// Whether cbt_bank_accesses holds a row for this bank and user.
bool HasBankAccessRow(pqxx::transaction_base& tx, std::uint64_t bank_id, std::uint64_t user_id);

}  // namespace repository::bank
