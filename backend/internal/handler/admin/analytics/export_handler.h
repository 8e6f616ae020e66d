#pragma once
// Workbook downloads of results and analysis:
//   GET /api/admin/analytics/results/:schedule_id/export        ("analytics.view_results")
//   GET /api/admin/analytics/item-analysis/:schedule_id/export  ("analytics.item_analysis")
// 400 "ID Jadwal tidak valid" for an id that is not a number; every failure
// of the export 500 "Gagal membuat file Excel: " and its text (a schedule out
// of reach or missing: "record not found").

#include <memory>

#include "internal/httpx/http.h"

namespace analytics {
class ExportService;
}
namespace master_data {
class PrivilegeService;
}

namespace handler::analytics {

class ExportHandler {
 public:
  ExportHandler(std::shared_ptr<::analytics::ExportService> exports,
                std::shared_ptr<::master_data::PrivilegeService> privileges);

  void ExportResults(httpx::Context& c);
  void ExportAnalysis(httpx::Context& c);

 private:
  std::shared_ptr<::analytics::ExportService> exports_;
  std::shared_ptr<::master_data::PrivilegeService> privileges_;
};

}  // namespace handler::analytics
