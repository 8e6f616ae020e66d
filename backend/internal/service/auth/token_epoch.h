#pragma once
// Tokens issued up to a moment are refused, whatever their expiry: after a
// factory reset every account of the old data is gone, and the same ids name
// new accounts. Tokens carry the time they were issued ("iat", Unix seconds
// with the milliseconds as a fraction); the moment is when the data of the
// installation began (the seeded administrator's creation), moved to the end
// of each factory reset. Both are compared to the millisecond, so a token
// issued earlier in the very second of a reset is refused after it. A token
// issued in that millisecond itself is refused too: its holder logs in again,
// where letting it through could let an old account act as a new one.
//
// Tokens of older versions carry whole seconds, which may stand for any time
// within that second: one whose second reaches the moment is refused. A token
// that does not say when it was issued (still bounded by its expiry) is let
// through.

#include <atomic>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>

#include "internal/model/timeutil.h"

namespace auth {

// A time as whole milliseconds since the Unix epoch (rounded down).
std::int64_t UnixMillis(model::Time t);

// The claim "iat" in milliseconds, or -1 when it is missing or no number.
std::int64_t IssuedAtMillis(const nlohmann::json& claims);

// The moment up to which tokens are refused.
class TokenEpoch {
 public:
  // From now on tokens issued at or before moment are refused (a later
  // moment only ever moves it forward).
  void RefuseIssuedUntil(model::Time moment);

  // Whether claims were issued at or before the moment set (false while none
  // is set, and for claims without "iat").
  bool TooEarly(const nlohmann::json& claims) const;

 private:
  std::atomic<std::int64_t> until_ms_{-1};
};

// The server's own epoch, shared by every route group.
void RefuseTokensIssuedUntil(model::Time moment);
bool IssuedTooEarly(const nlohmann::json& claims);

}  // namespace auth
