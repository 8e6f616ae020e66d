#pragma once
// SQL of exam events and their time slots (exam_events, event_sessions).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/model/models.h"
#include "internal/model/write.h"

namespace pqxx {
class transaction_base;
}

namespace repository::event {

// ---- events ----

// Every event, latest start_date first (then the newest id).
std::vector<model::ExamEvent> ListEvents(pqxx::transaction_base& tx);
std::optional<model::ExamEvent> FindEvent(pqxx::transaction_base& tx, std::uint64_t id);
// The event, its row locked until the transaction ends (runs and resets of one
// event take turns on it).
std::optional<model::ExamEvent> LockEvent(pqxx::transaction_base& tx, std::uint64_t id);
// Inserts the event (column defaults for zero values, except in the columns
// the caller chose, `sent`) and reads it back.
void InsertEvent(pqxx::transaction_base& tx, model::ExamEvent& event, const model::Clock& clock,
                 const model::SentColumns& sent = {});
std::size_t UpdateEvent(pqxx::transaction_base& tx, std::uint64_t id, const model::Values& values,
                        const model::Clock& clock);
std::int64_t CountSchedulesOfEvent(pqxx::transaction_base& tx, std::uint64_t event_id);
// Rooms, time slots and allocations that still point at the event.
std::int64_t CountDependentsOfEvent(pqxx::transaction_base& tx, std::uint64_t event_id);
void DeleteEvent(pqxx::transaction_base& tx, std::uint64_t id);

// ---- time slots ----

// The event's time slots by start_time compared as text (byte order), then id.
std::vector<model::EventSession> ListSessionsOfEvent(pqxx::transaction_base& tx, std::uint64_t event_id);
std::optional<model::EventSession> FindSession(pqxx::transaction_base& tx, std::uint64_t id);
// Whether another time slot of the event (an id other than except_id) has this
// name, ignoring letter case.
bool SessionNameTaken(pqxx::transaction_base& tx, std::uint64_t event_id, const std::string& name,
                      std::uint64_t except_id = 0);
// Inserts the time slot as InsertEvent inserts an event.
void InsertSession(pqxx::transaction_base& tx, model::EventSession& session, const model::Clock& clock,
                   const model::SentColumns& sent = {});
std::size_t UpdateSession(pqxx::transaction_base& tx, std::uint64_t id, const model::Values& values,
                          const model::Clock& clock);
std::int64_t CountAllocationsOfSession(pqxx::transaction_base& tx, std::uint64_t session_id);
void DeleteSession(pqxx::transaction_base& tx, std::uint64_t id);
// The distinct ids among ids that allocations use.
std::vector<std::uint64_t> SessionsInUse(pqxx::transaction_base& tx, const std::vector<std::uint64_t>& ids);
void DeleteSessions(pqxx::transaction_base& tx, const std::vector<std::uint64_t>& ids);

// "{1,2,3}": an id list as one bound bigint[] parameter; ids beyond the
// column's range (which name no row) are left out.
std::string IdArray(const std::vector<std::uint64_t>& ids);

}  // namespace repository::event
