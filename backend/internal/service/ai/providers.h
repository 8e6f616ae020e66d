#pragma once
// The wire formats of the five language-model providers: how one attempt's
// request is written, blocking or streamed, and how its answer, its stream
// lines and its failures are read. Pure functions; the gateway sends what
// they build on the provider loop.
//
//   gemini      Google Gemini (generateContent / streamGenerateContent?alt=sse)
//   openrouter  OpenRouter chat completions
//   openai      OpenAI chat completions
//   deepseek    DeepSeek chat completions
//   9router     a local router (or any OpenAI-compatible address, such as a
//               model served on the school's own network)
//
// The providers' base addresses come from the process environment at each
// request (GEMINI_BASE_URL, OPENROUTER_BASE_URL, OPENAI_BASE_URL,
// DEEPSEEK_BASE_URL, NINEROUTER_BASE_URL), so a school behind a proxy or a
// test can point them elsewhere; a line in .env does not set them.
//
// No text built here for a user carries a key: errors name status codes, a
// provider's body is cut to 300 characters with every key removed (Scrub),
// and an address is shown without its query.

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/service/ai/provider_loop.h"

namespace ai {

// One attempt of a chain.
struct FallbackConfig {
  std::string api_key;  // in plain text; never shown
  std::string model_code;
  std::string provider;
  // Every key stored on this server in plain text, shared by the attempts of
  // a chain: a provider may echo any of them (a router holds several), and
  // none may reach a text that is shown or logged.
  std::shared_ptr<const std::vector<std::string>> stored_keys = nullptr;
};

// The model that answered a stream.
struct ModelInfo {
  std::string provider;
  std::string model_code;
  nlohmann::ordered_json ToJSON() const;  // provider, model_code, model
};

// What one call asks of a model.
struct Prompt {
  std::string system;
  std::string user;
  bool json = false;   // ask for a JSON answer where the provider can
  int max_tokens = 0;  // 0 or less: no limit sent
  double temperature = 0;
};

bool IsKnownProvider(std::string_view provider);
// OpenAI-compatible providers stream OpenAI-style; Gemini streams its own way.
bool StreamsOpenAIStyle(std::string_view provider);

// The base address of a provider from the environment (trimmed, without
// trailing "/"), or its public default.
std::string BaseAddress(std::string_view provider);

// Why an attempt failed: it decides what the user is told to check.
enum class FailureKind {
  kUnsupported,  // a provider this server does not know
  kAddress,      // the provider's base address cannot be used
  kRequest,      // a key or model code that cannot go into a request
  kConnect,      // the provider could not be reached
  kSilent,       // reached, then no byte within the idle limit
  kStatus,       // an answer other than 200
  kUnreadable,   // a 200 answer that is not the provider's format
};

// The request of one attempt. max_tokens_override (> 0) replaces the prompt's
// limit (the affordability retry). Fails (error and failure set) when the
// address cannot be formed or the provider is unknown.
struct BuiltRequest {
  ProviderRequest request;
  std::string error;
  FailureKind failure = FailureKind::kRequest;
};
BuiltRequest BuildRequest(const FallbackConfig& attempt, const Prompt& prompt, bool stream,
                          int max_tokens_override = 0);

// A blocking attempt's outcome from the provider's reply.
struct Answer {
  bool ok = false;
  std::string text;
  std::string error;
};
Answer ReadAnswer(const FallbackConfig& attempt, const ProviderReply& reply, const std::string& url);

// The failure text of a streamed attempt's reply that is not a 200 stream.
std::string StreamFailure(const FallbackConfig& attempt, const ProviderReply& reply, const std::string& url);

// How a reply that gave no answer failed: kConnect, kSilent, kStatus or kUnreadable.
FailureKind FailureOf(const ProviderReply& reply);

// One failed attempt: its kind, the answer's status (0 without one) and its
// error text with the provider's own words, every key removed.
struct AttemptFailure {
  FailureKind kind = FailureKind::kUnreadable;
  long status = 0;
  std::string text;
  long silent_seconds = 0;  // kSilent: the limit that ran out
};
// The failure of an attempt whose reply gave no answer: the error text, and
// after it the provider's body where the text does not already carry it.
AttemptFailure FailedReply(const FallbackConfig& attempt, const ProviderReply& reply, std::string error);

// The one Indonesian sentence a user reads for a failed attempt: which
// provider and model, and what to check (key, address, model, quota).
std::string FailureSentence(const FallbackConfig& attempt, const AttemptFailure& failure);

// The "can only afford N" figure of a 402 answer, when it asks for a retry
// (N above 100): the limit to send again (N - 50, or N when that is below 100).
std::optional<int> AffordableRetryLimit(const ProviderReply& reply);
// Whether the provider retries a 402 in blocking (only openrouter) or
// streamed (the four OpenAI-compatible ones) requests.
bool RetriesPaymentLimit(std::string_view provider, bool stream);

// One line of a provider's event stream (without its line feed).
struct StreamLine {
  enum class Kind { kIgnore, kText, kDone } kind = Kind::kIgnore;
  std::string text;
};
StreamLine ReadStreamLine(std::string_view provider, std::string_view line);

// A provider's body as it may be shown: scrubbed (below), at most 300
// characters (cut on a character boundary).
std::string ShownBody(std::string_view body, const FallbackConfig& attempt);
// Every occurrence of key (also percent-encoded) replaced by "***".
std::string WithoutKey(std::string text, std::string_view key);
// A provider's error text as it may be answered or logged: the attempt's key
// and every stored key removed (stored keys shorter than kShortestStoredKey
// are no provider's keys and would only garble the text), and the value after
// any "key=" (a query that carried a key) replaced by "***".
inline constexpr std::size_t kShortestStoredKey = 8;
std::string Scrub(std::string text, const FallbackConfig& attempt);
// The stored keys of a chain, longest first, without repeats.
std::shared_ptr<const std::vector<std::string>> StoredKeySet(std::vector<std::string> plain_keys);

}  // namespace ai
