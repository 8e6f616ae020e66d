/*
 * Serves the grade ledger. It reads the filter ids from the query and requires at least an event,
 * subject or schedule id. It then hands the caller and the filter to LedgerService for the filter
 * lists, the grade matrix or an Excel workbook. Failures go through the local Failure overloads,
 * which write bare {"error"} objects, except for access refusals.
 */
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

// Writes a bare {"error": text} body, unlike the response::Fail envelope that the 403 branch uses.
void Failure(httpx::Context& c, int status, const std::string& text) { c.res.Json(status, ojson{{"error", text}}); }

// A schedule or class outside the caller's reach is refused like a missing
// privilege; any other failure answers 500 with its text.
void Failure(httpx::Context& c, const std::exception& e) {
  // The dynamic_cast on the exception's address matches service::Forbidden and any type derived
  // from it; every other exception falls through to 500.
  if (const auto* refused = dynamic_cast<const service::Forbidden*>(&e)) {
    response::Fail(c, 403, refused->what());
    return;
  }
  Failure(c, 500, response::FailureText(e));
}

std::uint64_t QueryID(const httpx::Context& c, const char* key) {
  // Because of the UINT32_MAX bound, a value beyond 32 bits is read as 0, the same as missing or
  // unreadable text.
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

// group_id alone does not count as a choice, so ?group_id=5 is refused with 400 kNoFilter.
bool Chosen(const ::analytics::LedgerFilter& f) { return f.event_id != 0 || f.subject_id != 0 || f.schedule_id != 0; }

}  // namespace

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
  ::analytics::LedgerNames names{c.req.Query("event_name"), c.req.Query("subject_name"), c.req.Query("group_name"), ""};
  try {
    auto book = service_->ExportExcel(CallerOf(c), f, std::move(names));
    c.res.Bytes(200, xlsx::kContentType, std::move(book.bytes));
    c.res.Attachment(book.file_name);
  } catch (const std::exception& e) {
    Failure(c, e);
  }
}

}  // namespace handler::analytics
