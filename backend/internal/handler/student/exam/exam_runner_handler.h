#pragma once
// The student's exam routes under /api/student/exam:
//   POST /start/:schedule_id   StartSession
//   GET  /:session_id/init     InitExam
//   GET  /heartbeat            Heartbeat

#include <memory>

#include "internal/httpx/http.h"

namespace exam {
class ExamRunnerService;
}

namespace handler::student_exam {

class ExamRunnerHandler {
 public:
  explicit ExamRunnerHandler(std::shared_ptr<::exam::ExamRunnerService> service);

  void StartSession(httpx::Context& c);
  void InitExam(httpx::Context& c);
  void Heartbeat(httpx::Context& c);

  const std::shared_ptr<::exam::ExamRunnerService>& Service() const { return service_; }

 private:
  std::shared_ptr<::exam::ExamRunnerService> service_;
};

}  // namespace handler::student_exam
