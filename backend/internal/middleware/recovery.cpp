/*
 * Wraps the rest of the handler chain and turns any exception it throws into a reply.
 * Database-unavailable errors get the database-unavailable answer. Everything else is written to
 * the crash log with the request line, client IP, user agent, query and caller, then answered with
 * a 500 JSON body. The helpers rethrow the exception_ptr to inspect the exception by its type.
 */
#include "internal/middleware/recovery.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include "internal/database/unavailable.h"
#include "internal/logger/crash.h"
#include "internal/middleware/identity.h"
#include "internal/utils/response/response.h"

namespace middleware {

bool IsDatabaseOutage(const std::exception_ptr& e) {
  try {
    // Rethrowing is the only way to recover the type; exceptions not derived from std::exception
    // never count as outages.
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return database::IsUnavailable(ex);
  } catch (...) {
    return false;
  }
}

std::string PanicText(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (const std::string& s) {
    return s;
  } catch (const char* s) {
    // A thrown null C string gives empty text.
    return s != nullptr ? s : "";
  } catch (...) {
    return "unknown exception";
  }
}

std::string RFC3339Seconds(std::time_t t) {
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char base[32];
  std::strftime(base, sizeof(base), "%Y-%m-%dT%H:%M:%S", &tm);
  // tm_gmtoff is the local offset in seconds. A zero offset is written as "Z"; 25200 gives
  // "+07:00" and -19800 gives "-05:30".
  long off = tm.tm_gmtoff;
  if (off == 0) return std::string(base) + "Z";
  const char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  char zone[32];
  std::snprintf(zone, sizeof(zone), "%c%02d:%02d", sign, static_cast<int>(off / 3600 % 100),
                static_cast<int>(off % 3600 / 60));
  return std::string(base) + zone;
}

httpx::HandlerFunc RecoveryMiddleware() {
  return [](httpx::Context& c) {
    try {
      c.Next();
      return;
    } catch (...) {
      if (IsDatabaseOutage(std::current_exception())) {
        response::DatabaseUnavailable(c);
        c.Abort();
        return;
      }
      const std::string panic = PanicText(std::current_exception());
      const std::string request = c.req.method + " " + c.req.path;

      logger::CrashContext ctx;
      ctx.emplace_back("HTTP Request", request);
      ctx.emplace_back("Client IP", c.req.ClientIP());
      ctx.emplace_back("User-Agent", c.req.Header("User-Agent"));
      if (!c.req.raw_query.empty()) ctx.emplace_back("Query Param", c.req.raw_query);
      // Caller details are added only when an id is known; the role may be empty.
      if (const std::uint64_t id = getAuthUserID(c); id != 0) {
        ctx.emplace_back("User Context", "ID=" + std::to_string(id) + ", Role=" + getAuthRole(c));
      }
      logger::LogCrash("HTTP Request [" + request + "]", panic, ctx);

      httpx::ojson body;
      body["error"] = "INTERNAL_SERVER_ERROR";
      body["message"] =
          "Terjadi kesalahan internal pada server (Panic Recovered). Kejadian ini telah otomatis dicatat ke log "
          "sistem.";
      body["success"] = false;
      body["time"] = RFC3339Seconds(std::time(nullptr));
      // The 500 is written here and Abort stops the chain.
      c.res.Json(500, body);
      c.Abort();
    }
  };
}

}  // namespace middleware
