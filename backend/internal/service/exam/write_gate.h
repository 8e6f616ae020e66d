#pragma once
// A gate in front of the students' exam requests. A restore or reset of the
// data holds it while it writes every acknowledged answer, replaces the rows
// and drops the live copies: students' requests meanwhile are answered "busy"
// at once (the runner keeps its copy and sends it again), and the requests
// already inside are waited for. Passing costs one atomic read and a shared
// lock taken without waiting.

#include <atomic>
#include <shared_mutex>

namespace exam {

class WriteGate {
 public:
  // A pass for one request; it does not own a lock when the gate is held.
  std::shared_lock<std::shared_mutex> TryEnter() {
    if (held_.load(std::memory_order_acquire)) return {};
    std::shared_lock<std::shared_mutex> pass(mu_, std::try_to_lock);
    if (!pass.owns_lock() || held_.load(std::memory_order_acquire)) return {};
    return pass;
  }
  // Refuses new requests and waits for those inside.
  void Hold() {
    held_.store(true, std::memory_order_release);
    mu_.lock();
  }
  void Release() {
    mu_.unlock();
    held_.store(false, std::memory_order_release);
  }

 private:
  std::atomic<bool> held_{false};
  std::shared_mutex mu_;
};

}  // namespace exam
