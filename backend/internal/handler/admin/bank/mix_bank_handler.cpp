/*
 * Creates and updates mixed banks by binding each request in two levels, first the body and then
 * every entry of bank_compositions, into the service's MixBankInput before the service is called.
 * Create checks "banks.mix" and then binds the body. Update checks "banks.mix", binds the body and
 * only then parses the path id, so a bad body is answered before a bad id. ServeMix maps an
 * Unprocessable service error to a 422 object that carries the service's data, and passes other
 * errors to the shared failure writer.
 */
#include "internal/handler/admin/bank/mix_bank_handler.h"

#include <charconv>

#include "internal/handler/admin/bank/caller.h"
#include "internal/handler/common/params.h"
#include "internal/handler/common/reply.h"
#include "internal/service/bank/mix_bank_service.h"
#include "internal/utils/binding/binding.h"
#include "internal/utils/response/response.h"

namespace handler::bank {

namespace {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

// Mirrors the request body. bank_compositions stays raw JSON because its keys are bank ids that
// BindMix has to parse by hand.
struct MixRequest {
  std::string code;
  std::string title;
  // When absent this stays nullopt and reaches the service that way; is_active behaves the same.
  std::optional<std::uint64_t> subject_id;
  double passing_grade = 0;
  std::string complex_scoring_mode;
  std::optional<bool> is_active;
  std::vector<std::uint64_t> parent_bank_ids;
  json bank_compositions;
};

// One entry of bank_compositions. mode must be "random" or "per_type"; total_random and
// type_compositions have no rule.
struct CompositionRequest {
  std::string mode;
  std::uint64_t total_random = 0;
  std::map<std::string, std::uint64_t> type_compositions;
};

const binding::Schema<MixRequest>& MixSchema() {
  // Built once on the first call. The static initialisation is thread-safe under C++11, and later
  // calls reuse the same schema. complex_scoring_mode is omitempty, so an empty string passes and
  // only a non-empty value must be "strict" or "partial".
  static const auto schema =
      binding::Schema<MixRequest>()
          .Field(&MixRequest::code, "code", "Code", "required")
          .Field(&MixRequest::title, "title", "Title", "required")
          .Field(&MixRequest::subject_id, "subject_id", "SubjectID")
          .Field(&MixRequest::passing_grade, "passing_grade", "PassingGrade")
          .Field(&MixRequest::complex_scoring_mode, "complex_scoring_mode", "ComplexScoringMode",
                 "omitempty,oneof=strict partial")
          .Field(&MixRequest::is_active, "is_active", "IsActive")
          .Field(&MixRequest::parent_bank_ids, "parent_bank_ids", "ParentBankIDs", "required,min=1")
          .Field(&MixRequest::bank_compositions, "bank_compositions", "BankCompositions", "required");
  return schema;
}

const binding::Schema<CompositionRequest>& CompositionSchema() {
  static const auto schema =
      binding::Schema<CompositionRequest>()
          .Field(&CompositionRequest::mode, "mode", "Mode", "required,oneof=random per_type")
          .Field(&CompositionRequest::total_random, "total_random", "TotalRandom")
          .Field(&CompositionRequest::type_compositions, "type_compositions", "TypeCompositions");
  return schema;
}

// Binds the body into the service's input; writes the 400 answer on failure.
bool BindMix(httpx::Context& c, ::bank::MixBankInput& out) {
  MixRequest req;
  if (!binding::BindJSON(c, MixSchema(), req)) return false;
  // Only an object gives string keys to parse as bank ids. An array or scalar is refused with a
  // type mismatch before any entry is read.
  if (!req.bank_compositions.is_object()) {
    binding::WriteBindError(c, binding::BindError::TypeMismatch("bank_compositions", "objek"));
    return false;
  }
  std::vector<binding::FieldError> failures;
  for (const auto& [key, value] : req.bank_compositions.items()) {
    std::uint64_t id = 0;
    // A key must be a whole decimal unsigned number. "12" gives 12. "12a" stops at 'a', so p
    // misses the end and the key is refused. "-3" and an overflowing key fail with an error code.
    auto [p, ec] = std::from_chars(key.data(), key.data() + key.size(), id);
    if (key.empty() || ec != std::errc() || p != key.data() + key.size()) {
      binding::WriteBindError(c, binding::BindError::TypeMismatch("bank_compositions", "angka bulat non-negatif"));
      return false;
    }
    CompositionRequest comp;
    // Rule failures from every entry are collected and binding continues, so one 400 can list all
    // of them. Any other kind of bind error, such as a wrong type, is answered at once.
    if (auto err = CompositionSchema().Bind(value, comp)) {
      if (err->kind != binding::BindError::Kind::Fields) {
        binding::WriteBindError(c, *err);
        return false;
      }
      failures.insert(failures.end(), err->fields.begin(), err->fields.end());
      continue;
    }
    // Keys such as "7" and "07" parse to the same id, so the entry iterated later overwrites the
    // earlier one.
    out.bank_compositions[id] = ::bank::BankComposition{comp.mode, comp.total_random, comp.type_compositions};
  }
  if (!failures.empty()) {
    binding::WriteBindError(c, binding::BindError::Rules(std::move(failures)));
    return false;
  }
  // Scalar fields are copied only after every composition has passed. On failure the caller
  // returns and never reads the partly filled out.
  out.code = req.code;
  out.title = req.title;
  out.subject_id = req.subject_id;
  out.passing_grade = req.passing_grade;
  out.complex_scoring_mode = req.complex_scoring_mode;
  out.is_active = req.is_active;
  out.parent_bank_ids = req.parent_bank_ids;
  return true;
}

// Runs fn; an impossible draw answers the bare 422 object, other failures 500 "error".
template <class F>
void ServeMix(httpx::Context& c, F&& fn) {
  try {
    fn();
  } catch (const service::Error& e) {
    // The 422 body is written directly, not through the response helpers. errors is the service's
    // data, or {} when the error carries none.
    if (e.kind() == service::ErrorKind::Unprocessable) {
      ojson body;
      body["status"] = "error";
      body["message"] = ::bank::kMixValidationMessage;
      body["errors"] = e.data().value_or(ojson::object());
      c.res.Json(422, body);
      return;
    }
    // Other service errors use the answer table with NotFound(500).
    WriteFailure(c, Answers().NotFound(500), e);
  } catch (const std::exception& e) {
    // Exceptions that are not service errors use the default answer table.
    WriteFailure(c, Answers(), e);
  }
}

}  // namespace

MixBankHandler::MixBankHandler(std::shared_ptr<::bank::MixBankService> service,
                               std::shared_ptr<::master_data::PrivilegeService> privileges)
    : service_(std::move(service)), privileges_(std::move(privileges)) {}

void MixBankHandler::Create(httpx::Context& c) {
  // The privilege is checked before the body is read, so a refused caller gets no validation
  // feedback.
  if (!RequirePrivilege(c, *privileges_, "banks.mix")) return;
  ::bank::MixBankInput in;
  if (!BindMix(c, in)) return;
  ServeMix(c, [&] {
    ojson data = service_->CreateMixBank(CallerOf(c), in);
    Created(c, "Mix Bank created", std::move(data));
  });
}

void MixBankHandler::Update(httpx::Context& c) {
  if (!RequirePrivilege(c, *privileges_, "banks.mix")) return;
  ::bank::MixBankInput in;
  if (!BindMix(c, in)) return;
  // UINT32_MAX is passed to PathID as the upper bound for the id. A rejected id writes its answer
  // in the Fail envelope.
  const auto id = PathID(c, "id", kBadBankID, Envelope::Fail, UINT32_MAX);
  if (!id) return;
  ServeMix(c, [&] {
    ojson data = service_->UpdateMixBank(CallerOf(c), *id, in);
    response::Success(c, "Mix Bank updated", std::move(data));
  });
}

}  // namespace handler::bank
