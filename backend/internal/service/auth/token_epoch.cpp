#include "internal/service/auth/token_epoch.h"

#include <atomic>
#include <cmath>
#include <nlohmann/json.hpp>

namespace auth {

namespace {
std::atomic<std::int64_t> g_not_before{0};
}  // namespace

void RefuseTokensIssuedBefore(std::int64_t unix_seconds) {
  std::int64_t current = g_not_before.load();
  while (unix_seconds > current && !g_not_before.compare_exchange_weak(current, unix_seconds)) {
  }
}

std::int64_t IssuedAt(const nlohmann::json& claims) {
  auto it = claims.find("iat");
  if (it == claims.end() || !it->is_number()) return -1;
  const double v = it->get<double>();
  return std::isfinite(v) && v >= 0 ? static_cast<std::int64_t>(v) : -1;
}

bool IssuedTooEarly(const nlohmann::json& claims) {
  const std::int64_t not_before = g_not_before.load(std::memory_order_relaxed);
  if (not_before <= 0) return false;
  const std::int64_t iat = IssuedAt(claims);
  return iat >= 0 && iat < not_before;
}

}  // namespace auth
