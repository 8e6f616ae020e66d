#include "internal/service/auth/token_epoch.h"

#include <cmath>
#include <nlohmann/json.hpp>

namespace auth {

namespace {
TokenEpoch g_epoch;
}  // namespace

std::int64_t UnixMillis(model::Time t) {
  return std::chrono::floor<std::chrono::milliseconds>(t).time_since_epoch().count();
}

std::int64_t IssuedAtMillis(const nlohmann::json& claims) {
  // Past any date a token of this server carries.
  constexpr double kMaxSeconds = 1e11;
  auto it = claims.find("iat");
  if (it == claims.end() || !it->is_number()) return -1;
  const double v = it->get<double>();
  if (!std::isfinite(v) || v < 0 || v > kMaxSeconds) return -1;
  if (!it->is_number_float()) return it->get<std::int64_t>() * 1000;
  // The milliseconds as a fraction: rounded to the nearest, as the decimal
  // text of the claim is not exact in binary.
  return std::llround(v * 1000.0);
}

void TokenEpoch::RefuseIssuedUntil(model::Time moment) {
  const std::int64_t ms = UnixMillis(moment);
  std::int64_t current = until_ms_.load();
  while (ms > current && !until_ms_.compare_exchange_weak(current, ms)) {
  }
}

bool TokenEpoch::TooEarly(const nlohmann::json& claims) const {
  const std::int64_t until = until_ms_.load(std::memory_order_relaxed);
  if (until < 0) return false;
  const std::int64_t iat = IssuedAtMillis(claims);
  return iat >= 0 && iat <= until;
}

void RefuseTokensIssuedUntil(model::Time moment) { g_epoch.RefuseIssuedUntil(moment); }

bool IssuedTooEarly(const nlohmann::json& claims) { return g_epoch.TooEarly(claims); }

}  // namespace auth
