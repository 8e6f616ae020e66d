/*
 * Serves the question-bank routes. Reads pass the caller to the service, and every write first
 * goes through CanWrite, which checks kWritePrivilege. The request schemas are static locals, each
 * built on its first use. GetPaginated turns query parameters into a BankListQuery with limit and
 * offset. GetByID sends the bank in parts, streaming its questions and passages page by page by id
 * between its own keys and its trailing keys. Duplicate also records an audit entry when an audit
 * service was given. Most routes keep the default failure mapping of Answers, and a few override
 * single kinds.
 */
#include "internal/handler/admin/bank/bank_handler.h"

#include "internal/handler/admin/bank/caller.h"
#include "internal/handler/common/list_stream.h"
#include "internal/handler/common/params.h"
#include "internal/handler/common/reply.h"
#include "internal/service/audit/audit_log_service.h"
#include "internal/service/bank/question_bank_service.h"
#include "internal/utils/binding/binding.h"
#include "internal/utils/response/response.h"

namespace handler::bank {

namespace {

using ojson = nlohmann::ordered_json;
using CreateRequest = ::bank::CreateBankInput;
using UpdateRequest = ::bank::UpdateBankInput;

struct ToggleRequest {
  bool is_active = false;
};
struct BulkDeleteRequest {
  std::vector<std::uint64_t> bank_ids;
};
struct BulkToggleRequest {
  std::vector<std::uint64_t> bank_ids;
  bool is_active = false;
};

// Only code and title are required to create a bank. In the update schema every field is optional.
const binding::Schema<CreateRequest>& CreateSchema() {
  static const auto schema =
      binding::Schema<CreateRequest>()
          .Field(&CreateRequest::subject_id, "subject_id", "SubjectID")
          .Field(&CreateRequest::code, "code", "Code", "required")
          .Field(&CreateRequest::title, "title", "Title", "required")
          .Field(&CreateRequest::total_questions, "total_questions", "TotalQuestions")
          .Field(&CreateRequest::total_score, "total_score", "TotalScore")
          .Field(&CreateRequest::passing_grade, "passing_grade", "PassingGrade")
          .Field(&CreateRequest::complex_scoring_mode, "complex_scoring_mode", "ComplexScoringMode")
          .Field(&CreateRequest::question_config, "question_config", "QuestionConfig")
          .Field(&CreateRequest::is_active, "is_active", "IsActive")
          .Field(&CreateRequest::collaborators, "collaborators", "Collaborators");
  return schema;
}

const binding::Schema<UpdateRequest>& UpdateSchema() {
  static const auto schema =
      binding::Schema<UpdateRequest>()
          .Field(&UpdateRequest::subject_id, "subject_id", "SubjectID")
          .Field(&UpdateRequest::code, "code", "Code")
          .Field(&UpdateRequest::title, "title", "Title")
          .Field(&UpdateRequest::total_questions, "total_questions", "TotalQuestions")
          .Field(&UpdateRequest::total_score, "total_score", "TotalScore")
          .Field(&UpdateRequest::passing_grade, "passing_grade", "PassingGrade")
          .Field(&UpdateRequest::complex_scoring_mode, "complex_scoring_mode", "ComplexScoringMode")
          .Field(&UpdateRequest::question_config, "question_config", "QuestionConfig")
          .Field(&UpdateRequest::is_active, "is_active", "IsActive")
          .Field(&UpdateRequest::collaborators, "collaborators", "Collaborators");
  return schema;
}

const binding::Schema<ToggleRequest>& ToggleSchema() {
  static const auto schema = binding::Schema<ToggleRequest>().Field(&ToggleRequest::is_active, "is_active", "IsActive");
  return schema;
}

const binding::Schema<BulkDeleteRequest>& BulkDeleteSchema() {
  // min=1 refuses an empty id list before the service is called.
  static const auto schema =
      binding::Schema<BulkDeleteRequest>().Field(&BulkDeleteRequest::bank_ids, "bank_ids", "BankIDs", "required,min=1");
  return schema;
}

const binding::Schema<BulkToggleRequest>& BulkToggleSchema() {
  static const auto schema = binding::Schema<BulkToggleRequest>()
                                 .Field(&BulkToggleRequest::bank_ids, "bank_ids", "BankIDs", "required,min=1")
                                 .Field(&BulkToggleRequest::is_active, "is_active", "IsActive");
  return schema;
}

// Each bank becomes JSON through the model's own conversion, and the order is kept.
ojson BankList(const std::vector<model::QuestionBank>& banks) {
  ojson out = ojson::array();
  for (const auto& b : banks) out.push_back(b);
  return out;
}

// A paging parameter: the default when absent, 0 when it is not a whole number.
long long PageParam(const httpx::Context& c, std::string_view key, long long fallback) {
  // For example, an absent key gives the fallback, "abc" gives 0 and "3" gives 3.
  const auto v = c.req.QueryOpt(key);
  if (!v) return fallback;
  const auto n = ParseInt(*v);
  return n ? *n : 0;
}

}  // namespace

BankHandler::BankHandler(std::shared_ptr<::bank::QuestionBankService> service,
                         std::shared_ptr<::master_data::PrivilegeService> privileges,
                         std::shared_ptr<::audit::AuditLogService> audit)
    : service_(std::move(service)), privileges_(std::move(privileges)), audit_(std::move(audit)) {}

bool BankHandler::CanWrite(httpx::Context& c) { return RequirePrivilege(c, *privileges_, kWritePrivilege); }

void BankHandler::GetAll(httpx::Context& c) {
  Serve(c, Answers(), [&] { response::Success(c, "Banks fetched", BankList(service_->GetAll(CallerOf(c)))); });
}

void BankHandler::GetPaginated(httpx::Context& c) {
  const long long page = PageParam(c, "page", 1);
  long long per_page = PageParam(c, "per_page", 20);
  // A per_page of zero, a negative value or a non-number falls back to 20.
  if (per_page <= 0) per_page = 20;
  ::bank::BankListQuery q;
  q.search = c.req.Query("search");
  q.bank_type = c.req.Query("bank_type");
  q.is_active = c.req.Query("is_active");
  q.subject_id = c.req.Query("subject_id");
  q.owner_id = c.req.Query("owner_id");
  // The two id filters are compared with id columns: text there is refused
  // rather than handed to the database.
  for (const auto& [filter, label] : {std::pair{&q.subject_id, "Mata Pelajaran"}, std::pair{&q.owner_id, "Pemilik"}}) {
    // The text is refused when ParseUint, given INT64_MAX, finds no number. For example,
    // subject_id=abc answers 400 "Filter Mata Pelajaran harus berupa ID (angka)".
    if (!filter->empty() && !ParseUint(*filter, INT64_MAX))
      return response::Fail(c, 400, std::string("Filter ") + label + " harus berupa ID (angka)");
  }
  q.limit = per_page;
  // Page 3 with 20 per page gives offset 40. A page of 0 or less, including a non-number, reads
  // from the start.
  q.offset = page > 0 ? (page - 1) * per_page : 0;
  Serve(c, Answers(), [&] {
    auto result = service_->GetPaginated(CallerOf(c), q);
    ojson data;
    data["banks"] = BankList(result.banks);
    data["total"] = result.total;
    data["stats"] = ::bank::StatsJSON(service_->GetStats());
    response::Success(c, "Banks fetched", std::move(data));
  });
}

void BankHandler::GetByID(httpx::Context& c) {
  const auto id = SignedPathID(c, "id", kBadBankID);
  if (!id) return;
  const Answers answers = Answers().NotFound(404);
  ojson bank;
  // The bank itself is loaded first; a missing bank answers 404 and nothing is streamed.
  if (!Serve(c, answers, [&] { bank = service_->GetByID(CallerOf(c), *id); })) return;
  // The questions and passages, which a bank can have many of (and each
  // question carries its passage), go out a page at a time in their places
  // among the bank's keys: after the bank's own keys and its subject, before
  // its ranges, schedules and collaborators. An empty list is left out.
  ojson after = ojson::object();
  // These keys are moved out so they can be written after the streamed lists. Any that are absent
  // are skipped.
  for (const char* key : {"assessment_ranges", "schedules", "accesses"}) {
    if (auto it = bank.find(key); it != bank.end()) {
      after[key] = std::move(*it);
      bank.erase(key);
    }
  }
  const EnvelopeText env = SuccessEnvelope("Bank fetched");
  // The replace handler substitutes invalid UTF-8 instead of throwing while the reply is built.
  std::string head = bank.dump(-1, ' ', false, ojson::error_handler_t::replace);
  // A dumped object always ends in '}', so dropping it leaves the object open for more keys.
  head.pop_back();  // the closing brace
  std::string tail;
  // ordered_json keeps insertion order, so the keys follow the loop order above.
  for (auto& [key, value] : after.items()) {
    tail += ",";
    tail += ojson(key).dump();
    tail += ":";
    tail += value.dump(-1, ' ', false, ojson::error_handler_t::replace);
  }
  // This brace closes the bank object, and env.tail closes the envelope.
  tail += "}" + env.tail;
  const auto caller = CallerOf(c);
  std::vector<AnswerPart> parts;
  // A part with no producer is fixed text written once.
  parts.push_back({env.head + head, nullptr, "", 1, false});
  parts.push_back({R"(,"questions":[)",
                   ById([service = service_, caller, bank_id = *id](std::uint64_t after, repository::PageBound bound) {
                     return service->DetailQuestions(caller, bank_id, after, bound);
                   }),
                   "]", 200, true});
  parts.push_back({R"(,"question_passages":[)",
                   ById([service = service_, caller, bank_id = *id](std::uint64_t after, repository::PageBound bound) {
                     return service->DetailPassages(caller, bank_id, after, bound);
                   }),
                   "]", 100, true});
  parts.push_back({std::move(tail), nullptr, "", 1, false});
  AnswerParts(c, answers, std::move(parts));
}

void BankHandler::Create(httpx::Context& c) {
  if (!CanWrite(c)) return;
  CreateRequest req;
  if (!binding::BindJSON(c, CreateSchema(), req)) return;
  // Any service failure of a create answers 400 "fail".
  Serve(c, Answers().All(400, "", Envelope::Fail), [&] {
    ojson data = service_->Create(CallerOf(c), req);
    Created(c, "Bank created", std::move(data));
  });
}

void BankHandler::Update(httpx::Context& c) {
  if (!CanWrite(c)) return;
  const auto id = SignedPathID(c, "id", kBadBankID);
  if (!id) return;
  UpdateRequest req;
  if (!binding::BindJSON(c, UpdateSchema(), req)) return;
  Serve(c, Answers().All(400, "", Envelope::Fail), [&] {
    service_->Update(CallerOf(c), *id, req);
    response::Success(c, "Bank updated");
  });
}

void BankHandler::Delete(httpx::Context& c) {
  if (!CanWrite(c)) return;
  const auto id = SignedPathID(c, "id", kBadBankID);
  if (!id) return;
  // A bank a schedule uses is a refused deletion (400), as a class in use is.
  Serve(c, Answers().InUse(400, "", Envelope::Fail), [&] {
    service_->Delete(CallerOf(c), *id);
    response::Success(c, "Bank deleted");
  });
}

void BankHandler::ToggleActive(httpx::Context& c) {
  if (!CanWrite(c)) return;
  const auto id = SignedPathID(c, "id", kBadBankID);
  if (!id) return;
  ToggleRequest req;
  if (!binding::BindJSON(c, ToggleSchema(), req)) return;
  // A missing bank answers 500 here, not 404.
  Serve(c, Answers().NotFound(500), [&] {
    service_->ToggleActive(CallerOf(c), *id, req.is_active);
    response::Success(c, "Bank status updated successfully");
  });
}

void BankHandler::BulkDelete(httpx::Context& c) {
  if (!CanWrite(c)) return;
  BulkDeleteRequest req;
  if (!binding::BindJSON(c, BulkDeleteSchema(), req)) return;
  Serve(c, Answers(), [&] {
    // The client IP is passed to the service with the ids.
    auto result = service_->BulkDelete(CallerOf(c), req.bank_ids, c.req.ClientIP());
    response::Success(c, "Bulk delete processed successfully", result.ToJSON());
  });
}

void BankHandler::BulkToggleStatus(httpx::Context& c) {
  if (!CanWrite(c)) return;
  BulkToggleRequest req;
  if (!binding::BindJSON(c, BulkToggleSchema(), req)) return;
  Serve(c, Answers(), [&] {
    service_->BulkToggleStatus(CallerOf(c), req.bank_ids, req.is_active);
    response::Success(c, "Bulk status updated successfully");
  });
}

void BankHandler::EmptyQuestions(httpx::Context& c) {
  if (!CanWrite(c)) return;
  const auto id = SignedPathID(c, "id", kBadBankID);
  if (!id) return;
  Serve(c, Answers().NotFound(500), [&] {
    service_->EmptyQuestions(CallerOf(c), *id);
    response::Success(c, "All questions deleted");
  });
}

void BankHandler::Duplicate(httpx::Context& c) {
  if (!CanWrite(c)) return;
  const auto id = SignedPathID(c, "id", kBadBankID);
  if (!id) return;
  Serve(c, Answers(), [&] {
    const auto caller = CallerOf(c);
    model::QuestionBank copy = service_->DuplicateBank(caller, *id);
    // With no audit service the duplication still succeeds, only without a log entry. The entry
    // names the new copy's id and quotes the source id as it appears in the path.
    if (audit_) {
      audit_->LogActivity(caller.id, std::nullopt, "DUPLICATE_BANK", "bank", copy.id,
                          "Duplikasi dari bank ID " + c.req.Param("id"), c.req.ClientIP());
    }
    ojson data = copy;
    response::Success(c, "Bank duplicated successfully", std::move(data));
  });
}

}  // namespace handler::bank
