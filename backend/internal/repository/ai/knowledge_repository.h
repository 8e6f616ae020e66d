#pragma once
// The statements on the knowledge base of the assistant (ai_knowledge_bases).
// Each runs inside the caller's transaction.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/model/models.h"
#include "internal/model/timeutil.h"

namespace pqxx {
class transaction_base;
}

namespace repository::knowledge {

// Active articles that contain any of the words (in keywords, title or
// content) or carry any of the page tags, by id, at most limit; every active
// article when there are neither words nor tags. Words and tags are matched
// lower-cased as given.
std::vector<model::AiKnowledgeBase> Search(pqxx::transaction_base& tx, const std::vector<std::string>& words,
                                           const std::vector<std::string>& tags, int limit);

// Articles of a category ("" for all): the count, and one page by category then id.
std::int64_t Count(pqxx::transaction_base& tx, const std::string& category);
std::vector<model::AiKnowledgeBase> Page(pqxx::transaction_base& tx, const std::string& category, int limit,
                                         std::int64_t offset);

std::optional<model::AiKnowledgeBase> FindByID(pqxx::transaction_base& tx, std::uint64_t id);
// Stores the article as given (is_active false included); fills its id and times.
void Insert(pqxx::transaction_base& tx, model::AiKnowledgeBase& a, const model::Clock& clock);
// Writes the six fields of the article and the update time.
void Update(pqxx::transaction_base& tx, std::uint64_t id, const model::AiKnowledgeBase& a, const model::Clock& clock);
void Delete(pqxx::transaction_base& tx, std::uint64_t id);

}  // namespace repository::knowledge
