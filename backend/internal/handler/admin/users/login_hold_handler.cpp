/*
 * Lists and lifts login holds for callers whose role holds the monitoring privilege. Both routes
 * check the privilege first. They then call LoginHolds with whether the caller is an
 * administrator, which decides whether staff accounts' holds are included. Failures inside the
 * work are answered by Serve using the default Answers().
 */
#include "internal/handler/admin/users/login_hold_handler.h"

#include "internal/handler/common/params.h"
#include "internal/handler/common/reply.h"
#include "internal/middleware/identity.h"
#include "internal/model/models.h"
#include "internal/service/auth/login_holds.h"
#include "internal/utils/binding/binding.h"
#include "internal/utils/response/response.h"

namespace handler::users {

namespace {

struct LiftRequest {
  std::string kind;
  std::string login;
};

const binding::Schema<LiftRequest>& LiftSchema() {
  // Both fields are required. The schema is built once and shared by every request.
  static const auto schema = binding::Schema<LiftRequest>()
                                 .Field(&LiftRequest::kind, "kind", "Kind", "required")
                                 .Field(&LiftRequest::login, "login", "Login", "required");
  return schema;
}

bool IsAdmin(const httpx::Context& c) { return middleware::getAuthRole(c) == model::role::kAdmin; }

// Holds are the proctor's: the monitoring right, as on the monitoring list.
constexpr const char* kPrivilege = "monitoring";

}  // namespace

LoginHoldHandler::LoginHoldHandler(std::shared_ptr<::auth::LoginHolds> holds,
                                   std::shared_ptr<::master_data::PrivilegeService> privileges)
    : holds_(std::move(holds)), privileges_(std::move(privileges)) {}

void LoginHoldHandler::List(httpx::Context& c) {
  if (!RequirePrivilege(c, *privileges_, kPrivilege)) return;
  Serve(c, Answers(), [&] {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& e : holds_->List(IsAdmin(c))) {
      nlohmann::ordered_json j;
      j["kind"] = e.kind;
      j["login"] = e.login;
      j["wait_seconds"] = e.wait.count();
      list.push_back(std::move(j));
    }
    response::Success(c, "Penahanan login", std::move(list));
  });
}

void LoginHoldHandler::Lift(httpx::Context& c) {
  if (!RequirePrivilege(c, *privileges_, kPrivilege)) return;
  LiftRequest req;
  // When binding fails, the handler returns at once and Lift is never called.
  if (!binding::BindFlatJSON(c, LiftSchema(), req)) return;
  Serve(c, Answers(), [&] {
    // Any exception from Lift is answered by Serve, so the success message is written only when
    // Lift returns normally.
    holds_->Lift(req.kind, req.login, IsAdmin(c));
    response::Success(c, "Penahanan login dibuka");
  });
}

}  // namespace handler::users
