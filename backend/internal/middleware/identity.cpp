/*
 * Reads the caller's id and role from values stored in the request context as std::any.
 * std::any_cast matches only the exact stored type, so getAuthUserID tries each accepted number
 * type in turn and treats any other as 0.
 */
#include "internal/middleware/identity.h"

#include <any>
#include <cmath>

namespace middleware {

namespace {

template <class T>
const T* As(const std::any& v) {
  return std::any_cast<T>(&v);
}

template <class S>
std::uint64_t FromSigned(S v) {
  // Negative ids clamp to 0, the same value as no caller.
  return v < 0 ? 0 : static_cast<std::uint64_t>(v);
}

}  // namespace

std::uint64_t getAuthUserID(const httpx::Context& c) {
  const std::any* v = c.Get(kUserIDKey);
  if (v == nullptr || !v->has_value()) return 0;
  if (auto p = As<double>(*v)) {
    // 2^64 and above do not fit.
    if (!std::isfinite(*p) || *p < 0 || *p >= 18446744073709551616.0) return 0;
    // The cast truncates toward zero: 42.9 gives 42, and 0.5 gives 0.
    return static_cast<std::uint64_t>(*p);
  }
  if (auto p = As<std::uint64_t>(*v)) return *p;
  if (auto p = As<std::int64_t>(*v)) return FromSigned(*p);
  if (auto p = As<unsigned>(*v)) return *p;
  if (auto p = As<int>(*v)) return FromSigned(*p);
  if (auto p = As<unsigned long long>(*v)) return *p;
  if (auto p = As<long long>(*v)) return FromSigned(*p);
  return 0;
}

std::string getAuthRole(const httpx::Context& c) {
  const std::any* v = c.Get(kRoleKey);
  if (v == nullptr) return "";
  // A role stored as JSON, as JWTAuthMiddleware does for non-string claims, reads as empty.
  if (auto p = As<std::string>(*v)) return *p;
  return "";
}

}  // namespace middleware
