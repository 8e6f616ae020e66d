#pragma once
// How large a body each kind of request may bring, decided from the request's
// head before any handler reads it.

#include <cstdint>
#include <string_view>

#include "internal/httpx/server.h"

namespace router {

struct BodyLimits {
  std::uint64_t json = 1024 * 1024;               // plain bodies, and any body without credentials
  std::uint64_t upload = 512ULL * 1024 * 1024;    // files a signed-in user uploads
  std::uint64_t workbook = 32ULL * 1024 * 1024;   // spreadsheet imports
  std::uint64_t package = 1024ULL * 1024 * 1024;  // backups, archives and update packages
  std::uint64_t speedtest = 64ULL * 1024 * 1024;  // the open upload speed test
};

// The limit for one request.
std::uint64_t BodyLimitFor(const BodyLimits& limits, const httpx::ServerOptions::BodyHead& head);

// The uploads written to disk as they arrive, never held in memory: a backup
// to restore, a bank archive, an update package.
bool IsSpoolRoute(std::string_view method, std::string_view path);

// The requests whose body is only counted and dropped as it arrives, never
// held: the open upload speed test.
bool IsCountedOnlyRoute(std::string_view method, std::string_view path);

}  // namespace router
