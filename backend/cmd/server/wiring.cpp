#include "cmd/server/wiring.h"

#include "internal/handler/admin/audit/audit_log_handler.h"
#include "internal/handler/admin/master_data/class_handler.h"
#include "internal/handler/admin/master_data/institution_handler.h"
#include "internal/handler/admin/master_data/privilege_handler.h"
#include "internal/handler/admin/master_data/setting_handler.h"
#include "internal/handler/admin/master_data/subject_handler.h"
#include "internal/handler/admin/student/student_handler.h"
#include "internal/handler/admin/users/user_handler.h"
#include "internal/handler/auth/auth_handler.h"
#include "internal/middleware/recovery.h"
#include "internal/repository/student/student_repository.h"
#include "internal/service/admin/branding_cache.h"
#include "internal/service/audit/audit_log_service.h"
#include "internal/service/auth/auth_service.h"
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
  try {
    app.setting_service->Refresh();
  } catch (const std::exception&) {
    // Loaded by the first read instead.
  }
  app.privilege_service =
      std::make_shared<master_data::PrivilegeService>(db, model::SystemClock(), app.setting_service);
  app.branding_service = std::make_shared<admin::BrandingService>(db, app.setting_service);
  app.institution_service = std::make_shared<master_data::InstitutionService>(db);
  app.student_service =
      std::make_shared<student::StudentService>(std::make_shared<repository::student::StudentRepository>(db));
  app.user_service = std::make_shared<users::UserService>(db, config::GetString("DEFAULT_STAFF_PASSWORD"));
  app.audit_service = std::make_shared<audit::AuditLogService>(db);
  app.master_data_service = std::make_shared<master_data::MasterDataService>(db);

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

  router::RouterOptions options;
  options.jwt_secret = cfg.JWT.Secret;
  options.jwt_student_secret = cfg.JWT.StudentSecret;
  options.uploads_dir = "uploads";
  options.recovery = middleware::RecoveryMiddleware();
  app.engine = router::SetupRouter(h, options);
  return app;
}

}  // namespace app
