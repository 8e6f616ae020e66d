// Values of the backup document: stored values to JSON text, JSON values back
// to column texts, and the escaping of texts.

#include "internal/service/backup/backup_format.h"

#include <gtest/gtest.h>

#include "internal/repository/backup/backup_tables.h"
#include "internal/utils/jsontext/jsontext.h"

namespace {

using repository::backup::Kind;
using Values = std::vector<std::optional<std::string_view>>;

// Each stored decimal comes out in its shortest form. Trailing fractional zeros and a bare point
// are dropped, so "75.00" gives "75", "-0.50" gives "-0.5" and "0.00" gives "0". A text that is
// not a number gives an empty string.
TEST(BackupFormat, DecimalsAndTimes) {
  const std::pair<const char*, const char*> decimals[] = {
      {"75.00", "75"},      {"1.50", "1.5"}, {"-0.50", "-0.5"},  {"0.00", "0"},
      {"0.1234", "0.1234"}, {"100", "100"},  {"10.05", "10.05"}, {"NaN", ""},
  };
  for (const auto& [stored, written] : decimals) EXPECT_EQ(backup::ShortestDecimal(stored), written) << stored;

  // The stored form has a space before the time and may have an hour-only offset. The written form
  // uses "T" and drops trailing fractional zeros (".250" becomes ".25"). It widens "+07" to
  // "+07:00" and writes a zero offset as "Z". An offset that already has minutes, like "+05:30",
  // passes unchanged.
  const std::pair<const char*, const char*> times[] = {
      {"2025-03-14 07:30:05.250+07", "2025-03-14T07:30:05.25+07:00"},
      {"2025-03-14 07:30:05+07", "2025-03-14T07:30:05+07:00"},
      {"2025-03-14 00:30:05.000001+00", "2025-03-14T00:30:05.000001Z"},
      {"2025-03-14 07:30:05+05:30", "2025-03-14T07:30:05+05:30"},
      {"2025-03-14 07:30:05-03", "2025-03-14T07:30:05-03:00"},
  };
  for (const auto& [stored, written] : times) EXPECT_EQ(backup::TimeText(stored).value_or("?"), written) << stored;
  // A text that is not a timestamp gives an empty optional.
  EXPECT_FALSE(backup::TimeText("bukan waktu"));
}

TEST(BackupFormat, RecordsLeaveOutEmptyMarkedKeys) {
  const auto* rooms = repository::backup::TableOf("md_rooms");
  ASSERT_NE(rooms, nullptr);
  // The same output string is reused for the next record, so EncodeFields must write the whole
  // record into it each time.
  std::string out;
  // id, event_id*, name, code*, capacity, display_columns, ip_range*, is_active, description*, created_at, updated_at
  ASSERT_TRUE(backup::EncodeFields(*rooms,
                                   Values{"7", std::nullopt, "Lab <1> & \"A\"", "", "0", "5", std::nullopt, "f", "",
                                          std::nullopt, "2025-01-02 03:04:05+00"},
                                   out));
  EXPECT_EQ(out,
            R"({"id":7,"name":"Lab \u003c1\u003e \u0026 \"A\"","capacity":0,"display_columns":5,"is_active":false,)"
            R"("created_at":null,"updated_at":"2025-01-02T03:04:05Z"})");

  const auto* events = repository::backup::TableOf("cbt_exam_events");
  ASSERT_TRUE(backup::EncodeFields(
      *events, Values{"1", "PAS", std::nullopt, "2025-12-01", "2025-12-10", "t", std::nullopt, std::nullopt}, out));
  // A date column is written as midnight UTC, so "2025-12-01" becomes "2025-12-01T00:00:00Z".
  EXPECT_EQ(out, R"({"id":1,"name":"PAS","start_date":"2025-12-01T00:00:00Z","end_date":"2025-12-10T00:00:00Z",)"
                 R"("is_active":true,"created_at":null,"updated_at":null})");

  const auto* ranges = repository::backup::TableOf("cbt_assessment_ranges");
  // One value that cannot be written makes EncodeFields return false for the whole record. Only
  // the result is checked here, not what is left in out.
  EXPECT_FALSE(backup::EncodeFields(*ranges,
                                    Values{"1", "2", "NaN", "1", "x", std::nullopt, std::nullopt, std::nullopt},
                                    out));  // a decimal that is no number: left out
}

TEST(BackupFormat, ColumnTextsRefuseWrongKinds) {
  using nlohmann::json;
  // ColumnText turns a JSON value from the document back into the text a column stores. JSON null
  // gives an empty optional, as the kTime case shows.
  EXPECT_EQ(backup::ColumnText(Kind::kInt, json(5)), "5");
  EXPECT_EQ(backup::ColumnText(Kind::kDec, json(1.5)), "1.5");
  EXPECT_EQ(backup::ColumnText(Kind::kBool, json(false)), "false");
  // A kJson column takes its value as a JSON string that holds the text; the object form in the
  // refused list below throws instead.
  EXPECT_EQ(backup::ColumnText(Kind::kJson, json("{\"a\":1}")), "{\"a\":1}");
  // A date comes back from the full timestamp form, cut to the day.
  EXPECT_EQ(backup::ColumnText(Kind::kDate, json("2025-12-01T00:00:00Z")), "2025-12-01");
  EXPECT_EQ(backup::ColumnText(Kind::kTime, json(nullptr)), std::nullopt);
  // Every pairing here must throw BadDocument. Integers must be JSON integers, not quoted or
  // fractional. Booleans must be true/false, not 1. Dates need the full timestamp form, so a bare
  // "2025-12-01" fails. Decimals must be numbers, not strings like "75".
  const std::pair<Kind, json> wrong[] = {
      {Kind::kInt, json("5")},           {Kind::kInt, json(1.5)},  {Kind::kBool, json(1)},
      {Kind::kJson, json::object()},     {Kind::kText, json(3)},   {Kind::kTime, json("kemarin")},
      {Kind::kDate, json("2025-12-01")}, {Kind::kDec, json("75")},
  };
  for (const auto& [kind, value] : wrong) {
    EXPECT_THROW(backup::ColumnText(kind, value), backup::BadDocument) << value.dump();
  }
}

TEST(BackupFormat, StringsEscapeLikeTheArchiveDump) {
  // AppendString must give byte for byte what jsontext::Dump gives for the same string. The texts
  // cover markup, quotes, backslashes, control bytes, line and paragraph separators, multibyte
  // characters and the DEL byte.
  for (const std::string text :
       {std::string("plain"), std::string("<b>&amp;</b>"), std::string("quote \" back \\ slash"),
        std::string("line\nfeed\ttab\r\b\f"), std::string("\x01\x1f ctl"), std::string("sep \xE2\x80\xA8 \xE2\x80\xA9"),
        std::string("é ü ✓ 𝔸"), std::string("\x7f del")}) {
    std::string mine;
    jsontext::AppendString(mine, text);
    EXPECT_EQ(mine, jsontext::Dump(nlohmann::ordered_json(text))) << text;
  }
  std::string broken;
  // The length 5 keeps exactly the five bytes of the literal. Each byte that is not valid UTF-8
  // (the lone lead byte and the 0xFF) becomes the three-byte replacement character, and the text
  // around them stays as it is.
  jsontext::AppendString(broken, std::string("a\xC3(b\xFF", 5));
  EXPECT_EQ(broken, "\"a\xEF\xBF\xBD(b\xEF\xBF\xBD\"");
}

}  // namespace
