#include "internal/handler/auth/auth_handler.h"

#include <mutex>
#include <vector>

#include "internal/handler/common/reply.h"
#include "internal/service/auth/auth_service.h"
#include "internal/service/auth/staff_credentials.h"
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

// Every field is bounded by what an account can hold before anything is
// kept of it: a staff e-mail and password by the rule every staff form keeps
// (StaffEmailRefusal, StaffPasswordRefusal), a student code and a clear
// password by their columns (50 and 100 characters).
const binding::Schema<AdminLoginRequest>& AdminLoginSchema() {
  static const auto schema = binding::Schema<AdminLoginRequest>()
                                 .Field(&AdminLoginRequest::email, "email", "Email", "required")
                                 .Field(&AdminLoginRequest::password, "password", "Password", "required");
  return schema;
}

const binding::Schema<StudentLoginRequest>& StudentLoginSchema() {
  static const auto schema = binding::Schema<StudentLoginRequest>()
                                 .Field(&StudentLoginRequest::student_id, "student_id", "StudentID", "required,max=50")
                                 .Field(&StudentLoginRequest::password, "password", "Password", "required,max=100");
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

// A login's answer: written in the handler while the login never waited, else
// sent later from a worker (the request holds no worker while its password
// is checked).
class Waiting final : public ::auth::LoginWait {
 public:
  explicit Waiting(httpx::Context& c) : c_(&c) {}

  void Suspend() override {
    std::shared_ptr<httpx::Deferred> later;
    std::vector<std::function<void()>> early;
    {
      std::lock_guard lock(mu_);
      if (later_) return;
      later_ = c_->Defer();
      // The login took its fields: the request waits with its head alone.
      later_->DropBody();
      c_ = nullptr;
      later = later_;
      early.swap(early_);
    }
    for (auto& fn : early) later->Post(std::move(fn));
  }

  void Resume(std::function<void()> fn) override {
    std::shared_ptr<httpx::Deferred> later;
    {
      std::lock_guard lock(mu_);
      if (!later_) {
        early_.push_back(std::move(fn));
        return;
      }
      later = later_;
    }
    later->Post(std::move(fn));
  }

  void Answer(const std::function<void(httpx::Context&)>& write) {
    std::shared_ptr<httpx::Deferred> later;
    httpx::Context* c = nullptr;
    {
      std::lock_guard lock(mu_);
      later = later_;
      c = c_;
    }
    if (later) {
      handler::AnswerWith(later, write);
    } else {
      write(*c);
    }
  }

 private:
  std::mutex mu_;
  httpx::Context* c_;
  std::shared_ptr<httpx::Deferred> later_;
  std::vector<std::function<void()>> early_;  // resumed before the handler returned
};

// A failed login's answer: a hold or busy password checks have their own;
// every other failure is 401 with its text.
void WriteLoginFailure(httpx::Context& c, const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const ::auth::LoginThrottled& t) {
    c.res.headers.Set("Retry-After", std::to_string(t.wait.count()));
    response::Fail(c, 429, t.what());
  } catch (const ::auth::LoginBusy& b) {
    c.res.headers.Set("Retry-After", "2");
    response::Fail(c, 503, b.what());
  } catch (const std::exception& e) {
    WriteFailure(c, Answers().All(401, "", Envelope::Fail), e);
  }
}

}  // namespace

AuthHandler::AuthHandler(std::shared_ptr<::auth::AuthService> service) : service_(std::move(service)) {}

void AuthHandler::AdminLogin(httpx::Context& c) {
  AdminLoginRequest req;
  if (!binding::BindFlatJSON(c, AdminLoginSchema(), req)) return;
  if (auto refusal = ::auth::StaffCredentialsRefusal(req.email, req.password)) return response::Fail(c, 400, *refusal);
  auto waiting = std::make_shared<Waiting>(c);
  service_->AdminLogin(req.email, req.password, FromOf(c, kStaffMark), waiting,
                       [waiting, lifetime = service_->MarkLifetime()](std::exception_ptr failure,
                                                                      ::auth::AuthService::AdminLoginResult result) {
                         waiting->Answer([&](httpx::Context& ctx) {
                           if (failure) return WriteLoginFailure(ctx, failure);
                           GiveMark(ctx, kStaffMark, result.mark, lifetime);
                           nlohmann::ordered_json user;
                           user["id"] = result.user.id;
                           user["name"] = result.user.name;
                           user["email"] = result.user.email;
                           user["role"] = result.user.role;
                           nlohmann::ordered_json data;
                           data["token"] = result.token;
                           data["user"] = std::move(user);
                           response::Success(ctx, "Login successful", std::move(data));
                         });
                       });
}

void AuthHandler::StudentLogin(httpx::Context& c) {
  StudentLoginRequest req;
  if (!binding::BindFlatJSON(c, StudentLoginSchema(), req)) return;
  auto waiting = std::make_shared<Waiting>(c);
  service_->StudentLogin(req.student_id, req.password, FromOf(c, kStudentMark), waiting,
                         [waiting, lifetime = service_->MarkLifetime()](
                             std::exception_ptr failure, ::auth::AuthService::StudentLoginResult result) {
                           waiting->Answer([&](httpx::Context& ctx) {
                             if (failure) return WriteLoginFailure(ctx, failure);
                             GiveMark(ctx, kStudentMark, result.mark, lifetime);
                             nlohmann::ordered_json data;
                             data["token"] = result.token;
                             data["student"] = result.student.ToJSON();
                             response::Success(ctx, "Student login successful", std::move(data));
                           });
                         });
}

}  // namespace handler::auth
