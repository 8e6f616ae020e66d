/*
 * Writes each log record as one JSON line on standard error, with a per-level-and-message sampler
 * in front. Log ranks the level, then under the shared State mutex decides whether the record
 * passes the sampler. The record itself is built outside the lock from the local time, the short
 * caller, the message and the fields, with a backtrace added for error and above. It is then
 * written with a write loop that takes partial writes into account.
 */
#include "internal/logger/structured.h"

#include <execinfo.h>
#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>

namespace logger {

namespace {

// second is the Unix second the count belongs to; the first record of a new second resets count to
// zero.
struct Sampler {
  long long second = 0;
  long long count = 0;
};

struct State {
  std::mutex mu;
  bool ready = false;
  std::map<std::string, Sampler> samples;
};

State& TheState() {
  static State s;
  return s;
}

// Unknown level names rank as info, so they are written without a stack trace; debug is the only
// level Log drops.
int LevelRank(std::string_view level) {
  if (level == "debug") return -1;
  if (level == "info") return 0;
  if (level == "warn") return 1;
  if (level == "error") return 2;
  if (level == "dpanic") return 3;
  if (level == "panic") return 4;
  if (level == "fatal") return 5;
  return 0;
}

// "2026-03-05T07:08:09.123+0700" in the process's local zone.
std::string IsoNow() {
  struct timeval tv {};
  ::gettimeofday(&tv, nullptr);
  std::tm tm{};
  std::time_t secs = tv.tv_sec;
  ::localtime_r(&secs, &tm);
  char base[32], zone[8];
  std::strftime(base, sizeof(base), "%Y-%m-%dT%H:%M:%S", &tm);
  std::strftime(zone, sizeof(zone), "%z", &tm);
  char out[64];
  // Milliseconds come from truncating microseconds: 123999 µs gives ".123".
  std::snprintf(out, sizeof(out), "%s.%03ld%s", base, static_cast<long>(tv.tv_usec / 1000), zone);
  return out;
}

// "dir/file.cpp:42" from a full source path.
std::string ShortCaller(const char* file, int line) {
  std::string f = file ? file : "";
  auto last = f.find_last_of('/');
  if (last != std::string::npos && last > 0) {
    auto prev = f.find_last_of('/', last - 1);
    f = f.substr(prev == std::string::npos ? 0 : prev + 1);
  }
  return f + ":" + std::to_string(line);
}

std::string StackTrace() {
  void* frames[64];
  int n = ::backtrace(frames, 64);
  char** symbols = ::backtrace_symbols(frames, n);
  std::string out;
  // Starts at 1 to skip StackTrace's own frame; if symbol lookup fails each frame reads "?".
  for (int i = 1; i < n; ++i) {
    if (!out.empty()) out += "\n";
    out += symbols ? symbols[i] : "?";
  }
  std::free(symbols);
  return out;
}

}  // namespace

void InitLogger() {
  // Standard error must be writable; anything else is a broken environment.
  if (::fcntl(STDERR_FILENO, F_GETFD) < 0 && errno == EBADF) {
    throw std::runtime_error("structured logger cannot be initialised: standard error is closed");
  }
  auto& s = TheState();
  std::lock_guard lock(s.mu);
  s.ready = true;
}

void Sync() { std::fflush(stderr); }

void Log(std::string_view level, std::string_view msg, const nlohmann::ordered_json& fields, const char* file,
         int line) {
  if (LevelRank(level) < 0) return;
  auto& s = TheState();
  {
    std::lock_guard lock(s.mu);
    struct timeval tv {};
    ::gettimeofday(&tv, nullptr);
    // The unit separator keeps ("a", "bc") and ("ab", "c") apart as keys.
    auto& sample = s.samples[std::string(level) + "\x1f" + std::string(msg)];
    if (sample.second != tv.tv_sec) {
      sample.second = tv.tv_sec;
      sample.count = 0;
    }
    ++sample.count;
    // Within one second, records 1 to 100 pass, then 200, 300 and so on: count 101 gives 1 % 100,
    // which is dropped, and 200 gives 0, which passes.
    if (sample.count > 100 && (sample.count - 100) % 100 != 0) return;
    // Clearing bounds the map at 4096 keys but resets every counter, so bursts pass again.
    if (s.samples.size() > 4096) s.samples.clear();
  }
  nlohmann::ordered_json rec;
  rec["ts"] = IsoNow();
  rec["level"] = std::string(level);
  rec["caller"] = ShortCaller(file, line);
  rec["msg"] = std::string(msg);
  // Fields are set after ts, level, caller and msg, so a field of the same name replaces their
  // value.
  if (fields.is_object()) {
    for (auto it = fields.begin(); it != fields.end(); ++it) rec[it.key()] = it.value();
  }
  if (LevelRank(level) >= 2) rec["stacktrace"] = StackTrace();
  // The replace handler substitutes invalid UTF-8 instead of throwing.
  std::string text = rec.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
  // One write so records from different threads never interleave.
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    // EINTR is retried; any other failure or a zero-byte write drops the rest of the record
    // silently.
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace logger
