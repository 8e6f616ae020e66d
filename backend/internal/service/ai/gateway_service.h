#pragma once
// The one door of the server to language models.
//
// For a staff user the gateway builds an ordered chain of attempts (provider,
// model, key) from the stored keys, the model catalogue, the users' model
// selections and the two school policies, then tries the attempts in order
// until one answers: whole (Generate) or chunk by chunk (Stream).
//
// Work is split by where it may run:
//   - the chain is read from the database (UserChain, AutoChain): on a worker;
//   - the calls run on the provider loop (provider_loop.h): a request that
//     waits for a model holds no worker. Their callbacks run on the loop
//     thread and must not block; database work after a call goes back to the
//     worker pool (httpx::Deferred::Post).
//
// AI requests in flight are bounded (Admit): past the bound a request is
// answered 503 with Retry-After before anything is read or sent.
//
// Keys serve as the school decided, and no further:
//   - a teacher's own key serves only that teacher;
//   - the school's keys are the administrators' keys (the first administrator
//     holding a key for a provider supplies it);
//   - a call without a user (the bank audit, the quick explanation) uses the
//     administrators' keys only.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "internal/service/ai/provider_loop.h"
#include "internal/service/ai/providers.h"
#include "internal/service/errors.h"

namespace database {
class DB;
}
namespace pqxx {
class transaction_base;
}

namespace ai {

// The chain could not be built: the school's AI settings refuse the caller
// (no key or model set up, the service switched off for the caller). The
// message is the sentence the user reads; routes answer it 403.
struct ChainError : service::Error {
  explicit ChainError(const std::string& message) : service::Error(service::ErrorKind::Forbidden, message) {}
};

inline constexpr const char* kTeachersDisabled =
    "Penggunaan Layanan AI untuk Guru saat ini dinonaktifkan oleh Administrator Sekolah.";
inline constexpr const char* kSchoolServiceDisabled =
    "Layanan AI Sekolah sedang dinonaktifkan. Anda dapat menggunakan API Key pribadi Anda pada tab Pengaturan AI.";
inline constexpr const char* kNotConfigured =
    "Layanan AI belum dikonfigurasi oleh Administrator Sekolah. Silakan hubungi Admin untuk mengatur API Key di menu "
    "Pengaturan AI.";
inline constexpr const char* kNoActiveKey = "tidak ada konfigurasi API key AI yang aktif";
inline constexpr const char* kAllFailed = "all models failed or no valid models";
// The answer past the bound of AI requests in flight (HTTP 503, Retry-After).
inline constexpr const char* kBusy =
    "Layanan AI sedang melayani terlalu banyak permintaan. Silakan coba lagi dalam beberapa detik.";
inline constexpr int kBusyRetrySeconds = 5;

// A call that found no answer: the sentence the user reads and, where a
// provider refused, its own words (every key removed), shown on request.
struct CallFailure {
  std::string message;
  std::string detail;
};

// The outcome of a whole call.
struct Outcome {
  bool ok = false;
  std::string text;
  ModelInfo model;     // the attempt that answered
  std::string error;   // the sentence for the user
  std::string detail;  // the provider's own words, when one refused
};

// Receives a streamed answer on the loop thread.
class StreamSink {
 public:
  virtual ~StreamSink() = default;
  virtual void Chunk(std::string text) = 0;
  // The chunks given so far came from an attempt that then failed; the next
  // attempt's chunks follow (a consumer that assembles JSON starts over).
  virtual void Discard() = 0;
  // Once, at the end: the model that answered, or the failure.
  virtual void Finish(const ModelInfo* model, const CallFailure* failure) = 0;
  // Whether the consumer is behind. When true the provider is not read until
  // the sink calls the function given to OnRoom (from any thread).
  virtual bool Full() { return false; }
  virtual void OnRoom(std::function<void()> resume) { resume(); }
};

// A call in progress.
class Operation {
 public:
  virtual ~Operation() = default;
  // Abandons the call (from any thread): the provider's request is cancelled
  // and nothing more is reported.
  virtual void Cancel() = 0;
};

// "1, x, 7,,3" -> {1, 7, 3}: decimal ids of at most 32 bits, in order,
// duplicates kept.
std::vector<std::uint64_t> ParseModelIDs(const std::string& text);

// A stored key as the gateway uses it: trimmed, decrypted when it decrypts.
std::string PlainKey(const std::string& stored);

// Whether a policy value reads as on ("false" and "0" are off; missing is on).
bool PolicyOn(const std::optional<std::string>& value);

class GatewayService {
 public:
  struct Options {
    std::size_t max_in_flight = 500;
  };
  GatewayService(std::shared_ptr<database::DB> db, std::shared_ptr<ProviderLoop> loop, Options opts);

  // ---- the chains (database; call on a worker) ----

  // A user's chain; throws ChainError with the sentence for the user.
  std::vector<FallbackConfig> UserChain(std::uint64_t user_id);
  // The attempts of a call without a user: the chain of the lowest-id model
  // selection; only when that gives none, each administrator key with its
  // provider's first model.
  std::vector<FallbackConfig> AutoChain();

  // ---- admission ----

  using Slot = std::shared_ptr<void>;
  // n places among the AI requests in flight, held until the Slot goes;
  // nullptr when the bound is reached.
  Slot Admit(std::size_t n = 1);
  std::size_t InFlight() const { return in_flight_.load(); }

  // ---- calls (from any thread; they run on the provider loop) ----

  // Tries the attempts in order until one answers; done runs once on the loop
  // thread, unless the call is cancelled. Once every attempt failed, the error
  // is exhausted_error when set, else the sentence of the last attempt's
  // failure (FailureSentence); the detail is that attempt's error text.
  std::shared_ptr<Operation> Generate(std::vector<FallbackConfig> chain, Prompt prompt, Slot slot,
                                      std::function<void(Outcome)> done, std::string exhausted_error = "");
  // Streams the first attempt that answers into the sink.
  std::shared_ptr<Operation> Stream(std::vector<FallbackConfig> chain, Prompt prompt, Slot slot,
                                    std::shared_ptr<StreamSink> sink);

  ProviderLoop& loop() { return *loop_; }
  database::DB& db() { return *db_; }

 private:
  std::vector<FallbackConfig> BuildChain(pqxx::transaction_base& tx, std::uint64_t user_id, bool admin_keys_only);

  std::shared_ptr<database::DB> db_;
  std::shared_ptr<ProviderLoop> loop_;
  Options opts_;
  std::atomic<std::size_t> in_flight_{0};
};

}  // namespace ai
