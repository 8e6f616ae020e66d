/*
 * Keeps the single exam token in two settings rows and mirrors it into the shared cache. Current
 * reads the token and expiry rows in one database call. It returns the token with its whole
 * seconds left; a missing or empty token, a missing or unreadable expiry, or no time left all read
 * as no token. Refresh and Store take the same process-wide mutex and both end in StoreLocked.
 * StoreLocked reads the configured life, writes token and expiry in one transaction, and only then
 * puts a copy into the cache with that life as its time to live.
 */
#include "internal/service/analytics/exam_token.h"

#include <charconv>
#include <mutex>

#include "internal/cache/cache.h"
#include "internal/database/database.h"
#include "internal/repository/monitoring/monitoring_repository.h"
#include "internal/service/errors.h"
#include "internal/utils/random/secure_code.h"
#include "internal/utils/text/text.h"

namespace analytics {

namespace {

// The one lock of every token write in the process.
std::mutex& WriteLock() {
  // A function-local static is built once and shared by every ExamTokenStore in the process, so
  // two stores over the same database still take turns writing.
  static std::mutex mu;
  return mu;
}

std::int64_t SecondsLeft(model::Time expires_at, model::Time now) {
  if (expires_at <= now) return 0;
  // duration_cast truncates, so 1.9 s left reads as 1 and 0.5 s reads as 0, which Current treats
  // as run out.
  return std::chrono::duration_cast<std::chrono::seconds>(expires_at - now).count();
}

// The stored expiry: RFC 3339 as written here, PostgreSQL's time text or
// whole seconds since 1970 (the forms the start check reads too).
std::optional<model::Time> ReadExpiry(const std::string& value) {
  const std::string t = text::TrimAscii(value);
  if (t.empty()) return std::nullopt;
  if (auto v = model::ParseRFC3339(t)) return v;
  // Digits only and at most 18 of them, so stoll cannot overflow: 999999999999999999 is below the
  // int64 limit of about 9.2e18.
  if (t.size() < 19 && t.find_first_not_of("0123456789") == std::string::npos) {
    return model::Time(std::chrono::seconds(std::stoll(t)));
  }
  // Anything else goes to the database time parser; nullopt there makes Current report no token.
  return model::ParseDBTime(t);
}

}  // namespace

CodeSource SecureCodes() {
  return [](std::size_t length) { return random_order::SecureCode(random_order::kCodeAlphabet, length); };
}

std::int64_t TokenLifeMinutes(const std::optional<std::string>& value) {
  // A missing or empty value gives 15.
  if (!value || value->empty()) return 15;
  std::string_view v = *value;
  // from_chars takes no plus sign, so one leading '+' is dropped first: "+30" gives 30, while
  // "++5", "30m", "0" and "-5" all give 15.
  if (v.front() == '+') v.remove_prefix(1);
  std::int64_t n = 0;
  auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc() || ptr != v.data() + v.size() || n <= 0) return 15;
  return n;
}

ExamTokenStore::ExamTokenStore(std::shared_ptr<database::DB> db, std::shared_ptr<cache::Cache> cache,
                               model::Clock clock, CodeSource codes)
    : db_(std::move(db)), cache_(std::move(cache)), clock_(std::move(clock)), codes_(std::move(codes)) {}

TokenState ExamTokenStore::Current() {
  // The rows decide, as they do for the start check; the cache copy only
  // mirrors them for readers of the shared cache.
  auto rows = db_->Run([&](pqxx::nontransaction& n) {
    return repository::monitoring::Settings(n, {kTokenKey, kTokenExpiryKey});
  });
  const auto token = rows.find(kTokenKey);
  const auto expiry = rows.find(kTokenExpiryKey);
  // A token row without its expiry row counts as no token, not as an endless one.
  if (token == rows.end() || token->second.empty() || expiry == rows.end()) return {};
  const auto expires_at = ReadExpiry(expiry->second);
  if (!expires_at) return {};
  const auto left = SecondsLeft(*expires_at, clock_());
  if (left <= 0) return {};
  return {token->second, left};
}

TokenState ExamTokenStore::Refresh() {
  std::lock_guard<std::mutex> lock(WriteLock());
  // The liveness check runs under the write lock, so within this process two refreshes cannot both
  // see an expired token and both write.
  if (Current().countdown > 0) throw service::Refused(kTokenStillAlive);
  return StoreLocked(codes_(6));
}

TokenState ExamTokenStore::Store(const std::string& token) {
  std::lock_guard<std::mutex> lock(WriteLock());
  return StoreLocked(token);
}

TokenState ExamTokenStore::StoreLocked(const std::string& token) {
  // One instant serves as the expiry base, the rows' update time and the cache expiry.
  const auto now = clock_();
  const std::int64_t life = db_->Tx([&](pqxx::work& tx) {
    auto rows = repository::monitoring::Settings(tx, {kTokenLifeKey});
    const auto it = rows.find(kTokenLifeKey);
    const auto minutes = TokenLifeMinutes(it == rows.end() ? std::nullopt : std::optional<std::string>(it->second));
    const auto expires_at = now + std::chrono::minutes(minutes);
    repository::monitoring::PutSetting(tx, kTokenKey, token, now);
    // Written as RFC 3339 UTC, the first form ReadExpiry tries.
    repository::monitoring::PutSetting(tx, kTokenExpiryKey, model::FormatRFC3339UTC(expires_at), now);
    return minutes;
  });
  // The cache is optional. If Tx throws, control never reaches this point, so the cache is left as
  // it was.
  if (cache_) {
    const auto ttl = std::chrono::minutes(life);
    cache_->Set(kTokenCacheKey, std::make_shared<GlobalToken>(GlobalToken{token, now + ttl}), ttl);
  }
  // The full life rather than a recount from the clock: 15 minutes gives 900.
  return {token, life * 60};
}

}  // namespace analytics
