#pragma once
// Who asks, as the bank services need it: the staff user's id and role.

#include <cstdint>
#include <string>

namespace bank {

struct Caller {
  std::uint64_t id = 0;
  std::string role;
};

// The refusal of the bank access rule (a bank update answers its own words).
inline constexpr const char* kNoBankAccess = "Anda tidak memiliki akses ke bank soal ini";
// The load error of a record that does not exist.
inline constexpr const char* kRecordNotFound = "record not found";
// A question that does not exist, named by a route that acts on it (the AI
// explanation, the weight, a duplicate).
inline constexpr const char* kQuestionMissing = "Soal tidak ditemukan";
// A bank the audit asks for that does not exist.
inline constexpr const char* kAuditBankMissing = "Bank soal tidak ditemukan";

}  // namespace bank
