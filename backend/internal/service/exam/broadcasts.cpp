/*
 * Turns announcements into JSON and keeps each schedule's list on one of 16 shards. Readers copy a
 * shared pointer under the shard's map mutex. Writers also take the shard's writer mutex for the
 * whole read, build and publish.
 */
#include "internal/service/exam/broadcasts.h"

#include <nlohmann/json.hpp>

namespace exam {

nlohmann::ordered_json BroadcastToJson(const BroadcastMessage& m) {
  nlohmann::ordered_json j;
  j["id"] = m.id;
  j["schedule_id"] = m.schedule_id;
  j["level"] = m.level;
  j["display_type"] = m.display_type;
  j["title"] = m.title;
  j["message"] = m.message;
  j["duration_seconds"] = m.duration_seconds;
  j["created_at"] = model::FormatRFC3339(m.created_at);
  j["expires_at"] = model::FormatRFC3339(m.expires_at);
  return j;
}

BroadcastBoard::BroadcastBoard(model::Clock clock) : clock_(std::move(clock)) {}

std::shared_ptr<const BroadcastBoard::List> BroadcastBoard::Get(std::uint64_t schedule_id) const {
  // A shared empty list means Get never returns nullptr.
  static const auto kEmpty = std::make_shared<const List>();
  Shard& sh = ShardOf(schedule_id);
  std::lock_guard lk(sh.mu);
  auto it = sh.lists.find(schedule_id);
  // An expired entry reads as empty but stays in the map until it is overwritten or cleared.
  if (it == sh.lists.end() || clock_() - it->second.written >= kLifetime) return kEmpty;
  return it->second.list;
}

BroadcastBoard::Message BroadcastBoard::Active(std::uint64_t schedule_id, model::Time now) const {
  auto list = Get(schedule_id);
  // Lists are oldest first, so a reverse scan finds the newest one still running.
  for (auto it = list->rbegin(); it != list->rend(); ++it)
    if ((*it)->expires_at > now) return *it;
  return nullptr;
}

void BroadcastBoard::Update(std::uint64_t schedule_id, const std::function<List(const List&)>& change) {
  Shard& sh = ShardOf(schedule_id);
  std::lock_guard w(sh.writer);
  // `change` runs without sh.mu held, so Get does not wait for it. Get takes sh.mu itself, so
  // sh.mu must not be locked before this call.
  auto next = std::make_shared<const List>(change(*Get(schedule_id)));
  std::lock_guard lk(sh.mu);
  sh.lists[schedule_id] = Entry{std::move(next), clock_()};
}

void BroadcastBoard::Clear() {
  for (auto& sh : shards_) {
    // Same order as Update, writer before mu, so the two cannot deadlock.
    std::lock_guard writer(sh.writer);
    std::lock_guard lk(sh.mu);
    sh.lists.clear();
  }
}

}  // namespace exam
