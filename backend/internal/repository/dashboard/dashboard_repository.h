#pragma once
// The statements of the staff dashboard and the server's health figures. Each
// runs inside the caller's transaction.
//
// A scope limits banks, schedules and sessions to what one teacher may see:
// banks he owns or that list him as collaborator; schedules he created or that
// draw on such a bank; sessions of those schedules that are not archived.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "internal/model/timeutil.h"

namespace pqxx {
class transaction_base;
}

namespace repository::dashboard {

struct Scope {
  bool all = true;            // administrators and operators
  std::uint64_t user_id = 0;  // the teacher when !all
};

// Exam sessions with status 'ongoing', of every schedule.
std::int64_t CountOngoingSessions(pqxx::transaction_base& tx);

struct Counts {
  std::int64_t students = 0;          // never scoped
  std::int64_t ongoing = 0;           // sessions in scope
  std::int64_t banks = 0;             // live, active banks in scope
  std::int64_t finished = 0;          // finished sessions in scope
  std::int64_t score_ranges[4] = {};  // of those: >= 85, [70, 85), [55, 70), < 55
};
Counts CountTotals(pqxx::transaction_base& tx, const Scope& scope);

struct RunningSchedule {
  std::uint64_t id = 0;
  std::string title, session_name;
  model::Time start{}, end{};
  int duration_minutes = 0;
  std::int64_t sessions = 0, ongoing = 0, finished = 0;
};
// Active, unarchived schedules in scope that run at `now` or whose dates span
// the day [day_start, day_end); the first `limit` in id order, and the number
// of them all in *total.
std::vector<RunningSchedule> RunningSchedules(pqxx::transaction_base& tx, const Scope& scope, model::Time now,
                                              model::Time day_start, model::Time day_end, int limit,
                                              std::int64_t* total);

// Per-day counts for consecutive days bounded by `bounds` (n + 1 instants for
// n days): [0] schedules created, [1] sessions finished, [2] questions created.
// result[series][day].
std::vector<std::vector<std::int64_t>> CountPerDay(pqxx::transaction_base& tx, const Scope& scope,
                                                   const std::vector<model::Time>& bounds);

// Questions per type key, in the database's order (of banks in scope, deleted
// and inactive ones included).
std::vector<std::pair<std::string, std::int64_t>> CountQuestionTypes(pqxx::transaction_base& tx, const Scope& scope);

}  // namespace repository::dashboard
