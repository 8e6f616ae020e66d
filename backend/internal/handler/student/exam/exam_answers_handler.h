#pragma once
// The routes of a running and a finished exam: answer sync, the status check
// between syncs, finish, violation reports, result and explanation (under
// /api/student/exam).

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/httpx/http.h"
#include "internal/service/exam/live_sessions.h"
#include "internal/utils/binding/error.h"

namespace exam {
class ExamSubmissionService;
class ExamResultService;
}  // namespace exam

namespace handler::student_exam {

// Reads the `answers` list of a sync or finish body. Items that are not
// objects, whose question_id is neither a number nor a decimal string or is
// not above 0, or whose option_id, essay_text or is_doubtful has another JSON
// kind than the one declared are skipped. Keys match ignoring letter case.
// Returns a type error when `answers` itself is neither a list nor null.
std::optional<binding::BindError> ReadAnswerItems(const nlohmann::json& body, std::vector<::exam::AnswerInput>& out);

// The device a runner's request comes from: its X-Device-Id header (empty
// when it names none).
std::string DeviceOf(const httpx::Context& c);

class ExamAnswersHandler {
 public:
  // instance: this server process's id, sent with every answer to the runner
  // (ServerInstance in exam_runner_handler.h).
  ExamAnswersHandler(std::shared_ptr<::exam::ExamSubmissionService> submission,
                     std::shared_ptr<::exam::ExamResultService> results, std::string instance = "");

  void SyncAnswers(httpx::Context& c);
  void Status(httpx::Context& c);
  void FinishExam(httpx::Context& c);
  void LogViolation(httpx::Context& c);
  void GetResult(httpx::Context& c);
  void GetExplanation(httpx::Context& c);

 private:
  std::shared_ptr<::exam::ExamSubmissionService> submission_;
  std::shared_ptr<::exam::ExamResultService> results_;
  std::string instance_;
};

}  // namespace handler::student_exam
