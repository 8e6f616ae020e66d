#pragma once
// SQL of the item response theory engine: the schedule's settings, its
// finished exam sessions, the written scores and the stored report.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pqxx {
class transaction_base;
}

namespace repository::exam {

struct IrtSchedule {
  std::uint64_t id = 0;
  std::string scoring_system;
  std::string irt_scale;
  std::string voided_questions;  // JSON text
};
std::optional<IrtSchedule> FindIrtSchedule(pqxx::transaction_base& tx, std::uint64_t schedule_id);

struct IrtTakerRow {
  std::uint64_t id = 0;
  std::string answers;            // JSON text
  std::string question_sequence;  // JSON text
};
// The schedule's exam sessions with status "finished", ascending id.
std::vector<IrtTakerRow> FinishedTakers(pqxx::transaction_base& tx, std::uint64_t schedule_id);

struct IrtScoreRow {
  std::uint64_t id = 0;
  double total_score = 0;  // two decimals
  double theta = 0;        // four decimals
  double raw_score = 0;    // two decimals
};
// Writes total_score, theta and raw_score of the listed sessions that are
// still finished, in one statement. Returns the number of rows written.
std::size_t WriteIrtScores(pqxx::transaction_base& tx, const std::vector<IrtScoreRow>& rows);

// Replaces the schedule's irt_report.
void WriteIrtReport(pqxx::transaction_base& tx, std::uint64_t schedule_id, const std::string& report_json);

}  // namespace repository::exam
