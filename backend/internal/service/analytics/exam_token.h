#pragma once
// The exam token: one code for the whole system that students type to start a
// schedule that asks for it.
//
// Where it lives. The database holds the truth: the settings row
// `cbt_active_token` (what the start check compares) and beside it
// `cbt_active_token_expires_at`, the instant the token runs out (RFC 3339,
// UTC). Both are protected settings: no settings screen or public read shows
// them. The shared cache keeps a copy under `cbt_global_token` with the token's
// life as its time to live (`token`, `expires_at`) for readers of the shared
// cache; the countdown is read from the rows, like the start check reads them.
// A token row without a readable expiry counts as run out. Reading never
// changes anything: after a restart a live token keeps working with its
// countdown.
//
// Writing. Every new token goes through Store (the proctor's refresh and the
// assistant's token action): rows first, in one transaction, then the cache
// copy, under one process-wide lock, so the rows and the copy always hold the
// same token even when two administrators refresh at once. A failed write
// changes nothing.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "internal/model/timeutil.h"

namespace database {
class DB;
}
namespace cache {
class Cache;
}

namespace analytics {

inline constexpr const char* kTokenKey = "cbt_active_token";
inline constexpr const char* kTokenExpiryKey = "cbt_active_token_expires_at";
inline constexpr const char* kTokenLifeKey = "cbt_token_life";
inline constexpr const char* kTokenCacheKey = "cbt_global_token";
inline constexpr const char* kTokenStillAlive = "token lama masih aktif, tunggu hingga waktu habis";

// A random code of `length` characters of the code alphabet.
using CodeSource = std::function<std::string(std::size_t length)>;
// RAND_bytes with rejection sampling over the 31 characters.
CodeSource SecureCodes();

// The cache copy under kTokenCacheKey; never changed once stored.
struct GlobalToken {
  std::string token;
  model::Time expires_at{};
};

struct TokenState {
  std::string token;           // empty when none is alive
  std::int64_t countdown = 0;  // whole seconds left, 0 when none is alive
};

// Minutes of a new token's life from the `cbt_token_life` value: a decimal
// whole number above 0, else 15.
std::int64_t TokenLifeMinutes(const std::optional<std::string>& value);

class ExamTokenStore {
 public:
  ExamTokenStore(std::shared_ptr<database::DB> db, std::shared_ptr<cache::Cache> cache,
                 model::Clock clock = model::SystemClock(), CodeSource codes = SecureCodes());

  // The live token and the seconds it has left; empty and 0 when none lives.
  // Reads only.
  TokenState Current();

  // Draws a new 6-character token once the old one has run out; while it lives:
  // service::Refused kTokenStillAlive. Returns the token and its life in seconds.
  TokenState Refresh();

  // Stores `token` as the active exam token with the configured life, whatever
  // token lived before. Returns the token and its life in seconds.
  TokenState Store(const std::string& token);

  // A new token text (6 characters of the code alphabet), not stored.
  std::string Draw() const { return codes_(6); }

 private:
  TokenState StoreLocked(const std::string& token);

  std::shared_ptr<database::DB> db_;
  std::shared_ptr<cache::Cache> cache_;
  model::Clock clock_;
  CodeSource codes_;
};

}  // namespace analytics
