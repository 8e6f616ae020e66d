#pragma once
// Tokens issued before a moment are refused, whatever their expiry: after a
// factory reset every account of the old data is gone, and the same ids name
// new accounts. Tokens carry the time they were issued ("iat", Unix seconds);
// the moment is when the data of the installation began (the seeded
// administrator's creation), moved to the time of each factory reset. A token
// that does not say when it was issued (issued by an older version, still
// bounded by its expiry) is let through.

#include <cstdint>
#include <nlohmann/json_fwd.hpp>

namespace auth {

// From now on tokens issued before unix_seconds are refused (a later moment
// only ever moves it forward).
void RefuseTokensIssuedBefore(std::int64_t unix_seconds);

// Whether claims were issued before the moment set (false while none is set,
// and for claims without "iat").
bool IssuedTooEarly(const nlohmann::json& claims);

// The claim "iat" as whole seconds, or -1 when it is missing or no number.
std::int64_t IssuedAt(const nlohmann::json& claims);

}  // namespace auth
