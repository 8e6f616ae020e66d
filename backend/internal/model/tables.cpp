// The list of tables the migration works through.

#include "internal/model/models.h"

namespace model {

// This is the order handed to the table migration; DependencyOrder can reorder it so that
// referenced tables come first. The list is built once, on the first call, from the address that
// each record type's Table() returns.
const std::vector<const TableDef*>& RecordTables() {
  static const std::vector<const TableDef*> kTables = {
      &User::Table(),
      &Level::Table(),
      &Group::Table(),
      &Program::Table(),
      &Subject::Table(),
      &Student::Table(),
      &Institution::Table(),
      &AppSetting::Table(),
      &QuestionBank::Table(),
      &QuestionPassage::Table(),
      &Question::Table(),
      &QuestionOption::Table(),
      &AssessmentRange::Table(),
      &ExamEvent::Table(),
      &Room::Table(),
      &Schedule::Table(),
      &ScheduleBank::Table(),
      &ScheduleGroup::Table(),
      &ExamParticipant::Table(),
      &ExamSession::Table(),
      &EventSession::Table(),
      &ExamAllocation::Table(),
      &AuditLog::Table(),
      &AiModel::Table(),
      &UserAiSetting::Table(),
      &UserApiKey::Table(),
      &ExamViolation::Table(),
      &RolePermission::Table(),
      &QuestionBankAccess::Table(),
      &AiKnowledgeBase::Table(),
  };
  return kTables;
}

const TableDef& UserGroupsTable() {
  // Built once by the lambda on the first call; C++ makes this function-local static
  // initialisation run only once, even across threads.
  static const TableDef kTable = [] {
    TableDef t;
    t.name = "user_groups";
    auto column = [](const char* name, const char* type) {
      ColumnDef c;
      c.name = name;
      c.type = type;
      return c;
    };
    ColumnDef user_id = column("user_id", "bigint");
    // The two ids together form a composite primary key, so a user is linked to a group at most
    // once; each id also gets its own index.
    user_id.not_null = user_id.primary_key = true;
    ColumnDef group_id = column("group_id", "bigint");
    group_id.not_null = group_id.primary_key = true;
    ColumnDef created_at = column("created_at", "timestamptz");
    created_at.default_sql = "CURRENT_TIMESTAMP";
    t.columns = {user_id, group_id, created_at};
    t.indexes = {
        IndexDef{"idx_user_groups_user_id", {"user_id"}, false, ""},
        IndexDef{"idx_user_groups_group_id", {"group_id"}, false, ""},
    };
    // Both keys cascade, so deleting either the user or the group removes the link.
    t.foreign_keys = {
        ForeignKeyDef{"fk_user_groups_user", "user_id", "users", "id", true},
        ForeignKeyDef{"fk_user_groups_group", "group_id", "groups", "id", true},
    };
    return t;
  }();
  return kTable;
}

const TableDef& PendingScoringsTable() {
  static const TableDef kTable = [] {
    TableDef t;
    t.name = "pending_scorings";
    ColumnDef session_id;
    session_id.name = "session_id";
    session_id.type = "bigint";
    // As the sole primary key, session_id allows at most one pending row per session, and the
    // cascading key removes that row with its session.
    session_id.not_null = session_id.primary_key = true;
    ColumnDef created_at;
    created_at.name = "created_at";
    created_at.type = "timestamptz";
    created_at.default_sql = "CURRENT_TIMESTAMP";
    t.columns = {session_id, created_at};
    t.foreign_keys = {ForeignKeyDef{"fk_pending_scorings_session", "session_id", "exam_sessions", "id", true}};
    return t;
  }();
  return kTable;
}

// Searches the record tables by name first, then the two extra tables; returns nullptr for any
// other name.
const TableDef* FindTable(std::string_view name) {
  for (const auto* t : RecordTables())
    if (t->name == name) return t;
  if (UserGroupsTable().name == name) return &UserGroupsTable();
  if (PendingScoringsTable().name == name) return &PendingScoringsTable();
  return nullptr;
}

}  // namespace model
