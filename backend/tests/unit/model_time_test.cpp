// Text forms of times and of column defaults.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "internal/model/schema.h"
#include "internal/model/timeutil.h"

namespace {

using model::Time;

// Maps a parsed time to UTC text and passes nullopt through, so failed parses compare against an
// expected nullopt.
std::optional<std::string> Utc(std::optional<Time> t) {
  if (!t) return std::nullopt;
  return model::FormatRFC3339UTC(*t);
}

TEST(ModelTime, ParsesRfc3339) {
  struct Case {
    const char* in;
    std::optional<std::string> utc;
  };
  // +07:00 subtracts 7 h, so 07:30 becomes 00:30Z; -05:30 adds 5 h 30 min, so 07:30 becomes
  // 13:00Z. Lowercase t and z are accepted, and all nine fraction digits are kept.
  const Case cases[] = {
      {"2026-01-05T07:30:00+07:00", "2026-01-05T00:30:00Z"},
      {"2026-01-05t07:30:00z", "2026-01-05T07:30:00Z"},
      {"2026-01-05T07:30:00.123456789-05:30", "2026-01-05T13:00:00.123456789Z"},
      {"2024-02-29T23:59:59Z", "2024-02-29T23:59:59Z"},
      {"2025-02-29T00:00:00Z", std::nullopt},    // no such day
      {"2026-01-05T07:30+07:00", std::nullopt},  // seconds are required
      {"2026-01-05T07:30:00", std::nullopt},     // so is a zone
      {"2026-01-05 07:30:00Z", std::nullopt},
      {"2026-01-05T24:00:00Z", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(Utc(model::ParseRFC3339(c.in)), c.utc) << c.in;
}

TEST(ModelTime, ParsesDatabaseText) {
  struct Case {
    const char* in;
    std::optional<std::string> utc;
  };
  // Database text uses a space, allows hour-only offsets, and allows offsets with seconds: 00:00
  // minus 7:07:12 gives 16:52:48 on the day before. A bare date reads as midnight UTC, while
  // infinity and BC years are refused.
  const Case cases[] = {
      {"2026-01-05 07:30:00+07", "2026-01-05T00:30:00Z"},
      {"2026-01-05 07:30:00.5+05:30", "2026-01-05T02:00:00.5Z"},
      {"2026-01-05 07:30:00.000001-03", "2026-01-05T10:30:00.000001Z"},
      {"1900-01-01 00:00:00+07:07:12", "1899-12-31T16:52:48Z"},  // historic offsets carry seconds
      {"2026-01-05", "2026-01-05T00:00:00Z"},
      {"infinity", std::nullopt},
      {"2026-01-05 07:30:00 BC", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(Utc(model::ParseDBTime(c.in)), c.utc) << c.in;
}

TEST(ModelTime, FormatsWithOffsetAndTrimmedFraction) {
  // The input fraction .120000 comes out as .12.
  Time t = *model::ParseRFC3339("2026-01-05T00:30:00.120000Z");
  EXPECT_EQ(model::FormatRFC3339WithOffset(t, 7 * 3600), "2026-01-05T07:30:00.12+07:00");
  // The offset is given in seconds; -5:30 moves 00:30 back across midnight to 19:00 the day
  // before.
  EXPECT_EQ(model::FormatRFC3339WithOffset(t, -(5 * 3600 + 30 * 60)), "2026-01-04T19:00:00.12-05:30");
  EXPECT_EQ(model::FormatRFC3339WithOffset(t, 0), "2026-01-05T00:30:00.12Z");
  // Dates before 1970, and so before the epoch, still format correctly.
  EXPECT_EQ(model::FormatRFC3339UTC(model::DateUTC(1969, 12, 31)), "1969-12-31T00:00:00Z");
  // 23:59:59 at -01:00 is 00:59:59 UTC the next day, so the UTC date is 2026-01-06.
  EXPECT_EQ(model::FormatDateUTC(*model::ParseRFC3339("2026-01-05T23:59:59-01:00")), "2026-01-06");

  // TZ is saved and restored around the local-zone checks, and tzset makes each change take
  // effect.
  const char* old = std::getenv("TZ");
  std::string saved = old ? old : "";
  setenv("TZ", "Asia/Jakarta", 1);
  tzset();
  // FormatRFC3339 uses the process zone, here +07:00.
  EXPECT_EQ(model::FormatRFC3339(t), "2026-01-05T07:30:00.12+07:00");
  // A wall time without zone from the database is read in the local zone.
  EXPECT_EQ(Utc(model::ParseDBTime("2026-01-05 07:30:00")), "2026-01-05T00:30:00Z");
  if (old) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST(ModelSchema, NormalizesDefaultsAsPostgresShowsThem) {
  struct Case {
    const char* shown;
    const char* declared;
  };
  const Case cases[] = {
      {"'Sesi 1'::character varying", "'Sesi 1'"},
      {"'{}'::jsonb", "'{}'"},
      {"''::text", "''"},
      {"'active'::student_status", "'active'"},
      {"(0)::numeric", "0"},
      {"75", "75"},
      {"true", "true"},
      {"'it''s'::text", "'it''s'"},
      {"CURRENT_TIMESTAMP", "CURRENT_TIMESTAMP"},
  };
  // Both sides are normalized, so they only need to meet: a type-cast suffix or a parenthesized
  // number must reduce to the plain literal, and a doubled quote must survive.
  for (const auto& c : cases)
    EXPECT_EQ(model::NormalizeDefault(c.shown), model::NormalizeDefault(c.declared)) << c.shown;
  // A different literal must still compare different after the casts are dropped.
  EXPECT_NE(model::NormalizeDefault("'Sesi 2'::character varying"), model::NormalizeDefault("'Sesi 1'"));
}

}  // namespace
