#pragma once
// The bank audit and its two repairs. The audit reads (bank access rule);
// setting a weight and the instant explanation write (also
// "banks.create_edit"). Path ids are unsigned decimal numbers; a bad one
// answers 400 "error" with the parser's words. The audit's AI review and the
// explanation wait for the model on the provider loop, not on a worker.

#include <memory>

#include "internal/httpx/http.h"

namespace bank {
class BankAuditService;
}
namespace master_data {
class PrivilegeService;
}
namespace ai {
class GatewayService;
}

namespace handler::bank {

class BankAuditHandler {
 public:
  BankAuditHandler(std::shared_ptr<::bank::BankAuditService> service,
                   std::shared_ptr<::master_data::PrivilegeService> privileges);

  // The language model of the AI review and the instant explanation.
  void SetGateway(std::shared_ptr<::ai::GatewayService> gateway) { gateway_ = std::move(gateway); }

  void AuditBank(httpx::Context& c);
  void SetQuestionWeight(httpx::Context& c);
  void GenerateExplanation(httpx::Context& c);

 private:
  std::shared_ptr<::ai::GatewayService> gateway_;
  std::shared_ptr<::bank::BankAuditService> service_;
  std::shared_ptr<::master_data::PrivilegeService> privileges_;
};

}  // namespace handler::bank
