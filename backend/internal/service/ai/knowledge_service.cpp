/*
 * Serves the assistant's knowledge articles: search by query words and page tags, paged listing,
 * and single-article reads and writes, each in its own transaction through the knowledge
 * repository. Search and FindAll swallow database errors and return nothing; writes trim keywords
 * and page tags before storing.
 */
#include "internal/service/ai/knowledge_service.h"

#include <pqxx/pqxx>

#include "internal/database/database.h"
#include "internal/repository/ai/knowledge_repository.h"
#include "internal/service/errors.h"
#include "internal/utils/text/text.h"

namespace ai {

namespace kb = repository::knowledge;

KnowledgeService::KnowledgeService(std::shared_ptr<database::DB> db, model::Clock clock)
    : db_(std::move(db)), clock_(std::move(clock)) {}

std::vector<model::AiKnowledgeBase> KnowledgeService::Search(const std::string& query,
                                                             const std::vector<std::string>& page_tags, int limit) {
  std::vector<std::string> words, tags;
  // Words are split on ASCII whitespace after folding case; only words of three bytes or more
  // count. Example: "di mana ujian" gives "mana" and "ujian". Runs of spaces give zero-length
  // pieces, which are skipped.
  const std::string lowered = text::FoldCase(query);
  std::size_t i = 0;
  while (i < lowered.size()) {
    while (i < lowered.size() && std::isspace(static_cast<unsigned char>(lowered[i]))) ++i;
    std::size_t start = i;
    while (i < lowered.size() && !std::isspace(static_cast<unsigned char>(lowered[i]))) ++i;
    if (i - start > 2) words.push_back(lowered.substr(start, i - start));
  }
  for (const auto& t : page_tags) {
    // Empty page tags are dropped; the rest are folded like the words.
    if (!t.empty()) tags.push_back(text::FoldCase(t));
  }
  try {
    return db_->Tx([&](pqxx::work& tx) { return kb::Search(tx, words, tags, limit); });
  } catch (const std::exception&) {
    // Any standard exception, including a failed connection, yields an empty result.
    return {};
  }
}

KnowledgeService::Page KnowledgeService::FindAll(int page, int page_size, const std::string& category) {
  if (page <= 0) page = 1;
  if (page_size < 1 || page_size > 100) page_size = 20;
  Page out;
  try {
    db_->Tx([&](pqxx::work& tx) {
      out.total = kb::Count(tx, category);
      // The offset is computed in 64 bits; page 3 with size 20 gives offset 40.
      out.articles = kb::Page(tx, category, page_size, static_cast<std::int64_t>(page - 1) * page_size);
    });
  } catch (const std::exception&) {
    // Reset so a count read before a failed page query is not returned with no articles.
    out = Page{};
  }
  return out;
}

std::optional<model::AiKnowledgeBase> KnowledgeService::FindByID(std::uint64_t id) {
  return db_->Tx([&](pqxx::work& tx) { return kb::FindByID(tx, id); });
}

model::AiKnowledgeBase KnowledgeService::Create(model::AiKnowledgeBase a) {
  // Checked before the keyword and page-tag trimming below.
  if (a.category.empty() || a.title.empty() || a.content.empty())
    throw service::BadRequest("Kategori, judul, dan konten wajib diisi");
  a.keywords = text::Trim(a.keywords);
  a.page_tags = text::Trim(a.page_tags);
  db_->Tx([&](pqxx::work& tx) { kb::Insert(tx, a, clock_); });
  return a;
}

void KnowledgeService::Update(std::uint64_t id, model::AiKnowledgeBase a) {
  a.keywords = text::Trim(a.keywords);
  a.page_tags = text::Trim(a.page_tags);
  db_->Tx([&](pqxx::work& tx) { kb::Update(tx, id, a, clock_); });
}

void KnowledgeService::Delete(std::uint64_t id) {
  db_->Tx([&](pqxx::work& tx) { kb::Delete(tx, id); });
}

}  // namespace ai
