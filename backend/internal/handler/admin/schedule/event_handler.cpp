/*
 * Handles the exam-event routes behind the privilege "events". Create binds a typed schema, builds
 * a NewRow that records which optional columns were sent, and checks both dates with ReadDate
 * before anything reaches the service. Update instead passes the raw JSON column map through, and
 * toggle takes one boolean. All service work runs inside handler::Serve, whose Answers().All(500)
 * turns any exception into a 500.
 */
#include "internal/handler/admin/schedule/event_handler.h"

#include "internal/handler/common/params.h"
#include "internal/handler/common/reply.h"
#include "internal/service/schedule/event_service.h"
#include "internal/utils/binding/binding.h"
#include "internal/utils/response/response.h"

namespace handler::schedule {

namespace {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

// The dates stay raw JSON so that a missing or null value can be told apart from text that is not
// a date-time.
struct EventRequest {
  std::string name;
  std::string code;
  json start_date;  // an RFC 3339 date-time, checked below
  json end_date;
  std::optional<bool> is_active;  // left out: the column default (active)
};

const binding::Schema<EventRequest>& EventSchema() {
  static const auto schema = binding::Schema<EventRequest>()
                                 .Field(&EventRequest::name, "name", "Name")
                                 .Field(&EventRequest::code, "code", "Code")
                                 .Field(&EventRequest::start_date, "start_date", "StartDate")
                                 .Field(&EventRequest::end_date, "end_date", "EndDate")
                                 .Field(&EventRequest::is_active, "is_active", "IsActive");
  return schema;
}

struct ToggleRequest {
  // Starts false, so a body that binds without is_active switches the event off.
  bool is_active = false;
};

const binding::Schema<ToggleRequest>& ToggleSchema() {
  static const auto schema = binding::Schema<ToggleRequest>().Field(&ToggleRequest::is_active, "is_active", "IsActive");
  return schema;
}

// The expected-type text that ReadDate puts in its 400 answer.
constexpr const char* kDateKind = "tanggal-waktu RFC 3339";

// The date of a bound date field; false (with the 400 answer written) when it
// is neither absent nor an RFC 3339 date-time.
bool ReadDate(httpx::Context& c, const json& v, const char* key, model::Time& out) {
  if (v.is_null()) return true;  // not sent: the zero date
  std::optional<model::Time> d;
  // Only strings are parsed. A number or an object leaves d empty and is refused just like
  // unreadable text.
  if (v.is_string()) d = ::schedule::WrittenDate(v.get<std::string>());
  if (!d) {
    // The error names the JSON key and the expected kind, in the same form as a bind type
    // mismatch.
    response::ValidationError(c, binding::BindError::TypeMismatch(key, kDateKind));
    return false;
  }
  out = *d;
  return true;
}

std::uint64_t IdParam(httpx::Context& c) { return handler::LenientPathID(c.req.Param("id")); }

}  // namespace

EventHandler::EventHandler(std::shared_ptr<::schedule::EventService> service,
                           std::shared_ptr<::master_data::PrivilegeService> privileges)
    : service_(std::move(service)), privileges_(std::move(privileges)) {}

bool EventHandler::Allowed(httpx::Context& c) { return handler::RequirePrivilege(c, *privileges_, "events"); }

void EventHandler::Index(httpx::Context& c) {
  if (!Allowed(c)) return;
  handler::Serve(c, handler::Answers().All(500), [&] {
    ojson list = ojson::array();
    for (const auto& e : service_->GetAll()) list.push_back(e);
    response::Success(c, "Events fetched", std::move(list));
  });
}

void EventHandler::Create(httpx::Context& c) {
  if (!Allowed(c)) return;
  EventRequest req;
  if (!binding::BindJSON(c, EventSchema(), req)) return;
  model::NewRow<model::ExamEvent> event;
  event.rec.name = req.name;
  event.rec.code = req.code;
  model::TakeSent(req.is_active, event.rec.is_active, "is_active", event.sent);
  // The dates are checked after binding and before Serve, so a bad date answers 400 and the
  // service is never called. Start is checked first, so when both dates are bad only start_date is
  // reported.
  if (!ReadDate(c, req.start_date, "start_date", event.rec.start_date)) return;
  if (!ReadDate(c, req.end_date, "end_date", event.rec.end_date)) return;
  handler::Serve(c, handler::Answers().All(500),
                 [&] { handler::Created(c, "Event created successfully", service_->Create(event)); });
}

void EventHandler::Update(httpx::Context& c) {
  if (!Allowed(c)) return;
  json columns;
  // Any JSON object is accepted here; the service decides which columns of the map it applies.
  if (!binding::BindMap(c, columns)) return;
  handler::Serve(c, handler::Answers().All(500), [&] {
    service_->Update(IdParam(c), columns);
    response::Success(c, "Event updated successfully");
  });
}

void EventHandler::Delete(httpx::Context& c) {
  if (!Allowed(c)) return;
  handler::Serve(c, handler::Answers().All(500), [&] {
    // An id that is not a whole number reaches the service as 0.
    service_->Delete(IdParam(c));
    response::Success(c, "Event deleted successfully");
  });
}

void EventHandler::ToggleStatus(httpx::Context& c) {
  if (!Allowed(c)) return;
  ToggleRequest req;
  if (!binding::BindJSON(c, ToggleSchema(), req)) return;
  handler::Serve(c, handler::Answers().All(500), [&] {
    // The id is read inside the Serve callback, after the body has bound.
    service_->ToggleStatus(IdParam(c), req.is_active);
    response::Success(c, "Status updated successfully");
  });
}

}  // namespace handler::schedule
