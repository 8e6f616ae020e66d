#pragma once
// The question pool of a schedule as results and analysis see it: every
// question of every bank linked to the schedule, where a mixed bank ("mix")
// stands for the banks listed in `parent_bank_ids` of its configuration (one
// level: a parent that is itself mixed adds its own questions only). Each
// question appears once, in ascending id, with its options in ascending id
// and its bank. The pool does not depend on which questions a student drew.
//
// Item response theory, item analysis, essay grading and the results
// workbook all read this one pool.

#include <cstdint>
#include <vector>

#include "internal/model/models.h"

namespace pqxx {
class transaction_base;
}

namespace repository::analytics {

// The banks whose questions form the pool, in the order of the schedule's
// bank links (parents of a mixed bank in their listed order), each once.
std::vector<std::uint64_t> PoolBankIDs(pqxx::transaction_base& tx, std::uint64_t schedule_id);

// The pool's questions: id, bank_id, passage_id, type, content, weight,
// explanation, answer_key, with `options` (every column) and `bank` (id,
// owner_id, complex_scoring_mode, bank_type). Matching rows are left as stored.
std::vector<model::Question> SchedulePoolQuestions(pqxx::transaction_base& tx, std::uint64_t schedule_id);

// The same for a known list of banks.
std::vector<model::Question> QuestionsOfBanks(pqxx::transaction_base& tx, const std::vector<std::uint64_t>& bank_ids);

// Questions by id (any bank), in the same form.
std::vector<model::Question> QuestionsByIDs(pqxx::transaction_base& tx, const std::vector<std::uint64_t>& ids);

}  // namespace repository::analytics
