#pragma once
// SQL of reading passages.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "internal/model/models.h"
#include "internal/repository/page.h"

namespace pqxx {
class transaction_base;
}

namespace repository::bank {

// The bank's passages in ascending id.
std::vector<model::QuestionPassage> PassagesOfBank(pqxx::transaction_base& tx, std::uint64_t bank_id);
// A page of them with an id above after, in ascending id, bounded as
// repository/page.h says.
Page<model::QuestionPassage> PassagesOfBankAfter(pqxx::transaction_base& tx, std::uint64_t bank_id, std::uint64_t after,
                                                 PageBound bound);
// The bank's passages among ids, in ascending id.
std::vector<model::QuestionPassage> PassagesOfBankByIDs(pqxx::transaction_base& tx, std::uint64_t bank_id,
                                                        const std::vector<std::uint64_t>& ids);
std::optional<model::QuestionPassage> FindPassage(pqxx::transaction_base& tx, std::uint64_t id);
// Whether the passage exists and belongs to the bank.
bool PassageInBank(pqxx::transaction_base& tx, std::uint64_t passage_id, std::uint64_t bank_id);

void InsertPassage(pqxx::transaction_base& tx, model::QuestionPassage& p, const model::Clock& clock);
// Writes title, content and updated_at.
void UpdatePassage(pqxx::transaction_base& tx, const model::QuestionPassage& p, const model::Clock& clock);

std::int64_t CountQuestionsOfPassage(pqxx::transaction_base& tx, std::uint64_t passage_id);
// Sets passage_id of its questions to null (and their updated_at).
void DetachQuestionsFromPassage(pqxx::transaction_base& tx, std::uint64_t passage_id, model::Time now);
void DeletePassage(pqxx::transaction_base& tx, std::uint64_t id);

}  // namespace repository::bank
