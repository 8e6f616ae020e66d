#include "cmd/server/wiring.h"

#include "internal/handler/admin/audit/audit_log_handler.h"
#include "internal/handler/admin/master_data/institution_handler.h"
#include "internal/handler/admin/master_data/class_handler.h"
#include "internal/handler/admin/master_data/privilege_handler.h"
#include "internal/handler/admin/master_data/setting_handler.h"
#include "internal/handler/admin/master_data/subject_handler.h"
#include "internal/handler/admin/student/student_handler.h"
#include "internal/handler/admin/users/user_handler.h"
#include "internal/handler/auth/auth_handler.h"
#include "internal/handler/student/exam/exam_answers_handler.h"
#include "internal/middleware/recovery.h"
#include "internal/repository/student/student_repository.h"
#include "internal/service/admin/branding_cache.h"
#include "internal/service/audit/audit_log_service.h"
#include "internal/service/auth/auth_service.h"
#include "internal/service/exam/answer_flusher.h"
#include "internal/service/exam/broadcasts.h"
#include "internal/service/exam/exam_runner_result.h"
#include "internal/service/exam/exam_runner_submission.h"
#include "internal/service/exam/live_sessions.h"
#include "internal/service/exam/scoring_engine.h"
#include "internal/service/exam/scoring_pool.h"
#include "internal/service/exam/session_locks.h"
#include "internal/service/master_data/institution_service.h"
#include "internal/service/master_data/master_data_service.h"
#include "internal/service/master_data/privilege_service.h"
#include "internal/service/master_data/setting_service.h"
#include "internal/service/student/student_service.h"
#include "internal/service/users/user_service.h"

namespace app {

App BuildApp(const config::Config& cfg, database::DBPtr db, std::shared_ptr<cache::MemoryCache> cache) {
  (void)cache;  // held by the exam services once they exist
  App app;

  // Services.
  app.auth_service = std::make_shared<auth::AuthService>(db, cfg);
  app.setting_service = std::make_shared<master_data::SettingService>(db);
  app.privilege_service = std::make_shared<master_data::PrivilegeService>(db);
  app.branding_service = std::make_shared<admin::BrandingService>(db, app.setting_service);
  app.institution_service = std::make_shared<master_data::InstitutionService>(db);
  app.student_service = std::make_shared<student::StudentService>(
      std::make_shared<repository::student::StudentRepository>(db));
  app.user_service = std::make_shared<users::UserService>(db, config::GetString("DEFAULT_STAFF_PASSWORD"));
  app.audit_service = std::make_shared<audit::AuditLogService>(db);
  app.master_data_service = std::make_shared<master_data::MasterDataService>(db);

  // Exam delivery.
  const auto exam_settings = config::Exam();
  app.session_locks = std::make_shared<exam::SessionLocks>();
  app.live_sessions = std::make_shared<exam::LiveSessions>(db, app.session_locks);
  app.broadcasts = std::make_shared<exam::BroadcastBoard>();
  app.scoring_engine = std::make_shared<exam::DefaultScoringEngine>(db, app.live_sessions);
  app.scoring_pool = std::make_shared<exam::ScoringPool>(app.scoring_engine, exam_settings.scoring_workers);
  app.answer_flusher = std::make_shared<exam::AnswerFlusher>(
      app.live_sessions, std::chrono::duration_cast<std::chrono::milliseconds>(exam_settings.flush_interval));
  exam::SubmissionOptions submission_options;
  submission_options.deadline_grace = exam_settings.deadline_grace;
  std::weak_ptr<exam::ScoringPool> pool = app.scoring_pool;
  app.submission_service = std::make_shared<exam::ExamSubmissionService>(
      db, app.live_sessions, app.broadcasts, app.setting_service,
      [pool](std::uint64_t session_id) {
        if (auto p = pool.lock()) p->Enqueue(session_id);
      },
      submission_options);
  app.result_service = std::make_shared<exam::ExamResultService>(db);

  // Handlers.
  auto& h = app.handlers;
  h.auth = std::make_shared<handler::auth::AuthHandler>(app.auth_service);
  h.setting = std::make_shared<handler::master_data::SettingHandler>(app.setting_service, app.privilege_service);
  h.privilege = std::make_shared<handler::master_data::PrivilegeHandler>(app.privilege_service);
  h.institution =
      std::make_shared<handler::master_data::InstitutionHandler>(app.institution_service, app.branding_service);
  h.student = std::make_shared<handler::student::StudentHandler>(app.student_service);
  h.users = std::make_shared<handler::users::Handler>(app.user_service, app.privilege_service);
  h.audit_log = std::make_shared<handler::audit::AuditLogHandler>(app.audit_service);
  h.classes = std::make_shared<handler::master_data::ClassHandler>(app.master_data_service, app.privilege_service);
  h.subjects = std::make_shared<handler::master_data::SubjectHandler>(app.master_data_service, app.privilege_service);
  h.exam_answers =
      std::make_shared<handler::student_exam::ExamAnswersHandler>(app.submission_service, app.result_service);

  router::RouterOptions options;
  options.jwt_secret = cfg.JWT.Secret;
  options.jwt_student_secret = cfg.JWT.StudentSecret;
  options.uploads_dir = "uploads";
  options.recovery = middleware::RecoveryMiddleware();
  app.engine = router::SetupRouter(h, options);
  return app;
}

void StartBackground(App& app) {
  if (app.scoring_pool) app.scoring_pool->Start();
  if (app.answer_flusher) app.answer_flusher->Start();
}

void StopBackground(App& app) {
  // Answers first: they exist nowhere else. Then the scorings in hand; what is
  // still queued waits in pending_scorings for the next start.
  if (app.answer_flusher) app.answer_flusher->Stop(std::chrono::seconds(20));
  if (app.scoring_pool) app.scoring_pool->Stop();
}

}  // namespace app
