#pragma once
// The record types of the data model: one per table, 30 tables (the operators'
// class links in user_groups have no record type).
//
// Conventions of every record:
// - Members are named like their columns; the JSON key of a column is its
//   column name. Student::student_code is the exception in C++ only: its column
//   and JSON key are "student_id".
// - Nullable reference columns (and a few other nullable numbers) are
//   std::optional; any other NULL reads as "", 0 or false. Nullable times are
//   std::optional<Time>.
// - JSON columns are carried as their JSON text and written in JSON as a
//   string holding that text, never as a nested object.
// - to_json writes the columns in declaration order, then the loaded
//   relations (a single record when set, a list when not empty).
// - FromRow/Scan read a row by column name; columns the row lacks are left
//   alone, so a partial SELECT reads into a record too.
// - ToValues gives every column for Insert (write.h); Create below inserts a
//   record, applying the column defaults to zero values (except where the
//   caller chose the value), and reads back what was stored.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "internal/model/schema.h"
#include "internal/model/timeutil.h"
#include "internal/model/write.h"

// The table-level operations every record type has.
#define ZV_MODEL_RECORD(Type)                  \
  static const char* TableName();              \
  static const ::model::TableDef& Table();     \
  static Type FromRow(const ::pqxx::row& row); \
  void Scan(const ::pqxx::row& row);           \
  ::model::Values ToValues() const;

namespace model {

struct User;
struct Level;
struct Program;
struct Group;
struct Subject;
struct Student;
struct Institution;
struct AppSetting;
struct RolePermission;
struct AuditLog;
struct AiModel;
struct AiKnowledgeBase;
struct UserAiSetting;
struct UserApiKey;
struct QuestionBank;
struct QuestionBankAccess;
struct QuestionPassage;
struct Question;
struct QuestionOption;
struct AssessmentRange;
struct ExamEvent;
struct Room;
struct EventSession;
struct ExamAllocation;
struct Schedule;
struct ScheduleBank;
struct ScheduleGroup;
struct ExamParticipant;
struct ExamSession;
struct ExamViolation;

using Id = std::uint64_t;
using OptId = std::optional<std::uint64_t>;
using OptTime = std::optional<Time>;

// ---- enum values ----
namespace role {
inline constexpr const char* kAdmin = "admin";
inline constexpr const char* kGuru = "guru";
inline constexpr const char* kOperator = "operator";
}  // namespace role
namespace student_status {
inline constexpr const char* kActive = "active";
inline constexpr const char* kBlocked = "blocked";
}  // namespace student_status
namespace participant_status {
inline constexpr const char* kNotStarted = "not_started";
inline constexpr const char* kOngoing = "ongoing";
inline constexpr const char* kFinished = "finished";
inline constexpr const char* kBlocked = "blocked";
inline constexpr const char* kAbsent = "absent";
}  // namespace participant_status

// ---- people, settings, AI data and the audit log ----

struct User {
  Id id = 0;
  std::string name;
  std::string nip;
  std::string email;
  std::string password_hash;  // never in JSON
  std::string role;
  std::string avatar_url;
  bool is_active = false;
  OptTime last_login_at;
  OptTime created_at;
  OptTime updated_at;
  // Relations
  std::vector<Group> assigned_groups;  // through user_groups
  std::vector<Id> group_ids;           // no column: travels with a user in requests and answers
  ZV_MODEL_RECORD(User)
};

struct Level {
  Id id = 0;
  std::string code;
  std::string name;
  OptTime created_at;
  std::vector<Group> groups;
  std::vector<Student> students;
  ZV_MODEL_RECORD(Level)
};

struct Program {
  Id id = 0;
  std::string code;
  std::string name;
  OptTime created_at;
  std::vector<Subject> subjects;
  std::vector<Student> students;
  ZV_MODEL_RECORD(Program)
};

struct Group {
  Id id = 0;
  Id level_id = 0;
  OptId program_id;  // JSON: null when absent, always present
  std::string code;
  std::string name;
  OptTime created_at;
  std::shared_ptr<Level> level;
  std::shared_ptr<Program> program;
  std::vector<Student> students;
  ZV_MODEL_RECORD(Group)
};

struct Subject {
  Id id = 0;
  std::string code;
  std::string name;
  std::string category;
  OptId program_id;
  OptTime created_at;
  std::shared_ptr<Program> program;
  std::vector<QuestionBank> question_banks;
  ZV_MODEL_RECORD(Subject)
};

struct Student {
  Id id = 0;
  std::string student_code;  // column and JSON key "student_id": the login code
  std::string name;
  std::string password_hash;  // never in JSON
  std::string password_plain;
  OptId level_id;
  OptId group_id;
  OptId program_id;
  std::string religion;
  std::string status;
  std::string blocked_reason;
  OptTime blocked_at;
  std::string photo_path;
  std::string session_name;
  std::string room_name;
  OptTime last_activity;
  std::string current_activity;
  std::string browser_info;
  OptTime created_at;
  OptTime updated_at;
  std::shared_ptr<Level> level;
  std::shared_ptr<Group> group;
  std::shared_ptr<Program> program;
  ZV_MODEL_RECORD(Student)
};

struct Institution {
  Id id = 0;
  std::string name;
  std::string npsn;
  std::string address;
  std::string city;
  std::string postal_code;
  std::string contact;
  std::string email;
  std::string website;
  std::string leader_title;
  std::string leader_name;
  std::string leader_nip;
  std::string signature_path;
  std::string logo_path;
  std::string left_logo_path;
  std::string header;  // letterhead as JSON text
  OptTime updated_at;
  ZV_MODEL_RECORD(Institution)
};

// Placeholder name of the head of school in a new installation.
inline constexpr const char* kDefaultLeaderName = "Nama Kepala Sekolah";

struct AppSetting {
  Id id = 0;
  std::string key;
  std::string value;
  std::string type;
  std::string group;
  std::string label;
  OptTime created_at;
  OptTime updated_at;
  ZV_MODEL_RECORD(AppSetting)
};

struct RolePermission {
  Id id = 0;
  std::string role;
  std::string config;  // JSON object text: privilege key -> bool
  OptTime updated_at;
  ZV_MODEL_RECORD(RolePermission)
};

struct AuditLog {
  Id id = 0;
  OptId user_id;
  OptId student_id;
  std::string action;
  std::string resource_type;
  OptId resource_id;
  std::string details;  // JSON object text
  std::string ip_address;
  OptTime created_at;
  std::shared_ptr<User> user;
  std::shared_ptr<Student> student;
  ZV_MODEL_RECORD(AuditLog)
};

struct AiModel {
  Id id = 0;
  std::string provider;
  std::string code;
  std::string name;
  bool is_active = false;
  OptTime created_at;
  OptTime updated_at;
  ZV_MODEL_RECORD(AiModel)
};

struct AiKnowledgeBase {
  Id id = 0;
  std::string category;
  std::string title;
  std::string content;
  std::string keywords;
  std::string page_tags;
  bool is_active = false;
  OptTime created_at;
  OptTime updated_at;
  ZV_MODEL_RECORD(AiKnowledgeBase)
};

struct UserAiSetting {
  Id user_id = 0;  // primary key
  std::string active_model_ids;
  OptTime created_at;
  OptTime updated_at;
  ZV_MODEL_RECORD(UserAiSetting)
};

struct UserApiKey {
  Id id = 0;
  Id user_id = 0;
  std::string provider;
  std::string api_key;  // encrypted
  OptTime created_at;
  OptTime updated_at;
  ZV_MODEL_RECORD(UserApiKey)
};

// ---- question banks ----

struct QuestionBank {
  Id id = 0;
  Id owner_id = 0;
  OptId subject_id;
  std::string code;
  std::string title;
  std::string slug;
  std::int64_t total_questions = 0;
  double total_score = 0;
  double passing_grade = 0;
  std::string complex_scoring_mode;
  std::string bank_type;
  std::string question_config;  // JSON text
  bool is_active = false;
  OptTime created_at;
  OptTime updated_at;
  OptTime deleted_at;
  std::shared_ptr<User> owner;
  std::shared_ptr<Subject> subject;
  std::vector<Question> questions;
  std::vector<QuestionPassage> question_passages;
  std::vector<AssessmentRange> assessment_ranges;
  std::vector<ScheduleBank> schedules;
  std::vector<QuestionBankAccess> accesses;
  ZV_MODEL_RECORD(QuestionBank)
};

struct QuestionBankAccess {
  Id id = 0;
  Id bank_id = 0;
  Id user_id = 0;
  std::string access_level;
  OptTime created_at;
  std::shared_ptr<QuestionBank> bank;
  std::shared_ptr<User> user;
  ZV_MODEL_RECORD(QuestionBankAccess)
};

struct QuestionPassage {
  Id id = 0;
  Id bank_id = 0;
  std::string title;
  std::string content;
  OptTime created_at;
  OptTime updated_at;
  std::shared_ptr<QuestionBank> bank;
  std::vector<Question> questions;
  ZV_MODEL_RECORD(QuestionPassage)
};

struct Question {
  Id id = 0;
  Id bank_id = 0;
  OptId passage_id;
  std::string type;
  std::string content;
  std::string audio_path;
  std::string video_url;
  std::string image_path;
  double weight = 0;
  std::string explanation;
  std::string answer_key;  // JSON list text
  std::string chapter;
  std::string material;
  std::string difficulty_level;
  OptTime created_at;
  OptTime updated_at;
  std::shared_ptr<QuestionBank> bank;
  std::shared_ptr<QuestionPassage> passage;
  std::vector<QuestionOption> options;
  ZV_MODEL_RECORD(Question)
};

struct QuestionOption {
  Id id = 0;
  Id question_id = 0;
  std::string option_text;
  std::string option_image;
  std::string pair_text;
  bool is_correct = false;
  double score = 0;
  OptTime created_at;
  OptTime updated_at;
  std::shared_ptr<Question> question;
  ZV_MODEL_RECORD(QuestionOption)
};

struct AssessmentRange {
  Id id = 0;
  Id bank_id = 0;
  double min_score = 0;
  double max_score = 0;
  std::string result_label;
  std::string description;
  std::string image_path;
  OptTime created_at;
  std::shared_ptr<QuestionBank> bank;
  ZV_MODEL_RECORD(AssessmentRange)
};

// ---- events, rooms and seating ----

struct ExamEvent {
  Id id = 0;
  std::string name;
  std::string code;
  Time start_date{};  // a date: UTC midnight
  Time end_date{};    // a date: UTC midnight
  bool is_active = false;
  OptTime created_at;
  OptTime updated_at;
  std::vector<Schedule> schedules;
  std::vector<Room> rooms;
  std::vector<EventSession> sessions;
  std::vector<ExamAllocation> allocations;
  ZV_MODEL_RECORD(ExamEvent)
};

struct Room {
  Id id = 0;
  OptId event_id;
  std::string name;
  std::string code;
  std::int64_t capacity = 0;
  std::int64_t display_columns = 0;
  std::string ip_range;
  bool is_active = false;
  std::string description;
  OptTime created_at;
  OptTime updated_at;
  std::shared_ptr<ExamEvent> event;
  std::vector<ExamParticipant> participants;
  ZV_MODEL_RECORD(Room)
};

struct EventSession {
  Id id = 0;
  Id event_id = 0;
  std::string name;
  std::string start_time;  // time of day as text
  std::string end_time;
  bool is_active = false;
  OptTime created_at;
  OptTime updated_at;
  std::shared_ptr<ExamEvent> event;
  std::vector<ExamAllocation> allocations;
  ZV_MODEL_RECORD(EventSession)
};

struct ExamAllocation {
  Id id = 0;
  Id event_id = 0;
  OptId student_id;
  Id room_id = 0;
  Id session_id = 0;
  std::int64_t seat_number = 0;
  std::string exam_number;
  OptTime created_at;
  OptTime updated_at;
  std::shared_ptr<ExamEvent> event;
  std::shared_ptr<Student> student;
  std::shared_ptr<Room> room;
  std::shared_ptr<EventSession> session;
  ZV_MODEL_RECORD(ExamAllocation)
};

// ---- schedules and exam sessions ----

struct Schedule {
  Id id = 0;
  OptId event_id;
  std::string title;
  Time start_datetime{};
  Time end_datetime{};
  std::int64_t duration_minutes = 0;
  std::int64_t min_duration_minutes = 0;
  bool random_questions = false;
  bool random_options = false;
  bool show_result = false;
  bool show_explanation = false;
  std::string type_order;  // JSON list text
  bool use_token = false;
  bool prevent_cheating = false;
  bool require_logout_code = false;
  std::string target_type;
  bool strict_end_time = false;
  bool must_answer_all = false;
  std::int64_t max_attempts = 0;
  double passing_grade = 0;
  std::string session_name;
  std::string target_religion;
  std::string scoring_system;
  std::string irt_scale;
  std::string irt_report;         // JSON text
  std::string diagnostic_report;  // JSON text
  std::string voided_questions;   // JSON list text
  OptId created_by_id;
  bool is_active = false;
  bool is_archived = false;
  OptTime archived_at;
  OptId archived_by_id;
  OptTime created_at;
  OptTime updated_at;
  std::shared_ptr<ExamEvent> event;
  std::shared_ptr<User> created_by;
  std::shared_ptr<User> archived_by;
  std::vector<ScheduleBank> schedule_banks;
  std::vector<ScheduleGroup> schedule_groups;
  std::vector<ExamParticipant> participants;
  std::vector<ExamSession> sessions;
  ZV_MODEL_RECORD(Schedule)
};

struct ScheduleBank {
  Id id = 0;
  Id schedule_id = 0;
  Id bank_id = 0;
  std::int64_t sequence = 0;
  std::shared_ptr<Schedule> schedule;
  std::shared_ptr<QuestionBank> bank;
  ZV_MODEL_RECORD(ScheduleBank)
};

struct ScheduleGroup {
  Id id = 0;
  Id schedule_id = 0;
  Id group_id = 0;
  std::shared_ptr<Schedule> schedule;
  std::shared_ptr<Group> group;
  ZV_MODEL_RECORD(ScheduleGroup)
};

struct ExamParticipant {
  Id id = 0;
  Id schedule_id = 0;
  Id student_id = 0;
  OptId room_id;
  std::optional<std::int64_t> seat_number;
  std::string token;
  std::string status;
  std::int64_t violation_count = 0;
  OptTime created_at;
  std::shared_ptr<Schedule> schedule;
  std::shared_ptr<Student> student;
  std::shared_ptr<Room> room;
  ZV_MODEL_RECORD(ExamParticipant)
};

struct ExamSession {
  Id id = 0;
  Id schedule_id = 0;
  Id student_id = 0;
  OptTime started_at;
  OptTime finished_at;
  std::string exit_mode;
  std::string ip_address;
  std::string device_id;
  std::string user_agent;
  std::string status;
  std::int64_t reset_count = 0;
  std::int64_t extra_time = 0;
  double total_score = 0;
  double theta = 0;
  double raw_score = 0;
  std::string answers;            // JSON object text
  std::string question_sequence;  // JSON list text
  // The runner's loads of the session so far: each load's answers are
  // ordered after those of the loads before it (live_sessions.h).
  std::int64_t runner_epoch = 0;
  // The epoch at which a restore last wrote the session (0: never).
  std::int64_t restored_epoch = 0;
  OptTime created_at;
  OptTime updated_at;
  std::shared_ptr<Schedule> schedule;
  std::shared_ptr<Student> student;
  ZV_MODEL_RECORD(ExamSession)
};

struct ExamViolation {
  Id id = 0;
  Id session_id = 0;
  std::string type;
  OptTime timestamp;  // set at insert
  std::shared_ptr<ExamSession> session;
  ZV_MODEL_RECORD(ExamViolation)
};

// ---- JSON forms ----
void to_json(nlohmann::ordered_json& j, const User& v);
void to_json(nlohmann::ordered_json& j, const Level& v);
void to_json(nlohmann::ordered_json& j, const Program& v);
void to_json(nlohmann::ordered_json& j, const Group& v);
void to_json(nlohmann::ordered_json& j, const Subject& v);
void to_json(nlohmann::ordered_json& j, const Student& v);
void to_json(nlohmann::ordered_json& j, const Institution& v);
void to_json(nlohmann::ordered_json& j, const AppSetting& v);
void to_json(nlohmann::ordered_json& j, const RolePermission& v);
void to_json(nlohmann::ordered_json& j, const AuditLog& v);
void to_json(nlohmann::ordered_json& j, const AiModel& v);
void to_json(nlohmann::ordered_json& j, const AiKnowledgeBase& v);
void to_json(nlohmann::ordered_json& j, const UserAiSetting& v);
void to_json(nlohmann::ordered_json& j, const UserApiKey& v);
void to_json(nlohmann::ordered_json& j, const QuestionBank& v);
void to_json(nlohmann::ordered_json& j, const QuestionBankAccess& v);
void to_json(nlohmann::ordered_json& j, const QuestionPassage& v);
void to_json(nlohmann::ordered_json& j, const Question& v);
void to_json(nlohmann::ordered_json& j, const QuestionOption& v);
void to_json(nlohmann::ordered_json& j, const AssessmentRange& v);
void to_json(nlohmann::ordered_json& j, const ExamEvent& v);
void to_json(nlohmann::ordered_json& j, const Room& v);
void to_json(nlohmann::ordered_json& j, const EventSession& v);
void to_json(nlohmann::ordered_json& j, const ExamAllocation& v);
void to_json(nlohmann::ordered_json& j, const Schedule& v);
void to_json(nlohmann::ordered_json& j, const ScheduleBank& v);
void to_json(nlohmann::ordered_json& j, const ScheduleGroup& v);
void to_json(nlohmann::ordered_json& j, const ExamParticipant& v);
void to_json(nlohmann::ordered_json& j, const ExamSession& v);
void to_json(nlohmann::ordered_json& j, const ExamViolation& v);

// ---- record-level writes ----

// A record to insert and the columns whose values its caller chose: stored
// as given, zero included (InsertOptions::sent).
template <class R>
struct NewRow {
  R rec;
  SentColumns sent;
};

// Inserts rec (zero values take column defaults, except in the columns the
// caller chose, opts.sent; created/updated stamps are set) and reads the stored row back into rec's columns (relations
// are kept). Returns false when opts.on_conflict skipped the row.
template <class R>
bool Create(pqxx::transaction_base& tx, R& rec, const InsertOptions& opts = {}) {
  return InsertReturning(tx, R::Table(), rec.ToValues(), opts, [&rec](const pqxx::row& row) { rec.Scan(row); });
}

// Writes the named columns of rec (and updated_at) to its row. Returns the
// number of rows changed.
template <class R>
std::size_t UpdateColumns(pqxx::transaction_base& tx, const R& rec, std::initializer_list<const char*> columns,
                          const Clock& clock = {}) {
  Values all = rec.ToValues();
  Values picked;
  for (const char* c : columns) {
    auto it = all.find(c);
    if (it == all.end()) throw std::invalid_argument(std::string("unknown column ") + R::TableName() + "." + c);
    picked.emplace(it->first, it->second);
  }
  const auto pk = R::Table().PrimaryKey();
  std::uint64_t key = 0;
  if (pk.size() == 1) key = std::stoull(all.at(pk[0]).text().value_or("0"));
  return Update(tx, R::Table(), key, picked, clock);
}

}  // namespace model
