#pragma once
// Equivalent variants of a stored question: the source question is read here
// (on a worker), the model is asked through the gateway by the caller, and
// ReadVariants (question_generator.h) completes the answer from the source.
// Nothing is stored.

#include <cstdint>
#include <memory>
#include <string>

#include "internal/service/ai/question_generator.h"

namespace database {
class DB;
}

namespace ai {

class QuestionVariantService {
 public:
  explicit QuestionVariantService(std::shared_ptr<database::DB> db);
  // The source question with its options and passage. A question outside
  // the caller's banks is refused (service::Forbidden); a missing one fails
  // with "soal sumber (ID %d) tidak ditemukan: record not found".
  VariantSource LoadSource(std::uint64_t caller_id, const std::string& role, std::uint64_t question_id);

 private:
  std::shared_ptr<database::DB> db_;
};

}  // namespace ai
