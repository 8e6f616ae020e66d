#pragma once
// SQL of remedial schedules: the candidate list and the rows a generation
// copies and inserts.

#include <cstdint>
#include <string>
#include <vector>

#include "internal/model/models.h"

namespace pqxx {
class transaction_base;
}

namespace repository::analytics {

struct RemedialCandidate {
  std::uint64_t schedule_id = 0;
  std::string title;
  std::string event_name;  // "-" without an event
  double passing_grade = 0;
  std::int64_t failed_count = 0;
  std::int64_t total_student = 0;
  std::string created_at;  // database text
};
// Schedules not archived with at least one exam session, newest first.
// `owner` other than 0: only the schedules he created or that use a bank he
// owns or shares. Non-empty `classes`: only the sessions of students of those
// classes count (and a schedule needs one of them to be listed).
std::vector<RemedialCandidate> RemedialCandidates(pqxx::transaction_base& tx, std::uint64_t owner,
                                                  const std::vector<std::uint64_t>& classes);

struct FailingSession {
  std::uint64_t session_id = 0;
  std::uint64_t student_id = 0;
};
// Finished sessions of the schedule below the passing grade, ascending id;
// with non-empty `classes` only those of students of these classes.
std::vector<FailingSession> FailingSessions(pqxx::transaction_base& tx, std::uint64_t schedule_id, double passing_grade,
                                            const std::vector<std::uint64_t>& classes);
// The banks the schedule links, in link order.
std::vector<std::uint64_t> LinkedBankIDs(pqxx::transaction_base& tx, std::uint64_t schedule_id);

// Writes the settings that a zero value on insert would have left to their
// column defaults, exactly as given.
void WriteRemedialSettings(pqxx::transaction_base& tx, const model::Schedule& s);

// Copies the bank links (bank and sequence) of one schedule to another, in link order.
void CopyBankLinks(pqxx::transaction_base& tx, std::uint64_t from_schedule, std::uint64_t to_schedule);
// Links the schedule to the distinct classes of the students (students
// without a class or that do not exist add nothing).
void LinkClassesOfStudents(pqxx::transaction_base& tx, std::uint64_t schedule_id,
                           const std::vector<std::uint64_t>& student_ids);
// Enrols the students in this order, status "not_started".
void InsertParticipants(pqxx::transaction_base& tx, std::uint64_t schedule_id,
                        const std::vector<std::uint64_t>& student_ids);

}  // namespace repository::analytics
