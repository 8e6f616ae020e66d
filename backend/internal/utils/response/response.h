#pragma once
// The JSON envelope of the API and the texts of its failures.
//
//   {"status": "success" | "fail" | "error", "message": ..., "data": ...}
//
// "fail" is a refusal the caller can act on, "error" a failure on our side; the
// handler picks the HTTP status. Failure messages pass through
// HumanizeErrorMessage, so database constraint errors reach the school's staff as
// Indonesian sentences.

#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "internal/httpx/http.h"
#include "internal/utils/binding/error.h"

namespace response {

using ojson = nlohmann::ordered_json;

// What anyone is told when the database cannot be reached, and when it
// failed in a way the other sentences do not name. A database's own text
// (libpq's, with host and port, or a statement's error) never reaches an
// answer; the server's console has the reason.
inline constexpr const char* kDatabaseUnavailable =
    "Server sedang tidak dapat terhubung ke database. Silakan coba lagi dalam beberapa saat.";
inline constexpr const char* kDatabaseFailure =
    "Terjadi kesalahan saat mengakses database. Silakan coba lagi atau hubungi administrator sekolah.";

struct ApiResponse {
  std::string status;
  std::string message;        // left out of the JSON when empty
  std::optional<ojson> data;  // left out of the JSON when not given

  ojson ToJSON() const;
};

// HTTP 200, status "success", the message as given.
void Success(httpx::Context& c, const std::string& message);
void Success(httpx::Context& c, const std::string& message, ojson data);

// HTTP code, status "fail", the message humanised; data only when given.
void Fail(httpx::Context& c, int code, const std::string& message, std::optional<ojson> data = std::nullopt);

// HTTP code, status "error", the message humanised, never data.
void Error(httpx::Context& c, int code, const std::string& message);

// HTTP 503 with Retry-After and kDatabaseUnavailable (status "error"): the
// answer to any request that needed the database while it is away.
void DatabaseUnavailable(httpx::Context& c);

// Fail with 400 and the sentence FormatValidationError makes of the error.
void ValidationError(httpx::Context& c, const binding::BindError& err);
void ValidationError(httpx::Context& c, const binding::BindError* err);

// Turns database constraint errors into Indonesian sentences and strips the
// "Failed to ...: " prefixes of handler messages. Any other text that carries
// a database's own words (an error with its SQLSTATE, libpq's connection
// texts, also after a handler's prefix) becomes kDatabaseUnavailable or
// kDatabaseFailure as a whole.
std::string HumanizeErrorMessage(std::string_view message);

// One Indonesian sentence per failed field rule, joined by ", ".
// nullptr gives "Input tidak valid".
std::string FormatValidationError(const binding::BindError* err);

// The Indonesian label of a request field ("subject_id", "SubjectID" -> "Mata Pelajaran").
std::string friendlyFieldName(std::string_view name);

// The text of an exception as handlers pass it on. A PostgreSQL error reads
// "ERROR: <primary message> (SQLSTATE <code>)" (the DETAIL lines are dropped),
// which is the form HumanizeErrorMessage recognises; a database that cannot
// be reached is kDatabaseUnavailable; anything else is its what().
std::string ErrorText(const std::exception& e);

// HumanizeErrorMessage(ErrorText(e)): the sentence for answers that are not
// written through Fail or Error (bare objects, event streams).
std::string FailureText(const std::exception& e);

}  // namespace response
