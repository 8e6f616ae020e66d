// Static content in its stored encodings: the form chosen by Accept-Encoding,
// its headers, ranges and conditional requests on the form sent, and the
// embedded client's encoded forms decoding to the very bytes of each file.

#include <gtest/gtest.h>
#include <zlib.h>

#ifdef ZV_HAVE_BROTLI
#include <brotli/decode.h>
#endif

#include "internal/router/pipeline.h"
#include "internal/router/static_files.h"
#include "internal/webui/webui.h"

namespace {

// Window bits 15+16 make zlib accept only a gzip wrapper. Anything that does not reach the stream
// end returns "<corrupt>", so a comparison with the expected bytes fails instead of passing on
// partial output.
std::string Gunzip(std::string_view in) {
  z_stream zs{};
  inflateInit2(&zs, 15 + 16);
  std::string out;
  char buf[16384];
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  int rc;
  do {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buf, sizeof buf - zs.avail_out);
  } while (rc == Z_OK);
  inflateEnd(&zs);
  return rc == Z_STREAM_END ? out : "<corrupt>";
}

// Decodes a whole brotli stream in 16 KiB steps, looping while the decoder asks for more output
// space. Without brotli support it returns a marker string that matches no file.
std::string Unbrotli(std::string_view in) {
#ifdef ZV_HAVE_BROTLI
  std::string out;
  auto* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  const uint8_t* next_in = reinterpret_cast<const uint8_t*>(in.data());
  size_t avail_in = in.size();
  BrotliDecoderResult rc;
  do {
    uint8_t buf[16384];
    uint8_t* next_out = buf;
    size_t avail_out = sizeof buf;
    rc = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<char*>(buf), sizeof buf - avail_out);
  } while (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(st);
  return rc == BROTLI_DECODER_RESULT_SUCCESS ? out : "<corrupt>";
#else
  (void)in;
  return "<no brotli>";
#endif
}

std::string GzipOf(const std::string& in) {
  z_stream zs{};
  // Compression level 9, a gzip wrapper and memory level 9. Sizing the buffer from deflateBound
  // plus slack lets one Z_FINISH call complete the stream, and total_out trims the result to what
  // was written.
  deflateInit2(&zs, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&zs, in.size()) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// br wins when both forms exist and both are accepted. A q of 0 refuses a coding, while any q
// above 0 accepts it. "*" stands for every coding. Matching ignores case, and "x-gzip" counts as
// gzip. A client that accepts nothing stored gets the plain form.
TEST(StaticContent, EncodingFollowsAcceptEncoding) {
  struct Case {
    const char* accept;
    bool br, gzip;
    const char* want;
  } cases[] = {
      {"gzip, deflate, br", true, true, "br"},
      {"gzip, deflate, br", false, true, "gzip"},
      {"gzip, deflate", true, true, "gzip"},
      {"br;q=0.5, gzip", true, true, "gzip"},
      {"br;q=0, gzip;q=0", true, true, ""},
      {"*", true, true, "br"},
      {"*;q=0, gzip", true, true, "gzip"},
      {"identity", true, true, ""},
      {"", true, true, ""},
      {"GZIP", false, true, "gzip"},
      {"x-gzip", false, true, "gzip"},
      {"gzip;q=0.001", false, true, "gzip"},
      {"br", false, false, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(router::ChooseEncoding(c.accept, c.br, c.gzip), c.want) << c.accept;
  }
}

class StaticServeTest : public ::testing::Test {
 protected:
  // Three hundred similar lines give the compressor repetition to work on. The plain and gzip
  // forms each carry their own ETag, and the gzip form is compressed here so the test can decode
  // it.
  void SetUp() override {
    for (int i = 0; i < 300; ++i) plain_ += "console.log('baris " + std::to_string(i) + "');\n";
    gzip_ = GzipOf(plain_);
    content_.name = "assets/app-1.js";
    content_.bytes = plain_;
    content_.etag = "\"abc\"";
    content_.mtime = 1700000000;
    content_.gzip = gzip_;
    content_.gzip_etag = "\"abc-gzip\"";
  }
  // Builds a request for the one asset with the given headers and method, and runs it through
  // ServeStatic against the fixture's content.
  httpx::Context Get(std::map<std::string, std::string> headers, std::string method = "GET") {
    httpx::Context c;
    c.req.method = std::move(method);
    c.req.path = "/assets/app-1.js";
    for (auto& [k, v] : headers) c.req.headers.Add(k, v);
    router::ServeStatic(c, content_);
    return c;
  }
  std::string plain_, gzip_;
  router::StaticContent content_;
};

TEST_F(StaticServeTest, BothFormsCarryTheirHeadersAndDecodeToTheSameBytes) {
  auto plain = Get({});
  EXPECT_EQ(plain.res.status, 200);
  EXPECT_EQ(plain.res.Content(), plain_);
  // The plain response still sends Vary, because a different Accept-Encoding would have produced a
  // different body.
  EXPECT_FALSE(plain.res.headers.Has("Content-Encoding"));
  EXPECT_EQ(plain.res.headers.Get("Vary"), "Accept-Encoding");
  EXPECT_EQ(plain.res.headers.Get("ETag"), "\"abc\"");
  EXPECT_EQ(plain.res.headers.Get("Content-Length"), std::to_string(plain_.size()));
  EXPECT_EQ(plain.res.headers.Get("Content-Type"), "text/javascript; charset=utf-8");

  auto zipped = Get({{"Accept-Encoding", "gzip, deflate, br"}});
  EXPECT_EQ(zipped.res.status, 200);
  EXPECT_EQ(zipped.res.headers.Get("Content-Encoding"), "gzip");
  EXPECT_EQ(zipped.res.headers.Get("Vary"), "Accept-Encoding");
  EXPECT_EQ(zipped.res.headers.Get("ETag"), "\"abc-gzip\"");
  EXPECT_EQ(zipped.res.headers.Get("Content-Length"), std::to_string(gzip_.size()));
  EXPECT_EQ(zipped.res.headers.Get("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(Gunzip(zipped.res.Content()), plain_);
  // Served from the stored bytes, not a copy.
  EXPECT_EQ(zipped.res.Content().data(), gzip_.data());
  // Content() points into the stored gzip string while body stays empty, so the response refers to
  // the content's bytes.
  EXPECT_TRUE(zipped.res.body.empty());

  auto head = Get({{"Accept-Encoding", "gzip"}}, "HEAD");
  // A HEAD request reports the length and coding of the form a GET would send.
  EXPECT_EQ(head.res.headers.Get("Content-Length"), std::to_string(gzip_.size()));
  EXPECT_EQ(head.res.headers.Get("Content-Encoding"), "gzip");
}

TEST_F(StaticServeTest, RangesAndConditionsApplyToTheFormSent) {
  // Ranges count bytes of the form actually sent, here the compressed bytes.
  auto part = Get({{"Accept-Encoding", "gzip"}, {"Range", "bytes=0-9"}});
  EXPECT_EQ(part.res.status, 206);
  EXPECT_EQ(part.res.Content(), gzip_.substr(0, 10));
  EXPECT_EQ(part.res.headers.Get("Content-Range"), "bytes 0-9/" + std::to_string(gzip_.size()));
  EXPECT_EQ(part.res.headers.Get("Content-Encoding"), "gzip");

  auto plain_part = Get({{"Range", "bytes=-5"}});
  EXPECT_EQ(plain_part.res.status, 206);
  EXPECT_EQ(plain_part.res.Content(), plain_.substr(plain_.size() - 5));

  // A start beyond the end gives 416, and Content-Range reports the full size of the chosen form.
  auto outside = Get({{"Accept-Encoding", "gzip"}, {"Range", "bytes=999999-"}});
  EXPECT_EQ(outside.res.status, 416);
  EXPECT_EQ(outside.res.headers.Get("Content-Range"), "bytes */" + std::to_string(gzip_.size()));

  // If-Range names the gzip form: the range holds for it, not for the plain form.
  auto same = Get({{"Accept-Encoding", "gzip"}, {"Range", "bytes=0-1"}, {"If-Range", "\"abc-gzip\""}});
  EXPECT_EQ(same.res.status, 206);
  auto other = Get({{"Range", "bytes=0-1"}, {"If-Range", "\"abc-gzip\""}});
  // Without gzip the plain form is sent, so a gzip ETag in If-Range does not match and the whole
  // plain body is returned.
  EXPECT_EQ(other.res.status, 200);
  EXPECT_EQ(other.res.Content(), plain_);

  // A copy held in either form is current.
  for (const char* tag : {"\"abc\"", "\"abc-gzip\"", "W/\"abc-gzip\"", "\"x\", \"abc\""}) {
    auto nm = Get({{"Accept-Encoding", "gzip"}, {"If-None-Match", tag}});
    // A 304 still carries the ETag of the form that would have been sent, plus Vary, so caches key
    // it correctly. Weak tags and tag lists also match.
    EXPECT_EQ(nm.res.status, 304) << tag;
    EXPECT_EQ(nm.res.Content(), "") << tag;
    EXPECT_EQ(nm.res.headers.Get("ETag"), "\"abc-gzip\"") << tag;
    EXPECT_EQ(nm.res.headers.Get("Vary"), "Accept-Encoding") << tag;
  }
  EXPECT_EQ(Get({{"If-None-Match", "\"other\""}}).res.status, 200);
  // With no ETag condition, the If-Modified-Since date decides on its own.
  EXPECT_EQ(Get({{"If-Modified-Since", "Tue, 14 Nov 2023 22:13:20 GMT"}}).res.status, 304);
}

TEST_F(StaticServeTest, ContentWithoutEncodedFormsDoesNotVary) {
  content_.gzip = {};
  content_.gzip_etag = {};
  auto c = Get({{"Accept-Encoding", "gzip, br"}});
  EXPECT_EQ(c.res.status, 200);
  // With no encoded form to choose from, the response cannot vary by Accept-Encoding, so no Vary
  // is sent.
  EXPECT_FALSE(c.res.headers.Has("Vary"));
  EXPECT_FALSE(c.res.headers.Has("Content-Encoding"));
  EXPECT_EQ(c.res.Content(), plain_);
}

TEST(EmbeddedClient, EncodedFormsDecodeToTheFile) {
  std::size_t encoded = 0;
  for (std::size_t i = 0; i < webui::kFileCount; ++i) {
    const auto& f = webui::kFiles[i];
    const std::string_view raw(reinterpret_cast<const char*>(f.data), f.size);
    // Each stored gzip form must be smaller than the file, decode to exactly its bytes and have an
    // ETag distinct from the plain one. Brotli forms must decode and differ in ETag the same way.
    if (f.gzip) {
      ++encoded;
      EXPECT_LT(f.gzip_size, f.size) << f.path;
      EXPECT_EQ(Gunzip({reinterpret_cast<const char*>(f.gzip), f.gzip_size}), raw) << f.path;
      EXPECT_NE(std::string_view(f.gzip_etag), f.etag);
    }
    if (f.br) {
      EXPECT_EQ(Unbrotli({reinterpret_cast<const char*>(f.br), f.br_size}), raw) << f.path;
      EXPECT_NE(std::string_view(f.br_etag), f.etag);
    }
  }
  // The built client has scripts and styles worth compressing (none when it was not built).
  if (webui::Find("index.html")) {
    EXPECT_GT(encoded, 0u);
  }
}

TEST(EmbeddedClient, ServedThroughTheFallbackInTheAskedForm) {
  const webui::EmbeddedFile* js = nullptr;
  // Picks the first file that has a gzip form; if the client is not built, no file has one and the
  // test is skipped.
  for (std::size_t i = 0; i < webui::kFileCount && !js; ++i) {
    if (webui::kFiles[i].gzip) js = &webui::kFiles[i];
  }
  if (!js) GTEST_SKIP() << "the client is not built";
  router::Engine e;
  router::InstallGlobalChain(e, nullptr);
  router::InstallClientFallback(e);
  for (const char* accept : {"gzip", "br, gzip", ""}) {
    httpx::Context c;
    c.req.method = "GET";
    c.req.path = std::string("/") + js->path;
    c.req.headers.Add("Accept-Encoding", accept);
    e.Serve(c);
    EXPECT_EQ(c.res.status, 200);
    std::string_view want(reinterpret_cast<const char*>(js->data), js->size);
    std::string coding = c.res.headers.Get("Content-Encoding");
    // The expected body follows whatever Content-Encoding the response declares. A gzip body must
    // also point straight at the embedded bytes.
    if (coding == "gzip") {
      EXPECT_EQ(c.res.Content().data(), reinterpret_cast<const char*>(js->gzip));
      want = {reinterpret_cast<const char*>(js->gzip), js->gzip_size};
    } else if (coding == "br") {
      want = {reinterpret_cast<const char*>(js->br), js->br_size};
    }
    EXPECT_EQ(c.res.Content(), want) << accept;
    // Paths under "assets/" are cached long-term as immutable; every other file must be
    // revalidated.
    EXPECT_EQ(c.res.headers.Get("Cache-Control"),
              std::string_view(js->path).rfind("assets/", 0) == 0 ? "public, max-age=31536000, immutable" : "no-cache");
  }
}

}  // namespace
