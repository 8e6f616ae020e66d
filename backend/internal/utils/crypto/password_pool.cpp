#include "internal/utils/crypto/password_pool.h"

#include <algorithm>

#include "internal/utils/crypto/password.h"

namespace crypto {

PasswordPool::PasswordPool(std::size_t threads, std::size_t max_held)
    : max_held_(std::max(max_held, std::max<std::size_t>(threads, 1))) {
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

void PasswordPool::Release(const std::string& address) {
  --held_;
  auto it = addresses_.find(address);
  if (--it->second.held == 0) addresses_.erase(it);
}

void PasswordPool::Loop() {
  while (true) {
    std::shared_ptr<Job> job;
    std::string address;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [this] { return stop_ || !turns_.empty(); });
      if (turns_.empty()) return;
      address = std::move(turns_.front());
      turns_.pop_front();
      auto& waiting = addresses_.at(address).waiting;
      job = std::move(waiting.front());
      waiting.pop_front();
      if (!waiting.empty()) turns_.push_back(address);
    }
    bool right = false;
    try {
      right = CheckPassword(job->password, job->hash);
    } catch (...) {
    }
    job->answer.set_value(right);
    std::lock_guard lock(mu_);
    Release(address);
  }
}

void PasswordPool::Drop(std::unordered_map<std::string, Address>::iterator from,
                        std::deque<std::shared_ptr<Job>>::iterator job) {
  (*job)->answer.set_value(std::nullopt);
  from->second.waiting.erase(job);
  if (from->second.waiting.empty()) turns_.remove(from->first);
  Release(std::string(from->first));
}

bool PasswordPool::Displace(const std::string& address, bool known) {
  const auto mine = addresses_.find(address);
  const std::size_t own = mine == addresses_.end() ? 0 : mine->second.held;
  auto most = addresses_.end();
  for (auto it = addresses_.begin(); it != addresses_.end(); ++it) {
    if (!it->second.waiting.empty() && (most == addresses_.end() || it->second.held > most->second.held)) most = it;
  }
  if (most != addresses_.end() && most->second.held > own + 1) {
    Drop(most, std::prev(most->second.waiting.end()));
    return true;
  }
  if (!known) return false;
  for (auto it = addresses_.begin(); it != addresses_.end(); ++it) {
    auto& waiting = it->second.waiting;
    for (auto job = waiting.rbegin(); job != waiting.rend(); ++job) {
      if (!(*job)->known) {
        Drop(it, std::prev(job.base()));
        return true;
      }
    }
  }
  return false;
}

std::optional<bool> PasswordPool::Check(std::string_view password, std::string_view hash, const std::string& address,
                                        bool known) {
  auto job = std::make_shared<Job>();
  job->password = password;
  job->hash = hash;
  job->known = known;
  auto answer = job->answer.get_future();
  {
    std::lock_guard lock(mu_);
    if (stop_) return std::nullopt;
    if (held_ >= max_held_ && !Displace(address, known)) return std::nullopt;
    ++held_;
    Address& a = addresses_[address];
    ++a.held;
    if (a.waiting.empty()) turns_.push_back(address);
    a.waiting.push_back(std::move(job));
  }
  cv_.notify_one();
  return answer.get();
}

}  // namespace crypto
