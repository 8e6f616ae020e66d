#include "internal/utils/crypto/password_pool.h"

#include <future>

#include "internal/utils/crypto/password.h"

namespace crypto {

PasswordPool::PasswordPool(std::size_t threads, std::size_t max_held)
    : max_held_(std::max<std::size_t>(max_held, std::max<std::size_t>(threads, 1))) {
  for (std::size_t i = 0; i < std::max<std::size_t>(threads, 1); ++i) threads_.emplace_back([this] { Loop(); });
}

PasswordPool::~PasswordPool() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_) t.join();
}

void PasswordPool::Loop() {
  while (true) {
    std::function<void()> job;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
    std::lock_guard lock(mu_);
    --held_;
  }
}

std::optional<bool> PasswordPool::Check(std::string_view password, std::string_view hash) {
  auto task = std::make_shared<std::packaged_task<bool()>>(
      [p = std::string(password), h = std::string(hash)] { return CheckPassword(p, h); });
  auto answer = task->get_future();
  {
    std::lock_guard lock(mu_);
    if (held_ >= max_held_ || stop_) return std::nullopt;
    ++held_;
    jobs_.emplace_back([task] { (*task)(); });
  }
  cv_.notify_one();
  return answer.get();
}

}  // namespace crypto
