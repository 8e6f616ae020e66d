#pragma once
// Time values of the data model and their text forms.
//
// A Time is an instant with nanosecond resolution. Columns that accept null are
// held as std::optional<Time>. Text forms follow one rule everywhere: RFC 3339
// with the offset of the process's local zone (set from DB_TIMEZONE at start-up),
// "Z" when that offset is zero, and up to nine fraction digits without trailing
// zeros (2026-01-05T07:30:00+07:00, 2026-01-05T07:30:00.25+07:00).

#include <chrono>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace model {

using Time = std::chrono::sys_time<std::chrono::nanoseconds>;

// A source of the current time; tests hand in a fixed or movable clock.
using Clock = std::function<Time()>;

// The system clock.
Time Now();
Clock SystemClock();

// Offset of the process's local zone at t, in seconds east of UTC.
int LocalOffsetSeconds(Time t);

// The calendar fields of t in the process's local zone.
std::tm LocalTm(Time t);
// t in the local zone written by strftime's `format` (up to 63 bytes).
std::string FormatLocal(Time t, const char* format);

// RFC 3339 in the local zone (see above).
std::string FormatRFC3339(Time t);
// RFC 3339 in UTC ("Z").
std::string FormatRFC3339UTC(Time t);
// RFC 3339 with a given offset in seconds east of UTC.
std::string FormatRFC3339WithOffset(Time t, int offset_seconds);

// The text that stands for a time that was never set (a NULL time read into a
// field that is always written): the zero time of the original system.
inline constexpr const char* kZeroTimeText = "0001-01-01T00:00:00Z";

// "2026-01-05" of t's UTC date (the date columns hold UTC midnight).
std::string FormatDateUTC(Time t);

// Reads an RFC 3339 date-time: "2026-01-05T07:30:00Z", "...+07:00",
// "...07:30:00.123456789-05:00". The "T" and "Z" may be lower case. Seconds and
// a zone are required. Returns nullopt for anything else.
std::optional<Time> ParseRFC3339(std::string_view text);

// Reads PostgreSQL's text output of timestamptz, timestamp and date columns
// (DateStyle ISO): "2026-01-05 07:30:00+07", "2026-01-05 07:30:00.5+05:30",
// "2026-01-05" (UTC midnight). A value without a zone is read in the local
// zone. "infinity" and anything unreadable give nullopt.
std::optional<Time> ParseDBTime(std::string_view text);

// UTC midnight of a calendar date.
Time DateUTC(int year, unsigned month, unsigned day);

}  // namespace model
