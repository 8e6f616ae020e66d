#pragma once
// The grade ledger under /api/admin/ledger. These routes answer with small
// bare objects, not the envelope:
//   GET /filters  "ledger"         {"data": FilterData}   | 500 {"error"}
//   GET /         "ledger"         {"data": LedgerMatrix} | 400 | 500 {"error"}
//   GET /export   "ledger.export"  the workbook           | 400 | 500 {"error"}
// Query ids (event_id, subject_id, schedule_id, group_id) are unsigned 32-bit
// decimals; missing or unreadable is 0, "not chosen". Nothing narrows the data
// by the caller beyond the privilege keys.

#include <memory>

#include "internal/httpx/http.h"

namespace master_data {
class PrivilegeService;
}
namespace analytics {
class LedgerService;
}

namespace handler::analytics {

class LedgerHandler {
 public:
  LedgerHandler(std::shared_ptr<::analytics::LedgerService> service,
                std::shared_ptr<::master_data::PrivilegeService> privileges);

  void GetFilters(httpx::Context& c);
  void GetLedger(httpx::Context& c);
  void ExportExcel(httpx::Context& c);

 private:
  std::shared_ptr<::analytics::LedgerService> service_;
  std::shared_ptr<::master_data::PrivilegeService> privileges_;
};

}  // namespace handler::analytics
