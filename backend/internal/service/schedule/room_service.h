#pragma once
// Exam rooms: list, create (one or many), change by column map, delete, bulk
// delete, and the room workbook (export and import).

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "internal/model/models.h"
#include "internal/model/timeutil.h"
#include "internal/service/schedule/session_service.h"

namespace database {
class DB;
}

namespace schedule {

// A workbook row the import did not write, and why.
struct RoomImportRefusal {
  std::size_t row = 0;  // spreadsheet row number
  std::string code;
  std::string reason;
};

// What an import wrote.
struct RoomImportResult {
  std::size_t created = 0;
  std::size_t updated = 0;
  std::vector<RoomImportRefusal> refused;
  nlohmann::ordered_json ToJSON() const;
};

class RoomService {
 public:
  explicit RoomService(std::shared_ptr<database::DB> db, model::Clock clock = model::SystemClock());

  // Every room with its event, by id.
  std::vector<model::Room> GetAll();
  // Inserts the room as it stands and returns the stored row. Zero values
  // take the column defaults (capacity 30, display_columns 5), except in the
  // columns the caller sent: is_active sent false stays false, left out it
  // is active.
  model::Room Create(model::NewRow<model::Room> room);
  // Inserts the rooms with one multi-row statement, each as Create does; an
  // empty list is refused.
  void BulkCreate(const std::vector<model::NewRow<model::Room>>& rooms);
  // Writes the named columns of rooms; other keys (the nested event, form
  // fields, `id`, `created_at`) are ignored.
  void Update(std::uint64_t id, const nlohmann::json& columns);
  // Refused while allocations use the room.
  void Delete(std::uint64_t id);
  // Deletes the ids no allocation uses; refuses when every id is in use.
  BulkDeleteResult BulkDelete(const std::vector<std::uint64_t>& ids);

  // The event's rooms (every room for 0) as the "Data Ruangan" workbook.
  std::string ExportExcel(std::uint64_t event_id);
  // Creates or updates the event's rooms from a workbook, matching by code.
  // Imports into one event take turns. Throws with the import's own texts
  // ("gagal membaca file excel", "file excel kosong atau tidak memiliki data",
  // "tidak ada data ruangan valid untuk diimpor") when nothing can be written.
  RoomImportResult ImportExcel(std::uint64_t event_id, std::string_view bytes);

 private:
  std::shared_ptr<database::DB> db_;
  model::Clock clock_;
};

}  // namespace schedule
