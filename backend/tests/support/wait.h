#pragma once
// Waiting in tests for what another thread or process does.

#include <chrono>
#include <thread>

namespace testsupport {

// Polls `done` every 20 ms for at most `limit`; the last look decides.
template <class F>
bool WaitFor(F&& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

}  // namespace testsupport
