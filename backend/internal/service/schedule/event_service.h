#pragma once
// Exam events: list, create, change by column map, switch on and off, delete.

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "internal/model/models.h"
#include "internal/model/timeutil.h"

namespace database {
class DB;
}

namespace schedule {

// The calendar date written in an RFC 3339 date-time ("2026-01-05T00:00:00+07:00"
// is 5 January), as the date columns hold it (UTC midnight); nullopt when the
// text is no RFC 3339 date-time.
std::optional<model::Time> WrittenDate(const std::string& text);

class EventService {
 public:
  explicit EventService(std::shared_ptr<database::DB> db, model::Clock clock = model::SystemClock());

  // Every event, latest start_date first.
  std::vector<model::ExamEvent> GetAll();
  // Inserts the event as it stands (is_active as sent, false included; left
  // out, the column default: active) and returns the stored row.
  model::ExamEvent Create(model::NewRow<model::ExamEvent> event);
  // Writes the named columns; another key than a column of exam_events (or
  // `id`, `created_at`) refuses the whole update. Date columns given as RFC
  // 3339 date-times store the date written.
  void Update(std::uint64_t id, const nlohmann::json& columns);
  // Refused while schedules, rooms, time slots or allocations refer to it.
  void Delete(std::uint64_t id);
  void ToggleStatus(std::uint64_t id, bool active);

 private:
  std::shared_ptr<database::DB> db_;
  model::Clock clock_;
};

}  // namespace schedule
