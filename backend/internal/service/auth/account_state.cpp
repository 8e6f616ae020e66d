#include "internal/service/auth/account_state.h"

#include <atomic>
#include <pqxx/pqxx>

#include "internal/database/database.h"
#include "internal/repository/users/user_repository.h"

namespace auth {

namespace {
std::atomic<std::uint64_t> g_generation{1};
}  // namespace

AccountStates::AccountStates(std::shared_ptr<database::DB> db, std::chrono::seconds ttl, model::Clock clock)
    : db_(std::move(db)), ttl_(ttl), clock_(std::move(clock)) {}

void AccountStates::Changed() { g_generation.fetch_add(1); }

std::optional<AccountState> AccountStates::Get(std::uint64_t id) {
  const model::Time now = clock_();
  const std::uint64_t generation = g_generation.load();
  {
    std::lock_guard lock(mu_);
    if (entries_.size() > 10000) entries_.clear();
    auto it = entries_.find(id);
    if (it != entries_.end() && it->second.generation == generation && now - it->second.read_at < ttl_)
      return it->second.state;
  }
  std::optional<AccountState> state;
  auto row = db_->Run([&](pqxx::nontransaction& n) { return repository::users::FindActiveRole(n, id); });
  if (row) {
    state = AccountState{row->active, std::move(row->role), 0};
    if (row->created_at) {
      state->created_unix = std::chrono::floor<std::chrono::seconds>(*row->created_at).time_since_epoch().count();
    }
  }
  std::lock_guard lock(mu_);
  entries_[id] = Entry{state, now, generation};
  return state;
}

}  // namespace auth
