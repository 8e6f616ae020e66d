#include "internal/utils/crypto/password_pool.h"

#include <algorithm>

#include "internal/utils/crypto/password.h"

namespace crypto {

PasswordPool::PasswordPool(std::size_t threads, std::size_t places)
    : places_(std::max(places, std::max<std::size_t>(threads, 1))) {
  for (std::size_t i = 0; i < std::max<std::size_t>(threads, 1); ++i) threads_.emplace_back([this] { Loop(); });
}

PasswordPool::~PasswordPool() {
  std::vector<Check> dropped;
  {
    std::lock_guard lock(mu_);
    stop_ = true;
    for (auto& [address, a] : addresses_)
      for (auto& waiting : a.waiting)
        for (auto& c : waiting) dropped.push_back(std::move(c));
    addresses_.clear();
    for (auto& t : turns_) t.clear();
  }
  cv_.notify_all();
  for (auto& c : dropped) c.done(std::nullopt);
  for (auto& t : threads_) t.join();
}

void PasswordPool::Release(const std::string& address, bool school) {
  --held_;
  if (!school) --outside_;
  auto it = addresses_.find(address);
  if (it != addresses_.end() && --it->second.held == 0) addresses_.erase(it);
}

void PasswordPool::Loop() {
  while (true) {
    Check job;
    std::string address;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [this] {
        return stop_ || std::any_of(std::begin(turns_), std::end(turns_), [](const auto& t) { return !t.empty(); });
      });
      if (stop_) return;
      // Known devices first; then the school and the others by turns, and of
      // the others real accounts before made-up ones.
      Kind kind = kKnown;
      if (turns_[kKnown].empty()) {
        const bool others = !turns_[kOutside].empty() || !turns_[kMadeUp].empty();
        const bool outside = turns_[kSchool].empty() || (outside_next_ && others);
        kind = !outside ? kSchool : turns_[kOutside].empty() ? kMadeUp : kOutside;
        outside_next_ = !outside;
      }
      address = std::move(turns_[kind].front());
      turns_[kind].pop_front();
      auto& waiting = addresses_.at(address).waiting[kind];
      job = std::move(waiting.front());
      waiting.pop_front();
      if (!waiting.empty()) turns_[kind].push_back(address);
    }
    bool right = false;
    try {
      right = CheckPassword(job.password, job.hash);
    } catch (...) {
    }
    {
      // The place is free before the verdict is told: what the verdict lets
      // through (a login of the same account that waited) finds it.
      std::lock_guard lock(mu_);
      Release(address, job.school);
    }
    job.done(right);
  }
}

PasswordPool::Victim PasswordPool::NewestTakeable(const Address& a, Kind kind, bool outside, Kind upto) const {
  // Made-up accounts first, then guesses from outside, then the school's; a
  // made-up account's check only for another, a known device's check only
  // for another known device.
  for (Kind k : {kMadeUp, kOutside, kSchool, kKnown}) {
    if (k > upto || (k != kMadeUp && kind == kMadeUp) || (k == kSchool && outside) || (k == kKnown && kind != kKnown))
      continue;
    const auto& waiting = a.waiting[k];
    for (std::size_t i = waiting.size(); i-- > 0;) {
      if (!outside || !waiting[i].school) return {k, i};
    }
  }
  return {};
}

void PasswordPool::Drop(Addresses::iterator from, Victim v, std::vector<Check>& dropped) {
  auto& waiting = from->second.waiting[v.kind];
  dropped.push_back(std::move(waiting[v.index]));
  waiting.erase(waiting.begin() + static_cast<std::ptrdiff_t>(v.index));
  const std::string address = from->first;
  if (waiting.empty()) turns_[v.kind].remove(address);
  Release(address, dropped.back().school);
}

bool PasswordPool::Displace(const std::string& address, Kind kind, bool outside, std::vector<Check>& dropped) {
  const auto mine = addresses_.find(address);
  const std::size_t own = mine == addresses_.end() ? 0 : mine->second.held;
  // The fair share: the address holding most, among those with a waiting
  // check the newcomer may take the place of.
  auto most = addresses_.end();
  Victim victim;
  for (auto it = addresses_.begin(); it != addresses_.end(); ++it) {
    if (most != addresses_.end() && it->second.held <= most->second.held) continue;
    const Victim v = NewestTakeable(it->second, kind, outside);
    if (v.kind < 0) continue;
    most = it;
    victim = v;
  }
  if (most != addresses_.end() && most->second.held > own + 1) {
    Drop(most, victim, dropped);
    return true;
  }
  // A real account before made-up ones, a known device before every other:
  // the newest such check of the address with most of them waiting.
  for (const Kind upto : {kMadeUp, kSchool}) {
    if (kind == kMadeUp || (upto == kSchool && kind != kKnown)) break;
    auto waiting = [upto](const Address& a) {
      std::size_t n = 0;
      for (int k = kMadeUp; k <= upto; ++k) n += a.waiting[k].size();
      return n;
    };
    most = addresses_.end();
    for (auto it = addresses_.begin(); it != addresses_.end(); ++it) {
      if (most != addresses_.end() && waiting(it->second) <= waiting(most->second)) continue;
      const Victim v = NewestTakeable(it->second, kind, outside, upto);
      if (v.kind < 0) continue;
      most = it;
      victim = v;
    }
    if (most != addresses_.end()) {
      Drop(most, victim, dropped);
      return true;
    }
  }
  return false;
}

bool PasswordPool::Submit(Check check) {
  std::vector<Check> dropped;
  {
    std::lock_guard lock(mu_);
    if (stop_) return false;
    if (check.made_up) check.school = check.known = false;
    const Kind kind = KindOf(check);
    if (!check.school && outside_ >= std::max<std::size_t>(places_ / 2, 1)) {
      if (!Displace(check.address, kind, true, dropped)) return false;
    } else if (held_ >= places_ && !Displace(check.address, kind, false, dropped)) {
      return false;
    }
    ++held_;
    if (!check.school) ++outside_;
    Address& a = addresses_[check.address];
    ++a.held;
    if (a.waiting[kind].empty()) turns_[kind].push_back(check.address);
    a.waiting[kind].push_back(std::move(check));
  }
  cv_.notify_one();
  for (auto& c : dropped) c.done(std::nullopt);
  return true;
}

std::size_t PasswordPool::HeldOutside() {
  std::lock_guard lock(mu_);
  return outside_;
}

}  // namespace crypto
