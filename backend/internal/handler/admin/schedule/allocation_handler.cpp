/*
 * Serves the seat-allocation routes. Each handler first checks the privilege "events", then binds
 * the body or reads path and query numbers, calls AllocationService, and answers with a small bare
 * JSON object instead of the response envelope. A thrown exception becomes a 503 when
 * database::IsUnavailable recognises it and a 500 otherwise, with response::FailureText as the
 * "error" text. The five print routes share Print and differ only in whether a session_id is read
 * and whether student passwords stay in the rows.
 */
#include "internal/handler/admin/schedule/allocation_handler.h"

#include "internal/database/unavailable.h"
#include "internal/handler/common/params.h"
#include "internal/middleware/identity.h"
#include "internal/service/schedule/allocation_service.h"
#include "internal/utils/binding/binding.h"
#include "internal/utils/response/response.h"

namespace handler::schedule {

namespace {

using ojson = nlohmann::ordered_json;
using Request = ::schedule::AllocationGenerateRequest;

// Built once in a function-local static and reused by every request. Only event_id and strategy
// are required, and strategy must be one of the six listed names. The other fields are bound only
// when sent.
const binding::Schema<Request>& GenerateSchema() {
  static const auto schema =
      binding::Schema<Request>()
          .Field(&Request::event_id, "event_id", "EventID", "required")
          .Field(&Request::level_ids, "level_ids", "LevelIDs")
          .Field(&Request::group_ids, "group_ids", "GroupIDs")
          .Field(&Request::room_ids, "room_ids", "RoomIDs")
          .Field(&Request::strategy, "strategy", "Strategy",
                 "required,oneof=serial random_global cross_grade paired_cross auto_classroom from_student_profile")
          .Field(&Request::room_prefix, "room_prefix", "RoomPrefix")
          .Field(&Request::use_room_prefix, "use_room_prefix", "UseRoomPrefix")
          .Field(&Request::display_columns, "display_columns", "DisplayColumns")
          .Field(&Request::room_capacity, "room_capacity", "RoomCapacity")
          .Field(&Request::seating_pattern, "seating_pattern", "SeatingPattern");
  return schema;
}

// Writes the object as the whole body, without the envelope that response::Success adds.
void Bare(httpx::Context& c, int status, ojson body) { c.res.Json(status, body); }

void Failure(httpx::Context& c, const std::exception& e) {
  // Only the status depends on the kind of failure; the text always comes from FailureText.
  Bare(c, database::IsUnavailable(e) ? 503 : 500, ojson{{"error", response::FailureText(e)}});
}

// A query number as an id: missing, unreadable or not positive is 0.
std::uint64_t QueryID(const httpx::Context& c, const char* key) {
  // QueryInt falls back to 0, so "-3", "abc" and a missing key all give 0, while "12" gives 12.
  const long long v = handler::QueryInt(c, key, 0);
  return v > 0 ? static_cast<std::uint64_t>(v) : 0;
}

}  // namespace

AllocationHandler::AllocationHandler(std::shared_ptr<::schedule::AllocationService> service,
                                     std::shared_ptr<::master_data::PrivilegeService> privileges)
    : service_(std::move(service)), privileges_(std::move(privileges)) {}

bool AllocationHandler::Allowed(httpx::Context& c) { return handler::RequirePrivilege(c, *privileges_, "events"); }

void AllocationHandler::Generate(httpx::Context& c) {
  if (!Allowed(c)) return;
  Request req;
  // On false, BindJSON has already written the 400 answer.
  if (!binding::BindJSON(c, GenerateSchema(), req)) return;
  try {
    const auto result = service_->Generate(req);
    ojson body{{"message", "Alokasi berhasil di-generate."}, {"count", result.count}};
    // Rooms seated past their capacity, lanes that left students out.
    if (!result.warnings.empty()) body["warnings"] = result.warnings;
    Bare(c, 200, std::move(body));
  } catch (const std::exception& e) {
    Failure(c, e);
  }
}

void AllocationHandler::ResetEvent(httpx::Context& c) {
  if (!Allowed(c)) return;
  try {
    // A path id that is not a whole number becomes 0 instead of a 400, and the reset then matches
    // no row.
    service_->ResetEvent(handler::LenientPathID(c.req.Param("eventId")));
    Bare(c, 200, ojson{{"message", "Semua mapping pada event ini telah dihapus. Silakan generate ulang."}});
  } catch (const std::exception& e) {
    Failure(c, e);
  }
}

void AllocationHandler::Print(httpx::Context& c, bool by_slot, bool with_passwords) {
  if (!Allowed(c)) return;
  try {
    auto rows =
        service_->GetPrintData(QueryID(c, "event_id"), QueryID(c, "room_id"), by_slot ? QueryID(c, "session_id") : 0,
                               middleware::getAuthUserID(c), middleware::getAuthRole(c));
    ojson data = ojson::array();
    for (auto& a : rows) {
      // rows is a mutable copy, so blanking password_plain changes only this answer. Rows without
      // a student are skipped by the null check.
      if (!with_passwords && a.student) a.student->password_plain.clear();
      data.push_back(a);
    }
    Bare(c, 200, ojson{{"data", std::move(data)}});
  } catch (const std::exception& e) {
    Failure(c, e);
  }
  // Set after the try block, so the success path and the failure path both get this header.
  c.res.headers.Set("Cache-Control", "no-store");
}

// Cards and labels: no session filter and passwords kept. Attendance, report and layout: filtered
// by session and passwords cleared.
void AllocationHandler::PrintCards(httpx::Context& c) { Print(c, false, true); }
void AllocationHandler::PrintLabels(httpx::Context& c) { Print(c, false, true); }
void AllocationHandler::PrintAttendance(httpx::Context& c) { Print(c, true, false); }
void AllocationHandler::PrintReport(httpx::Context& c) { Print(c, true, false); }
void AllocationHandler::PrintLayout(httpx::Context& c) { Print(c, true, false); }

}  // namespace handler::schedule
