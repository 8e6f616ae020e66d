#pragma once
// Staff actions that must not happen twice honour the `Idempotency-Key`
// request header (the IETF HTTP API draft "The Idempotency-Key HTTP Header
// Field"). A proctor whose reply was lost (the network between him and the
// server dropped it) repeats the click with the same key; the server answers
// the repeat with the first outcome and does not act again.
//
//   auto once = std::make_shared<middleware::IdempotencyStore>(clock);
//   group.Handle("POST", "/schedule/:schedule_id/reset-all",
//                {middleware::Idempotent(once), handler});
//
// The rule belongs to the route: every caller of it is covered, whatever
// screen or tool sends the request. A request without the header is served
// as before.
//
// - A key is kept per caller (the staff account) and route (method and
//   pattern), tied to the request's fingerprint: a digest of its path, query
//   and body. The same key with another fingerprint is refused with 422; a
//   repeat while the first request is still being served gets 409 (the
//   outcome is not known yet); a repeat after it ended gets the first
//   outcome (status, headers, body), whatever it was.
// - Outcomes are kept at least kIdempotencyKeep (an hour) after they were
//   made and then forgotten. Memory is bounded: at most kIdempotencyEntries
//   outcomes in all and kIdempotencyEntriesPerCaller per account (past
//   either, the oldest outcomes of that account, then the oldest of all,
//   go first), bodies up to kIdempotencyBodyBytes each (a longer one is kept
//   as a short sentence saying the action was done). Keys live in memory: a
//   restart forgets them.
// - A key is 1 to 255 visible ASCII characters, sent as a structured-field
//   string ("...") or bare; anything else is refused with 400.
// - A request whose handler throws, or that answers later (deferred) or with
//   a file or stream, keeps no outcome: its key can be used again.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "internal/httpx/http.h"
#include "internal/model/timeutil.h"

namespace middleware {

inline constexpr const char* kIdempotencyHeader = "Idempotency-Key";
inline constexpr std::chrono::hours kIdempotencyKeep{1};
inline constexpr std::size_t kIdempotencyEntries = 20000;
inline constexpr std::size_t kIdempotencyEntriesPerCaller = 2000;
inline constexpr std::size_t kIdempotencyBodyBytes = 16 * 1024;
inline constexpr std::size_t kIdempotencyKeyChars = 255;

// The key of a header value: the text of a structured-field string, or the
// bare value; nullopt when it is not 1 to 255 visible ASCII characters.
std::optional<std::string> ParseIdempotencyKey(std::string_view header);

class IdempotencyStore {
 public:
  struct Outcome {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
  };

  // What a request with a key finds.
  enum class Verdict {
    kFresh,     // first of its key: serve it, then Finish or Abandon
    kReplay,    // an outcome is kept: answer with it
    kInFlight,  // the first request of the key is still being served (409)
    kMismatch,  // the key was used with another fingerprint (422)
  };
  struct Found {
    Verdict verdict = Verdict::kFresh;
    Outcome outcome;  // kReplay
  };

  explicit IdempotencyStore(model::Clock clock = model::SystemClock());

  // scope: the caller and the route; key: the client's key.
  Found Begin(std::uint64_t caller, const std::string& scope, const std::string& key, const std::string& fingerprint);
  // Keeps the outcome of a kFresh request.
  void Finish(std::uint64_t caller, const std::string& scope, const std::string& key, Outcome outcome);
  // Forgets a kFresh request that kept no outcome.
  void Abandon(std::uint64_t caller, const std::string& scope, const std::string& key);

  // Outcomes and requests in flight held now.
  std::size_t size() const;

 private:
  struct Entry {
    std::uint64_t caller = 0;
    std::string fingerprint;
    bool done = false;
    Outcome outcome;
    model::Time made{};
    std::list<std::string>::iterator in_all;     // into order_
    std::list<std::string>::iterator in_caller;  // into by_caller_[caller]
  };
  static std::string MapKey(std::uint64_t caller, const std::string& scope, const std::string& key);
  void Erase(std::unordered_map<std::string, Entry>::iterator it);
  // Drops expired outcomes, then the oldest ones past the caps (requests in
  // flight are never dropped).
  void Trim(std::uint64_t caller, model::Time now);

  model::Clock clock_;
  mutable std::mutex mu_;
  std::unordered_map<std::string, Entry> entries_;
  std::list<std::string> order_;  // map keys, oldest first
  std::unordered_map<std::uint64_t, std::list<std::string>> by_caller_;
};

// The middleware in front of a route's handler (after the staff login, which
// names the caller).
httpx::HandlerFunc Idempotent(std::shared_ptr<IdempotencyStore> store);

}  // namespace middleware
