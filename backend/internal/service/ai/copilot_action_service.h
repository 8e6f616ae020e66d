#pragma once
// The assistant's actions: what the chat runs when the model ends its answer
// with an action block. Fourteen shortcuts for staff: a bank, a schedule, the
// AI generator filled in, the proctor's actions on running exams, the exam
// token, a summary, and the master data (subjects, levels, programs, classes).
//
// An action runs with the caller's authority and never more: the model, and
// whoever can put text into its prompt, can do nothing the caller could not
// do by hand.
//   - Each action first checks the privilege that the same operation needs on
//     its own screen (kActionPrivileges); the exam token is for administrators
//     only. A refusal is a result "error" with the message "Access denied" and
//     changes nothing.
//   - Proctor actions go through the monitoring action service, with the
//     caller's reach (schedule visibility, an operator's classes), the
//     session locks and the live state, and the durable finish that queues
//     scoring; they never write exam sessions directly.
//   - A name that matches nothing is refused with a result that says what
//     was not found; nothing falls back onto another target. Names match as
//     whole words, their pattern characters literally.
//   - Every executed action writes an audit record (action, parameters,
//     result, caller).
//
// Every outcome is a result with a status; only an empty payload or an
// unknown action name is an error (service::BadRequest).

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "internal/model/timeutil.h"
#include "internal/service/ai/copilot_text.h"
#include "internal/service/analytics/reach.h"

namespace database {
class DB;
}
namespace master_data {
class PrivilegeService;
}
namespace analytics {
class MonitoringActionService;
class ExamTokenStore;
}  // namespace analytics

namespace ai {

inline constexpr const char* kAccessDenied = "Access denied";

struct ActionResult {
  std::string action;
  std::string status;  // "success" or "error"
  std::string title;
  std::string message;
  std::optional<nlohmann::ordered_json> data;
  std::string redirect_url;
  model::Time executed_at{};
  nlohmann::ordered_json ToJSON() const;
};

// The privilege an action needs ("" when any staff member may run it; "admin"
// for administrators only); nullptr for an unknown action.
const char* ActionPrivilege(const std::string& action);

class CopilotActionService {
 public:
  CopilotActionService(std::shared_ptr<database::DB> db, std::shared_ptr<master_data::PrivilegeService> privileges,
                       std::shared_ptr<analytics::MonitoringActionService> monitoring,
                       std::shared_ptr<analytics::ExamTokenStore> tokens, model::Clock clock = model::SystemClock());

  // Runs the action for the caller (database work: call on a worker).
  ActionResult Execute(const analytics::Caller& caller, const ActionPayload& payload);

 private:
  using json = nlohmann::json;
  ActionResult Run(const analytics::Caller& caller, const std::string& action, const json& p);

  ActionResult CreateBank(const analytics::Caller& caller, const json& p);
  ActionResult CreateSchedule(const analytics::Caller& caller, const json& p);
  ActionResult GenerateQuestions(const analytics::Caller& caller, const json& p);
  ActionResult ResetStudentSession(const analytics::Caller& caller, const json& p);
  ActionResult ResetBlockedAll(const analytics::Caller& caller, const json& p);
  ActionResult ExtendTime(const analytics::Caller& caller, const json& p);
  ActionResult ForceFinishStudent(const analytics::Caller& caller, const json& p);
  ActionResult ForceFinishAll(const analytics::Caller& caller, const json& p);
  ActionResult RefreshToken(const analytics::Caller& caller, const json& p);
  ActionResult ActiveSummary();
  ActionResult CreateSubject(const json& p);
  ActionResult CreateLevel(const json& p);
  ActionResult CreateProgram(const json& p);
  ActionResult CreateGroup(const json& p);

  // A result without its action name and time (Execute fills them in).
  static ActionResult Result(std::string status, std::string title, std::string message);
  void Audit(const analytics::Caller& caller, const ActionPayload& payload, const ActionResult& r);

  std::shared_ptr<database::DB> db_;
  std::shared_ptr<master_data::PrivilegeService> privileges_;
  std::shared_ptr<analytics::MonitoringActionService> monitoring_;
  std::shared_ptr<analytics::ExamTokenStore> tokens_;
  model::Clock clock_;
};

}  // namespace ai
