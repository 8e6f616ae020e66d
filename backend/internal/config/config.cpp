/*
 * Keeps a process-wide layered settings store and builds the typed Config from it. GetString looks
 * a key up in the forced values, then the process environment, then the values read from the .env
 * file, then the built-in defaults; GetInt and GetBool convert that text. Load fills the file and
 * forced layers (parsing the file with ParseDotenv), reads every Config field, sets the process
 * time zone, validates and exports the token secrets. Engine and Exam read the same store, so they
 * see file values only after a Load, and they keep their struct defaults when a value fails
 * parsing or its sign check.
 */
#include "internal/config/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#ifndef ZV_BUILD_MODE
#define ZV_BUILD_MODE "production"
#endif

namespace config {

const char* BuildMode() { return ZV_BUILD_MODE; }

namespace {

struct Store {
  std::mutex mu;
  std::map<std::string, std::string, std::less<>> forced;
  std::map<std::string, std::string, std::less<>> file;
  std::map<std::string, std::string, std::less<>> defaults;
  bool file_read = false;  // the last Load read its .env file
};

Store& TheStore() {
  // A function-local static is constructed once, on first use, with thread-safe initialisation, so
  // every caller shares one store.
  static Store s;
  return s;
}

// Characters are cast to unsigned char because passing a negative char to isspace is undefined.
std::string TrimSpace(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

std::string Upper(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::toupper(c); });
  return out;
}

const std::map<std::string, std::string, std::less<>>& Defaults() {
  // The lowest layer; its values are text and go through the same getters and parsers as the other
  // layers.
  static const std::map<std::string, std::string, std::less<>> d = {
      {"SERVER_PORT", "8080"},
      {"APP_ENV", "production"},
      {"APP_DEBUG", "false"},
      {"DB_HOST", "localhost"},
      {"DB_PORT", "5432"},
      {"DB_SSLMODE", "disable"},
      {"DB_TIMEZONE", "Asia/Jakarta"},
      {"DB_MAX_OPEN_CONNS", "25"},
      {"DB_MAX_IDLE_CONNS", "10"},
      {"DB_CONN_MAX_LIFETIME", "5m"},
      {"JWT_EXPIRY_HOURS", "24"},
      {"JWT_STUDENT_EXPIRY_HOURS", "12"},
      {"CORS_ORIGINS", "http://localhost:5173"},
      {"UPLOAD_DIR", "./uploads"},
      {"MAX_UPLOAD_SIZE_MB", "512"},
      {"LOG_LEVEL", "info"},
      {"LOG_OUTPUT", "stdout"},
      // Engine settings of this implementation.
      {"HTTP_IO_THREADS", "0"},
      {"HTTP_WORKER_THREADS", "0"},
      {"HTTP_MAX_BODY_MB", "1024"},
      {"HTTP_MAX_JSON_KB", "1024"},
      {"HTTP_MAX_LARGE_BODIES", "8"},
      {"HTTP_BODY_BUDGET_MB", "1024"},
      {"HTTP_MIN_UPLOAD_KBPS", "16"},
      {"HTTP_MIN_DOWNLOAD_KBPS", "4"},
      {"HTTP_HEADER_TIMEOUT", "10s"},
      {"HTTP_BODY_TIMEOUT", "10s"},
      {"HTTP_IDLE_TIMEOUT", "75s"},
      {"HTTP_MAX_CONNS_PER_IP", "15000"},
      {"HTTP_MAX_NEW_CONNS_PER_IP", "1000"},
      {"SPEEDTEST_MAX_UPLOAD_MB", "64"},
      {"MAX_PACKAGE_UPLOAD_MB", "16384"},
  };
  return d;
}

// Whole number or 0, like a lenient integer cast.
int ToInt(const std::string& s) {
  // Accepts only an optional sign followed by digits after trimming. Examples: " +7 " gives 7,
  // "4.5", "-" and "" give 0, and a number too large for int makes stoi throw, which also gives 0.
  std::string t = TrimSpace(s);
  if (t.empty()) return 0;
  std::size_t i = 0;
  if (t[0] == '-' || t[0] == '+') i = 1;
  if (i == t.size()) return 0;
  for (std::size_t k = i; k < t.size(); ++k) {
    if (!std::isdigit(static_cast<unsigned char>(t[k]))) return 0;
  }
  try {
    return std::stoi(t);
  } catch (...) {
    return 0;
  }
}

bool ZoneExists(const std::string& name) {
  // Absolute names and any ".." are refused, so the path stays under the zoneinfo folder. stat
  // follows links, so a link to a regular zone file counts.
  if (name.empty() || name.front() == '/' || name.find("..") != std::string::npos) return false;
  struct stat st {};
  std::string path = "/usr/share/zoneinfo/" + name;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The whole file, or nullopt when it cannot be opened or read to its end
// (missing, no permission, a folder, a read error).
std::optional<std::string> ReadWholeFile(const std::string& path) {
  // O_CLOEXEC keeps the descriptor from being inherited by programs this process later executes.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out;
  char buf[16384];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof(buf));
    // A read interrupted by a signal is retried rather than treated as a failure.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace

// Sums number-and-unit pairs, each number allowed one dot. Trace "1h30m": 1 × 3600e9 + 30 × 60e9 =
// 5.4e12 ns. ".5s" gives 0.5e9. A number without a unit, such as "10", gives nullopt, as does "."
// alone.
std::optional<std::chrono::nanoseconds> ParseDuration(std::string_view text) {
  std::string_view s = text;
  if (s.empty()) return std::nullopt;
  bool neg = false;
  if (s.front() == '-' || s.front() == '+') {
    neg = s.front() == '-';
    s.remove_prefix(1);
  }
  // A bare "0", with or without sign, is the only form accepted without a unit.
  if (s == "0") return std::chrono::nanoseconds(0);
  if (s.empty()) return std::nullopt;
  long double total = 0;
  while (!s.empty()) {
    std::size_t i = 0;
    std::string number;
    bool digits = false;
    while (i < s.size() && (std::isdigit(static_cast<unsigned char>(s[i])) || s[i] == '.')) {
      if (s[i] != '.') digits = true;
      number.push_back(s[i]);
      ++i;
    }
    if (!digits || std::count(number.begin(), number.end(), '.') > 1) return std::nullopt;
    std::size_t u = i;
    while (u < s.size() && !std::isdigit(static_cast<unsigned char>(s[u])) && s[u] != '.') ++u;
    std::string_view unit = s.substr(i, u - i);
    long double scale;
    if (unit == "ns")
      scale = 1;
    else if (unit == "us" || unit == "\xC2\xB5s" || unit == "\xCE\xBCs")
      scale = 1e3L;
    else if (unit == "ms")
      scale = 1e6L;
    else if (unit == "s")
      scale = 1e9L;
    else if (unit == "m")
      scale = 60e9L;
    else if (unit == "h")
      scale = 3600e9L;
    else
      return std::nullopt;
    total += std::stold(number) * scale;
    s.remove_prefix(u);
  }
  // Totals above 9.2e18 ns are refused, so that llround's result fits in long long.
  if (total > 9.2e18L) return std::nullopt;
  auto ns = static_cast<long long>(std::llround(total));
  return std::chrono::nanoseconds(neg ? -ns : ns);
}

// Reads line by line; blank lines, "#" lines and lines without '=' are skipped, and keys are
// uppercased. Duplicate keys are all returned in order, and Load's assignment lets the last one
// win.
std::vector<std::pair<std::string, std::string>> ParseDotenv(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  std::istringstream in{std::string(text)};
  std::string line;
  while (std::getline(in, line)) {
    std::string t = TrimSpace(line);
    if (t.empty() || t[0] == '#') continue;
    if (t.rfind("export ", 0) == 0) t = TrimSpace(t.substr(7));
    auto eq = t.find('=');
    if (eq == std::string::npos) continue;
    std::string key = TrimSpace(t.substr(0, eq));
    std::string value = TrimSpace(t.substr(eq + 1));
    // Only matching outer quotes are stripped. In double quotes a backslash escapes the next
    // character, and \n becomes a newline, so "a\"b" gives a"b. Single-quoted text stays literal.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      char q = value.front();
      value = value.substr(1, value.size() - 2);
      if (q == '"') {
        std::string unescaped;
        for (std::size_t i = 0; i < value.size(); ++i) {
          if (value[i] == '\\' && i + 1 < value.size()) {
            char n = value[++i];
            unescaped.push_back(n == 'n' ? '\n' : n);
          } else {
            unescaped.push_back(value[i]);
          }
        }
        value = unescaped;
      }
    } else {
      // An unquoted value ends at " #" (inline comment).
      auto hash = value.find(" #");
      // Only " #" starts a comment, so an unquoted a#b keeps its hash.
      if (hash != std::string::npos) value = TrimSpace(value.substr(0, hash));
    }
    if (!key.empty()) out.emplace_back(Upper(key), value);
  }
  return out;
}

// The store lock is released around getenv and taken again. An environment value must be non-empty
// to count, while a file entry that is found is returned as it is, even when empty.
std::string GetString(std::string_view key) {
  auto& s = TheStore();
  std::string k = Upper(key);
  {
    std::lock_guard lock(s.mu);
    if (auto it = s.forced.find(k); it != s.forced.end()) return it->second;
  }
  if (const char* env = std::getenv(k.c_str()); env && *env) return env;
  std::lock_guard lock(s.mu);
  if (auto it = s.file.find(k); it != s.file.end()) return it->second;
  if (auto it = Defaults().find(k); it != Defaults().end()) return it->second;
  return "";
}

int GetInt(std::string_view key) { return ToInt(GetString(key)); }

bool GetBool(std::string_view key) {
  std::string v = TrimSpace(GetString(key));
  std::transform(v.begin(), v.end(), v.begin(), [](unsigned char c) { return std::tolower(c); });
  // After trimming and lowercasing, only "1", "t" and "true" are true; "yes", "on" and unreadable
  // text are false.
  return v == "1" || v == "t" || v == "true";
}

void ResetStoreForTest() {
  auto& s = TheStore();
  std::lock_guard lock(s.mu);
  s.forced.clear();
  s.file.clear();
  s.file_read = false;
}

bool EnvFileRead() {
  auto& s = TheStore();
  std::lock_guard lock(s.mu);
  return s.file_read;
}

std::string DBConfig::DSN() const {
  return "host=" + Host + " port=" + Port + " user=" + User + " password=" + Pass + " dbname=" + Name +
         " sslmode=" + SSLMode + " TimeZone=" + Timezone;
}

// Rules are checked in a fixed order, so only the first missing setting is reported.
std::optional<std::string> Config::validate() const {
  if (DB.Name.empty()) return std::string("DB_NAME is required");
  if (DB.User.empty()) return std::string("DB_USER is required");
  if (JWT.Secret.empty()) return std::string("JWT_SECRET is required");
  if (JWT.StudentSecret.empty()) return std::string("JWT_STUDENT_SECRET is required");
  return std::nullopt;
}

// The file and forced layers are cleared first, so a second Load keeps nothing from an earlier
// file. A missing file is not an error; it only leaves file_read false.
Config Load(const std::string& env_file) {
  auto& s = TheStore();
  {
    std::lock_guard lock(s.mu);
    s.file.clear();
    s.forced.clear();
    s.file_read = false;
    if (auto text = ReadWholeFile(env_file)) {
      for (auto& [k, v] : ParseDotenv(*text)) s.file[k] = v;
      s.file_read = true;
    }
    // Forced values outrank the environment and the file, so a production build always runs with
    // APP_ENV production and debug off.
    if (std::string(BuildMode()) == "production") {
      s.forced["APP_ENV"] = "production";
      s.forced["APP_DEBUG"] = "false";
    }
  }

  Config c;
  c.Server.Port = GetString("SERVER_PORT");
  // SERVER_PORT has a default, so PORT is consulted only when the file sets SERVER_PORT to empty.
  // Example: "SERVER_PORT=" in the file and PORT=3000 in the environment give 3000.
  if (c.Server.Port.empty()) c.Server.Port = GetString("PORT");
  if (c.Server.Port.empty()) c.Server.Port = "8080";
  c.Server.Env = GetString("APP_ENV");
  c.Server.Debug = GetBool("APP_DEBUG");

  c.DB.Host = GetString("DB_HOST");
  c.DB.Port = GetString("DB_PORT");
  c.DB.Name = GetString("DB_NAME");
  c.DB.User = GetString("DB_USER");
  c.DB.Pass = GetString("DB_PASS");
  if (c.DB.Pass.empty()) c.DB.Pass = GetString("DB_PASSWORD");
  c.DB.SSLMode = GetString("DB_SSLMODE");
  c.DB.Timezone = GetString("DB_TIMEZONE");
  c.DB.MaxOpenConns = GetInt("DB_MAX_OPEN_CONNS");
  c.DB.MaxIdleConns = GetInt("DB_MAX_IDLE_CONNS");
  // Only unparseable text falls back to five minutes; a negative parsed value is kept.
  c.DB.ConnMaxLifetime = ParseDuration(GetString("DB_CONN_MAX_LIFETIME")).value_or(std::chrono::minutes(5));

  c.JWT.Secret = GetString("JWT_SECRET");
  c.JWT.ExpiryHours = GetInt("JWT_EXPIRY_HOURS");
  c.JWT.StudentSecret = GetString("JWT_STUDENT_SECRET");
  c.JWT.StudentExpiryHours = GetInt("JWT_STUDENT_EXPIRY_HOURS");

  // Splits on commas and trims each piece; empty pieces are kept, so "a, b," gives "a", "b" and
  // "".
  std::string origins = GetString("CORS_ORIGINS");
  std::size_t pos = 0;
  while (true) {
    auto comma = origins.find(',', pos);
    c.CORS.Origins.push_back(
        TrimSpace(origins.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos)));
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }

  c.Upload.Dir = GetString("UPLOAD_DIR");
  c.Upload.MaxSizeMB = GetInt("MAX_UPLOAD_SIZE_MB");
  c.Log.Level = GetString("LOG_LEVEL");
  c.Log.Output = GetString("LOG_OUTPUT");
  c.Log.FilePath = GetString("LOG_FILE_PATH");

  // The configured zone becomes the process's local zone when the zone
  // database knows it; otherwise the system's zone stays, silently. It is set
  // before the check, so that a configuration error is also printed with the
  // configured zone's time.
  if (ZoneExists(c.DB.Timezone)) {
    ::setenv("TZ", c.DB.Timezone.c_str(), 1);
    ::tzset();
  }

  // Secrets reach the environment only after validation passes, so a failed Load leaves them unset
  // there.
  if (auto err = c.validate()) throw ConfigError(*err);

  ::setenv("JWT_SECRET", c.JWT.Secret.c_str(), 1);
  ::setenv("JWT_STUDENT_SECRET", c.JWT.StudentSecret.c_str(), 1);
  return c;
}

EngineSettings Engine() {
  EngineSettings e;
  e.io_threads = GetInt("HTTP_IO_THREADS");
  if (e.io_threads <= 0) {
    // Half the cores, 2 to 4: at 10,000 students two io threads, busy with
    // thousands of syncs a second, were slow to take the arriving students'
    // new connections (logins waited 200 ms and more at the arrival's end).
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    // Example: 8 cores gives 4 threads, 2 cores gives 2, and a hardware_concurrency of 0 also
    // gives 2.
    e.io_threads = std::clamp(cores / 2, 2, 4);
  }
  int workers = GetInt("HTTP_WORKER_THREADS");
  if (workers <= 0) {
    workers = std::max(8, 4 * static_cast<int>(std::thread::hardware_concurrency()));
    // Sized with the connection pool: a worker never waits for a connection,
    // and every connection the pool opens keeps being reused.
    const int max_open = GetInt("DB_MAX_OPEN_CONNS");
    // Example: 4 cores gives max(8, 16) = 16, and a DB_MAX_OPEN_CONNS of 25 keeps 16. A max_open
    // of 1 still yields 2 workers.
    if (max_open > 0) workers = std::max(2, std::min(workers, max_open));
  }
  e.worker_threads = workers;
  int mb = GetInt("HTTP_MAX_BODY_MB");
  if (mb <= 0) mb = 1024;
  // Multiplying in 64 bits keeps large sizes from overflowing int; 1024 MB becomes 1073741824
  // bytes.
  e.max_body_bytes = static_cast<std::uint64_t>(mb) * 1024 * 1024;
  int package_mb = GetInt("MAX_PACKAGE_UPLOAD_MB");
  if (package_mb <= 0) package_mb = 16384;
  e.max_package_upload_bytes = static_cast<std::uint64_t>(package_mb) * 1024 * 1024;
  // Unparseable or negative durations keep the struct default. Zero is accepted for the header and
  // idle timeouts but not for the body timeout.
  if (auto d = ParseDuration(GetString("HTTP_HEADER_TIMEOUT")); d && d->count() >= 0)
    e.header_timeout = std::chrono::duration_cast<std::chrono::milliseconds>(*d);
  if (auto d = ParseDuration(GetString("HTTP_IDLE_TIMEOUT")); d && d->count() >= 0)
    e.idle_timeout = std::chrono::duration_cast<std::chrono::milliseconds>(*d);
  if (auto d = ParseDuration(GetString("HTTP_BODY_TIMEOUT")); d && d->count() > 0)
    e.body_timeout = std::max(std::chrono::milliseconds(1), std::chrono::duration_cast<std::chrono::milliseconds>(*d));
  // The second lookup keeps an explicitly empty value from setting a cap of 0. Text that is not a
  // whole number still reads as 0 through GetInt.
  if (const int n = GetInt("HTTP_MAX_CONNS_PER_IP"); n >= 0 && !GetString("HTTP_MAX_CONNS_PER_IP").empty())
    e.max_connections_per_address = static_cast<std::size_t>(n);
  if (const int n = GetInt("HTTP_MAX_NEW_CONNS_PER_IP"); n >= 0 && !GetString("HTTP_MAX_NEW_CONNS_PER_IP").empty())
    e.max_new_connections_per_address = static_cast<std::size_t>(n);
  return e;
}

ExamSettings Exam() {
  ExamSettings e;
  // Flush interval and deadline sweep must be positive; grace and stop window may be zero.
  if (auto d = ParseDuration(GetString("EXAM_FLUSH_INTERVAL")); d && d->count() > 0) e.flush_interval = *d;
  if (auto d = ParseDuration(GetString("EXAM_DEADLINE_GRACE")); d && d->count() >= 0) e.deadline_grace = *d;
  if (int n = GetInt("EXAM_SCORING_WORKERS"); n > 0) e.scoring_workers = n;
  if (auto d = ParseDuration(GetString("EXAM_STOP_LATE_WINDOW")); d && d->count() >= 0) e.stop_late_window = *d;
  if (auto d = ParseDuration(GetString("EXAM_DEADLINE_SWEEP")); d && d->count() > 0) e.deadline_sweep = *d;
  e.secret = GetString("EXAM_SECRET");
  return e;
}

// The zone the database session should use: the configured one when it
// exists, else the process's own (so both keep the same local time).
std::string EffectiveTimezone(const std::string& configured) {
  if (ZoneExists(configured)) return configured;
  if (const char* tz = std::getenv("TZ"); tz && ZoneExists(tz)) return tz;
  std::ifstream f("/etc/timezone");
  std::string line;
  if (f && std::getline(f, line) && ZoneExists(TrimSpace(line))) return TrimSpace(line);
  char buf[512];
  // readlink does not terminate the buffer, so the string is built from the returned length. A
  // target ending in "zoneinfo/UTC" yields "UTC".
  ssize_t n = ::readlink("/etc/localtime", buf, sizeof(buf) - 1);
  if (n > 0) {
    std::string target(buf, static_cast<std::size_t>(n));
    auto at = target.find("zoneinfo/");
    if (at != std::string::npos && ZoneExists(target.substr(at + 9))) return target.substr(at + 9);
  }
  return "";
}

}  // namespace config
