#pragma once
// Exam schedules: create, update, switch on and off, archive, restore, delete,
// duplicate, the enrolment of participants, the list with its statistics, one
// schedule, the form choices, the questions a schedule draws on, voiding and
// restoring questions, and rescoring.
//
// Who sees what. Administrators and operators reach every schedule. Any other
// staff role (in practice "guru") reaches the schedules he created and those
// that use a bank he owns or collaborates on: the list and the statistics count
// only those, and every operation on one schedule answers a schedule outside
// that rule as missing (service::NotFound "Jadwal tidak ditemukan"), changing
// nothing; bulk operations pass over such ids.
//
// Banks a schedule links must be within the caller's reach (bank::CanAccessBank):
// all banks of a create, the banks an update adds, every bank a duplicate
// copies. A refusal is service::Forbidden; a missing or deleted bank fails like
// a missing reference.
//
// Participants. Enrolment is one insert-from-select per call that leaves an
// existing (schedule, student) pair as it is. An update rebuilds the list from
// the new targets but keeps every participant whose student already has an exam
// session of the schedule.
//
// Rescoring. Voiding or restoring a question commits the new list first and then
// calls the Rescorer handed in at construction; a rescoring failure is reported
// beside the success, never instead of it.
//
// Failures the user reads are service::Error (errors.h); every other exception
// is a database or program fault. Rule refusals are service::Refused, missing
// records of the lifecycle operations std::runtime_error("record not found").

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/model/models.h"
#include "internal/model/timeutil.h"
#include "internal/service/exam/exam_records.h"

namespace database {
class DB;
}

namespace schedule {

// Rescoring of every finished exam session of a schedule; returns the number of
// exam sessions rescored and throws on failure.
using Rescorer = std::function<std::int64_t(std::uint64_t schedule_id)>;

// A rescorer that scores nothing and reports 0.
Rescorer NoRescoring();

inline constexpr const char* kScheduleNotFound = "Jadwal tidak ditemukan";
inline constexpr const char* kBankRefused = "Anda tidak memiliki akses ke bank soal ini";
inline constexpr const char* kMissingReference =
    "Data referensi yang dipilih tidak valid atau tidak ditemukan di sistem.";

struct Caller {
  std::uint64_t id = 0;
  std::string role;
};

// The nine rule flags as a create or update is sent them. Absent (nullopt) is
// not false: a create takes the column default (true for random_questions,
// random_options, prevent_cheating and must_answer_all, else false), an
// update writes false.
struct ScheduleFlags {
  std::optional<bool> random_questions;
  std::optional<bool> random_options;
  std::optional<bool> show_result;
  std::optional<bool> show_explanation;
  std::optional<bool> use_token;
  std::optional<bool> prevent_cheating;
  std::optional<bool> require_logout_code;
  std::optional<bool> strict_end_time;
  std::optional<bool> must_answer_all;
};

// The body of create and update.
struct ScheduleInput : ScheduleFlags {
  std::optional<std::uint64_t> event_id;
  std::string title;
  model::Time start_datetime{};
  model::Time end_datetime{};
  std::int64_t duration_minutes = 0;
  std::int64_t min_duration_minutes = 0;
  std::string session_name;
  std::string type_order;  // JSON list text
  std::int64_t max_attempts = 0;
  double passing_grade = 0;
  std::string target_religion;
  std::string scoring_system;
  std::string irt_scale;
  std::string target_type;
  std::vector<std::uint64_t> bank_ids;
  std::vector<std::uint64_t> group_ids;
  std::vector<std::uint64_t> student_ids;
};

struct ListFilter {
  std::string search;
  std::uint64_t event_id = 0;
  bool is_archived = false;
  std::int64_t page = 0;
  std::int64_t per_page = 0;
};

struct Stats {
  std::int64_t total = 0, active = 0, archived = 0, ongoing = 0, upcoming = 0, past = 0;
  nlohmann::ordered_json ToJSON() const;
};

// The active students of a schedule's classes that its target religion
// leaves out, by why: another of the six religions, no religion, or a
// religion none of the six (a spelling the server does not read).
struct LeftOut {
  std::int64_t other_religion = 0;
  std::int64_t no_religion = 0;
  std::int64_t unknown_religion = 0;
  std::vector<std::string> unknown;  // those religions as written, at most five
  std::int64_t Total() const { return other_religion + no_religion + unknown_religion; }
  nlohmann::ordered_json ToJSON() const;
};

struct Page {
  std::vector<model::Schedule> schedules;
  std::int64_t total = 0;
  // Per schedule id, for the schedules whose target religion leaves someone out.
  std::map<std::uint64_t, LeftOut> left_out;
};

struct FormData {
  struct Bank {
    std::uint64_t id = 0;
    std::string title, code, subject_name;
    std::int64_t total_questions = 0;
    double passing_grade = 0;
  };
  struct Group {
    std::uint64_t id = 0;
    std::string name, code, level_name;
  };
  struct Event {
    std::uint64_t id = 0;
    std::string name, code;
  };
  std::vector<Bank> banks;
  std::vector<Group> groups;
  std::vector<Event> events;
  std::string server_timezone;
  nlohmann::ordered_json ToJSON() const;
};

// The first `max_bytes` bytes of text, stepped back to a whole UTF-8 character.
std::string CutUtf8(const std::string& text, std::size_t max_bytes);

class ScheduleService {
 public:
  // configured_timezone: DB_TIMEZONE as configured (the form data names the zone
  // actually in effect).
  ScheduleService(std::shared_ptr<database::DB> db, Rescorer rescorer, std::string configured_timezone = "",
                  model::Clock clock = model::SystemClock());

  // Told of a schedule's times as each update stored them, after its commit,
  // so that sessions running in memory keep their deadline by them. Set once
  // while wiring.
  using TimesSaved = std::function<void(std::uint64_t schedule_id, std::int64_t duration_minutes, bool strict_end_time,
                                        model::Time end_datetime)>;
  void OnTimesSaved(TimesSaved f) { times_saved_ = std::move(f); }

  // ---- lifecycle ----
  model::Schedule Create(const Caller& caller, const ScheduleInput& in);
  void Update(const Caller& caller, std::uint64_t id, const ScheduleInput& in);
  void ToggleActive(const Caller& caller, std::uint64_t id, bool active);
  void Archive(const Caller& caller, std::uint64_t id);
  void Restore(const Caller& caller, std::uint64_t id);
  std::int64_t BulkArchive(const Caller& caller, const std::vector<std::uint64_t>& ids);
  std::int64_t BulkRestore(const Caller& caller, const std::vector<std::uint64_t>& ids);
  void Delete(const Caller& caller, std::uint64_t id, bool force);
  // All listed schedules or none: the first refusal (in list order) rolls
  // everything back. Returns the number of schedules deleted.
  std::int64_t BulkDelete(const Caller& caller, const std::vector<std::uint64_t>& ids, bool force);
  model::Schedule Duplicate(const Caller& caller, std::uint64_t id);

  // ---- queries ----
  Stats GetStats(const Caller& caller);
  Page GetPaginated(const Caller& caller, const ListFilter& filter);
  model::Schedule GetByID(const Caller& caller, std::uint64_t id);
  FormData GetFormData(const Caller& caller);
  std::vector<model::Question> GetScheduleQuestions(const Caller& caller, std::uint64_t id);

  // ---- voiding and rescoring ----
  struct VoidOutcome {
    exam::VoidedQuestionItem item;
    std::optional<std::string> rescore_error;  // set when the list changed but rescoring failed
  };
  VoidOutcome VoidQuestion(const Caller& caller, std::uint64_t id, std::uint64_t question_id, const std::string& policy,
                           const std::string& reason);
  // Returns the rescoring failure, if any.
  std::optional<std::string> UnvoidQuestion(const Caller& caller, std::uint64_t id, std::uint64_t question_id);
  std::int64_t RecalculateScores(const Caller& caller, std::uint64_t id);

 private:
  std::optional<std::string> Rescore(std::uint64_t id);

  std::shared_ptr<database::DB> db_;
  Rescorer rescorer_;
  std::string configured_timezone_;
  model::Clock clock_;
  TimesSaved times_saved_;
};

}  // namespace schedule
