#include "cmd/server/wiring.h"

#include "internal/handler/admin/audit/audit_log_handler.h"
#include "internal/handler/admin/bank/bank_audit_handler.h"
#include "internal/handler/admin/bank/bank_handler.h"
#include "internal/handler/admin/bank/mix_bank_handler.h"
#include "internal/handler/admin/bank/passage_handler.h"
#include "internal/handler/admin/bank/question_handler.h"
#include "internal/handler/admin/master_data/institution_handler.h"
#include "internal/handler/admin/master_data/class_handler.h"
#include "internal/handler/admin/master_data/institution_handler.h"
#include "internal/handler/admin/master_data/privilege_handler.h"
#include "internal/handler/admin/master_data/setting_handler.h"
#include "internal/handler/admin/master_data/subject_handler.h"
#include "internal/handler/admin/schedule/allocation_handler.h"
#include "internal/handler/admin/schedule/event_handler.h"
#include "internal/handler/admin/schedule/room_handler.h"
#include "internal/handler/admin/schedule/session_handler.h"
#include "internal/handler/admin/schedule/schedule_handler.h"
#include "internal/handler/admin/student/student_handler.h"
#include "internal/handler/admin/users/user_handler.h"
#include "internal/handler/auth/auth_handler.h"
#include "internal/handler/student/dashboard/dashboard_handler.h"
#include "internal/handler/student/exam/exam_runner_handler.h"
#include "internal/middleware/recovery.h"
#include "internal/service/admin/branding_cache.h"
#include "internal/service/audit/audit_log_service.h"
#include "internal/service/auth/auth_service.h"
#include "internal/service/bank/bank_audit_service.h"
#include "internal/service/bank/mix_bank_service.h"
#include "internal/service/bank/passage_service.h"
#include "internal/service/bank/question_bank_service.h"
#include "internal/service/bank/question_service.h"
#include "internal/service/exam/exam_runner_service.h"
#include "internal/service/exam/option_ids.h"
#include "internal/service/exam/session_locks.h"
#include "internal/service/exam/student_dashboard_svc.h"
#include "internal/service/master_data/institution_service.h"
#include "internal/service/master_data/master_data_service.h"
#include "internal/service/master_data/privilege_service.h"
#include "internal/service/master_data/setting_service.h"
#include "internal/service/schedule/allocation_service.h"
#include "internal/service/schedule/event_service.h"
#include "internal/service/schedule/room_service.h"
#include "internal/service/schedule/session_service.h"
#include "internal/service/schedule/schedule_service.h"
#include "internal/service/student/student_service.h"
#include "internal/service/users/user_service.h"
#include "internal/utils/random/shuffle.h"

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
  app.student_service = std::make_shared<student::StudentService>(db);
  app.user_service = std::make_shared<users::UserService>(db, config::GetString("DEFAULT_STAFF_PASSWORD"));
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
  // Rescoring after a question is voided or restored, and the explicit
  // recalculation; scores nothing until the scoring engine is plugged in here.
  app.schedule_service = std::make_shared<schedule::ScheduleService>(db, schedule::NoRescoring(), cfg.DB.Timezone);
  app.exam_session_locks = std::make_shared<exam::SessionLocks>();
  app.exam_option_ids = std::make_shared<const exam::OpaqueOptionIDs>(cfg.JWT.Secret);
  app.exam_runner_service = std::make_shared<exam::ExamRunnerService>(db, app.exam_session_locks, app.exam_option_ids);
  app.student_dashboard_service = std::make_shared<exam::StudentDashboardService>(db);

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
  h.events = std::make_shared<handler::schedule::EventHandler>(app.event_service, app.privilege_service);
  h.event_sessions = std::make_shared<handler::schedule::SessionHandler>(app.session_service, app.privilege_service);
  h.rooms = std::make_shared<handler::schedule::RoomHandler>(app.room_service, app.privilege_service);
  h.allocations = std::make_shared<handler::schedule::AllocationHandler>(app.allocation_service, app.privilege_service);
  h.banks = std::make_shared<handler::bank::BankHandler>(app.bank_service, app.privilege_service, app.audit_service);
  h.questions = std::make_shared<handler::bank::QuestionHandler>(app.question_service, app.privilege_service);
  h.passages = std::make_shared<handler::bank::PassageHandler>(app.passage_service, app.privilege_service);
  h.mix_banks = std::make_shared<handler::bank::MixBankHandler>(app.mix_bank_service, app.privilege_service);
  h.bank_audit = std::make_shared<handler::bank::BankAuditHandler>(app.bank_audit_service, app.privilege_service);
  h.schedule = std::make_shared<handler::schedule::ScheduleHandler>(app.schedule_service, app.privilege_service);
  h.exam_runner = std::make_shared<handler::student_exam::ExamRunnerHandler>(app.exam_runner_service);
  h.student_dashboard = std::make_shared<handler::student_dashboard::DashboardHandler>(app.student_dashboard_service);

  router::RouterOptions options;
  options.jwt_secret = cfg.JWT.Secret;
  options.jwt_student_secret = cfg.JWT.StudentSecret;
  options.uploads_dir = "uploads";
  options.recovery = middleware::RecoveryMiddleware();
  app.engine = router::SetupRouter(h, options);
  return app;
}

}  // namespace app
