#pragma once
// The route table of the API: four groups under /api with their gates, the
// uploads mounts and the browser client fallback.
//
//   /api/auth     open
//   /api/public   open
//   /api/admin    staff token (JWT_SECRET), then role admin | guru | operator
//   /api/student  student token (JWT_STUDENT_SECRET), then role student
//
// Inside /api/admin, AdminOnly() stands in front of the exam-token and
// proctor-code refreshes and the three backup routes.
//
// Each subsystem adds its handler to Handlers and its routes to SetupRouter; a
// handler that is null is not built yet and its routes are not registered.

#include <filesystem>
#include <memory>
#include <string>

#include "internal/httpx/http.h"
#include "internal/model/timeutil.h"
#include "internal/router/engine.h"
#include "internal/service/auth/account_state.h"

namespace handler::auth {
class AuthHandler;
}
namespace handler::audit {
class AuditLogHandler;
}
namespace handler::master_data {
class SettingHandler;
class PrivilegeHandler;
class ClassHandler;
class SubjectHandler;
class InstitutionHandler;
}  // namespace handler::master_data

namespace handler::backup {
class BackupHandler;
}
namespace handler::setting {
class BrandingHandler;
class SebHandler;
}  // namespace handler::setting
namespace handler::student {
class StudentHandler;
}
namespace handler::system_admin {
class SystemHandler;
class DashboardHandler;
}  // namespace handler::system_admin
namespace handler::users {
class Handler;
class LoginHoldHandler;
}  // namespace handler::users
namespace handler::bank {
class BankHandler;
class QuestionHandler;
class PassageHandler;
class MixBankHandler;
class BankAuditHandler;
class ArchiveHandler;
class QuestionAiHandler;
class BankWordHandler;
}  // namespace handler::bank
namespace handler::ai_admin {
class AiHandler;
class AiModelHandler;
class KnowledgeHandler;
class CopilotHandler;
}  // namespace handler::ai_admin
namespace handler::schedule {
class EventHandler;
class SessionHandler;
class RoomHandler;
class AllocationHandler;
class ScheduleHandler;
}  // namespace handler::schedule
namespace handler::student_exam {
class ExamRunnerHandler;
}
namespace handler::student_dashboard {
class DashboardHandler;
}
namespace handler::student_exam {
class ExamAnswersHandler;
}
namespace handler::analytics {
class MonitoringHandler;
}

namespace handler::analytics {
class ResultHandler;
class ItemAnalysisHandler;
class GradingHandler;
class RemedialHandler;
class LedgerHandler;
class ExportHandler;
}  // namespace handler::analytics

namespace router {

// The handler objects that start-up builds, one of each.
struct Handlers {
  std::shared_ptr<handler::auth::AuthHandler> auth;
  std::shared_ptr<handler::master_data::SettingHandler> setting;
  std::shared_ptr<handler::master_data::PrivilegeHandler> privilege;
  std::shared_ptr<handler::master_data::InstitutionHandler> institution;
  std::shared_ptr<handler::setting::BrandingHandler> branding;
  std::shared_ptr<handler::setting::SebHandler> seb;
  std::shared_ptr<handler::system_admin::SystemHandler> system;
  std::shared_ptr<handler::system_admin::DashboardHandler> dashboard;
  std::shared_ptr<handler::student::StudentHandler> student;
  std::shared_ptr<handler::users::Handler> users;
  std::shared_ptr<handler::users::LoginHoldHandler> login_holds;
  std::shared_ptr<handler::audit::AuditLogHandler> audit_log;
  std::shared_ptr<handler::master_data::ClassHandler> classes;
  std::shared_ptr<handler::master_data::SubjectHandler> subjects;
  std::shared_ptr<handler::schedule::EventHandler> events;
  std::shared_ptr<handler::schedule::SessionHandler> event_sessions;
  std::shared_ptr<handler::schedule::RoomHandler> rooms;
  std::shared_ptr<handler::schedule::AllocationHandler> allocations;
  std::shared_ptr<handler::bank::BankHandler> banks;
  std::shared_ptr<handler::bank::QuestionHandler> questions;
  std::shared_ptr<handler::bank::PassageHandler> passages;
  std::shared_ptr<handler::bank::MixBankHandler> mix_banks;
  std::shared_ptr<handler::bank::BankAuditHandler> bank_audit;
  std::shared_ptr<handler::bank::ArchiveHandler> bank_archives;
  std::shared_ptr<handler::bank::QuestionAiHandler> question_ai;
  std::shared_ptr<handler::ai_admin::AiHandler> ai;
  std::shared_ptr<handler::ai_admin::AiModelHandler> ai_models;
  std::shared_ptr<handler::ai_admin::KnowledgeHandler> knowledge;
  std::shared_ptr<handler::ai_admin::CopilotHandler> copilot;
  std::shared_ptr<handler::bank::BankWordHandler> bank_word;
  std::shared_ptr<handler::schedule::ScheduleHandler> schedule;
  std::shared_ptr<handler::student_exam::ExamRunnerHandler> exam_runner;
  std::shared_ptr<handler::student_dashboard::DashboardHandler> student_dashboard;
  std::shared_ptr<handler::student_exam::ExamAnswersHandler> exam_answers;
  std::shared_ptr<handler::analytics::MonitoringHandler> monitoring;
  std::shared_ptr<handler::analytics::LedgerHandler> ledger;
  std::shared_ptr<handler::analytics::ExportHandler> analytics_exports;
  std::shared_ptr<handler::analytics::ResultHandler> analytics_results;
  std::shared_ptr<handler::analytics::ItemAnalysisHandler> item_analysis;
  std::shared_ptr<handler::analytics::GradingHandler> grading;
  std::shared_ptr<handler::analytics::RemedialHandler> remedial;
  std::shared_ptr<handler::backup::BackupHandler> backup;
};

struct RouterOptions {
  std::string jwt_secret;          // staff tokens
  std::string jwt_student_secret;  // student tokens
  std::filesystem::path uploads_dir = "uploads";
  httpx::HandlerFunc recovery;                // the panic recovery of the global chain
  model::Clock clock = model::SystemClock();  // token expiry checks
  // Current state of staff accounts; when set, staff tokens are checked against it.
  std::function<std::optional<auth::AccountState>(std::uint64_t)> staff_accounts;
  // In front of every student route (the exam write gate), when set.
  httpx::HandlerFunc student_gate;
  // The same for students: a blocked or deleted student's token is refused.
  std::function<std::optional<auth::AccountState>(std::uint64_t)> student_accounts;
};

std::unique_ptr<Engine> SetupRouter(const Handlers& handlers, const RouterOptions& options);

// The gate of the five administrator-only routes under /api/admin:
//   group.Handle("POST", "/monitoring/token/refresh", {router::AdminOnly(), handler});
httpx::HandlerFunc AdminOnly();

// A route handler that calls a method of a long-lived handler object.
template <class H>
httpx::HandlerFunc Call(const std::shared_ptr<H>& h, void (H::*method)(httpx::Context&)) {
  return [h, method](httpx::Context& c) { ((*h).*method)(c); };
}

}  // namespace router
