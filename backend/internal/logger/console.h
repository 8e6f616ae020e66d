#pragma once
// The operator's console on standard output: symbols and colour on a terminal,
// time-stamped plain lines otherwise. Every call writes whole lines with one write.

#include <string>
#include <string_view>

namespace logger {

inline constexpr const char* kEdition = "ZV-Quvela Enterprise";
inline constexpr const char* kVersion = "1.2.2";

bool IsTerminal();        // standard output is a terminal (asked on every call)
bool ColorEnabled();      // terminal, NO_COLOR unset, TERM != "dumb"
std::string Timestamp();  // "2026-03-05 07:08:09" in the process's local zone

void PrintCheck(std::string_view msg);
void PrintCheckSuccess(std::string_view msg);
void PrintInfo(std::string_view msg);
void PrintWarning(std::string_view msg);
void PrintError(std::string_view msg);
void PrintBanner();
void BoxPrint(std::string_view port);
// Writes text as it stands (one write call); used for the repair guide.
void WriteRaw(std::string_view text);

// Go-style duration text: "12.5µs", "3ms", "1m2.5s", "1h0m0s".
std::string FormatDuration(long long nanoseconds);

}  // namespace logger
