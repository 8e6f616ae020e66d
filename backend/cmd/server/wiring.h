#pragma once
// Builds the long-lived services and handlers of the server by hand, in the
// order of their dependencies, and hands the handlers to the route table.

#include <memory>

#include "internal/cache/memory_cache.h"
#include "internal/config/config.h"
#include "internal/database/database.h"
#include "internal/router/engine.h"
#include "internal/router/routes.h"

namespace auth {
class AuthService;
class LoginHolds;
}  // namespace auth
namespace audit {
class AuditLogService;
}
namespace master_data {
class SettingService;
class PrivilegeService;
class MasterDataService;
class InstitutionService;
}  // namespace master_data

namespace admin {
class BrandingService;
class SebService;
}  // namespace admin
namespace student {
class StudentService;
}
namespace users {
class UserService;
}
namespace bank {
class QuestionBankService;
class QuestionService;
class PassageService;
class MixBankService;
class BankAuditService;
}  // namespace bank
namespace word {
class WordImportService;
class WordExportService;
}  // namespace word
namespace schedule {
class EventService;
class SessionService;
class RoomService;
class AllocationService;
class ScheduleService;
}  // namespace schedule
namespace exam {
class SessionLocks;
class OpaqueOptionIDs;
class ExamRunnerService;
class StudentDashboardService;
class LiveSessions;
class BroadcastBoard;
class DefaultScoringEngine;
class ScoringPool;
class AnswerFlusher;
class DeadlineSweeper;
class ExamSubmissionService;
class ExamResultService;
class IrtEngine;
class WriteGate;
}  // namespace exam
namespace backup {
class BackupService;
}
namespace analytics {
class ExamTokenStore;
class MonitoringService;
class MonitoringActionService;
class ResultService;
class AnalysisService;
class GradingService;
class RemedialService;
class LedgerService;
class ExportService;
}  // namespace analytics
namespace ai {
class EssayGraderService;
class ProviderLoop;
class GatewayService;
class AiSettingService;
class AiModelService;
class KnowledgeService;
class QuestionVariantService;
class ExamDiagnosticService;
class CopilotService;
class CopilotActionService;
}  // namespace ai

namespace sysadmin {
class TelemetryCollector;
class DashboardService;
class UpdateChecker;
class UpdateRunner;
}  // namespace sysadmin

namespace app {

struct App {
  // Services, kept alive for the life of the process (handlers hold them too).
  std::shared_ptr<auth::AuthService> auth_service;
  std::shared_ptr<master_data::SettingService> setting_service;
  std::shared_ptr<master_data::PrivilegeService> privilege_service;
  std::shared_ptr<admin::BrandingService> branding_service;
  std::shared_ptr<admin::SebService> seb_service;
  std::shared_ptr<backup::BackupService> backup_service;
  std::shared_ptr<master_data::InstitutionService> institution_service;
  std::shared_ptr<student::StudentService> student_service;
  std::shared_ptr<users::UserService> user_service;
  std::shared_ptr<auth::LoginHolds> login_holds;
  std::shared_ptr<audit::AuditLogService> audit_service;
  std::shared_ptr<master_data::MasterDataService> master_data_service;
  std::shared_ptr<schedule::EventService> event_service;
  std::shared_ptr<schedule::SessionService> session_service;
  std::shared_ptr<schedule::RoomService> room_service;
  std::shared_ptr<schedule::AllocationService> allocation_service;
  std::shared_ptr<bank::QuestionBankService> bank_service;
  std::shared_ptr<bank::QuestionService> question_service;
  std::shared_ptr<bank::PassageService> passage_service;
  std::shared_ptr<bank::MixBankService> mix_bank_service;
  std::shared_ptr<bank::BankAuditService> bank_audit_service;
  std::shared_ptr<word::WordImportService> word_import_service;
  std::shared_ptr<word::WordExportService> word_export_service;
  std::shared_ptr<schedule::ScheduleService> schedule_service;
  // The one exam session lock of the process, shared by every service that
  // reads or changes a session's answers or question order.
  std::shared_ptr<exam::SessionLocks> exam_session_locks;
  // Opaque sorting option ids: the runner payload writes them, the answer
  // sync reads them back.
  std::shared_ptr<const exam::OpaqueOptionIDs> exam_option_ids;
  std::shared_ptr<exam::ExamRunnerService> exam_runner_service;
  std::shared_ptr<exam::StudentDashboardService> student_dashboard_service;

  // Exam delivery: the live state, announcements, scoring.
  std::shared_ptr<exam::LiveSessions> live_sessions;
  std::shared_ptr<exam::BroadcastBoard> broadcasts;
  std::shared_ptr<exam::DefaultScoringEngine> scoring_engine;
  std::shared_ptr<exam::ScoringPool> scoring_pool;
  std::shared_ptr<exam::AnswerFlusher> answer_flusher;
  // Held by a restore or reset while it replaces the rows of running exams.
  std::shared_ptr<exam::WriteGate> exam_write_gate;
  std::shared_ptr<exam::ExamSubmissionService> submission_service;
  // Ends the sessions whose time is over, whatever their devices do.
  std::shared_ptr<exam::DeadlineSweeper> deadline_sweeper;
  std::shared_ptr<exam::ExamResultService> result_service;
  // Live monitoring and proctor actions; the exam token's one writer.
  std::shared_ptr<analytics::ExamTokenStore> exam_tokens;
  std::shared_ptr<analytics::MonitoringService> monitoring_service;
  std::shared_ptr<analytics::MonitoringActionService> monitoring_action_service;

  std::shared_ptr<analytics::LedgerService> ledger_service;
  std::shared_ptr<analytics::ExportService> export_service;
  // Results and analysis.
  std::shared_ptr<exam::IrtEngine> irt_engine;
  std::shared_ptr<analytics::ResultService> analytics_result_service;
  std::shared_ptr<analytics::AnalysisService> analysis_service;
  std::shared_ptr<analytics::GradingService> grading_service;
  std::shared_ptr<ai::EssayGraderService> essay_grader;
  // The AI layer: every model request runs on the provider loop.
  std::shared_ptr<ai::ProviderLoop> ai_loop;
  std::shared_ptr<ai::GatewayService> ai_gateway;
  std::shared_ptr<ai::AiSettingService> ai_settings;
  std::shared_ptr<ai::AiModelService> ai_models;
  std::shared_ptr<ai::KnowledgeService> knowledge_service;
  std::shared_ptr<ai::QuestionVariantService> variant_service;
  std::shared_ptr<ai::ExamDiagnosticService> diagnostic_service;
  std::shared_ptr<ai::CopilotService> copilot_service;
  std::shared_ptr<ai::CopilotActionService> copilot_actions;
  std::shared_ptr<analytics::RemedialService> remedial_service;

  // The dashboard and the server's health figures.
  std::shared_ptr<sysadmin::TelemetryCollector> telemetry;
  std::shared_ptr<sysadmin::DashboardService> dashboard_service;
  std::shared_ptr<sysadmin::UpdateChecker> update_checker;
  std::shared_ptr<sysadmin::UpdateRunner> update_runner;

  router::Handlers handlers;
  std::unique_ptr<router::Engine> engine;
};

App BuildApp(const config::Config& cfg, database::DBPtr db, std::shared_ptr<cache::MemoryCache> cache);

// Starts the background work: the answer flusher, the scoring pool (which
// queues the scorings a previous run left unfinished) and the deadline sweep
// (which ends at once the sessions whose time ran out meanwhile).
void StartBackground(App& app);
// Before the server stops taking requests: the model requests in flight end
// at once, so the requests waiting on them are answered.
void BeforeStop(App& app);
// Once requests have ended: writes every live answer and stops the background
// work, before the database pool closes.
void StopBackground(App& app);

}  // namespace app
