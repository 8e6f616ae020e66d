#pragma once
// The one family of failures that services raise for the caller to see.
//
// A service throws one of these with the sentence the user reads; the handler
// hands the call to handler::Serve (handler/common/reply.h), which turns each
// kind into the route's status and envelope. Anything else that escapes a
// service (a database error, a broken file) is the route's own fallback.
//
//   throw service::NotFound("Siswa tidak ditemukan");
//   throw service::Forbidden("Anda tidak memiliki akses ke bank soal ini");
//
// `data`, when set, travels with the answer (for the few routes that return
// details with a refusal, such as the mixed-bank availability check).

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>

namespace service {

enum class ErrorKind {
  NotFound,       // the record does not exist or lies outside the caller's reach
  BadRequest,     // the input cannot be carried out as sent
  Refused,        // a rule refuses the action (for example a guarded deletion)
  Forbidden,      // the caller may not do this
  InUse,          // the record is still referenced elsewhere
  Unprocessable,  // well-formed but impossible (an impossible draw, an invalid weight)
  TooMany,        // too many attempts in a while: try again after retry_after
};

class Error : public std::runtime_error {
 public:
  Error(ErrorKind kind, const std::string& message, std::optional<nlohmann::ordered_json> data = std::nullopt)
      : std::runtime_error(message), kind_(kind), data_(std::move(data)) {}
  ErrorKind kind() const { return kind_; }
  const std::optional<nlohmann::ordered_json>& data() const { return data_; }

 private:
  ErrorKind kind_;
  std::optional<nlohmann::ordered_json> data_;
};

struct NotFound : Error {
  explicit NotFound(const std::string& m) : Error(ErrorKind::NotFound, m) {}
};
struct BadRequest : Error {
  explicit BadRequest(const std::string& m) : Error(ErrorKind::BadRequest, m) {}
};
struct Refused : Error {
  explicit Refused(const std::string& m) : Error(ErrorKind::Refused, m) {}
};
struct Forbidden : Error {
  explicit Forbidden(const std::string& m = "Access denied") : Error(ErrorKind::Forbidden, m) {}
};
struct InUse : Error {
  explicit InUse(const std::string& m) : Error(ErrorKind::InUse, m) {}
};
// Answered with Retry-After: the seconds to wait.
struct TooMany : Error {
  TooMany(const std::string& m, std::chrono::seconds wait) : Error(ErrorKind::TooMany, m), retry_after(wait) {}
  std::chrono::seconds retry_after;
};
struct Unprocessable : Error {
  explicit Unprocessable(const std::string& m, std::optional<nlohmann::ordered_json> data = std::nullopt)
      : Error(ErrorKind::Unprocessable, m, std::move(data)) {}
};

}  // namespace service
