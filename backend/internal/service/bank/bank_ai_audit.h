#pragma once
// The language model's part of the bank audit and the instant explanation:
// the prompts sent (through the gateway, without a calling user's chain) and
// the reading of the model's findings. Pure functions.

#include <string>
#include <vector>

#include "internal/model/models.h"
#include "internal/service/ai/providers.h"
#include "internal/service/bank/bank_audit_service.h"

namespace bank {

// The review of the first 40 questions (3000 tokens, temperature 0.1).
ai::Prompt AiAuditPrompt(const std::vector<model::Question>& questions);
// The model's findings about the questions it was sent; a reply that is not
// the expected JSON list gives none (and readable, when given, says so).
std::vector<AuditFinding> ReadAiAudit(const std::string& reply, const std::vector<model::Question>& questions,
                                      bool* readable = nullptr);

// The instant explanation of one question with its options (800 tokens, 0.3).
ai::Prompt QuickExplanationPrompt(const model::Question& question);

}  // namespace bank
