#pragma once
// Time slots of exam events under /api/admin/master, behind the privilege
// "events":
//   GET /events/:eventId/sessions, POST /sessions, POST /sessions/bulk-delete,
//   PUT /sessions/:id, DELETE /sessions/:id
// Path ids are read leniently (text that is not a whole number is 0).

#include <memory>

#include "internal/httpx/http.h"

namespace master_data {
class PrivilegeService;
}
namespace schedule {
class SessionService;
}

namespace handler::schedule {

class SessionHandler {
 public:
  SessionHandler(std::shared_ptr<::schedule::SessionService> service,
                 std::shared_ptr<::master_data::PrivilegeService> privileges);

  void GetByEvent(httpx::Context& c);
  void Create(httpx::Context& c);
  void BulkDelete(httpx::Context& c);
  void Update(httpx::Context& c);
  void Delete(httpx::Context& c);

 private:
  bool Allowed(httpx::Context& c);

  std::shared_ptr<::schedule::SessionService> service_;
  std::shared_ptr<::master_data::PrivilegeService> privileges_;
};

}  // namespace handler::schedule
