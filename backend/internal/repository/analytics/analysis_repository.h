#pragma once
// SQL of the item analysis: the finished exam sessions of a schedule and the
// schedule's title with the owner and subject of its first bank.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pqxx {
class transaction_base;
}

namespace repository::analytics {

struct FinishedSession {
  std::uint64_t id = 0;
  double total_score = 0;
  std::string answers;            // JSON text
  std::string question_sequence;  // JSON text
};
// The schedule's exam sessions with status "finished", ascending id.
std::vector<FinishedSession> FinishedSessionsOf(pqxx::transaction_base& tx, std::uint64_t schedule_id);

struct ScheduleHeading {
  std::uint64_t id = 0;
  std::string title;
  // Of the bank of the schedule's first bank link ("" when none).
  std::string subject_name;
  std::string teacher_name;
  std::string teacher_nip;
};
std::optional<ScheduleHeading> HeadingOf(pqxx::transaction_base& tx, std::uint64_t schedule_id);

}  // namespace repository::analytics
