#pragma once
// The current state of staff accounts (exists, active, role) for checking a
// token against the account behind it. States are cached for a few seconds;
// every account change drops the whole cache at once.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "internal/model/timeutil.h"

namespace database {
class DB;
}

namespace auth {

struct AccountState {
  bool active = false;
  std::string role;
  std::int64_t created_unix = 0;  // when the account was made (whole seconds); 0 when unknown
};

class AccountStates {
 public:
  explicit AccountStates(std::shared_ptr<database::DB> db, std::chrono::seconds ttl = std::chrono::seconds(10),
                         model::Clock clock = model::SystemClock());

  // nullopt when no account has the id.
  std::optional<AccountState> Get(std::uint64_t id);

  // Called after every change to staff accounts (create, update, delete,
  // import), by whichever service made it.
  static void Changed();

 private:
  struct Entry {
    std::optional<AccountState> state;
    model::Time read_at;
    std::uint64_t generation = 0;
  };
  std::shared_ptr<database::DB> db_;
  std::chrono::seconds ttl_;
  model::Clock clock_;
  std::mutex mu_;
  std::unordered_map<std::uint64_t, Entry> entries_;
};

}  // namespace auth
