#pragma once
// Exam rooms and the room workbook under /api/admin/master, behind the
// privilege "events":
//   GET /rooms, GET /rooms/export, POST /rooms, POST /rooms/bulk,
//   POST /rooms/bulk-delete, POST /rooms/import, PUT /rooms/:id,
//   DELETE /rooms/:id
// Path ids are read leniently (text that is not a whole number is 0).

#include <memory>

#include "internal/httpx/http.h"

namespace master_data {
class PrivilegeService;
}
namespace schedule {
class RoomService;
}

namespace handler::schedule {

class RoomHandler {
 public:
  RoomHandler(std::shared_ptr<::schedule::RoomService> service,
              std::shared_ptr<::master_data::PrivilegeService> privileges);

  void Index(httpx::Context& c);
  void ExportExcel(httpx::Context& c);
  void Create(httpx::Context& c);
  void BulkCreate(httpx::Context& c);
  void BulkDelete(httpx::Context& c);
  void ImportExcel(httpx::Context& c);
  void Update(httpx::Context& c);
  void Delete(httpx::Context& c);

 private:
  bool Allowed(httpx::Context& c);

  std::shared_ptr<::schedule::RoomService> service_;
  std::shared_ptr<::master_data::PrivilegeService> privileges_;
};

}  // namespace handler::schedule
