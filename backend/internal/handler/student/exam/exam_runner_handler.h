#pragma once
// The student's exam routes under /api/student/exam:
//   POST /start/:schedule_id   StartSession
//   GET  /:session_id/init     InitExam
//   GET  /heartbeat            Heartbeat

#include <memory>
#include <string>

#include "internal/httpx/http.h"

namespace exam {
class ExamRunnerService;
}

namespace handler::student_exam {

// A new id for this server process (16 hexadecimal digits, from the secure
// source), made once at start-up. The runner's load and every answer to the
// runner carry it as `server_instance`: a runner that sees it change knows
// the server started again and sends its whole copy, so answers the server
// had acknowledged but held only in memory come back at once.
std::string NewServerInstance();

class ExamRunnerHandler {
 public:
  explicit ExamRunnerHandler(std::shared_ptr<::exam::ExamRunnerService> service, std::string instance = "");

  void StartSession(httpx::Context& c);
  void InitExam(httpx::Context& c);
  void Heartbeat(httpx::Context& c);

  const std::shared_ptr<::exam::ExamRunnerService>& Service() const { return service_; }

 private:
  std::shared_ptr<::exam::ExamRunnerService> service_;
  std::string instance_;
};

}  // namespace handler::student_exam
