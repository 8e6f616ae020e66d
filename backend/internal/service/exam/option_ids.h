#pragma once
// The keyed values of one session's runner payload: the opaque option ids of
// sorting questions and the seeds of the option orders.
//
// The stored ids of a sorting question's options ascend in the expected
// order, so sending them would give the answer away. The runner sends each
// option under an id derived from the session id, the option id and a server
// secret instead: the same on every load and after a restart, different for
// every session, and never a stored id (the values lie in [2^52, 2^53), above
// any id the database hands out and still exact as a JavaScript number). The
// answer sync maps the ids it receives back to the stored ids, so the stored
// answer keeps the real ids.
//
// Option orders are shuffled from OrderSeed, a keyed hash of the session id
// and the question id: the same order on every load and after a restart, but
// not one a student can work out from the ids in the payload (replaying the
// shuffle would give away the stored order of a sorting question and the
// pairs of a matching one).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace exam {

class OpaqueOptionIDs {
 public:
  // `secret` is a long-lived server secret; the keys are derived from it.
  explicit OpaqueOptionIDs(const std::string& secret);

  // The seed of a question's option order in one session: the first 8 bytes
  // of HMAC-SHA-256 over both ids under a key of its own.
  std::uint64_t OrderSeed(std::uint64_t session_id, std::uint64_t question_id) const;

  std::uint64_t Encode(std::uint64_t session_id, std::uint64_t option_id) const;

  // The stored option id among `option_ids` (the question's options) whose
  // opaque id is `opaque`; nullopt when none matches.
  std::optional<std::uint64_t> Decode(std::uint64_t session_id, std::uint64_t opaque,
                                      const std::vector<std::uint64_t>& option_ids) const;

  // Maps a list of opaque ids back, in order; ids that match no option of the
  // question are dropped.
  std::vector<std::uint64_t> DecodeAll(std::uint64_t session_id, const std::vector<std::uint64_t>& opaque,
                                       const std::vector<std::uint64_t>& option_ids) const;

 private:
  std::string key_;
  std::string order_key_;
};

}  // namespace exam
