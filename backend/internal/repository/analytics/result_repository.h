#pragma once
// SQL of the results list and the session review.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/repository/page.h"

namespace pqxx {
class transaction_base;
}

namespace repository::analytics {

// Where a row stands in the order of the results list, as the database
// writes its keys: the next page starts after it.
struct ResultKey {
  std::string negated_score;  // -total, as text that reads back exactly
  bool unfinished = false;
  std::string finished_at;  // "-infinity" when unfinished
  std::uint64_t session_id = 0;
};

// One exam session of the results list, with its student and class.
struct ResultRow {
  std::uint64_t session_id = 0;
  bool has_student = false;
  std::string student_name;
  std::string student_code;
  std::string group_name;             // "" without a class
  std::optional<double> total_score;  // none while the session runs
  std::string status;
  ResultKey key;
};

// Every exam session of the schedule, whatever its status: highest total
// first (a running session, which shows no total, as 0), then the earlier
// finish (sessions without a finish time after those with one), then
// ascending session id. Non-empty `classes`: only the sessions of students of
// those classes. A page of them after `after` (from the first without it),
// bounded as repository/page.h says.
Page<ResultRow> ResultsOf(pqxx::transaction_base& tx, std::uint64_t schedule_id,
                          const std::vector<std::uint64_t>& classes, const std::optional<ResultKey>& after,
                          PageBound bound);

// What the review reads of one exam session.
struct ReviewRow {
  std::uint64_t session_id = 0;
  std::uint64_t schedule_id = 0;
  std::string student_name;
  std::string student_code;
  std::optional<double> total_score;  // none while the session runs
  std::string start_time;             // "2006-01-02 15:04:05" in the server's zone, "" when unset
  std::string end_time;
  std::int64_t duration = 0;      // the schedule's duration_minutes, 0 without a schedule
  std::string answers;            // JSON text
  std::string question_sequence;  // JSON text
  std::string voided_questions;   // the schedule's, JSON text
};
std::optional<ReviewRow> ReviewOf(pqxx::transaction_base& tx, std::uint64_t session_id);

}  // namespace repository::analytics
