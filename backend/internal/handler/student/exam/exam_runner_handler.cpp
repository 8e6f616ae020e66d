/*
 * Starts and loads exam sessions for the browser runner and answers heartbeats. StartSession
 * gathers the schedule id, the caller, the client IP, the user agent, and a device id and token
 * from the body or query into a StartRequest. It checks the device, then starts the session.
 * InitExam loads the runner's data for a session and adds this process's server instance id. Both
 * map service failures to statuses through handler::Serve and their own Answers table.
 */
#include "internal/handler/student/exam/exam_runner_handler.h"

#include <algorithm>
#include <cctype>

#include "internal/handler/common/params.h"
#include "internal/handler/common/reply.h"
#include "internal/handler/student/exam/exam_answers_handler.h"
#include "internal/middleware/identity.h"
#include "internal/model/models.h"
#include "internal/service/exam/exam_runner_service.h"
#include "internal/utils/random/secure_code.h"
#include "internal/utils/response/response.h"

namespace handler::student_exam {

namespace {

// A text field of the body, its key matched ignoring case; "" when absent or
// not text.
std::string BodyText(const httpx::json& body, const std::string& key) {
  // An array, string or unreadable body yields "".
  if (!body.is_object()) return "";
  // Returns the first member, in iteration order, whose key matches ignoring case and whose value
  // is text. Given {"Token": 5, "token": "x"}, the number is skipped and "x" is returned.
  for (const auto& [k, v] : body.items()) {
    if (k.size() == key.size() && std::equal(k.begin(), k.end(), key.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        })) {
      if (v.is_string()) return v.get<std::string>();
    }
  }
  return "";
}

}  // namespace

// Sixteen characters drawn from the lowercase hex digits; each call gives a new value, so the
// caller creates one and keeps it.
std::string NewServerInstance() { return random_order::SecureCode("0123456789abcdef", 16); }

ExamRunnerHandler::ExamRunnerHandler(std::shared_ptr<::exam::ExamRunnerService> service, std::string instance)
    : service_(std::move(service)), instance_(std::move(instance)) {}

void ExamRunnerHandler::StartSession(httpx::Context& c) {
  auto schedule_id = handler::PathID(c, "schedule_id", "ID Jadwal tidak valid");
  if (!schedule_id) return;
  // A missing user key answers 401; a key present for which getAuthUserID still yields 0 answers
  // 500 below.
  if (c.Get(middleware::kUserIDKey) == nullptr) {
    response::Fail(c, 401, "Student ID not found in token");
    return;
  }
  const auto student_id = middleware::getAuthUserID(c);
  if (student_id == 0) {
    response::Fail(c, 500, "Invalid student ID format in token");
    return;
  }

  ::exam::StartRequest r;
  r.schedule_id = *schedule_id;
  r.student_id = student_id;
  r.client_ip = c.req.ClientIP();
  r.user_agent = c.req.Header("User-Agent");
  if (auto body = c.BodyJSON()) {  // a body that cannot be read is ignored
    r.device_id = BodyText(*body, "device_id");
    r.token = BodyText(*body, "token");
  }
  // The body's device_id wins; the query is read only when the body gave none or an empty one.
  if (r.device_id.empty()) r.device_id = c.req.Query("device_id");

  // Device rules and start checks are refusals (403), a session held by
  // another device too (409), a start naming no device is the sender's to
  // mend (400); a failure of the session step is an error (500).
  const auto answers = handler::Answers()
                           .Forbidden(403, "", Envelope::Fail)
                           .BadRequest(400, "", Envelope::Fail)
                           .InUse(409, "", Envelope::Fail)
                           .Refused(500, "", Envelope::Error)
                           .Other(500, "", Envelope::Error);
  handler::Serve(c, answers, [&] {
    // Runs before Start, so a user agent the service refuses never opens a session.
    service_->ValidateDevice(r.user_agent);
    auto result = service_->Start(r);
    // Used-up attempts answer 200 with the stored id and a finished status, not an error, so the
    // runner can treat the exam as done.
    if (result.attempts_used_up) {
      nlohmann::ordered_json data = nlohmann::ordered_json::object();
      data["id"] = *result.attempts_used_up;
      data["status"] = model::participant_status::kFinished;
      response::Success(c, "Batas maksimal ujian tercapai", std::move(data));
      return;
    }
    response::Success(c, "Exam started", nlohmann::ordered_json(result.session));
  });
}

void ExamRunnerHandler::InitExam(httpx::Context& c) {
  auto session_id = handler::PathID(c, "session_id", "ID Sesi Ujian tidak valid");
  if (!session_id) return;
  const auto caller = middleware::getAuthUserID(c);
  // Another device's load is refused as its start is (409); a session that
  // does not exist is 404.
  const auto answers = handler::Answers()
                           .NotFound(404, "", Envelope::Fail)
                           .Forbidden(403, "", Envelope::Fail)
                           .InUse(409, "", Envelope::Fail)
                           .Refused(500, "", Envelope::Error)
                           .Other(500, "", Envelope::Error);
  handler::Serve(c, answers, [&] {
    auto data = service_->PrepareRunnerDataByID(*session_id, caller, DeviceOf(c));
    // The instance id is sent with the loaded data so the runner can tell when the server process
    // has changed.
    data["server_instance"] = instance_;
    response::Success(c, "Exam initialized", std::move(data));
  });
}

// Always 200, with no service call and no check of the caller.
void ExamRunnerHandler::Heartbeat(httpx::Context& c) { response::Success(c, "Heartbeat OK"); }

}  // namespace handler::student_exam
