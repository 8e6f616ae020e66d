/*
 * Exam event service: each method runs one repository call in a read-only run or a transaction,
 * with the injected clock for timestamps. Update filters the body through ColumnValues under
 * kRefuse, then replaces RFC 3339 texts in start_date and end_date with the calendar date they
 * spell, via WrittenDate. Delete checks schedules, then other dependents, inside the same
 * transaction as the delete, so a refusal leaves nothing written.
 */
#include "internal/service/schedule/event_service.h"

#include "internal/database/database.h"
#include "internal/repository/event/event_repository.h"
#include "internal/service/errors.h"
#include "internal/service/schedule/column_map.h"

namespace schedule {

namespace repo = repository::event;

std::optional<model::Time> WrittenDate(const std::string& text) {
  if (!model::ParseRFC3339(text)) return std::nullopt;
  // The text starts with YYYY-MM-DD once it parses.
  const int year = std::stoi(text.substr(0, 4));
  // Positions are read straight from the text: in "2026-01-05T00:00:00+07:00" year is 2026, month
  // 1 and day 5; the offset is never applied, so the local date written stays the date stored.
  const auto month = static_cast<unsigned>(std::stoi(text.substr(5, 2)));
  const auto day = static_cast<unsigned>(std::stoi(text.substr(8, 2)));
  return model::DateUTC(year, month, day);
}

EventService::EventService(std::shared_ptr<database::DB> db, model::Clock clock)
    : db_(std::move(db)), clock_(std::move(clock)) {}

std::vector<model::ExamEvent> EventService::GetAll() {
  return db_->Run([&](pqxx::nontransaction& n) { return repo::ListEvents(n); });
}

model::ExamEvent EventService::Create(model::NewRow<model::ExamEvent> event) {
  db_->Tx([&](pqxx::work& tx) { repo::InsertEvent(tx, event.rec, clock_, event.sent); });
  return event.rec;
}

void EventService::Update(std::uint64_t id, const nlohmann::json& columns) {
  model::Values values = ColumnValues(model::ExamEvent::Table(), columns, UnknownKeys::kRefuse);
  for (const char* date : {"start_date", "end_date"}) {
    auto it = values.find(date);
    // Absent columns, non-text values such as null or numbers, and texts that are no RFC 3339
    // date-time are all written unchanged.
    if (it == values.end() || !it->second.text()) continue;
    if (auto d = WrittenDate(*it->second.text())) it->second = model::Value::Date(*d);
  }
  db_->Tx([&](pqxx::work& tx) { repo::UpdateEvent(tx, id, values, clock_); });
}

void EventService::Delete(std::uint64_t id) {
  db_->Tx([&](pqxx::work& tx) {
    if (repo::CountSchedulesOfEvent(tx, id) > 0) {
      throw service::InUse(
          "Acara Ujian tidak dapat dihapus karena masih memiliki Jadwal Ujian yang terhubung. Hapus atau pindahkan "
          "jadwal terlebih dahulu.");
    }
    if (repo::CountDependentsOfEvent(tx, id) > 0) {
      throw service::InUse(
          "Acara Ujian tidak dapat dihapus karena masih memiliki ruangan, sesi, atau alokasi siswa. Hapus data "
          "tersebut terlebih dahulu.");
    }
    repo::DeleteEvent(tx, id);
  });
}

void EventService::ToggleStatus(std::uint64_t id, bool active) {
  db_->Tx([&](pqxx::work& tx) { repo::UpdateEvent(tx, id, {{"is_active", model::Value(active)}}, clock_); });
}

}  // namespace schedule
