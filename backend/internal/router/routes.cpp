/*
 * Builds the whole route table on a new Engine and returns it. The global chain goes in first,
 * then the /api groups: /auth and /public without group middleware, /admin behind the staff token,
 * account and role checks, and /student behind the student token, account, role and optional gate;
 * the uploads mounts and the client fallback complete it. Each Handlers member is tested before
 * its routes are registered, and a null one leaves those paths to the fallback's JSON 404. Because
 * Use reaches only routes registered after it, every group's Use calls come before its routes.
 */
#include "internal/router/routes.h"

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
#include "internal/middleware/auth.h"
#include "internal/middleware/idempotency.h"
#include "internal/middleware/role.h"
#include "internal/router/pipeline.h"

namespace router {

// Builds a fresh check for the admin role alone; placed after a staff group's own checks it
// narrows a route that any staff role would reach to administrators. Each call yields its own
// middleware instance.
httpx::HandlerFunc AdminOnly() { return middleware::RoleMiddleware({"admin"}); }

// The engine owns its groups through unique_ptr, so the Group references taken below stay valid
// while more groups are added, for as long as the returned engine lives.
std::unique_ptr<Engine> SetupRouter(const Handlers& h, const RouterOptions& opt) {
  auto engine = std::make_unique<Engine>();
  Engine& e = *engine;

  // opt.recovery may be empty; InstallGlobalChain then leaves it out of the chain.
  InstallGlobalChain(e, opt.recovery);

  // /api carries no middleware of its own, so /auth and /public below inherit none.
  Group& api = e.GroupAt("/api");

  // Login.
  Group& auth = api.GroupAt("/auth");
  // Registered outside the token-checked groups, so a caller without a token can reach them.
  if (h.auth) {
    auth.POST("/admin/login", Call(h.auth, &handler::auth::AuthHandler::AdminLogin));
    auth.POST("/student/login", Call(h.auth, &handler::auth::AuthHandler::StudentLogin));
  }

  // Mounted on the root group, not under /api: the paths are /uploads/... and /storage/..., behind
  // the global chain only.
  InstallStaticMounts(e, opt.uploads_dir);

  // Open routes.
  Group& open = api.GroupAt("/public");
  if (h.setting) {
    open.GET("/settings", Call(h.setting, &handler::master_data::SettingHandler::GetPublicSettings));
  }
  if (h.branding) open.GET("/branding", Call(h.branding, &handler::setting::BrandingHandler::GetPublicBranding));
  // Ping and both speed-test routes sit under /api/public, where no token is checked.
  if (h.system) {
    using handler::system_admin::SystemHandler;
    open.GET("/ping", Call(h.system, &SystemHandler::Ping));
    open.GET("/speedtest/download", Call(h.system, &SystemHandler::SpeedtestDownload));
    open.POST("/speedtest/upload", Call(h.system, &SystemHandler::SpeedtestUpload));
  }

  // Staff.
  Group& admin = api.GroupAt("/admin");
  // These run in the order of the Use calls: the staff token, then the current-account check when
  // staff_accounts is set, then the role list. Every admin route and every sub-group made from
  // admin afterwards (master, monitoring, backup) inherits them.
  admin.Use(middleware::JWTAuthMiddleware(opt.jwt_secret, opt.clock));
  if (opt.staff_accounts) admin.Use(middleware::CurrentAccountMiddleware(opt.staff_accounts));
  admin.Use(middleware::RoleMiddleware({"admin", "guru", "operator"}));
  // Staff actions that must not happen twice: a repeat with the same
  // Idempotency-Key gets the first outcome (middleware/idempotency.h).
  const auto once = [store = std::make_shared<middleware::IdempotencyStore>(opt.clock)](httpx::HandlerFunc h) {
    // Each call returns a two-step chain with the idempotency check in front of the handler; every
    // route wrapped this way shares the one store created with the lambda, which the lambda keeps
    // alive through its shared_ptr.
    return std::vector<httpx::HandlerFunc>{middleware::Idempotent(store), std::move(h)};
  };

  // The dashboard, the server's health and its crash log (administrators only:
  // it holds paths and stack traces).
  if (h.dashboard) {
    using handler::system_admin::DashboardHandler;
    // Both dashboard routes are open to all three staff roles.
    admin.GET("/dashboard/stats", Call(h.dashboard, &DashboardHandler::GetStats));
    admin.GET("/dashboard/telemetry", Call(h.dashboard, &DashboardHandler::GetTelemetry));
  }
  if (h.system) {
    using handler::system_admin::SystemHandler;
    // Per-route chains: AdminOnly runs after the group's token and role checks, so a guru or
    // operator passes the group but is refused here. Checking for an update stays open to every
    // staff role; both update routes are administrator-only.
    admin.Handle("GET", "/system/crash-logs", {AdminOnly(), Call(h.system, &SystemHandler::GetCrashLogs)});
    admin.Handle("DELETE", "/system/crash-logs", {AdminOnly(), Call(h.system, &SystemHandler::ClearCrashLogs)});
    admin.GET("/system/check-update", Call(h.system, &SystemHandler::CheckUpdate));
    admin.Handle("POST", "/system/auto-update", {AdminOnly(), Call(h.system, &SystemHandler::AutoUpdate)});
    admin.Handle("POST", "/system/manual-update", {AdminOnly(), Call(h.system, &SystemHandler::ManualUpdate)});
  }

  // Inherits admin's middleware; its routes live under /api/admin/master.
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
    // Levels, programs and groups each get the same five routes; bulk-delete is a POST literal,
    // and since each method has its own tree it never meets the :id of the PUT and DELETE routes.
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
    // No GET is registered on /subjects/:id, so these literal paths face no parameter in the GET
    // tree.
    master.GET("/subjects/export", Call(h.subjects, &SubjectHandler::ExportSubjects));
    master.GET("/subjects/template", Call(h.subjects, &SubjectHandler::DownloadTemplate));
    master.POST("/subjects", Call(h.subjects, &SubjectHandler::CreateSubject));
    master.POST("/subjects/import", Call(h.subjects, &SubjectHandler::ImportSubjects));
    master.PUT("/subjects/:id", Call(h.subjects, &SubjectHandler::UpdateSubject));
    master.DELETE("/subjects/:id", Call(h.subjects, &SubjectHandler::DeleteSubject));
    master.POST("/subjects/bulk-delete", Call(h.subjects, &SubjectHandler::BulkDeleteSubjects));
  }
  if (h.branding) {
    master.GET("/branding", Call(h.branding, &handler::setting::BrandingHandler::GetAdminBranding));
    master.POST("/branding", Call(h.branding, &handler::setting::BrandingHandler::UpdateBranding));
  }
  if (h.seb) {
    master.GET("/seb/defaults", Call(h.seb, &handler::setting::SebHandler::GetDefaults));
    master.POST("/seb/generate", Call(h.seb, &handler::setting::SebHandler::GenerateSeb));
  }
  if (h.institution) {
    using handler::master_data::InstitutionHandler;
    master.GET("/institution", Call(h.institution, &InstitutionHandler::GetInstitution));
    master.PUT("/institution", Call(h.institution, &InstitutionHandler::UpdateInstitution));
  }
  if (h.student) {
    using handler::student::StudentHandler;
    // template and export are literals and win over :id in the GET tree: GET /students/export
    // reaches Export, never GetByID with id export.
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

  // Exam events, time slots, rooms and seat allocation.
  if (h.events) {
    using handler::schedule::EventHandler;
    master.GET("/events", Call(h.events, &EventHandler::Index));
    master.POST("/events", Call(h.events, &EventHandler::Create));
    master.PUT("/events/:id", Call(h.events, &EventHandler::Update));
    master.DELETE("/events/:id", Call(h.events, &EventHandler::Delete));
    // One segment past :id, so PUT /events/3/toggle-status and PUT /events/3 reach different
    // handlers.
    master.PUT("/events/:id/toggle-status", Call(h.events, &EventHandler::ToggleStatus));
  }
  if (h.event_sessions) {
    using handler::schedule::SessionHandler;
    // In the GET tree this is the only parameter under /events, while :id lives only in the PUT
    // and DELETE trees, so the two names never meet in one method's tree.
    master.GET("/events/:eventId/sessions", Call(h.event_sessions, &SessionHandler::GetByEvent));
    master.POST("/sessions", Call(h.event_sessions, &SessionHandler::Create));
    master.POST("/sessions/bulk-delete", Call(h.event_sessions, &SessionHandler::BulkDelete));
    // bulk-delete is a POST literal; the :id routes use PUT and DELETE.
    master.PUT("/sessions/:id", Call(h.event_sessions, &SessionHandler::Update));
    master.DELETE("/sessions/:id", Call(h.event_sessions, &SessionHandler::Delete));
  }
  if (h.rooms) {
    using handler::schedule::RoomHandler;
    master.GET("/rooms", Call(h.rooms, &RoomHandler::Index));
    master.GET("/rooms/export", Call(h.rooms, &RoomHandler::ExportExcel));
    master.POST("/rooms", Call(h.rooms, &RoomHandler::Create));
    // bulk, bulk-delete and import are POST literals; :id appears only under PUT and DELETE.
    master.POST("/rooms/bulk", Call(h.rooms, &RoomHandler::BulkCreate));
    master.POST("/rooms/bulk-delete", Call(h.rooms, &RoomHandler::BulkDelete));
    master.POST("/rooms/import", Call(h.rooms, &RoomHandler::ImportExcel));
    master.PUT("/rooms/:id", Call(h.rooms, &RoomHandler::Update));
    master.DELETE("/rooms/:id", Call(h.rooms, &RoomHandler::Delete));
  }
  if (h.allocations) {
    using handler::schedule::AllocationHandler;
    // All print routes are GET literals under /room-allocation.
    master.GET("/room-allocation/print-cards", Call(h.allocations, &AllocationHandler::PrintCards));
    master.GET("/room-allocation/print-attendance", Call(h.allocations, &AllocationHandler::PrintAttendance));
    master.GET("/room-allocation/print-report", Call(h.allocations, &AllocationHandler::PrintReport));
    master.GET("/room-allocation/print-labels", Call(h.allocations, &AllocationHandler::PrintLabels));
    master.GET("/room-allocation/print-layout", Call(h.allocations, &AllocationHandler::PrintLayout));
    master.POST("/room-allocation/generate", Call(h.allocations, &AllocationHandler::Generate));
    // The literal event segment comes before eventId, so this DELETE path cannot be mistaken for
    // another allocation route.
    master.DELETE("/room-allocation/event/:eventId", Call(h.allocations, &AllocationHandler::ResetEvent));
  }

  // Staff accounts.
  if (h.users) {
    using handler::users::Handler;
    // role, template and export are GET literals; no GET /users/:id exists, so nothing competes
    // with them.
    admin.GET("/users", Call(h.users, &Handler::GetUsers));
    admin.GET("/users/role/:role", Call(h.users, &Handler::GetUsersByRole));
    admin.GET("/users/template", Call(h.users, &Handler::DownloadTemplate));
    admin.GET("/users/export", Call(h.users, &Handler::ExportUsers));
    admin.POST("/users", Call(h.users, &Handler::CreateUser));
    admin.POST("/users/import", Call(h.users, &Handler::ImportUsers));
    admin.PUT("/users/:id", Call(h.users, &Handler::UpdateUser));
    admin.DELETE("/users/:id", Call(h.users, &Handler::DeleteUser));
    admin.POST("/users/bulk-delete", Call(h.users, &Handler::BulkDelete));
    // Staff accounts and avatars share the admin chain; only the route's method and pattern
    // separate it from the user routes above.
    admin.POST("/users/:id/avatar", Call(h.users, &Handler::UploadAvatar));
  }
  // Accounts held after failed logins, and lifting a hold.
  if (h.login_holds) {
    using handler::users::LoginHoldHandler;
    // Both routes are open to every staff role that passes the admin chain.
    admin.GET("/login-holds", Call(h.login_holds, &LoginHoldHandler::List));
    admin.POST("/login-holds/lift", Call(h.login_holds, &LoginHoldHandler::Lift));
  }

  // Question banks.
  if (h.banks) {
    using handler::bank::BankHandler;
    // paginated is a literal and wins over :id in the GET tree: GET /banks/paginated reaches
    // GetPaginated, GET /banks/12 reaches GetByID with id 12.
    admin.GET("/banks", Call(h.banks, &BankHandler::GetAll));
    admin.GET("/banks/paginated", Call(h.banks, &BankHandler::GetPaginated));
    admin.GET("/banks/:id", Call(h.banks, &BankHandler::GetByID));
    admin.POST("/banks", Call(h.banks, &BankHandler::Create));
    admin.PUT("/banks/:id", Call(h.banks, &BankHandler::Update));
    admin.DELETE("/banks/:id", Call(h.banks, &BankHandler::Delete));
    // In the POST tree bulk-delete and bulk-toggle-status are literals beside :id, so neither is
    // read as a bank id; toggle-active and duplicate sit one segment past :id.
    admin.POST("/banks/:id/toggle-active", Call(h.banks, &BankHandler::ToggleActive));
    admin.POST("/banks/bulk-delete", Call(h.banks, &BankHandler::BulkDelete));
    admin.POST("/banks/bulk-toggle-status", Call(h.banks, &BankHandler::BulkToggleStatus));
    // The second segment decides: DELETE /banks/9/questions reaches EmptyQuestions with id 9,
    // while DELETE /banks/questions/9 reaches QuestionHandler::Delete with id 9.
    admin.DELETE("/banks/:id/questions", Call(h.banks, &BankHandler::EmptyQuestions));
    admin.POST("/banks/:id/duplicate", Call(h.banks, &BankHandler::Duplicate));
  }
  if (h.mix_banks) {
    using handler::bank::MixBankHandler;
    admin.POST("/mix-banks", Call(h.mix_banks, &MixBankHandler::Create));
    admin.PUT("/mix-banks/:id", Call(h.mix_banks, &MixBankHandler::Update));
  }
  if (h.passages) {
    using handler::bank::PassageHandler;
    // GET and POST take the bank's id before passages; PUT and DELETE take the passage's id after
    // the literal passages.
    admin.GET("/banks/:id/passages", Call(h.passages, &PassageHandler::GetForBank));
    admin.POST("/banks/:id/passages", Call(h.passages, &PassageHandler::Create));
    admin.PUT("/banks/passages/:id", Call(h.passages, &PassageHandler::Update));
    admin.DELETE("/banks/passages/:id", Call(h.passages, &PassageHandler::Delete));
  }
  if (h.questions) {
    using handler::bank::QuestionHandler;
    // The DELETE with this same pattern belongs to BankHandler; trees are per method, so the GET
    // and POST here do not collide with it.
    admin.GET("/banks/:id/questions", Call(h.questions, &QuestionHandler::GetByBankID));
    admin.POST("/banks/:id/questions", Call(h.questions, &QuestionHandler::Create));
    admin.PUT("/banks/questions/:id", Call(h.questions, &QuestionHandler::Update));
    admin.DELETE("/banks/questions/:id", Call(h.questions, &QuestionHandler::Delete));
    // POST /banks/questions/:id/duplicate copies through QuestionHandler, while POST
    // /banks/:id/duplicate goes to BankHandler; the literal questions in the second segment tells
    // them apart.
    admin.POST("/banks/questions/:id/duplicate", Call(h.questions, &QuestionHandler::Duplicate));
    admin.POST("/banks/:id/questions/bulk-delete", Call(h.questions, &QuestionHandler::BulkDelete));
    admin.POST("/banks/:id/questions/bulk-copy", Call(h.questions, &QuestionHandler::BulkCopy));
    admin.POST("/banks/:id/questions/upload-image", Call(h.questions, &QuestionHandler::UploadImage));
    admin.POST("/banks/:id/questions/upload-audio", Call(h.questions, &QuestionHandler::UploadAudio));
  }
  if (h.bank_audit) {
    using handler::bank::BankAuditHandler;
    // Audit takes a bank id; set-weight and quick-explanation take a question id after the literal
    // questions.
    admin.POST("/banks/:id/audit", Call(h.bank_audit, &BankAuditHandler::AuditBank));
    admin.POST("/banks/questions/:id/set-weight", Call(h.bank_audit, &BankAuditHandler::SetQuestionWeight));
    admin.POST("/banks/questions/:id/quick-explanation", Call(h.bank_audit, &BankAuditHandler::GenerateExplanation));
  }
  if (h.question_ai) {
    using handler::bank::QuestionAiHandler;
    // Both paths are literals under /banks/questions with no id, so they sit beside the :id routes
    // of that segment in the POST tree.
    admin.POST("/banks/questions/generate-options", Call(h.question_ai, &QuestionAiHandler::GenerateOptions));
    admin.POST("/banks/questions/generate-explanation", Call(h.question_ai, &QuestionAiHandler::GenerateExplanation));
  }

  // AI: settings, the model catalogue, the knowledge base, generation.
  if (h.ai) {
    using handler::ai_admin::AiHandler;
    admin.GET("/ai/settings", Call(h.ai, &AiHandler::GetSettings));
    admin.POST("/ai/settings", Call(h.ai, &AiHandler::SaveSettings));
    // Registered for POST only; each other AI route takes the parameter named in its own pattern.
    admin.POST("/ai/generate", Call(h.ai, &AiHandler::StreamGenerate));
    admin.POST("/ai/questions/:question_id/variants", Call(h.ai, &AiHandler::GenerateVariants));
    admin.GET("/ai/schedules/:schedule_id/diagnostic", Call(h.ai, &AiHandler::GetDiagnosticReport));
    admin.POST("/ai/schedules/:schedule_id/remedial-package", Call(h.ai, &AiHandler::GenerateRemedialPackage));
    admin.POST("/ai/schedules/:schedule_id/create-remedial-exam", Call(h.ai, &AiHandler::CreateRemedialExam));
  }
  if (h.ai_models) {
    using handler::ai_admin::AiModelHandler;
    // Both slash-ended routes register /ai/models/ with the trailing slash; a request for
    // /api/admin/ai/models relies on the engine's trailing-slash redirect to reach them.
    admin.GET("/ai/models/", Call(h.ai_models, &AiModelHandler::GetAll));
    // active is a GET literal; :id is registered only under PUT and DELETE here.
    admin.GET("/ai/models/active", Call(h.ai_models, &AiModelHandler::GetActive));
    admin.POST("/ai/models/", Call(h.ai_models, &AiModelHandler::Create));
    admin.PUT("/ai/models/:id", Call(h.ai_models, &AiModelHandler::Update));
    admin.DELETE("/ai/models/:id", Call(h.ai_models, &AiModelHandler::Delete));
    admin.POST("/ai/models/bulk-delete", Call(h.ai_models, &AiModelHandler::BulkDelete));
  }
  if (h.knowledge) {
    using handler::ai_admin::KnowledgeHandler;
    // Knowledge entries follow the usual shape: list and create on the collection, get, update and
    // delete on :id.
    admin.GET("/ai/knowledge", Call(h.knowledge, &KnowledgeHandler::List));
    admin.GET("/ai/knowledge/:id", Call(h.knowledge, &KnowledgeHandler::GetByID));
    admin.POST("/ai/knowledge", Call(h.knowledge, &KnowledgeHandler::Create));
    admin.PUT("/ai/knowledge/:id", Call(h.knowledge, &KnowledgeHandler::Update));
    admin.DELETE("/ai/knowledge/:id", Call(h.knowledge, &KnowledgeHandler::Delete));
  }
  if (h.copilot) {
    using handler::ai_admin::CopilotHandler;
    // Chat, history and clearing go to one CopilotHandler, each on its own method.
    admin.POST("/ai/copilot/chat", Call(h.copilot, &CopilotHandler::StreamChat));
    admin.GET("/ai/copilot/history", Call(h.copilot, &CopilotHandler::GetHistory));
    admin.DELETE("/ai/copilot/clear", Call(h.copilot, &CopilotHandler::ClearHistory));
  }
  if (h.bank_archives) {
    using handler::bank::ArchiveHandler;
    admin.GET("/banks/:id/export-archive", Call(h.bank_archives, &ArchiveHandler::ExportArchive));
    // ImportGate is this route's own middleware in front of ImportArchive; Engine::Admits runs a
    // route's middleware without its handler before an upload's body is read, so the gate can
    // refuse an archive before it is received.
    admin.Handle(
        "POST", "/banks/import-archive",
        {Call(h.bank_archives, &ArchiveHandler::ImportGate), Call(h.bank_archives, &ArchiveHandler::ImportArchive)});
    // Both paths reach the same handler method.
    admin.POST("/banks/import-zireze", Call(h.bank_archives, &ArchiveHandler::ImportZirEZE));
    admin.POST("/banks/import-zyacbt", Call(h.bank_archives, &ArchiveHandler::ImportZirEZE));
  }
  if (h.bank_word) {
    using handler::bank::BankWordHandler;
    // In the POST tree import-archive, import-zireze and import-zyacbt are literals beside :id, so
    // they are never read as a bank id; GET /banks/template likewise wins over GET /banks/:id.
    admin.POST("/banks/:id/import", Call(h.bank_word, &BankWordHandler::ImportWord));
    admin.GET("/banks/:id/export", Call(h.bank_word, &BankWordHandler::ExportWord));
    admin.GET("/banks/template", Call(h.bank_word, &BankWordHandler::DownloadTemplate));
  }

  // Exam schedules. The literal segments form-data, stats and bulk-* win over :id.
  if (h.schedule) {
    using handler::schedule::ScheduleHandler;
    // GET /schedules/stats reaches GetStats, while GET /schedules/15 reaches GetByID with id 15.
    admin.GET("/schedules", Call(h.schedule, &ScheduleHandler::GetPaginated));
    admin.GET("/schedules/form-data", Call(h.schedule, &ScheduleHandler::GetFormData));
    admin.GET("/schedules/stats", Call(h.schedule, &ScheduleHandler::GetStats));
    admin.GET("/schedules/:id", Call(h.schedule, &ScheduleHandler::GetByID));
    admin.POST("/schedules", Call(h.schedule, &ScheduleHandler::Create));
    admin.PUT("/schedules/:id", Call(h.schedule, &ScheduleHandler::Update));
    admin.DELETE("/schedules/:id", Call(h.schedule, &ScheduleHandler::Delete));
    admin.POST("/schedules/:id/duplicate", Call(h.schedule, &ScheduleHandler::Duplicate));
    admin.POST("/schedules/:id/toggle-active", Call(h.schedule, &ScheduleHandler::ToggleActive));
    admin.POST("/schedules/:id/archive", Call(h.schedule, &ScheduleHandler::Archive));
    admin.POST("/schedules/:id/restore", Call(h.schedule, &ScheduleHandler::Restore));
    // bulk-archive, bulk-restore and bulk-delete are POST literals beside :id, so none is taken
    // for a schedule id.
    admin.POST("/schedules/bulk-archive", Call(h.schedule, &ScheduleHandler::BulkArchive));
    admin.POST("/schedules/bulk-restore", Call(h.schedule, &ScheduleHandler::BulkRestore));
    admin.POST("/schedules/bulk-delete", Call(h.schedule, &ScheduleHandler::BulkDelete));
    admin.POST("/schedules/:id/void-question", Call(h.schedule, &ScheduleHandler::VoidQuestion));
    // Two parameters: DELETE /schedules/4/void-question/31 gives id 4 and question_id 31.
    admin.DELETE("/schedules/:id/void-question/:question_id", Call(h.schedule, &ScheduleHandler::UnvoidQuestion));
    // Handle is used because the single-handler helpers take one function, while once yields a
    // chain.
    admin.Handle("POST", "/schedules/:id/recalculate-scores",
                 once(Call(h.schedule, &ScheduleHandler::RecalculateScores)));
    admin.GET("/schedules/:id/questions", Call(h.schedule, &ScheduleHandler::GetQuestions));
  }

  // Live monitoring and proctor actions. The exam token and proctor code are
  // drawn by administrators only.
  if (h.monitoring) {
    using handler::analytics::MonitoringHandler;
    // Short alias for the monitoring handler set used by every route below.
    const auto& m = h.monitoring;
    // A sub-group of admin, so the staff token, account and role checks run before every
    // monitoring route.
    Group& mon = admin.GroupAt("/monitoring");
    mon.GET("/active-schedules", Call(m, &MonitoringHandler::GetActiveSchedules));
    mon.GET("/live-stats/:schedule_id", Call(m, &MonitoringHandler::GetLiveStats));
    mon.GET("/participants/:schedule_id", Call(m, &MonitoringHandler::GetParticipants));
    mon.GET("/live-score/:schedule_id", Call(m, &MonitoringHandler::GetLiveScore));
    mon.GET("/violations/:schedule_id", Call(m, &MonitoringHandler::GetViolations));
    mon.GET("/session/:session_id/violations", Call(m, &MonitoringHandler::GetStudentViolationLogs));
    mon.Handle("POST", "/schedule/:schedule_id/violations/reset", once(Call(m, &MonitoringHandler::ResetViolations)));
    // Reading the current token is open to all staff; drawing a new token or proctor code needs
    // AdminOnly as well.
    mon.GET("/token", Call(m, &MonitoringHandler::GetToken));
    mon.Handle("POST", "/token/refresh", {AdminOnly(), Call(m, &MonitoringHandler::GenerateToken)});
    mon.Handle("POST", "/logout-code/refresh", {AdminOnly(), Call(m, &MonitoringHandler::RefreshLogoutCode)});
    // Each state-changing proctor action is wrapped by once, so a repeated request with the same
    // key is not applied twice.
    mon.Handle("POST", "/session/:session_id/unblock", once(Call(m, &MonitoringHandler::UnblockSession)));
    mon.Handle("POST", "/session/:session_id/block", once(Call(m, &MonitoringHandler::BlockSession)));
    mon.Handle("POST", "/session/:session_id/reset-device", once(Call(m, &MonitoringHandler::ResetDevice)));
    mon.Handle("POST", "/session/:session_id/force-stop", once(Call(m, &MonitoringHandler::ForceStopSession)));
    mon.Handle("POST", "/session/:session_id/reset", once(Call(m, &MonitoringHandler::ResetSession)));
    mon.Handle("POST", "/session/:session_id/extend-time", once(Call(m, &MonitoringHandler::ExtendTime)));
    mon.Handle("POST", "/schedule/:schedule_id/reset-all", once(Call(m, &MonitoringHandler::ResetAll)));
    mon.Handle("POST", "/schedule/:schedule_id/stop-all", once(Call(m, &MonitoringHandler::StopAll)));
    mon.Handle("POST", "/schedule/:schedule_id/extend-time-all", once(Call(m, &MonitoringHandler::ExtendTimeAll)));
    mon.Handle("POST", "/bulk-reset", once(Call(m, &MonitoringHandler::BulkReset)));
    // POST and GET share this pattern in separate trees; deleting one broadcast adds msg_id, e.g.
    // /schedule/2/broadcast/8. None of the broadcast routes are wrapped by once.
    mon.POST("/schedule/:schedule_id/broadcast", Call(m, &MonitoringHandler::SendBroadcast));
    mon.GET("/schedule/:schedule_id/broadcast", Call(m, &MonitoringHandler::GetActiveBroadcasts));
    mon.DELETE("/schedule/:schedule_id/broadcast/:msg_id", Call(m, &MonitoringHandler::DeleteBroadcast));
  }

  // Results and analysis. The literal segment "session" wins over :schedule_id.
  if (h.analytics_results) {
    using handler::analytics::ResultHandler;
    admin.GET("/analytics/results/:schedule_id", Call(h.analytics_results, &ResultHandler::GetResults));
    admin.GET("/analytics/results/session/:session_id", Call(h.analytics_results, &ResultHandler::GetSessionReview));
    // This POST sits in its own tree, so its :session_id never meets the :schedule_id of the GET
    // routes at the same position.
    admin.POST("/analytics/results/:session_id/update", Call(h.analytics_results, &ResultHandler::RecalculateScore));
  }
  if (h.item_analysis) {
    using handler::analytics::ItemAnalysisHandler;
    // One GET per schedule; the export route further down extends this same pattern with export.
    admin.GET("/analytics/item-analysis/:schedule_id", Call(h.item_analysis, &ItemAnalysisHandler::AnalyzeSchedule));
  }
  // Essay grading. The literal segment "schedules" wins over :schedule_id; the
  // batch route's :session_id carries a schedule id.
  if (h.grading) {
    using handler::analytics::GradingHandler;
    // schedules is a GET literal and wins over :schedule_id: GET /analytics/grading/schedules
    // reaches GetGradingSchedules, GET /analytics/grading/5 reaches GetGroupedEssayAnswers.
    admin.GET("/analytics/grading/schedules", Call(h.grading, &GradingHandler::GetGradingSchedules));
    admin.GET("/analytics/grading/:schedule_id", Call(h.grading, &GradingHandler::GetGroupedEssayAnswers));
    admin.POST("/analytics/grading/:session_id/score", Call(h.grading, &GradingHandler::SaveGrade));
    admin.POST("/analytics/grading/:session_id/ai", Call(h.grading, &GradingHandler::GradeWithAI));
    admin.POST("/analytics/grading/:session_id/ai-batch", Call(h.grading, &GradingHandler::BatchGradeWithAI));
  }
  if (h.remedial) {
    using handler::analytics::RemedialHandler;
    // eligible is a GET literal and generate a POST literal; no parameter competes in either tree.
    admin.GET("/remedial/eligible", Call(h.remedial, &RemedialHandler::GetEligibleSchedules));
    admin.POST("/remedial/generate", Call(h.remedial, &RemedialHandler::GenerateRemedial));
  }

  if (h.audit_log) {
    // Example: GET /api/admin/audit-logs/bank/7 gives resource_type bank and resource_id 7.
    admin.GET("/audit-logs/:resource_type/:resource_id",
              Call(h.audit_log, &handler::audit::AuditLogHandler::GetResourceLogs));
  }

  // Workbooks of results and analysis.
  if (h.analytics_exports) {
    using handler::analytics::ExportHandler;
    // These extend the GET patterns above with export from a different handler set: GET
    // /analytics/results/3/export reaches ExportResults, GET /analytics/results/3 reaches
    // GetResults.
    admin.GET("/analytics/results/:schedule_id/export", Call(h.analytics_exports, &ExportHandler::ExportResults));
    admin.GET("/analytics/item-analysis/:schedule_id/export",
              Call(h.analytics_exports, &ExportHandler::ExportAnalysis));
  }

  // The grade ledger.
  if (h.ledger) {
    using handler::analytics::LedgerHandler;
    // filters and export are literals one segment past /ledger, which itself reaches GetLedger.
    admin.GET("/ledger/filters", Call(h.ledger, &LedgerHandler::GetFilters));
    admin.GET("/ledger/export", Call(h.ledger, &LedgerHandler::ExportExcel));
    admin.GET("/ledger", Call(h.ledger, &LedgerHandler::GetLedger));
  }

  // Backup, restore and reset: administrators only.
  if (h.backup) {
    using handler::backup::BackupHandler;
    // A sub-group of admin, inheriting the staff checks before adding its own.
    Group& bk = admin.GroupAt("/backup");
    // Must precede the four registrations below, since Use reaches only routes registered after
    // it; every backup route then needs the admin role.
    bk.Use(AdminOnly());
    bk.GET("/export", Call(h.backup, &BackupHandler::Export));
    bk.POST("/import", Call(h.backup, &BackupHandler::Import));
    bk.POST("/import/preview", Call(h.backup, &BackupHandler::Preview));
    bk.POST("/reset", Call(h.backup, &BackupHandler::ResetSystem));
  }

  // Students.
  Group& student = api.GroupAt("/student");
  // Reads its own option, jwt_student_secret, rather than jwt_secret, followed by the
  // current-account check when student_accounts is set and a role list of student alone.
  student.Use(middleware::JWTAuthMiddleware(opt.jwt_student_secret, opt.clock));
  if (opt.student_accounts) student.Use(middleware::CurrentAccountMiddleware(opt.student_accounts));
  student.Use(middleware::RoleMiddleware({"student"}));
  // The optional gate runs last, after the token, account and role checks have passed.
  if (opt.student_gate) student.Use(opt.student_gate);
  if (h.exam_runner) {
    using handler::student_exam::ExamRunnerHandler;
    // start and heartbeat are literals: GET /exam/heartbeat reaches Heartbeat, while GET
    // /exam/5/init reaches InitExam with session_id 5.
    student.POST("/exam/start/:schedule_id", Call(h.exam_runner, &ExamRunnerHandler::StartSession));
    student.GET("/exam/heartbeat", Call(h.exam_runner, &ExamRunnerHandler::Heartbeat));
    student.GET("/exam/:session_id/init", Call(h.exam_runner, &ExamRunnerHandler::InitExam));
  }
  if (h.student_dashboard) {
    using handler::student_dashboard::DashboardHandler;
    student.GET("/dashboard/schedules", Call(h.student_dashboard, &DashboardHandler::GetAvailableSchedules));
    student.GET("/dashboard/grades", Call(h.student_dashboard, &DashboardHandler::GetGrades));
    student.GET("/dashboard/profile", Call(h.student_dashboard, &DashboardHandler::GetProfile));
  }
  if (h.exam_answers) {
    using handler::student_exam::ExamAnswersHandler;
    // Each answer route takes session_id in the second segment, the same position InitExam uses.
    student.POST("/exam/:session_id/sync", Call(h.exam_answers, &ExamAnswersHandler::SyncAnswers));
    student.GET("/exam/:session_id/status", Call(h.exam_answers, &ExamAnswersHandler::Status));
    student.POST("/exam/:session_id/finish", Call(h.exam_answers, &ExamAnswersHandler::FinishExam));
    student.POST("/exam/:session_id/violation", Call(h.exam_answers, &ExamAnswersHandler::LogViolation));
    student.GET("/exam/:session_id/result", Call(h.exam_answers, &ExamAnswersHandler::GetResult));
    student.GET("/exam/:session_id/explanation", Call(h.exam_answers, &ExamAnswersHandler::GetExplanation));
  }

  // The fallback runs behind the global chain only, not behind any group's middleware, so an
  // unmatched /api/admin/... path gets the JSON 404 without a token check.
  InstallClientFallback(e);
  // Returned through unique_ptr because Engine cannot be copied.
  return engine;
}

}  // namespace router
