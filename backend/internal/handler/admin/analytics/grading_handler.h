#pragma once
// /api/admin/analytics/grading: essay grading by hand and with the AI grader
// (privilege "analytics.grading"). The AI gradings wait on the provider loop,
// not on a worker; a single AI grade over a teacher's grade needs
// "overwrite": true, and a batch never replaces one.

#include <memory>

#include "internal/httpx/http.h"

namespace analytics {
class GradingService;
}
namespace ai {
class EssayGraderService;
}
namespace master_data {
class PrivilegeService;
}

namespace handler::analytics {

class GradingHandler {
 public:
  GradingHandler(std::shared_ptr<::analytics::GradingService> grading, std::shared_ptr<ai::EssayGraderService> grader,
                 std::shared_ptr<::master_data::PrivilegeService> privileges);

  void GetGradingSchedules(httpx::Context& c);     // GET /analytics/grading/schedules
  void GetGroupedEssayAnswers(httpx::Context& c);  // GET /analytics/grading/:schedule_id
  void SaveGrade(httpx::Context& c);               // POST /analytics/grading/:session_id/score
  void GradeWithAI(httpx::Context& c);             // POST /analytics/grading/:session_id/ai
  void BatchGradeWithAI(httpx::Context& c);        // POST /analytics/grading/:session_id/ai-batch (a schedule id)

 private:
  std::shared_ptr<::analytics::GradingService> grading_;
  std::shared_ptr<ai::EssayGraderService> grader_;
  std::shared_ptr<::master_data::PrivilegeService> privileges_;
};

}  // namespace handler::analytics
