#pragma once
// /api/admin/analytics/results: the results list of a schedule, the review of
// one exam session and its rescoring (privilege "analytics.view_results").

#include <memory>

#include "internal/httpx/http.h"

namespace analytics {
class ResultService;
}
namespace master_data {
class PrivilegeService;
}

namespace handler::analytics {

class ResultHandler {
 public:
  ResultHandler(std::shared_ptr<::analytics::ResultService> results,
                std::shared_ptr<::master_data::PrivilegeService> privileges);

  void GetResults(httpx::Context& c);        // GET /analytics/results/:schedule_id
  void GetSessionReview(httpx::Context& c);  // GET /analytics/results/session/:session_id
  void RecalculateScore(httpx::Context& c);  // POST /analytics/results/:session_id/update

 private:
  std::shared_ptr<::analytics::ResultService> results_;
  std::shared_ptr<::master_data::PrivilegeService> privileges_;
};

}  // namespace handler::analytics
