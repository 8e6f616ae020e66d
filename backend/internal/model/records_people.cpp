// Tables of people, settings, AI data and the audit log.

#include "internal/model/models.h"
#include "internal/model/record.h"

namespace model {

using detail::Col;
using detail::PutList;
using detail::PutOne;
using detail::RecordDef;

namespace {

// The declarations read as tables; keep them aligned by hand.
// clang-format off
const RecordDef<User>& UserDef() {
  // email has a unique index, so two users cannot share an address. role uses the database type
  // user_role, which must exist before the table is created. nip falls back to an empty string and
  // may be left out, and last_login_at may stay empty.
  static const RecordDef<User> def("users", {
      Col("id", &User::id, "bigserial").PrimaryKey(),
      Col("name", &User::name, "varchar(100)").NotNull(),
      Col("nip", &User::nip, "varchar(50)").Default("''").OmitEmpty(),
      Col("email", &User::email, "varchar(255)").NotNull().Unique("idx_users_email"),
      Col("password_hash", &User::password_hash, "text").NotNull().NoJson(),
      Col("role", &User::role, "user_role").NotNull(),
      Col("avatar_url", &User::avatar_url, "varchar(500)").OmitEmpty(),
      Col("is_active", &User::is_active, "boolean").Default("true"),
      Col("last_login_at", &User::last_login_at, "timestamptz").OmitEmpty(),
      Col("created_at", &User::created_at, "timestamptz").CreatedAt(),
      Col("updated_at", &User::updated_at, "timestamptz").UpdatedAt(),
  });
  return def;
}

// Levels are a small code-and-name list whose code is unique.
const RecordDef<Level>& LevelDef() {
  static const RecordDef<Level> def("levels", {
      Col("id", &Level::id, "bigserial").PrimaryKey(),
      Col("code", &Level::code, "varchar(50)").NotNull().Unique("idx_levels_code"),
      Col("name", &Level::name, "varchar(100)").NotNull(),
      Col("created_at", &Level::created_at, "timestamptz").CreatedAt(),
  });
  return def;
}

// Programs follow the same shape as levels, with their own unique code index.
const RecordDef<Program>& ProgramDef() {
  static const RecordDef<Program> def("programs", {
      Col("id", &Program::id, "bigserial").PrimaryKey(),
      Col("code", &Program::code, "varchar(50)").NotNull().Unique("idx_programs_code"),
      Col("name", &Program::name, "varchar(100)").NotNull(),
      Col("created_at", &Program::created_at, "timestamptz").CreatedAt(),
  });
  return def;
}

// A group needs a level. Its code has no unique index, so two groups may share a code. level_id
// and program_id each get their own index beside the foreign key.
const RecordDef<Group>& GroupDef() {
  static const RecordDef<Group> def("groups", {
      Col("id", &Group::id, "bigserial").PrimaryKey(),
      Col("level_id", &Group::level_id, "bigint").NotNull().Index("idx_groups_level_id")
          .References("levels", "fk_levels_groups"),
      Col("program_id", &Group::program_id, "bigint").Index("idx_groups_program_id")
          .References("programs", "fk_groups_program"),
      Col("code", &Group::code, "varchar(50)").NotNull(),
      Col("name", &Group::name, "varchar(100)").NotNull(),
      Col("created_at", &Group::created_at, "timestamptz").CreatedAt(),
  });
  return def;
}

// Subject codes are unique. category is declared with no modifier, and a subject may belong to no
// program.
const RecordDef<Subject>& SubjectDef() {
  static const RecordDef<Subject> def("subjects", {
      Col("id", &Subject::id, "bigserial").PrimaryKey(),
      Col("code", &Subject::code, "varchar(50)").NotNull().Unique("idx_subjects_code"),
      Col("name", &Subject::name, "varchar(100)").NotNull(),
      Col("category", &Subject::category, "varchar(50)"),
      Col("program_id", &Subject::program_id, "bigint").OmitEmpty().References("programs", "fk_programs_subjects"),
      Col("created_at", &Subject::created_at, "timestamptz").CreatedAt(),
  });
  return def;
}

// The member student_code is stored in a column named student_id with a unique index. In this
// table that column is the student's own code, while student_id in the exam, allocation and audit
// tables is a foreign key to students.id, so the two must not be joined on. status uses the type
// student_status and starts as 'active'. session_name defaults to 'Sesi 1', the same literal
// Schedule uses.
const RecordDef<Student>& StudentDef() {
  static const RecordDef<Student> def("students", {
      Col("id", &Student::id, "bigserial").PrimaryKey(),
      Col("student_id", &Student::student_code, "varchar(50)").NotNull().Unique("idx_students_student_code"),
      Col("name", &Student::name, "varchar(100)").NotNull(),
      Col("password_hash", &Student::password_hash, "text").NotNull().NoJson(),
      Col("password_plain", &Student::password_plain, "varchar(100)").NotNull().OmitEmpty(),
      Col("level_id", &Student::level_id, "bigint").OmitEmpty().References("levels", "fk_levels_students"),
      Col("group_id", &Student::group_id, "bigint").OmitEmpty().References("groups", "fk_groups_students"),
      Col("program_id", &Student::program_id, "bigint").OmitEmpty().References("programs", "fk_programs_students"),
      Col("religion", &Student::religion, "varchar(20)"),
      Col("status", &Student::status, "student_status").Default("'active'"),
      Col("blocked_reason", &Student::blocked_reason, "text"),
      Col("blocked_at", &Student::blocked_at, "timestamptz").OmitEmpty(),
      Col("photo_path", &Student::photo_path, "text"),
      Col("session_name", &Student::session_name, "varchar(100)").Default("'Sesi 1'"),
      Col("room_name", &Student::room_name, "varchar(50)").Default("''"),
      Col("last_activity", &Student::last_activity, "timestamptz").OmitEmpty(),
      Col("current_activity", &Student::current_activity, "varchar(50)").Default("'offline'"),
      Col("browser_info", &Student::browser_info, "text").Default("''"),
      Col("created_at", &Student::created_at, "timestamptz").CreatedAt(),
      Col("updated_at", &Student::updated_at, "timestamptz").UpdatedAt(),
  });
  return def;
}

// Every column except id and updated_at falls back to an SQL string, so a row inserted with only
// an id still fills each field. header is text, not jsonb, so its '{}' default and later values
// are stored as plain text that the database does not check as JSON. There is no created_at
// column.
const RecordDef<Institution>& InstitutionDef() {
  // The leader_name default wraps kDefaultLeaderName in single quotes to form an SQL string
  // literal. The constant is pasted in unescaped, so it must not contain a single quote.
  static const RecordDef<Institution> def("institutions", {
      Col("id", &Institution::id, "bigserial").PrimaryKey(),
      Col("name", &Institution::name, "varchar(200)").NotNull().Default("''"),
      Col("npsn", &Institution::npsn, "varchar(50)").Default("''"),
      Col("address", &Institution::address, "text").Default("''"),
      Col("city", &Institution::city, "text").Default("''"),
      Col("postal_code", &Institution::postal_code, "varchar(20)").Default("''"),
      Col("contact", &Institution::contact, "text").Default("''"),
      Col("email", &Institution::email, "varchar(100)").Default("''"),
      Col("website", &Institution::website, "varchar(100)").Default("''"),
      Col("leader_title", &Institution::leader_title, "varchar(100)").Default("'Kepala Sekolah'"),
      Col("leader_name", &Institution::leader_name, "varchar(100)")
          .Default(std::string("'") + kDefaultLeaderName + "'"),
      Col("leader_nip", &Institution::leader_nip, "varchar(50)").Default("''"),
      Col("signature_path", &Institution::signature_path, "text").Default("''"),
      Col("logo_path", &Institution::logo_path, "text").Default("''"),
      Col("left_logo_path", &Institution::left_logo_path, "text").Default("''"),
      Col("header", &Institution::header, "text").Default("'{}'"),
      Col("updated_at", &Institution::updated_at, "timestamptz").UpdatedAt(),
  });
  return def;
}

// key is unique, so there is one setting per key. value is always stored as text whatever type
// says, and type defaults to 'string'. The column named group is a reserved word in SQL, so
// hand-written queries have to put it in double quotes.
const RecordDef<AppSetting>& AppSettingDef() {
  static const RecordDef<AppSetting> def("app_settings", {
      Col("id", &AppSetting::id, "bigserial").PrimaryKey(),
      Col("key", &AppSetting::key, "varchar(100)").NotNull().Unique("idx_app_settings_key"),
      Col("value", &AppSetting::value, "text").NotNull().Default("''"),
      Col("type", &AppSetting::type, "varchar(20)").NotNull().Default("'string'"),
      Col("group", &AppSetting::group, "varchar(50)").NotNull().Default("'system'"),
      Col("label", &AppSetting::label, "varchar(200)").NotNull().Default("''"),
      Col("created_at", &AppSetting::created_at, "timestamptz").CreatedAt(),
      Col("updated_at", &AppSetting::updated_at, "timestamptz").UpdatedAt(),
  });
  return def;
}

// role is unique, so there is at most one config row per role. It is a plain varchar(50), not the
// user_role type that users.role uses, so the database does not tie the two together.
const RecordDef<RolePermission>& RolePermissionDef() {
  static const RecordDef<RolePermission> def("md_role_permissions", {
      Col("id", &RolePermission::id, "bigserial").PrimaryKey(),
      Col("role", &RolePermission::role, "varchar(50)").NotNull().Unique("idx_md_role_permissions_role"),
      Col("config", &RolePermission::config, "jsonb").NotNull().Default("'{}'"),
      Col("updated_at", &RolePermission::updated_at, "timestamptz").UpdatedAt(),
  });
  return def;
}

// An entry may name a staff user, a student, both or neither, because both ids are optional
// foreign keys. resource_id is a bare bigint with no foreign key, so it can point into whichever
// table resource_type names, and the database does not notice when that row is deleted.
const RecordDef<AuditLog>& AuditLogDef() {
  static const RecordDef<AuditLog> def("audit_logs", {
      Col("id", &AuditLog::id, "bigserial").PrimaryKey(),
      Col("user_id", &AuditLog::user_id, "bigint").OmitEmpty().References("users", "fk_audit_logs_user"),
      Col("student_id", &AuditLog::student_id, "bigint").OmitEmpty().References("students", "fk_audit_logs_student"),
      Col("action", &AuditLog::action, "varchar(50)").NotNull(),
      Col("resource_type", &AuditLog::resource_type, "varchar(50)").OmitEmpty(),
      Col("resource_id", &AuditLog::resource_id, "bigint").OmitEmpty(),
      Col("details", &AuditLog::details, "jsonb").OmitEmpty(),
      Col("ip_address", &AuditLog::ip_address, "varchar(45)").OmitEmpty(),
      Col("created_at", &AuditLog::created_at, "timestamptz").CreatedAt(),
  });
  return def;
}

// provider, code and name are required, but no unique index covers code, so the same model code
// may be listed more than once.
const RecordDef<AiModel>& AiModelDef() {
  static const RecordDef<AiModel> def("ai_models", {
      Col("id", &AiModel::id, "bigserial").PrimaryKey(),
      Col("provider", &AiModel::provider, "varchar(50)").NotNull(),
      Col("code", &AiModel::code, "varchar(100)").NotNull(),
      Col("name", &AiModel::name, "varchar(200)").NotNull(),
      Col("is_active", &AiModel::is_active, "boolean").Default("true"),
      Col("created_at", &AiModel::created_at, "timestamptz").CreatedAt(),
      Col("updated_at", &AiModel::updated_at, "timestamptz").UpdatedAt(),
  });
  return def;
}

// title is unique, and category and is_active each get their own index. keywords and page_tags are
// required text that defaults to an empty string, so an entry added without them stores empty
// strings, not null.
const RecordDef<AiKnowledgeBase>& AiKnowledgeBaseDef() {
  static const RecordDef<AiKnowledgeBase> def("ai_knowledge_bases", {
      Col("id", &AiKnowledgeBase::id, "bigserial").PrimaryKey(),
      Col("category", &AiKnowledgeBase::category, "varchar(50)").NotNull().Index("idx_ai_knowledge_bases_category"),
      Col("title", &AiKnowledgeBase::title, "varchar(255)").NotNull().Unique("idx_ai_kb_title"),
      Col("content", &AiKnowledgeBase::content, "text").NotNull(),
      Col("keywords", &AiKnowledgeBase::keywords, "text").NotNull().Default("''"),
      Col("page_tags", &AiKnowledgeBase::page_tags, "text").NotNull().Default("''"),
      Col("is_active", &AiKnowledgeBase::is_active, "boolean").Default("true")
          .Index("idx_ai_knowledge_bases_is_active"),
      Col("created_at", &AiKnowledgeBase::created_at, "timestamptz").CreatedAt(),
      Col("updated_at", &AiKnowledgeBase::updated_at, "timestamptz").UpdatedAt(),
  });
  return def;
}

// user_id is the primary key and a plain bigint, not bigserial, so the caller supplies it and each
// user has at most one settings row. No foreign key to users is declared. active_model_ids holds
// the chosen models in one varchar(255) column.
const RecordDef<UserAiSetting>& UserAiSettingDef() {
  static const RecordDef<UserAiSetting> def("user_ai_settings", {
      Col("user_id", &UserAiSetting::user_id, "bigint").PrimaryKey(),
      Col("active_model_ids", &UserAiSetting::active_model_ids, "varchar(255)"),
      Col("created_at", &UserAiSetting::created_at, "timestamptz").CreatedAt(),
      Col("updated_at", &UserAiSetting::updated_at, "timestamptz").UpdatedAt(),
  });
  return def;
}

// user_id is required but has no index and no foreign key, and no index spans user_id with
// provider, so one user may hold several rows for the same provider.
const RecordDef<UserApiKey>& UserApiKeyDef() {
  static const RecordDef<UserApiKey> def("user_api_keys", {
      Col("id", &UserApiKey::id, "bigserial").PrimaryKey(),
      Col("user_id", &UserApiKey::user_id, "bigint").NotNull(),
      Col("provider", &UserApiKey::provider, "varchar(50)").NotNull(),
      Col("api_key", &UserApiKey::api_key, "text").NotNull(),
      Col("created_at", &UserApiKey::created_at, "timestamptz").CreatedAt(),
      Col("updated_at", &UserApiKey::updated_at, "timestamptz").UpdatedAt(),
  });
  return def;
}

// clang-format on

}  // namespace

// Each accessor above pairs with its model type here; all of them stay private to this file
// through the anonymous namespace.
ZV_MODEL_DEFINE(User, UserDef)
ZV_MODEL_DEFINE(Level, LevelDef)
ZV_MODEL_DEFINE(Program, ProgramDef)
ZV_MODEL_DEFINE(Group, GroupDef)
ZV_MODEL_DEFINE(Subject, SubjectDef)
ZV_MODEL_DEFINE(Student, StudentDef)
ZV_MODEL_DEFINE(Institution, InstitutionDef)
ZV_MODEL_DEFINE(AppSetting, AppSettingDef)
ZV_MODEL_DEFINE(RolePermission, RolePermissionDef)
ZV_MODEL_DEFINE(AuditLog, AuditLogDef)
ZV_MODEL_DEFINE(AiModel, AiModelDef)
ZV_MODEL_DEFINE(AiKnowledgeBase, AiKnowledgeBaseDef)
ZV_MODEL_DEFINE(UserAiSetting, UserAiSettingDef)
ZV_MODEL_DEFINE(UserApiKey, UserApiKeyDef)

void to_json(nlohmann::ordered_json& j, const User& v) {
  // After its columns, a user lists assigned_groups and then group_ids; neither is a column of
  // users.
  UserDef().ToJson(j, v);
  PutList(j, "assigned_groups", v.assigned_groups);
  PutList(j, "group_ids", v.group_ids);
}

// A level adds its groups and then its students.
void to_json(nlohmann::ordered_json& j, const Level& v) {
  LevelDef().ToJson(j, v);
  PutList(j, "groups", v.groups);
  PutList(j, "students", v.students);
}

// A program adds its subjects and then its students.
void to_json(nlohmann::ordered_json& j, const Program& v) {
  ProgramDef().ToJson(j, v);
  PutList(j, "subjects", v.subjects);
  PutList(j, "students", v.students);
}

// A group adds its level and program, then its students; program may be absent in the stored row.
void to_json(nlohmann::ordered_json& j, const Group& v) {
  GroupDef().ToJson(j, v);
  PutOne(j, "level", v.level);
  PutOne(j, "program", v.program);
  PutList(j, "students", v.students);
}

// A subject adds its program and then the question banks filed under it.
void to_json(nlohmann::ordered_json& j, const Subject& v) {
  SubjectDef().ToJson(j, v);
  PutOne(j, "program", v.program);
  PutList(j, "question_banks", v.question_banks);
}

// A student adds its level, group and program, each of which may be absent, since those ids are
// optional.
void to_json(nlohmann::ordered_json& j, const Student& v) {
  StudentDef().ToJson(j, v);
  PutOne(j, "level", v.level);
  PutOne(j, "group", v.group);
  PutOne(j, "program", v.program);
}

// Institution, setting and permission rows have no relations, so their JSON is the columns alone.
void to_json(nlohmann::ordered_json& j, const Institution& v) { InstitutionDef().ToJson(j, v); }
void to_json(nlohmann::ordered_json& j, const AppSetting& v) { AppSettingDef().ToJson(j, v); }
void to_json(nlohmann::ordered_json& j, const RolePermission& v) { RolePermissionDef().ToJson(j, v); }

// An audit entry adds the user and the student it names, either of which may be absent in the
// stored row.
void to_json(nlohmann::ordered_json& j, const AuditLog& v) {
  AuditLogDef().ToJson(j, v);
  PutOne(j, "user", v.user);
  PutOne(j, "student", v.student);
}

// The AI tables likewise serialize their columns only.
void to_json(nlohmann::ordered_json& j, const AiModel& v) { AiModelDef().ToJson(j, v); }
void to_json(nlohmann::ordered_json& j, const AiKnowledgeBase& v) { AiKnowledgeBaseDef().ToJson(j, v); }
void to_json(nlohmann::ordered_json& j, const UserAiSetting& v) { UserAiSettingDef().ToJson(j, v); }
void to_json(nlohmann::ordered_json& j, const UserApiKey& v) { UserApiKeyDef().ToJson(j, v); }

}  // namespace model
