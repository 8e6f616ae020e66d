/*
 * Reads and writes exam_events and their event_sessions inside the caller's transaction.
 * Single-row readers go through First, and inserts take the clock and sent columns through
 * WithClock. Updates pass a value set to the shared model::Update. The count functions report rows
 * in other tables that refer to an event or session. The id-list operations bind their ids as one
 * bigint[] parameter built by IdArray.
 */
#include "internal/repository/event/event_repository.h"

#include <cstdint>
#include <pqxx/pqxx>

#include "internal/repository/rows.h"
#include "internal/utils/text/text.h"

namespace repository::event {

namespace {

template <class R>
std::optional<R> First(const pqxx::result& rows) {
  if (rows.empty()) return std::nullopt;
  return R::FromRow(rows[0]);
}

// Packs the clock and the sent columns into InsertOptions. sent defaults to empty.
model::InsertOptions WithClock(const model::Clock& clock, const model::SentColumns& sent = {}) {
  model::InsertOptions o;
  o.clock = clock;
  o.sent = sent;
  return o;
}

}  // namespace

// Ids above INT64_MAX cannot be bigint values, so they are dropped. For example, ids 5 and 2^64 -
// 1 yield an array holding only 5.
std::string IdArray(const std::vector<std::uint64_t>& ids) {
  // An id beyond the signed 64-bit range names no row and is left out.
  std::vector<std::uint64_t> kept;
  kept.reserve(ids.size());
  for (auto id : ids) {
    if (id <= static_cast<std::uint64_t>(INT64_MAX)) kept.push_back(id);
  }
  return text::IdArray(kept);
}

std::vector<model::ExamEvent> ListEvents(pqxx::transaction_base& tx) {
  // The newest start date comes first, and id descending breaks ties.
  return All<model::ExamEvent>(tx.exec("SELECT * FROM exam_events ORDER BY start_date DESC, id DESC"));
}

std::optional<model::ExamEvent> FindEvent(pqxx::transaction_base& tx, std::uint64_t id) {
  return First<model::ExamEvent>(tx.exec_params("SELECT * FROM exam_events WHERE id = $1", id));
}

std::optional<model::ExamEvent> LockEvent(pqxx::transaction_base& tx, std::uint64_t id) {
  // FOR UPDATE holds a lock on the row until the transaction ends. Other transactions that lock
  // the same row wait for it.
  return First<model::ExamEvent>(tx.exec_params("SELECT * FROM exam_events WHERE id = $1 FOR UPDATE", id));
}

void InsertEvent(pqxx::transaction_base& tx, model::ExamEvent& event, const model::Clock& clock,
                 const model::SentColumns& sent) {
  model::Create(tx, event, WithClock(clock, sent));
}

std::size_t UpdateEvent(pqxx::transaction_base& tx, std::uint64_t id, const model::Values& values,
                        const model::Clock& clock) {
  return model::Update(tx, model::ExamEvent::Table(), id, values, clock);
}

std::int64_t CountSchedulesOfEvent(pqxx::transaction_base& tx, std::uint64_t event_id) {
  return tx.exec_params("SELECT count(*) FROM schedules WHERE event_id = $1", event_id)[0][0].as<std::int64_t>();
}

std::int64_t CountDependentsOfEvent(pqxx::transaction_base& tx, std::uint64_t event_id) {
  // Sums rooms, event sessions and allocations in a single row, so a single zero check covers all
  // three dependents.
  return tx
      .exec_params(
          "SELECT (SELECT count(*) FROM rooms WHERE event_id = $1) + "
          "(SELECT count(*) FROM event_sessions WHERE event_id = $1) + "
          "(SELECT count(*) FROM exam_allocations WHERE event_id = $1)",
          event_id)[0][0]
      .as<std::int64_t>();
}

void DeleteEvent(pqxx::transaction_base& tx, std::uint64_t id) {
  tx.exec_params("DELETE FROM exam_events WHERE id = $1", id);
}

std::vector<model::EventSession> ListSessionsOfEvent(pqxx::transaction_base& tx, std::uint64_t event_id) {
  // COLLATE "C" orders start_time byte by byte, whatever the database's locale. Sessions with the
  // same start_time fall back to id order.
  return All<model::EventSession>(tx.exec_params(
      "SELECT * FROM event_sessions WHERE event_id = $1 ORDER BY start_time COLLATE \"C\" ASC, id ASC", event_id));
}

std::optional<model::EventSession> FindSession(pqxx::transaction_base& tx, std::uint64_t id) {
  return First<model::EventSession>(tx.exec_params("SELECT * FROM event_sessions WHERE id = $1", id));
}

bool SessionNameTaken(pqxx::transaction_base& tx, std::uint64_t event_id, const std::string& name,
                      std::uint64_t except_id) {
  // The name comparison ignores case through lower on both sides. except_id leaves out the session
  // being renamed, so keeping its own name does not count as taken.
  return !tx.exec_params(
                "SELECT 1 FROM event_sessions WHERE event_id = $1 AND lower(name) = lower($2) AND id <> $3 LIMIT 1",
                event_id, name, except_id)
              .empty();
}

void InsertSession(pqxx::transaction_base& tx, model::EventSession& session, const model::Clock& clock,
                   const model::SentColumns& sent) {
  model::Create(tx, session, WithClock(clock, sent));
}

std::size_t UpdateSession(pqxx::transaction_base& tx, std::uint64_t id, const model::Values& values,
                          const model::Clock& clock) {
  return model::Update(tx, model::EventSession::Table(), id, values, clock);
}

std::int64_t CountAllocationsOfSession(pqxx::transaction_base& tx, std::uint64_t session_id) {
  return tx.exec_params("SELECT count(*) FROM exam_allocations WHERE session_id = $1", session_id)[0][0]
      .as<std::int64_t>();
}

void DeleteSession(pqxx::transaction_base& tx, std::uint64_t id) {
  tx.exec_params("DELETE FROM event_sessions WHERE id = $1", id);
}

std::vector<std::uint64_t> SessionsInUse(pqxx::transaction_base& tx, const std::vector<std::uint64_t>& ids) {
  std::vector<std::uint64_t> out;
  for (const auto& row : tx.exec_params(
           "SELECT DISTINCT session_id FROM exam_allocations WHERE session_id = ANY($1::bigint[])", IdArray(ids))) {
    out.push_back(row[0].as<std::uint64_t>());
  }
  return out;
}

void DeleteSessions(pqxx::transaction_base& tx, const std::vector<std::uint64_t>& ids) {
  // Deletes every listed id without consulting SessionsInUse itself. Ids above INT64_MAX are
  // dropped by IdArray.
  tx.exec_params("DELETE FROM event_sessions WHERE id = ANY($1::bigint[])", IdArray(ids));
}

}  // namespace repository::event
