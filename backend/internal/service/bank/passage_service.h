#pragma once
// Reading passages of a bank: the list, create, update, and delete with its
// questions detached. Every operation applies the bank access rule to the bank
// of the path or of the passage.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "internal/model/models.h"
#include "internal/repository/page.h"
#include "internal/service/bank/caller.h"

namespace database {
class DB;
}

namespace bank {

class PassageService {
 public:
  explicit PassageService(std::shared_ptr<database::DB> db, model::Clock clock = model::SystemClock());

  // A page of the bank's passages by ascending id, with an id above after (0:
  // from the first), bounded as repository/page.h says. Empty for a bank that
  // does not exist.
  repository::Page<model::QuestionPassage> GetForBank(const Caller& caller, std::uint64_t bank_id, std::uint64_t after,
                                                      repository::PageBound bound);
  // The content is cleaned HTML; the title is kept as sent.
  model::QuestionPassage Create(const Caller& caller, std::uint64_t bank_id, const std::string& title,
                                const std::string& content);
  // NotFound "record not found".
  void Update(const Caller& caller, std::uint64_t passage_id, const std::string& title, const std::string& content);
  // mode "detach" sets the questions' passage to none first; any other mode
  // refuses a passage that questions use. A missing passage deletes nothing.
  // ("cascade" is answered by the handler before this is called.)
  void Delete(const Caller& caller, std::uint64_t passage_id, const std::string& mode);

 private:
  std::shared_ptr<database::DB> db_;
  model::Clock clock_;
};

}  // namespace bank
