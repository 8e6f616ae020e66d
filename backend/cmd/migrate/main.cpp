// migrate: brings a PostgreSQL database to the schema the server expects and,
// when the first argument is exactly "--seed", seeds it. Built from the same
// configuration, model, connection and seeding code as the server; the self-
// update runs the copy shipped in an update package before it replaces the
// server executable, and stops on a non-zero exit code.
//
// Standard error carries one JSON record per line (level info and above);
// standard output carries "Migration process finished." at the end of a run.

#include <execinfo.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "internal/config/config.h"
#include "internal/database/database.h"
#include "internal/database/migrate.h"
#include "internal/database/seed.h"

namespace {

// A small production-style JSON logger of its own: numeric time stamps.
class JsonLog {
 public:
  void Info(std::string_view msg, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
    Write("info", msg, nullptr, file, line);
  }
  void Warn(std::string_view msg, const std::string& err, const char* file = __builtin_FILE(),
            int line = __builtin_LINE()) {
    Write("warn", msg, &err, file, line);
  }
  void Error(std::string_view msg, const std::string& err, const char* file = __builtin_FILE(),
             int line = __builtin_LINE()) {
    Write("error", msg, &err, file, line);
  }
  void Fatal(std::string_view msg, const std::string& err, const char* file = __builtin_FILE(),
             int line = __builtin_LINE()) {
    Write("fatal", msg, &err, file, line);
    Sync();
    std::exit(1);
  }
  void Sync() { std::fflush(stderr); }

 private:
  static std::string Caller(const char* file, int line) {
    std::string_view f(file);
    // "migrate/main.cpp:42": the folder and the file name.
    auto slash = f.rfind('/');
    if (slash != std::string_view::npos && slash > 0) {
      auto prev = f.rfind('/', slash - 1);
      if (prev != std::string_view::npos) f = f.substr(prev + 1);
    }
    return std::string(f) + ":" + std::to_string(line);
  }

  static std::string StackTrace() {
    void* frames[64];
    int n = backtrace(frames, 64);
    char** symbols = backtrace_symbols(frames, n);
    std::string out;
    for (int i = 1; i < n && symbols; ++i) {
      if (!out.empty()) out += '\n';
      out += symbols[i];
    }
    std::free(symbols);
    return out;
  }

  void Write(const char* level, std::string_view msg, const std::string* err, const char* file, int line) {
    using namespace std::chrono;
    double ts = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count() / 1e6;
    char tsbuf[64];
    std::snprintf(tsbuf, sizeof tsbuf, "%.6f", ts);
    nlohmann::ordered_json rec;
    rec["level"] = level;
    rec["ts"] = nlohmann::ordered_json::parse(tsbuf);
    rec["caller"] = Caller(file, line);
    rec["msg"] = msg;
    if (err) rec["error"] = *err;
    if (std::strcmp(level, "error") == 0 || std::strcmp(level, "fatal") == 0) rec["stacktrace"] = StackTrace();
    std::string text = rec.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
  }
};

// The plain fatal line of the two early stops: "2006/01/02 15:04:05 <message>".
[[noreturn]] void PlainFatal(const std::string& message) {
  time_t now = time(nullptr);
  struct tm tmv {};
  localtime_r(&now, &tmv);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &tmv);
  std::fprintf(stderr, "%s %s\n", stamp, message.c_str());
  std::fflush(stderr);
  std::exit(1);
}

void Exec(pqxx::connection& conn, const std::string& sql) {
  pqxx::nontransaction n(conn);
  n.exec(sql);
}

}  // namespace

int main(int argc, char** argv) {
  JsonLog log;

  config::Config cfg;
  try {
    cfg = config::Load();
  } catch (const std::exception& e) {
    PlainFatal(std::string("Failed to load config: ") + e.what());
  }

  database::DBPtr db;
  try {
    db = database::Connect(cfg.DB);
  } catch (const std::exception& e) {
    PlainFatal(std::string("Failed to connect to database: ") + e.what());
  }

  {
    auto conn = db->Acquire();

    database::CreateEnumTypes(*conn);

    log.Info("Running AutoMigrate for all models...");
    try {
      database::MigrateTables(*conn, database::MigrateToolTables());
    } catch (const std::exception& e) {
      log.Fatal("AutoMigrate failed", e.what());
    }
    log.Info("AutoMigrate completed successfully!");

    for (const auto& sql : database::SafetyPatchStatements()) {
      try {
        Exec(*conn, sql);
      } catch (const std::exception& e) {
        log.Warn("Safety patch gagal (mungkin sudah ada)", database::ErrorText(e));
      }
    }
    log.Info("Safety patches applied.");

    try {
      Exec(*conn, database::EventSessionTimesAsTextSQL());
    } catch (const std::exception& e) {
      log.Warn("Failed to alter event_sessions columns", database::ErrorText(e));
    }

    try {
      Exec(*conn, database::OngoingSessionsIndexSQL());
    } catch (const std::exception& e) {
      log.Warn("Failed to create partial index", database::ErrorText(e));
    }
    log.Info("Partial indexes created.");
  }

  // Only the first argument counts, compared byte for byte.
  if (argc > 1 && std::string_view(argv[1]) == "--seed") {
    try {
      database::Seed(*db);
    } catch (const std::exception& e) {
      log.Error("Seeding failed", e.what());
    }
  }

  std::fputs("Migration process finished.\n", stdout);
  std::fflush(stdout);
  log.Sync();
  return 0;
}
