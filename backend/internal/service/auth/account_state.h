#pragma once
// The current state of the accounts behind tokens: staff accounts (exists,
// active, role) and students (exists, status "active"). A token is checked
// against its account on every request of its group; states are cached for a
// few seconds, and every change to the accounts of a kind made through this
// server drops that kind's cache at once.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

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
  // Reads one account's state; nullopt when no account has the id.
  using Reader = std::function<std::optional<AccountState>(pqxx::transaction_base&, std::uint64_t)>;

  // Staff accounts (table users).
  static std::shared_ptr<AccountStates> Staff(std::shared_ptr<database::DB> db,
                                              std::chrono::seconds ttl = std::chrono::seconds(10),
                                              model::Clock clock = model::SystemClock());
  // Students: active while their status is "active"; the role is "student".
  // Kept longer than staff states: every answer sync passes the check, and a
  // change made through this server drops the cache anyway (the lifetime only
  // bounds changes made behind the server's back).
  static std::shared_ptr<AccountStates> Students(std::shared_ptr<database::DB> db,
                                                 std::chrono::seconds ttl = std::chrono::seconds(30),
                                                 model::Clock clock = model::SystemClock());

  AccountStates(std::shared_ptr<database::DB> db, Reader read, const std::atomic<std::uint64_t>& generation,
                std::chrono::seconds ttl, model::Clock clock);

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
    std::uint64_t generation = 0;
  };
  std::shared_ptr<database::DB> db_;
  Reader read_;
  const std::atomic<std::uint64_t>& generation_;
  std::chrono::seconds ttl_;
  model::Clock clock_;
  std::mutex mu_;
  std::unordered_map<std::uint64_t, Entry> entries_;
};

}  // namespace auth
