/*
 * Builds the ordered chain of attempts (provider, model, key) from the database and runs model
 * calls on the provider loop. BuildChain collects keys (the user's own, then the administrators'),
 * picks a model list and pairs each listed model with a key for its provider; UserChain and
 * AutoChain run it in a transaction. Every attempt carries one shared list of all stored keys in
 * plain text, so a provider's error text can be scrubbed. Admit reserves places among requests in
 * flight until the returned Slot is destroyed. GenerateCall and StreamCall post themselves to the
 * loop, try each attempt in turn with at most one retry at an affordable limit, and report at most
 * once unless cancelled.
 */
#include "internal/service/ai/gateway_service.h"

#include <map>
#include <optional>
#include <pqxx/pqxx>
#include <unordered_map>

#include "internal/database/database.h"
#include "internal/repository/ai/ai_repository.h"
#include "internal/utils/crypto/encrypt.h"
#include "internal/utils/text/text.h"

namespace ai {

namespace repo = repository::ai;

// The loop runs while start <= size so the piece after the last comma is read. For "1, x, 7,,3"
// the pieces are "1", "x", "7", "" and "3", giving {1, 7, 3}; empty text gives one empty piece and
// an empty result.
std::vector<std::uint64_t> ParseModelIDs(const std::string& text) {
  std::vector<std::uint64_t> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    const std::string piece = text::Trim(std::string_view(text).substr(start, comma - start));
    start = comma + 1;
    // Pieces longer than ten digits are dropped before stoull, so it cannot overflow; ten-digit
    // values above 32 bits, such as 4294967296, are then dropped below.
    if (piece.empty() || piece.size() > 10) continue;
    bool digits = true;
    for (char c : piece) digits = digits && c >= '0' && c <= '9';
    if (!digits) continue;
    const std::uint64_t v = std::stoull(piece);
    if (v > 0xFFFFFFFFull) continue;
    out.push_back(v);
  }
  return out;
}

// When decryption fails or yields empty text, the trimmed stored text itself is the key, so a key
// stored unencrypted still serves.
std::string PlainKey(const std::string& stored) {
  const std::string trimmed = text::Trim(stored);
  if (trimmed.empty()) return "";
  const auto plain = crypto::Decrypt(trimmed);
  if (plain.ok() && !plain.text.empty()) return plain.text;
  return trimmed;
}

// Only the exact strings "false" and "0" switch a policy off; any other stored value, or no value,
// reads as on.
bool PolicyOn(const std::optional<std::string>& value) { return !value || (*value != "false" && *value != "0"); }

namespace {

// Every stored key in plain text, for scrubbing provider errors.
std::shared_ptr<const std::vector<std::string>> StoredKeys(pqxx::transaction_base& tx) {
  // Keys that come out empty are left out; the list is shared by every attempt of the chain rather
  // than copied into each.
  std::vector<std::string> plain;
  for (const auto& stored : repo::AllStoredKeys(tx)) {
    std::string k = PlainKey(stored);
    if (!k.empty()) plain.push_back(std::move(k));
  }
  return StoredKeySet(std::move(plain));
}

}  // namespace

GatewayService::GatewayService(std::shared_ptr<database::DB> db, std::shared_ptr<ProviderLoop> loop, Options opts)
    : db_(std::move(db)), loop_(std::move(loop)), opts_(opts) {}

std::vector<FallbackConfig> GatewayService::BuildChain(pqxx::transaction_base& tx, std::uint64_t user_id,
                                                       bool admin_keys_only) {
  // 1. The school's policies for users who are not administrators.
  const auto role = repo::UserRole(tx, user_id);
  // A user without a role row is not an administrator and also skips the policy checks below.
  const bool admin = role && *role == "admin";
  bool own_only = false;
  // Only when sharing with teachers is off: if custom keys are also off the teacher is refused; if
  // none of the teacher's own keys is non-blank the school service counts as off; otherwise only
  // the teacher's own keys may serve.
  if (role && !admin && !PolicyOn(repo::PolicyValue(tx, "ai_share_to_teachers"))) {
    if (!PolicyOn(repo::PolicyValue(tx, "ai_allow_teacher_custom_keys"))) throw ChainError(kTeachersDisabled);
    bool has_own = false;
    for (const auto& k : repo::KeysOfUser(tx, user_id)) has_own = has_own || !text::Trim(k.api_key).empty();
    if (!has_own) throw ChainError(kSchoolServiceDisabled);
    own_only = true;
  }
  // 2. Own keys (a later row of a provider replaces an earlier one).
  std::map<std::string, std::string> keys;
  // A call without a user sets admin_keys_only, so the selecting user's own keys count only when
  // that user is an administrator.
  if (!admin_keys_only || admin) {
    for (const auto& k : repo::KeysOfUser(tx, user_id)) {
      std::string plain = PlainKey(k.api_key);
      if (!plain.empty()) keys[k.provider] = std::move(plain);
    }
  }
  // 3. The administrators' keys, the first holder of a provider's key first.
  // Nobody else's key ever serves another user.
  if (!own_only) {
    for (const auto& k : repo::KeysOfAdmins(tx)) {
      // A provider already keyed, by the user or by an earlier administrator, keeps that key.
      if (keys.count(k.provider)) continue;
      std::string plain = PlainKey(k.api_key);
      if (!plain.empty()) keys.emplace(k.provider, std::move(plain));
    }
  }
  if (keys.empty()) throw ChainError(kNotConfigured);

  // 6. The model list: the user's, else the first administrator's, else every active model.
  std::vector<std::uint64_t> ids = ParseModelIDs(repo::SelectionOf(tx, user_id).value_or(""));
  // Example: no own selection and administrator selections "x" then "4,2" give the list {4, 2};
  // the first selection with any valid id wins.
  if (ids.empty()) {
    for (const auto& [id, text] : repo::AdminSelections(tx)) {
      ids = ParseModelIDs(text);
      if (!ids.empty()) break;
    }
  }
  if (ids.empty()) {
    for (const auto& m : repo::ActiveModelsByID(tx)) ids.push_back(m.id);
  }
  // 7. The chain in the list's order.
  std::unordered_map<std::uint64_t, model::AiModel> models;
  // Ids absent from the catalogue are skipped; a duplicated id in the list yields a duplicated
  // attempt.
  for (auto& m : repo::ModelsByIDs(tx, ids)) models.emplace(m.id, std::move(m));
  std::vector<FallbackConfig> chain;
  for (auto id : ids) {
    auto m = models.find(id);
    if (m == models.end()) continue;
    auto k = keys.find(m->second.provider);
    // A model whose provider has no key gives no attempt.
    if (k == keys.end()) continue;
    chain.push_back({k->second, m->second.code, m->second.provider});
  }
  // 8. Else every active model that has a key.
  if (chain.empty()) {
    // Reached when none of the listed models was found or had a key.
    for (const auto& m : repo::ActiveModelsByID(tx)) {
      auto k = keys.find(m.provider);
      if (k != keys.end()) chain.push_back({k->second, m.code, m.provider});
    }
  }
  if (chain.empty()) throw ChainError(kNotConfigured);
  // Attached after the chain is final so every attempt shares the one list.
  const auto stored = StoredKeys(tx);
  for (auto& a : chain) a.stored_keys = stored;
  return chain;
}

std::vector<FallbackConfig> GatewayService::UserChain(std::uint64_t user_id) {
  return db_->Tx([&](pqxx::work& tx) { return BuildChain(tx, user_id, false); });
}

std::vector<FallbackConfig> GatewayService::AutoChain() {
  return db_->Tx([&](pqxx::work& tx) {
    std::vector<FallbackConfig> attempts;
    // The selection is a (user id, text) pair; an empty text is not tried.
    if (auto low = repo::LowestSelection(tx); low && !low->second.empty()) {
      try {
        // Only ChainError is passed over here; any other exception leaves the transaction and
        // reaches the caller.
        attempts = BuildChain(tx, low->first, true);
      } catch (const ChainError&) {
        // That user's chain is passed over.
      }
    }
    // Only when the school's choice gave no attempt: each administrator key
    // with its provider's first model. A chosen model that failed is never
    // followed by one nobody chose, so the failure the audit reports names
    // the model the school chose.
    if (attempts.empty()) {
      // Nothing here removes a second key for the same provider, so two administrators keyed for
      // one provider give two attempts.
      for (const auto& k : repo::KeysOfAdmins(tx)) {
        std::string plain = PlainKey(k.api_key);
        if (plain.empty()) continue;
        auto m = repo::FirstModelOf(tx, k.provider);
        if (!m) continue;
        attempts.push_back({std::move(plain), m->code, k.provider});
      }
    }
    // No ChainError here: an empty result is returned as is, and a call on it ends with
    // kAllFailed.
    const auto stored = StoredKeys(tx);
    for (auto& a : attempts) a.stored_keys = stored;
    return attempts;
  });
}

// compare_exchange_weak reloads now when another thread changed the count, so the bound is
// rechecked on the fresh value. With max_in_flight 500 and 499 in flight, Admit(2) returns
// nullptr. The deleter subtracts n and captures this, so the service must outlive every Slot.
GatewayService::Slot GatewayService::Admit(std::size_t n) {
  std::size_t now = in_flight_.load();
  do {
    if (now + n > opts_.max_in_flight) return nullptr;
  } while (!in_flight_.compare_exchange_weak(now, now + n));
  return Slot(static_cast<void*>(this), [this, n](void*) { in_flight_.fetch_sub(n); });
}

// ------------------------------------------------------------------ calls

namespace {

// The last failed attempt of a call: its place in the chain and why.
struct Attempted {
  std::size_t index;
  AttemptFailure failure;
};

// What a call reports once every attempt failed: the sentence of the last
// attempt's failure and its provider's words (an empty chain: kAllFailed).
CallFailure Exhausted(const std::vector<FallbackConfig>& chain, const std::optional<Attempted>& last) {
  // An empty chain never sets last, so its report is kAllFailed with no detail.
  if (!last) return {kAllFailed, ""};
  return {FailureSentence(chain[last->index], last->failure), last->failure.text};
}

// A whole call: the attempts in order, each at most once retried for the
// affordability limit, on the loop thread.
class GenerateCall final : public Operation, public std::enable_shared_from_this<GenerateCall> {
 public:
  GenerateCall(ProviderLoop& loop, std::vector<FallbackConfig> chain, Prompt prompt, GatewayService::Slot slot,
               std::function<void(Outcome)> done, std::string exhausted)
      : loop_(loop),
        chain_(std::move(chain)),
        prompt_(std::move(prompt)),
        slot_(std::move(slot)),
        done_(std::move(done)),
        exhausted_(std::move(exhausted)) {}

  // Posting makes every step run on the loop thread; the captured shared pointer keeps the call
  // alive, which requires creation through make_shared.
  void Begin() {
    auto self = shared_from_this();
    loop_.Post([self] { self->Next(); });
  }

  // Posted so it runs in order with replies; over_ makes any later Next or Replied return, and
  // clearing done_ ensures nothing is reported.
  void Cancel() override {
    auto self = shared_from_this();
    loop_.Post([self] {
      if (self->over_) return;
      self->over_ = true;
      self->loop_.Cancel(self->transfer_);
      self->transfer_.reset();
      self->done_ = nullptr;
      self->slot_.reset();
    });
  }

 private:
  void Next() {
    if (over_) return;
    if (index_ >= chain_.size()) {
      CallFailure f = Exhausted(chain_, last_);
      Outcome o;
      // exhausted_ replaces only the sentence; the last attempt's detail is still passed on.
      o.error = exhausted_.empty() ? std::move(f.message) : exhausted_;
      o.detail = std::move(f.detail);
      End(std::move(o));
      return;
    }
    // Reset per attempt, so each attempt gets at most one retry.
    retried_ = false;
    Send(0);
  }

  void Send(int limit) {
    const FallbackConfig& a = chain_[index_];
    BuiltRequest built = BuildRequest(a, prompt_, false, limit);
    if (!built.error.empty()) {
      // A request that cannot be built counts as a failed attempt with status 0 and moves on
      // without any network traffic.
      Failed({built.failure, 0, std::move(built.error)});
      return;
    }
    // Kept for ReadAnswer, which reads the reply against the address it came from.
    url_ = built.request.url;
    auto self = shared_from_this();
    transfer_ =
        loop_.Start(std::move(built.request), nullptr, [self](ProviderReply r) { self->Replied(std::move(r)); });
  }

  void Replied(ProviderReply reply) {
    transfer_.reset();
    if (over_) return;
    const FallbackConfig& a = chain_[index_];
    // The same attempt is resent once, with the limit taken from the reply, when the provider
    // allows it and the reply yields such a limit.
    if (!retried_ && RetriesPaymentLimit(a.provider, false)) {
      if (auto limit = AffordableRetryLimit(reply)) {
        retried_ = true;
        Send(*limit);
        return;
      }
    }
    Answer ans = ReadAnswer(a, reply, url_);
    if (!ans.ok) {
      Failed(FailedReply(a, reply, std::move(ans.error)));
      return;
    }
    Outcome o;
    o.ok = true;
    o.text = std::move(ans.text);
    o.model = {a.provider, a.model_code};
    End(std::move(o));
  }

  void Failed(AttemptFailure failure) {
    // Keys are removed from the provider's text before it can reach the user as detail.
    failure.text = Scrub(std::move(failure.text), chain_[index_]);
    last_ = Attempted{index_, std::move(failure)};
    ++index_;
    Next();
  }

  void End(Outcome o) {
    over_ = true;
    // done_ is moved out first so nothing can run it twice, and the slot is released before done
    // runs, freeing the place for the next request.
    auto done = std::move(done_);
    slot_.reset();
    if (done) done(std::move(o));
  }

  ProviderLoop& loop_;
  std::vector<FallbackConfig> chain_;
  Prompt prompt_;
  GatewayService::Slot slot_;
  std::function<void(Outcome)> done_;
  std::string exhausted_;
  std::size_t index_ = 0;
  bool retried_ = false;
  bool over_ = false;
  std::optional<Attempted> last_;
  std::string url_;
  ProviderLoop::TransferPtr transfer_;
};

// A streamed call: the provider's event stream read line by line and handed
// to the sink as it arrives; the next attempt after a failure.
class StreamCall final : public Operation, public std::enable_shared_from_this<StreamCall> {
 public:
  StreamCall(ProviderLoop& loop, std::vector<FallbackConfig> chain, Prompt prompt, GatewayService::Slot slot,
             std::shared_ptr<StreamSink> sink)
      : loop_(loop),
        chain_(std::move(chain)),
        prompt_(std::move(prompt)),
        slot_(std::move(slot)),
        sink_(std::move(sink)) {}

  // Same posting as GenerateCall, so the first attempt never runs on the caller's thread.
  void Begin() {
    auto self = shared_from_this();
    loop_.Post([self] { self->Next(); });
  }

  // Dropping the sink means Finish is never called for a cancelled stream.
  void Cancel() override {
    auto self = shared_from_this();
    loop_.Post([self] {
      if (self->over_) return;
      self->over_ = true;
      self->loop_.Cancel(self->transfer_);
      self->transfer_.reset();
      self->sink_.reset();
      self->slot_.reset();
    });
  }

 private:
  // A line longer than this ends the attempt (nothing a model sends comes close).
  static constexpr std::size_t kMaxLine = 4u << 20;

  void Next() {
    if (over_) return;
    if (index_ >= chain_.size()) {
      const CallFailure f = Exhausted(chain_, last_);
      // Unlike Generate, no custom sentence replaces the exhausted failure.
      End(nullptr, &f);
      return;
    }
    retried_ = false;
    Send(0);
  }

  void Send(int limit) {
    const FallbackConfig& a = chain_[index_];
    // BuildRequest refuses an unknown provider (streaming it Gemini-style
    // would send its key to Google).
    BuiltRequest built = BuildRequest(a, prompt_, true, limit);
    if (!built.error.empty()) {
      Failed({built.failure, 0, std::move(built.error)});
      return;
    }
    url_ = built.request.url;
    // Cleared per attempt so a partial line of a failed attempt is not joined to the next one's
    // data.
    line_.clear();
    finished_line_ = false;
    auto self = shared_from_this();
    transfer_ = loop_.Start(
        std::move(built.request), [self](std::string_view data) { self->Data(data); },
        [self](ProviderReply r) { self->Replied(std::move(r)); });
  }

  void Data(std::string_view data) {
    // finished_line_ drops data that was already in flight after "[DONE]".
    if (over_ || finished_line_) return;
    std::size_t start = 0;
    while (start < data.size()) {
      auto lf = data.find('\n', start);
      // Example: data "a\nb" hands line "a" to Line and keeps "b" buffered until the next chunk or
      // the end.
      if (lf == std::string_view::npos) {
        line_.append(data.substr(start));
        if (line_.size() > kMaxLine) {
          Abandon("baris aliran jawaban terlalu panjang");
          return;
        }
        break;
      }
      line_.append(data.substr(start, lf - start));
      start = lf + 1;
      if (!Line()) return;
    }
    // Backpressure: the transfer is paused, and the resume is posted back to the loop thread; t is
    // captured so the transfer resumed is the one paused, whatever transfer_ holds by then.
    if (!over_ && sink_ && sink_->Full() && transfer_) {
      loop_.Pause(transfer_);
      auto self = shared_from_this();
      auto t = transfer_;
      sink_->OnRoom([self, t] { self->loop_.Post([self, t] { self->loop_.Resume(t); }); });
    }
  }

  // Handles the line in line_; false when the attempt ended with it.
  bool Line() {
    // line_ is cleared after the move because a moved-from string's contents are unspecified.
    std::string line = std::move(line_);
    line_.clear();
    // Handles CRLF line endings.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    StreamLine l = ReadStreamLine(chain_[index_].provider, line);
    if (l.kind == StreamLine::Kind::kText) {
      // Recorded so that a later failure of this attempt withdraws the chunks already given.
      sent_ = true;
      sink_->Chunk(std::move(l.text));
      return true;
    }
    if (l.kind == StreamLine::Kind::kDone) {
      // "[DONE]" ends the answer, whatever follows.
      finished_line_ = true;
      loop_.Cancel(transfer_);
      transfer_.reset();
      Succeeded();
      return false;
    }
    // Any other kind of line is ignored.
    return true;
  }

  void Replied(ProviderReply reply) {
    transfer_.reset();
    if (over_) return;
    const FallbackConfig& a = chain_[index_];
    // A final line without a newline is handled first; if it was "[DONE]" the call already
    // succeeded inside Line.
    if (reply.answered && reply.status == 200) {
      if (!line_.empty() && !Line()) return;
      Succeeded();
      return;
    }
    if (!retried_ && RetriesPaymentLimit(a.provider, true)) {
      if (auto limit = AffordableRetryLimit(reply)) {
        retried_ = true;
        Send(*limit);
        return;
      }
    }
    Failed(FailedReply(a, reply, StreamFailure(a, reply, url_)));
  }

  // Counts as an unreadable 200 reply, so the next attempt is tried.
  void Abandon(std::string why) {
    loop_.Cancel(transfer_);
    transfer_.reset();
    Failed({FailureKind::kUnreadable, 200, std::move(why)});
  }

  void Succeeded() {
    const FallbackConfig& a = chain_[index_];
    ModelInfo m{a.provider, a.model_code};
    End(&m, nullptr);
  }

  void Failed(AttemptFailure failure) {
    failure.text = Scrub(std::move(failure.text), chain_[index_]);
    last_ = Attempted{index_, std::move(failure)};
    // Discard is called only when this attempt actually delivered chunks.
    if (sent_ && sink_) {
      // What the failed attempt sent is withdrawn before the next one speaks.
      sink_->Discard();
      sent_ = false;
    }
    ++index_;
    Next();
  }

  void End(const ModelInfo* model, const CallFailure* failure) {
    over_ = true;
    // Moved out first, as in GenerateCall, so Finish runs at most once.
    auto sink = std::move(sink_);
    slot_.reset();
    if (sink) sink->Finish(model, failure);
  }

  ProviderLoop& loop_;
  std::vector<FallbackConfig> chain_;
  Prompt prompt_;
  GatewayService::Slot slot_;
  std::shared_ptr<StreamSink> sink_;
  std::size_t index_ = 0;
  bool retried_ = false;
  bool over_ = false;
  bool sent_ = false;
  bool finished_line_ = false;
  std::string line_;
  std::optional<Attempted> last_;
  std::string url_;
  ProviderLoop::TransferPtr transfer_;
};

}  // namespace

// The returned Operation is the caller's handle for Cancel; done runs later on the loop thread.
std::shared_ptr<Operation> GatewayService::Generate(std::vector<FallbackConfig> chain, Prompt prompt, Slot slot,
                                                    std::function<void(Outcome)> done, std::string exhausted_error) {
  auto call = std::make_shared<GenerateCall>(*loop_, std::move(chain), std::move(prompt), std::move(slot),
                                             std::move(done), std::move(exhausted_error));
  call->Begin();
  return call;
}

std::shared_ptr<Operation> GatewayService::Stream(std::vector<FallbackConfig> chain, Prompt prompt, Slot slot,
                                                  std::shared_ptr<StreamSink> sink) {
  auto call =
      std::make_shared<StreamCall>(*loop_, std::move(chain), std::move(prompt), std::move(slot), std::move(sink));
  call->Begin();
  return call;
}

}  // namespace ai
