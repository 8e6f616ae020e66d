/*
 * Implements the request readers: strict decimal parsing of ids and signed numbers on
 * std::from_chars, path readers that write the 400 answer themselves, a lenient reader that maps
 * anything bad to 0, query readers, and the privilege gate. Readers that fail write the response
 * before returning, so callers just return on nullopt or false.
 */
#include "internal/handler/common/params.h"

#include <algorithm>
#include <charconv>

#include "internal/middleware/identity.h"
#include "internal/service/master_data/privilege_service.h"
#include "internal/utils/response/response.h"

namespace handler {

std::optional<std::uint64_t> ParseUint(std::string_view text, std::uint64_t max) {
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The parse must reach the end, so "12x" fails; "300" with max 255 also gives nullopt.
  if (ec != std::errc() || p != text.data() + text.size() || v > max) return std::nullopt;
  return v;
}

std::optional<std::int64_t> ParseInt(std::string_view text) {
  // Only one leading '+' is stripped: "++5" fails the next check, and "+" alone becomes empty and
  // fails. A '-' is left for from_chars, which reads it itself.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
  return v;
}

std::optional<std::uint64_t> PathID(httpx::Context& c, std::string_view name, const std::string& message,
                                    Envelope envelope, std::uint64_t max) {
  auto v = ParseUint(c.req.Param(name), max);
  if (!v) {
    if (envelope == Envelope::Fail) {
      response::Fail(c, 400, message);
    } else {
      response::Error(c, 400, message);
    }
  }
  return v;
}

std::optional<std::uint64_t> SignedPathID(httpx::Context& c, std::string_view name, const std::string& message) {
  auto v = ParseInt(c.req.Param(name));
  if (!v) {
    response::Fail(c, 400, message);
    return std::nullopt;
  }
  // For example "-3" gives 0 and "+7" gives 7.
  return *v < 0 ? 0 : static_cast<std::uint64_t>(*v);
}

std::uint64_t LenientPathID(const std::string& text) {
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // For example "-1", "abc" and "99999999999999999999" (out of range) all give 0.
  if (text.empty() || ec != std::errc() || p != text.data() + text.size() || v < 0) return 0;
  return static_cast<std::uint64_t>(v);
}

long long QueryInt(const httpx::Context& c, std::string_view key, long long fallback) {
  auto v = ParseInt(c.req.Query(key));
  return v ? *v : fallback;
}

bool RequirePrivilege(httpx::Context& c, ::master_data::PrivilegeService& privileges, const std::string& key) {
  if (privileges.CanAccess(middleware::getAuthRole(c), key)) return true;
  response::Fail(c, 403, "Access denied");
  return false;
}

}  // namespace handler

namespace handler {

std::optional<std::uint64_t> StrictQuery::ID(std::string_view key) {
  const std::string v = c_.req.Query(key);
  // An empty value counts as absent and does not mark the request bad.
  if (v.empty()) return std::nullopt;
  auto id = ParseUint(v);
  // Once cleared, ok_ stays false; later good reads do not restore it.
  if (!id) ok_ = false;
  return id;
}

int StrictQuery::Int(std::string_view key, int fallback) {
  const std::string v = c_.req.Query(key);
  if (v.empty()) return fallback;
  long long out = 0;
  // A leading '+' is skipped by hand because from_chars rejects it; a '-' is left for from_chars
  // to read.
  const char* first = v.data() + (v[0] == '+' ? 1 : 0);
  auto [p, ec] = std::from_chars(first, v.data() + v.size(), out);
  if (ec != std::errc() || p != v.data() + v.size()) {
    ok_ = false;
    return fallback;
  }
  constexpr long long kBound = 1000000000;
  // For example 5000000000 becomes 1000000000, which fits an int.
  return static_cast<int>(std::clamp(out, -kBound, kBound));
}

}  // namespace handler
