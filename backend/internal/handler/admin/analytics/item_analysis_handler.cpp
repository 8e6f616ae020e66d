/*
 * Answers the item-analysis route. It checks the "analytics.item_analysis" key, reads the schedule
 * id from the path, and returns the analysis service's result for that caller as JSON inside the
 * success envelope.
 */
#include "internal/handler/admin/analytics/item_analysis_handler.h"

#include "internal/handler/admin/analytics/common.h"
#include "internal/service/analytics/analysis_service.h"
#include "internal/service/master_data/privilege_service.h"
#include "internal/utils/response/response.h"

namespace handler::analytics {

ItemAnalysisHandler::ItemAnalysisHandler(std::shared_ptr<::analytics::AnalysisService> analysis,
                                         std::shared_ptr<::master_data::PrivilegeService> privileges)
    : analysis_(std::move(analysis)), privileges_(std::move(privileges)) {}

void ItemAnalysisHandler::AnalyzeSchedule(httpx::Context& c) {
  if (!handler::RequirePrivilege(c, *privileges_, "analytics.item_analysis")) return;
  auto id = handler::PathID(c, "schedule_id", "ID Jadwal tidak valid");
  if (!id) return;
  // ServiceFailure() supplies the Answers table that turns an exception thrown by
  // GenerateItemAnalysis into a status code.
  handler::Serve(c, ServiceFailure(), [&] {
    response::Success(c, "Item analysis generated", analysis_->GenerateItemAnalysis(CallerOf(c), *id).ToJSON());
  });
}

}  // namespace handler::analytics
