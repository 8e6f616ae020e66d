/*
 * Queries and edits ai_knowledge_bases rows: a word and tag search that builds its OR clause and
 * numbered parameters at run time, a category-filtered count and page, and single-row find,
 * insert, update and delete. Inserts and updates stamp their times from the given clock.
 */
#include "internal/repository/ai/knowledge_repository.h"

#include <pqxx/pqxx>

#include "internal/model/write.h"
#include "internal/repository/rows.h"

namespace repository::knowledge {

namespace {

// An empty clock falls back to model::Now().
std::string StampOf(const model::Clock& clock) { return *model::Value(clock ? clock() : model::Now()).text(); }

}  // namespace

std::vector<model::AiKnowledgeBase> Search(pqxx::transaction_base& tx, const std::vector<std::string>& words,
                                           const std::vector<std::string>& tags, int limit) {
  // Parameters and placeholders grow together, so the n-th pushed value is $n. Example: words
  // {"exam"} and tags {"grading"} give $1 = "%exam%", used three times, and $2 = "%grading%" for
  // page_tags.
  std::vector<std::string> params;
  std::string conditions;
  auto add = [&](const std::string& condition) {
    if (!conditions.empty()) conditions += " OR ";
    conditions += condition;
  };
  for (const auto& w : words) {
    params.push_back("%" + w + "%");
    const std::string p = "$" + std::to_string(params.size());
    add("LOWER(keywords) LIKE " + p + " OR LOWER(title) LIKE " + p + " OR LOWER(content) LIKE " + p);
  }
  for (const auto& t : tags) {
    params.push_back("%" + t + "%");
    add("LOWER(page_tags) LIKE $" + std::to_string(params.size()));
  }
  std::string sql = "SELECT * FROM ai_knowledge_bases WHERE is_active = true";
  // The OR group is parenthesized so is_active applies to every alternative.
  if (!conditions.empty()) sql += " AND (" + conditions + ")";
  // The limit is written into the text; a zero or negative limit becomes 0 and returns no rows.
  sql += " ORDER BY id LIMIT " + std::to_string(limit > 0 ? limit : 0);
  return All<model::AiKnowledgeBase>(tx.exec_params(sql, pqxx::prepare::make_dynamic_params(params)));
}

std::int64_t Count(pqxx::transaction_base& tx, const std::string& category) {
  // No is_active filter here, so inactive articles are counted too.
  if (category.empty()) return tx.exec_params1("SELECT count(*) FROM ai_knowledge_bases")[0].as<std::int64_t>();
  return tx.exec_params1("SELECT count(*) FROM ai_knowledge_bases WHERE category = $1", category)[0].as<std::int64_t>();
}

std::vector<model::AiKnowledgeBase> Page(pqxx::transaction_base& tx, const std::string& category, int limit,
                                         std::int64_t offset) {
  // Ordering by category then id keeps pages stable from one offset to the next.
  if (category.empty())
    return All<model::AiKnowledgeBase>(
        tx.exec_params("SELECT * FROM ai_knowledge_bases ORDER BY category, id LIMIT $1 OFFSET $2", limit, offset));
  return All<model::AiKnowledgeBase>(
      tx.exec_params("SELECT * FROM ai_knowledge_bases WHERE category = $1 ORDER BY category, id LIMIT $2 OFFSET $3",
                     category, limit, offset));
}

std::optional<model::AiKnowledgeBase> FindByID(pqxx::transaction_base& tx, std::uint64_t id) {
  auto rows = tx.exec_params("SELECT * FROM ai_knowledge_bases WHERE id = $1", id);
  if (rows.empty()) return std::nullopt;
  return model::AiKnowledgeBase::FromRow(rows[0]);
}

void Insert(pqxx::transaction_base& tx, model::AiKnowledgeBase& a, const model::Clock& clock) {
  // One stamp serves both created_at and updated_at, so a new row's two times are equal.
  const std::string now = StampOf(clock);
  auto row = tx.exec_params1(
      "INSERT INTO ai_knowledge_bases (category, title, content, keywords, page_tags, is_active, created_at, "
      "updated_at) VALUES ($1, $2, $3, $4, $5, $6, $7, $7) RETURNING *",
      a.category, a.title, a.content, a.keywords, a.page_tags, a.is_active, now);
  // RETURNING * overwrites the caller's struct with the stored row, filling its id and times.
  a = model::AiKnowledgeBase::FromRow(row);
}

void Update(pqxx::transaction_base& tx, std::uint64_t id, const model::AiKnowledgeBase& a, const model::Clock& clock) {
  tx.exec_params(
      "UPDATE ai_knowledge_bases SET category = $2, title = $3, content = $4, keywords = $5, page_tags = $6, "
      "is_active = $7, updated_at = $8 WHERE id = $1",
      id, a.category, a.title, a.content, a.keywords, a.page_tags, a.is_active, StampOf(clock));
}

void Delete(pqxx::transaction_base& tx, std::uint64_t id) {
  tx.exec_params("DELETE FROM ai_knowledge_bases WHERE id = $1", id);
}

}  // namespace repository::knowledge
