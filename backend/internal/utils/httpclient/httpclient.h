#pragma once
// Small blocking HTTP requests to other servers (the update endpoint), on
// libcurl. Only http and https are spoken, redirects included; nothing is
// ever logged with the address.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace httpclient {

struct Result {
  bool ok = false;         // an answer arrived (any status)
  long status = 0;         // its HTTP status
  std::string body;        // its body (PostJSON)
  std::string error;       // when !ok: why there is no answer
  bool too_large = false;  // the body passed the cap (Download)
};

// POSTs a JSON text with Content-Type and Accept "application/json"; the
// whole exchange, body included, ends after `timeout`.
Result PostJSON(const std::string& url, const std::string& json_body, std::chrono::milliseconds timeout);

// GETs url into the file at `target` (created or truncated, 0600), following
// redirects. Stops when more than max_bytes arrive, or when fewer than
// 1 byte a second arrive for `stall` (a stalled transfer).
Result Download(const std::string& url, const std::filesystem::path& target, std::uint64_t max_bytes,
                std::chrono::seconds stall);

}  // namespace httpclient
