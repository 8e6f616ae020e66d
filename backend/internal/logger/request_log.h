#pragma once
// The request-log middleware: one console line per request that matters.

#include <string>
#include <string_view>

#include "internal/httpx/http.h"

namespace logger {

bool isStaticAsset(std::string_view path);
bool isTelemetryEndpoint(std::string_view path);
// True when BuildMode, trimmed and lower-cased, is "debug".
bool VerboseRequestLog();

// Formats the line "%s | %s | %s | %-15s | %-6s | %s" (without the newline).
std::string FormatRequestLine(bool terminal, bool color, const std::string& time_text, int status, long long latency_ns,
                              const std::string& client, const std::string& method, const std::string& path);

// The request log's lines are buffered and written in batches by a thread of
// their own. WriteRequestLine queues text (whole lines); FlushRequestLog
// writes everything queued so far before it returns (also run at exit).
void WriteRequestLine(std::string_view line);
void FlushRequestLog();

httpx::HandlerFunc RequestLogger();

}  // namespace logger
