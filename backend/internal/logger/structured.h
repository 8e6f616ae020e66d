#pragma once
// The structured JSON logger on standard error (production form).

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace logger {

// Builds the process-wide logger; throws std::runtime_error when it cannot.
void InitLogger();
void Sync();

// Writes one JSON record: ts, level, caller, msg, the fields, and for the
// error level a stacktrace. Levels below info are dropped; per message and
// level the first 100 records each second are written, then every 100th.
void Log(std::string_view level, std::string_view msg, const nlohmann::ordered_json& fields = {},
         const char* file = __builtin_FILE(), int line = __builtin_LINE());

inline void Error(std::string_view msg, const nlohmann::ordered_json& fields = {}, const char* file = __builtin_FILE(),
                  int line = __builtin_LINE()) {
  Log("error", msg, fields, file, line);
}

}  // namespace logger
