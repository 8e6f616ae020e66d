#include "internal/service/student/list_index.h"

#include "internal/service/auth/account_state.h"

namespace student {

namespace {

std::atomic<std::uint64_t> g_generation{1};

// Beyond these the kept orders are all dropped (many searches typed in turn).
constexpr std::size_t kMaxEntries = 256;
constexpr std::size_t kMaxHeldIDs = 2'000'000;

}  // namespace

ListIndex::ListIndex(model::Clock clock, std::chrono::seconds refresh)
    : clock_(clock ? std::move(clock) : model::SystemClock()), refresh_(refresh) {}

void ListIndex::Changed() { g_generation.fetch_add(1); }

StudentsWrite::~StudentsWrite() {
  ListIndex::Changed();
  auth::AccountStates::StudentsChanged();
}

ListIndex::IDs ListIndex::Get(const std::string& key, const std::function<std::vector<std::uint64_t>()>& load) {
  // The generation is read before the students are: a change that commits
  // after this point bumps it, and the order read here is then not used again.
  const std::uint64_t generation = g_generation.load();
  const model::Time now = clock_();
  IDs stale;
  {
    std::lock_guard lock(mu_);
    auto it = entries_.find(key);
    if (it != entries_.end() && it->second.generation == generation) {
      if (now - it->second.read_at < refresh_ || it->second.refreshing) return it->second.ids;
      it->second.refreshing = true;
      stale = it->second.ids;
    }
  }
  IDs ids;
  try {
    ids = std::make_shared<const std::vector<std::uint64_t>>(load());
  } catch (...) {
    if (stale) {
      std::lock_guard lock(mu_);
      auto it = entries_.find(key);
      if (it != entries_.end() && it->second.ids == stale) it->second.refreshing = false;
    }
    throw;
  }
  std::lock_guard lock(mu_);
  auto it = entries_.find(key);
  if (it != entries_.end()) {
    // An order read under a later generation stays.
    if (it->second.generation > generation) return ids;
    held_ -= it->second.ids->size();
    entries_.erase(it);
  }
  if (entries_.size() >= kMaxEntries || held_ + ids->size() > kMaxHeldIDs) {
    entries_.clear();
    held_ = 0;
  }
  entries_.emplace(key, Entry{generation, now, ids, false});
  held_ += ids->size();
  return ids;
}

}  // namespace student
