#pragma once
// Questions written by the document importers: one question with its options
// in a single statement, so a question never lands without its options and
// an import of hundreds of questions costs one round trip per question.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/model/timeutil.h"

namespace pqxx {
class transaction_base;
}

namespace repository::word {

struct NewOption {
  std::string text;
  std::string pair;
  bool correct = false;
  double score = 0;
};

struct NewQuestion {
  std::uint64_t bank_id = 0;
  std::optional<std::uint64_t> passage_id;
  std::string type;  // a question_type label
  std::string content;
  double weight = 1;
  std::string explanation;
  std::string answer_key = "[]";  // JSON
  std::string difficulty = "sedang";
  std::string chapter;
  std::string material;
};

// Inserts the question and its options (ids in the order given); returns the
// question's id. All or nothing, also outside a transaction.
std::uint64_t InsertQuestionWithOptions(pqxx::transaction_base& tx, const NewQuestion& q,
                                        const std::vector<NewOption>& options, model::Time now);

}  // namespace repository::word
