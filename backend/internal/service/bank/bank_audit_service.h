#pragma once
// The audit of a bank before it goes into an exam: twelve rules over every
// question (broken keys, missing pairs, zero weights, unbalanced formula
// brackets, missing explanations), an optional review by a language model
// (bank_ai_audit.h; the handler waits for it on the provider loop), a health
// score from 0 to 100; nothing is stored. And the two repairs: a weight and an
// AI-written explanation.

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
  // Asked for an AI review that gave no findings to trust: why, in the
  // sentence the user reads, and the provider's own words (both left out of
  // the JSON when empty). The findings are then the rules' alone.
  std::string ai_failure;
  std::string ai_failure_detail;
  nlohmann::ordered_json ToJSON() const;
};

inline constexpr const char* kRulesEngine = "Rules Engine (Sistem)";
// The AI review's failure when the model's reply is no list of findings.
std::string UnreadableAiAudit(const std::string& model_code);

// Tags replaced by blanks, entities decoded, white space collapsed; at most 90
// bytes (else the first whole characters within 87 bytes and "...").
std::string CleanSnippet(std::string_view text);
// The same within 800 (797) bytes.
std::string CleanFullContent(std::string_view text);

// The rule findings of the questions (options loaded), in list order.
std::vector<AuditFinding> RunSystemAudit(const std::vector<model::Question>& questions);

// What an audit works on: the bank and its questions with their options, in
// list order.
struct AuditInput {
  std::uint64_t bank_id = 0;
  std::string bank_title;
  std::vector<model::Question> questions;
};

// The response from the rule findings of the questions, then the AI findings
// (none without a review) and the model that reviewed ("" for none).
BankAuditResponse SummarizeAudit(const AuditInput& input, std::vector<AuditFinding> ai_findings,
                                 const std::string& model_used);

class BankAuditService {
 public:
  explicit BankAuditService(std::shared_ptr<database::DB> db, model::Clock clock = model::SystemClock());

  // Forbidden outside the caller's reach; NotFound kAuditBankMissing for a
  // missing bank.
  AuditInput LoadForAudit(const Caller& caller, std::uint64_t bank_id);
  // The audit by the rules alone.
  BankAuditResponse AuditBank(const Caller& caller, std::uint64_t bank_id);
  // A question with its options for the instant explanation; Forbidden
  // outside the caller's reach, NotFound kQuestionMissing for a missing one.
  model::Question QuestionForExplanation(const Caller& caller, std::uint64_t question_id);
  // Writes the explanation (cleaned of unsafe HTML) and returns what was stored.
  std::string StoreExplanation(std::uint64_t question_id, const std::string& explanation);
  // BadRequest for a weight of 0 or less; NotFound kQuestionMissing for a
  // missing question.
  void SetQuestionWeight(const Caller& caller, std::uint64_t question_id, double weight);

 private:
  std::shared_ptr<database::DB> db_;
  model::Clock clock_;
};

}  // namespace bank
