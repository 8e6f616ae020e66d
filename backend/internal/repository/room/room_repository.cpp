/*
 * Runs the SQL for exam rooms: listings and lookups in fixed orders, single and batched inserts,
 * updates, deletes with allocation checks, and a per-event advisory lock around room imports.
 * Every function works in the caller's transaction. Rows are decoded through model::Room::FromRow
 * via All and First, and id lists are sent as one bigint array built by
 * repository::event::IdArray. LockRoomImport and UnlockRoomImport are meant to be called in pairs
 * on the same connection.
 */
#include "internal/repository/room/room_repository.h"

#include <map>
#include <pqxx/pqxx>

#include "internal/repository/event/event_repository.h"

namespace repository::room {

namespace {

std::vector<model::Room> All(const pqxx::result& rows) {
  std::vector<model::Room> out;
  out.reserve(rows.size());
  for (const auto& row : rows) out.push_back(model::Room::FromRow(row));
  return out;
}

// Reads only the first row; the callers' ORDER BY id LIMIT 1 makes it the room with the lowest id.
std::optional<model::Room> First(const pqxx::result& rows) {
  if (rows.empty()) return std::nullopt;
  return model::Room::FromRow(rows[0]);
}

}  // namespace

// Uses two queries in all instead of one per room: the rooms first, then every referenced event at
// once. Rooms of the same event share one ExamEvent object through the shared_ptr.
std::vector<model::Room> ListRoomsWithEvents(pqxx::transaction_base& tx) {
  std::vector<model::Room> rooms = All(tx.exec("SELECT * FROM rooms ORDER BY id"));
  std::vector<std::uint64_t> event_ids;
  for (const auto& r : rooms) {
    if (r.event_id) event_ids.push_back(*r.event_id);
  }
  // When no room points at an event, the second query is skipped.
  if (event_ids.empty()) return rooms;
  std::map<std::uint64_t, std::shared_ptr<model::ExamEvent>> events;
  for (const auto& row : tx.exec_params("SELECT * FROM exam_events WHERE id = ANY($1::bigint[])",
                                        repository::event::IdArray(event_ids))) {
    auto e = std::make_shared<model::ExamEvent>(model::ExamEvent::FromRow(row));
    events.emplace(e->id, e);
  }
  for (auto& r : rooms) {
    if (!r.event_id) continue;
    auto it = events.find(*r.event_id);
    // A room whose event row is missing keeps its event unset.
    if (it != events.end()) r.event = it->second;
  }
  return rooms;
}

void InsertRoom(pqxx::transaction_base& tx, model::Room& room, const model::Clock& clock,
                const model::SentColumns& sent) {
  model::InsertOptions o;
  o.clock = clock;
  o.sent = sent;
  model::Create(tx, room, o);
}

std::size_t InsertRooms(pqxx::transaction_base& tx, const std::vector<model::NewRow<model::Room>>& rooms,
                        const model::Clock& clock) {
  // 10 columns a row; 5000 rows stay well under the 65535 parameters of one statement.
  constexpr std::size_t kRowsPerStatement = 5000;
  model::InsertOptions o;
  o.clock = clock;
  std::size_t inserted = 0;
  // For example, 12000 rooms go out as statements of 5000, 5000 and 2000 rows, which keeps each
  // under 50000 parameters. An empty list sends nothing and returns 0.
  for (std::size_t start = 0; start < rooms.size(); start += kRowsPerStatement) {
    std::vector<model::Values> rows;
    for (std::size_t i = start; i < rooms.size() && i < start + kRowsPerStatement; ++i) {
      model::Values v = rooms[i].rec.ToValues();
      // The id is dropped so the database assigns it; MarkSent then records this row's own sent
      // columns.
      v.erase("id");
      model::MarkSent(v, rooms[i].sent);
      rows.push_back(std::move(v));
    }
    inserted += model::InsertMany(tx, model::Room::Table(), rows, o);
  }
  return inserted;
}

std::size_t UpdateRoom(pqxx::transaction_base& tx, std::uint64_t id, const model::Values& values,
                       const model::Clock& clock) {
  return model::Update(tx, model::Room::Table(), id, values, clock);
}

std::int64_t CountAllocationsOfRoom(pqxx::transaction_base& tx, std::uint64_t room_id) {
  return tx.exec_params("SELECT count(*) FROM exam_allocations WHERE room_id = $1", room_id)[0][0].as<std::int64_t>();
}

void DeleteRoom(pqxx::transaction_base& tx, std::uint64_t id) { tx.exec_params("DELETE FROM rooms WHERE id = $1", id); }

// Returns each used id once; an empty list gives an empty result.
std::vector<std::uint64_t> RoomsInUse(pqxx::transaction_base& tx, const std::vector<std::uint64_t>& ids) {
  std::vector<std::uint64_t> out;
  for (const auto& row :
       tx.exec_params("SELECT DISTINCT room_id FROM exam_allocations WHERE room_id = ANY($1::bigint[])",
                      repository::event::IdArray(ids))) {
    out.push_back(row[0].as<std::uint64_t>());
  }
  return out;
}

void DeleteRooms(pqxx::transaction_base& tx, const std::vector<std::uint64_t>& ids) {
  tx.exec_params("DELETE FROM rooms WHERE id = ANY($1::bigint[])", repository::event::IdArray(ids));
}

std::vector<model::Room> ListRoomsByName(pqxx::transaction_base& tx, std::uint64_t event_id) {
  if (event_id == 0) return All(tx.exec("SELECT * FROM rooms ORDER BY name ASC, id ASC"));
  return All(tx.exec_params("SELECT * FROM rooms WHERE event_id = $1 ORDER BY name ASC, id ASC", event_id));
}

std::optional<model::Room> FindRoomByCode(pqxx::transaction_base& tx, std::uint64_t event_id, const std::string& code) {
  return First(
      tx.exec_params("SELECT * FROM rooms WHERE event_id = $1 AND code = $2 ORDER BY id LIMIT 1", event_id, code));
}

std::optional<model::Room> FindRoomByName(pqxx::transaction_base& tx, std::uint64_t event_id, const std::string& name) {
  return First(
      tx.exec_params("SELECT * FROM rooms WHERE event_id = $1 AND name = $2 ORDER BY id LIMIT 1", event_id, name));
}

// Inactive rooms and unknown ids are dropped without notice, so the result can be shorter than
// ids.
std::vector<model::Room> ActiveRoomsByIDs(pqxx::transaction_base& tx, const std::vector<std::uint64_t>& ids) {
  return All(tx.exec_params("SELECT * FROM rooms WHERE id = ANY($1::bigint[]) AND is_active = true ORDER BY id",
                            repository::event::IdArray(ids)));
}

std::vector<model::Room> ActiveRoomsOfEvent(pqxx::transaction_base& tx, std::uint64_t event_id) {
  return All(tx.exec_params("SELECT * FROM rooms WHERE event_id = $1 AND is_active = true ORDER BY id", event_id));
}

std::vector<model::Room> ActiveRoomsOfEventByName(pqxx::transaction_base& tx, std::uint64_t event_id) {
  return All(tx.exec_params("SELECT * FROM rooms WHERE event_id = $1 AND is_active = true ORDER BY name ASC, id ASC",
                            event_id));
}

std::vector<model::Room> RoomsOfEvent(pqxx::transaction_base& tx, std::uint64_t event_id) {
  return All(tx.exec_params("SELECT * FROM rooms WHERE event_id = $1 ORDER BY id", event_id));
}

namespace {
constexpr int kImportLockClass = 0x524F4F4D;  // "ROOM"
// Keeps the low 31 bits so the key fits a non-negative int: event 7 gives 7, and 2^31 + 7 also
// gives 7.
int ImportLockKey(std::uint64_t event_id) { return static_cast<int>(event_id & 0x7FFFFFFF); }
}  // namespace

// pg_advisory_lock waits until the key pair is free. Because the lock is session-level, it
// outlives the transaction's commit or rollback, so the unlock has to run on the same connection.
void LockRoomImport(pqxx::transaction_base& tx, std::uint64_t event_id) {
  tx.exec_params("SELECT pg_advisory_lock($1::int, $2::int)", kImportLockClass, ImportLockKey(event_id));
}

void UnlockRoomImport(pqxx::transaction_base& tx, std::uint64_t event_id) {
  tx.exec_params("SELECT pg_advisory_unlock($1::int, $2::int)", kImportLockClass, ImportLockKey(event_id));
}

}  // namespace repository::room
