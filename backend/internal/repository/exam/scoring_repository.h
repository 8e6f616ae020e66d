#pragma once
// SQL of classical scoring: the exam sessions to score (locked), the voided
// questions of their schedules, the questions with options and bank mode, the
// written totals, and the table of finished sessions still waiting for their
// scoring.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "internal/service/exam/scoring_rules.h"

namespace pqxx {
class transaction_base;
}

namespace repository::exam {

// What scoring reads of one exam session.
struct SessionToScore {
  std::uint64_t id = 0;
  std::uint64_t schedule_id = 0;
  std::string status;
  std::string answers;            // JSON text
  std::string question_sequence;  // JSON text
};

// The listed sessions, locked (FOR UPDATE) until the transaction ends, in
// ascending id. Ids that name no session are left out.
std::vector<SessionToScore> LockSessionsForScoring(pqxx::transaction_base& tx, const std::vector<std::uint64_t>& ids);

// What scoring reads of a schedule.
struct ScheduleScoring {
  std::uint64_t id = 0;
  std::string scoring_system;
  std::string voided_questions;  // JSON text
};
std::map<std::uint64_t, ScheduleScoring> SchedulesForScoring(pqxx::transaction_base& tx,
                                                             const std::vector<std::uint64_t>& ids);

// The listed questions with their options (ascending option id), their bank's
// complex scoring mode, and matching rows in "left :: right" form split.
::exam::QuestionMap QuestionsForScoring(pqxx::transaction_base& tx, const std::vector<std::uint64_t>& ids);

// One scored session to write.
struct ScoredSession {
  std::uint64_t id = 0;
  double total_score = 0;
  std::string answers;  // JSON text
};
// Writes total_score and answers of every listed session in one statement.
void WriteScores(pqxx::transaction_base& tx, const std::vector<ScoredSession>& scored);

// ---- pending scorings ----

// The finished sessions of a schedule, ascending id, each queued in
// pending_scorings by the same statement: a rescoring cut short leaves the
// rest of its work there for the scoring pool.
std::vector<std::uint64_t> QueueFinishedSessionsOf(pqxx::transaction_base& tx, std::uint64_t schedule_id);

// The finish adds the rows (FinishSessions in answers_repository.h).
void RemovePendingScorings(pqxx::transaction_base& tx, const std::vector<std::uint64_t>& session_ids);
// Every session still waiting, oldest first.
std::vector<std::uint64_t> PendingScorings(pqxx::transaction_base& tx);

}  // namespace repository::exam
