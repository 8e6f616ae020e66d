#pragma once
// The bank audit and the weight repair. The audit reads (bank access rule);
// setting a weight writes (also "banks.create_edit"). Path ids are unsigned
// decimal numbers; a bad one answers 400 "error" with the parser's words.

#include <memory>

#include "internal/httpx/http.h"

namespace bank {
class BankAuditService;
}
namespace master_data {
class PrivilegeService;
}

namespace handler::bank {

class BankAuditHandler {
 public:
  BankAuditHandler(std::shared_ptr<::bank::BankAuditService> service,
                   std::shared_ptr<::master_data::PrivilegeService> privileges);

  void AuditBank(httpx::Context& c);
  void SetQuestionWeight(httpx::Context& c);

 private:
  std::shared_ptr<::bank::BankAuditService> service_;
  std::shared_ptr<::master_data::PrivilegeService> privileges_;
};

}  // namespace handler::bank
