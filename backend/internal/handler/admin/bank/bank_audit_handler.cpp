/*
 * Serves the bank audit, the weight repair and the instant explanation. AuditBank runs the
 * rules-only audit when AI was not asked for or there is no gateway. Otherwise it loads the audit
 * input and the model fallback chain, then asks the model through CallModel, whose callback merges
 * the AI findings with the rules' findings. GenerateExplanation needs the write privilege and
 * answers 403 when no model is available, and its callback stores the model's text.
 * SetQuestionWeight binds a weight greater than zero and answers bad values with 422. StrictID
 * parses every path id.
 */
#include "internal/handler/admin/bank/bank_audit_handler.h"

#include <charconv>

#include "internal/handler/admin/ai/ai_reply.h"
#include "internal/handler/admin/bank/caller.h"
#include "internal/handler/common/params.h"
#include "internal/handler/common/reply.h"
#include "internal/service/bank/bank_ai_audit.h"
#include "internal/service/bank/bank_audit_service.h"
#include "internal/utils/binding/binding.h"
#include "internal/utils/response/response.h"

namespace handler::bank {

namespace {

using ojson = nlohmann::ordered_json;

// Both fields are optional. Unless a body sets enable_ai, the audit stays rules-only.
struct AuditRequest {
  bool enable_ai = false;
  std::string model_code;
};
struct WeightRequest {
  double weight = 0;
};

const binding::Schema<AuditRequest>& AuditSchema() {
  static const auto schema = binding::Schema<AuditRequest>()
                                 .Field(&AuditRequest::enable_ai, "enable_ai", "EnableAI")
                                 .Field(&AuditRequest::model_code, "model_code", "ModelCode");
  return schema;
}

const binding::Schema<WeightRequest>& WeightSchema() {
  static const auto schema =
      binding::Schema<WeightRequest>().Field(&WeightRequest::weight, "weight", "Weight", "required,gt=0");
  return schema;
}

// An unsigned decimal id; on failure writes 400 "error" with prefix and the
// parser's words.
std::optional<std::uint64_t> StrictID(httpx::Context& c, const std::string& prefix) {
  // from_chars for an unsigned type accepts no sign, space or prefix, and the whole text must be
  // used. For example, "12a" stops at 'a' and answers "invalid syntax", "" fails the same way, and
  // a 21-digit number answers "value out of range".
  const std::string text = c.req.Param("id");
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (!text.empty() && ec == std::errc() && p == text.data() + text.size()) return v;
  const char* why = ec == std::errc::result_out_of_range ? "value out of range" : "invalid syntax";
  response::Error(c, 400, prefix + "strconv.ParseUint: parsing \"" + text + "\": " + why);
  return std::nullopt;
}

}  // namespace

BankAuditHandler::BankAuditHandler(std::shared_ptr<::bank::BankAuditService> service,
                                   std::shared_ptr<::master_data::PrivilegeService> privileges)
    : service_(std::move(service)), privileges_(std::move(privileges)) {}

void BankAuditHandler::AuditBank(httpx::Context& c) {
  const auto id = StrictID(c, "ID Bank Soal tidak valid: ");
  if (!id) return;
  AuditRequest req;
  // The bind result is discarded, so a bad body never refuses the audit. The request keeps its
  // defaults, with enable_ai false.
  AuditSchema().BindText(binding::RequestBody(c), req);  // binding failures are ignored
  const auto answers = Answers().Other(500, "Gagal mengaudit bank soal: ");
  if (!req.enable_ai || !gateway_) {
    Serve(c, answers,
          [&] { response::Success(c, "Audit bank soal selesai", service_->AuditBank(CallerOf(c), *id).ToJSON()); });
    return;
  }
  ::bank::AuditInput input;
  std::vector<::ai::FallbackConfig> attempts;
  // Serve returns false after writing a failure. The chain is only fetched when the bank has
  // questions, so an empty bank leaves `attempts` empty.
  if (!Serve(c, answers, [&] {
        input = service_->LoadForAudit(CallerOf(c), *id);
        if (!input.questions.empty()) attempts = gateway_->AutoChain();
      }))
    return;
  if (attempts.empty()) {
    // No question, or no key anywhere: the rules alone, as after an AI failure.
    auto r = ::bank::SummarizeAudit(input, {}, "");
    // The "not configured" note is only added when there were questions to send, so an empty bank
    // carries no AI note.
    if (!input.questions.empty()) r.ai_failure = ::ai::kNotConfigured;
    response::Success(c, "Audit bank soal selesai", r.ToJSON());
    return;
  }
  auto prompt = ::bank::AiAuditPrompt(input.questions);
  handler::ai_admin::CallModel(c, *gateway_, std::move(attempts), std::move(prompt),
                               [input = std::move(input)](httpx::Context& later, const ::ai::Outcome& o) {
                                 // An AI failure never fails the audit; it is said beside the rules' findings.
                                 bool readable = false;
                                 // ReadAiAudit sets `readable` to say whether the model's text
                                 // could be read as findings.
                                 auto ai = o.ok ? ::bank::ReadAiAudit(o.text, input.questions, &readable)
                                                : std::vector<::bank::AuditFinding>{};
                                 // The model code is only named when the model answered.
                                 auto r = ::bank::SummarizeAudit(input, std::move(ai), o.ok ? o.model.model_code : "");
                                 if (!o.ok) {
                                   r.ai_failure = o.error;
                                   r.ai_failure_detail = o.detail;
                                 } else if (!readable) {
                                   // The model answered but its text could not be read, which is
                                   // reported as an AI failure of that model.
                                   r.ai_failure = ::bank::UnreadableAiAudit(o.model.model_code);
                                 }
                                 response::Success(later, "Audit bank soal selesai", r.ToJSON());
                               });
}

void BankAuditHandler::GenerateExplanation(httpx::Context& c) {
  if (!RequirePrivilege(c, *privileges_, kWritePrivilege)) return;
  const auto id = StrictID(c, "ID Soal tidak valid: ");
  if (!id) return;
  const auto answers = Answers().Other(500, "Gagal membuat pembahasan soal: ");
  // No model to ask is the school's settings refusing, as on the other AI
  // routes: 403 with the route's sentence.
  const auto unconfigured = Answers().Forbidden(403, "Gagal membuat pembahasan soal: ", Envelope::Error);
  // Having no gateway is answered like an empty chain: 403 "error" with the route's prefix and the
  // no-active-key error.
  if (!gateway_) return WriteFailure(c, unconfigured, ::ai::ChainError(::ai::kNoActiveKey));
  model::Question question;
  std::vector<::ai::FallbackConfig> attempts;
  if (!Serve(c, answers, [&] {
        question = service_->QuestionForExplanation(CallerOf(c), *id);
        attempts = gateway_->AutoChain();
      }))
    return;
  if (attempts.empty()) return WriteFailure(c, unconfigured, ::ai::ChainError(::ai::kNoActiveKey));
  handler::ai_admin::CallModel(
      c, *gateway_, std::move(attempts), ::bank::QuickExplanationPrompt(question),
      [service = service_, answers, qid = *id](httpx::Context& later, const ::ai::Outcome& o) {
        // A model failure is turned into an exception so that it goes through the same `answers`
        // as the loading step did.
        if (!o.ok) return WriteFailure(later, answers, std::runtime_error(o.error));
        Serve(later, answers, [&] {
          ojson data;
          data["question_id"] = qid;
          data["explanation"] = service->StoreExplanation(qid, o.text);
          response::Success(later, "Pembahasan berhasil dibuat dan disimpan", std::move(data));
        });
      },
      ::ai::kNoActiveKey);
}

void BankAuditHandler::SetQuestionWeight(httpx::Context& c) {
  if (!RequirePrivilege(c, *privileges_, kWritePrivilege)) return;
  const auto id = StrictID(c, "ID Soal tidak valid: ");
  if (!id) return;
  WeightRequest req;
  if (auto err = WeightSchema().BindText(binding::RequestBody(c), req)) {
    // A missing weight, or one not greater than 0, answers 422 with the validation text.
    response::Error(c, 422, "Nilai bobot tidak valid: " + response::FormatValidationError(&*err));
    return;
  }
  // A BadRequest from the service also answers 422 with the same prefix; anything else answers
  // 500.
  Serve(c, Answers().Other(500, "Gagal memperbarui bobot soal: ").BadRequest(422, "Nilai bobot tidak valid: "), [&] {
    service_->SetQuestionWeight(CallerOf(c), *id, req.weight);
    ojson data;
    data["question_id"] = *id;
    data["weight"] = req.weight;
    response::Success(c, "Bobot soal berhasil diperbarui", std::move(data));
  });
}

}  // namespace handler::bank
