/*
 * Defines the tables of the backup format. Each entry gives a member name for lookup, a second
 * table name, the scope it belongs to, the column named fourth, and its fields with their kinds.
 * MakeTables builds the list, and Tables keeps that one copy for the life of the program. TableOf
 * and FieldOf find a table by member and a field by key by scanning in list order. ParseModule
 * turns a module name into one of the scope constants the entries carry, or the all-scopes value.
 */
#include "internal/repository/backup/backup_tables.h"

namespace repository::backup {

namespace {

// One- and two-letter aliases of the Kind values, so each field reads as {name, kind} and a
// table's field list stays a few lines wide.
constexpr Kind I = Kind::kInt;
constexpr Kind D = Kind::kDec;
constexpr Kind B = Kind::kBool;
constexpr Kind S = Kind::kText;
constexpr Kind J = Kind::kJson;
constexpr Kind T = Kind::kTime;
constexpr Kind DT = Kind::kDate;
// kOmit sets a field's third member to true; fields written without it leave that member at its
// default.
constexpr bool kOmit = true;

// The layout reads as the tables of the backup format; keep it aligned by hand.
// clang-format off
std::vector<TableSpec> MakeTables() {
  // The order of this list is the order Tables hands out and TableOf scans. The entries run master
  // data, then CBT core, logistics and evaluation. The fourth value is "id" for every table except
  // user_ai_settings ("user_id") and the pending scorings ("session_id"), whose field lists carry
  // no id column. The pending scorings entry has just that one field.
  return {
      {"md_institutions", "institutions", kMasterData, "id",
       {{"id", I}, {"name", S}, {"npsn", S}, {"address", S}, {"city", S}, {"postal_code", S}, {"contact", S},
        {"email", S}, {"website", S}, {"leader_title", S}, {"leader_name", S}, {"leader_nip", S},
        {"signature_path", S}, {"logo_path", S}, {"left_logo_path", S}, {"header", J}, {"updated_at", T}}},
      {"md_levels", "levels", kMasterData, "id", {{"id", I}, {"code", S}, {"name", S}, {"created_at", T}}},
      {"md_programs", "programs", kMasterData, "id", {{"id", I}, {"code", S}, {"name", S}, {"created_at", T}}},
      {"md_rooms", "rooms", kMasterData, "id",
       {{"id", I}, {"event_id", I, kOmit}, {"name", S}, {"code", S, kOmit}, {"capacity", I}, {"display_columns", I},
        {"ip_range", S, kOmit}, {"is_active", B}, {"description", S, kOmit}, {"created_at", T}, {"updated_at", T}}},
      {"md_subjects", "subjects", kMasterData, "id",
       {{"id", I}, {"code", S}, {"name", S}, {"category", S}, {"program_id", I, kOmit}, {"created_at", T}}},
      {"md_groups", "groups", kMasterData, "id",
       {{"id", I}, {"level_id", I}, {"program_id", I}, {"code", S}, {"name", S}, {"created_at", T}}},
      {"md_users", "users", kMasterData, "id",
       {{"id", I}, {"name", S}, {"nip", S, kOmit}, {"email", S}, {"password_hash", S}, {"role", S},
        {"avatar_url", S, kOmit}, {"is_active", B}, {"last_login_at", T, kOmit}, {"created_at", T},
        {"updated_at", T}}},
      {"md_students", "students", kMasterData, "id",
       {{"id", I}, {"student_id", S}, {"name", S}, {"password_hash", S}, {"password_plain", S, kOmit},
        {"level_id", I, kOmit}, {"group_id", I, kOmit}, {"program_id", I, kOmit}, {"religion", S}, {"status", S},
        {"blocked_reason", S}, {"blocked_at", T, kOmit}, {"photo_path", S}, {"session_name", S}, {"room_name", S},
        {"last_activity", T, kOmit}, {"current_activity", S}, {"browser_info", S}, {"created_at", T},
        {"updated_at", T}}},
      {"app_settings", "app_settings", kMasterData, "id",
       {{"id", I}, {"key", S}, {"value", S}, {"type", S}, {"group", S}, {"label", S}, {"created_at", T},
        {"updated_at", T}}},
      {"md_role_permissions", "md_role_permissions", kMasterData, "id",
       {{"id", I}, {"role", S}, {"config", J}, {"updated_at", T}}},
      {"md_user_api_keys", "user_api_keys", kMasterData, "id",
       {{"id", I}, {"user_id", I}, {"provider", S}, {"api_key", S}, {"created_at", T}, {"updated_at", T}}},
      {"md_user_ai_settings", "user_ai_settings", kMasterData, "user_id",
       {{"user_id", I}, {"active_model_ids", S}, {"created_at", T}, {"updated_at", T}}},
      {"ai_models", "ai_models", kMasterData, "id",
       {{"id", I}, {"provider", S}, {"code", S}, {"name", S}, {"is_active", B}, {"created_at", T},
        {"updated_at", T}}},
      {"ai_knowledge_bases", "ai_knowledge_bases", kMasterData, "id",
       {{"id", I}, {"category", S}, {"title", S}, {"content", S}, {"keywords", S}, {"page_tags", S},
        {"is_active", B}, {"created_at", T}, {"updated_at", T}}},
      {"cbt_question_banks", "question_banks", kCbtCore, "id",
       {{"id", I}, {"owner_id", I}, {"subject_id", I, kOmit}, {"code", S}, {"title", S}, {"slug", S},
        {"total_questions", I}, {"total_score", D}, {"passing_grade", D}, {"complex_scoring_mode", S},
        {"bank_type", S}, {"question_config", J}, {"is_active", B}, {"created_at", T}, {"updated_at", T},
        {"deleted_at", T, kOmit}}},
      {"cbt_bank_accesses", "cbt_bank_accesses", kCbtCore, "id",
       {{"id", I}, {"bank_id", I}, {"user_id", I}, {"access_level", S}, {"created_at", T}}},
      {"cbt_question_passages", "question_passages", kCbtCore, "id",
       {{"id", I}, {"bank_id", I}, {"title", S, kOmit}, {"content", S}, {"created_at", T}, {"updated_at", T}}},
      {"cbt_questions", "questions", kCbtCore, "id",
       {{"id", I}, {"bank_id", I}, {"passage_id", I, kOmit}, {"type", S}, {"content", S}, {"audio_path", S, kOmit},
        {"video_url", S, kOmit}, {"image_path", S, kOmit}, {"weight", D}, {"explanation", S, kOmit},
        {"answer_key", J, kOmit}, {"chapter", S, kOmit}, {"material", S, kOmit}, {"difficulty_level", S, kOmit},
        {"created_at", T}, {"updated_at", T}}},
      {"cbt_question_options", "question_options", kCbtCore, "id",
       {{"id", I}, {"question_id", I}, {"option_text", S, kOmit}, {"option_image", S, kOmit},
        {"pair_text", S, kOmit}, {"is_correct", B}, {"score", D}, {"created_at", T}, {"updated_at", T}}},
      {"cbt_exam_events", "exam_events", kLogistics, "id",
       {{"id", I}, {"name", S}, {"code", S, kOmit}, {"start_date", DT}, {"end_date", DT}, {"is_active", B},
        {"created_at", T}, {"updated_at", T}}},
      {"cbt_event_sessions", "event_sessions", kLogistics, "id",
       {{"id", I}, {"event_id", I}, {"name", S}, {"start_time", S}, {"end_time", S}, {"is_active", B},
        {"created_at", T}, {"updated_at", T}}},
      {"cbt_schedules", "schedules", kLogistics, "id",
       {{"id", I}, {"event_id", I, kOmit}, {"title", S}, {"start_datetime", T}, {"end_datetime", T},
        {"duration_minutes", I}, {"min_duration_minutes", I}, {"random_questions", B}, {"random_options", B},
        {"show_result", B}, {"show_explanation", B}, {"type_order", J, kOmit}, {"use_token", B},
        {"prevent_cheating", B}, {"require_logout_code", B}, {"target_type", S}, {"strict_end_time", B},
        {"must_answer_all", B}, {"max_attempts", I}, {"passing_grade", D}, {"session_name", S},
        {"target_religion", S}, {"scoring_system", S}, {"irt_scale", S}, {"irt_report", J, kOmit},
        {"diagnostic_report", J, kOmit}, {"voided_questions", J, kOmit}, {"created_by_id", I, kOmit},
        {"is_active", B}, {"is_archived", B}, {"archived_at", T, kOmit}, {"archived_by_id", I, kOmit},
        {"created_at", T}, {"updated_at", T}}},
      {"cbt_schedule_banks", "schedule_banks", kLogistics, "id",
       {{"id", I}, {"schedule_id", I}, {"bank_id", I}, {"sequence", I}}},
      {"cbt_schedule_groups", "schedule_groups", kLogistics, "id", {{"id", I}, {"schedule_id", I}, {"group_id", I}}},
      {"cbt_assessment_ranges", "assessment_ranges", kLogistics, "id",
       {{"id", I}, {"bank_id", I}, {"min_score", D}, {"max_score", D}, {"result_label", S},
        {"description", S, kOmit}, {"image_path", S, kOmit}, {"created_at", T}}},
      {"cbt_exam_allocations", "exam_allocations", kLogistics, "id",
       {{"id", I}, {"event_id", I}, {"student_id", I, kOmit}, {"room_id", I}, {"session_id", I},
        {"seat_number", I}, {"exam_number", S}, {"created_at", T}, {"updated_at", T}}},
      {"cbt_exam_participants", "exam_participants", kEvaluation, "id",
       {{"id", I}, {"schedule_id", I}, {"student_id", I}, {"room_id", I, kOmit}, {"seat_number", I, kOmit},
        {"token", S, kOmit}, {"status", S}, {"violation_count", I}, {"created_at", T}}},
      {"cbt_exam_sessions", "exam_sessions", kEvaluation, "id",
       {{"id", I}, {"schedule_id", I}, {"student_id", I}, {"started_at", T, kOmit}, {"finished_at", T, kOmit},
        {"exit_mode", S, kOmit}, {"ip_address", S, kOmit}, {"device_id", S, kOmit}, {"user_agent", S, kOmit},
        {"status", S}, {"reset_count", I}, {"extra_time", I}, {"total_score", D}, {"theta", D}, {"raw_score", D},
        {"answers", J}, {"question_sequence", J}, {"created_at", T}, {"updated_at", T}}},
      {"cbt_exam_violations", "exam_violations", kEvaluation, "id",
       {{"id", I}, {"session_id", I}, {"type", S}, {"timestamp", T}}},
      {kPendingScoringsMember, "pending_scorings", kEvaluation, "session_id", {{"session_id", I}}},
  };
}
// clang-format on

}  // namespace

// Linear scan in field order. It returns the first field whose key matches, or nullptr when the
// table has no such field, so a caller must check before dereferencing. The pointer lives as long
// as the spec, which for specs from Tables is the whole program.
const Field* TableSpec::FieldOf(std::string_view key) const {
  for (const auto& f : fields)
    if (key == f.key) return &f;
  return nullptr;
}

const std::vector<TableSpec>& Tables() {
  // Built on the first call and never rebuilt. A function-local static is initialized once, even
  // with concurrent first calls, so every pointer into it from TableOf or FieldOf stays valid
  // afterwards.
  static const std::vector<TableSpec> tables = MakeTables();
  return tables;
}

// The first table whose member equals the name, or nullptr for a name not in the list. For
// example, "md_levels" finds the second entry, and a misspelt member finds nothing.
const TableSpec* TableOf(std::string_view member) {
  for (const auto& t : Tables())
    if (member == t.member) return &t;
  return nullptr;
}

// Maps a module name to its scope constant, for example "cbt_core" to kCbtCore. An empty name and
// "all" both give kAllScopes. Any name other than the six listed, including the same word in
// another case such as "Logistics", gives nullopt, so the caller can tell an unknown module from
// the full set.
std::optional<unsigned> ParseModule(std::string_view module) {
  if (module.empty() || module == "all") return kAllScopes;
  if (module == "master_data") return kMasterData;
  if (module == "cbt_core") return kCbtCore;
  if (module == "logistics") return kLogistics;
  if (module == "evaluation") return kEvaluation;
  return std::nullopt;
}

}  // namespace repository::backup
