/*
 * Tests the request helpers one by one: how the client address is chosen from the peer and the
 * forwarding headers, what paths count as clean and how they are escaped, the JSON depth check,
 * query decoding, multipart form parsing and URL decoding. The trusted proxy list is process-wide
 * state, so the address test resets it when done.
 */
#include <gtest/gtest.h>

#include "internal/httpx/guards.h"
#include "internal/httpx/http.h"

namespace {

TEST(RequestTest, ClientAddressRule) {
  struct Case {
    const char* trusted;
    const char* xff;
    const char* xri;
    const char* want;
  } cases[] = {
      // No trusted proxy: forwarding headers are never believed.
      {"", "203.0.113.5, 10.0.0.1", "", "10.0.0.9"},
      {"", "", "198.51.100.7", "10.0.0.9"},
      // From a trusted proxy: the right-most address that is no trusted proxy.
      {"10.0.0.9", "", "", "10.0.0.9"},
      {"10.0.0.9", "203.0.113.5, 10.0.0.1", "", "10.0.0.1"},
      {"10.0.0.9, 10.0.0.1", "203.0.113.5, 10.0.0.1", "", "203.0.113.5"},
      {"10.0.0.9", "203.0.113.5, not-an-ip", "198.51.100.7", "198.51.100.7"},
      {"10.0.0.9", "garbage", "", "10.0.0.9"},
      {"10.0.0.9", "", "2001:db8::1", "2001:db8::1"},
      // Another peer sends the same headers: not believed.
      {"10.0.0.1", "203.0.113.5", "", "10.0.0.9"},
  };
  for (const auto& c : cases) {
    // SetTrustedProxies sets the list for the whole process, so each case overwrites what the case
    // before it set.
    httpx::SetTrustedProxies(c.trusted);
    httpx::Request r;
    r.peer_address = "10.0.0.9";
    // An empty string in a case means that header is left out, not sent with an empty value.
    if (*c.xff) r.headers.Add("X-Forwarded-For", c.xff);
    if (*c.xri) r.headers.Add("X-Real-IP", c.xri);
    EXPECT_EQ(r.ClientIP(), c.want) << c.trusted << " | " << c.xff << " / " << c.xri;
  }
  // Resets the list so no trusted proxy carries into later tests.
  httpx::SetTrustedProxies("");
}

TEST(RequestTest, PathsAndJsonGuards) {
  EXPECT_TRUE(httpx::PathIsClean("/api/siswa/école"));
  // Control bytes, DEL and byte runs that are not accepted as UTF-8 must each fail, even inside an
  // otherwise plain path.
  for (const char* bad :
       {"/a\r\nb", "/a\tb", "/a\x7f", "/\xff", "/\xc0\xaf", "/\xed\xa0\x80", "/\xc2\x85", "/\xe2\x82"})
    EXPECT_FALSE(httpx::PathIsClean(bad)) << bad;
  // Quote, angle brackets, space and each non-ASCII byte become uppercase percent escapes; slashes
  // stay as they are.
  EXPECT_EQ(httpx::EscapePath("/a\"b<c> d/é"), "/a%22b%3Cc%3E%20d/%C3%A9");
  // With the second argument true, an escape that is already there and the characters = & ? are
  // kept; only the bare quote is escaped.
  EXPECT_EQ(httpx::EscapePath("x=%22&y=1?\"", true), "x=%22&y=1?%22");
  // A depth of 64 is allowed and 65 is one too many, so the limit sits exactly between the two.
  EXPECT_FALSE(httpx::JsonNestsDeeper(std::string(64, '[') + std::string(64, ']')));
  EXPECT_TRUE(httpx::JsonNestsDeeper(std::string(65, '[') + std::string(65, ']')));
  // Brackets inside strings do not count.
  EXPECT_FALSE(httpx::JsonNestsDeeper("{\"a\":\"" + std::string(100, '[') + "\\\"\"}"));
}

TEST(RequestTest, QueryDecoding) {
  httpx::Request r;
  // Covers a plus for a space, a percent escape, a repeated key, a key with an empty value and a
  // key with no '=' at all.
  r.raw_query = "q=a+b%20c&id=1&id=2&empty=&flag";
  EXPECT_EQ(r.Query("q"), "a b c");
  EXPECT_EQ(r.QueryAll("id"), (std::vector<std::string>{"1", "2"}));
  // QueryOpt tells an empty or bare key (an empty string) apart from a key that is absent
  // (nullopt).
  EXPECT_EQ(r.QueryOpt("empty"), std::optional<std::string>(""));
  EXPECT_EQ(r.QueryOpt("flag"), std::optional<std::string>(""));
  EXPECT_EQ(r.QueryOpt("absent"), std::nullopt);
}

TEST(RequestTest, MultipartFieldsAndFiles) {
  httpx::Request r;
  r.headers.Add("Content-Type", "multipart/form-data; boundary=XyZ");
  r.body =
      "--XyZ\r\nContent-Disposition: form-data; name=\"title\"\r\n\r\nHalo dunia\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"C:\\\\temp\\\\foto.png\"\r\n"
      "Content-Type: image/png\r\n\r\n\x89PNG\r\n\x1a\nbinary\r\n--XyZ--\r\n";
  // The CR LF before each delimiter ends the part's data, so the binary file keeps its own CR LF
  // and LF bytes.
  ASSERT_TRUE(r.ParseMultipart());
  EXPECT_EQ(r.FormValue("title"), std::optional<std::string>("Halo dunia"));
  const auto* f = r.FormFile("file");
  ASSERT_NE(f, nullptr);
  // The client's path, with its backslashes, is cut to its last segment.
  EXPECT_EQ(f->filename, "foto.png");
  EXPECT_EQ(f->content_type, "image/png");
  EXPECT_EQ(f->data, std::string("\x89PNG\r\n\x1a\nbinary"));
  // A field sent without a filename is not returned as a file.
  EXPECT_EQ(r.FormFile("title"), nullptr);
}

TEST(RequestTest, MalformedMultipartIsRefused) {
  // An empty body and a body that never reaches the closing delimiter must both fail, and neither
  // may leave a partial file behind.
  for (std::string body : {"", "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nno end"}) {
    httpx::Request r;
    r.headers.Add("Content-Type", "multipart/form-data; boundary=XyZ");
    r.body = body;
    EXPECT_FALSE(r.ParseMultipart());
    EXPECT_EQ(r.FormFile("a"), nullptr);
  }
  httpx::Request json;
  json.headers.Add("Content-Type", "application/json");
  // A request that is not multipart is refused outright, even with no body.
  EXPECT_FALSE(json.ParseMultipart());
}

TEST(RequestTest, UrlDecodeKeepsBadEscapes) {
  // %2e and %2E decode alike, while %zz and a cut-off %4 are kept as they came; with false, a plus
  // stays a plus.
  EXPECT_EQ(httpx::UrlDecode("%2e%2E/%zz%4", false), "../%zz%4");
  EXPECT_EQ(httpx::UrlDecode("a+b", false), "a+b");
}

}  // namespace
