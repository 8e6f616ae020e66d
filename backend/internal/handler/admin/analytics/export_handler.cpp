/*
 * Serves the two workbook downloads, results and item analysis. Each route checks its privilege,
 * parses the signed schedule id, then runs the export inside Serve. ServiceFailure with an Excel
 * prefix maps a refusal to 403 and any other failure to 500.
 */
#include "internal/handler/admin/analytics/export_handler.h"

#include "internal/handler/admin/analytics/common.h"
#include "internal/service/analytics/export_service.h"
#include "internal/utils/xlsx/workbook.h"

namespace handler::analytics {

namespace {

// Writes the workbook bytes with the xlsx content type, then names the download through
// Content-Disposition built from the workbook's file name.
void Send(httpx::Context& c, ::analytics::Workbook wb) {
  c.res.Bytes(200, xlsx::kContentType, std::move(wb.bytes));
  c.res.headers.Set("Content-Disposition", ::analytics::WorkbookDisposition(wb.file_name));
}

}  // namespace

ExportHandler::ExportHandler(std::shared_ptr<::analytics::ExportService> exports,
                             std::shared_ptr<::master_data::PrivilegeService> privileges)
    : exports_(std::move(exports)), privileges_(std::move(privileges)) {}

void ExportHandler::ExportResults(httpx::Context& c) {
  // RequirePrivilege answers the refusal itself, so the handler only returns.
  if (!handler::RequirePrivilege(c, *privileges_, "analytics.view_results")) return;
  auto id = handler::SignedPathID(c, "schedule_id", "ID Jadwal tidak valid");
  if (!id) return;
  handler::Serve(c, ServiceFailure("Gagal membuat file Excel: "),
                 [&] { Send(c, exports_->ExportResultsExcel(CallerOf(c), *id)); });
}

void ExportHandler::ExportAnalysis(httpx::Context& c) {
  if (!handler::RequirePrivilege(c, *privileges_, "analytics.item_analysis")) return;
  auto id = handler::SignedPathID(c, "schedule_id", "ID Jadwal tidak valid");
  if (!id) return;
  handler::Serve(c, ServiceFailure("Gagal membuat file Excel: "),
                 [&] { Send(c, exports_->ExportItemAnalysisExcel(CallerOf(c), *id)); });
}

}  // namespace handler::analytics
