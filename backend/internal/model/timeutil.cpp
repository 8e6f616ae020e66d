/*
 * Parses and formats instants held as Time, a system-clock point cast to nanoseconds. Parsing
 * fills a Civil record through ReadDate and ReadClock, which share one advancing position and fail
 * on the first mismatch; FromCivil then checks the fields and removes the zone offset. Work in the
 * local zone rests on localtime_r and its tm_gmtoff, which follow the process's time zone on each
 * call; LocalWallToTime uses them to turn a database time without an offset into an instant.
 * Formatting builds RFC 3339 or date-only text with snprintf and strftime.
 */
#include "internal/model/timeutil.h"

#include <time.h>

#include <cstdio>

namespace model {

namespace {

using std::chrono::days;
using std::chrono::floor;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads exactly n digits at text[pos]; advances pos.
bool ReadDigits(std::string_view text, std::size_t& pos, int n, int& out) {
  // pos moves only on success, so reading "12a" with n=3 fails at 'a' and leaves pos where it was.
  if (pos + static_cast<std::size_t>(n) > text.size()) return false;
  int v = 0;
  for (int i = 0; i < n; ++i) {
    char c = text[pos + i];
    if (!IsDigit(c)) return false;
    v = v * 10 + (c - '0');
  }
  pos += n;
  out = v;
  return true;
}

bool Expect(std::string_view text, std::size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

// Optional ".fraction" (any number of digits, nanoseconds kept).
bool ReadFraction(std::string_view text, std::size_t& pos, long long& nanos) {
  nanos = 0;
  if (pos >= text.size() || text[pos] != '.') return true;
  ++pos;
  std::size_t start = pos;
  // The first digit counts as tenths: ".5" gives 500000000 ns, and ".123456789" fills all nine
  // places. Digits past the ninth are consumed but dropped, which truncates rather than rounds. A
  // '.' with no digits fails.
  long long scale = 100000000;
  while (pos < text.size() && IsDigit(text[pos])) {
    if (scale > 0) {
      nanos += (text[pos] - '0') * scale;
      scale /= 10;
    }
    ++pos;
  }
  return pos > start;
}

struct Civil {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  long long nanos = 0;
};

std::optional<Time> FromCivil(const Civil& c, int offset_seconds) {
  std::chrono::year_month_day ymd{std::chrono::year{c.year}, std::chrono::month{static_cast<unsigned>(c.month)},
                                  std::chrono::day{static_cast<unsigned>(c.day)}};
  // ok() rejects days such as the 30th of February, and a seconds value of 60 is refused. No field
  // can be negative, since ReadDigits reads only digits.
  if (!ymd.ok() || c.hour > 23 || c.minute > 59 || c.second > 59) return std::nullopt;
  Time t = std::chrono::sys_days{ymd} + hours{c.hour} + minutes{c.minute} + seconds{c.second} + nanoseconds{c.nanos};
  // The offset is subtracted: 10:00 at +07:00 becomes 03:00 UTC.
  return t - seconds{offset_seconds};
}

// Interprets a wall-clock time (given as if it were UTC) in the local zone.
Time LocalWallToTime(Time wall) {
  // At UTC+7, wall 10:00 gives a guess of 03:00 UTC, and the offset there is again 7 hours, so the
  // result is 03:00 UTC. The second lookup matters when the zone's offset changes between the wall
  // instant and the guess.
  Time guess = wall - seconds{LocalOffsetSeconds(wall)};
  return wall - seconds{LocalOffsetSeconds(guess)};
}

bool ReadDate(std::string_view text, std::size_t& pos, Civil& c) {
  return ReadDigits(text, pos, 4, c.year) && Expect(text, pos, '-') && ReadDigits(text, pos, 2, c.month) &&
         Expect(text, pos, '-') && ReadDigits(text, pos, 2, c.day);
}

bool ReadClock(std::string_view text, std::size_t& pos, Civil& c) {
  return ReadDigits(text, pos, 2, c.hour) && Expect(text, pos, ':') && ReadDigits(text, pos, 2, c.minute) &&
         Expect(text, pos, ':') && ReadDigits(text, pos, 2, c.second) && ReadFraction(text, pos, c.nanos);
}

}  // namespace

Time Now() { return std::chrono::time_point_cast<nanoseconds>(std::chrono::system_clock::now()); }

Clock SystemClock() {
  return [] { return Now(); };
}

int LocalOffsetSeconds(Time t) {
  time_t secs = static_cast<time_t>(floor<seconds>(t).time_since_epoch().count());
  struct tm tmv {};
  // When localtime_r fails the offset is 0, so the time is treated as UTC.
  if (localtime_r(&secs, &tmv) == nullptr) return 0;
  return static_cast<int>(tmv.tm_gmtoff);
}

std::tm LocalTm(Time t) {
  const time_t secs = static_cast<time_t>(floor<seconds>(t).time_since_epoch().count());
  std::tm tmv{};
  // A failure of localtime_r is not checked here; the zero-initialised tm is returned.
  localtime_r(&secs, &tmv);
  return tmv;
}

std::string FormatLocal(Time t, const char* format) {
  const std::tm tmv = LocalTm(t);
  char buf[64];
  // strftime returns 0 when the text does not fit in 64 bytes, and the result is then empty.
  const std::size_t n = std::strftime(buf, sizeof buf, format, &tmv);
  return std::string(buf, n);
}

std::string FormatRFC3339WithOffset(Time t, int offset_seconds) {
  Time local = t + seconds{offset_seconds};
  // floor rounds toward the earlier day, so instants before the epoch still split at the right
  // local midnight.
  auto day = floor<days>(local);
  std::chrono::year_month_day ymd{day};
  auto in_day = local - day;
  long long total = in_day.count();  // nanoseconds since local midnight
  long long secs = total / 1000000000LL;
  long long frac = total % 1000000000LL;
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02lld:%02lld:%02lld", static_cast<int>(ymd.year()),
                        static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), secs / 3600,
                        (secs / 60) % 60, secs % 60);
  std::string out(buf, static_cast<std::size_t>(n));
  // Example: 03:00:00.5 UTC with offset 25200 is 10:00:00.5 locally; frac 500000000 prints as
  // "500000000", its trailing zeros are trimmed to ".5", and "+07:00" follows.
  if (frac != 0) {
    char fb[16];
    std::snprintf(fb, sizeof fb, "%09lld", frac);
    std::string f(fb);
    while (!f.empty() && f.back() == '0') f.pop_back();
    out += '.';
    out += f;
  }
  if (offset_seconds == 0) {
    out += 'Z';
  } else {
    int off = offset_seconds;
    char sign = off < 0 ? '-' : '+';
    if (off < 0) off = -off;
    // Only hours and minutes are written, so any seconds in the offset are dropped.
    std::snprintf(buf, sizeof buf, "%c%02d:%02d", sign, off / 3600, (off / 60) % 60);
    out += buf;
  }
  return out;
}

std::string FormatRFC3339(Time t) { return FormatRFC3339WithOffset(t, LocalOffsetSeconds(t)); }

std::string FormatRFC3339UTC(Time t) { return FormatRFC3339WithOffset(t, 0); }

std::string FormatDateUTC(Time t) {
  // The date of the UTC day that contains t.
  std::chrono::year_month_day ymd{floor<days>(t)};
  char buf[32];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                        static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  return std::string(buf, static_cast<std::size_t>(n));
}

Time DateUTC(int year, unsigned month, unsigned day) {
  return std::chrono::sys_days{std::chrono::year{year} / std::chrono::month{month} / std::chrono::day{day}};
}

// Needs a full date, 'T' or 't', hours, minutes and seconds with an optional fraction, then Z, z
// or a ±HH:MM offset; leftover text fails. An offset of -05:30 becomes -19800, so FromCivil adds 5
// h 30 min to reach UTC.
std::optional<Time> ParseRFC3339(std::string_view text) {
  Civil c;
  std::size_t pos = 0;
  if (!ReadDate(text, pos, c)) return std::nullopt;
  if (pos >= text.size() || (text[pos] != 'T' && text[pos] != 't')) return std::nullopt;
  ++pos;
  if (!ReadClock(text, pos, c)) return std::nullopt;
  if (pos >= text.size()) return std::nullopt;
  int offset = 0;
  if (text[pos] == 'Z' || text[pos] == 'z') {
    ++pos;
  } else if (text[pos] == '+' || text[pos] == '-') {
    int sign = text[pos] == '-' ? -1 : 1;
    ++pos;
    int oh = 0, om = 0;
    if (!ReadDigits(text, pos, 2, oh) || !Expect(text, pos, ':') || !ReadDigits(text, pos, 2, om)) return std::nullopt;
    if (oh > 23 || om > 59) return std::nullopt;
    offset = sign * (oh * 3600 + om * 60);
  } else {
    return std::nullopt;
  }
  if (pos != text.size()) return std::nullopt;
  return FromCivil(c, offset);
}

// Reads the database's text: a bare date becomes UTC midnight; the separator is a space or 'T';
// the offset may be ±HH, ±HH:MM or ±HH:MM:SS. Unlike ParseRFC3339, a lower-case z is not accepted.
std::optional<Time> ParseDBTime(std::string_view text) {
  Civil c;
  std::size_t pos = 0;
  if (!ReadDate(text, pos, c)) return std::nullopt;
  if (pos == text.size()) return FromCivil(c, 0);  // a date: UTC midnight
  if (text[pos] != ' ' && text[pos] != 'T') return std::nullopt;
  ++pos;
  if (!ReadClock(text, pos, c)) return std::nullopt;
  if (pos == text.size()) {
    auto wall = FromCivil(c, 0);
    if (!wall) return std::nullopt;
    // A time without an offset is read as wall time in the process's local zone.
    return LocalWallToTime(*wall);
  }
  int offset = 0;
  if (text[pos] == 'Z') {
    ++pos;
  } else if (text[pos] == '+' || text[pos] == '-') {
    int sign = text[pos] == '-' ? -1 : 1;
    ++pos;
    int oh = 0, om = 0, os = 0;
    if (!ReadDigits(text, pos, 2, oh)) return std::nullopt;
    if (pos < text.size() && text[pos] == ':') {
      ++pos;
      if (!ReadDigits(text, pos, 2, om)) return std::nullopt;
      if (pos < text.size() && text[pos] == ':') {
        ++pos;
        if (!ReadDigits(text, pos, 2, os)) return std::nullopt;
      }
    }
    offset = sign * (oh * 3600 + om * 60 + os);
  } else {
    return std::nullopt;
  }
  if (pos != text.size()) return std::nullopt;
  return FromCivil(c, offset);
}

}  // namespace model
