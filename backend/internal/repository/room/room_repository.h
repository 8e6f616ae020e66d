#pragma once
// SQL of exam rooms (rooms).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/model/models.h"
#include "internal/model/write.h"

namespace pqxx {
class transaction_base;
}

namespace repository::room {

// Every room with its event loaded, by id.
std::vector<model::Room> ListRoomsWithEvents(pqxx::transaction_base& tx);
// Inserts the room (column defaults for zero values, except in the columns
// the caller chose, `sent`) and reads it back.
void InsertRoom(pqxx::transaction_base& tx, model::Room& room, const model::Clock& clock,
                const model::SentColumns& sent = {});
// Inserts the rooms with one multi-row statement (more than a statement can
// carry go in several), each under the rule of InsertRoom with its own sent
// columns; returns the number inserted.
std::size_t InsertRooms(pqxx::transaction_base& tx, const std::vector<model::NewRow<model::Room>>& rooms,
                        const model::Clock& clock);
std::size_t UpdateRoom(pqxx::transaction_base& tx, std::uint64_t id, const model::Values& values,
                       const model::Clock& clock);
std::int64_t CountAllocationsOfRoom(pqxx::transaction_base& tx, std::uint64_t room_id);
void DeleteRoom(pqxx::transaction_base& tx, std::uint64_t id);
// The distinct ids among ids that allocations use.
std::vector<std::uint64_t> RoomsInUse(pqxx::transaction_base& tx, const std::vector<std::uint64_t>& ids);
void DeleteRooms(pqxx::transaction_base& tx, const std::vector<std::uint64_t>& ids);

// The event's rooms by name (every room when event_id is 0).
std::vector<model::Room> ListRoomsByName(pqxx::transaction_base& tx, std::uint64_t event_id);
// The event's room with exactly this code, the lowest id first.
std::optional<model::Room> FindRoomByCode(pqxx::transaction_base& tx, std::uint64_t event_id, const std::string& code);
// The event's room with exactly this name, active or not, the lowest id first.
std::optional<model::Room> FindRoomByName(pqxx::transaction_base& tx, std::uint64_t event_id, const std::string& name);
// Active rooms among ids, of any event, by id.
std::vector<model::Room> ActiveRoomsByIDs(pqxx::transaction_base& tx, const std::vector<std::uint64_t>& ids);
// Active rooms of the event, by id.
std::vector<model::Room> ActiveRoomsOfEvent(pqxx::transaction_base& tx, std::uint64_t event_id);
// Active rooms of the event, by name, then id.
std::vector<model::Room> ActiveRoomsOfEventByName(pqxx::transaction_base& tx, std::uint64_t event_id);
// Every room of the event, active or not, by id.
std::vector<model::Room> RoomsOfEvent(pqxx::transaction_base& tx, std::uint64_t event_id);

// One room import per event at a time (a session-level advisory lock, held
// until UnlockRoomImport or the end of the connection).
void LockRoomImport(pqxx::transaction_base& tx, std::uint64_t event_id);
void UnlockRoomImport(pqxx::transaction_base& tx, std::uint64_t event_id);

}  // namespace repository::room
