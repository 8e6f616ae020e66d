/*
 * Declares the item-analysis handler, which holds the analysis service and the privilege service
 * it checks keys against; AnalyzeSchedule is its single entry point.
 */
#pragma once
// GET /api/admin/analytics/item-analysis/:schedule_id (privilege
// "analytics.item_analysis").

#include <memory>

#include "internal/httpx/http.h"

namespace analytics {
class AnalysisService;
}
namespace master_data {
class PrivilegeService;
}

namespace handler::analytics {

class ItemAnalysisHandler {
 public:
  ItemAnalysisHandler(std::shared_ptr<::analytics::AnalysisService> analysis,
                      std::shared_ptr<::master_data::PrivilegeService> privileges);

  void AnalyzeSchedule(httpx::Context& c);

 private:
  std::shared_ptr<::analytics::AnalysisService> analysis_;
  std::shared_ptr<::master_data::PrivilegeService> privileges_;
};

}  // namespace handler::analytics
