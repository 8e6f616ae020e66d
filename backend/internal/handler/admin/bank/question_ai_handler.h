#pragma once
// The question editor's AI help: answer options and a worked explanation
// for the question being edited, written by the caller's own model chain.
// Nothing is stored; the editor puts the result into its form. Both need the
// privilege "ai_generator" and wait for the model on the provider loop.

#include <memory>

#include "internal/httpx/http.h"

namespace ai {
class GatewayService;
}
namespace master_data {
class PrivilegeService;
}

namespace handler::bank {

class QuestionAiHandler {
 public:
  QuestionAiHandler(std::shared_ptr<::ai::GatewayService> gateway,
                    std::shared_ptr<::master_data::PrivilegeService> privileges);

  void GenerateOptions(httpx::Context& c);
  void GenerateExplanation(httpx::Context& c);

 private:
  std::shared_ptr<::ai::GatewayService> gateway_;
  std::shared_ptr<::master_data::PrivilegeService> privileges_;
};

}  // namespace handler::bank
