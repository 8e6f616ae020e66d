/*
 * Keeps each account's state in memory per kind, staff or students, so token checks rarely reach
 * the database. Get serves an entry while it is fresh and of the kind's current generation. A bump
 * by Changed or StudentsChanged makes each entry of that kind be read singly by ReadOne. The first
 * request finding its entry older than freshness sets refreshing_ and rereads every current entry
 * in one statement through RefreshAll. mu_ guards entries_ and refreshing_ and is released during
 * every database read.
 */
#include "internal/service/auth/account_state.h"

#include <pqxx/pqxx>

#include "internal/database/database.h"
#include "internal/repository/student/student_repository.h"
#include "internal/repository/users/user_repository.h"
#include "internal/service/auth/token_epoch.h"

namespace auth {

namespace {

// One counter per kind, shared by every AccountStates of that kind; an entry counts only while its
// recorded generation equals the counter.
std::atomic<std::uint64_t> g_staff_generation{1};
std::atomic<std::uint64_t> g_student_generation{1};

// More entries than any school has accounts of a kind: past it the cache
// starts afresh rather than grow.
constexpr std::size_t kMaxEntries = 100000;
// An account no request used for this long is no longer read again.
constexpr std::chrono::minutes kForgetUnused{10};

}  // namespace

std::shared_ptr<AccountStates> AccountStates::Staff(std::shared_ptr<database::DB> db, std::chrono::seconds freshness,
                                                    model::Clock clock) {
  auto read = [](pqxx::transaction_base& tx, const std::vector<std::uint64_t>& ids) {
    std::unordered_map<std::uint64_t, AccountState> out;
    for (auto& [id, row] : repository::users::FindActiveRoles(tx, ids)) {
      AccountState state{row.active, std::move(row.role)};
      // Without a created_at, created_ms stays 0.
      if (row.created_at) state.created_ms = UnixMillis(*row.created_at);
      out.emplace(id, std::move(state));
    }
    return out;
  };
  return std::make_shared<AccountStates>(std::move(db), read, g_staff_generation, freshness, std::move(clock));
}

std::shared_ptr<AccountStates> AccountStates::Students(std::shared_ptr<database::DB> db, std::chrono::seconds freshness,
                                                       model::Clock clock) {
  auto read = [](pqxx::transaction_base& tx, const std::vector<std::uint64_t>& ids) {
    std::unordered_map<std::uint64_t, AccountState> out;
    for (const auto& [id, status] : repository::student::FindStatuses(tx, ids))
      out.emplace(id, AccountState{status == "active", "student"});
    return out;
  };
  return std::make_shared<AccountStates>(std::move(db), read, g_student_generation, freshness, std::move(clock));
}

AccountStates::AccountStates(std::shared_ptr<database::DB> db, Reader read,
                             const std::atomic<std::uint64_t>& generation, std::chrono::seconds freshness,
                             model::Clock clock)
    : db_(std::move(db)),
      read_(std::move(read)),
      generation_(generation),
      freshness_(freshness),
      clock_(std::move(clock)) {}

void AccountStates::Changed() { g_staff_generation.fetch_add(1); }

void AccountStates::StudentsChanged() { g_student_generation.fetch_add(1); }

std::optional<AccountState> AccountStates::Get(std::uint64_t id) {
  const model::Time now = clock_();
  const std::uint64_t generation = generation_.load();
  bool refresh = false;
  {
    std::lock_guard lock(mu_);
    // Past kMaxEntries every entry is dropped, so every account goes through ReadOne again.
    if (entries_.size() > kMaxEntries) entries_.clear();
    auto it = entries_.find(id);
    // An entry of an older generation counts as absent and is read singly. With freshness 5 s, an
    // entry read at 0 s is returned at 4 s. At 6 s the first caller refreshes all, while callers
    // arriving during that refresh get the 6-second-old state.
    if (it != entries_.end() && it->second.generation == generation) {
      it->second.used_at = now;
      if (now - it->second.read_at < freshness_ || refreshing_) return it->second.state;
      // This caller reads every state again; the others go on meanwhile.
      refreshing_ = refresh = true;
    }
  }
  return refresh ? RefreshAll(id, now, generation) : ReadOne(id, now, generation);
}

std::optional<AccountState> AccountStates::ReadOne(std::uint64_t id, model::Time now, std::uint64_t generation) {
  std::unordered_map<std::uint64_t, AccountState> found;
  try {
    found = db_->Run([&](pqxx::nontransaction& n) { return read_(n, {id}); });
  } catch (const std::exception& e) {
    // The fallback applies only to an unavailable database with an entry of any generation already
    // present; otherwise the failure reaches the caller.
    if (!database::IsUnavailable(e)) throw;
    std::lock_guard lock(mu_);
    auto it = entries_.find(id);
    if (it == entries_.end()) throw;
    it->second.used_at = now;
    return it->second.state;  // the last state read, while the database cannot say
  }
  std::optional<AccountState> state;
  if (auto f = found.find(id); f != found.end()) state = std::move(f->second);
  std::lock_guard lock(mu_);
  // An id with no account is stored as nullopt, so absence is cached too. The entry is stamped
  // with the generation read before the query, so a Changed during the read leaves it stale.
  entries_[id] = Entry{state, now, now, generation};
  return state;
}

std::optional<AccountState> AccountStates::RefreshAll(std::uint64_t id, model::Time now, std::uint64_t generation) {
  std::vector<std::uint64_t> ids;
  {
    std::lock_guard lock(mu_);
    for (auto it = entries_.begin(); it != entries_.end();) {
      // Entries unused for over ten minutes are dropped instead of reread, except the caller's
      // own. Entries of an older generation stay but are not reread.
      if (now - it->second.used_at > kForgetUnused && it->first != id) {
        it = entries_.erase(it);
        continue;
      }
      if (it->second.generation == generation) ids.push_back(it->first);
      ++it;
    }
  }
  std::unordered_map<std::uint64_t, AccountState> found;
  bool read = false;
  try {
    found = db_->Run([&](pqxx::nontransaction& n) { return read_(n, ids); });
    read = true;
  } catch (const std::exception& e) {
    std::lock_guard lock(mu_);
    // refreshing_ is cleared before any rethrow; left set, no later Get would start a refresh.
    refreshing_ = false;
    // While the database cannot answer, what is known stands; the next
    // request tries again.
    if (!database::IsUnavailable(e)) throw;
  }
  std::unique_lock lock(mu_);
  if (read) {
    refreshing_ = false;
    for (auto key : ids) {
      auto it = entries_.find(key);
      // An entry replaced meanwhile by ReadOne under a newer generation is skipped, keeping its
      // newer state. An id missing from the result becomes nullopt.
      if (it == entries_.end() || it->second.generation != generation) continue;
      auto f = found.find(key);
      it->second.state = f == found.end() ? std::nullopt : std::optional<AccountState>(std::move(f->second));
      // read_at moves only on success, so after an unavailable database the entries stay stale and
      // the next request retries.
      it->second.read_at = now;
    }
  }
  auto it = entries_.find(id);
  if (it != entries_.end()) return it->second.state;
  lock.unlock();
  return ReadOne(id, now, generation);  // dropped meanwhile (the cache started afresh)
}

}  // namespace auth
