#pragma once
// The in-memory store of live exam state: saved answers between database
// flushes, proctor broadcasts, the current exam token and short-lived
// monitoring figures. One MemoryCache is created at start-up and shared.
//
// Values are shared objects, never copies: Get hands back the very object that
// Set stored. An object that is changed in place after it is stored (for
// example the answer map of a running session) must carry its own lock; wrap
// it in cache::Guarded<T> and change it only inside With():
//
//   auto answers = std::make_shared<cache::Guarded<AnswerMap>>();
//   c.Set(key, answers, 0);
//   ...
//   if (auto a = c.GetAs<cache::Guarded<AnswerMap>>(key))
//     a->With([&](AnswerMap& m) { m[qid] = state; });
//
// Objects that are only replaced (Set again), never changed, need no lock.
// A Get followed by a Set is not one atomic step; callers that need that
// arrange it themselves.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeinfo>
#include <utility>

namespace cache {

using Duration = std::chrono::nanoseconds;

// A stored object: a shared pointer of any type that remembers its type, so
// that a typed read of the wrong type gives nullptr instead of a bad cast.
class Value {
 public:
  Value() = default;
  template <class T>
  Value(std::shared_ptr<T> p) : ptr_(std::move(p)), type_(&typeid(T)) {}  // NOLINT: implicit on purpose

  // The stored object when it is a T, else nullptr.
  template <class T>
  std::shared_ptr<T> As() const {
    if (!ptr_ || *type_ != typeid(T)) return nullptr;
    return std::static_pointer_cast<T>(ptr_);
  }
  template <class T>
  bool Is() const {
    return ptr_ && *type_ == typeid(T);
  }
  bool IsNull() const { return ptr_ == nullptr; }
  const void* Raw() const { return ptr_.get(); }

 private:
  std::shared_ptr<void> ptr_;
  const std::type_info* type_ = &typeid(void);
};

// Wraps a value in a shared object: cache::Make(std::string("ABC123")).
template <class T>
Value Make(T v) {
  return Value(std::make_shared<T>(std::move(v)));
}

// An object with its own lock, for values changed in place while cached.
template <class T>
class Guarded {
 public:
  template <class... A>
  explicit Guarded(A&&... args) : value_(std::forward<A>(args)...) {}

  template <class F>
  auto With(F&& f) {
    std::lock_guard<std::mutex> lock(mu_);
    return std::forward<F>(f)(value_);
  }
  template <class F>
  auto With(F&& f) const {
    std::lock_guard<std::mutex> lock(mu_);
    return std::forward<F>(f)(static_cast<const T&>(value_));
  }

 private:
  mutable std::mutex mu_;
  T value_;
};

// The store's interface. Every operation is safe from any thread.
class Cache {
 public:
  virtual ~Cache() = default;

  // Removes the entry; nothing happens when it is absent.
  virtual void Delete(const std::string& key) = 0;
  // Removes every entry.
  virtual void Flush() = 0;
  // The stored object, or nullopt when there is no live entry (an entry past
  // its expiry counts as absent even before the purge removes it).
  virtual std::optional<Value> Get(const std::string& key) = 0;
  // Stores or replaces the entry. ttl 0: the default time-to-live; ttl > 0:
  // expires ttl from now; ttl < 0: never expires.
  virtual void Set(const std::string& key, Value value, Duration ttl) = 0;
  // Stores or replaces the entry without expiry.
  virtual void SetNoExpiry(const std::string& key, Value value) = 0;

  // Typed read: the stored object when present, live and a T; else nullptr.
  template <class T>
  std::shared_ptr<T> GetAs(const std::string& key) {
    auto v = Get(key);
    return v ? v->As<T>() : nullptr;
  }
};

// A signed 64-bit counter updated atomically.
class AtomicCounter {
 public:
  std::int64_t Increment() { return val_.fetch_add(1) + 1; }
  std::int64_t Decrement() { return val_.fetch_sub(1) - 1; }
  std::int64_t Get() const { return val_.load(); }
  void Reset() { val_.store(0); }

 private:
  std::atomic<std::int64_t> val_{0};
};

}  // namespace cache
