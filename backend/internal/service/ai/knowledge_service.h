#pragma once
// The knowledge base of the assistant: short articles that the chat finds by
// the words of a question and the page it is asked on, and puts into its
// prompt. Staff read them; only administrators write them (every staff
// member's prompt carries them).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/model/models.h"
#include "internal/model/timeutil.h"

namespace database {
class DB;
}

namespace ai {

class KnowledgeService {
 public:
  explicit KnowledgeService(std::shared_ptr<database::DB> db, model::Clock clock = model::SystemClock());

  // Active articles matching any word longer than two bytes of text or any
  // page tag, by id, at most limit; never fails (a database error finds nothing).
  std::vector<model::AiKnowledgeBase> Search(const std::string& text, const std::vector<std::string>& page_tags,
                                             int limit);

  struct Page {
    std::vector<model::AiKnowledgeBase> articles;
    std::int64_t total = 0;
  };
  // A page of articles by category then id; a page below 1 is 1, a size
  // outside 1..100 is 20. Never fails.
  Page FindAll(int page, int page_size, const std::string& category);

  std::optional<model::AiKnowledgeBase> FindByID(std::uint64_t id);
  // BadRequest when category, title or content is empty.
  model::AiKnowledgeBase Create(model::AiKnowledgeBase article);
  void Update(std::uint64_t id, model::AiKnowledgeBase article);
  void Delete(std::uint64_t id);

 private:
  std::shared_ptr<database::DB> db_;
  model::Clock clock_;
};

}  // namespace ai
