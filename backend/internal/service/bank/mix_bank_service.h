#pragma once
// Mixed banks (bank_type "mix"): a bank without questions of its own that
// names parent banks and how many questions an exam draws from each, either
// at random from the whole parent or per question type. Creating or updating
// one checks that the parents hold enough questions; a shortfall is an
// Unprocessable error whose data is the map of failures by bank.
//
// Stored configuration (question_config):
//   {"parent_bank_ids": [4, 7],
//    "bank_compositions": {"4": {"mode": "random", "total_random": 10},
//                          "7": {"mode": "per_type", "type_compositions": {"essay": 2}}}}
// parent ids are JSON numbers; total_random is written when not 0 and
// type_compositions when it has entries.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/model/models.h"
#include "internal/service/bank/caller.h"

namespace database {
class DB;
}

namespace bank {

struct BankComposition {
  std::string mode;  // "random" or "per_type"
  std::uint64_t total_random = 0;
  std::map<std::string, std::uint64_t> type_compositions;
};

struct MixBankInput {
  std::string code;
  std::string title;
  std::optional<std::uint64_t> subject_id;
  double passing_grade = 0;
  std::string complex_scoring_mode;
  // Absent (nullopt): a create takes the column default (active), an update
  // writes false.
  std::optional<bool> is_active;
  std::vector<std::uint64_t> parent_bank_ids;
  std::map<std::uint64_t, BankComposition> bank_compositions;
};

inline constexpr const char* kMixValidationMessage = "Validasi gagal. Ketersediaan soal tidak mencukupi.";

class MixBankService {
 public:
  explicit MixBankService(std::shared_ptr<database::DB> db, model::Clock clock = model::SystemClock());

  // Forbidden for a parent outside the caller's reach; Unprocessable (data: the
  // failures by key) when the parents hold too few questions.
  model::QuestionBank CreateMixBank(const Caller& caller, const MixBankInput& in);
  // As create; a bank that does not exist or is not mixed: "record not found".
  model::QuestionBank UpdateMixBank(const Caller& caller, std::uint64_t id, const MixBankInput& in);

 private:
  std::shared_ptr<database::DB> db_;
  model::Clock clock_;
};

// The configuration text stored for the request.
std::string MixConfig(const MixBankInput& in);

}  // namespace bank
