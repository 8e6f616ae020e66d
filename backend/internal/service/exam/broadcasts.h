#pragma once
// Proctor announcements per schedule, held in memory only.
//
// Each schedule has one list, oldest first, of announcements that are never
// changed once built; a change publishes a new list (copy on write), so the
// answer sync reads the current list without waiting for a proctor who is
// sending one. Changes of one schedule's list are serialised (Update). A list
// is forgotten one hour after its last change.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <unordered_map>
#include <vector>

#include "internal/model/timeutil.h"

namespace exam {

struct BroadcastMessage {
  std::string id;
  std::uint64_t schedule_id = 0;
  std::string level;
  std::string display_type;
  std::string title;
  std::string message;
  std::int64_t duration_seconds = 0;
  model::Time created_at{};
  model::Time expires_at{};
};

// id, schedule_id, level, display_type, title, message, duration_seconds,
// created_at, expires_at.
nlohmann::ordered_json BroadcastToJson(const BroadcastMessage& m);

class BroadcastBoard {
 public:
  using Message = std::shared_ptr<const BroadcastMessage>;
  using List = std::vector<Message>;

  explicit BroadcastBoard(model::Clock clock = model::SystemClock());

  // The schedule's list as last published; empty when none (or forgotten).
  std::shared_ptr<const List> Get(std::uint64_t schedule_id) const;
  // The newest announcement that has not run out, or nullptr.
  Message Active(std::uint64_t schedule_id, model::Time now) const;
  // Builds the schedule's next list from the current one and publishes it;
  // changes of one schedule run one at a time.
  void Update(std::uint64_t schedule_id, const std::function<List(const List&)>& change);

  // Forgets every schedule's announcements (their schedules were replaced).
  void Clear();

  static constexpr std::chrono::seconds kLifetime{3600};

 private:
  struct Entry {
    std::shared_ptr<const List> list;
    model::Time written{};
  };
  struct Shard {
    mutable std::mutex mu;  // guards the map
    std::mutex writer;      // serialises changes
    std::unordered_map<std::uint64_t, Entry> lists;
  };
  static constexpr std::size_t kShards = 16;
  Shard& ShardOf(std::uint64_t id) const { return shards_[id % kShards]; }

  model::Clock clock_;
  mutable std::array<Shard, kShards> shards_;
};

}  // namespace exam
