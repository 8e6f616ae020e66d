// The exam cache under exam-day load: many threads saving answers (Set) and
// monitoring reading them (Get) at once. A one-lock map is measured beside the
// sharded MemoryCache to show what the shards buy.

#include <benchmark/benchmark.h>

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "internal/cache/memory_cache.h"

namespace {

constexpr int kStudents = 5000;

const std::vector<std::string>& Keys() {
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> k;
    k.reserve(kStudents);
    for (int i = 0; i < kStudents; ++i) k.push_back("exam_answers:" + std::to_string(100000 + i));
    return k;
  }();
  return keys;
}

// The reference: the same store behind one read/write lock over one map,
// with the same per-entry expiry test.
class OneLockCache {
 public:
  void Set(const std::string& key, cache::Value v, cache::Duration ttl) {
    const auto expires = std::chrono::steady_clock::now() + ttl;
    std::unique_lock lock(mu_);
    items_.insert_or_assign(key, Entry{std::move(v), expires});
  }
  std::optional<cache::Value> Get(const std::string& key) {
    std::shared_lock lock(mu_);
    auto it = items_.find(key);
    if (it == items_.end() || std::chrono::steady_clock::now() > it->second.expires) return std::nullopt;
    return it->second.value;
  }

 private:
  struct Entry {
    cache::Value value;
    cache::TimePoint expires;
  };
  std::shared_mutex mu_;
  std::unordered_map<std::string, Entry> items_;
};

// One object per student, as the exam runner keeps one answer map per session.
const std::vector<cache::Value>& Values() {
  static const std::vector<cache::Value> values = [] {
    std::vector<cache::Value> v;
    for (int i = 0; i < kStudents; ++i) v.push_back(cache::Make(std::string(200, 'x')));
    return v;
  }();
  return values;
}

std::shared_ptr<cache::MemoryCache>& Sharded() {
  static auto c = [] {
    auto m = cache::NewMemoryCache(cache::kDefaultTTL, std::chrono::nanoseconds(0));
    for (int i = 0; i < kStudents; ++i) m->Set(Keys()[i], Values()[i], std::chrono::hours(1));
    return m;
  }();
  return c;
}

OneLockCache& OneLock() {
  static OneLockCache* c = [] {
    auto* m = new OneLockCache;
    for (int i = 0; i < kStudents; ++i) m->Set(Keys()[i], Values()[i], std::chrono::hours(1));
    return m;
  }();
  return *c;
}

// One write for every `reads_per_write` reads, each thread on its own slice of keys.
template <class C>
void Mixed(benchmark::State& state, C& c) {
  const auto& keys = Keys();
  const auto& values = Values();
  const int reads_per_write = static_cast<int>(state.range(0));
  std::size_t i = static_cast<std::size_t>(state.thread_index()) * 997;
  int n = 0;
  for (auto _ : state) {
    const std::size_t k = i++ % keys.size();
    if (++n > reads_per_write) {
      n = 0;
      c.Set(keys[k], values[k], std::chrono::hours(1));
    } else {
      benchmark::DoNotOptimize(c.Get(keys[k]));
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Sharded(benchmark::State& state) { Mixed(state, *Sharded()); }
void BM_OneLock(benchmark::State& state) { Mixed(state, OneLock()); }

// Arg: reads per write (1: write-heavy answer saving, 9: read-heavy monitoring).
BENCHMARK(BM_Sharded)->Arg(1)->Arg(9)->ThreadRange(1, 16)->UseRealTime();
BENCHMARK(BM_OneLock)->Arg(1)->Arg(9)->ThreadRange(1, 16)->UseRealTime();

void BM_AtomicCounter(benchmark::State& state) {
  static cache::AtomicCounter counter;
  for (auto _ : state) benchmark::DoNotOptimize(counter.Increment());
}
BENCHMARK(BM_AtomicCounter)->ThreadRange(1, 16)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
