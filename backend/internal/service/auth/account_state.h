#pragma once
// The current state of the accounts behind tokens: staff accounts (exists,
// active, role) and students (exists, status "active"). A token is checked
// against its account on every request of its group, from memory:
//
// - A change to the accounts of a kind made through this server drops that
//   kind's states at once (the next request of each account reads its own).
// - Every state is read again after `freshness` (5 s), so a change made
//   behind the server's back takes effect within seconds. The first request
//   that finds its state that old reads every state in memory again, in one
//   statement; the others meanwhile go on with what is known. So the check
//   costs one statement per few seconds, not one per request.
// - While the database cannot answer, the last state read stands (also an
//   old one, or one dropped by a change); the first read after the database
//   returns replaces it. An account never read before cannot be checked then:
//   Get throws the database's failure and the request is answered 503.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "internal/model/timeutil.h"

namespace database {
class DB;
}
namespace pqxx {
class transaction_base;
}

namespace auth {

struct AccountState {
  bool active = false;
  std::string role;
  std::int64_t created_ms = 0;  // when the account was made (Unix milliseconds); 0 when unknown
};

class AccountStates {
 public:
  // Reads the states of the accounts with these ids; an id without an
  // account is left out.
  using Reader = std::function<std::unordered_map<std::uint64_t, AccountState>(pqxx::transaction_base&,
                                                                               const std::vector<std::uint64_t>&)>;

  static constexpr std::chrono::seconds kFreshness{5};

  // Staff accounts (table users).
  static std::shared_ptr<AccountStates> Staff(std::shared_ptr<database::DB> db,
                                              std::chrono::seconds freshness = kFreshness,
                                              model::Clock clock = model::SystemClock());
  // Students: active while their status is "active"; the role is "student".
  static std::shared_ptr<AccountStates> Students(std::shared_ptr<database::DB> db,
                                                 std::chrono::seconds freshness = kFreshness,
                                                 model::Clock clock = model::SystemClock());

  AccountStates(std::shared_ptr<database::DB> db, Reader read, const std::atomic<std::uint64_t>& generation,
                std::chrono::seconds freshness, model::Clock clock);

  // nullopt when no account has the id.
  std::optional<AccountState> Get(std::uint64_t id);

  // Called after every change to staff accounts (create, update, delete,
  // import), by whichever service made it.
  static void Changed();
  // Called after every change to students (create, update, delete, import,
  // photos), by whichever service made it.
  static void StudentsChanged();

 private:
  struct Entry {
    std::optional<AccountState> state;
    model::Time read_at;
    model::Time used_at;
    std::uint64_t generation = 0;
  };
  std::optional<AccountState> ReadOne(std::uint64_t id, model::Time now, std::uint64_t generation);
  // Reads every state of this generation again; returns the one of `id`.
  std::optional<AccountState> RefreshAll(std::uint64_t id, model::Time now, std::uint64_t generation);

  std::shared_ptr<database::DB> db_;
  Reader read_;
  const std::atomic<std::uint64_t>& generation_;
  std::chrono::seconds freshness_;
  model::Clock clock_;
  std::mutex mu_;
  std::unordered_map<std::uint64_t, Entry> entries_;
  bool refreshing_ = false;
};

}  // namespace auth
