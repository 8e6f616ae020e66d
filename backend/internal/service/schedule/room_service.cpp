/*
 * Room service: each method wraps repository calls in a read-only run or one transaction, with the
 * injected clock for timestamps. Delete and BulkDelete check allocations inside the same
 * transaction as the delete, so a refusal rolls everything back. BulkDelete splits the ids into
 * those in use and the rest, deletes the rest, and reports the skipped count as a warning.
 */
#include "internal/service/schedule/room_service.h"

#include <set>

#include "internal/database/database.h"
#include "internal/repository/room/room_repository.h"
#include "internal/service/errors.h"
#include "internal/service/schedule/column_map.h"

namespace schedule {

namespace repo = repository::room;

RoomService::RoomService(std::shared_ptr<database::DB> db, model::Clock clock)
    : db_(std::move(db)), clock_(std::move(clock)) {}

std::vector<model::Room> RoomService::GetAll() {
  return db_->Run([&](pqxx::nontransaction& n) { return repo::ListRoomsWithEvents(n); });
}

model::Room RoomService::Create(model::NewRow<model::Room> room) {
  // Any id the body carried is cleared, so it never reaches the insert.
  room.rec.id = 0;
  db_->Tx([&](pqxx::work& tx) { repo::InsertRoom(tx, room.rec, clock_, room.sent); });
  return room.rec;
}

void RoomService::BulkCreate(const std::vector<model::NewRow<model::Room>>& rooms) {
  if (rooms.empty()) throw service::BadRequest("tidak ada data ruangan untuk disimpan");
  db_->Tx([&](pqxx::work& tx) { repo::InsertRooms(tx, rooms, clock_); });
}

void RoomService::Update(std::uint64_t id, const nlohmann::json& columns) {
  const model::Values values = ColumnValues(model::Room::Table(), columns, UnknownKeys::kIgnore);
  db_->Tx([&](pqxx::work& tx) { repo::UpdateRoom(tx, id, values, clock_); });
}

void RoomService::Delete(std::uint64_t id) {
  db_->Tx([&](pqxx::work& tx) {
    if (repo::CountAllocationsOfRoom(tx, id) > 0) {
      throw service::InUse("Ruangan tidak dapat dihapus karena masih terdapat siswa yang dialokasikan ke ruangan ini");
    }
    repo::DeleteRoom(tx, id);
  });
}

BulkDeleteResult RoomService::BulkDelete(const std::vector<std::uint64_t>& ids) {
  // An empty list returns a zero count with no warning and opens no transaction.
  if (ids.empty()) return {};
  return db_->Tx([&](pqxx::work& tx) {
    const auto used = repo::RoomsInUse(tx, ids);
    const std::set<std::uint64_t> in_use(used.begin(), used.end());
    std::vector<std::uint64_t> doomed;
    for (auto id : ids) {
      if (!in_use.count(id)) doomed.push_back(id);
    }
    if (doomed.empty()) {
      throw service::InUse("Semua ruangan yang dipilih tidak dapat dihapus karena masih memiliki alokasi siswa");
    }
    repo::DeleteRooms(tx, doomed);
    BulkDeleteResult out;
    out.deleted_count = doomed.size();
    // Example: five ids with two in use delete three and warn "3 ruangan berhasil dihapus, tetapi
    // 2 ruangan dilewati karena masih memiliki alokasi siswa"; with none in use there is no
    // warning.
    if (!in_use.empty()) {
      out.warning = std::to_string(doomed.size()) + " ruangan berhasil dihapus, tetapi " +
                    std::to_string(in_use.size()) + " ruangan dilewati karena masih memiliki alokasi siswa";
    }
    return out;
  });
}

}  // namespace schedule
