#include "internal/handler/auth/auth_handler.h"

#include "internal/handler/common/reply.h"
#include "internal/service/auth/auth_service.h"
#include "internal/utils/binding/binding.h"
#include "internal/utils/response/response.h"

namespace handler::auth {

namespace {

struct AdminLoginRequest {
  std::string email;
  std::string password;
};

struct StudentLoginRequest {
  std::string student_id;
  std::string password;
};

const binding::Schema<AdminLoginRequest>& AdminLoginSchema() {
  static const auto schema = binding::Schema<AdminLoginRequest>()
                                 .Field(&AdminLoginRequest::email, "email", "Email", "required,email")
                                 .Field(&AdminLoginRequest::password, "password", "Password", "required");
  return schema;
}

const binding::Schema<StudentLoginRequest>& StudentLoginSchema() {
  static const auto schema = binding::Schema<StudentLoginRequest>()
                                 .Field(&StudentLoginRequest::student_id, "student_id", "StudentID", "required")
                                 .Field(&StudentLoginRequest::password, "password", "Password", "required");
  return schema;
}

// The device marks of staff and student logins: cookies that only the login
// routes see, never read by the page's scripts.
constexpr std::string_view kStaffMark = "zv_mark_staff";
constexpr std::string_view kStudentMark = "zv_mark_student";

// The value of the request's cookie `name`, "" when absent.
std::string CookieValue(const httpx::Context& c, std::string_view name) {
  const std::string header = c.req.Header("Cookie");
  std::string_view rest = header;
  while (!rest.empty()) {
    const auto semi = rest.find(';');
    std::string_view item = rest.substr(0, semi);
    rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    const auto eq = item.find('=');
    if (eq != std::string_view::npos && item.substr(0, eq) == name) return std::string(item.substr(eq + 1));
  }
  return "";
}

::auth::AuthService::From FromOf(const httpx::Context& c, std::string_view cookie) {
  return {c.req.ClientIP(), CookieValue(c, cookie)};
}

void GiveMark(httpx::Context& c, std::string_view cookie, const std::string& mark, std::chrono::seconds lifetime) {
  c.res.headers.Set("Set-Cookie", std::string(cookie) + "=" + mark + "; Path=/api/auth; Max-Age=" +
                                      std::to_string(lifetime.count()) + "; HttpOnly; SameSite=Strict");
}

// A login held back by the throttle or by busy password checks: its own answer.
template <class F>
void Guarded(httpx::Context& c, F&& login) {
  try {
    login();
  } catch (const ::auth::LoginThrottled& t) {
    c.res.headers.Set("Retry-After", std::to_string(t.wait.count()));
    response::Fail(c, 429, t.what());
  } catch (const ::auth::LoginBusy& b) {
    c.res.headers.Set("Retry-After", "2");
    response::Fail(c, 503, b.what());
  }
}

}  // namespace

AuthHandler::AuthHandler(std::shared_ptr<::auth::AuthService> service) : service_(std::move(service)) {}

void AuthHandler::AdminLogin(httpx::Context& c) {
  AdminLoginRequest req;
  if (!binding::BindFlatJSON(c, AdminLoginSchema(), req)) return;
  Serve(c, Answers().All(401, "", Envelope::Fail), [&] {
    ::auth::AuthService::AdminLoginResult result;
    bool held = true;
    Guarded(c, [&] {
      result = service_->AdminLogin(req.email, req.password, FromOf(c, kStaffMark));
      held = false;
    });
    if (held) return;
    GiveMark(c, kStaffMark, result.mark, service_->MarkLifetime());
    nlohmann::ordered_json user;
    user["id"] = result.user.id;
    user["name"] = result.user.name;
    user["email"] = result.user.email;
    user["role"] = result.user.role;
    nlohmann::ordered_json data;
    data["token"] = result.token;
    data["user"] = std::move(user);
    response::Success(c, "Login successful", std::move(data));
  });
}

void AuthHandler::StudentLogin(httpx::Context& c) {
  StudentLoginRequest req;
  if (!binding::BindFlatJSON(c, StudentLoginSchema(), req)) return;
  Serve(c, Answers().All(401, "", Envelope::Fail), [&] {
    ::auth::AuthService::StudentLoginResult result;
    bool held = true;
    Guarded(c, [&] {
      result = service_->StudentLogin(req.student_id, req.password, FromOf(c, kStudentMark));
      held = false;
    });
    if (held) return;
    GiveMark(c, kStudentMark, result.mark, service_->MarkLifetime());
    nlohmann::ordered_json data;
    data["token"] = result.token;
    data["student"] = result.student.ToJSON();
    response::Success(c, "Student login successful", std::move(data));
  });
}

}  // namespace handler::auth
