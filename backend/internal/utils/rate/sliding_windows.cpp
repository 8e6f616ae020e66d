/*
 * Keeps a deque of event times per key, oldest first. Wait drops expired times and compares the
 * count with the limit, Add appends and caps the deque, Take removes one time, and Prune drops
 * idle keys. KeyedLimit reads its clock and then runs these under its mutex.
 */
#include "internal/utils/rate/sliding_windows.h"

#include <algorithm>
#include <iterator>

namespace rate {

std::string WaitText(std::chrono::seconds wait) {
  // A wait under a minute is shown in seconds, never as 0; from 60 seconds on it is rounded up to
  // minutes, so 61 s gives "2 menit".
  if (wait.count() < 60) return std::to_string(std::max<long long>(1, wait.count())) + " detik";
  return std::to_string((wait.count() + 59) / 60) + " menit";
}

std::optional<std::chrono::seconds> SlidingWindows::Wait(const std::string& key, std::size_t limit, model::Time now) {
  auto it = events_.find(key);
  if (it == events_.end()) return std::nullopt;
  auto& times = it->second;
  while (!times.empty() && times.front() + window_ <= now) times.pop_front();
  if (times.size() < limit) return std::nullopt;
  // Free again when enough of the events have left the window.
  const model::Time free_at = times[times.size() - limit] + window_;
  // Rounded up to whole seconds and at least 1, so a key that frees within the current second
  // still reports 1.
  return std::max(std::chrono::seconds(1), std::chrono::ceil<std::chrono::seconds>(free_at - now));
}

void SlidingWindows::Add(const std::string& key, std::size_t limit, model::Time now) {
  auto& times = events_[key];
  times.push_back(now);
  while (times.size() > limit) times.pop_front();
}

void SlidingWindows::Take(const std::string& key, model::Time at) {
  auto it = events_.find(key);
  if (it == events_.end()) return;
  auto& times = it->second;
  // Searches from the newest end, so when several events share the same time only the newest is
  // removed; std::next(t).base() is the forward iterator to that element.
  for (auto t = times.rbegin(); t != times.rend(); ++t) {
    if (*t == at) {
      times.erase(std::next(t).base());
      break;
    }
  }
  // A key with no times left is dropped, so the map keeps no empty entries.
  if (times.empty()) events_.erase(it);
}

void SlidingWindows::Prune(model::Time now) {
  // last_prune_ starts at the clock's epoch, so the first call always prunes.
  if (now - last_prune_ < std::chrono::minutes(1)) return;
  last_prune_ = now;
  for (auto it = events_.begin(); it != events_.end();) {
    // back() is the newest time; once it has left the window, every time of the key has.
    if (it->second.empty() || it->second.back() + window_ <= now) {
      it = events_.erase(it);
    } else {
      ++it;
    }
  }
}

std::optional<std::chrono::seconds> KeyedLimit::Wait(const std::string& key) {
  const model::Time now = clock_();
  std::lock_guard lock(mu_);
  windows_.Prune(now);
  return windows_.Wait(key, limit_, now);
}

void KeyedLimit::Add(const std::string& key) {
  const model::Time now = clock_();
  std::lock_guard lock(mu_);
  windows_.Add(key, limit_, now);
}

std::optional<std::chrono::seconds> KeyedLimit::TryAdd(const std::string& key) {
  const model::Time now = clock_();
  std::lock_guard lock(mu_);
  windows_.Prune(now);
  // Check and add happen under one lock, so two callers cannot both take the last free slot.
  if (auto wait = windows_.Wait(key, limit_, now)) return wait;
  windows_.Add(key, limit_, now);
  return std::nullopt;
}

}  // namespace rate
