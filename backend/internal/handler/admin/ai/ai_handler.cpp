/*
 * Handles the staff AI routes. Each route checks the caller and privileges, then reads its request
 * and loads the records and the caller's fallback chain inside Serve. Only then does it hand the
 * prompt to CallModel or RelayStream, so the model call happens after the route returns. The reply
 * lambdas run later on a fresh context. They capture by value, or by shared_ptr to the service,
 * everything they use, because the route's locals are gone by then. The binding schemas are
 * function-local statics, built once on first use.
 */
#include "internal/handler/admin/ai/ai_handler.h"

#include "internal/handler/admin/ai/ai_reply.h"
#include "internal/handler/common/params.h"
#include "internal/handler/common/reply.h"
#include "internal/middleware/identity.h"
#include "internal/service/ai/ai_setting_service.h"
#include "internal/service/ai/exam_diagnostic_service.h"
#include "internal/service/ai/gateway_service.h"
#include "internal/service/ai/question_generator.h"
#include "internal/service/ai/question_variant_service.h"
#include "internal/utils/binding/binding.h"
#include "internal/utils/response/response.h"

namespace handler::ai_admin {

namespace {

using ojson = nlohmann::ordered_json;

const binding::Schema<::ai::SaveSettingsRequest>& SettingsSchema() {
  using R = ::ai::SaveSettingsRequest;
  // A static local is built once, on first call; C++ makes that first initialisation thread-safe.
  static const auto schema =
      binding::Schema<R>()
          .Field(&R::active_model_ids, "active_model_ids", "ActiveModelIDs")
          .Field(&R::api_keys, "api_keys", "ApiKeys")
          .Field(&R::share_to_teachers, "share_to_teachers", "ShareToTeachers")
          .Field(&R::allow_teacher_custom_keys, "allow_teacher_custom_keys", "AllowTeacherCustomKeys");
  return schema;
}

const binding::Schema<::ai::GenerationRequest>& GenerationSchema() {
  using R = ::ai::GenerationRequest;
  static const auto schema = binding::Schema<R>()
                                 .Field(&R::prompt_id, "prompt_id", "PromptID")
                                 .Field(&R::topic, "topic", "Topic")
                                 .Field(&R::bank_id, "bank_id", "BankID")
                                 .Field(&R::difficulty, "difficulty", "Difficulty")
                                 .Field(&R::question_count, "question_count", "QuestionCount")
                                 .Field(&R::question_type, "question_type", "QuestionType")
                                 .Field(&R::composition, "composition", "Composition")
                                 .Field(&R::option_count, "option_count", "OptionCount")
                                 .Field(&R::include_passage, "include_passage", "IncludePassage")
                                 .Field(&R::include_explanation, "include_explanation", "IncludeExplanation")
                                 .Field(&R::custom_prompt, "custom_prompt", "CustomPrompt");
  return schema;
}

// Leading decimal digits of a path segment; nullopt without any.
std::optional<std::uint64_t> LeadingNumber(const std::string& text) {
  // Reads digits until the first non-digit, so "12x" gives 12, "007" gives 7, and "x12" or "" give
  // nullopt.
  std::uint64_t v = 0;
  std::size_t i = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    // Stops before v * 10 + 9 could pass UINT64_MAX. Any value past (UINT64_MAX - 9) / 10 with
    // another digit to come yields nullopt, even where the exact number would still fit.
    if (v > (UINT64_MAX - 9) / 10) return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(text[i] - '0');
    ++i;
  }
  if (i == 0) return std::nullopt;
  return v;
}

const binding::Schema<::ai::VariantOption>& OptionSchema() {
  using R = ::ai::VariantOption;
  static const auto schema = binding::Schema<R>()
                                 .Field(&R::option_text, "option_text", "OptionText")
                                 .Field(&R::text, "text", "Text")
                                 .Field(&R::is_correct, "is_correct", "IsCorrect")
                                 .Field(&R::score, "score", "Score")
                                 .Field(&R::pair_text, "pair_text", "PairText")
                                 .Field(&R::pair, "pair", "Pair");
  return schema;
}

const binding::Schema<::ai::VariantQuestion>& ItemSchema() {
  using R = ::ai::VariantQuestion;
  // Each question's options are bound through OptionSchema as a nested list.
  static const auto schema = binding::Schema<R>()
                                 .Field(&R::content, "content", "Content")
                                 .Field(&R::type, "type", "Type")
                                 .Field(&R::weight, "weight", "Weight")
                                 .Field(&R::explanation, "explanation", "Explanation")
                                 .Field(&R::difficulty_level, "difficulty_level", "DifficultyLevel")
                                 .List(&R::options, "options", "Options", OptionSchema())
                                 .Field(&R::short_answer_key, "short_answer_key", "ShortAnswerKey")
                                 .Field(&R::variant_note, "variant_note", "VariantNote");
  return schema;
}

const binding::Schema<::ai::CreateRemedialExamRequest>& RemedialExamSchema() {
  using R = ::ai::CreateRemedialExamRequest;
  // Both datetimes and the question list carry the "required" tag; the passing grade does not.
  static const auto schema = binding::Schema<R>()
                                 .Field(&R::start_datetime, "start_datetime", "StartDatetime", "required")
                                 .Field(&R::end_datetime, "end_datetime", "EndDatetime", "required")
                                 .Field(&R::passing_grade, "passing_grade", "PassingGrade")
                                 .List(&R::questions, "questions", "Questions", ItemSchema(), "required");
  return schema;
}

// The caller and the schedule of the three schedule routes; writes the 401 or
// 400 answer and returns nullopt when either is missing.
std::optional<std::pair<analytics::Caller, std::uint64_t>> ScheduleCall(httpx::Context& c) {
  const std::uint64_t user = middleware::getAuthUserID(c);
  // A user id of 0 means no authenticated caller.
  if (user == 0) {
    response::Error(c, 401, "Pengguna tidak terautentikasi");
    return std::nullopt;
  }
  const auto id = LeadingNumber(c.req.Param("schedule_id"));
  // Zero is refused along with text that has no leading digits, so "0" and "abc" both get 400.
  if (!id || *id == 0) {
    response::Fail(c, 400, "ID Jadwal tidak valid");
    return std::nullopt;
  }
  // The role comes from the same request context and travels with the id in the caller.
  return std::make_pair(analytics::Caller{user, middleware::getAuthRole(c)}, *id);
}

}  // namespace

AiHandler::AiHandler(std::shared_ptr<::ai::AiSettingService> settings, std::shared_ptr<::ai::GatewayService> gateway,
                     std::shared_ptr<::ai::QuestionVariantService> variants,
                     std::shared_ptr<::ai::ExamDiagnosticService> diagnostics,
                     std::shared_ptr<::master_data::PrivilegeService> privileges)
    : settings_(std::move(settings)),
      gateway_(std::move(gateway)),
      variants_(std::move(variants)),
      diagnostics_(std::move(diagnostics)),
      privileges_(std::move(privileges)) {}

void AiHandler::GetSettings(httpx::Context& c) {
  // Reads outside Serve, so a failure here is not mapped to an answer by this route.
  response::Success(c, "Settings retrieved", settings_->GetSettings(middleware::getAuthUserID(c)));
}

void AiHandler::SaveSettings(httpx::Context& c) {
  ::ai::SaveSettingsRequest req;
  // A failed bind has already answered, so the route just returns.
  if (!binding::BindJSON(c, SettingsSchema(), req)) return;
  Serve(c, Answers().Other(500, ""), [&] {
    settings_->SaveSettings(middleware::getAuthUserID(c), middleware::getAuthRole(c), req);
    response::Success(c, "Settings saved successfully");
  });
}

void AiHandler::StreamGenerate(httpx::Context& c) {
  // The privilege is checked before the body is read, so a caller without it never has the body
  // parsed.
  if (!RequirePrivilege(c, *privileges_, kGeneratorPrivilege)) return;
  ::ai::GenerationRequest req;
  // A truthy result from BindText counts as a failed bind. The failure goes out as a one-event
  // stream, not JSON, to fit the route's stream answer.
  if (GenerationSchema().BindText(binding::RequestBody(c), req)) {
    StreamError(c, "Invalid parameters");
    return;
  }
  std::vector<::ai::FallbackConfig> chain;
  try {
    // The chain is built before a slot is admitted, so a failure here does not use up one of the
    // places for AI requests in flight.
    chain = gateway_->UserChain(middleware::getAuthUserID(c));
  } catch (const std::exception& e) {
    StreamError(c, response::FailureText(e));
    return;
  }
  auto slot = AdmitOrRefuse(c, *gateway_);
  // AdmitOrRefuse has already written the 503 when no slot is free.
  if (!slot) return;
  RelayStream(c, *gateway_, std::move(chain), ::ai::GenerationPrompt(req), std::move(slot));
}

void AiHandler::GenerateVariants(httpx::Context& c) {
  const std::uint64_t user = middleware::getAuthUserID(c);
  // Here the caller is checked before the privilege, which is the reverse of StreamGenerate's
  // order.
  if (user == 0) return response::Error(c, 401, "Pengguna tidak terautentikasi");
  if (!RequirePrivilege(c, *privileges_, kGeneratorPrivilege)) return;
  const std::string raw_id = c.req.Param("question_id");
  // An empty id and an unreadable one get different messages: "" fails here, while "abc" or "0"
  // fail on the next check.
  if (raw_id.empty()) return response::Fail(c, 400, "ID Soal wajib disertakan");
  const auto question_id = LeadingNumber(raw_id);
  if (!question_id || *question_id == 0) return response::Fail(c, 400, "Format ID Soal tidak valid");
  // The body is read leniently: what does not read counts as 0 or empty.
  long long count = 0;
  std::string instruction;
  if (auto body = c.BodyJSON(); body && body->is_object()) {
    // Only integer JSON numbers count. A string "3" or a float 3.5 leaves count at 0, and
    // VariantCount decides what 0 becomes.
    if (auto it = body->find("variant_count"); it != body->end() && it->is_number_integer())
      count = it->get<long long>();
    if (auto it = body->find("custom_instruction"); it != body->end() && it->is_string())
      instruction = it->get<std::string>();
  }
  ::ai::VariantSource source;
  std::vector<::ai::FallbackConfig> chain;
  // The source and the chain are loaded on the worker inside Serve. A false result means Serve has
  // answered, so nothing more is written.
  if (!Serve(c, Answers().Other(500, ""), [&] {
        source = variants_->LoadSource(user, middleware::getAuthRole(c), *question_id);
        chain = gateway_->UserChain(user);
      }))
    return;
  const int variants = ::ai::VariantCount(count);
  CallModel(c, *gateway_, std::move(chain), ::ai::VariantPrompt(source, variants, instruction),
            [source](httpx::Context& later, const ::ai::Outcome& o) {
              if (!o.ok) return ModelFailure(later, o);
              Serve(later, Answers().Other(500, ""), [&] {
                ojson list = ojson::array();
                // The variants are read from the model's text against the original source and sent
                // as a JSON array.
                for (const auto& v : ::ai::ReadVariants(o.text, source)) list.push_back(v.ToJSON());
                response::Success(later, "Varian soal berhasil dibuat", std::move(list));
              });
            });
}

void AiHandler::GetDiagnosticReport(httpx::Context& c) {
  auto call = ScheduleCall(c);
  if (!call) return;
  // ScheduleCall's 401/400 answers come before the privilege check.
  if (!RequirePrivilege(c, *privileges_, "analytics")) return;
  const auto& [caller, id] = *call;
  // Only the exact text "true" forces a new report; "1" or "TRUE" still use the cache.
  const bool force = c.req.Query("force") == "true";
  ::ai::DiagnosticInput input;
  std::vector<::ai::FallbackConfig> chain;
  bool cached = false;
  if (!Serve(c, Answers().Other(500, ""), [&] {
        input = diagnostics_->LoadDiagnostic(caller, id);
        if (!force) {
          // A cached report is answered inside Serve. The flag lets the route stop without calling
          // the model.
          if (auto report = diagnostics_->CachedReport(input)) {
            response::Success(c, "Laporan diagnostik berhasil dibuat", report->ToJSON());
            cached = true;
            return;
          }
        }
        chain = gateway_->UserChain(caller.id);
      }))
    return;
  if (cached) return;
  CallModel(c, *gateway_, std::move(chain), diagnostics_->DiagnosticPrompt(input),
            [svc = diagnostics_, input](httpx::Context& later, const ::ai::Outcome& o) {
              if (!o.ok) return ModelFailure(later, o);
              Serve(later, Answers().Other(500, ""), [&] {
                std::string cleaned;
                // ReadDiagnostic also hands back the cleaned text, and that is what
                // StoreDiagnostic saves for later cache hits.
                auto report = svc->ReadDiagnostic(input, o.text, &cleaned);
                svc->StoreDiagnostic(input.schedule_id, cleaned);
                response::Success(later, "Laporan diagnostik berhasil dibuat", report.ToJSON());
              });
            });
}

void AiHandler::GenerateRemedialPackage(httpx::Context& c) {
  auto call = ScheduleCall(c);
  if (!call) return;
  if (!RequirePrivilege(c, *privileges_, "remedial")) return;
  const auto& [caller, id] = *call;
  long long count = 0;
  if (auto body = c.BodyJSON(); body && body->is_object()) {
    // Same lenient reading as in GenerateVariants: a non-integer question_count leaves 0 for
    // RemedialCount to settle.
    if (auto it = body->find("question_count"); it != body->end() && it->is_number_integer())
      count = it->get<long long>();
  }
  ::ai::RemedialInput input;
  std::vector<::ai::FallbackConfig> chain;
  if (!Serve(c, Answers().Other(500, ""), [&] {
        input = diagnostics_->LoadRemedial(caller, id);
        chain = gateway_->UserChain(caller.id);
      }))
    return;
  // The prompt is built on this worker before the call goes to the provider loop.
  CallModel(c, *gateway_, std::move(chain), diagnostics_->RemedialPrompt(input, ::ai::RemedialCount(count)),
            [svc = diagnostics_](httpx::Context& later, const ::ai::Outcome& o) {
              if (!o.ok) return ModelFailure(later, o);
              Serve(later, Answers().Other(500, ""), [&] {
                ojson list = ojson::array();
                for (const auto& q : svc->ReadRemedial(o.text)) list.push_back(q.ToJSON());
                response::Success(later, "Paket soal remedial adaptif berhasil dirancang", std::move(list));
              });
            });
}

void AiHandler::CreateRemedialExam(httpx::Context& c) {
  auto call = ScheduleCall(c);
  if (!call) return;
  if (!RequirePrivilege(c, *privileges_, "remedial")) return;
  // Both privileges are needed. A caller lacking "remedial" is refused before "schedules.manage"
  // is checked.
  if (!RequirePrivilege(c, *privileges_, "schedules.manage")) return;
  const auto& [caller, id] = *call;
  ::ai::CreateRemedialExamRequest req;
  // The body is bound only after the caller, the id and both privileges have passed.
  if (!binding::BindJSON(c, RemedialExamSchema(), req)) return;
  Serve(c, Answers().Other(500, ""), [&] {
    // Creates the remedial schedule from the chosen questions and answers with the new schedule as
    // JSON.
    const model::Schedule s = diagnostics_->CreateRemedialExam(caller, id, req);
    ojson data;
    model::to_json(data, s);
    Created(c, "Jadwal ujian remedial AI dan bank soal berhasil dibuat", std::move(data));
  });
}

}  // namespace handler::ai_admin
