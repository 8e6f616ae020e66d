/*
 * Puts the Idempotent middleware in front of a handler and keeps its outcomes in an in-memory
 * store. The middleware parses the key, builds a scope from the method and route pattern,
 * fingerprints the request and calls Begin. A fresh request runs the rest of the chain and then
 * either Finish records its reply or Abandon drops the entry. The store holds entries in a hash
 * map plus two lists of map keys, one for all callers and one per caller, oldest first. Each entry
 * keeps iterators into both lists, so Erase and the splices in Finish need no search. Every public
 * method takes mu_; Erase and Trim expect it held.
 */
#include "internal/middleware/idempotency.h"

#include <openssl/evp.h>

#include <exception>

#include "internal/middleware/identity.h"
#include "internal/utils/response/response.h"

namespace middleware {

namespace {

constexpr const char* kBadKey =
    "Idempotency-Key tidak valid: gunakan 1 sampai 255 karakter ASCII yang terlihat, tanpa spasi.";
constexpr const char* kInFlight =
    "Aksi dengan Idempotency-Key yang sama masih diproses server. Tunggu sebentar, muat ulang data untuk melihat "
    "hasilnya, lalu ulangi bila perlu: aksi itu tidak akan dijalankan dua kali.";
constexpr const char* kMismatch =
    "Idempotency-Key ini sudah dipakai untuk aksi lain dengan isi berbeda. Kirim aksi baru dengan kunci baru.";
// What a repeat is told when the first outcome's body was too long to keep.
constexpr const char* kDoneBefore = "Aksi ini sudah dijalankan sebelumnya; muat ulang data untuk melihat hasilnya.";

// Printable ASCII without space, '!' through '~'. Bytes of 0x80 and above fail one bound whether
// char is signed or not.
bool Visible(char ch) { return ch > 0x20 && ch < 0x7f; }

// The request as the key is tied to it: what it acts on and with what.
std::string Fingerprint(const httpx::Request& req) {
  std::string text;
  text.reserve(req.method.size() + req.path.size() + req.raw_query.size() + req.body.size() + 3);
  // The method is part of the fingerprint too. Newline separators keep bytes moved between path,
  // query and body from giving the same text; the result is 64 hex characters of SHA-256.
  text.append(req.method).push_back('\n');
  text.append(req.path).push_back('\n');
  text.append(req.raw_query).push_back('\n');
  text.append(req.body);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), md, &len, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) {
    out.push_back(kHex[md[i] >> 4]);
    out.push_back(kHex[md[i] & 0x0f]);
  }
  return out;
}

void Answer(httpx::Context& c, const IdempotencyStore::Outcome& o) {
  c.res.status = o.status;
  for (const auto& [name, value] : o.headers) c.res.headers.Set(name, value);
  c.res.body = o.body;
  c.res.written = true;
}

}  // namespace

// Surrounding spaces and tabs are dropped first.
std::optional<std::string> ParseIdempotencyKey(std::string_view header) {
  while (!header.empty() && (header.front() == ' ' || header.front() == '\t')) header.remove_prefix(1);
  while (!header.empty() && (header.back() == ' ' || header.back() == '\t')) header.remove_suffix(1);
  std::string key;
  if (!header.empty() && header.front() == '"') {
    // A structured-field string: "\"" and "\\" are the only escapes.
    std::size_t i = 1;
    // The loop stops at the first unescaped quote, leaving i on it.
    for (; i < header.size() && header[i] != '"'; ++i) {
      char ch = header[i];
      if (ch == '\\') {
        // A backslash at the end, or before anything but a quote or backslash, rejects the value.
        if (++i >= header.size() || (header[i] != '"' && header[i] != '\\')) return std::nullopt;
        ch = header[i];
      }
      if (!Visible(ch)) return std::nullopt;
      key.push_back(ch);
    }
    // The closing quote must be the last character: for "abc" in quotes, size 5, it is at 4, and 4
    // + 1 == 5. Without a closing quote, i ends equal to the size and the check fails.
    if (i + 1 != header.size()) return std::nullopt;  // unterminated, or text after it
  } else {
    for (char ch : header) {
      if (!Visible(ch)) return std::nullopt;
    }
    key = std::string(header);
  }
  // Length is counted after unescaping, so the quoted form may be up to 257 raw characters plus
  // escapes.
  if (key.empty() || key.size() > kIdempotencyKeyChars) return std::nullopt;
  return key;
}

// A null clock falls back to the system clock.
IdempotencyStore::IdempotencyStore(model::Clock clock) : clock_(clock ? std::move(clock) : model::SystemClock()) {}

// The key cannot hold a newline because parsing rejects it, so the last field cannot swallow a
// separator.
std::string IdempotencyStore::MapKey(std::uint64_t caller, const std::string& scope, const std::string& key) {
  std::string out = std::to_string(caller);
  out.push_back('\n');
  out.append(scope).push_back('\n');
  out.append(key);
  return out;
}

IdempotencyStore::Found IdempotencyStore::Begin(std::uint64_t caller, const std::string& scope, const std::string& key,
                                                const std::string& fingerprint) {
  const model::Time now = clock_();
  const std::string id = MapKey(caller, scope, key);
  std::lock_guard<std::mutex> lock(mu_);
  auto it = entries_.find(id);
  // An expired outcome is erased before lookup, so the key starts fresh even if Trim has not
  // reached it. Entries still in flight never expire here.
  if (it != entries_.end() && it->second.done && now - it->second.made > kIdempotencyKeep) {
    Erase(it);
    it = entries_.end();
  }
  Found found;
  if (it != entries_.end()) {
    const Entry& e = it->second;
    // The fingerprint is compared first, so a different request with a key still in flight gets a
    // mismatch, not in-flight.
    if (e.fingerprint != fingerprint) {
      found.verdict = Verdict::kMismatch;
    } else if (!e.done) {
      found.verdict = Verdict::kInFlight;
    } else {
      found.verdict = Verdict::kReplay;
      found.outcome = e.outcome;
    }
    return found;
  }
  Entry e;
  e.caller = caller;
  e.fingerprint = fingerprint;
  e.made = now;
  order_.push_back(id);
  e.in_all = std::prev(order_.end());
  auto& mine = by_caller_[caller];
  mine.push_back(id);
  e.in_caller = std::prev(mine.end());
  entries_.emplace(id, std::move(e));
  // The new entry is in flight, so this Trim never removes it.
  Trim(caller, now);
  return found;
}

void IdempotencyStore::Finish(std::uint64_t caller, const std::string& scope, const std::string& key, Outcome outcome) {
  const model::Time now = clock_();
  std::lock_guard<std::mutex> lock(mu_);
  auto it = entries_.find(MapKey(caller, scope, key));
  // Does nothing when no entry exists for the key, for example after Abandon.
  if (it == entries_.end()) return;
  Entry& e = it->second;
  // A body that is too long is replaced by a short JSON reply that keeps the status; statuses
  // below 400 read as success.
  if (outcome.body.size() > kIdempotencyBodyBytes) {
    outcome.headers.clear();
    outcome.headers.emplace_back("Content-Type", "application/json; charset=utf-8");
    response::ApiResponse r{outcome.status < 400 ? "success" : "fail", kDoneBefore, std::nullopt};
    outcome.body = r.ToJSON().dump();
  }
  e.done = true;
  e.outcome = std::move(outcome);
  // Resetting made and moving the entry to the end keeps the done entries of order_ sorted by
  // made, which is what lets Trim stop early.
  e.made = now;
  // Kept from now: the newest outcome goes last.
  order_.splice(order_.end(), order_, e.in_all);
  auto& mine = by_caller_[e.caller];
  mine.splice(mine.end(), mine, e.in_caller);
  Trim(e.caller, now);
}

void IdempotencyStore::Abandon(std::uint64_t caller, const std::string& scope, const std::string& key) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = entries_.find(MapKey(caller, scope, key));
  // Only entries still in flight are removed, so a late Abandon cannot erase a kept outcome.
  if (it != entries_.end() && !it->second.done) Erase(it);
}

std::size_t IdempotencyStore::size() const {
  std::lock_guard<std::mutex> lock(mu_);
  return entries_.size();
}

void IdempotencyStore::Erase(std::unordered_map<std::string, Entry>::iterator it) {
  Entry& e = it->second;
  order_.erase(e.in_all);
  auto mine = by_caller_.find(e.caller);
  // The caller's list is assumed to exist; every entry is added to it in Begin.
  mine->second.erase(e.in_caller);
  // An emptied list is removed so by_caller_ does not keep one list per caller ever seen.
  if (mine->second.empty()) by_caller_.erase(mine);
  entries_.erase(it);
}

void IdempotencyStore::Trim(std::uint64_t caller, model::Time now) {
  // Outcomes past their time: done ones are in the order they were made, so
  // the first that is still young ends the search. Requests in flight (few:
  // one per worker at most) are passed over.
  for (auto pos = order_.begin(); pos != order_.end();) {
    auto it = entries_.find(*pos);
    // pos moves on before Erase, which frees the node pos pointed at.
    ++pos;
    if (!it->second.done) continue;
    if (now - it->second.made <= kIdempotencyKeep) break;
    Erase(it);
  }
  // The oldest outcomes of `list` while `over` says there are too many.
  const auto drop_oldest = [&](std::list<std::string>& list, const auto& over) {
    for (auto pos = list.begin(); pos != list.end() && over();) {
      auto it = entries_.find(*pos);
      ++pos;
      // Entries in flight are skipped; if only they remain, the loop ends at the end of the list
      // even while over the cap.
      if (it->second.done) Erase(it);
    }
  };
  if (auto mine = by_caller_.find(caller); mine != by_caller_.end()) {
    std::list<std::string>& list = mine->second;
    // Erase may remove the caller's list when it empties; it never does
    // here, since the list stays above its cap while the loop runs.
    drop_oldest(list, [&] { return list.size() > kIdempotencyEntriesPerCaller; });
  }
  // The global cap is applied after the caller's own cap, so the caller's oldest outcomes go
  // first.
  drop_oldest(order_, [&] { return entries_.size() > kIdempotencyEntries; });
}

httpx::HandlerFunc Idempotent(std::shared_ptr<IdempotencyStore> store) {
  return [store = std::move(store)](httpx::Context& c) {
    if (!c.req.headers.Has(kIdempotencyHeader)) {
      c.Next();
      return;
    }
    // A header that is present but empty fails parsing and gets a 400.
    const auto key = ParseIdempotencyKey(c.req.headers.View(kIdempotencyHeader));
    if (!key) {
      response::Fail(c, 400, kBadKey);
      c.Abort();
      return;
    }
    // Callers without an id all share caller 0.
    const std::uint64_t caller = getAuthUserID(c);
    // The route pattern, not the path, scopes the key. Two schedule ids thus share a scope, but
    // their paths give different fingerprints.
    const std::string scope = c.req.method + " " + std::string(c.req.route_pattern);
    auto found = store->Begin(caller, scope, *key, Fingerprint(c.req));
    switch (found.verdict) {
      case IdempotencyStore::Verdict::kReplay:
        Answer(c, found.outcome);
        c.Abort();
        return;
      case IdempotencyStore::Verdict::kInFlight:
        response::Fail(c, 409, kInFlight);
        c.Abort();
        return;
      case IdempotencyStore::Verdict::kMismatch:
        response::Fail(c, 422, kMismatch);
        c.Abort();
        return;
      case IdempotencyStore::Verdict::kFresh:
        break;
    }
    try {
      c.Next();
    } catch (...) {
      // The key is freed so a retry runs again, and the exception goes on to outer middleware.
      store->Abandon(caller, scope, *key);
      throw;
    }
    // Deferred, file, stream and static replies are not captured, so their key is freed.
    if (c.Deferral() || c.res.file || c.res.stream || c.res.static_body) {
      store->Abandon(caller, scope, *key);
      return;
    }
    IdempotencyStore::Outcome outcome;
    // Any status is kept, error replies included, and is replayed as it was.
    outcome.status = c.res.status;
    outcome.headers = c.res.headers.All();
    outcome.body = c.res.body;
    store->Finish(caller, scope, *key, std::move(outcome));
  };
}

}  // namespace middleware
