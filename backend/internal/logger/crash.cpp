/*
 * Keeps the crash log: LogCrash builds one framed record (local time with zone, source, message,
 * context lines padded to 13 characters, and the calling thread's demangled stack), appends it
 * with one loop of writes, then prints a short console notice and sends a structured error.
 * GetRecentCrashLogs reads the file's tail, ClearCrashLogs truncates it, and GetCrashLogPath
 * resolves it against the working folder. All three file-touching calls run under CrashLogMutex,
 * which a rotation pass also takes, so a record is never appended while the file is being copied
 * or truncated.
 */
#include "internal/logger/crash.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "internal/logger/console.h"
#include "internal/logger/structured.h"

namespace logger {

namespace {

// "open storage/logs/crash.log: permission denied": the operation, the path
// and the system's reason, as an administrator reads it on the crash-log page.
std::string PathError(std::string_view op, std::string_view path, int err) {
  // strerror's text is lower-cased at its first letter only, so a reason beginning with a capital
  // letter begins with the small letter instead and the rest of the text is kept as the system
  // gave it.
  std::string reason = std::strerror(err);
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z') reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  return std::string(op) + " " + std::string(path) + ": " + reason;
}

// Loops because write may take only part of the data; an EINTR failure retries, and any other
// failure or a zero-byte write returns false.
bool WriteFully(int fd, std::string_view data) {
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

// Width of a text in characters (UTF-8 code points), for "%-13s".
std::size_t Utf8Length(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char ch : s) {
    // Counts every byte that is not a continuation byte (10xxxxxx), so a two-byte character adds
    // one; "Request" gives 7 and is padded with 6 spaces.
    if ((ch & 0xC0) != 0x80) ++n;
  }
  return n;
}

// "binary(_ZN3foo3barEv+0x1a) [0x55d0c2]" -> "binary(foo::bar()+0x1a) [0x55d0c2]".
std::string Demangle(const char* symbol) {
  std::string line = symbol;
  auto open = line.find('(');
  auto plus = line.find('+', open == std::string::npos ? 0 : open);
  // Lines without a "(" or with nothing between "(" and "+" (for example a frame with only an
  // address) are returned unchanged.
  if (open == std::string::npos || plus == std::string::npos || plus <= open + 1) return line;
  std::string mangled = line.substr(open + 1, plus - open - 1);
  int status = 0;
  char* readable = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
  if (status == 0 && readable != nullptr) {
    line = line.substr(0, open + 1) + readable + line.substr(plus);
  }
  // __cxa_demangle allocates with malloc; freeing a null pointer after a failed demangle does
  // nothing.
  std::free(readable);
  return line;
}

}  // namespace

// A function-local static is built on first use, so the lock exists even when a crash is logged
// during static initialisation.
std::mutex& CrashLogMutex() {
  static std::mutex mu;
  return mu;
}

bool ensureLogDir() {
  std::string path;
  std::string_view dir = kCrashLogDir;
  std::size_t start = 0;
  // Creates each prefix in turn: "storage/logs" gives "storage" (slash at 7), then "storage/logs"
  // (start 13 ends the loop), like mkdir -p.
  while (start <= dir.size()) {
    std::size_t slash = dir.find('/', start);
    if (slash == std::string_view::npos) slash = dir.size();
    path = std::string(dir.substr(0, slash));
    if (!path.empty() && ::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return false;
    start = slash + 1;
  }
  struct stat st {};
  // EEXIST is also reported when a plain file has the name, so the final stat confirms a directory
  // really exists.
  return ::stat(kCrashLogDir, &st) == 0 && S_ISDIR(st.st_mode);
}

std::string CrashTimestamp(std::time_t t) {
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof(buf), "%Y-%m-%d %H:%M:%S %Z", &tm);
  return buf;
}

std::string CurrentStackTrace(int skip_frames) {
  void* frames[128];
  int n = ::backtrace(frames, 128);
  char** symbols = ::backtrace_symbols(frames, n);
  std::string out;
  // Frame 0 is this function.
  for (int i = 1 + skip_frames; i < n; ++i) {
    if (!out.empty()) out += '\n';
    out += symbols != nullptr ? Demangle(symbols[i]) : "?";
  }
  // backtrace_symbols returns a single malloc block holding the pointer array and the strings, so
  // one free releases all of them.
  std::free(symbols);
  return out;
}

std::string FormatCrashRecord(std::string_view timestamp, std::string_view source, std::string_view panic_value,
                              const CrashContext& context, std::string_view stack) {
  const std::string rule(80, '=');
  std::string r;
  r += rule + "\n";
  r += "\xF0\x9F\x94\xA5 CRASH / PANIC REPORT [" + std::string(timestamp) + "]\n";
  r += "Source       : " + std::string(source) + "\n";
  r += "Error / Panic: " + std::string(panic_value) + "\n";
  for (const auto& [key, value] : context) {
    std::string padded = key;
    // Pads by character count rather than bytes so multibyte keys still line the colons up under
    // "Error / Panic".
    for (std::size_t w = Utf8Length(key); w < 13; ++w) padded += ' ';
    r += padded + ": " + value + "\n";
  }
  r += std::string(33, '-') + " STACK TRACE " + std::string(33, '-') + "\n";
  r += std::string(stack) + "\n";
  // The blank line after the closing rule separates this record from the next one appended.
  r += rule + "\n\n";
  return r;
}

void LogCrash(std::string_view source, std::string_view panic_value, const CrashContext& context) {
  // The lock is held through the console and structured output as well, so two crashes print their
  // notices one after the other.
  std::lock_guard lock(CrashLogMutex());

  const std::string stamp = CrashTimestamp(std::time(nullptr));
  // Skips LogCrash's own frame so the stack begins at the caller.
  const std::string stack = CurrentStackTrace(1);

  ensureLogDir();
  const std::string record = FormatCrashRecord(stamp, source, panic_value, context, stack);
  int fd = ::open(kCrashLogPath, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  // Without the file there is nothing to point the operator to: the console
  // line would claim a record that does not exist.
  if (fd < 0) return;
  WriteFully(fd, record);
  ::close(fd);

  const bool color = ColorEnabled();
  const std::string bold_red = color ? "\x1b[1;31m" : "";
  const std::string reset = color ? "\x1b[0m" : "";
  std::string out = "\n";
  out += bold_red + "\xF0\x9F\x9A\xA8 [FATAL PANIC CAPTURED] Sumber: " + std::string(source) + reset + "\n";
  out += bold_red + "   Pesan Error: " + std::string(panic_value) + reset + "\n";
  out += "   \xF0\x9F\x93\x81 Detail lengkap telah dicatat ke: " + std::string(kCrashLogPath) + "\n";
  out += "\n";
  // One WriteRaw call for the whole notice keeps its lines together on the console.
  WriteRaw(out);

  Error(
      "FATAL PANIC CAPTURED",
      {{"source", std::string(source)}, {"error", std::string(panic_value)}, {"log_file", std::string(kCrashLogPath)}});
}

CrashLogRead GetRecentCrashLogs(std::uint64_t max_bytes) {
  std::lock_guard lock(CrashLogMutex());
  CrashLogRead result;

  int fd = ::open(kCrashLogPath, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) {
      result.text = kNoCrashText;
    } else {
      result.error = PathError("open", kCrashLogPath, errno);
    }
    return result;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    result.error = PathError("stat", kCrashLogPath, errno);
    ::close(fd);
    return result;
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size == 0) {
    ::close(fd);
    result.text = kNoCrashText;
    return result;
  }
  // Reads only the tail: size 1000 and max_bytes 300 give want 300 and offset 700, so bytes 700 to
  // 999 come back, possibly starting mid-record or mid-character.
  const std::uint64_t want = max_bytes < size ? max_bytes : size;
  const off_t offset = static_cast<off_t>(size - want);
  std::string buf(want, '\0');
  std::uint64_t got = 0;
  while (got < want) {
    // pread at an absolute offset leaves the descriptor position alone and can resume after a
    // short read.
    ssize_t n = ::pread(fd, buf.data() + got, want - got, offset + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result.error = PathError("read", kCrashLogPath, errno);
      ::close(fd);
      return result;
    }
    if (n == 0) break;  // the file shrank under us: return what is there
    got += static_cast<std::uint64_t>(n);
  }
  buf.resize(got);
  ::close(fd);
  result.text = std::move(buf);
  return result;
}

std::string ClearCrashLogs() {
  std::lock_guard lock(CrashLogMutex());
  ensureLogDir();
  // O_TRUNC empties an existing log; O_CREAT makes an empty one when missing, so the page then
  // shows the no-crash text.
  int fd = ::open(kCrashLogPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return PathError("open", kCrashLogPath, errno);
  // A close failure is reported too, since truncation errors may surface only at close.
  if (::close(fd) != 0) return PathError("close", kCrashLogPath, errno);
  return "";
}

std::string GetCrashLogPath() {
  std::error_code ec;
  auto abs = std::filesystem::absolute(kCrashLogPath, ec);
  if (ec) return kCrashLogPath;
  // lexically_normal removes "." and ".." segments without touching the file system.
  return abs.lexically_normal().string();
}

}  // namespace logger
