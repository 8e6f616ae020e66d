#pragma once
// The statements behind the exam diagnostics and the AI remedial exam: the
// figures of a schedule's finished sessions, computed in the database so a
// schedule of a thousand sessions costs one pass, and the rows the remedial
// exam inserts. Each runs inside the caller's transaction.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "internal/model/models.h"
#include "internal/model/timeutil.h"

namespace pqxx {
class transaction_base;
}

namespace repository::diagnostic {

// A schedule as the diagnostics read it, with the first bank link's owner
// and subject (the link with the lowest sequence, then id).
struct ScheduleHead {
  std::uint64_t id = 0;
  std::string title;
  double passing_grade = 0;
  bool is_archived = false;
  std::string diagnostic_report;
  std::optional<std::uint64_t> first_bank_subject_id;
  std::string teacher_name, teacher_nip, subject_name;
};
std::optional<ScheduleHead> FindScheduleHead(pqxx::transaction_base& tx, std::uint64_t schedule_id);

struct SessionFigures {
  std::int64_t finished = 0, passed = 0;
  double sum = 0, highest = 0, lowest = 0;
};
// Over the finished sessions: count, sum, highest and lowest total score,
// and how many reached the passing grade.
SessionFigures FinishedFigures(pqxx::transaction_base& tx, std::uint64_t schedule_id, double passing_grade);

// Per question: the finished sessions whose answer holds score_obtained above 0.
std::map<std::uint64_t, std::int64_t> CorrectCounts(pqxx::transaction_base& tx, std::uint64_t schedule_id);

struct PoolQuestion {
  std::uint64_t id = 0;
  std::string type, content;
};
// The distinct questions of the banks linked to the schedule, by id.
std::vector<PoolQuestion> PoolQuestions(pqxx::transaction_base& tx, std::uint64_t schedule_id);

void StoreReport(pqxx::transaction_base& tx, std::uint64_t schedule_id, const std::string& report,
                 const model::Clock& clock);

// A bank link of the new schedule.
void LinkBank(pqxx::transaction_base& tx, std::uint64_t schedule_id, std::uint64_t bank_id, int sequence);

}  // namespace repository::diagnostic
