#pragma once
// SQL of the live answers: the one-row load of a session's live state, the
// set-wise flush of many sessions' answers, the finish, and violations.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/model/timeutil.h"

namespace pqxx {
class transaction_base;
}

namespace repository::exam {

// Everything the live state of one session needs, read in one statement.
struct LiveRow {
  std::uint64_t id = 0;
  std::uint64_t student_id = 0;
  std::uint64_t schedule_id = 0;
  std::string status;
  std::int64_t reset_count = 0;
  std::optional<model::Time> started_at;
  std::int64_t extra_time = 0;
  std::string device_id;          // the device the session is bound to; empty: none
  std::string answers;            // JSON text
  std::string question_sequence;  // JSON text
  bool has_schedule = false;
  std::int64_t duration_minutes = 0;
  bool strict_end_time = false;
  std::optional<model::Time> end_datetime;
  // Questions of the sequence whose answers name option ids (sorting and
  // matching), ascending, with their option ids, ascending.
  struct KeyedQuestion {
    std::uint64_t id = 0;
    bool matching = false;
    std::vector<std::uint64_t> options;
  };
  std::vector<KeyedQuestion> keyed_questions;
  // The epoch at which a restore last wrote the row (0: never).
  std::uint64_t restored_epoch = 0;
  // How and when the session ended (see SessionToFinish::exit_mode), or
  // "reopened": a proctor reopened it after it had ended.
  std::string exit_mode;
  std::optional<model::Time> finished_at;
};
std::optional<LiveRow> LoadLiveRow(pqxx::transaction_base& tx, std::uint64_t session_id);

// One session's answers to write, with the generation (reset_count) its copy
// was taken from.
struct AnswersToFlush {
  std::uint64_t id = 0;
  std::int64_t generation = 0;
  std::string answers;  // JSON text
};
// Writes every listed session whose row is not finished and still has the
// generation of its copy, in one statement; returns the ids written.
std::vector<std::uint64_t> FlushAnswers(pqxx::transaction_base& tx, const std::vector<AnswersToFlush>& items);

// Status and generation of a row.
struct RowState {
  std::string status;
  std::int64_t reset_count = 0;
};
std::optional<RowState> FindRowState(pqxx::transaction_base& tx, std::uint64_t session_id);

// The finish of many sessions in one statement: answers, status "finished"
// and finished_at of each row that is not finished yet, and a pending_scorings
// row for each one written. Run on its own (outside a transaction) the
// statement commits before it returns.
enum class FinishOutcome { kWritten, kAlreadyFinished, kMissing };
struct SessionToFinish {
  std::uint64_t id = 0;
  // JSON text; empty when the row already holds the session's answers
  // (the live copy was written and has not changed since): they stay.
  std::string answers;
  model::Time finished_at{};
  // How the session ended: "proctor" (a proctor's stop), "timeout" (the time
  // ran out before the device could finish), or empty (the student's own
  // finish; the column is cleared).
  std::string exit_mode;
};
// The outcome of each listed session, in the order of `items` (ids distinct).
std::vector<FinishOutcome> FinishSessions(pqxx::transaction_base& tx, const std::vector<SessionToFinish>& items);

// The device's copy taken after a proctor's stop or a time-out: writes the
// answers of a row that still ended that way and is still of the copy's
// generation, with a pending_scorings row so it is scored again; false when
// the row no longer is such a row.
bool WriteLateAnswers(pqxx::transaction_base& tx, std::uint64_t session_id, std::int64_t generation,
                      const std::string& answers);

// A new load of the session's runner: raises its runner_epoch and returns
// the new value; nullopt when the row does not exist.
std::optional<std::uint64_t> NextRunnerEpoch(pqxx::transaction_base& tx, std::uint64_t session_id);

// Inside a restore's transaction, after its records are written: every exam
// session row this transaction wrote gets an epoch above all its runner's
// loads and above every epoch its restored answers carry (restored_epoch,
// runner_epoch). Its answers count as given at that epoch at the least, so
// they are ordered after every answer a device gave before the restore, and
// the restored_epoch tells the runners loaded before it.
void StampRestoredSessions(pqxx::transaction_base& tx);

// Whether the session's schedule asks for the proctor code at the finish.
bool ScheduleRequiresLogoutCode(pqxx::transaction_base& tx, std::uint64_t schedule_id);

// ---- violations ----

void InsertViolation(pqxx::transaction_base& tx, std::uint64_t session_id, const std::string& type);
// Stores the user agent where the session has none yet.
void FillEmptyUserAgent(pqxx::transaction_base& tx, std::uint64_t session_id, const std::string& user_agent);
std::int64_t CountViolations(pqxx::transaction_base& tx, std::uint64_t session_id);
void SetSessionStatus(pqxx::transaction_base& tx, std::uint64_t session_id, const std::string& status);

}  // namespace repository::exam
