#pragma once
// Exam schedules under /api/admin/schedules:
//   GET    /                       list with statistics       (schedules)
//   GET    /form-data, /stats      form choices, statistics   (schedules)
//   GET    /:id, /:id/questions    one schedule, its questions (schedules)
//   POST   /, PUT /:id             create, update             (schedules.manage)
//   POST   /:id/duplicate, /:id/toggle-active, /:id/archive, /:id/restore,
//          /bulk-archive, /bulk-restore, /:id/recalculate-scores (schedules.manage)
//   DELETE /:id, POST /bulk-delete (query force)              (schedules.delete)
//   POST   /:id/void-question, DELETE /:id/void-question/:question_id
//                                                             (monitoring.void_question)
//
// Every route checks its privilege key first. Lifecycle routes read the path id
// as a signed decimal (a negative id matches nothing) and refuse other text
// with "ID tidak valid"; voiding, restoring, recalculation and questions take an
// unsigned 32-bit id and refuse anything else with "ID jadwal tidak valid".

#include <memory>

#include "internal/httpx/http.h"

namespace schedule {
class ScheduleService;
}
namespace master_data {
class PrivilegeService;
}

namespace handler::schedule {

class ScheduleHandler {
 public:
  ScheduleHandler(std::shared_ptr<::schedule::ScheduleService> service,
                  std::shared_ptr<::master_data::PrivilegeService> privileges);

  void GetPaginated(httpx::Context& c);
  void GetFormData(httpx::Context& c);
  void GetStats(httpx::Context& c);
  void GetByID(httpx::Context& c);
  void Create(httpx::Context& c);
  void Update(httpx::Context& c);
  void Delete(httpx::Context& c);
  void Duplicate(httpx::Context& c);
  void ToggleActive(httpx::Context& c);
  void Archive(httpx::Context& c);
  void Restore(httpx::Context& c);
  void BulkArchive(httpx::Context& c);
  void BulkRestore(httpx::Context& c);
  void BulkDelete(httpx::Context& c);
  void VoidQuestion(httpx::Context& c);
  void UnvoidQuestion(httpx::Context& c);
  void RecalculateScores(httpx::Context& c);
  void GetQuestions(httpx::Context& c);

 private:
  bool Allowed(httpx::Context& c, const char* key);

  std::shared_ptr<::schedule::ScheduleService> scheduleService;
  std::shared_ptr<::master_data::PrivilegeService> privileges_;
};

}  // namespace handler::schedule
