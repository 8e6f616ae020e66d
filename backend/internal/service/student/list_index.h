#pragma once
// The students a list filter matches, in list order (their ids by login
// code), kept in memory so that a page and its exact total need no count and
// no offset scan: the page is cut from the ids and only its rows are read.
//
// Every write to the students table through this server calls
// ListIndex::Changed() after its transaction ends; an entry read before a
// change is never used after it. Writes from outside the server (migrate and
// seed run before it starts) are picked up when an entry is older than the
// refresh interval: then one request reads the order again while the others
// still use the entry.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "internal/model/timeutil.h"

namespace student {

class ListIndex {
 public:
  using IDs = std::shared_ptr<const std::vector<std::uint64_t>>;

  explicit ListIndex(model::Clock clock, std::chrono::seconds refresh = std::chrono::seconds(5));

  // The ids kept for key, or those load() reads (and which are kept) when
  // there are none, they predate a change, or they are due for a refresh.
  IDs Get(const std::string& key, const std::function<std::vector<std::uint64_t>()>& load);

  // The students table changed: every kept order is out of date.
  static void Changed();

 private:
  struct Entry {
    std::uint64_t generation = 0;
    model::Time read_at;
    IDs ids;
    bool refreshing = false;
  };

  model::Clock clock_;
  std::chrono::seconds refresh_;
  std::mutex mu_;
  std::unordered_map<std::string, Entry> entries_;
  std::size_t held_ = 0;  // ids kept over all entries
};

// Calls ListIndex::Changed() and auth::AccountStates::StudentsChanged() when
// it goes out of scope: made before a transaction that writes students, so the
// change is announced (kept list orders and the account states behind student
// tokens dropped) after the transaction committed (or failed).
class StudentsWrite {
 public:
  StudentsWrite() = default;
  ~StudentsWrite();
  StudentsWrite(const StudentsWrite&) = delete;
  StudentsWrite& operator=(const StudentsWrite&) = delete;
};

}  // namespace student
