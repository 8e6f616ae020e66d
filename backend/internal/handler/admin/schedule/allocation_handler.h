#pragma once
// Seat allocation under /api/admin/master/room-allocation, behind the
// privilege "events". These routes answer with small bare objects, not the
// envelope, and their error texts are not humanised:
//   POST   /generate           {"message", "count"} | 500 {"error"}
//   DELETE /event/:eventId     {"message"}          | 500 {"error"}
//   GET    /print-cards, /print-labels                    (event_id, room_id)
//   GET    /print-attendance, /print-report, /print-layout (event_id, room_id, session_id)
//                              {"data": [...]}      | 500 {"error"}
// Printouts are never cached (Cache-Control: no-store); only cards and labels
// carry the students' login passwords.

#include <memory>

#include "internal/httpx/http.h"

namespace master_data {
class PrivilegeService;
}
namespace schedule {
class AllocationService;
}

namespace handler::schedule {

class AllocationHandler {
 public:
  AllocationHandler(std::shared_ptr<::schedule::AllocationService> service,
                    std::shared_ptr<::master_data::PrivilegeService> privileges);

  void PrintCards(httpx::Context& c);
  void PrintAttendance(httpx::Context& c);
  void PrintReport(httpx::Context& c);
  void PrintLabels(httpx::Context& c);
  void PrintLayout(httpx::Context& c);
  void Generate(httpx::Context& c);
  void ResetEvent(httpx::Context& c);

 private:
  bool Allowed(httpx::Context& c);
  void Print(httpx::Context& c, bool by_slot, bool with_passwords);

  std::shared_ptr<::schedule::AllocationService> service_;
  std::shared_ptr<::master_data::PrivilegeService> privileges_;
};

}  // namespace handler::schedule
