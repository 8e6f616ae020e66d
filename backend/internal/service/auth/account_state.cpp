#include "internal/service/auth/account_state.h"

#include <pqxx/pqxx>

#include "internal/database/database.h"
#include "internal/repository/student/student_repository.h"
#include "internal/repository/users/user_repository.h"
#include "internal/service/auth/token_epoch.h"

namespace auth {

namespace {

std::atomic<std::uint64_t> g_staff_generation{1};
std::atomic<std::uint64_t> g_student_generation{1};

// More entries than any school has accounts of a kind: past it the cache
// starts afresh rather than grow.
constexpr std::size_t kMaxEntries = 100000;

}  // namespace

std::shared_ptr<AccountStates> AccountStates::Staff(std::shared_ptr<database::DB> db, std::chrono::seconds ttl,
                                                    model::Clock clock) {
  auto read = [](pqxx::transaction_base& tx, std::uint64_t id) -> std::optional<AccountState> {
    auto row = repository::users::FindActiveRole(tx, id);
    if (!row) return std::nullopt;
    AccountState state{row->active, std::move(row->role)};
    if (row->created_at) {
      state.created_ms = UnixMillis(*row->created_at);
    }
    return state;
  };
  return std::make_shared<AccountStates>(std::move(db), read, g_staff_generation, ttl, std::move(clock));
}

std::shared_ptr<AccountStates> AccountStates::Students(std::shared_ptr<database::DB> db, std::chrono::seconds ttl,
                                                       model::Clock clock) {
  auto read = [](pqxx::transaction_base& tx, std::uint64_t id) -> std::optional<AccountState> {
    auto status = repository::student::FindStatus(tx, id);
    if (!status) return std::nullopt;
    return AccountState{*status == "active", "student"};
  };
  return std::make_shared<AccountStates>(std::move(db), read, g_student_generation, ttl, std::move(clock));
}

AccountStates::AccountStates(std::shared_ptr<database::DB> db, Reader read,
                             const std::atomic<std::uint64_t>& generation, std::chrono::seconds ttl, model::Clock clock)
    : db_(std::move(db)), read_(std::move(read)), generation_(generation), ttl_(ttl), clock_(std::move(clock)) {}

void AccountStates::Changed() { g_staff_generation.fetch_add(1); }

void AccountStates::StudentsChanged() { g_student_generation.fetch_add(1); }

std::optional<AccountState> AccountStates::Get(std::uint64_t id) {
  const model::Time now = clock_();
  const std::uint64_t generation = generation_.load();
  {
    std::lock_guard lock(mu_);
    if (entries_.size() > kMaxEntries) entries_.clear();
    auto it = entries_.find(id);
    if (it != entries_.end() && it->second.generation == generation && now - it->second.read_at < ttl_)
      return it->second.state;
  }
  auto state = db_->Run([&](pqxx::nontransaction& n) { return read_(n, id); });
  std::lock_guard lock(mu_);
  entries_[id] = Entry{state, now, generation};
  return state;
}

}  // namespace auth
