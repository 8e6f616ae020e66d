#pragma once
// Questions from a language model: the prompts of streamed question
// generation, answer options, explanations and variants, and the readers
// that turn the models' answers into data (JSON cut out of chatty text, the
// AI item records, the type and difficulty words).
//
// Prompts are built here and sent through the gateway by the caller (the
// AI handler streams generation; the question editor's options and
// explanations wait on the provider loop). Nothing here touches the database.

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "internal/service/ai/providers.h"

namespace ai {

// ---- readers of model output ----

// Cuts the JSON out of a model's answer (a fenced block, or from the first
// "[" or "{" to the last "]" or "}") and escapes control characters inside
// its strings.
std::string CleanAndSanitizeJson(std::string_view answer, bool expect_list);
// Tabs, line feeds and other control bytes inside JSON strings escaped;
// carriage returns dropped; everything outside strings kept.
std::string SanitizeJsonControlChars(std::string_view text);

// A model's answer that could not be read: the reason and the raw answer go
// to the server's log (the raw answer cut to kLoggedAnswerBytes), and the
// error to throw carries only the sentence for the user.
inline constexpr std::size_t kLoggedAnswerBytes = 8 * 1024;
std::runtime_error UnreadableAnswer(const std::string& sentence, std::string_view why, std::string_view raw);

// A question type key from a model's word; unknown words give the fallback
// (or multiple_choice).
std::string NormalizeQuestionType(std::string_view word, std::string_view fallback);
// "mudah", "sedang" or "sulit".
std::string NormalizeDifficultyLevel(std::string_view word);

// The label of a type key in generation prompts ("Pilihan Ganda" for others).
std::string TypeLabel(std::string_view type);

struct VariantOption {
  std::string option_text;
  std::string text;
  bool is_correct = false;
  double score = 0;
  std::string pair_text;
  std::string pair;
  nlohmann::ordered_json ToJSON() const;
};

// One AI-produced question item.
struct VariantQuestion {
  std::string content;
  std::string type;
  double weight = 0;
  std::string explanation;
  std::string difficulty_level;
  std::vector<VariantOption> options;
  std::string short_answer_key;
  std::string variant_note;
  nlohmann::ordered_json ToJSON() const;
};

// Reads a JSON list of items (keys matched without letter case, unknown keys
// ignored); throws std::runtime_error when a value has the wrong kind or the
// text is no list.
std::vector<VariantQuestion> ReadVariantQuestions(const std::string& json_text);

// ---- streamed generation ----

struct GenerationRequest {
  long long prompt_id = 0;
  std::string topic;
  std::uint64_t bank_id = 0;  // accepted, not used
  std::string difficulty;
  long long question_count = 0;
  std::string question_type;
  std::map<std::string, long long> composition;
  long long option_count = 0;
  bool include_passage = false;
  bool include_explanation = false;
  std::string custom_prompt;
};

// The whole prompt: system text, "Topik/Materi: " + topic, no JSON mode,
// temperature 1.0 and 220 tokens a question held within 4,096..8,192.
Prompt GenerationPrompt(const GenerationRequest& req);
// The number of questions a request asks for.
long long GenerationTotal(const GenerationRequest& req);

// ---- the question editor ----

// Answer options for question content of a type (JSON mode, 2048 tokens, 0.7).
Prompt OptionsPrompt(std::string_view content, std::string type);
// The decoded options; throws "AI returned invalid JSON: <answer>".
nlohmann::json ReadOptions(std::string_view answer);
// A worked explanation (3072 tokens, 0.5).
Prompt ExplanationPrompt(std::string_view content, std::string_view options, std::string_view answer_key);

// ---- variants ----

struct VariantSource {
  std::string type;
  std::string difficulty;
  double weight = 0;
  std::string content;
  std::string explanation;
  std::string passage;  // "" without one
  struct Option {
    std::string text, pair;
    bool correct = false;
  };
  std::vector<Option> options;
};

// 2 when count <= 0, at most 3.
int VariantCount(long long requested);
// The prompt for count variants of the source (4096 tokens, 0.7).
Prompt VariantPrompt(const VariantSource& source, int count, std::string_view instruction);
// The model's answer read and completed from the source; throws
// "gagal memproses output JSON AI: <why>\nRaw: <answer>".
std::vector<VariantQuestion> ReadVariants(const std::string& answer, const VariantSource& source);

}  // namespace ai
