#pragma once
// Counts events per key within a sliding window, for the limits that slow
// down guessing and flooding: how long until one more event of a key fits
// under a limit, and the events themselves. Only the newest `limit` events of
// a key are kept, so a key costs at most that much memory.
//
// SlidingWindows is not locked (its owner locks around several of them);
// KeyedLimit is one locked limit with its own clock.

#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "internal/model/timeutil.h"

namespace rate {

// "45 detik" or "15 menit" (whole minutes rounded up from a minute on).
std::string WaitText(std::chrono::seconds wait);

class SlidingWindows {
 public:
  explicit SlidingWindows(std::chrono::nanoseconds window) : window_(window) {}

  // How long until one more event of key fits under limit at now (at least
  // one second); nullopt when it fits now.
  std::optional<std::chrono::seconds> Wait(const std::string& key, std::size_t limit, model::Time now);
  // Records an event of key at now, keeping its newest `limit` events.
  void Add(const std::string& key, std::size_t limit, model::Time now);
  void Erase(const std::string& key) { events_.erase(key); }
  // Forgets one event of key recorded at `at` (an attempt taken back), when
  // it is still kept.
  void Take(const std::string& key, model::Time at);
  // Forgets the keys whose events all left the window (at most once a minute).
  void Prune(model::Time now);

 private:
  std::chrono::nanoseconds window_;
  std::unordered_map<std::string, std::deque<model::Time>> events_;
  model::Time last_prune_{};
};

// At most `limit` events of a key within `window`.
class KeyedLimit {
 public:
  KeyedLimit(std::size_t limit, std::chrono::nanoseconds window, model::Clock clock = model::SystemClock())
      : limit_(limit), windows_(window), clock_(std::move(clock)) {}

  // How long the key must wait before its next event; nullopt when it may go now.
  std::optional<std::chrono::seconds> Wait(const std::string& key);
  void Add(const std::string& key);
  // Records the event when it fits and returns nullopt; otherwise the wait,
  // and nothing is recorded.
  std::optional<std::chrono::seconds> TryAdd(const std::string& key);

 private:
  const std::size_t limit_;
  std::mutex mu_;
  SlidingWindows windows_;
  model::Clock clock_;
};

}  // namespace rate
