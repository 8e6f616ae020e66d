// The device text and the client classification of user agents, with and
// without the school's configured exam-browser keywords.

#include <gtest/gtest.h>

#include <map>

#include "internal/service/analytics/client_classification.h"
#include "internal/utils/random/secure_code.h"

namespace {

using analytics::ClientAppInfo;

constexpr const char* kChromeWindows =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 "
    "Safari/537.36";
// The same as kChromeWindows plus an Edg token, so the Edg token must win over Chrome in both the
// device text and the app label.
constexpr const char* kEdgeWindows =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 "
    "Safari/537.36 Edg/120.0.0.0";

TEST(MonitoringClient, DeviceTextAndClassificationOfUserAgents) {
  struct Case {
    const char* ua;
    std::vector<std::string> keywords;
    std::string device;
    ClientAppInfo app;
  };
  // An empty agent gives the unknown case. A configured keyword found in the agent turns it into
  // the school's secure browser type. Exam-browser tokens win over the underlying browser. Keyword
  // matching ignores case: schoolexam matches SchoolExam. An agent with no known OS shows as Web
  // Browser or the bare browser name.
  const std::vector<Case> cases = {
      {"", {}, "Unknown Device", {"unknown", "Belum Login", false}},
      {kChromeWindows, {}, "Windows (Chrome)", {"standard", "Chrome Standar", false}},
      {kChromeWindows, {"Chrome"}, "Windows (Chrome)", {"zv_windows", "ZV-Browser (Win)", true}},
      {kEdgeWindows, {}, "Windows (Edge)", {"standard", "Edge Standar", false}},
      {"Mozilla/5.0 (iPad; CPU OS 16_0 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Mobile/15E148 SEB/3.3",
       {},
       "iPad (Safe Exam Browser)",
       {"seb", "SEB (iOS)", true}},
      {"Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) SEB/3.2",
       {},
       "macOS (Safe Exam Browser)",
       {"seb", "SEB (macOS)", true}},
      {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Chrome/112 Safari/537.36 SEB/3.5.0",
       {},
       "Windows (Safe Exam Browser)",
       {"seb", "SEB (Windows)", true}},
      {"SafeExamBrowser/3.0 (X11; Linux x86_64)", {}, "Linux (Safe Exam Browser)", {"seb", "Safe Exam Browser", true}},
      {"Mozilla/5.0 (Linux; Android 13; SM-A515F) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/119.0 Mobile "
       "Safari/537.36",
       {},
       "Android (Chrome)",
       {"standard", "Chrome Standar", false}},
      {"Mozilla/5.0 (Linux; Android 12) AppleWebKit/537.36 Chrome/110 Mobile Safari/537.36 ZV_Velmora/2.1",
       {},
       "Android (Chrome)",
       {"zv_android", "ZV-Browser (Android)", true}},
      {"Mozilla/5.0 (Linux; Android 11) SchoolExam/2",
       {"schoolexam"},
       "Android",
       {"zv_android", "ZV-Browser (Android)", true}},
      {"ZV_Exam/1.0", {}, "Web Browser", {"zv_app", "ZV-ExamBrowser", true}},
      {"ZV_Exam/1.0 (iPad)", {}, "iPad", {"zv_apple", "ZV-Browser (Apple)", true}},
      {"Mozilla/5.0 (X11; Linux x86_64; rv:121.0) Gecko/20100101 Firefox/121.0",
       {},
       "Linux (Firefox)",
       {"standard", "Firefox Standar", false}},
      {"Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.1 "
       "Safari/605.1.15",
       {},
       "macOS (Safari)",
       {"standard", "Safari Standar", false}},
      {"Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) CriOS/120.0 "
       "Mobile/15E148 Safari/604.1",
       {},
       "iPhone (Chrome)",
       {"standard", "Chrome Standar", false}},
      {"Mozilla/5.0 (Windows NT 10.0) AppleWebKit/537.36 Chrome/119.0 Safari/537.36 OPR/105.0",
       {},
       "Windows (Opera)",
       {"standard", "Opera Standar", false}},
      {"curl/8.0.1", {}, "Web Browser", {"standard", "Browser Standar", false}},
      {"Mozilla/5.0 Firefox/121.0", {}, "Firefox", {"standard", "Firefox Standar", false}},
  };
  for (const auto& c : cases) {
    // The device text depends on the agent alone; the keywords affect only the app classification.
    EXPECT_EQ(analytics::parseDeviceDetails(c.ua), c.device) << c.ua;
    const auto app = analytics::parseClientApp(c.ua, c.keywords);
    EXPECT_EQ(app.type, c.app.type) << c.ua;
    EXPECT_EQ(app.label, c.app.label) << c.ua;
    EXPECT_EQ(app.is_secure, c.app.is_secure) << c.ua;
  }
}

TEST(MonitoringClient, KeywordsOfTheThreeSettings) {
  // Chrome, an empty piece and Edge with blanks around them; a missing row;
  // a third row with one word and a no-break space around it.
  const auto keywords =
      analytics::ClientKeywords({std::string(" Chrome , , Edge "), std::nullopt, std::string("\u00a0ZorvaApp\u00a0")});
  EXPECT_EQ(keywords, (std::vector<std::string>{"Chrome", "Edge", "ZorvaApp"}));
  // Settings holding only blanks and commas give no keywords at all.
  EXPECT_TRUE(analytics::ClientKeywords({std::string(""), std::string(" , ")}).empty());

  // Every Chrome or Edge user agent then counts as the school's own browser.
  EXPECT_EQ(analytics::parseClientApp(kEdgeWindows, keywords).type, "zv_windows");
  EXPECT_EQ(analytics::parseClientApp("Mozilla/5.0 (X11; Linux x86_64) Chrome/120", keywords).type, "zv_app");
}

TEST(MonitoringClient, CodesUseTheAlphabetEvenly) {
  const std::string alphabet(random_order::kCodeAlphabet);
  // The code alphabet must hold exactly 31 characters.
  ASSERT_EQ(alphabet.size(), 31u);
  std::map<char, int> seen;
  // 2000 codes of 6 characters each give 12,000 draws in all.
  for (int i = 0; i < 2000; ++i) {
    const auto code = random_order::SecureCode(alphabet, 6);
    ASSERT_EQ(code.size(), 6u);
    for (char ch : code) {
      ASSERT_NE(alphabet.find(ch), std::string::npos) << code;
      ++seen[ch];
    }
  }
  // 12,000 draws over 31 characters: about 387 each; every character shows up
  // and none is far from its share.
  ASSERT_EQ(seen.size(), 31u);
  for (const auto& [ch, n] : seen) {
    // With p = 1/31, the mean is about 387 and the standard deviation is about 19.4. These bounds
    // sit about 7 and 8 deviations away, so a fair generator practically never fails here.
    EXPECT_GT(n, 250) << ch;
    EXPECT_LT(n, 550) << ch;
  }
}

}  // namespace
