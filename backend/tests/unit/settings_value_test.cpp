/*
 * Checks how a JSON setting value becomes its stored text, and which setting keys are protected.
 * Strings lose their quotes, numbers print in shortest form, and containers are serialized again.
 * Protection is an exact, case-sensitive key match.
 */
#include <gtest/gtest.h>

#include "internal/service/master_data/setting_service.h"

namespace {

TEST(SettingValueText, JsonValuesBecomeText) {
  struct Case {
    const char* json;
    const char* want;
  };
  // Numbers stay in plain notation from 0.0001 up to 999999 and switch to exponent form from a
  // million upward and below 0.0001. Objects come back with their keys sorted, and null becomes
  // "<nil>".
  const std::vector<Case> cases = {
      {R"("30")", "30"},
      {R"("")", ""},
      {"true", "true"},
      {"false", "false"},
      {"30", "30"},
      {"15", "15"},
      {"-7", "-7"},
      {"2.5", "2.5"},
      {"-0.5", "-0.5"},
      {"0.1", "0.1"},
      {"123456", "123456"},
      {"999999", "999999"},
      {"1000000", "1e+06"},
      {"1234567", "1.234567e+06"},
      {"0.0001", "0.0001"},
      {"0.00001", "1e-05"},
      {"0.000123", "0.000123"},
      {"1e21", "1e+21"},
      {"1.5e300", "1.5e+300"},
      {"0", "0"},
      {"null", "<nil>"},
      {R"([1,"a",true])", R"([1,"a",true])"},
      {R"({"k":true,"a":[]})", R"({"a":[],"k":true})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(master_data::SettingValueText(nlohmann::json::parse(c.json)), c.want) << c.json;
  }
}

TEST(SettingKeys, Protected) {
  for (const char* k : {"cbt_active_token", "cbt_active_logout_code", "master_data_seeded"})
    EXPECT_TRUE(master_data::IsProtectedSettingKey(k)) << k;
  EXPECT_FALSE(master_data::IsProtectedSettingKey("cbt_token_life"));
  EXPECT_FALSE(master_data::IsProtectedSettingKey("CBT_ACTIVE_TOKEN"));
}

}  // namespace
