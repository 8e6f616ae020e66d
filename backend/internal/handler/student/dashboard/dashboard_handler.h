#pragma once
// The student dashboard under /api/student/dashboard:
//   GET /schedules?type=active|upcoming|history|all   GetAvailableSchedules
//   GET /grades                                        GetGrades
//   GET /profile                                       GetProfile

#include <memory>

#include "internal/httpx/http.h"

namespace exam {
class StudentDashboardService;
}

namespace handler::student_dashboard {

class DashboardHandler {
 public:
  explicit DashboardHandler(std::shared_ptr<::exam::StudentDashboardService> service);

  void GetAvailableSchedules(httpx::Context& c);
  void GetGrades(httpx::Context& c);
  void GetProfile(httpx::Context& c);

 private:
  std::shared_ptr<::exam::StudentDashboardService> service_;
};

}  // namespace handler::student_dashboard
