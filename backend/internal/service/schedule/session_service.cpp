/*
 * Provides time-slot (session) operations of an event over the database. Reads run without a
 * transaction, while each write runs in one transaction that checks name clashes or existing
 * allocations before writing. Names are trimmed and times are normalized before they are stored.
 */
#include "internal/service/schedule/session_service.h"

#include <algorithm>
#include <set>

#include "internal/database/database.h"
#include "internal/repository/event/event_repository.h"
#include "internal/service/errors.h"
#include "internal/service/schedule/column_map.h"
#include "internal/utils/text/text.h"

namespace schedule {

namespace repo = repository::event;

using text::Trim;

std::string NormalizeSlotTime(const std::string& text) {
  // Only a trimmed text of exactly five characters, such as "07:30", gains ":00" to become
  // "07:30:00". Any other length is returned trimmed and unchecked.
  std::string t = Trim(text);
  if (t.size() == 5) t += ":00";
  return t;
}

SessionService::SessionService(std::shared_ptr<database::DB> db, model::Clock clock)
    : db_(std::move(db)), clock_(std::move(clock)) {}

std::vector<model::EventSession> SessionService::GetByEventID(std::uint64_t event_id) {
  return db_->Run([&](pqxx::nontransaction& n) { return repo::ListSessionsOfEvent(n, event_id); });
}

model::EventSession SessionService::Create(model::NewRow<model::EventSession> slot) {
  model::EventSession& session = slot.rec;
  session.name = Trim(session.name);
  // An empty name is refused before any database work.
  if (session.name.empty()) throw service::BadRequest("nama sesi tidak boleh kosong");
  session.start_time = NormalizeSlotTime(session.start_time);
  session.end_time = NormalizeSlotTime(session.end_time);
  db_->Tx([&](pqxx::work& tx) {
    // The name check and the insert share one transaction.
    if (repo::SessionNameTaken(tx, session.event_id, session.name)) {
      throw service::Refused("nama sesi '" + session.name + "' sudah terdaftar pada event ini");
    }
    repo::InsertSession(tx, session, clock_, slot.sent);
  });
  return session;
}

void SessionService::Update(std::uint64_t id, nlohmann::json columns) {
  // The update values come from the session table's column map. A string name is then replaced by
  // its trimmed form, and string times by their normalized form.
  model::Values values = ColumnValues(model::EventSession::Table(), columns, UnknownKeys::kRefuse);
  std::string name;
  const bool renames = columns.contains("name") && columns["name"].is_string();
  if (renames) {
    name = Trim(columns["name"].get<std::string>());
    values["name"] = model::Value(name);
  }
  for (const char* key : {"start_time", "end_time"}) {
    if (columns.contains(key) && columns[key].is_string()) {
      values[key] = model::Value(NormalizeSlotTime(columns[key].get<std::string>()));
    }
  }
  db_->Tx([&](pqxx::work& tx) {
    if (renames) {
      // The session's own id is passed to the name check. When the session is not found, the check
      // is skipped and the update still runs.
      if (auto current = repo::FindSession(tx, id);
          current && repo::SessionNameTaken(tx, current->event_id, name, id)) {
        throw service::Refused("nama sesi '" + name + "' sudah digunakan pada event ini");
      }
    }
    repo::UpdateSession(tx, id, values, clock_);
  });
}

void SessionService::Delete(std::uint64_t id) {
  db_->Tx([&](pqxx::work& tx) {
    // A time slot that still has allocations cannot be deleted.
    if (repo::CountAllocationsOfSession(tx, id) > 0) {
      throw service::InUse("sesi tidak dapat dihapus karena masih terdapat alokasi siswa pada sesi ini");
    }
    repo::DeleteSession(tx, id);
  });
}

BulkDeleteResult SessionService::BulkDelete(const std::vector<std::uint64_t>& ids) {
  // An empty list returns an empty result without opening a transaction.
  if (ids.empty()) return {};
  return db_->Tx([&](pqxx::work& tx) {
    const auto used = repo::SessionsInUse(tx, ids);
    const std::set<std::uint64_t> in_use(used.begin(), used.end());
    std::vector<std::uint64_t> doomed;
    for (auto id : ids) {
      if (!in_use.count(id)) doomed.push_back(id);
    }
    // If every id is in use, the throw aborts the transaction. Otherwise the free ids are deleted,
    // and a warning counts the ones skipped.
    if (doomed.empty()) {
      throw service::InUse("Semua sesi yang dipilih tidak dapat dihapus karena masih memiliki alokasi siswa");
    }
    repo::DeleteSessions(tx, doomed);
    BulkDeleteResult out;
    out.deleted_count = doomed.size();
    if (!in_use.empty()) {
      out.warning = std::to_string(doomed.size()) + " sesi berhasil dihapus, tetapi " + std::to_string(in_use.size()) +
                    " sesi dilewati karena masih memiliki alokasi siswa";
    }
    return out;
  });
}

}  // namespace schedule
