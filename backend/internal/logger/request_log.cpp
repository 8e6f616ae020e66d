/*
 * Logs HTTP requests: RequestLogger times each request around the rest of the chain, decides from
 * status, method and path whether it is worth a line, formats "time | status | latency | client |
 * method | path", and queues it. Queued lines sit in one shared buffer that a single detached
 * thread, started by the first line, writes every 50 ms or as soon as 64 KiB wait; FlushRequestLog
 * and an exit hook write the rest. Deferred answers are logged from their finish callback, and a
 * request's collected errors also go to the structured logger.
 */
#include "internal/logger/request_log.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/config/config.h"
#include "internal/logger/console.h"
#include "internal/logger/structured.h"

namespace logger {

namespace {

bool StartsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool EndsWith(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

std::string ClockTime() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  char buf[16];
  std::strftime(buf, sizeof(buf), "%H:%M:%S", &tm);
  return buf;
}

// Request lines wait here and are written in batches by one thread (every
// 50 ms, or at once when 64 KiB are waiting), so a request's thread never
// makes a write call for its line. FlushRequestLog writes what waits.
class LineBuffer {
 public:
  // Created on first use and registered with atexit at the same moment, so lines still waiting at
  // normal exit are written.
  static LineBuffer& Get() {
    static LineBuffer* b = [] {
      auto* made = new LineBuffer();  // never destroyed: lines may come until the very end
      std::atexit([] { LineBuffer::Get().Flush(); });
      return made;
    }();
    return *b;
  }

  void Append(std::string_view text) {
    std::lock_guard lock(mu_);
    pending_.append(text);
    if (!started_) {
      started_ = true;
      // The writer thread starts lazily with the first line and is detached; it runs for the life
      // of the process.
      std::thread([this] { Loop(); }).detach();
    }
    // Below 64 KiB nobody is woken; the loop's 50 ms timeout picks the lines up.
    if (pending_.size() >= kBatchBytes) cv_.notify_one();
  }

  void Flush() {
    // write_mu_ is taken before the swap, so a batch taken earlier is always written before one
    // taken later and two flushers never interleave their output.
    std::lock_guard write(write_mu_);
    std::string batch;
    {
      std::lock_guard lock(mu_);
      // Swapping under mu_ keeps that lock short: writers to Append never wait on the console
      // write.
      batch.swap(pending_);
    }
    if (!batch.empty()) WriteRaw(batch);
  }

 private:
  static constexpr std::size_t kBatchBytes = 64 * 1024;

  void Loop() {
    while (true) {
      {
        std::unique_lock lock(mu_);
        // Returns on the 50 ms timeout or when 64 KiB wait; Flush runs in both cases and does
        // nothing when the buffer is empty.
        cv_.wait_for(lock, std::chrono::milliseconds(50), [this] { return pending_.size() >= kBatchBytes; });
      }
      Flush();
    }
  }

  std::mutex mu_;        // guards pending_
  // Held across the console write so concurrent Flush calls cannot reorder batches.
  std::mutex write_mu_;  // batches go out whole and in order
  std::condition_variable cv_;
  std::string pending_;
  bool started_ = false;
};

}  // namespace

void WriteRequestLine(std::string_view line) { LineBuffer::Get().Append(line); }

void FlushRequestLog() { LineBuffer::Get().Flush(); }

bool isStaticAsset(std::string_view path) {
  if (StartsWith(path, "/assets/") || StartsWith(path, "/uploads/") || StartsWith(path, "/storage/")) return true;
  if (path == "/favicon.ico" || path == "/robots.txt" || path == "/") return true;
  auto dot = path.find_last_of('.');
  if (dot == std::string_view::npos) return false;
  auto sep = path.find_last_of("/\\");
  // A dot before the last separator belongs to a folder: in "/v1.2/list" the dot is at 3 and the
  // slash at 5, so there is no extension.
  if (sep != std::string_view::npos && sep > dot) return false;
  std::string ext(path.substr(dot));
  // Extensions compare case-insensitively: "/LOGO.PNG" counts as an asset.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  static const char* const kExts[] = {".js",  ".css",  ".png",   ".jpg", ".jpeg", ".gif", ".svg",
                                      ".ico", ".woff", ".woff2", ".ttf", ".eot",  ".map", ".webp"};
  for (const char* e : kExts) {
    if (ext == e) return true;
  }
  return false;
}

bool isTelemetryEndpoint(std::string_view path) {
  return EndsWith(path, "/sync") || EndsWith(path, "/heartbeat") || StartsWith(path, "/api/admin/monitoring/") ||
         StartsWith(path, "/api/public/settings");
}

bool VerboseRequestLog() {
  std::string mode = config::BuildMode();
  auto b = mode.find_first_not_of(" \t\r\n");
  auto e = mode.find_last_not_of(" \t\r\n");
  // Trims whitespace from both ends, so " Debug\n" becomes "Debug" and then "debug".
  mode = b == std::string::npos ? "" : mode.substr(b, e - b + 1);
  std::transform(mode.begin(), mode.end(), mode.begin(), [](unsigned char c) { return std::tolower(c); });
  return mode == "debug";
}

std::string FormatRequestLine(bool terminal, bool color, const std::string& time_text, int status, long long latency_ns,
                              const std::string& client, const std::string& method, const std::string& path) {
  char status_text[16];
  // %3d right-aligns the status in three columns before any colour codes are wrapped around it.
  std::snprintf(status_text, sizeof(status_text), "%3d", status);
  std::string st = status_text;
  if (terminal && color) {
    // ANSI colours by class: 5xx bold red, 4xx yellow, 3xx cyan, anything lower green.
    const char* code = status >= 500   ? "\033[1;31m"
                       : status >= 400 ? "\033[33m"
                       : status >= 300 ? "\033[36m"
                                       : "\033[32m";
    st = std::string(code) + st + "\033[0m";
  }
  std::string latency = FormatDuration(latency_ns);
  // Right-align in 10 columns, counting characters rather than bytes (µ is two bytes).
  std::size_t chars = 0;
  for (unsigned char ch : latency) chars += (ch & 0xC0) != 0x80;
  // "12.5µs" is 6 characters in 7 bytes, so 4 spaces are inserted in front.
  if (chars < 10) latency.insert(0, 10 - chars, ' ');
  char tail[512];
  std::snprintf(tail, sizeof(tail), "%-15s | %-6s | ", client.c_str(), method.c_str());
  // The path is appended outside snprintf, so its length is not limited by the 512-byte buffer.
  return time_text + " | " + st + " | " + latency + " | " + tail + path;
}

namespace {

// The time text of a line, worked out once a second per thread: "15:04:05" on
// a terminal, "2006-01-02 15:04:05" otherwise.
const std::string& LineTime(bool terminal) {
  // Per-thread cache: the time text is rebuilt only when the second changes or the terminal flag
  // differs from the last call.
  thread_local std::time_t last = -1;
  thread_local bool last_terminal = false;
  thread_local std::string text;
  const std::time_t now = std::time(nullptr);
  if (now != last || terminal != last_terminal) {
    last = now;
    last_terminal = terminal;
    text = terminal ? ClockTime() : Timestamp();
  }
  // The reference points at this thread's cached text and stays valid until the same thread calls
  // again.
  return text;
}

}  // namespace

httpx::HandlerFunc RequestLogger() {
  // Computed once, when the middleware is built, rather than per request.
  const bool verbose = VerboseRequestLog();
  // Where standard output goes does not change while the server runs.
  const bool terminal = IsTerminal();
  const bool color = ColorEnabled();
  return [verbose, terminal, color](httpx::Context& c) {
    // Taken before Next, so the latency covers every handler after this middleware.
    auto start = std::chrono::steady_clock::now();
    c.Next();
    auto quiet = [verbose](int status, const std::string& method, const std::string& path) {
      // Successful static assets are always quiet; otherwise, outside debug mode, successful GET
      // and HEAD requests and telemetry calls are quiet. Any status of 400 or more is always
      // logged.
      if (status < 400 && isStaticAsset(path)) return true;
      return !verbose && status < 400 && (method == "GET" || method == "HEAD" || isTelemetryEndpoint(path));
    };
    auto log = [terminal, color, start](int status, const std::string& method, const std::string& path,
                                        const std::string& client, const std::vector<std::string>& errors) {
      long long ns =
          std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
      std::string line = FormatRequestLine(terminal, color, LineTime(terminal), status, ns, client, method, path);
      line.push_back('\n');
      WriteRequestLine(line);
      if (!errors.empty()) {
        std::string joined;
        for (std::size_t i = 0; i < errors.size(); ++i) {
          if (i) joined += "\n";
          // Errors are numbered with two digits up to 9: index 0 gives "Error #01", index 9 gives
          // "Error #10".
          joined += "Error #" + std::string(i < 9 ? "0" : "") + std::to_string(i + 1) + ": " + errors[i];
        }
        Error("HTTP Internal Error", {{"errors", joined}});
      }
    };
    if (const auto& later = c.Deferral()) {
      // Answered after the handler returned: logged when the answer ended.
      later->OnFinish([quiet, log, method = c.req.method, path = c.req.path, client = c.req.ClientIP()](int status) {
        if (!quiet(status, method, path)) log(status, method, path, client, {});
      });
      return;
    }
    if (!quiet(c.res.status, c.req.method, c.req.path))
      log(c.res.status, c.req.method, c.req.path, c.req.ClientIP(), c.errors);
  };
}

}  // namespace logger
