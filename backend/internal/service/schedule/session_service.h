#pragma once
// Time slots of an exam event (event_sessions): list, create, change by column
// map, delete and bulk delete. Inside one event no two time slots share a
// name, letter case ignored.

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "internal/model/models.h"
#include "internal/model/timeutil.h"

namespace database {
class DB;
}

namespace schedule {

// Start and end times as stored: trimmed, and HH:MM (five characters) as HH:MM:SS.
std::string NormalizeSlotTime(const std::string& text);

// What a bulk deletion did: the number counted as deleted and, when some ids
// were skipped, the sentence that says so (empty otherwise).
struct BulkDeleteResult {
  std::size_t deleted_count = 0;
  std::string warning;
};

class SessionService {
 public:
  explicit SessionService(std::shared_ptr<database::DB> db, model::Clock clock = model::SystemClock());

  // The event's time slots by start_time as text, then id.
  std::vector<model::EventSession> GetByEventID(std::uint64_t event_id);
  // Trims the name and times, refuses an empty or taken name, inserts and
  // returns the stored row (is_active as sent, false included; left out, the
  // column default: active).
  model::EventSession Create(model::NewRow<model::EventSession> slot);
  // Writes the named columns; a name is trimmed and checked against the
  // event's other time slots, times are normalised. Another key than a column
  // of event_sessions (or `id`, `created_at`) refuses the whole update.
  void Update(std::uint64_t id, nlohmann::json columns);
  // Refused while allocations use the time slot.
  void Delete(std::uint64_t id);
  // Deletes the ids no allocation uses; refuses when every id is in use.
  BulkDeleteResult BulkDelete(const std::vector<std::uint64_t>& ids);

 private:
  std::shared_ptr<database::DB> db_;
  model::Clock clock_;
};

}  // namespace schedule
