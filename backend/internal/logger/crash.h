#pragma once
// The crash log: framed reports of caught panics (exceptions that escaped a
// request or the entry point) in storage/logs/crash.log under the working
// folder. Every function that touches the file holds the crash-log lock.

#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace logger {

inline constexpr const char* kCrashLogDir = "storage/logs";
inline constexpr const char* kCrashLogPath = "storage/logs/crash.log";
inline constexpr const char* kNoCrashText = "Belum ada catatan crash (Sistem berjalan normal dan sehat).";

// Context lines of a crash record, written in the order given.
using CrashContext = std::vector<std::pair<std::string, std::string>>;

// Appends one crash record, then tells the console and the structured logger.
// Never fails: when the crash log cannot be opened nothing is written and
// nothing is reported.
void LogCrash(std::string_view source, std::string_view panic_value, const CrashContext& context = {});

struct CrashLogRead {
  std::string text;
  std::string error;  // empty on success
};
// The last min(max_bytes, size) bytes of the crash log, cut at a byte position.
// A missing or empty file gives kNoCrashText.
CrashLogRead GetRecentCrashLogs(std::uint64_t max_bytes);

// Empties the crash log (creating its folder and the file when missing).
// Returns "" on success, else the error text.
std::string ClearCrashLogs();

// The absolute path of the crash log, or the relative one when the working
// folder cannot be determined.
std::string GetCrashLogPath();

// Creates storage/logs (rwxr-xr-x) when missing. Returns false on failure.
bool ensureLogDir();

// The crash-log lock. A rotation pass that rotates the crash log takes it
// after its own rotation lock; LogCrash never takes the rotation lock.
std::mutex& CrashLogMutex();

// Pieces of the record, exposed for tests.
// "2026-03-05 07:08:09 WIB" in the process's local zone.
std::string CrashTimestamp(std::time_t t);
// The stack of the calling thread as glibc renders it, one frame per line.
std::string CurrentStackTrace(int skip_frames = 0);
std::string FormatCrashRecord(std::string_view timestamp, std::string_view source, std::string_view panic_value,
                              const CrashContext& context, std::string_view stack);

}  // namespace logger
