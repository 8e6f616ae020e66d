#pragma once
// The audit of a bank before it goes into an exam: twelve rules over every
// question (broken keys, missing pairs, zero weights, unbalanced formula
// brackets, missing explanations), an optional review by a language model, a
// health score from 0 to 100; nothing is stored. And the weight repair.
//
// The AI review plugs in through SetAiAudit: until a gateway is wired, an
// audit with enable_ai gives the rule findings and "Rules Engine (Sistem)".

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "internal/model/models.h"
#include "internal/service/bank/caller.h"

namespace database {
class DB;
}

namespace bank {

struct AuditFinding {
  std::uint64_t question_id = 0;
  int question_number = 0;
  std::string question_type;
  std::string snippet;
  std::string issue_type;
  std::string description;
  std::string source;  // "system" or "ai"
  std::string severity;
  std::string category;
  double current_weight = 0;
  double suggested_weight = 0;  // left out of the JSON when 0
  std::string cognitive_level;  // left out of the JSON when empty
  bool has_explanation = false;
  nlohmann::ordered_json ToJSON() const;
};

struct BankAuditResponse {
  std::uint64_t bank_id = 0;
  std::string bank_title;
  std::int64_t total_questions = 0;
  std::int64_t total_warnings = 0;
  std::int64_t total_critical = 0;
  std::int64_t total_pedagogy = 0;
  std::int64_t total_ok = 0;
  int health_score = 100;
  std::string model_used;
  std::vector<AuditFinding> findings;
  nlohmann::ordered_json ToJSON() const;
};

inline constexpr const char* kRulesEngine = "Rules Engine (Sistem)";

// Tags replaced by blanks, entities decoded, white space collapsed; at most 90
// bytes (else the first whole characters within 87 bytes and "...").
std::string CleanSnippet(std::string_view text);
// The same within 800 (797) bytes.
std::string CleanFullContent(std::string_view text);

// The rule findings of the questions (options loaded), in list order.
std::vector<AuditFinding> RunSystemAudit(const std::vector<model::Question>& questions);

// The AI review: questions -> (findings, model code); throws on failure.
using AiAudit = std::function<std::pair<std::vector<AuditFinding>, std::string>(
    const std::vector<model::Question>& questions, const std::string& model_code)>;

class BankAuditService {
 public:
  explicit BankAuditService(std::shared_ptr<database::DB> db, model::Clock clock = model::SystemClock());

  void SetAiAudit(AiAudit ai) { ai_audit_ = std::move(ai); }

  // Forbidden outside the caller's reach; a missing bank fails with
  // "bank soal tidak ditemukan: record not found".
  BankAuditResponse AuditBank(const Caller& caller, std::uint64_t bank_id, bool enable_ai,
                              const std::string& model_code);
  // BadRequest for a weight of 0 or less; "record not found" for a missing question.
  void SetQuestionWeight(const Caller& caller, std::uint64_t question_id, double weight);

 private:
  std::shared_ptr<database::DB> db_;
  model::Clock clock_;
  AiAudit ai_audit_;
};

}  // namespace bank
