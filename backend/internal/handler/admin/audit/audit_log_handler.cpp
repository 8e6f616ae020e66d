#include "internal/handler/admin/audit/audit_log_handler.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "internal/service/audit/audit_log_service.h"
#include "internal/utils/response/response.h"

namespace handler::audit {

namespace {

// A decimal whole number with an optional sign, as a query value is read;
// nullopt when it is not one or does not fit.
std::optional<std::int64_t> ParseInt(const std::string& s) {
  std::string_view v(s);
  bool negative = false;
  if (!v.empty() && (v[0] == '+' || v[0] == '-')) {
    negative = v[0] == '-';
    v.remove_prefix(1);
  }
  if (v.empty()) return std::nullopt;
  std::uint64_t u = 0;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), u);
  if (ec != std::errc() || p != v.data() + v.size()) return std::nullopt;
  const auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (u > max + (negative ? 1 : 0)) return std::nullopt;
  if (negative) return u == max + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(u);
  return static_cast<std::int64_t>(u);
}

// An unsigned decimal id; nullopt when it is not one.
std::optional<std::uint64_t> ParseId(const std::string& s) {
  if (s.empty()) return std::nullopt;
  std::uint64_t u = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), u);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return u;
}

}  // namespace

AuditLogHandler::AuditLogHandler(std::shared_ptr<::audit::AuditLogService> service) : service_(std::move(service)) {}

void AuditLogHandler::GetResourceLogs(httpx::Context& c) {
  const std::string resource_type = c.req.Param("resource_type");
  auto resource_id = ParseId(c.req.Param("resource_id"));
  if (!resource_id) {
    response::Fail(c, 400, "ID resource tidak valid");
    return;
  }

  // page: 1 when absent, 0 when not a number; per_page: 20 when absent, not a
  // number, or not positive.
  std::int64_t page = 1;
  if (auto q = c.req.QueryOpt("page")) page = ParseInt(*q).value_or(0);
  std::int64_t per_page = 20;
  if (auto q = c.req.QueryOpt("per_page")) {
    per_page = ParseInt(*q).value_or(0);
    if (per_page <= 0) per_page = 20;
  }
  std::int64_t offset = 0;
  if (page >= 1 && __builtin_mul_overflow(page - 1, per_page, &offset)) {
    offset = std::numeric_limits<std::int64_t>::max();  // far past the last record
  }

  try {
    auto result = service_->GetResourceLogs(resource_type, *resource_id, per_page, offset);
    response::ojson list = response::ojson::array();
    for (const auto& rec : result.logs) list.push_back(rec);
    response::ojson data = response::ojson::object();
    data["data"] = std::move(list);
    data["total"] = result.total;
    response::Success(c, "Logs fetched", std::move(data));
  } catch (const std::exception& e) {
    response::Error(c, 500, response::ErrorText(e));
  }
}

}  // namespace handler::audit
