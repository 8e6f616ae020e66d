#pragma once
// Configuration: a process-wide store (forced value > environment > .env >
// default) and the Config record built from it once at start-up.

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace config {

// Fixed at build time; the delivered build carries "production".
const char* BuildMode();

struct ServerConfig {
  std::string Port;
  std::string Env;
  bool Debug = false;
};

struct DBConfig {
  std::string Host;
  std::string Port;
  std::string Name;
  std::string User;
  std::string Pass;
  std::string SSLMode;
  std::string Timezone;
  int MaxOpenConns = 0;
  int MaxIdleConns = 0;
  std::chrono::nanoseconds ConnMaxLifetime{0};

  // "host=%s port=%s user=%s password=%s dbname=%s sslmode=%s TimeZone=%s".
  std::string DSN() const;
};

struct JWTConfig {
  std::string Secret;
  int ExpiryHours = 0;
  std::string StudentSecret;
  int StudentExpiryHours = 0;
};

struct CORSConfig {
  std::vector<std::string> Origins;
};

struct UploadConfig {
  std::string Dir;
  int MaxSizeMB = 0;
};

struct LogConfig {
  std::string Level;
  std::string Output;
  std::string FilePath;
};

struct Config {
  ServerConfig Server;
  DBConfig DB;
  JWTConfig JWT;
  CORSConfig CORS;
  UploadConfig Upload;
  LogConfig Log;

  // The first failing rule as text, or nullopt when valid.
  std::optional<std::string> validate() const;
};

// Thrown by Load with the validate text.
struct ConfigError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Fills the store from ".env" in the working folder (or env_file when given),
// validates, copies the token secrets into the environment and sets the process
// time zone. Throws ConfigError.
Config Load(const std::string& env_file = ".env");

// Whether the last Load read its .env file (false when the file was missing
// or could not be read).
bool EnvFileRead();

// The store, readable by key after Load. Empty values count as unset.
std::string GetString(std::string_view key);
int GetInt(std::string_view key);  // not a whole number -> 0
bool GetBool(std::string_view key);

// Engine settings that are not part of the record: read straight from the store.
struct EngineSettings {
  int io_threads = 2;                // HTTP_IO_THREADS (unset: half the cores, 2 to 4)
  int worker_threads = 0;            // HTTP_WORKER_THREADS (unset: max(8, 4 x cores), at most DB_MAX_OPEN_CONNS)
  std::uint64_t max_body_bytes = 0;  // HTTP_MAX_BODY_MB (default 1024)
  // MAX_PACKAGE_UPLOAD_MB (default 16384): a backup to restore, a bank
  // archive or an update package, written to disk as it arrives.
  std::uint64_t max_package_upload_bytes = 0;
  // HTTP_HEADER_TIMEOUT: time to receive a request's head (0: not timed).
  std::chrono::milliseconds header_timeout{10'000};
  // HTTP_IDLE_TIMEOUT: a kept-alive connection with no request under way is
  // closed after this long (0: only the 120-second read limit applies).
  std::chrono::milliseconds idle_timeout{75'000};
  // HTTP_BODY_TIMEOUT: time for a request body's first byte after its head,
  // and how far behind the minimum rate it may fall afterwards (0 or
  // unreadable: the default; every body is timed).
  std::chrono::milliseconds body_timeout{10'000};
  // HTTP_MAX_CONNS_PER_IP: open connections of one client address (0: no cap).
  std::size_t max_connections_per_address = 15000;
  // HTTP_MAX_NEW_CONNS_PER_IP: of them, connections that have not brought a
  // whole request yet (0: no limit).
  std::size_t max_new_connections_per_address = 1000;
};
EngineSettings Engine();

// Settings of the exam runner, read straight from the store.
struct ExamSettings {
  std::chrono::nanoseconds flush_interval = std::chrono::seconds(5);   // EXAM_FLUSH_INTERVAL
  std::chrono::nanoseconds deadline_grace = std::chrono::seconds(60);  // EXAM_DEADLINE_GRACE
  int scoring_workers = 4;                                             // EXAM_SCORING_WORKERS
  // How long after a proctor's stop the device's last copy is still taken.
  std::chrono::nanoseconds stop_late_window = std::chrono::minutes(5);  // EXAM_STOP_LATE_WINDOW
  // How often the server ends the sessions whose time is over.
  std::chrono::nanoseconds deadline_sweep = std::chrono::seconds(15);  // EXAM_DEADLINE_SWEEP
  // EXAM_SECRET: the key of the option orders and sorting option ids; empty
  // (unset) means JWT_SECRET, so an installation need not set it.
  std::string secret;
};
// Unreadable or non-positive values take the defaults (a grace of "0" is 0).
ExamSettings Exam();

// Parses Go-style duration texts: "90s", "1h30m", "1.5h", "300ms", "2us".
// Returns nullopt for anything else.
std::optional<std::chrono::nanoseconds> ParseDuration(std::string_view text);

// Parses dotenv text (KEY=VALUE lines, comments, quotes, "export ").
std::vector<std::pair<std::string, std::string>> ParseDotenv(std::string_view text);

// The zone for the database session: the configured one when the zone
// database has it, else the system's zone ("" when that cannot be named).
std::string EffectiveTimezone(const std::string& configured);

// Test hook: forget everything Load put in the store.
void ResetStoreForTest();

}  // namespace config
