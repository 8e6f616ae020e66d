#include "internal/service/auth/account_state.h"

#include <atomic>
#include <pqxx/pqxx>

#include "internal/database/database.h"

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
  auto rows = db_->Run(
      [&](pqxx::nontransaction& n) { return n.exec_params("SELECT is_active, role FROM users WHERE id = $1", id); });
  if (!rows.empty()) {
    state = AccountState{!rows[0][0].is_null() && rows[0][0].as<bool>(),
                         rows[0][1].is_null() ? std::string() : rows[0][1].as<std::string>()};
  }
  std::lock_guard lock(mu_);
  entries_[id] = Entry{state, now, generation};
  return state;
}

}  // namespace auth
