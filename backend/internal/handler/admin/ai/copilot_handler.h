#pragma once
// The assistant's routes (/api/admin/ai/copilot): the chat turn streamed as
// server-sent events (message, info, action_result, error, done), the
// caller's history and its removal. A conversation is the caller's own.
//
// The chat reads its prompt on a worker, then streams on the provider loop;
// when the answer is complete its action block (if any) runs on a worker
// with the caller's rights, its result is streamed and stored, then `done`.

#include <memory>

#include "internal/httpx/http.h"

namespace ai {
class CopilotService;
class CopilotActionService;
class GatewayService;
}  // namespace ai

namespace handler::ai_admin {

class CopilotHandler {
 public:
  // actions may be null (answers are then never acted upon).
  CopilotHandler(std::shared_ptr<::ai::CopilotService> chat, std::shared_ptr<::ai::GatewayService> gateway,
                 std::shared_ptr<::ai::CopilotActionService> actions);

  void StreamChat(httpx::Context& c);
  void GetHistory(httpx::Context& c);
  void ClearHistory(httpx::Context& c);

 private:
  std::shared_ptr<::ai::CopilotService> chat_;
  std::shared_ptr<::ai::GatewayService> gateway_;
  std::shared_ptr<::ai::CopilotActionService> actions_;
};

// JSON for an event's data: compact, with <, > and & escaped as \u003c,
// \u003e and \u0026.
std::string EventJSON(const nlohmann::ordered_json& j);

}  // namespace handler::ai_admin
