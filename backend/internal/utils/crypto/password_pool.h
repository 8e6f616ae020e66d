#pragma once
// Password checks on their own few threads, so that a flood of logins costs
// only these threads and a bounded number of waiting requests, never the whole
// worker pool.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace crypto {

class PasswordPool {
 public:
  // threads run checks; at most max_held checks are running or waiting at once.
  PasswordPool(std::size_t threads, std::size_t max_held);
  ~PasswordPool();
  PasswordPool(const PasswordPool&) = delete;
  PasswordPool& operator=(const PasswordPool&) = delete;

  // CheckPassword on a pool thread; the caller waits for the answer. nullopt
  // when max_held checks are already held (the caller answers "busy").
  std::optional<bool> Check(std::string_view password, std::string_view hash);

 private:
  void Loop();

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::size_t held_ = 0;
  std::size_t max_held_;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace crypto
