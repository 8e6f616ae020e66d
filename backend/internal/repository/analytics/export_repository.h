#pragma once
// The reads of the results workbook that the results list does not make.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/model/timeutil.h"

namespace pqxx {
class transaction_base;
}

namespace repository::analytics {

// One exam session of the workbook, with its student and class.
struct ExportSessionRow {
  std::uint64_t session_id = 0;
  bool has_student = false;
  std::string student_code;
  std::string student_name;
  std::string group_name;             // "" without a class
  std::optional<double> total_score;  // none while the session runs
  std::string status;
  std::optional<model::Time> started_at;
  std::optional<model::Time> finished_at;
  std::string answers;            // JSON text
  std::string question_sequence;  // JSON text
};

// Every exam session of the schedule in the order of the results list:
// highest total first (a running session as 0), then the earlier finish (no
// finish last), then id.
// Non-empty `classes`: only the sessions of students of those classes.
std::vector<ExportSessionRow> ExportSessions(pqxx::transaction_base& tx, std::uint64_t schedule_id,
                                             const std::vector<std::uint64_t>& classes);

// The titles of the schedule's linked banks that exist, in link order.
std::vector<std::string> LinkedBankTitles(pqxx::transaction_base& tx, std::uint64_t schedule_id);

}  // namespace repository::analytics
