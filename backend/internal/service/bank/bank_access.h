#pragma once
// The bank access rule, applied by every operation on a bank, its questions,
// passages, media, audit and exports, and by the schedules that link banks:
//   - the roles "admin" and "operator" (exact text) reach every bank;
//   - anyone else reaches a bank they own or collaborate on (a row in
//     cbt_bank_accesses, whatever its access level).

#include <cstdint>
#include <string>

namespace pqxx {
class transaction_base;
}

namespace bank {

enum class BankReach {
  Allowed,
  Refused,
  Missing,  // no bank has this id: the caller answers as for a missing bank
};

BankReach CheckBankAccess(pqxx::transaction_base& tx, std::uint64_t caller_id, const std::string& role,
                          std::uint64_t bank_id);

// True only for Allowed.
bool CanAccessBank(pqxx::transaction_base& tx, std::uint64_t caller_id, const std::string& role, std::uint64_t bank_id);

// Whether the role reaches every bank without a check per bank.
bool ReachesEveryBank(const std::string& role);

}  // namespace bank
