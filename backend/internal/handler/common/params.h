#pragma once
// Readers of what a request names: path ids, query numbers, the privilege
// check. Each reader that can refuse writes the answer itself and says so.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "internal/handler/common/reply.h"
#include "internal/httpx/http.h"

namespace master_data {
class PrivilegeService;
}

namespace handler {

// A decimal whole number within [0, max]: no sign, no blanks, no fraction.
std::optional<std::uint64_t> ParseUint(std::string_view text, std::uint64_t max = UINT64_MAX);

// A decimal whole number as Go's strconv.Atoi reads it (an optional sign,
// 64-bit signed range).
std::optional<std::int64_t> ParseInt(std::string_view text);

// The path parameter `name` as an unsigned id no larger than `max`; on failure
// writes 400 with `message` in the given envelope and returns nullopt.
std::optional<std::uint64_t> PathID(httpx::Context& c, std::string_view name, const std::string& message,
                                    Envelope envelope = Envelope::Fail, std::uint64_t max = UINT64_MAX);

// The path parameter as a decimal whole number with an optional sign (the
// 64-bit signed range); a negative number names no record and reads as 0. On
// failure writes 400 with `message` (status "fail") and returns nullopt.
std::optional<std::uint64_t> SignedPathID(httpx::Context& c, std::string_view name, const std::string& message);

// The path parameter read leniently: a decimal whole number, else 0 (also for
// negative numbers and numbers too large for an id). 0 matches no row.
std::uint64_t LenientPathID(const std::string& text);

// A query parameter as a whole number; missing or unreadable gives `fallback`.
long long QueryInt(const httpx::Context& c, std::string_view key, long long fallback);

// Query numbers read strictly: a value that is present but not a whole
// number marks the request bad; the route then refuses it as a whole.
//
//   handler::StrictQuery q(c);
//   auto level = q.ID("level_id");
//   int page = q.Int("page", 1);
//   if (!q.ok()) { response::Fail(c, 400, "Query params tidak valid"); return; }
class StrictQuery {
 public:
  explicit StrictQuery(const httpx::Context& c) : c_(c) {}
  // Absent or empty: nullopt. Digits only.
  std::optional<std::uint64_t> ID(std::string_view key);
  // Absent or empty: fallback. A whole number with an optional sign; values
  // beyond +-1e9 are held at that bound.
  int Int(std::string_view key, int fallback);
  bool ok() const { return ok_; }

 private:
  const httpx::Context& c_;
  bool ok_ = true;
};

// Refuses with 403 "Access denied" (status "fail") when the caller's role lacks
// the privilege key; administrators always pass. Returns whether to go on.
bool RequirePrivilege(httpx::Context& c, ::master_data::PrivilegeService& privileges, const std::string& key);

}  // namespace handler
