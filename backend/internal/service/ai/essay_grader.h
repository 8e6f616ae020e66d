#pragma once
// Essay grading by a language model: the one operation results and analysis
// use of the AI layer. The prompt, the reading of the model's JSON answer and
// the rules that keep a grade within the item's maximum live here; the call
// goes through the gateway with the grading teacher's chain.

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "internal/service/ai/gateway_service.h"

namespace ai {

struct GradingResult {
  double score = 0;
  double max_score = 0;
  double percentage = 0;
  std::string reason;
  std::vector<std::string> matched_points;
  std::vector<std::string> missed_points;
  std::string confidence;

  nlohmann::ordered_json ToJSON() const;
};

// The fixed result of a blank answer (empty or "-" once trimmed), which is
// never sent to a model; nullopt for an answer the model must grade.
std::optional<GradingResult> BlankAnswerResult(const std::string& answer, double max_score);
// The prompt of one grading (1500 tokens, temperature 0.2).
Prompt EssayPrompt(const std::string& question, const std::string& key, const std::string& answer, double max_score);
// Reads a model's reply (code fences and text around the object tolerated)
// and holds the score within 0..max. A reply that does not read throws
// kUnreadableGrade alone; the reason and the reply go to the server's log.
inline constexpr const char* kUnreadableGrade = "failed to parse AI JSON response";
GradingResult ReadGradingResult(const std::string& raw, double max_score);

class EssayGrader {
 public:
  virtual ~EssayGrader() = default;
  // Grades one answer and waits for it. Safe to call from several threads at once.
  virtual GradingResult GradeEssay(std::uint64_t user_id, const std::string& question, const std::string& key,
                                   const std::string& answer, double max_score) = 0;
};

class EssayGraderService : public EssayGrader {
 public:
  explicit EssayGraderService(std::shared_ptr<GatewayService> gateway);

  // Grades one answer on the provider loop with a chain read before; done
  // runs on the loop thread with the result, or with the error text. A blank
  // answer is answered at once, without a model call.
  using Done = std::function<void(std::optional<GradingResult> result, std::string error)>;
  std::shared_ptr<Operation> GradeAsync(const std::vector<FallbackConfig>& chain, GatewayService::Slot slot,
                                        const std::string& question, const std::string& key, const std::string& answer,
                                        double max_score, Done done);

  GradingResult GradeEssay(std::uint64_t user_id, const std::string& question, const std::string& key,
                           const std::string& answer, double max_score) override;

  GatewayService& gateway() { return *gateway_; }

 private:
  std::shared_ptr<GatewayService> gateway_;
};

}  // namespace ai
