// The pieces of a Safe Exam Browser file: value replacement in the property
// list, password hashes, padding, the encrypted message's frame, the download
// name and the template itself.

#include <gtest/gtest.h>

#include <ctime>

#include "internal/service/admin/seb_service.h"
#include "internal/service/admin/seb_template.h"
#include "internal/utils/gzip/gzip.h"

namespace {

TEST(SebPlist, ReplacesValuesOfTheNamedKeyOnly) {
  // The document holds one key of each value kind, an empty string, a data element and a nested
  // dict that reuses startURL, so each case checks one replacement rule against the same input.
  const std::string doc =
      "<dict>\n\t<key>startURL</key>\n\t<string>old</string>\n"
      "\t<key>startURLAppendQueryParameter</key>\n\t<false/>\n"
      "\t<key>n</key><integer>7</integer>\n"
      "\t<key>quitURL</key><string></string>\n"
      "\t<key>data</key>\n<data>AAAA</data>\n"
      "\t<key>nested</key><dict><key>startURL</key>  <string>inner</string></dict>\n</dict>";
  struct Case {
    const char* name;
    std::string out;
    std::string expected;
  };
  // Expected texts are built from doc: replace() at the first find of a fragment swaps just that
  // fragment. For example, the 17 characters of the first "<string></string>" belong to quitURL,
  // because startURL holds "old". Calls that must change nothing expect doc unchanged.
  const Case cases[] = {
      {"every occurrence, whitespace between key and value",
       admin::ReplacePlistKey(doc, "startURL", "http://x/?a=1&b=2$"),
       "<dict>\n\t<key>startURL</key>\n\t<string>http://x/?a=1&amp;b=2$</string>\n"
       "\t<key>startURLAppendQueryParameter</key>\n\t<false/>\n"
       "\t<key>n</key><integer>7</integer>\n"
       "\t<key>quitURL</key><string></string>\n"
       "\t<key>data</key>\n<data>AAAA</data>\n"
       "\t<key>nested</key><dict><key>startURL</key>  <string>http://x/?a=1&amp;b=2$</string></dict>\n</dict>"},
      {"an empty element, the five escapes", admin::ReplacePlistKey(doc, "quitURL", "<a href='x'>\"&\"</a>"),
       std::string(doc).replace(doc.find("<string></string>"), 17,
                                "<string>&lt;a href=&#39;x&#39;&gt;&#34;&amp;&#34;&lt;/a&gt;</string>")},
      {"the integer form", admin::ReplacePlistIntKey(doc, "n", 1),
       std::string(doc).replace(doc.find("<integer>7"), 10, "<integer>1")},
      {"another kind of element stays", admin::ReplacePlistKey(doc, "data", "x"), doc},
      {"an integer key is no string", admin::ReplacePlistKey(doc, "n", "x"), doc},
      {"a string key is no integer", admin::ReplacePlistIntKey(doc, "quitURL", 1), doc},
      {"an absent key", admin::ReplacePlistKey(doc, "missing", "x"), doc},
  };
  for (const auto& c : cases) EXPECT_EQ(c.out, c.expected) << c.name;
}

TEST(SebPlist, PasswordsAreLowerCaseSha256) {
  // The hash is compared as lowercase hex; an empty password gives an empty string, not a hash.
  EXPECT_EQ(admin::SebPasswordHash("123456"), "8d9caeac5a93e26669b2d5ad07f466b4917cbcd35cfb6ac113aeb16e17c32365");
  EXPECT_EQ(admin::SebPasswordHash(""), "");
}

TEST(SebPlist, KeywordAgentsAndModes) {
  // The arguments are start URL, quit URL, two passwords and a keyword; the two builds differ only
  // in the keyword being empty or not.
  const std::string plain = admin::BuildPlistXml("http://s/", "seb://quit", "123456", "654321", "");
  const std::string with = admin::BuildPlistXml("http://s/", "seb://quit", "123456", "654321", "ZVExam");
  // Without a keyword the Windows agent mode stays 0. With one it becomes 1, as does the iOS mode,
  // the keyword is appended to the desktop agent text, and it also fills the plain agent and the
  // window title suffix.
  EXPECT_NE(plain.find("<key>browserUserAgentWinDesktopMode</key>\n\t<integer>0</integer>"), std::string::npos);
  EXPECT_NE(with.find("<key>browserUserAgentWinDesktopMode</key>\n\t<integer>1</integer>"), std::string::npos);
  EXPECT_NE(with.find("<key>browserUserAgentiOS</key>\n\t<integer>1</integer>"), std::string::npos);
  EXPECT_NE(with.find("Chrome/114.0.0.0 Safari/537.36 ZVExam</string>"), std::string::npos);
  EXPECT_NE(with.find("<key>browserUserAgent</key>\n\t<string>ZVExam</string>"), std::string::npos);
  EXPECT_NE(with.find("<key>browserWindowTitleSuffix</key>\n\t<string>ZVExam</string>"), std::string::npos);
  EXPECT_NE(with.find("<key>startURL</key>\n\t<string>http://s/</string>"), std::string::npos);
}

TEST(SebPlist, TemplateCarriesTheExamSettings) {
  const std::string t(admin::SebTemplate());
  // rfind starting at position 0 can only match at the start, so this asserts that the XML
  // declaration opens the template.
  ASSERT_EQ(t.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u);
  EXPECT_EQ(t.find("<string/>"), std::string::npos);  // empty texts have both tags
  for (const char* expected : {
           "<key>sebConfigPurpose</key>\n\t<integer>0</integer>",
           "<key>allowQuit</key>\n\t<true/>",
           "<key>restartExamPasswordProtected</key>\n\t<true/>",
           "<key>sendBrowserExamKey</key>\n\t<false/>",
           "<key>allowedDisplaysMaxNumber</key>\n\t<integer>1</integer>",
           "<key>enablePrivateClipboard</key>\n\t<true/>",
           "<key>URLFilterEnable</key>\n\t<false/>",
           "<key>browserUserAgent</key>\n\t<string></string>",
       }) {
    EXPECT_NE(t.find(expected), std::string::npos) << expected;
  }
}

// Trace: n=0 adds 16 bytes of value 16, n=15 adds one byte of 1, n=16 adds a full block (32 bytes
// in all), and n=17 adds 15 to reach 32. Every pad byte equals the count added.
TEST(SebCrypto, PaddingAlwaysAddsOneToSixteenBytes) {
  for (std::size_t n : {0u, 1u, 15u, 16u, 17u, 32u}) {
    const std::string padded = admin::Pkcs7Pad(std::string(n, 'x'), 16);
    const std::size_t added = padded.size() - n;
    EXPECT_EQ(padded.size() % 16, 0u) << n;
    EXPECT_GE(added, 1u);
    EXPECT_LE(added, 16u);
    EXPECT_EQ(padded.substr(n), std::string(added, static_cast<char>(added))) << n;
  }
}

TEST(SebCrypto, MessageFrameAndRandomSourceOrder) {
  std::vector<std::size_t> draws;
  // The stub records each draw's size and fills it with the draw's ordinal (1, 2, 3), so each
  // random field can be found in the output.
  admin::RandomBytes counting = [&](unsigned char* out, std::size_t n) {
    draws.push_back(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(draws.size());
  };
  const std::string msg = admin::EncryptRNCryptor("<plist/>", "rahasia", counting);
  // The draws come in this order: an 8-byte salt, another 8-byte salt, then a 16-byte IV.
  EXPECT_EQ(draws, (std::vector<std::size_t>{8, 8, 16}));
  // The message is a 4-byte "pswd" prefix, a 34-byte header (version, options, two salts, IV), the
  // ciphertext and a 32-byte trailer. Padding makes the ciphertext non-empty.
  ASSERT_GT(msg.size(), 4u + 34u + 32u);
  EXPECT_EQ(msg.substr(0, 4), "pswd");
  // Byte 4 is the version and byte 5 the options; the salts and IV follow in draw order at offsets
  // 6, 14 and 22.
  EXPECT_EQ(msg[4], 2);
  EXPECT_EQ(msg[5], 1);
  EXPECT_EQ(msg.substr(6, 8), std::string(8, '\1'));
  EXPECT_EQ(msg.substr(14, 8), std::string(8, '\2'));
  EXPECT_EQ(msg.substr(22, 16), std::string(16, '\3'));
  EXPECT_EQ((msg.size() - 4 - 34 - 32) % 16, 0u);

  // A throwing random source must pass its error on instead of producing output.
  admin::RandomBytes failing = [](unsigned char*, std::size_t) { throw std::runtime_error("habis"); };
  EXPECT_THROW(admin::EncryptRNCryptor("<plist/>", "rahasia", failing), std::runtime_error);
}

TEST(SebFileName, SchoolNameAndLocalDate) {
  // Months are zero-based, so 2 with day 14 is written 20260314; mktime reads the fields as local
  // time.
  std::tm tm{};
  tm.tm_year = 2026 - 1900;
  tm.tm_mon = 2;
  tm.tm_mday = 14;
  tm.tm_hour = 12;
  const auto now =
      std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::from_time_t(mktime(&tm)));
  struct Case {
    const char* school;
    const char* expected;
  };
  // Letters, digits, hyphens and underscores stay, and each run of other characters becomes one
  // hyphen. So "!!" leaves a hyphen before the date's own separator. An empty school gives a fixed
  // default name.
  const Case cases[] = {
      {"SMA Negeri 1 (Kota) — Baru!!", "SEB-SMA-Negeri-1-Kota-Baru--20260314.seb"},
      {"SMK_Bina-Karya", "SEB-SMK_Bina-Karya-20260314.seb"},
      {"", "SEB-ZV-Quvela-20260314.seb"},
  };
  for (const auto& c : cases) EXPECT_EQ(admin::SebDownloadName(c.school, now), c.expected) << c.school;
}

TEST(Gzip, RoundTripAndBounds) {
  const std::string data(100000, 'a');
  const std::string packed = gzip::Compress(data, 9);
  EXPECT_EQ(packed.substr(0, 2), std::string("\x1f\x8b", 2));
  EXPECT_EQ(gzip::Decompress(packed, data.size()), data);
  // The second argument caps the output size: one byte below the real size throws, as do a stream
  // cut in half and input that is not gzip.
  EXPECT_THROW(gzip::Decompress(packed, data.size() - 1), std::runtime_error);
  EXPECT_THROW(gzip::Decompress(packed.substr(0, packed.size() / 2), data.size()), std::runtime_error);
  EXPECT_THROW(gzip::Decompress("not gzip", 100), std::runtime_error);
}

}  // namespace
