// Normal forms of imported levels and programs.

#include <gtest/gtest.h>

#include "internal/model/religion.h"
#include "internal/service/student/normalize.h"

namespace {

using student::CodeName;

TEST(StudentNormalize, Levels) {
  // A level given as a digit or a Roman numeral, with an optional "Kelas" prefix in any case and
  // extra spaces, becomes a canonical Roman code and a "Kelas N" name. Forms that are not
  // canonical, such as "IIII" or "7A", are kept unchanged in both fields. For zero, IntToRoman
  // gives an empty code.
  const std::vector<std::pair<std::string, CodeName>> cases = {
      {"10", {"X", "Kelas 10"}},
      {"X", {"X", "Kelas 10"}},
      {"x", {"X", "Kelas 10"}},
      {"Kelas 10", {"X", "Kelas 10"}},
      {"kelas X", {"X", "Kelas 10"}},
      {"  KELAS   xii ", {"XII", "Kelas 12"}},
      {"XII", {"XII", "Kelas 12"}},
      {"+7", {"VII", "Kelas 7"}},
      {"IIII", {"IIII", "IIII"}},  // not how four is written
      {"7A", {"7A", "7A"}},
      {"Kelas 7A", {"Kelas 7A", "Kelas 7A"}},
      {"0", {"", "Kelas 0"}},
      {"", {"", ""}},
      {"   ", {"", ""}},
  };
  for (const auto& [in, want] : cases) {
    auto got = student::NormalizeLevel(in);
    EXPECT_EQ(got.code, want.code) << in;
    EXPECT_EQ(got.name, want.name) << in;
  }
}

TEST(StudentNormalize, Programs) {
  // Input is trimmed, and "ipa" and "ips" in any case map to known codes and full names. Other
  // programs are kept as written, including their case.
  EXPECT_EQ(student::NormalizeProgram(" ipa "), (CodeName{"IPA", "Ilmu Pengetahuan Alam"}));
  EXPECT_EQ(student::NormalizeProgram("IPS"), (CodeName{"IPS", "Ilmu Pengetahuan Sosial"}));
  EXPECT_EQ(student::NormalizeProgram("Keagamaan"), (CodeName{"Keagamaan", "Keagamaan"}));
  EXPECT_EQ(student::NormalizeProgram("rpl"), (CodeName{"rpl", "rpl"}));
}

TEST(StudentNormalize, RomanNumerals) {
  // romanToInt also sums non-canonical forms like "IIII" and returns 0 for foreign letters.
  // IsRoman accepts only non-empty, uppercase, canonical numerals, and IntToRoman returns an empty
  // string for zero or less.
  EXPECT_EQ(student::romanToInt("XII"), 12);
  EXPECT_EQ(student::romanToInt("IX"), 9);
  EXPECT_EQ(student::romanToInt("MCMXCIV"), 1994);
  EXPECT_EQ(student::romanToInt("IIII"), 4);
  EXPECT_EQ(student::romanToInt("A"), 0);
  EXPECT_EQ(student::IntToRoman(4), "IV");
  EXPECT_EQ(student::IntToRoman(0), "");
  EXPECT_EQ(student::IntToRoman(-3), "");
  EXPECT_TRUE(student::IsRoman("XIV"));
  EXPECT_FALSE(student::IsRoman("IIII"));
  EXPECT_FALSE(student::IsRoman("xii"));
  EXPECT_FALSE(student::IsRoman(""));
}

}  // namespace

namespace {

// Each spelling a school uses, and what a student and a schedule store of it.
TEST(StudentNormalize, Religions) {
  // For each spelling, written is the input, student the stored display form, target the uppercase
  // schedule form, and known whether it maps to one of the six religions.
  struct Case {
    const char* written;
    const char* student;
    const char* target;
    bool known;
  };
  // Non-breaking, ideographic, figure and zero-width spaces count as blanks, and brackets,
  // hyphens, slashes and trailing dots are ignored. So "Kristen (Katolik)" reads as Katolik and
  // "Protestan" as Kristen. Unknown spellings are only trimmed for students and upper-cased for
  // targets, with their brackets kept.
  const std::vector<Case> cases = {
      {"Islam", "Islam", "ISLAM", true},
      {"KRISTEN", "Kristen", "KRISTEN", true},
      {"katolik", "Katolik", "KATOLIK", true},
      {"Hindu", "Hindu", "HINDU", true},
      {"Budha", "Buddha", "BUDDHA", true},
      {"BUDDHA", "Buddha", "BUDDHA", true},
      {"Konghucu", "Khonghucu", "KHONGHUCU", true},
      {"Khonghucu", "Khonghucu", "KHONGHUCU", true},
      {"Kong Hu Cu", "Khonghucu", "KHONGHUCU", true},
      {" kong\u00A0hu  cu\t", "Khonghucu", "KHONGHUCU", true},
      {"Katholik", "Katolik", "KATOLIK", true},
      {"KATHOLIK\u00A0", "Katolik", "KATOLIK", true},
      {"Kristen Protestan", "Kristen", "KRISTEN", true},
      {"kristen\u3000protestan", "Kristen", "KRISTEN", true},
      {"Protestan", "Kristen", "KRISTEN", true},
      {"\u200BProtestan\u202F", "Kristen", "KRISTEN", true},
      {"Budha\u2007", "Buddha", "BUDDHA", true},
      // Brackets and the marks between words.
      {"Kristen (Protestan)", "Kristen", "KRISTEN", true},
      {"KRISTEN(PROTESTAN)", "Kristen", "KRISTEN", true},
      {"Kristen [Protestan]", "Kristen", "KRISTEN", true},
      {"Kristen - Protestan", "Kristen", "KRISTEN", true},
      {"Kristen/Protestan", "Kristen", "KRISTEN", true},
      {"(Protestan)", "Kristen", "KRISTEN", true},
      {"Kristen (Katolik)", "Katolik", "KATOLIK", true},
      {"Kristen Katolik", "Katolik", "KATOLIK", true},
      {"Kong-Hu-Cu", "Khonghucu", "KHONGHUCU", true},
      {"Islam.", "Islam", "ISLAM", true},
      {"Kristen (Injili)", "Kristen (Injili)", "KRISTEN (INJILI)", false},
      {"( )", "( )", "( )", false},
      {"Kristen Injili", "Kristen Injili", "KRISTEN INJILI", false},
      {"Protestant", "Protestant", "PROTESTANT", false},
      {"  Kepercayaan ", "Kepercayaan", "KEPERCAYAAN", false},
      {"ALL", "ALL", "ALL", false},
      {"all", "all", "ALL", false},
      {"", "", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(model::StudentReligion(c.written), c.student) << c.written;
    EXPECT_EQ(model::TargetReligion(c.written), c.target) << c.written;
    EXPECT_EQ(model::KnownReligion(c.written).has_value(), c.known) << c.written;
  }
  // ReligionNames lists the six known religions in their display form and in a fixed order.
  EXPECT_EQ(model::ReligionNames(),
            (std::vector<std::string>{"Islam", "Kristen", "Katolik", "Hindu", "Buddha", "Khonghucu"}));
}

// Whether a student takes part in a schedule of a target religion: any
// spelling of the same religion does, an empty target or "ALL" takes everyone.
TEST(StudentNormalize, ReligionMatchesTarget) {
  struct Case {
    const char* religion;
    const char* target;
    bool takes_part;
  };
  // Both sides are compared in their normalized forms. An empty religion never matches a named
  // target, an empty target or "ALL" in any case matches everyone, and an unknown spelling still
  // matches its own upper-cased target.
  const std::vector<Case> cases = {
      {"Katolik", "KATOLIK", true},
      {"Katholik", "KATOLIK", true},
      {"Protestan", "KRISTEN", true},
      {"Kristen (Protestan)", "KRISTEN", true},
      {"Kristen (Katolik)", "KRISTEN", false},
      {"Budha\u00A0", "BUDDHA", true},
      {"Islam", "KATOLIK", false},
      {"", "ISLAM", false},
      {"Kristen Injili", "KRISTEN", false},
      {"", "", true},
      {"Hindu", "ALL", true},
      {"Hindu", "all", true},
      {"Kristen Injili", "KRISTEN INJILI", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(model::ReligionMatchesTarget(c.religion, c.target), c.takes_part) << c.religion << " / " << c.target;
}

}  // namespace
