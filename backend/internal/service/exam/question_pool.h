#pragma once
// A schedule's question pool: its bank links with their configurations read
// once, and every question the draw can reach (the linked banks' own
// questions and the parent banks of mixed banks) with options and passages.
// Built once per schedule and shared read-only by the draws and runner
// payloads of all its students (see ExpiringCache).

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "internal/repository/exam/exam_repository.h"

namespace pqxx {
class transaction_base;
}

namespace exam {

using repository::exam::OptionRow;
using repository::exam::PassageRow;
using repository::exam::QuestionRow;

// (question type, count) entries of a configuration, in TypeLess order.
using TypeCounts = std::vector<std::pair<std::string, std::int64_t>>;

// One entry of a mixed bank's `bank_compositions`.
struct MixComposition {
  std::uint64_t bank_id = 0;  // the parent bank it draws from
  bool random_mode = false;   // `mode` exactly "random"
  std::int64_t total_random = 0;
  TypeCounts type_counts;  // `type_compositions`, counts above 0 only
};

// One bank link of the schedule with its configuration read.
struct PoolBank {
  std::uint64_t bank_id = 0;
  bool mixed = false;  // `bank_type` exactly "mix"
  // Standard bank: the types with a `count` above 0.
  TypeCounts type_counts;
  // Mixed bank: its parents and compositions (ascending parent bank id).
  std::vector<std::uint64_t> parent_bank_ids;
  std::vector<MixComposition> compositions;
};

struct QuestionPool {
  std::vector<PoolBank> banks;  // link order (ascending link id)
  std::unordered_map<std::uint64_t, QuestionRow> questions;
  // Question ids of each loaded bank, ascending (the load order).
  std::unordered_map<std::uint64_t, std::vector<std::uint64_t>> bank_questions;
  std::unordered_map<std::uint64_t, PassageRow> passages;

  const QuestionRow* Question(std::uint64_t id) const {
    auto it = questions.find(id);
    return it == questions.end() ? nullptr : &it->second;
  }
  const PassageRow* Passage(std::uint64_t id) const {
    auto it = passages.find(id);
    return it == passages.end() ? nullptr : &it->second;
  }
  // Adds questions (and their passages) to the maps.
  void Add(std::vector<QuestionRow> rows, std::vector<PassageRow> passage_rows);
};

// Reads one bank's configuration (unreadable parts add nothing).
PoolBank ReadBankConfig(const repository::exam::BankLinkRow& link);

// Loads the pool of the schedule in the given transaction.
std::shared_ptr<const QuestionPool> LoadQuestionPool(pqxx::transaction_base& tx, std::uint64_t schedule_id);

}  // namespace exam
