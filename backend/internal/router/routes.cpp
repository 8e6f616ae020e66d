#include "internal/router/routes.h"

#include "internal/handler/admin/audit/audit_log_handler.h"
#include "internal/handler/admin/master_data/class_handler.h"
#include "internal/handler/admin/master_data/institution_handler.h"
#include "internal/handler/admin/master_data/privilege_handler.h"
#include "internal/handler/admin/master_data/setting_handler.h"
#include "internal/handler/admin/master_data/subject_handler.h"
#include "internal/handler/admin/student/student_handler.h"
#include "internal/handler/admin/users/user_handler.h"
#include "internal/handler/auth/auth_handler.h"
#include "internal/middleware/auth.h"
#include "internal/middleware/role.h"
#include "internal/router/pipeline.h"

namespace router {

httpx::HandlerFunc AdminOnly() { return middleware::RoleMiddleware({"admin"}); }

std::unique_ptr<Engine> SetupRouter(const Handlers& h, const RouterOptions& opt) {
  auto engine = std::make_unique<Engine>();
  Engine& e = *engine;

  InstallGlobalChain(e, opt.recovery);

  Group& api = e.GroupAt("/api");

  // Login.
  Group& auth = api.GroupAt("/auth");
  if (h.auth) {
    auth.POST("/admin/login", Call(h.auth, &handler::auth::AuthHandler::AdminLogin));
    auth.POST("/student/login", Call(h.auth, &handler::auth::AuthHandler::StudentLogin));
  }

  InstallStaticMounts(e, opt.uploads_dir);

  // Open routes.
  Group& open = api.GroupAt("/public");
  if (h.setting) {
    open.GET("/settings", Call(h.setting, &handler::master_data::SettingHandler::GetPublicSettings));
  }

  // Staff.
  Group& admin = api.GroupAt("/admin");
  admin.Use(middleware::JWTAuthMiddleware(opt.jwt_secret, opt.clock));
  admin.Use(middleware::RoleMiddleware({"admin", "guru", "operator"}));

  Group& master = admin.GroupAt("/master");
  if (h.setting) {
    master.GET("/settings", Call(h.setting, &handler::master_data::SettingHandler::GetGroupedSettings));
    master.PUT("/settings", Call(h.setting, &handler::master_data::SettingHandler::UpdateSettings));
  }
  if (h.privilege) {
    master.GET("/privilege", Call(h.privilege, &handler::master_data::PrivilegeHandler::GetPrivileges));
    master.PUT("/privilege/:role", Call(h.privilege, &handler::master_data::PrivilegeHandler::UpdateRolePrivileges));
  }
  if (h.classes) {
    using handler::master_data::ClassHandler;
    master.GET("/levels", Call(h.classes, &ClassHandler::GetLevels));
    master.POST("/levels", Call(h.classes, &ClassHandler::CreateLevel));
    master.PUT("/levels/:id", Call(h.classes, &ClassHandler::UpdateLevel));
    master.DELETE("/levels/:id", Call(h.classes, &ClassHandler::DeleteLevel));
    master.POST("/levels/bulk-delete", Call(h.classes, &ClassHandler::BulkDeleteLevels));
    master.GET("/programs", Call(h.classes, &ClassHandler::GetPrograms));
    master.POST("/programs", Call(h.classes, &ClassHandler::CreateProgram));
    master.PUT("/programs/:id", Call(h.classes, &ClassHandler::UpdateProgram));
    master.DELETE("/programs/:id", Call(h.classes, &ClassHandler::DeleteProgram));
    master.POST("/programs/bulk-delete", Call(h.classes, &ClassHandler::BulkDeletePrograms));
    master.GET("/groups", Call(h.classes, &ClassHandler::GetGroups));
    master.POST("/groups", Call(h.classes, &ClassHandler::CreateGroup));
    master.PUT("/groups/:id", Call(h.classes, &ClassHandler::UpdateGroup));
    master.DELETE("/groups/:id", Call(h.classes, &ClassHandler::DeleteGroup));
    master.POST("/groups/bulk-delete", Call(h.classes, &ClassHandler::BulkDeleteGroups));
  }
  if (h.subjects) {
    using handler::master_data::SubjectHandler;
    master.GET("/subjects", Call(h.subjects, &SubjectHandler::GetSubjects));
    master.GET("/subjects/export", Call(h.subjects, &SubjectHandler::ExportSubjects));
    master.GET("/subjects/template", Call(h.subjects, &SubjectHandler::DownloadTemplate));
    master.POST("/subjects", Call(h.subjects, &SubjectHandler::CreateSubject));
    master.POST("/subjects/import", Call(h.subjects, &SubjectHandler::ImportSubjects));
    master.PUT("/subjects/:id", Call(h.subjects, &SubjectHandler::UpdateSubject));
    master.DELETE("/subjects/:id", Call(h.subjects, &SubjectHandler::DeleteSubject));
    master.POST("/subjects/bulk-delete", Call(h.subjects, &SubjectHandler::BulkDeleteSubjects));
  }
  if (h.institution) {
    using handler::master_data::InstitutionHandler;
    master.GET("/institution", Call(h.institution, &InstitutionHandler::GetInstitution));
    master.PUT("/institution", Call(h.institution, &InstitutionHandler::UpdateInstitution));
  }
  if (h.student) {
    using handler::student::StudentHandler;
    master.GET("/students/template", Call(h.student, &StudentHandler::DownloadTemplate));
    master.GET("/students/export", Call(h.student, &StudentHandler::Export));
    master.POST("/students/import", Call(h.student, &StudentHandler::Import));
    master.POST("/students/photos/zip", Call(h.student, &StudentHandler::UploadPhotoZip));
    master.GET("/students", Call(h.student, &StudentHandler::GetAll));
    master.GET("/students/:id", Call(h.student, &StudentHandler::GetByID));
    master.POST("/students", Call(h.student, &StudentHandler::Create));
    master.PUT("/students/:id", Call(h.student, &StudentHandler::Update));
    master.DELETE("/students/:id", Call(h.student, &StudentHandler::Delete));
    master.POST("/students/bulk-delete", Call(h.student, &StudentHandler::BulkDelete));
  }

  // Staff accounts.
  if (h.users) {
    using handler::users::Handler;
    admin.GET("/users", Call(h.users, &Handler::GetUsers));
    admin.GET("/users/role/:role", Call(h.users, &Handler::GetUsersByRole));
    admin.GET("/users/template", Call(h.users, &Handler::DownloadTemplate));
    admin.GET("/users/export", Call(h.users, &Handler::ExportUsers));
    admin.POST("/users", Call(h.users, &Handler::CreateUser));
    admin.POST("/users/import", Call(h.users, &Handler::ImportUsers));
    admin.PUT("/users/:id", Call(h.users, &Handler::UpdateUser));
    admin.DELETE("/users/:id", Call(h.users, &Handler::DeleteUser));
    admin.POST("/users/bulk-delete", Call(h.users, &Handler::BulkDelete));
    admin.POST("/users/:id/avatar", Call(h.users, &Handler::UploadAvatar));
  }

  if (h.audit_log) {
    admin.GET("/audit-logs/:resource_type/:resource_id",
              Call(h.audit_log, &handler::audit::AuditLogHandler::GetResourceLogs));
  }

  // Students.
  Group& student = api.GroupAt("/student");
  student.Use(middleware::JWTAuthMiddleware(opt.jwt_student_secret, opt.clock));
  student.Use(middleware::RoleMiddleware({"student"}));

  InstallClientFallback(e);
  return engine;
}

}  // namespace router
