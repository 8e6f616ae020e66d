#include "internal/handler/admin/analytics/ledger_handler.h"

#include <cstdint>
#include <string>

#include "internal/handler/admin/analytics/common.h"
#include "internal/handler/common/params.h"
#include "internal/service/analytics/ledger_service.h"
#include "internal/service/errors.h"
#include "internal/utils/response/response.h"
#include "internal/utils/xlsx/workbook.h"

namespace handler::analytics {

namespace {

using ojson = nlohmann::ordered_json;

constexpr const char* kNoFilter = "Salah satu dari event_id, subject_id, atau schedule_id harus dipilih";

void Failure(httpx::Context& c, int status, const std::string& text) { c.res.Json(status, ojson{{"error", text}}); }

// A schedule or class outside the caller's reach is refused like a missing
// privilege; any other failure answers 500 with its text.
void Failure(httpx::Context& c, const std::exception& e) {
  if (const auto* refused = dynamic_cast<const service::Forbidden*>(&e)) {
    response::Fail(c, 403, refused->what());
    return;
  }
  Failure(c, 500, response::ErrorText(e));
}

std::uint64_t QueryID(const httpx::Context& c, const char* key) {
  return handler::ParseUint(c.req.Query(key), UINT32_MAX).value_or(0);
}

::analytics::LedgerFilter Filter(const httpx::Context& c) {
  ::analytics::LedgerFilter f;
  f.event_id = QueryID(c, "event_id");
  f.subject_id = QueryID(c, "subject_id");
  f.schedule_id = QueryID(c, "schedule_id");
  f.group_id = QueryID(c, "group_id");
  return f;
}

bool Chosen(const ::analytics::LedgerFilter& f) { return f.event_id != 0 || f.subject_id != 0 || f.schedule_id != 0; }

}  // namespace

std::string LedgerDisposition(const std::string& file_name) {
  const std::string name = xlsx::ValidUtf8(file_name);
  std::string quoted;
  bool extended = false;
  for (char ch : name) {
    const auto b = static_cast<unsigned char>(ch);
    if (b >= 0x80 || ch == ';') extended = true;
    if (ch == '"' || ch == '\\') quoted.push_back('\\');
    // Control characters never reach a header.
    quoted.push_back(b < 0x20 || b == 0x7F ? ' ' : ch);
  }
  std::string out = "attachment; filename=\"" + quoted + "\"";
  if (extended) {
    static const char* const kHex = "0123456789ABCDEF";
    std::string encoded;
    for (char ch : name) {
      const auto b = static_cast<unsigned char>(ch);
      const bool plain = (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '-' ||
                         b == '.' || b == '_' || b == '~';
      if (plain) {
        encoded.push_back(ch);
      } else {
        encoded.push_back('%');
        encoded.push_back(kHex[b >> 4]);
        encoded.push_back(kHex[b & 15]);
      }
    }
    out += "; filename*=UTF-8''" + encoded;
  }
  return out;
}

LedgerHandler::LedgerHandler(std::shared_ptr<::analytics::LedgerService> service,
                             std::shared_ptr<::master_data::PrivilegeService> privileges)
    : service_(std::move(service)), privileges_(std::move(privileges)) {}

void LedgerHandler::GetFilters(httpx::Context& c) {
  if (!handler::RequirePrivilege(c, *privileges_, "ledger")) return;
  try {
    c.res.Json(200, ojson{{"data", service_->GetFilters(CallerOf(c))}});
  } catch (const std::exception& e) {
    Failure(c, e);
  }
}

void LedgerHandler::GetLedger(httpx::Context& c) {
  if (!handler::RequirePrivilege(c, *privileges_, "ledger")) return;
  const auto f = Filter(c);
  if (!Chosen(f)) return Failure(c, 400, kNoFilter);
  try {
    c.res.Json(200, ojson{{"data", ::analytics::LedgerMatrixJson(service_->GenerateMatrix(CallerOf(c), f))}});
  } catch (const std::exception& e) {
    Failure(c, e);
  }
}

void LedgerHandler::ExportExcel(httpx::Context& c) {
  if (!handler::RequirePrivilege(c, *privileges_, "ledger.export")) return;
  const auto f = Filter(c);
  if (!Chosen(f)) return Failure(c, 400, kNoFilter);
  ::analytics::LedgerNames names{c.req.Query("event_name"), c.req.Query("subject_name"), c.req.Query("group_name")};
  try {
    std::string bytes = service_->ExportExcel(CallerOf(c), f, names);
    c.res.Bytes(200, xlsx::kContentType, std::move(bytes));
    c.res.headers.Set("Content-Disposition", LedgerDisposition(::analytics::LedgerFileName(f, names)));
  } catch (const std::exception& e) {
    Failure(c, e);
  }
}

}  // namespace handler::analytics
