/*
 * Serves the passage operations of a bank, each inside one transaction from db_->Tx, where the
 * caller's reach to the bank is checked before any passage is read or written. GetForBank and
 * Create check the bank named by the caller. Update and Delete first load the passage to learn its
 * bank. Content is cleaned before the transaction opens, so a cleaning failure throws without
 * starting one. Delete detaches a passage's questions only when mode asks for it, then removes the
 * passage.
 */
#include "internal/service/bank/passage_service.h"

#include <stdexcept>

#include "internal/database/database.h"
#include "internal/repository/bank/passage_repository.h"
#include "internal/service/bank/bank_access.h"
#include "internal/service/errors.h"
#include "internal/service/importing/import_limits.h"
#include "internal/utils/html/sanitize.h"

namespace bank {

namespace repo = repository::bank;

namespace {

// Refuses a caller outside the bank's reach; true when the bank exists.
bool Reach(pqxx::transaction_base& tx, const Caller& caller, std::uint64_t bank_id) {
  // CheckBankAccess gives one of three outcomes: Refused throws Forbidden here, Allowed gives
  // true, and Missing (no such bank) gives false for the caller to handle.
  const BankReach r = CheckBankAccess(tx, caller.id, caller.role, bank_id);
  if (r == BankReach::Refused) throw service::Forbidden(kNoBankAccess);
  return r == BankReach::Allowed;
}

}  // namespace

PassageService::PassageService(std::shared_ptr<database::DB> db, model::Clock clock)
    : db_(std::move(db)), clock_(std::move(clock)) {}

repository::Page<model::QuestionPassage> PassageService::GetForBank(const Caller& caller, std::uint64_t bank_id,
                                                                    std::uint64_t after, repository::PageBound bound) {
  return db_->Tx([&](pqxx::work& tx) {
    // A missing bank is answered with an empty page rather than an error.
    if (!Reach(tx, caller, bank_id)) return repository::Page<model::QuestionPassage>{};
    return repo::PassagesOfBankAfter(tx, bank_id, after, bound);
  });
}

model::QuestionPassage PassageService::Create(const Caller& caller, std::uint64_t bank_id, const std::string& title,
                                              const std::string& content) {
  // The cleaned text is computed once, before the transaction, and captured by reference into the
  // lambda below.
  const std::string clean = importing::Named("Wacana", [&] { return importing::CleanText(content); });
  return db_->Tx([&](pqxx::work& tx) {
    // A bank that does not exist fails at the insert, on the passage's reference.
    Reach(tx, caller, bank_id);
    model::QuestionPassage p;
    p.bank_id = bank_id;
    p.title = title;
    p.content = clean;
    // The same clock_ is handed to the repository for the insert, and the filled passage p is what
    // the caller gets back.
    repo::InsertPassage(tx, p, clock_);
    return p;
  });
}

void PassageService::Update(const Caller& caller, std::uint64_t passage_id, const std::string& title,
                            const std::string& content) {
  const std::string clean = importing::Named("Wacana", [&] { return importing::CleanText(content); });
  db_->Tx([&](pqxx::work& tx) {
    auto p = repo::FindPassage(tx, passage_id);
    if (!p) throw service::NotFound(kRecordNotFound);
    // A passage whose bank is gone is reported exactly like a missing passage; a refused caller
    // still gets Forbidden from Reach.
    if (!Reach(tx, caller, p->bank_id)) throw service::NotFound(kRecordNotFound);
    p->title = title;
    p->content = clean;
    repo::UpdatePassage(tx, *p, clock_);
  });
}

void PassageService::Delete(const Caller& caller, std::uint64_t passage_id, const std::string& mode) {
  db_->Tx([&](pqxx::work& tx) {
    auto p = repo::FindPassage(tx, passage_id);
    // A missing passage ends the lambda quietly, so Delete on an unknown id does nothing.
    if (!p) return;
    Reach(tx, caller, p->bank_id);
    if (repo::CountQuestionsOfPassage(tx, passage_id) > 0) {
      // The mode must equal "detach" exactly; an empty or any other string refuses a passage that
      // questions use.
      if (mode != "detach") {
        // This is a plain std::runtime_error, not a service error type, and it leaves the lambda
        // before anything is deleted.
        throw std::runtime_error("cannot delete passage that is used by questions (mode not specified or invalid)");
      }
      // clock_() is read once, and that single time is used for every detached question.
      repo::DetachQuestionsFromPassage(tx, passage_id, clock_());
    }
    // Reached for an unused passage whatever mode was sent, or after the detach.
    repo::DeletePassage(tx, passage_id);
  });
}

}  // namespace bank
