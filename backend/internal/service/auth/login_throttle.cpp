/*
 * Throttles failed logins per account and per client with one mutex over all state. An account
 * keeps its recent failure times, per-client counts keyed by address or device mark, the checks
 * under way and the callers parked behind them. Begin and BeginNow refuse, admit or park a login;
 * an admitted login gets a LoginAttempt, whose verdict or destruction calls Finish. Finish records
 * the verdict, releases the counts, reweighs parked callers and may drop the empty record;
 * callbacks run after the lock is released. Memory is bounded by least-recent lists of made-up
 * accounts, client counts and known-good addresses.
 */
#include "internal/service/auth/login_throttle.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <utility>

namespace auth {

namespace {

constexpr std::string_view kStudentKey = "student:";
constexpr std::string_view kStaffKey = "staff:";

// kNone ends an attempt without a verdict, such as one dropped or a check that threw: it releases
// the counts under way and records nothing.
enum Verdict { kNone, kWrong, kRight };

// A mark's own count at an account; addresses never hold a line break, so
// no address can pass for it.
std::string MarkKey(const std::string& mark) { return "\nmark\n" + mark; }

// The key of an account's successful logins from an address: the address
// last, after a line break no address holds, so no two pairs share a key.
std::string GoodKey(const std::string& account, const std::string& address) { return account + "\n" + address; }

// Waits round up and are at least one second: 1.2 s gives 2 s, and an elapsed wait gives 1 s.
std::chrono::seconds WholeSeconds(std::chrono::nanoseconds d) {
  return std::max(std::chrono::seconds(1), std::chrono::ceil<std::chrono::seconds>(d));
}

// How many attempts at once a caller that cannot wait is told to wait for.
constexpr std::chrono::seconds kUnderWay{1};

}  // namespace

// Lower-cased byte by byte, so "Ana@X" and "ana@x" share one hold.
std::string StaffThrottleKey(const std::string& email) {
  std::string key(kStaffKey);
  for (char ch : email) key.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(ch))));
  return key;
}

std::string StudentThrottleKey(const std::string& student_code) { return std::string(kStudentKey) + student_code; }

// A key with neither prefix gives kind "" and the whole key as login.
AccountName NameOfThrottleKey(const std::string& key) {
  if (key.starts_with(kStudentKey)) return {"student", key.substr(kStudentKey.size())};
  if (key.starts_with(kStaffKey)) return {"staff", key.substr(kStaffKey.size())};
  return {"", key};
}

LoginThrottled::LoginThrottled(std::chrono::seconds w)
    : service::TooMany("Terlalu banyak percobaan login yang gagal. Silakan coba lagi dalam " + rate::WaitText(w) + ".",
                       w),
      wait(w) {}

LoginBusy::LoginBusy() : std::runtime_error("Server sedang sibuk memeriksa login. Silakan coba lagi sebentar lagi.") {}

// Runs check as a login from address without a mark. BeginNow throws LoginThrottled when the login
// is refused or would have to wait; if check throws, the attempt's destructor ends it without a
// verdict.
bool CheckAsLogin(LoginThrottle* throttle, const std::string& account, const std::string& address,
                  const std::function<bool()>& check) {
  if (throttle == nullptr) return check();
  auto attempt = throttle->BeginNow(account, LoginClient{address, ""});
  const bool right = check();
  if (right) {
    attempt->Succeeded();
  } else {
    attempt->Failed();
  }
  return right;
}

// --- LoginAttempt ---

LoginAttempt::~LoginAttempt() { End(kNone); }

void LoginAttempt::Failed() { End(kWrong); }

void LoginAttempt::Succeeded() { End(kRight); }

// open_ makes End run at most once, so the destructor after Failed or Succeeded does nothing.
void LoginAttempt::End(int verdict) {
  if (!open_) return;
  open_ = false;
  throttle_->Finish(*this, verdict);
}

// --- Recent ---

template <std::size_t N>
void LoginThrottle::Recent<N>::Add(model::Time t) {
  // Times are kept oldest first; when full the oldest is shifted out. With N = 3, [t1, t2, t3]
  // plus t4 becomes [t2, t3, t4].
  if (n == N) {
    std::move(at + 1, at + N, at);
    --n;
  }
  at[n++] = t;
}

template <std::size_t N>
std::size_t LoginThrottle::Recent<N>::Since(model::Time from) const {
  // This counts back from the newest and stops at the first time not after from, which relies on
  // the times being added in order.
  std::size_t k = 0;
  while (k < n && at[n - 1 - k] > from) ++k;
  return k;
}

template <std::size_t N>
void LoginThrottle::Recent<N>::Forget(model::Time t) {
  // Removes one entry equal to t; Finish adds the same now to account and client, so a client's
  // times can be taken off the account.
  auto* it = std::find(at, at + n, t);
  if (it == at + n) return;
  std::move(it + 1, at + n, it);
  --n;
}

template <std::size_t N>
void LoginThrottle::Recent<N>::DropUpTo(model::Time t) {
  // Drops the leading times at or before t, the ones that aged out.
  std::size_t k = 0;
  while (k < n && at[k] <= t) ++k;
  std::move(at + k, at + n, at);
  n = static_cast<std::uint8_t>(n - k);
}

// --- LoginThrottle ---

LoginThrottle::LoginThrottle(ThrottleLimits limits, model::Clock clock) : limits_(limits), clock_(std::move(clock)) {
  limits_.per_account = std::min(limits_.per_account, kMaxPerAccount);
}

LoginThrottle::Account& LoginThrottle::AccountOf(const std::string& account, bool exists) {
  // a.name points at the map's own key, which stays put while the entry exists.
  auto [it, fresh] = accounts_.try_emplace(account);
  Account& a = it->second;
  if (fresh) {
    a.name = &it->first;
    a.known = exists;
    if (!exists) {
      a.unknown = unknown_.insert(unknown_.end(), &a);
      // Over the ceiling, the records of made-up accounts tried longest ago
      // go (not those with attempts under way).
      for (auto u = unknown_.begin(); unknown_.size() > limits_.max_unknown_accounts && u != unknown_.end();) {
        Account* old = *u++;
        if (old == &a || old->pending > 0 || !old->parked.empty()) continue;
        EraseAccount(accounts_.find(*old->name));
      }
    }
  } else if (!a.known) {
    // An account first seen as made-up that is found to exist leaves the unknown list for good.
    if (exists) {
      a.known = true;
      unknown_.erase(a.unknown);
    } else {
      // Moving it to the end marks it as the made-up account tried most recently.
      unknown_.splice(unknown_.end(), unknown_, a.unknown);
    }
  }
  return a;
}

std::size_t LoginThrottle::Failures(const Account& a, const std::string& key, model::Time now,
                                    bool with_pending) const {
  auto it = a.clients.find(key);
  if (it == a.clients.end()) return 0;
  // With with_pending, the checks under way count as failures too.
  return it->second.failures.Since(now - limits_.window) + (with_pending ? it->second.pending : 0);
}

bool LoginThrottle::KnownGood(const Account& a, const std::string& address, model::Time now) const {
  if (!a.known) return false;
  auto it = good_.find(GoodKey(*a.name, address));
  // An address counts as known good for an existing account only while its last successful login
  // there is within known_for.
  return it != good_.end() && it->second.at > now - limits_.known_for;
}

LoginThrottle::Standing LoginThrottle::StandingOf(const Account& a, const LoginClient& c, model::Time now,
                                                  bool with_pending) const {
  // A mark with fewer than mark_failures failures gives the client its own count per address and
  // mark, and it is exempt from the account's hold; after that the client is weighed by address
  // alone.
  if (!c.mark.empty()) {
    std::string mark = MarkKey(c.mark);
    if (Failures(a, mark, now, with_pending) < limits_.mark_failures) return {c.address + mark, std::move(mark), true};
  }
  Standing s{c.address, "", false};
  // A known-good address is exempt only while it has no failures in the window.
  s.exempt = KnownGood(a, c.address, now) && Failures(a, s.key, now, with_pending) == 0;
  return s;
}

std::optional<std::chrono::seconds> LoginThrottle::HeldFor(const Account& a, model::Time now) const {
  const std::size_t k = limits_.per_account;
  // The account is held once per_account failures fall within the last hold period; a per_account
  // of 0 never holds.
  if (k == 0 || a.failures.Since(now - limits_.hold) < k) return std::nullopt;
  return WholeSeconds(a.failures.Latest(k) + limits_.hold - now);
}

std::optional<std::chrono::seconds> LoginThrottle::Refusal(const Account& a, const Standing& s, model::Time now,
                                                           bool with_pending) const {
  std::optional<std::chrono::seconds> wait;
  auto later = [&](std::chrono::seconds w) {
    if (!wait || w > *wait) wait = w;
  };
  // The client's own waits; checks under way count as failures made now.
  auto own = a.clients.find(s.key);
  const std::size_t failed = own == a.clients.end() ? 0 : own->second.failures.Since(now - limits_.window);
  const std::size_t pending = with_pending && own != a.clients.end() ? own->second.pending : 0;
  const std::size_t n = failed + pending;
  // Back-off begins at free_failures: with free_failures 3 and n = 5 the step is 2^2 = 4 s after
  // the last failure, capped at max_wait. The n > 0 test keeps a free_failures of 0 from refusing
  // a clean client.
  if (n > 0 && n >= limits_.free_failures) {
    // The exponent is capped at 30 so the shift cannot overflow.
    const auto doublings = std::min<std::size_t>(n - limits_.free_failures, 30);
    const auto step = std::min<std::chrono::seconds>(std::chrono::seconds(1LL << doublings), limits_.max_wait);
    // A check under way counts as a failure made now.
    const model::Time last = pending > 0 ? now : own->second.failures.Latest();
    if (last + step > now) later(WholeSeconds(last + step - now));
  }
  // The account's hold, for clients without a way past it.
  if (!s.exempt) {
    // With checks under way assumed wrong, reaching per_account means waiting a full hold period.
    if (!with_pending || a.pending == 0) {
      if (auto held = HeldFor(a, now)) later(*held);
    } else if (a.failures.Since(now - limits_.hold) + a.pending >= limits_.per_account && limits_.per_account > 0) {
      later(limits_.hold);
    }
  }
  return wait;
}

LoginThrottle::Decision LoginThrottle::Decide(const Account& a, const LoginClient& c, model::Time now) const {
  Decision d;
  // Refused as things stand gives the caller a wait; the weighing with checks under way only
  // decides between admitting and parking.
  if (auto wait = Refusal(a, StandingOf(a, c, now, false), now, false)) {
    d.kind = Decision::kRefuse;
    d.wait = *wait;
    return d;
  }
  // Let through as things stand: now, unless it would not be were the checks
  // under way wrong; then it waits for them.
  d.standing = StandingOf(a, c, now, true);
  if (Refusal(a, d.standing, now, true)) d.kind = Decision::kPark;
  return d;
}

LoginThrottle::Client& LoginThrottle::ClientOf(Account& a, const std::string& key) {
  auto [it, fresh] = a.clients.try_emplace(key);
  if (!fresh) return it->second;
  // A new count goes to the back of clients_, the most recently used end.
  it->second.lru = clients_.insert(clients_.end(), {&a, &it->first});
  // Over the ceiling the count that failed longest ago goes; a count with a
  // check under way stays. A client whose count went is weighed afresh: the
  // hold still bounds it, and an address known good for the account or a mark gets at most one
  // more check at that account per count gone.
  for (auto c = clients_.begin(); clients_.size() > limits_.max_clients && c != clients_.end();) {
    auto [owner, name] = *c++;
    auto gone = owner->clients.find(*name);
    // A count with a check under way, and the one just made, are never evicted.
    if (gone == owner->clients.end() || gone->second.pending > 0 || &gone->second == &it->second) continue;
    clients_.erase(gone->second.lru);
    owner->clients.erase(gone);
    // The caller's own account is never erased here, since the caller still holds a reference to
    // it.
    if (owner != &a && owner->failures.n == 0 && owner->clients.empty() && owner->pending == 0 && owner->parked.empty())
      EraseAccount(accounts_.find(*owner->name));
  }
  return it->second;
}

void LoginThrottle::Touch(Client& c) { clients_.splice(clients_.end(), clients_, c.lru); }

LoginThrottle::Admission LoginThrottle::Admit(Account& a, const std::string& account, const LoginClient& c, Standing s,
                                              model::Time now) {
  // These are the counts Refusal adds with with_pending; Finish takes each off again.
  ++ClientOf(a, s.key).pending;
  if (!s.mark_key.empty()) ++ClientOf(a, s.mark_key).pending;
  ++a.pending;
  Admission admitted;
  admitted.attempt = std::shared_ptr<LoginAttempt>(new LoginAttempt());
  LoginAttempt& t = *admitted.attempt;
  t.throttle_ = this;
  t.account_ = account;
  t.address_ = c.address;
  t.key_ = std::move(s.key);
  t.mark_key_ = std::move(s.mark_key);
  t.school_ = KnownGood(a, c.address, now);
  t.made_up_ = !a.known;
  t.open_ = true;
  return admitted;
}

// The result carries a wait when refused, an attempt when admitted, or busy when parking is full;
// nullopt means parked, and later gets the admission once Reweigh decides it.
std::optional<LoginThrottle::Admission> LoginThrottle::Begin(const std::string& account, bool exists,
                                                             const LoginClient& client, Later later) {
  std::lock_guard lock(mu_);
  const model::Time now = clock_();
  Prune(now);
  Account& a = AccountOf(account, exists);
  Decision d = Decide(a, client, now);
  Admission out;
  switch (d.kind) {
    case Decision::kRefuse:
      out.wait = d.wait;
      return out;
    case Decision::kAdmit:
      return Admit(a, account, client, std::move(d.standing), now);
    case Decision::kPark:
      break;
  }
  // Parking is capped both per account and over all accounts.
  if (a.parked.size() >= limits_.max_parked_per_account || parked_ >= limits_.max_parked) {
    out.busy = true;
    return out;
  }
  a.parked.push_back(Parked{client, std::move(later)});
  ++parked_;
  return std::nullopt;
}

// For callers that cannot wait, parking turns into a refusal of kUnderWay.
std::shared_ptr<LoginAttempt> LoginThrottle::BeginNow(const std::string& account, const LoginClient& client) {
  std::lock_guard lock(mu_);
  const model::Time now = clock_();
  Prune(now);
  // Logins begun here are always weighed as existing accounts.
  Account& a = AccountOf(account, true);
  Decision d = Decide(a, client, now);
  if (d.kind == Decision::kRefuse) throw LoginThrottled(d.wait);
  if (d.kind == Decision::kPark) throw LoginThrottled(kUnderWay);
  return Admit(a, account, client, std::move(d.standing), now).attempt;
}

void LoginThrottle::Reweigh(Account& a, const std::string& account, model::Time now, Calls& calls) {
  for (auto p = a.parked.begin(); p != a.parked.end();) {
    // Parked callers are weighed again in arrival order; those still parked stay, the rest receive
    // a refusal or an admission.
    Decision d = Decide(a, p->client, now);
    if (d.kind == Decision::kPark) {
      ++p;
      continue;
    }
    Admission admission;
    if (d.kind == Decision::kRefuse) {
      admission.wait = d.wait;
    } else {
      admission = Admit(a, account, p->client, std::move(d.standing), now);
    }
    calls.emplace_back(std::move(p->later), std::move(admission));
    p = a.parked.erase(p);
    --parked_;
  }
}

void LoginThrottle::Finish(LoginAttempt& t, int verdict) {
  Calls calls;
  {
    std::lock_guard lock(mu_);
    const model::Time now = clock_();
    auto it = accounts_.find(t.account_);
    // Without a record of the account, Finish changes nothing.
    if (it == accounts_.end()) return;
    Account& a = it->second;
    --a.pending;
    auto own = a.clients.find(t.key_);
    auto mark = t.mark_key_.empty() ? a.clients.end() : a.clients.find(t.mark_key_);
    if (own != a.clients.end()) --own->second.pending;
    if (mark != a.clients.end()) --mark->second.pending;
    // One now goes to the account and both client counts, so a later Forget can match it.
    if (verdict == kWrong) {
      a.failures.Add(now);
      for (auto c : {own, mark}) {
        if (c == a.clients.end()) continue;
        c->second.failures.Add(now);
        Touch(c->second);
      }
    } else if (verdict == kRight) {
      // The client's earlier failures were the owner's own mistakes: they no
      // longer count against the account either. (Those made with the mark
      // elsewhere stay: they may be a copy's.)
      if (own != a.clients.end()) {
        auto& mine = own->second.failures;
        // The client's failures come off the account's list too, and the client's count is
        // emptied.
        for (std::size_t i = 0; i < mine.n; ++i) a.failures.Forget(mine.at[i]);
        mine.n = 0;
      }
      // Only existing accounts remember good addresses, so KnownGood never holds for made-up ones.
      if (a.known) RememberGood(t.account_, t.address_, now);
    }
    for (auto c : {own, mark}) {
      // Counts without checks under way drop failures older than the window, and empty ones go.
      if (c == a.clients.end() || c->second.pending > 0) continue;
      c->second.failures.DropUpTo(now - limits_.window);
      if (c->second.failures.n == 0) {
        clients_.erase(c->second.lru);
        a.clients.erase(c);
      }
    }
    // Counts under way just fell, so parked callers may now be admitted or refused.
    Reweigh(a, t.account_, now, calls);
    if (Tidy(a, now)) EraseAccount(it);
  }
  // The callbacks run after the lock is released, so one that begins another attempt does not run
  // inside mu_.
  for (auto& [later, admission] : calls) later(std::move(admission));
}

void LoginThrottle::RememberGood(const std::string& account, const std::string& address, model::Time now) {
  auto [it, fresh] = good_.try_emplace(GoodKey(account, address));
  if (fresh) {
    // good_order_ runs from oldest success to newest; refreshing moves the entry to the end, and
    // the oldest entries go over max_known_addresses.
    it->second.place = good_order_.insert(good_order_.end(), &it->first);
  } else {
    good_order_.splice(good_order_.end(), good_order_, it->second.place);
  }
  it->second.at = now;
  while (good_.size() > limits_.max_known_addresses) {
    auto oldest = good_.find(*good_order_.front());
    good_order_.pop_front();
    good_.erase(oldest);
  }
}

bool LoginThrottle::Tidy(Account& a, model::Time now) {
  // True when nothing is left to remember, so the record can go.
  a.failures.DropUpTo(now - limits_.hold);
  return a.failures.n == 0 && a.clients.empty() && a.pending == 0 && a.parked.empty();
}

void LoginThrottle::EraseAccount(std::unordered_map<std::string, Account>::iterator it) {
  if (it == accounts_.end()) return;
  Account& a = it->second;
  // All LRU entries pointing into the account are removed before it is erased, so those lists
  // never hold dangling pointers.
  for (auto& [key, c] : a.clients) clients_.erase(c.lru);
  if (!a.known) unknown_.erase(a.unknown);
  accounts_.erase(it);
}

std::vector<LoginThrottle::Held> LoginThrottle::Holds() {
  std::lock_guard lock(mu_);
  const model::Time now = clock_();
  std::vector<Held> out;
  for (const auto& [key, a] : accounts_) {
    // Made-up accounts are never listed as held.
    if (!a.known) continue;
    if (auto wait = HeldFor(a, now)) out.push_back({key, *wait});
  }
  std::sort(out.begin(), out.end(), [](const Held& x, const Held& y) { return x.account < y.account; });
  return out;
}

bool LoginThrottle::Lift(const std::string& account) {
  Calls calls;
  bool held = false;
  {
    std::lock_guard lock(mu_);
    const model::Time now = clock_();
    auto it = accounts_.find(account);
    if (it == accounts_.end()) return false;
    Account& a = it->second;
    held = HeldFor(a, now).has_value();
    a.failures.n = 0;
    for (auto c = a.clients.begin(); c != a.clients.end();) {
      // A client also counts as held once it reaches free_failures failures in the window, at
      // least one, even when the account itself is not held.
      held = held || c->second.failures.Since(now - limits_.window) >= std::max<std::size_t>(limits_.free_failures, 1);
      c->second.failures.n = 0;
      // Counts with a check under way stay, emptied, so Finish can still take off the pending
      // check.
      if (c->second.pending > 0) {
        ++c;
        continue;
      }
      clients_.erase(c->second.lru);
      c = a.clients.erase(c);
    }
    Reweigh(a, account, now, calls);
    if (Tidy(a, now)) EraseAccount(it);
  }
  for (auto& [later, admission] : calls) later(std::move(admission));
  return held;
}

LoginThrottle::Sizes LoginThrottle::Count() {
  std::lock_guard lock(mu_);
  return {accounts_.size(), unknown_.size(), clients_.size(), good_.size(), parked_};
}

void LoginThrottle::Prune(model::Time now) {
  // Pruning runs at most once a minute and walks every account.
  if (now - last_prune_ < std::chrono::minutes(1)) return;
  last_prune_ = now;
  for (auto it = accounts_.begin(); it != accounts_.end();) {
    Account& a = it->second;
    for (auto c = a.clients.begin(); c != a.clients.end();) {
      c->second.failures.DropUpTo(now - limits_.window);
      if (c->second.failures.n == 0 && c->second.pending == 0) {
        clients_.erase(c->second.lru);
        c = a.clients.erase(c);
      } else {
        ++c;
      }
    }
    // The next iterator is taken first because EraseAccount invalidates it.
    auto next = std::next(it);
    if (Tidy(a, now)) EraseAccount(it);
    it = next;
  }
  while (!good_order_.empty()) {
    auto oldest = good_.find(*good_order_.front());
    // Entries are ordered by last success, so the walk stops at the first entry still within
    // known_for.
    if (oldest->second.at > now - limits_.known_for) break;
    good_order_.pop_front();
    good_.erase(oldest);
  }
}

}  // namespace auth
