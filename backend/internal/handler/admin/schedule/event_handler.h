#pragma once
// Exam events under /api/admin/master, behind the privilege "events":
//   GET /events, POST /events, PUT /events/:id, DELETE /events/:id,
//   PUT /events/:id/toggle-status
// Path ids are read leniently: text that is not a whole number is 0, which
// matches no row. Refusals of single-row operations answer 500 "error".

#include <memory>

#include "internal/httpx/http.h"

namespace master_data {
class PrivilegeService;
}
namespace schedule {
class EventService;
}

namespace handler::schedule {

class EventHandler {
 public:
  EventHandler(std::shared_ptr<::schedule::EventService> service,
               std::shared_ptr<::master_data::PrivilegeService> privileges);

  void Index(httpx::Context& c);
  void Create(httpx::Context& c);
  void Update(httpx::Context& c);
  void Delete(httpx::Context& c);
  void ToggleStatus(httpx::Context& c);

 private:
  bool Allowed(httpx::Context& c);

  std::shared_ptr<::schedule::EventService> service_;
  std::shared_ptr<::master_data::PrivilegeService> privileges_;
};

}  // namespace handler::schedule
