/*
 * Answers the question editor's requests for generated options and explanations. Each handler
 * checks the generator privilege, binds the body and resolves the caller's fallback chain from the
 * gateway. It then hands a prompt to CallModel together with a callback that runs later with the
 * model's outcome and writes the answer on the context it is given. A failed outcome goes to
 * ModelFailure. Options text is parsed by ReadOptions, and explanation text is cleaned and
 * trimmed.
 */
#include "internal/handler/admin/bank/question_ai_handler.h"

#include "internal/handler/admin/ai/ai_handler.h"
#include "internal/handler/admin/ai/ai_reply.h"
#include "internal/handler/common/params.h"
#include "internal/handler/common/reply.h"
#include "internal/middleware/identity.h"
#include "internal/service/ai/gateway_service.h"
#include "internal/service/ai/question_generator.h"
#include "internal/service/importing/import_limits.h"
#include "internal/utils/binding/binding.h"
#include "internal/utils/html/sanitize.h"
#include "internal/utils/response/response.h"
#include "internal/utils/text/text.h"

namespace handler::bank {

namespace {

// Neither field is required, so an empty body still binds and builds a prompt from empty strings.
struct OptionsRequest {
  std::string content, type;
};
// Only question is required; options and correct_answer may be empty.
struct ExplanationRequest {
  std::string question, options, correct_answer;
};

const binding::Schema<OptionsRequest>& OptionsSchema() {
  static const auto schema = binding::Schema<OptionsRequest>()
                                 .Field(&OptionsRequest::content, "content", "Content")
                                 .Field(&OptionsRequest::type, "type", "Type");
  return schema;
}

const binding::Schema<ExplanationRequest>& ExplanationSchema() {
  static const auto schema = binding::Schema<ExplanationRequest>()
                                 .Field(&ExplanationRequest::question, "question", "Question", "required")
                                 .Field(&ExplanationRequest::options, "options", "Options")
                                 .Field(&ExplanationRequest::correct_answer, "correct_answer", "CorrectAnswer");
  return schema;
}

// The caller's chain, or the answer to its failure (a refusal of the
// school's AI settings 403 with its sentence).
std::optional<std::vector<::ai::FallbackConfig>> ChainOf(httpx::Context& c, ::ai::GatewayService& gateway) {
  // Any exception from UserChain is written here. nullopt tells the caller that an answer has
  // already been sent.
  try {
    return gateway.UserChain(middleware::getAuthUserID(c));
  } catch (const std::exception& e) {
    WriteFailure(c, Answers(), e);
    return std::nullopt;
  }
}

}  // namespace

QuestionAiHandler::QuestionAiHandler(std::shared_ptr<::ai::GatewayService> gateway,
                                     std::shared_ptr<::master_data::PrivilegeService> privileges)
    : gateway_(std::move(gateway)), privileges_(std::move(privileges)) {}

void QuestionAiHandler::GenerateOptions(httpx::Context& c) {
  if (!RequirePrivilege(c, *privileges_, handler::ai_admin::kGeneratorPrivilege)) return;
  OptionsRequest req;
  if (!binding::BindJSON(c, OptionsSchema(), req)) return;
  // The chain is resolved before the model call, so a refused AI setting is answered without
  // reaching any provider.
  auto chain = ChainOf(c, *gateway_);
  if (!chain) return;
  handler::ai_admin::CallModel(c, *gateway_, std::move(*chain), ::ai::OptionsPrompt(req.content, req.type),
                               [](httpx::Context& later, const ::ai::Outcome& o) {
                                 if (!o.ok) return handler::ai_admin::ModelFailure(later, o);
                                 // If ReadOptions throws, Serve writes the failure from
                                 // Answers().Other(500, "").
                                 Serve(later, Answers().Other(500, ""), [&] {
                                   response::Success(later, "Options generated", ::ai::ReadOptions(o.text));
                                 });
                               });
}

void QuestionAiHandler::GenerateExplanation(httpx::Context& c) {
  if (!RequirePrivilege(c, *privileges_, handler::ai_admin::kGeneratorPrivilege)) return;
  ExplanationRequest req;
  if (!binding::BindJSON(c, ExplanationSchema(), req)) return;
  auto chain = ChainOf(c, *gateway_);
  if (!chain) return;
  handler::ai_admin::CallModel(
      c, *gateway_, std::move(*chain), ::ai::ExplanationPrompt(req.question, req.options, req.correct_answer),
      [](httpx::Context& later, const ::ai::Outcome& o) {
        if (!o.ok) return handler::ai_admin::ModelFailure(later, o);
        std::string text;
        try {
          // Trimming before cleaning hands CleanText the bare text. Trimming afterwards removes
          // whitespace the cleaning leaves at either end.
          text = text::Trim(importing::CleanText(text::Trim(o.text)));
        } catch (const std::exception& e) {
          // A text refused by CleanText answers 502 with the exception's message appended.
          return response::Fail(later, 502, std::string("Jawaban model AI ditolak: ") + e.what());
        }
        response::Success(later, "Explanation generated", text);
      });
}

}  // namespace handler::bank
