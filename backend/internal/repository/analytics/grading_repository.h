#pragma once
// SQL of essay grading: the schedules with essay questions, who may grade a
// schedule, and the finished exam sessions of a schedule with their students.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/model/models.h"

namespace pqxx {
class transaction_base;
}

namespace repository::analytics {

// Schedules that are not archived and whose pool (a mixed bank by its parent
// banks) holds an essay question, newest first. With a user id, only those
// the user created or whose linked banks he owns or shares.
std::vector<model::Schedule> SchedulesWithEssays(pqxx::transaction_base& tx, std::optional<std::uint64_t> user_id);

// Whether the schedule is not archived and the user created it, or owns or
// shares one of its linked banks.
bool MayGrade(pqxx::transaction_base& tx, std::uint64_t schedule_id, std::uint64_t user_id);

struct GradingSession {
  std::uint64_t id = 0;
  std::string student_name;
  std::string student_code;
  std::string answers;  // JSON text
};
// The schedule's finished exam sessions, ascending id. Non-empty `classes`:
// only those of students of these classes.
std::vector<GradingSession> FinishedSessionsWithStudents(pqxx::transaction_base& tx, std::uint64_t schedule_id,
                                                         const std::vector<std::uint64_t>& classes);

}  // namespace repository::analytics
