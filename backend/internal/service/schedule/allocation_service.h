#pragma once
// Seat allocation: one run seats the chosen students of an event with one of
// six strategies (seating.h) in one transaction; the reset clears an event;
// the print data feeds the browser's cards, labels, lists and layouts.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/model/models.h"
#include "internal/model/timeutil.h"

namespace database {
class DB;
}

namespace schedule {

// The body of a run.
struct AllocationGenerateRequest {
  std::uint64_t event_id = 0;
  std::vector<std::uint64_t> level_ids;
  std::vector<std::uint64_t> group_ids;
  std::vector<std::uint64_t> room_ids;
  std::string strategy;
  std::string room_prefix;
  bool use_room_prefix = false;
  std::int64_t display_columns = 0;
  std::int64_t room_capacity = 0;
  std::string seating_pattern;
};

// What a run wrote, and what staff should know of it: rooms whose seat numbers
// run past their capacity, lanes that left students without a seat.
struct AllocationResult {
  std::size_t count = 0;
  std::vector<std::string> warnings;
};

// Where a run's shuffle seed comes from: production draws from the secure
// source, tests hand in a fixed number.
using SeedSource = std::function<std::uint64_t()>;

class AllocationService {
 public:
  explicit AllocationService(std::shared_ptr<database::DB> db, SeedSource seeds = {},
                             model::Clock clock = model::SystemClock());

  // Runs one allocation; returns the allocations written and its warnings. Every
  // failure (a refusal in the run's own words, or a database error) rolls
  // the whole run back, rooms and time slots it created included. Runs and
  // resets of one event take turns on the event's row.
  AllocationResult Generate(const AllocationGenerateRequest& req);
  // Deletes every allocation of the event.
  void ResetEvent(std::uint64_t event_id);
  // Allocations of the event (0 matches nothing), filtered by room and time
  // slot when not 0, with student (class, level, program), room and time slot;
  // by room id, time slot id, seat number. An operator limited to classes
  // (user_groups) gets his classes' students only.
  std::vector<model::ExamAllocation> GetPrintData(std::uint64_t event_id, std::uint64_t room_id,
                                                  std::uint64_t session_id, std::uint64_t caller_id,
                                                  const std::string& role);

 private:
  std::shared_ptr<database::DB> db_;
  SeedSource seeds_;
  model::Clock clock_;
};

}  // namespace schedule
