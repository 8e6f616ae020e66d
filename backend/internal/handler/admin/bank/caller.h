#pragma once
// The caller of a bank route as the bank services take it.

#include "internal/httpx/http.h"
#include "internal/middleware/identity.h"
#include "internal/service/bank/caller.h"

namespace handler::bank {

inline ::bank::Caller CallerOf(const httpx::Context& c) {
  return ::bank::Caller{middleware::getAuthUserID(c), middleware::getAuthRole(c)};
}

// The privilege every bank write needs.
inline constexpr const char* kWritePrivilege = "banks.create_edit";
inline constexpr const char* kBadBankID = "ID Bank Soal tidak valid";

}  // namespace handler::bank
