#pragma once
// Panic recovery: an exception that escapes the rest of the chain is written
// to the crash log with the request's details and answered with HTTP 500.
// Placed right after the request log, so the log still sees the 500. A
// database that is away is no crash: such a failure is answered 503 with the
// outage sentence and leaves no crash record (the pool reports the outage
// once on the console).

#include <ctime>
#include <exception>
#include <string>

#include "internal/httpx/http.h"

namespace middleware {

httpx::HandlerFunc RecoveryMiddleware();

// Whether the caught exception says the database is away.
bool IsDatabaseOutage(const std::exception_ptr& e);

// The caught exception as text: what() of a std::exception, a thrown string
// as it stands, else "unknown exception".
std::string PanicText(const std::exception_ptr& e);

// "2026-03-05T07:08:09+07:00" (or "...Z" at offset 0) in the local zone.
std::string RFC3339Seconds(std::time_t t);

}  // namespace middleware
