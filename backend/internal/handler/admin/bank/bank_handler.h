#pragma once
// The bank endpoints under /api/admin/banks: counters and lists, one bank,
// create, update, delete, the switches, the bulk operations, duplication and
// emptying. Reads need
// only the bank access rule; writes also need the privilege
// "banks.create_edit" (403 "Access denied").

#include <memory>

#include "internal/httpx/http.h"

namespace bank {
class QuestionBankService;
}
namespace master_data {
class PrivilegeService;
}
namespace audit {
class AuditLogService;
}

namespace handler::bank {

class BankHandler {
 public:
  BankHandler(std::shared_ptr<::bank::QuestionBankService> service,
              std::shared_ptr<::master_data::PrivilegeService> privileges,
              std::shared_ptr<::audit::AuditLogService> audit);

  void GetAll(httpx::Context& c);
  void GetPaginated(httpx::Context& c);
  void GetByID(httpx::Context& c);
  void Create(httpx::Context& c);
  void Update(httpx::Context& c);
  void Delete(httpx::Context& c);
  void ToggleActive(httpx::Context& c);
  void BulkDelete(httpx::Context& c);
  void BulkToggleStatus(httpx::Context& c);
  void EmptyQuestions(httpx::Context& c);
  void Duplicate(httpx::Context& c);

 private:
  bool CanWrite(httpx::Context& c);

  std::shared_ptr<::bank::QuestionBankService> service_;
  std::shared_ptr<::master_data::PrivilegeService> privileges_;
  std::shared_ptr<::audit::AuditLogService> audit_;
};

}  // namespace handler::bank
