/*
 * Builds the server's whole object graph from the configuration and drives its background work.
 * BuildApp creates the services in dependency order and links them with callbacks, then builds the
 * handlers over those services and finally the router over the handlers. Callbacks that point back
 * at exam objects mostly capture weak pointers, so they do nothing once their target is gone
 * instead of keeping it alive. Several instances are shared on purpose: one login throttle, one
 * set of session locks, one option-id key and one write gate. The entry point calls BuildApp, then
 * StartBackground, and at shutdown BeforeStop before the HTTP server stops and StopBackground
 * after it.
 */
#include "cmd/server/wiring.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "cmd/server/backup_hooks.h"
#include "internal/database/seed.h"
#include "internal/handler/admin/ai/ai_handler.h"
#include "internal/handler/admin/ai/ai_model_handler.h"
#include "internal/handler/admin/ai/copilot_handler.h"
#include "internal/handler/admin/ai/knowledge_handler.h"
#include "internal/handler/admin/analytics/export_handler.h"
#include "internal/handler/admin/analytics/grading_handler.h"
#include "internal/handler/admin/analytics/item_analysis_handler.h"
#include "internal/handler/admin/analytics/ledger_handler.h"
#include "internal/handler/admin/analytics/monitoring_handler.h"
#include "internal/handler/admin/analytics/remedial_handler.h"
#include "internal/handler/admin/analytics/result_handler.h"
#include "internal/handler/admin/audit/audit_log_handler.h"
#include "internal/handler/admin/backup/backup_handler.h"
#include "internal/handler/admin/bank/archive_handler.h"
#include "internal/handler/admin/bank/bank_audit_handler.h"
#include "internal/handler/admin/bank/bank_handler.h"
#include "internal/handler/admin/bank/mix_bank_handler.h"
#include "internal/handler/admin/bank/passage_handler.h"
#include "internal/handler/admin/bank/question_ai_handler.h"
#include "internal/handler/admin/bank/question_handler.h"
#include "internal/handler/admin/bank/word_handler.h"
#include "internal/handler/admin/master_data/class_handler.h"
#include "internal/handler/admin/master_data/institution_handler.h"
#include "internal/handler/admin/master_data/privilege_handler.h"
#include "internal/handler/admin/master_data/setting_handler.h"
#include "internal/handler/admin/master_data/subject_handler.h"
#include "internal/handler/admin/schedule/allocation_handler.h"
#include "internal/handler/admin/schedule/event_handler.h"
#include "internal/handler/admin/schedule/room_handler.h"
#include "internal/handler/admin/schedule/schedule_handler.h"
#include "internal/handler/admin/schedule/session_handler.h"
#include "internal/handler/admin/setting/branding_handler.h"
#include "internal/handler/admin/setting/seb_handler.h"
#include "internal/handler/admin/student/student_handler.h"
#include "internal/handler/admin/system/dashboard_handler.h"
#include "internal/handler/admin/system/system_handler.h"
#include "internal/handler/admin/users/login_hold_handler.h"
#include "internal/handler/admin/users/user_handler.h"
#include "internal/handler/auth/auth_handler.h"
#include "internal/handler/student/dashboard/dashboard_handler.h"
#include "internal/handler/student/exam/exam_answers_handler.h"
#include "internal/handler/student/exam/exam_runner_handler.h"
#include "internal/logger/console.h"
#include "internal/middleware/recovery.h"
#include "internal/middleware/write_gate.h"
#include "internal/repository/backup/backup_repository.h"
#include "internal/service/admin/branding_cache.h"
#include "internal/service/admin/seb_service.h"
#include "internal/service/ai/ai_setting_service.h"
#include "internal/service/ai/copilot_action_service.h"
#include "internal/service/ai/copilot_service.h"
#include "internal/service/ai/essay_grader.h"
#include "internal/service/ai/exam_diagnostic_service.h"
#include "internal/service/ai/gateway_service.h"
#include "internal/service/ai/knowledge_service.h"
#include "internal/service/ai/provider_loop.h"
#include "internal/service/ai/question_variant_service.h"
#include "internal/service/analytics/analysis_service.h"
#include "internal/service/analytics/exam_token.h"
#include "internal/service/analytics/export_service.h"
#include "internal/service/analytics/grading_service.h"
#include "internal/service/analytics/ledger_service.h"
#include "internal/service/analytics/monitoring_action_service.h"
#include "internal/service/analytics/monitoring_service.h"
#include "internal/service/analytics/remedial_service.h"
#include "internal/service/analytics/result_service.h"
#include "internal/service/audit/audit_log_service.h"
#include "internal/service/auth/account_state.h"
#include "internal/service/auth/auth_service.h"
#include "internal/service/auth/login_holds.h"
#include "internal/service/auth/token_epoch.h"
#include "internal/service/backup/backup_service.h"
#include "internal/service/bank/archive_service.h"
#include "internal/service/bank/bank_audit_service.h"
#include "internal/service/bank/mix_bank_service.h"
#include "internal/service/bank/passage_service.h"
#include "internal/service/bank/question_bank_service.h"
#include "internal/service/bank/question_service.h"
#include "internal/service/bank/zireze_import_service.h"
#include "internal/service/exam/answer_flusher.h"
#include "internal/service/exam/broadcasts.h"
#include "internal/service/exam/deadline_sweeper.h"
#include "internal/service/exam/exam_runner_result.h"
#include "internal/service/exam/exam_runner_service.h"
#include "internal/service/exam/exam_runner_submission.h"
#include "internal/service/exam/irt_engine.h"
#include "internal/service/exam/live_session_answers.h"
#include "internal/service/exam/live_sessions.h"
#include "internal/service/exam/option_ids.h"
#include "internal/service/exam/scoring_engine.h"
#include "internal/service/exam/scoring_pool.h"
#include "internal/service/exam/session_locks.h"
#include "internal/service/exam/student_dashboard_svc.h"
#include "internal/service/exam/write_gate.h"
#include "internal/service/master_data/institution_service.h"
#include "internal/service/master_data/master_data_service.h"
#include "internal/service/master_data/privilege_service.h"
#include "internal/service/master_data/setting_service.h"
#include "internal/service/schedule/allocation_service.h"
#include "internal/service/schedule/event_service.h"
#include "internal/service/schedule/room_service.h"
#include "internal/service/schedule/schedule_service.h"
#include "internal/service/schedule/session_service.h"
#include "internal/service/student/student_service.h"
#include "internal/service/system/dashboard_service.h"
#include "internal/service/system/telemetry.h"
#include "internal/service/system/update_check.h"
#include "internal/service/system/update_service.h"
#include "internal/service/users/user_service.h"
#include "internal/service/word/word_export_service.h"
#include "internal/service/word/word_import_service.h"
#include "internal/utils/crypto/password_pool.h"
#include "internal/utils/random/shuffle.h"

namespace app {

// Only the settings refresh and the token cut-off read catch their exceptions here. An exception
// from any constructor leaves BuildApp to its caller.
App BuildApp(const config::Config& cfg, database::DBPtr db, std::shared_ptr<cache::MemoryCache> cache) {
  App app;

  // Services.
  app.auth_service = std::make_shared<auth::AuthService>(db, cfg);
  // One count of wrong staff passwords: the logins, the reset's re-check and
  // the current password of a password change.
  auto login_throttle = std::make_shared<auth::LoginThrottle>();
  {
    // Password checks get a few threads of their own; the logins waiting for
    // them hold no worker, only their requests' memory, in places that the
    // clients' addresses share fairly.
    const std::size_t cores = std::max(2u, std::thread::hardware_concurrency());
    // Half the cores, and at least one thread. hardware_concurrency may return 0, and the max with
    // 2 then gives cores = 2 and threads = 1. On 8 cores, threads = 4.
    const std::size_t threads = std::max<std::size_t>(1, cores / 2);
    constexpr std::size_t kPasswordCheckPlaces = 512;
    // The same login_throttle object is later given to the user service, the login holds and the
    // backup options. A count or hold made through any of them is therefore seen by all.
    app.auth_service->SetGuards(login_throttle, std::make_shared<crypto::PasswordPool>(threads, kPasswordCheckPlaces));
  }
  // This is built early because the privilege, branding, submission, runner and AI settings
  // services, and the settings_changed callback, all take this instance.
  app.setting_service = std::make_shared<master_data::SettingService>(db);
  try {
    app.setting_service->Refresh();
  } catch (const std::exception&) {
    // Loaded by the first read instead.
  }
  app.privilege_service =
      std::make_shared<master_data::PrivilegeService>(db, model::SystemClock(), app.setting_service);
  app.branding_service = std::make_shared<admin::BrandingService>(db, app.setting_service);
  app.seb_service = std::make_shared<admin::SebService>(db);
  app.telemetry = std::make_shared<sysadmin::TelemetryCollector>(db, sysadmin::TelemetryCollector::Options{});
  {
    sysadmin::UpdateChecker::Options o;
    o.endpoint = sysadmin::UpdateEndpointFromEnvironment();
    o.running_version = logger::kVersion;
    // The checker is started in StartBackground and stopped in StopBackground. Building it here
    // starts nothing.
    app.update_checker = std::make_shared<sysadmin::UpdateChecker>(std::move(o));
  }
  // The lambda captures the checker by shared pointer, so the dashboard keeps it alive and always
  // reads its cached status rather than checking on demand.
  app.dashboard_service = std::make_shared<sysadmin::DashboardService>(
      db, app.telemetry, [checker = app.update_checker] { return checker->GetCachedUpdateStatus(); });
  app.institution_service = std::make_shared<master_data::InstitutionService>(db);
  app.student_service = std::make_shared<student::StudentService>(db);
  app.user_service = std::make_shared<users::UserService>(db, config::GetString("DEFAULT_STAFF_PASSWORD"));
  app.user_service->SetLoginThrottle(login_throttle);
  app.login_holds = std::make_shared<auth::LoginHolds>(login_throttle);
  app.audit_service = std::make_shared<audit::AuditLogService>(db);
  app.master_data_service = std::make_shared<master_data::MasterDataService>(db);
  app.event_service = std::make_shared<schedule::EventService>(db);
  app.session_service = std::make_shared<schedule::SessionService>(db);
  app.room_service = std::make_shared<schedule::RoomService>(db);
  // Each run of random_global draws its shuffle seed from the secure source.
  app.allocation_service = std::make_shared<schedule::AllocationService>(db, random_order::SecureSeed);
  app.bank_service = std::make_shared<bank::QuestionBankService>(db, app.audit_service);
  app.question_service = std::make_shared<bank::QuestionService>(db);
  app.passage_service = std::make_shared<bank::PassageService>(db);
  app.mix_bank_service = std::make_shared<bank::MixBankService>(db);
  app.bank_audit_service = std::make_shared<bank::BankAuditService>(db);
  app.word_import_service = std::make_shared<word::WordImportService>(db);
  app.word_export_service = std::make_shared<word::WordExportService>(db);
  // One SessionLocks instance is handed to LiveSessions, ExamRunnerService and GradingService, so
  // all three lock the same per-session entries.
  app.exam_session_locks = std::make_shared<exam::SessionLocks>();
  const auto exam_settings = config::Exam();
  // Option orders and sorting ids are keyed with EXAM_SECRET, else JWT_SECRET.
  app.exam_option_ids = std::make_shared<const exam::OpaqueOptionIDs>(
      exam_settings.secret.empty() ? cfg.JWT.Secret : exam_settings.secret);

  // Exam delivery: the live state of running sessions (the runner reads and
  // draws through it, the answer sync maps sorting ids back through the
  // option ids), announcements, scoring.
  app.live_sessions = std::make_shared<exam::LiveSessions>(db, app.exam_session_locks);
  // Both lambdas hold the option ids strongly. LiveSessions therefore needs no reference to
  // OpaqueOptionIDs itself, only these two functions.
  app.live_sessions->SetSortingIds(exam::SortingIds(
      [ids = app.exam_option_ids](std::uint64_t session_id, const std::vector<std::uint64_t>& opaque,
                                  const std::vector<std::uint64_t>& options) {
        return ids->DecodeAll(session_id, opaque, options);
      },
      [ids = app.exam_option_ids](std::uint64_t session_id, std::uint64_t option_id) {
        return ids->Encode(session_id, option_id);
      }));
  app.broadcasts = std::make_shared<exam::BroadcastBoard>();
  app.scoring_engine = std::make_shared<exam::DefaultScoringEngine>(db, app.live_sessions);
  app.scoring_pool = std::make_shared<exam::ScoringPool>(app.scoring_engine, exam_settings.scoring_workers);
  // duration_cast to milliseconds truncates. A flush interval of 1.5 s becomes 1500 ms, and any
  // part below a millisecond is dropped.
  app.answer_flusher = std::make_shared<exam::AnswerFlusher>(
      app.live_sessions, std::chrono::duration_cast<std::chrono::milliseconds>(exam_settings.flush_interval));
  exam::SubmissionOptions submission_options;
  submission_options.deadline_grace = exam_settings.deadline_grace;
  submission_options.stop_late_window = exam_settings.stop_late_window;
  // Held weakly so that the submission and result services never keep the pool alive. Once it is
  // gone, Enqueue and WaitScored are simply skipped.
  std::weak_ptr<exam::ScoringPool> pool = app.scoring_pool;
  app.submission_service = std::make_shared<exam::ExamSubmissionService>(
      db, app.live_sessions, app.broadcasts, app.setting_service,
      [pool](std::uint64_t session_id) {
        // The finish path only queues the session. Scoring happens on the pool's workers, whose
        // count comes from exam_settings.scoring_workers.
        if (auto p = pool.lock()) p->Enqueue(session_id);
      },
      submission_options);
  app.result_service = std::make_shared<exam::ExamResultService>(db);
  // A result page opened right after the finish waits for its score (a few
  // milliseconds; at most 5 s, then it shows what the row holds).
  app.result_service->AwaitScoringWith([pool](std::uint64_t session_id) {
    if (auto p = pool.lock()) p->WaitScored(session_id, std::chrono::seconds(5));
  });
  // The token store shares the memory cache that DropCopies flushes after a restore or reset.
  app.exam_tokens = std::make_shared<analytics::ExamTokenStore>(db, cache);
  // The token and the proctor code are settings rows: the cache is read again
  // after each is written.
  auto settings_changed = [settings = app.setting_service] { settings->Refresh(); };
  app.exam_tokens->OnStored(settings_changed);
  app.monitoring_service = std::make_shared<analytics::MonitoringService>(db, app.live_sessions, app.privilege_service,
                                                                          analytics::MonitoringService::Options{});
  // The monitoring actions reach the submission service, the broadcasts and the token store
  // directly, so proctor actions use the same objects as the student side.
  app.monitoring_action_service = std::make_shared<analytics::MonitoringActionService>(
      db, app.monitoring_service, app.live_sessions, app.submission_service, app.broadcasts, app.exam_tokens,
      analytics::MonitoringActionService::Options{.settings_changed = settings_changed});

  app.exam_runner_service = std::make_shared<exam::ExamRunnerService>(db, app.exam_session_locks, app.exam_option_ids);
  // The runner gets its answers, settings and device binding after construction. These setters
  // must run before the router is built, because the handlers may call the runner from then on.
  app.exam_runner_service->SetSessionAnswers(std::make_shared<exam::LiveSessionAnswers>(db, app.live_sessions));
  app.exam_runner_service->SetSettings(app.setting_service);
  app.exam_runner_service->OnDeviceBound([live = std::weak_ptr<exam::LiveSessions>(app.live_sessions)](
                                             std::uint64_t session_id, const std::string& device_id) {
    // A device bound by the runner is copied into the session's live state if LiveSessions still
    // exists.
    if (auto l = live.lock()) l->SetDevice(session_id, device_id);
  });
  // Voiding or restoring a question and the explicit recalculation rescore
  // every finished session of the schedule.
  std::weak_ptr<exam::DefaultScoringEngine> engine = app.scoring_engine;
  // The schedule service gets the database's configured time zone in addition to the rescoring
  // callback.
  app.schedule_service = std::make_shared<schedule::ScheduleService>(
      db,
      [engine](std::uint64_t schedule_id) -> std::int64_t {
        auto e = engine.lock();
        return e ? e->RecalculateScheduleSessions(schedule_id) : 0;
      },
      cfg.DB.Timezone);
  // What staff save while exams run reaches every running session at once:
  // a question's options (and the pools that hand them out), a schedule's
  // times.
  app.question_service->OnSaved(
      [live = std::weak_ptr<exam::LiveSessions>(app.live_sessions),
       runner = std::weak_ptr<exam::ExamRunnerService>(app.exam_runner_service),
       monitoring = std::weak_ptr<analytics::MonitoringService>(app.monitoring_service)](const bank::SavedQuestion& q) {
        // Only the fields the live state needs are passed: id, type, options and the renamed flag.
        if (auto l = live.lock()) l->ReloadQuestion(exam::QuestionChange{q.id, q.type, q.options, q.renamed});
        if (auto r = runner.lock()) r->ForgetCachedPools();
        if (auto m = monitoring.lock()) m->ForgetScoringPools();
      });
  app.schedule_service->OnTimesSaved(
      [live = std::weak_ptr<exam::LiveSessions>(app.live_sessions)](std::uint64_t schedule_id, std::int64_t duration,
                                                                    bool strict, model::Time end) {
        // A schedule's new duration, strictness and end time reach the live sessions through one
        // ScheduleTimes value.
        if (auto l = live.lock()) l->ApplyScheduleTimes(exam::ScheduleTimes{schedule_id, duration, strict, end});
      });
  app.student_dashboard_service = std::make_shared<exam::StudentDashboardService>(db);
  // Schedules scored by item response theory are rescored as a whole by their
  // own engine.
  app.irt_engine = std::make_shared<exam::IrtEngine>(db, [engine](std::uint64_t schedule_id) -> std::int64_t {
    auto e = engine.lock();
    return e ? e->RecalculateScheduleSessions(schedule_id) : 0;
  });
  // The scoring engine holds the IRT engine strongly while the IRT engine reaches back only
  // weakly, so the two never keep each other alive.
  app.scoring_engine->SetIrtRescorer(app.irt_engine);

  // Results and analysis.
  app.analytics_result_service = std::make_shared<analytics::ResultService>(db, app.scoring_engine);
  app.analysis_service = std::make_shared<analytics::AnalysisService>(db);
  // The grading service shares the scoring engine and the session locks with the exam side.
  app.grading_service = std::make_shared<analytics::GradingService>(db, app.scoring_engine, app.exam_session_locks);
  {
    ai::GatewayService::Options ai_options;
    const int in_flight = config::GetInt("AI_MAX_REQUESTS");
    // Zero, a negative value or a missing AI_MAX_REQUESTS leaves the gateway's default in force.
    if (in_flight > 0) ai_options.max_in_flight = static_cast<std::size_t>(in_flight);
    ai::ProviderLoop::Options loop_options;
    // AI_IDLE_TIMEOUT: how long a provider that was reached may stay silent
    // (whole seconds, at least one).
    if (auto d = config::ParseDuration(config::GetString("AI_IDLE_TIMEOUT")); d && *d >= std::chrono::seconds(1))
      loop_options.idle_timeout = std::chrono::duration_cast<std::chrono::seconds>(*d);
    // The loop is created before the gateway that takes it. It is closed in BeforeStop and stopped
    // in StopBackground.
    app.ai_loop = std::make_shared<ai::ProviderLoop>(loop_options);
    app.ai_gateway = std::make_shared<ai::GatewayService>(db, app.ai_loop, ai_options);
  }
  app.essay_grader = std::make_shared<ai::EssayGraderService>(app.ai_gateway);
  app.ai_settings = std::make_shared<ai::AiSettingService>(db);
  // Changed AI policies reload the settings cache through the same callback that the tokens use.
  app.ai_settings->OnPoliciesChanged(settings_changed);
  app.ai_models = std::make_shared<ai::AiModelService>(db);
  app.knowledge_service = std::make_shared<ai::KnowledgeService>(db);
  app.variant_service = std::make_shared<ai::QuestionVariantService>(db);
  app.diagnostic_service = std::make_shared<ai::ExamDiagnosticService>(db);
  app.copilot_service = std::make_shared<ai::CopilotService>(db, app.knowledge_service, app.privilege_service);
  app.copilot_actions = std::make_shared<ai::CopilotActionService>(db, app.privilege_service,
                                                                   app.monitoring_action_service, app.exam_tokens);
  app.remedial_service = std::make_shared<analytics::RemedialService>(db);

  app.ledger_service = std::make_shared<analytics::LedgerService>(db);
  app.export_service = std::make_shared<analytics::ExportService>(db, app.analysis_service);

  // Backup, restore and reset, with what they do to the running exams.
  app.exam_write_gate = std::make_shared<exam::WriteGate>();
  app.deadline_sweeper = std::make_shared<exam::DeadlineSweeper>(
      db, app.submission_service, app.exam_write_gate,
      exam::DeadlineSweeper::Options{
          .grace = exam_settings.deadline_grace,
          .interval = std::chrono::duration_cast<std::chrono::milliseconds>(exam_settings.deadline_sweep)});
  {
    backup::BackupOptions backup_options;
    const auto admin = database::AdminCredentialsFromConfig();
    backup_options.default_admin_password = admin.password;
    // The flag is true only when the password came from configuration rather than being generated.
    backup_options.default_admin_password_configured = !admin.password_generated;
    backup_options.password_throttle = login_throttle;
    // This is called after the gate, the flusher and every service that DropCopies touches are
    // assigned, since MakeLiveExamState copies them now. No extra drop hooks are registered here.
    app.backup_service = std::make_shared<backup::BackupService>(db, backup_options, MakeLiveExamState(app, cache));
  }
  // Self-update. Before a new release's migration runs, the whole school is
  // written to an emergency snapshot by the backup archive writer (after the
  // live answers); a snapshot that fails stops the update.
  {
    sysadmin::UpdateRunner::Options o;
    o.app_env = cfg.Server.Env;
    o.public_key_file = config::GetString("UPDATE_PUBLIC_KEY_FILE");
    // An empty string means the snapshot was written. Any other value is the error text, which
    // stops the update. The capture keeps the backup service alive for as long as the runner
    // lives.
    o.snapshot = [backup = app.backup_service]() -> std::string {
      try {
        backup->ExportSnapshot("pre-update-");
        return "";
      } catch (const std::exception& e) {
        return e.what();
      }
    };
    // The server stops the way SIGTERM stops it; the entry point then turns
    // the process into the new executable.
    o.restart = [] { ::kill(::getpid(), SIGTERM); };
    app.update_runner = std::make_shared<sysadmin::UpdateRunner>(std::move(o));
  }
  // Tokens issued up to when the data of this installation began (the seeded
  // administrator's creation, made again by a factory reset) are refused.
  try {
    // DataBeganAt yields an optional value. When it is empty, no cut-off is set and tokens stay
    // governed by whatever refusal already applies.
    if (auto began = db->Run([](pqxx::nontransaction& n) { return repository::backup::DataBeganAt(n); })) {
      auth::RefuseTokensIssuedUntil(*began);
    }
  } catch (const std::exception&) {
    // Read again at the next start.
  }

  // Handlers.
  auto& h = app.handlers;
  // Each handler receives only the services it calls. Most also take the privilege service for
  // their access checks.
  h.auth = std::make_shared<handler::auth::AuthHandler>(app.auth_service);
  h.setting = std::make_shared<handler::master_data::SettingHandler>(app.setting_service, app.privilege_service);
  h.privilege = std::make_shared<handler::master_data::PrivilegeHandler>(app.privilege_service);
  h.branding = std::make_shared<handler::setting::BrandingHandler>(app.branding_service, app.privilege_service);
  h.seb = std::make_shared<handler::setting::SebHandler>(app.seb_service);
  h.system = std::make_shared<handler::system_admin::SystemHandler>(app.update_checker, app.update_runner);
  h.dashboard = std::make_shared<handler::system_admin::DashboardHandler>(app.dashboard_service);
  h.institution = std::make_shared<handler::master_data::InstitutionHandler>(
      app.institution_service, app.branding_service, app.privilege_service);
  h.student = std::make_shared<handler::student::StudentHandler>(app.student_service, app.privilege_service);
  h.users = std::make_shared<handler::users::Handler>(app.user_service, app.privilege_service);
  h.login_holds = std::make_shared<handler::users::LoginHoldHandler>(app.login_holds, app.privilege_service);
  h.audit_log = std::make_shared<handler::audit::AuditLogHandler>(app.audit_service);
  h.classes = std::make_shared<handler::master_data::ClassHandler>(app.master_data_service, app.privilege_service);
  h.subjects = std::make_shared<handler::master_data::SubjectHandler>(app.master_data_service, app.privilege_service);
  h.events = std::make_shared<handler::schedule::EventHandler>(app.event_service, app.privilege_service);
  h.event_sessions = std::make_shared<handler::schedule::SessionHandler>(app.session_service, app.privilege_service);
  h.rooms = std::make_shared<handler::schedule::RoomHandler>(app.room_service, app.privilege_service);
  h.allocations = std::make_shared<handler::schedule::AllocationHandler>(app.allocation_service, app.privilege_service);
  h.banks = std::make_shared<handler::bank::BankHandler>(app.bank_service, app.privilege_service, app.audit_service);
  h.questions = std::make_shared<handler::bank::QuestionHandler>(app.question_service, app.privilege_service);
  h.passages = std::make_shared<handler::bank::PassageHandler>(app.passage_service, app.privilege_service);
  h.mix_banks = std::make_shared<handler::bank::MixBankHandler>(app.mix_bank_service, app.privilege_service);
  h.bank_audit = std::make_shared<handler::bank::BankAuditHandler>(app.bank_audit_service, app.privilege_service);
  // Bank archives and ZirEZE backups: the handler holds the two services.
  bank::ZirEZELimits zireze_limits;
  // A positive ZIREZE_MAX_SQL_MB sets the cap in bytes: 100 becomes 100 << 20 = 104857600. The
  // per-row cap is then lowered to at most that value. Zero or less keeps both defaults.
  if (const int mb = config::GetInt("ZIREZE_MAX_SQL_MB"); mb > 0) {
    // The rows kept stay within the import's memory budget whatever the dump's size.
    zireze_limits.max_sql_bytes = static_cast<std::uint64_t>(mb) << 20;
    zireze_limits.max_row_bytes = std::min(zireze_limits.max_row_bytes, zireze_limits.max_sql_bytes);
  }
  // The archive and ZirEZE import services are built here and owned only by this handler. App
  // holds neither of them.
  h.bank_archives = std::make_shared<handler::bank::ArchiveHandler>(
      std::make_shared<bank::ArchiveService>(db),
      std::make_shared<bank::ZirEZEImportService>(db, model::SystemClock(), zireze_limits), app.privilege_service);
  // The bank audit handler gets the AI gateway after construction, unlike the other AI handlers,
  // which take it in their constructors.
  h.bank_audit->SetGateway(app.ai_gateway);
  h.question_ai = std::make_shared<handler::bank::QuestionAiHandler>(app.ai_gateway, app.privilege_service);
  h.bank_word = std::make_shared<handler::bank::BankWordHandler>(app.word_import_service, app.word_export_service,
                                                                 app.privilege_service);
  h.schedule = std::make_shared<handler::schedule::ScheduleHandler>(app.schedule_service, app.privilege_service);
  // Every answer to the runner names this start of the server (see
  // NewServerInstance).
  const std::string server_instance = handler::student_exam::NewServerInstance();
  h.exam_runner = std::make_shared<handler::student_exam::ExamRunnerHandler>(app.exam_runner_service, server_instance);
  h.student_dashboard = std::make_shared<handler::student_dashboard::DashboardHandler>(app.student_dashboard_service);
  h.exam_answers = std::make_shared<handler::student_exam::ExamAnswersHandler>(app.submission_service,
                                                                               app.result_service, server_instance);
  h.monitoring = std::make_shared<handler::analytics::MonitoringHandler>(
      app.monitoring_service, app.monitoring_action_service, app.privilege_service);
  h.analytics_results =
      std::make_shared<handler::analytics::ResultHandler>(app.analytics_result_service, app.privilege_service);
  h.item_analysis =
      std::make_shared<handler::analytics::ItemAnalysisHandler>(app.analysis_service, app.privilege_service);
  h.grading = std::make_shared<handler::analytics::GradingHandler>(app.grading_service, app.essay_grader,
                                                                   app.privilege_service);
  h.remedial = std::make_shared<handler::analytics::RemedialHandler>(app.remedial_service, app.privilege_service);
  h.ai = std::make_shared<handler::ai_admin::AiHandler>(app.ai_settings, app.ai_gateway, app.variant_service,
                                                        app.diagnostic_service, app.privilege_service);
  h.ai_models = std::make_shared<handler::ai_admin::AiModelHandler>(app.ai_models, app.privilege_service);
  h.knowledge = std::make_shared<handler::ai_admin::KnowledgeHandler>(app.knowledge_service);
  h.copilot =
      std::make_shared<handler::ai_admin::CopilotHandler>(app.copilot_service, app.ai_gateway, app.copilot_actions);

  h.ledger = std::make_shared<handler::analytics::LedgerHandler>(app.ledger_service, app.privilege_service);
  h.analytics_exports = std::make_shared<handler::analytics::ExportHandler>(app.export_service, app.privilege_service);
  h.backup = std::make_shared<handler::backup::BackupHandler>(app.backup_service);

  router::RouterOptions options;
  options.jwt_secret = cfg.JWT.Secret;
  options.jwt_student_secret = cfg.JWT.StudentSecret;
  options.uploads_dir = "uploads";
  options.recovery = middleware::RecoveryMiddleware();
  // The student gate wraps the same write gate that Hold closes during a restore or reset.
  options.student_gate = middleware::WriteGateMiddleware(app.exam_write_gate);
  {
    // Each lambda holds its AccountStates instance strongly, so the router keeps both alive for as
    // long as it lives.
    auto accounts = auth::AccountStates::Staff(db);
    options.staff_accounts = [accounts](std::uint64_t id) { return accounts->Get(id); };
    auto students = auth::AccountStates::Students(db);
    options.student_accounts = [students](std::uint64_t id) { return students->Get(id); };
  }
  // The router is built last because it takes the complete handler set.
  app.engine = router::SetupRouter(h, options);
  return app;
}

// Nothing runs in the background before this call. Each service that is null is skipped.
void StartBackground(App& app) {
  if (app.scoring_pool) app.scoring_pool->Start();
  if (app.answer_flusher) app.answer_flusher->Start();
  if (app.deadline_sweeper) app.deadline_sweeper->Start();
  if (app.update_checker) app.update_checker->Start();
}

// The entry point calls this before the HTTP server's Shutdown. The loop's Stop comes only later,
// in StopBackground.
void BeforeStop(App& app) {
  if (app.ai_loop) app.ai_loop->Close();
}

void StopBackground(App& app) {
  // No session is ended any more; answers first: they exist nowhere else.
  // Then the scorings in hand; what is still queued waits in pending_scorings
  // for the next start.
  if (app.deadline_sweeper) app.deadline_sweeper->Stop();
  // The flusher runs after the sweeper has stopped, so answers from sessions the sweeper ended
  // last are still written. Its stop is bounded to 20 seconds.
  if (app.answer_flusher) app.answer_flusher->Stop(std::chrono::seconds(20));
  if (app.scoring_pool) app.scoring_pool->Stop();
  // The remaining services stop after scoring. Their order does not involve the exam data.
  if (app.ai_loop) app.ai_loop->Stop();
  if (app.telemetry) app.telemetry->Stop();
  if (app.update_checker) app.update_checker->Stop();
}

}  // namespace app
