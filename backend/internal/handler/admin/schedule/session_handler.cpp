/*
 * Serves the time slots of exam events. Each route first checks the "events" privilege through
 * Allowed and stops if that check has already answered. It then runs the service call inside
 * handler::Serve, whose answer table maps every failure to 500. Create binds a typed body through
 * a schema built once and copies it into a new row. Update hands the raw JSON object of columns
 * straight to the service. Path ids go through LenientPathID, so text that is not a whole number
 * reaches the service as 0 rather than being refused.
 */
#include "internal/handler/admin/schedule/session_handler.h"

#include "internal/handler/admin/schedule/bulk_delete.h"
#include "internal/handler/common/params.h"
#include "internal/handler/common/reply.h"
#include "internal/service/schedule/session_service.h"
#include "internal/utils/binding/binding.h"
#include "internal/utils/response/response.h"

namespace handler::schedule {

namespace {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

// The body of Create. A missing event_id keeps its default of 0, which Create refuses before any
// row is built.
struct SessionRequest {
  std::uint64_t event_id = 0;
  std::string name;
  std::string start_time;
  std::string end_time;
  std::optional<bool> is_active;  // left out: the column default (active)
};

// Function-local static, so the schema is built once, on first use, and every later Create reuses
// it.
const binding::Schema<SessionRequest>& SessionSchema() {
  static const auto schema = binding::Schema<SessionRequest>()
                                 .Field(&SessionRequest::event_id, "event_id", "EventID")
                                 .Field(&SessionRequest::name, "name", "Name")
                                 .Field(&SessionRequest::start_time, "start_time", "StartTime")
                                 .Field(&SessionRequest::end_time, "end_time", "EndTime")
                                 .Field(&SessionRequest::is_active, "is_active", "IsActive");
  return schema;
}

// The default name serves the /sessions/:id routes; GetByEvent passes "eventId" for
// /events/:eventId/sessions.
std::uint64_t IdParam(httpx::Context& c, const char* name = "id") { return handler::LenientPathID(c.req.Param(name)); }

}  // namespace

SessionHandler::SessionHandler(std::shared_ptr<::schedule::SessionService> service,
                               std::shared_ptr<::master_data::PrivilegeService> privileges)
    : service_(std::move(service)), privileges_(std::move(privileges)) {}

bool SessionHandler::Allowed(httpx::Context& c) { return handler::RequirePrivilege(c, *privileges_, "events"); }

void SessionHandler::GetByEvent(httpx::Context& c) {
  if (!Allowed(c)) return;
  handler::Serve(c, handler::Answers().All(500), [&] {
    ojson list = ojson::array();
    // Sessions are pushed in the order the service returns them, into an ordered array; an event
    // with none answers an empty list.
    for (const auto& s : service_->GetByEventID(IdParam(c, "eventId"))) list.push_back(s);
    response::Success(c, "Sessions fetched", std::move(list));
  });
}

void SessionHandler::Create(httpx::Context& c) {
  if (!Allowed(c)) return;
  SessionRequest req;
  if (!binding::BindJSON(c, SessionSchema(), req)) return;
  // Covers both an absent event_id and an explicit 0, since the two cannot be told apart after
  // binding.
  if (req.event_id == 0) {
    response::Fail(c, 400, "Sesi Acara (Event ID) wajib diisi");
    return;
  }
  model::NewRow<model::EventSession> s;
  s.rec.event_id = req.event_id;
  s.rec.name = req.name;
  s.rec.start_time = req.start_time;
  s.rec.end_time = req.end_time;
  // is_active is an optional, so an omitted value is passed on as unsent rather than as false, and
  // the column default can apply.
  model::TakeSent(req.is_active, s.rec.is_active, "is_active", s.sent);
  handler::Serve(c, handler::Answers().All(500),
                 [&] { handler::Created(c, "Session created successfully", service_->Create(s)); });
}

void SessionHandler::BulkDelete(httpx::Context& c) {
  if (!Allowed(c)) return;
  // Parsing the id list and the reply are left to AnswerBulkDelete; the %zu in the message is
  // filled with the count it reports.
  AnswerBulkDelete(c, "%zu Sesi berhasil dihapus",
                   [&](const std::vector<std::uint64_t>& ids) { return service_->BulkDelete(ids); });
}

void SessionHandler::Update(httpx::Context& c) {
  if (!Allowed(c)) return;
  json columns;
  // Update binds a free map rather than SessionSchema, so whatever keys the body names go on to
  // the service as columns.
  if (!binding::BindMap(c, columns)) return;
  handler::Serve(c, handler::Answers().All(500), [&] {
    service_->Update(IdParam(c), columns);
    response::Success(c, "Session updated successfully");
  });
}

void SessionHandler::Delete(httpx::Context& c) {
  if (!Allowed(c)) return;
  handler::Serve(c, handler::Answers().All(500), [&] {
    // A malformed path id arrives here as 0 and is left to the service to handle.
    service_->Delete(IdParam(c));
    response::Success(c, "Session deleted successfully");
  });
}

}  // namespace handler::schedule
