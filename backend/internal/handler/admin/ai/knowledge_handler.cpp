/*
 * Exposes the assistant's knowledge articles over KnowledgeService: a paged list, a read by id,
 * and create, update and delete. Every writing route checks for the "admin" role before it parses
 * anything. Path ids go through ArticleID, which writes its own 400 answer, and request bodies are
 * bound through one shared schema. Failures are mapped to 400, 404 or 500 answers built from a
 * status and a message.
 */
#include "internal/handler/admin/ai/knowledge_handler.h"

#include "internal/handler/common/params.h"
#include "internal/middleware/identity.h"
#include "internal/service/ai/knowledge_service.h"
#include "internal/service/errors.h"
#include "internal/utils/binding/binding.h"
#include "internal/utils/response/response.h"

namespace handler::ai_admin {

namespace {

using ojson = nlohmann::ordered_json;

// Built once on first use. It maps the six writable article fields from their snake_case keys.
const binding::Schema<model::AiKnowledgeBase>& ArticleSchema() {
  using R = model::AiKnowledgeBase;
  static const auto schema = binding::Schema<R>()
                                 .Field(&R::category, "category", "Category")
                                 .Field(&R::title, "title", "Title")
                                 .Field(&R::content, "content", "Content")
                                 .Field(&R::keywords, "keywords", "Keywords")
                                 .Field(&R::page_tags, "page_tags", "PageTags")
                                 .Field(&R::is_active, "is_active", "IsActive");
  return schema;
}

void Answer(httpx::Context& c, int code, const std::string& status, const std::string& message) {
  c.res.Json(code, ojson{{"status", status}, {"message", message}});
}

void AnswerData(httpx::Context& c, int code, ojson data) {
  ojson body = ojson::object();
  body["status"] = "success";
  body["data"] = std::move(data);
  c.res.Json(code, body);
}

ojson ArticleJSON(const model::AiKnowledgeBase& a) {
  ojson j;
  model::to_json(j, a);
  return j;
}

// An unsigned decimal id, or the 400 answer.
std::optional<std::uint64_t> ArticleID(httpx::Context& c) {
  // The 400 answer is written here, so callers only return when they get nullopt.
  auto id = ParseUint(c.req.Param("id"));
  if (!id) Answer(c, 400, "error", "ID tidak valid");
  return id;
}

// A query number: the fallback when absent, 0 when it is no whole number.
long long QueryNumber(const httpx::Context& c, std::string_view key, long long fallback) {
  // An absent page gives the fallback, "5" gives 5, and "abc" gives 0.
  auto v = c.req.QueryOpt(key);
  if (!v) return fallback;
  auto n = ParseInt(*v);
  return n ? *n : 0;
}

bool AdminOnly(httpx::Context& c) {
  // Requires an exact match on "admin"; any other role, including an empty one, gets 403.
  if (middleware::getAuthRole(c) == "admin") return true;
  response::Fail(c, 403, "Access denied");
  return false;
}

}  // namespace

KnowledgeHandler::KnowledgeHandler(std::shared_ptr<::ai::KnowledgeService> svc) : svc_(std::move(svc)) {}

void KnowledgeHandler::List(httpx::Context& c) {
  const long long page = QueryNumber(c, "page", 1), per_page = QueryNumber(c, "per_page", 20);
  // Values are clamped to [-1, 1000000] before the narrowing to int, so a huge query cannot
  // overflow. For example, page=5000000000 reaches the service as 1000000.
  auto clamp = [](long long v) { return static_cast<int>(std::clamp<long long>(v, -1, 1000000)); };
  auto found = svc_->FindAll(clamp(page), clamp(per_page), c.req.Query("category"));
  ojson list = ojson::array();
  for (const auto& a : found.articles) list.push_back(ArticleJSON(a));
  ojson data = ojson::object();
  data["articles"] = std::move(list);
  data["total"] = found.total;
  // The answer echoes the page and per_page as parsed, before clamping.
  data["page"] = page;
  data["per_page"] = per_page;
  AnswerData(c, 200, std::move(data));
}

void KnowledgeHandler::GetByID(httpx::Context& c) {
  auto id = ArticleID(c);
  if (!id) return;
  std::optional<model::AiKnowledgeBase> a;
  // Any exception from the lookup is treated like a missing article and answered with 404.
  try {
    a = svc_->FindByID(*id);
  } catch (const std::exception&) {
  }
  if (!a) return Answer(c, 404, "error", "Artikel tidak ditemukan");
  AnswerData(c, 200, ArticleJSON(*a));
}

void KnowledgeHandler::Create(httpx::Context& c) {
  if (!AdminOnly(c)) return;
  model::AiKnowledgeBase a;
  // A binding error answers 400 with its formatted detail; a service BadRequest answers 400 with
  // its own text.
  if (auto err = ArticleSchema().BindText(binding::RequestBody(c), a))
    return Answer(c, 400, "error", "Data tidak valid: " + response::FormatValidationError(&*err));
  try {
    AnswerData(c, 201, ArticleJSON(svc_->Create(a)));
  } catch (const service::BadRequest& e) {
    Answer(c, 400, "error", e.what());
  } catch (const std::exception& e) {
    Answer(c, 500, "error", response::HumanizeErrorMessage("Gagal menyimpan artikel: " + response::ErrorText(e)));
  }
}

void KnowledgeHandler::Update(httpx::Context& c) {
  if (!AdminOnly(c)) return;
  auto id = ArticleID(c);
  if (!id) return;
  model::AiKnowledgeBase a;
  // Here a binding error answers 400 with a fixed text and no detail.
  if (ArticleSchema().BindText(binding::RequestBody(c), a)) return Answer(c, 400, "error", "Data tidak valid");
  try {
    // Success is reported whenever Update returns without throwing.
    svc_->Update(*id, a);
    Answer(c, 200, "success", "Artikel berhasil diperbarui");
  } catch (const std::exception& e) {
    Answer(c, 500, "error", response::HumanizeErrorMessage("Gagal update artikel: " + response::ErrorText(e)));
  }
}

void KnowledgeHandler::Delete(httpx::Context& c) {
  if (!AdminOnly(c)) return;
  auto id = ArticleID(c);
  if (!id) return;
  try {
    // Success is reported whenever Delete returns without throwing; any exception answers 500.
    svc_->Delete(*id);
    Answer(c, 200, "success", "Artikel berhasil dihapus");
  } catch (const std::exception& e) {
    Answer(c, 500, "error", response::HumanizeErrorMessage("Gagal hapus artikel: " + response::ErrorText(e)));
  }
}

}  // namespace handler::ai_admin
