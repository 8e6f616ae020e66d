#pragma once
// Password checks on their own few threads, so that a flood of logins costs
// only these threads and a bounded number of waiting requests, never the whole
// worker pool.
//
// The places are shared fairly between client addresses: the threads take
// the addresses' waiting checks in turn (one of each address with checks
// waiting, round and round), and when every place is held a check from an
// address holding fewer than the address holding most takes the place of that
// address's newest waiting check (which is answered "busy"). So one address's
// guesses wait among themselves: a login from another address is checked
// after at most one check of each waiting address. A check from a known
// device (one that showed its account's device mark) may also take the place
// of the newest waiting check of an unknown one, so that guesses spread over
// many addresses do not refuse the staff's own devices either.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace crypto {

class PasswordPool {
 public:
  // threads run checks; at most max_held checks are running or waiting at once.
  PasswordPool(std::size_t threads, std::size_t max_held);
  ~PasswordPool();
  PasswordPool(const PasswordPool&) = delete;
  PasswordPool& operator=(const PasswordPool&) = delete;

  // CheckPassword on a pool thread for a client at address (known: a device
  // that showed its account's mark); the caller waits for the answer. nullopt
  // when no place is left to it (the caller answers "busy").
  std::optional<bool> Check(std::string_view password, std::string_view hash, const std::string& address = "",
                            bool known = false);

 private:
  struct Job {
    std::string password;
    std::string hash;
    bool known = false;
    std::promise<std::optional<bool>> answer;
  };
  struct Address {
    std::deque<std::shared_ptr<Job>> waiting;
    std::size_t held = 0;  // waiting and running
  };
  void Loop();
  // Frees a place for a check from `address`; false when none can be freed.
  bool Displace(const std::string& address, bool known);
  void Drop(std::unordered_map<std::string, Address>::iterator from, std::deque<std::shared_ptr<Job>>::iterator job);
  void Release(const std::string& address);

  std::mutex mu_;
  std::condition_variable cv_;
  std::unordered_map<std::string, Address> addresses_;
  std::list<std::string> turns_;  // addresses with checks waiting, in the order they are served
  std::size_t held_ = 0;
  std::size_t max_held_;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace crypto
