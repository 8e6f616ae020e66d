// Deleting, duplicating and copying questions.

#include <map>
#include <stdexcept>

#include "internal/database/database.h"
#include "internal/repository/bank/bank_repository.h"
#include "internal/repository/bank/question_repository.h"
#include "internal/service/bank/bank_access.h"
#include "internal/service/bank/bank_media.h"
#include "internal/service/bank/question_service.h"
#include "internal/service/errors.h"

namespace bank {

namespace repo = repository::bank;

namespace {

// Refuses a caller outside the bank's reach; true when the bank exists.
bool Reach(pqxx::transaction_base& tx, const Caller& caller, std::uint64_t bank_id) {
  // Refused throws Forbidden, Allowed gives true, and a missing bank gives false.
  const BankReach r = CheckBankAccess(tx, caller.id, caller.role, bank_id);
  if (r == BankReach::Refused) throw service::Forbidden(kNoBankAccess);
  return r == BankReach::Allowed;
}

// Inserts a copy of q (and of its options, in id order) into the bank.
model::Question InsertCopy(pqxx::transaction_base& tx, const model::Question& q, std::uint64_t bank_id,
                           std::optional<std::uint64_t> passage_id, const model::Clock& clock) {
  // The copy gets a new bank and passage from the arguments; every other content field is copied
  // as is, with media paths kept as the same strings.
  model::Question copy;
  copy.bank_id = bank_id;
  copy.passage_id = passage_id;
  copy.type = q.type;
  copy.content = q.content;
  copy.weight = q.weight;
  copy.explanation = q.explanation;
  copy.audio_path = q.audio_path;
  copy.video_url = q.video_url;
  copy.answer_key = q.answer_key;
  copy.chapter = q.chapter;
  copy.material = q.material;
  copy.difficulty_level = q.difficulty_level;
  repo::InsertQuestion(tx, copy, clock);
  // Each option is copied with its correctness and score, and attached to copy.id as it stands
  // after InsertQuestion.
  for (const auto& o : q.options) {
    model::QuestionOption oc;
    oc.question_id = copy.id;
    oc.option_text = o.option_text;
    oc.option_image = o.option_image;
    oc.pair_text = o.pair_text;
    oc.is_correct = o.is_correct;
    oc.score = o.score;
    repo::InsertOption(tx, oc, clock);
  }
  return copy;
}

}  // namespace

void QuestionService::Delete(const Caller& caller, std::uint64_t question_id) {
  MediaRemoval removal = db_->Tx([&](pqxx::work& tx) {
    auto q = repo::FindQuestion(tx, question_id);
    // A missing question returns an empty removal, and nothing is deleted.
    if (!q) return MediaRemoval();
    Reach(tx, caller, q->bank_id);
    std::vector<model::Question> one{std::move(*q)};
    repo::AttachOptions(tx, one);
    // Media is collected from the question and its options before the row is deleted.
    MediaRemoval r = CollectQuestionMedia(tx, one[0].bank_id, one);
    // The counter drops only when a row was actually deleted.
    if (repo::DeleteQuestionsInBank(tx, {question_id}, one[0].bank_id) > 0) {
      repo::AddTotalQuestions(tx, one[0].bank_id, -1);
    }
    return r;
  });
  // Files are removed only after the transaction has returned.
  removal.Run();
}

std::int64_t QuestionService::BulkDelete(const Caller& caller, std::uint64_t bank_id,
                                         const std::vector<std::uint64_t>& ids) {
  // An empty list returns 0 without opening a transaction.
  if (ids.empty()) return 0;
  std::int64_t deleted = 0;
  MediaRemoval removal = db_->Tx([&](pqxx::work& tx) {
    if (!Reach(tx, caller, bank_id)) return MediaRemoval();
    // Only questions of this bank are loaded, so ids belonging to other banks are ignored.
    auto questions = repo::QuestionsInBank(tx, ids, bank_id);
    if (questions.empty()) return MediaRemoval();
    repo::AttachOptions(tx, questions);
    MediaRemoval r = CollectQuestionMedia(tx, bank_id, questions);
    std::vector<std::uint64_t> found;
    for (const auto& q : questions) found.push_back(q.id);
    // Example: ids {1,2,99}, where 99 is in another bank, give found {1,2}; two rows are deleted
    // and the counter moves by -2.
    deleted = repo::DeleteQuestionsInBank(tx, found, bank_id);
    if (deleted > 0) repo::AddTotalQuestions(tx, bank_id, -deleted);
    return r;
  });
  removal.Run();
  // deleted is set inside the lambda. It stays 0 for a missing bank or when no ids match.
  return deleted;
}

model::Question QuestionService::Duplicate(const Caller& caller, std::uint64_t question_id) {
  return db_->Tx([&](pqxx::work& tx) {
    auto q = repo::FindQuestion(tx, question_id);
    if (!q) throw service::NotFound(kQuestionMissing);
    Reach(tx, caller, q->bank_id);
    std::vector<model::Question> one{std::move(*q)};
    repo::AttachOptions(tx, one);
    // The copy stays in the same bank and keeps the same passage.
    model::Question copy = InsertCopy(tx, one[0], one[0].bank_id, one[0].passage_id, clock_);
    // The counter grows by exactly one copy.
    repo::AddTotalQuestions(tx, copy.bank_id, 1);
    return copy;
  });
}

std::int64_t QuestionService::BulkCopyToBank(const Caller& caller, std::uint64_t source_bank_id,
                                             std::uint64_t target_bank_id, const std::vector<std::uint64_t>& ids) {
  if (ids.empty()) return 0;
  return db_->Tx([&](pqxx::work& tx) {
    // The target is checked for existence first, with a plain runtime_error, before any access
    // check.
    if (!repo::FindBank(tx, target_bank_id)) throw std::runtime_error(kRecordNotFound);
    // The source is checked before the target, so a refused source throws before the target's
    // access is checked.
    const bool source_exists = Reach(tx, caller, source_bank_id);
    Reach(tx, caller, target_bank_id);
    // A missing source copies nothing, but only after both access checks have run.
    if (!source_exists) return std::int64_t{0};
    auto questions = repo::QuestionsInBank(tx, ids, source_bank_id);
    repo::AttachOptions(tx, questions);
    std::int64_t copied = 0;
    for (const auto& q : questions) {
      // The passage is dropped, because the source's passages belong to the source bank.
      InsertCopy(tx, q, target_bank_id, std::nullopt, clock_);
      ++copied;
    }
    // The counter is raised once by the total, and only when something was copied.
    if (copied > 0) repo::AddTotalQuestions(tx, target_bank_id, copied);
    return copied;
  });
}

}  // namespace bank
