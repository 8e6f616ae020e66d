/*
 * Serves the two remedial routes. Each first checks that the caller holds the "remedial" privilege
 * and returns at once when that check fails, then calls RemedialService with the caller read from
 * the context. GetEligibleSchedules wraps the service's list in a status/message/data object.
 * GenerateRemedial binds the body against a schema built once, and only a valid request reaches
 * the service. Its failures become HTTP codes by service error kind. Most replies are built here
 * by Reply and Invalid, but the 403 and database-unavailable cases go through the shared response
 * helpers.
 */
#include "internal/handler/admin/analytics/remedial_handler.h"

#include "internal/database/unavailable.h"
#include "internal/handler/admin/analytics/common.h"
#include "internal/service/analytics/remedial_service.h"
#include "internal/service/master_data/privilege_service.h"
#include "internal/utils/binding/binding.h"
#include "internal/utils/response/response.h"

namespace handler::analytics {

using ojson = nlohmann::ordered_json;

namespace {

constexpr const char* kRemedialPrivilege = "remedial";

const binding::Schema<::analytics::GenerateRemedialRequest>& GenerateSchema() {
  using R = ::analytics::GenerateRemedialRequest;
  // A static local, so the schema is built on the first call and reused afterwards. The schedule
  // id and both datetimes are required, while passing_grade may be left out.
  static const auto schema = binding::Schema<R>()
                                 .Field(&R::source_schedule_id, "source_schedule_id", "SourceScheduleID", "required")
                                 .Field(&R::start_datetime, "start_datetime", "StartDatetime", "required")
                                 .Field(&R::end_datetime, "end_datetime", "EndDatetime", "required")
                                 .Field(&R::passing_grade, "passing_grade", "PassingGrade", "omitempty");
  return schema;
}

void Reply(httpx::Context& c, int code, const char* status, const std::string& message) {
  ojson j = ojson::object();
  j["status"] = status;
  j["message"] = message;
  c.res.Json(code, j);
}

// Every validation refusal carries the same fixed message, and the specific reason goes in
// "error".
void Invalid(httpx::Context& c, const std::string& reason) {
  ojson j = ojson::object();
  j["status"] = "error";
  j["message"] = "Data tidak valid";
  j["error"] = reason;
  c.res.Json(400, j);
}

}  // namespace

RemedialHandler::RemedialHandler(std::shared_ptr<::analytics::RemedialService> remedial,
                                 std::shared_ptr<::master_data::PrivilegeService> privileges)
    : remedial_(std::move(remedial)), privileges_(std::move(privileges)) {}

void RemedialHandler::GetEligibleSchedules(httpx::Context& c) {
  if (!handler::RequirePrivilege(c, *privileges_, kRemedialPrivilege)) return;
  try {
    ojson j = ojson::object();
    j["status"] = "success";
    j["message"] = "Berhasil mengambil data";
    j["data"] = remedial_->GetEligibleSchedules(CallerOf(c));
    c.res.Json(200, j);
  } catch (const std::exception& e) {
    ojson j = ojson::object();
    j["status"] = "error";
    j["message"] = "Gagal mengambil data jadwal remedial";
    j["error"] = response::FailureText(e);
    // A database outage answers 503 so the client can tell it apart from other failures, which
    // answer 500.
    c.res.Json(database::IsUnavailable(e) ? 503 : 500, j);
  }
}

void RemedialHandler::GenerateRemedial(httpx::Context& c) {
  if (!handler::RequirePrivilege(c, *privileges_, kRemedialPrivilege)) return;
  ::analytics::GenerateRemedialRequest req;
  // BindText returns an error only on failure. The formatted validation text then becomes a 400
  // reply, and the service is never called.
  if (auto err = GenerateSchema().BindText(binding::RequestBody(c), req)) {
    Invalid(c, response::FormatValidationError(&*err));
    return;
  }
  try {
    remedial_->GenerateRemedial(req, CallerOf(c));
    Reply(c, 200, "success", "Jadwal remedial berhasil dibuat dan dialokasikan");
  } catch (const service::Error& e) {
    if (e.kind() == service::ErrorKind::BadRequest) {
      Invalid(c, e.what());
    } else if (e.kind() == service::ErrorKind::Forbidden) {
      response::Fail(c, 403, e.what());
    } else if (e.kind() == service::ErrorKind::Unprocessable) {
      Reply(c, 422, "error", e.what());
    } else {
      Reply(c, 500, "error", e.what());
    }
  } catch (const std::exception& e) {
    // Exceptions that are not service errors answer the shared database-unavailable reply or a 500
    // with FailureText.
    if (database::IsUnavailable(e)) return response::DatabaseUnavailable(c);
    Reply(c, 500, "error", response::FailureText(e));
  }
}

}  // namespace handler::analytics
