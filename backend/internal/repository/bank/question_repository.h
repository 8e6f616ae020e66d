#pragma once
// SQL of questions and their options. Lists come in ascending id, which is
// the order the options were sent in (for sorting questions, the correct order).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/model/models.h"
#include "internal/repository/page.h"

namespace pqxx {
class transaction_base;
}

namespace repository::bank {

std::vector<model::Question> QuestionsOfBank(pqxx::transaction_base& tx, std::uint64_t bank_id);
// A page of the bank's questions with an id above after, in ascending id,
// bounded as repository/page.h says. A question's size counts its texts and
// its options' texts, and with `with_passages` its passage's text (a list
// that carries each question's passage).
Page<model::Question> QuestionsOfBankAfter(pqxx::transaction_base& tx, std::uint64_t bank_id, std::uint64_t after,
                                           PageBound bound, bool with_passages);
std::optional<model::Question> FindQuestion(pqxx::transaction_base& tx, std::uint64_t id);
// Options of many questions in one statement, by question then id.
std::vector<model::QuestionOption> OptionsOfQuestions(pqxx::transaction_base& tx,
                                                      const std::vector<std::uint64_t>& question_ids);
std::vector<model::QuestionOption> OptionsOfQuestion(pqxx::transaction_base& tx, std::uint64_t question_id);
// Loads the options of the questions into them (one statement).
void AttachOptions(pqxx::transaction_base& tx, std::vector<model::Question>& questions);
// The bank's questions in ascending id, each with its options.
std::vector<model::Question> QuestionsOfBankWithOptions(pqxx::transaction_base& tx, std::uint64_t bank_id);

// The questions among ids that belong to the bank, by ascending id.
std::vector<model::Question> QuestionsInBank(pqxx::transaction_base& tx, const std::vector<std::uint64_t>& ids,
                                             std::uint64_t bank_id);
// Deletes the options of the questions, then the questions of the bank among
// ids. Returns the number of questions deleted.
std::int64_t DeleteQuestionsInBank(pqxx::transaction_base& tx, const std::vector<std::uint64_t>& ids,
                                   std::uint64_t bank_id);

// Inserts the question (zero values take column defaults) and reads it back.
void InsertQuestion(pqxx::transaction_base& tx, model::Question& q, const model::Clock& clock);
// Writes the eleven editable columns and updated_at.
void UpdateQuestion(pqxx::transaction_base& tx, const model::Question& q, const model::Clock& clock);

void InsertOption(pqxx::transaction_base& tx, model::QuestionOption& o, const model::Clock& clock);
// Writes text, image, pair, correctness and score of an existing option.
void UpdateOption(pqxx::transaction_base& tx, const model::QuestionOption& o, const model::Clock& clock);
// Deletes the options of the question whose ids are not in keep.
void DeleteOptionsExcept(pqxx::transaction_base& tx, std::uint64_t question_id, const std::vector<std::uint64_t>& keep);
// Marks the option with the lowest id of the question correct.
void MarkFirstOptionCorrect(pqxx::transaction_base& tx, std::uint64_t question_id, const model::Clock& clock);

}  // namespace repository::bank
