/*
 * Loads a stored question, its options and its passage in one database transaction and returns
 * them as a VariantSource, after checking that the caller may reach the question's bank; the shown
 * code only reads.
 */
#include "internal/service/ai/question_variant_service.h"

#include <pqxx/pqxx>

#include "internal/database/database.h"
#include "internal/repository/bank/passage_repository.h"
#include "internal/repository/bank/question_repository.h"
#include "internal/service/bank/bank_access.h"
#include "internal/service/errors.h"

namespace ai {

QuestionVariantService::QuestionVariantService(std::shared_ptr<database::DB> db) : db_(std::move(db)) {}

VariantSource QuestionVariantService::LoadSource(std::uint64_t caller_id, const std::string& role,
                                                 std::uint64_t question_id) {
  return db_->Tx([&](pqxx::work& tx) {
    auto q = repository::bank::FindQuestion(tx, question_id);
    // The existence check runs before the access check, so a missing question is reported as not
    // found whatever the caller's access.
    if (!q) throw service::NotFound("soal sumber (ID " + std::to_string(question_id) + ") tidak ditemukan");
    if (!bank::CanAccessBank(tx, caller_id, role, q->bank_id))
      throw service::Forbidden("Anda tidak memiliki akses ke bank soal ini");
    VariantSource s;
    s.type = q->type;
    s.difficulty = q->difficulty_level;
    s.weight = q->weight;
    s.content = q->content;
    s.explanation = q->explanation;
    if (q->passage_id) {
      // When the question names a passage that cannot be found, s.passage keeps its default value
      // instead of failing.
      if (auto p = repository::bank::FindPassage(tx, *q->passage_id)) s.passage = p->content;
    }
    // Options keep the order in which OptionsOfQuestion returns them.
    for (const auto& o : repository::bank::OptionsOfQuestion(tx, question_id))
      s.options.push_back({o.option_text, o.pair_text, o.is_correct});
    return s;
  });
}

}  // namespace ai
