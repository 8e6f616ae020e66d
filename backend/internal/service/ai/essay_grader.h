#pragma once
// Essay grading by a language model: the one operation results and analysis
// use of the AI layer. The grader builds the prompt, sends one request through
// a Gateway and reads the model's JSON answer into a GradingResult.
//
// The gateway here is the least the grading screens need: one
// OpenAI-compatible chat-completions endpoint named by AI_BASE_URL (with
// AI_API_KEY and AI_MODEL when set). Per-user provider keys, model choice and
// fallback belong to the AI layer proper and replace HttpGateway when it
// lands; without AI_BASE_URL every call fails with a clear sentence.

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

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

// One request to a language model asking for a JSON answer; returns the
// model's text. Throws with a readable sentence on failure.
class Gateway {
 public:
  virtual ~Gateway() = default;
  virtual std::string CompleteJSON(std::uint64_t user_id, const std::string& prompt, int max_tokens,
                                   double temperature) = 0;
};

// Chat completions over HTTP (libcurl).
class HttpGateway : public Gateway {
 public:
  HttpGateway(std::string base_url, std::string api_key, std::string model);
  // From AI_BASE_URL, AI_API_KEY and AI_MODEL.
  static std::shared_ptr<HttpGateway> FromEnvironment();
  std::string CompleteJSON(std::uint64_t user_id, const std::string& prompt, int max_tokens,
                           double temperature) override;

 private:
  std::string base_url_, api_key_, model_;
};

class EssayGrader {
 public:
  virtual ~EssayGrader() = default;
  // Safe to call from several threads at once.
  virtual GradingResult GradeEssay(std::uint64_t user_id, const std::string& question, const std::string& key,
                                   const std::string& answer, double max_score) = 0;
};

class EssayGraderService : public EssayGrader {
 public:
  explicit EssayGraderService(std::shared_ptr<Gateway> gateway);
  GradingResult GradeEssay(std::uint64_t user_id, const std::string& question, const std::string& key,
                           const std::string& answer, double max_score) override;

 private:
  std::shared_ptr<Gateway> gateway_;
};

// Reads a model's reply (code fences and text around the object tolerated).
// Throws "failed to parse AI JSON response: ...\nRaw Response: ...".
GradingResult ParseGradingResult(const std::string& raw);

}  // namespace ai
