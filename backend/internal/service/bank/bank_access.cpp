/*
 * Decides whether a caller reaches a bank. The bank must exist first, so a missing bank is always
 * Missing, whatever the role. Then one of three grants applies: a role that reaches every bank,
 * ownership, or a collaboration row. Anything else is Refused.
 */
#include "internal/service/bank/bank_access.h"

#include "internal/repository/bank/access_repository.h"

namespace bank {

bool ReachesEveryBank(const std::string& role) { return role == "admin" || role == "operator"; }

BankReach CheckBankAccess(pqxx::transaction_base& tx, std::uint64_t caller_id, const std::string& role,
                          std::uint64_t bank_id) {
  auto owner = repository::bank::FindBankOwner(tx, bank_id);
  if (!owner) return BankReach::Missing;
  if (ReachesEveryBank(role)) return BankReach::Allowed;
  // A zero caller id never matches an owner or an access row, so it is refused unless its role
  // reaches every bank.
  if (caller_id != 0 && *owner == caller_id) return BankReach::Allowed;
  if (caller_id != 0 && repository::bank::HasBankAccessRow(tx, bank_id, caller_id)) return BankReach::Allowed;
  return BankReach::Refused;
}

bool CanAccessBank(pqxx::transaction_base& tx, std::uint64_t caller_id, const std::string& role,
                   std::uint64_t bank_id) {
  return CheckBankAccess(tx, caller_id, role, bank_id) == BankReach::Allowed;
}

}  // namespace bank
