#pragma once
// SQL of the exam start and the exam runner's first load: schedules and their
// class links, participants, exam sessions, settings rows, and the question
// pool of a schedule (bank links, questions, options, passages).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/model/models.h"
#include "internal/model/write.h"

namespace pqxx {
class transaction_base;
}

namespace repository::exam {

// ---- schedules, enrolment, settings ----

std::optional<model::Schedule> FindSchedule(pqxx::transaction_base& tx, std::uint64_t id);
// Whether the schedule has a class link to the class.
bool ScheduleLinksGroup(pqxx::transaction_base& tx, std::uint64_t schedule_id, std::uint64_t group_id);
bool ParticipantExists(pqxx::transaction_base& tx, std::uint64_t schedule_id, std::uint64_t student_id);
// Inserts a participant row ("not_started") unless the pair has one.
void EnsureParticipant(pqxx::transaction_base& tx, std::uint64_t schedule_id, std::uint64_t student_id);
// The student with its class (relation `group`, when it has one).
std::optional<model::Student> FindStudent(pqxx::transaction_base& tx, std::uint64_t id);
// The value of a settings row; nullopt when the row is missing.
std::optional<std::string> Setting(pqxx::transaction_base& tx, const std::string& key);

// ---- exam sessions ----

std::optional<model::ExamSession> FindSession(pqxx::transaction_base& tx, std::uint64_t id);
// Ids of the student's finished sessions of the schedule, newest id first.
std::vector<std::uint64_t> FinishedSessionIDs(pqxx::transaction_base& tx, std::uint64_t schedule_id,
                                              std::uint64_t student_id);
// extra_time of the student's running ("ongoing" or "blocked") session of the
// schedule with the lowest id; nullopt without one.
std::optional<std::int64_t> RunningSessionExtraTime(pqxx::transaction_base& tx, std::uint64_t schedule_id,
                                                    std::uint64_t student_id);
// The student's session of the schedule with the highest id.
std::optional<model::ExamSession> LatestSession(pqxx::transaction_base& tx, std::uint64_t schedule_id,
                                                std::uint64_t student_id);
// Writes exactly the named columns (and updated_at).
void UpdateSessionColumns(pqxx::transaction_base& tx, std::uint64_t id, const model::Values& columns);
// Writes question_sequence and answers in one statement; throws when no row
// was written.
void WriteDraw(pqxx::transaction_base& tx, std::uint64_t id, const std::string& sequence_json,
               const std::string& answers_json);

// ---- question pool ----

struct BankLinkRow {
  std::uint64_t bank_id = 0;
  std::string bank_type;
  std::string question_config;  // JSON text
};

struct OptionRow {
  std::uint64_t id = 0;
  std::uint64_t question_id = 0;
  std::string option_text;
  std::string pair_text;
};

struct QuestionRow {
  std::uint64_t id = 0;
  std::uint64_t bank_id = 0;
  std::uint64_t passage_id = 0;  // 0 without a passage
  std::string type;
  std::string content;
  std::string audio_path;
  std::string video_url;
  std::string image_path;
  std::vector<OptionRow> options;  // ascending id
};

struct PassageRow {
  std::uint64_t id = 0;
  std::string title;
  std::string content;
};

// The schedule's bank links with their banks, in ascending link id.
std::vector<BankLinkRow> ScheduleBankLinks(pqxx::transaction_base& tx, std::uint64_t schedule_id);
// The questions of the banks with their options, in ascending question id.
std::vector<QuestionRow> QuestionsOfBanks(pqxx::transaction_base& tx, const std::vector<std::uint64_t>& bank_ids);
// The questions with these ids (any bank), with their options, ascending id.
std::vector<QuestionRow> QuestionsByIDs(pqxx::transaction_base& tx, const std::vector<std::uint64_t>& ids);
std::vector<PassageRow> PassagesByIDs(pqxx::transaction_base& tx, const std::vector<std::uint64_t>& ids);

// The PostgreSQL array literal of ids ("{1,2,3}").
std::string IdArray(const std::vector<std::uint64_t>& ids);

}  // namespace repository::exam
