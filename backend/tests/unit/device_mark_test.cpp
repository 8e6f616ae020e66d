// A device mark lets its device past the hold of the one account it was given
// for, until its lifetime ends; nothing else passes for one.

#include "internal/service/auth/device_mark.h"

#include <gtest/gtest.h>

#include <memory>

namespace device_mark_test {

using namespace std::chrono_literals;

TEST(DeviceMarks, AreValidOnlyForTheirAccountUnderTheSameSecretWithinTheirLifetime) {
  // The time sits behind a shared pointer so the clock copied into marks sees each later advance.
  auto now = std::make_shared<model::Time>(model::DateUTC(2026, 3, 2) + 8h);
  const model::Clock clock = [now] { return *now; };
  // The mark's lifetime is 24 hours from issue, measured on the injected clock.
  const auth::DeviceMarks marks("rahasia-server", clock, 24h);
  const std::string mark = marks.Issue("student:S01");
  EXPECT_TRUE(marks.Valid(mark, "student:S01"));

  std::string flipped = mark;
  // Toggling between A and B always yields a last character different from the original.
  flipped.back() = flipped.back() == 'A' ? 'B' : 'A';
  // Adds one to the number before the first dot and keeps the signature, so only a signature that
  // covers that number refuses it.
  const std::string later_date =
      std::to_string(std::stoll(mark.substr(0, mark.find('.'))) + 1) + mark.substr(mark.find('.'));
  struct Case {
    const char* what;
    std::string mark;
    std::string account;
  };
  // The account key includes its prefix, so student:S01 and staff:S01 are different accounts.
  const Case refused[] = {
      {"another account", mark, "student:S02"},
      {"a staff account of the same name", mark, "staff:S01"},
      {"another secret", auth::DeviceMarks("lain", clock, 24h).Issue("student:S01"), "student:S01"},
      {"a changed signature", flipped, "student:S01"},
      {"a changed date", later_date, "student:S01"},
      {"no date", mark.substr(mark.find('.')), "student:S01"},
      {"no signature", mark.substr(0, mark.find('.') + 1), "student:S01"},
      {"empty", "", "student:S01"},
      {"text", "bukan.tanda", "student:S01"},
  };
  for (const auto& c : refused) EXPECT_FALSE(marks.Valid(c.mark, c.account)) << c.what;

  *now += 24h;
  // Exactly 24 hours after issue the mark still passes, so the lifetime end is inclusive.
  EXPECT_TRUE(marks.Valid(mark, "student:S01"));
  *now += 1s;
  // One second beyond the lifetime the same mark is refused.
  EXPECT_FALSE(marks.Valid(mark, "student:S01"));
}

}  // namespace device_mark_test
