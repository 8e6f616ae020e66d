#include <gtest/gtest.h>

#include "internal/httpx/http.h"

namespace {

TEST(RequestTest, ClientAddressRule) {
  struct Case {
    const char* xff;
    const char* xri;
    const char* want;
  } cases[] = {
      {"", "", "10.0.0.9"},
      {"203.0.113.5, 10.0.0.1", "", "203.0.113.5"},
      {"203.0.113.5, not-an-ip", "198.51.100.7", "198.51.100.7"},
      {"garbage", "", "10.0.0.9"},
      {"", "2001:db8::1", "2001:db8::1"},
  };
  for (const auto& c : cases) {
    httpx::Request r;
    r.peer_address = "10.0.0.9";
    if (*c.xff) r.headers.Add("X-Forwarded-For", c.xff);
    if (*c.xri) r.headers.Add("X-Real-IP", c.xri);
    EXPECT_EQ(r.ClientIP(), c.want) << c.xff << " / " << c.xri;
  }
}

TEST(RequestTest, QueryDecoding) {
  httpx::Request r;
  r.raw_query = "q=a+b%20c&id=1&id=2&empty=&flag";
  EXPECT_EQ(r.Query("q"), "a b c");
  EXPECT_EQ(r.QueryAll("id"), (std::vector<std::string>{"1", "2"}));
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
  ASSERT_TRUE(r.ParseMultipart());
  EXPECT_EQ(r.FormValue("title"), std::optional<std::string>("Halo dunia"));
  const auto* f = r.FormFile("file");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->filename, "foto.png");
  EXPECT_EQ(f->content_type, "image/png");
  EXPECT_EQ(f->data, std::string("\x89PNG\r\n\x1a\nbinary"));
  EXPECT_EQ(r.FormFile("title"), nullptr);
}

TEST(RequestTest, MalformedMultipartIsRefused) {
  for (std::string body : {"", "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nno end"}) {
    httpx::Request r;
    r.headers.Add("Content-Type", "multipart/form-data; boundary=XyZ");
    r.body = body;
    EXPECT_FALSE(r.ParseMultipart());
    EXPECT_EQ(r.FormFile("a"), nullptr);
  }
  httpx::Request json;
  json.headers.Add("Content-Type", "application/json");
  EXPECT_FALSE(json.ParseMultipart());
}

TEST(RequestTest, UrlDecodeKeepsBadEscapes) {
  EXPECT_EQ(httpx::UrlDecode("%2e%2E/%zz%4", false), "../%zz%4");
  EXPECT_EQ(httpx::UrlDecode("a+b", false), "a+b");
}

}  // namespace
