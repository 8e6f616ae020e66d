/*
 * Runs requests through a router engine assembled from the global chain, the static upload mounts
 * and the client fallback, and checks what each answer carries. SetUp builds a per-process
 * temporary tree and TearDown removes it. The tree holds one 18-byte PNG, a nested folder that is
 * itself named uploads, and a secret file outside the uploads root that a symlink inside the root
 * points to. Call fills a bare context, serves it synchronously and hands it back. FileBody reads
 * the body whether it was held in memory or given as a file slice.
 */
#include "internal/router/pipeline.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "internal/router/static_files.h"

namespace {

namespace fs = std::filesystem;

class PipelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the folder name keeps test processes that run at the same time from
    // sharing or deleting each other's tree.
    base_ = fs::temp_directory_path() / ("zv-pipe-" + std::to_string(::getpid()));
    fs::create_directories(base_ / "uploads/banks/3/media");
    fs::create_directories(base_ / "uploads/uploads");
    // The content is 18 bytes: eight characters up to and including the dash, then ten digits. The
    // Content-Length, Content-Range and slice checks below depend on that length.
    std::ofstream(base_ / "uploads/banks/3/media/a.png") << "PNGDATA-0123456789";
    std::ofstream(base_ / "uploads/uploads/b.txt") << "nested";
    std::ofstream(base_ / "secret.env") << "JWT_SECRET=x";
    // This link sits inside the served root but points outside it, and the test expects it to be
    // refused like the dot-dot paths.
    fs::create_symlink(base_ / "secret.env", base_ / "uploads/link.env");
    // The mounts go in after the global chain and the fallback goes in last. The tests expect
    // files to win over the client page and unmatched paths to fall through to it.
    router::InstallGlobalChain(e_, nullptr);
    router::InstallStaticMounts(e_, base_ / "uploads");
    router::InstallClientFallback(e_);
  }
  void TearDown() override { fs::remove_all(base_); }

  httpx::Context Call(std::string method, std::string path, std::map<std::string, std::string> headers = {}) {
    httpx::Context c;
    c.req.method = std::move(method);
    c.req.path = std::move(path);
    for (auto& [k, v] : headers) c.req.headers.Add(k, v);
    e_.Serve(c);
    return c;
  }
  // A file answer is read whole and then cut to file_offset and file_length. A missing length
  // yields an empty string, so a body comparison would fail rather than return the whole file.
  static std::string FileBody(const httpx::Context& c) {
    if (!c.res.file) return std::string(c.res.Content());
    std::ifstream f(*c.res.file, std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    return all.substr(c.res.file_offset, c.res.file_length.value_or(0));
  }

  fs::path base_;
  router::Engine e_;
};

TEST_F(PipelineTest, MountsAndAlias) {
  // The bare mount, the /storage alias and /storage/uploads all reach the same file with the same
  // type and headers.
  for (const char* p :
       {"/uploads/banks/3/media/a.png", "/storage/banks/3/media/a.png", "/storage/uploads/banks/3/media/a.png"}) {
    auto c = Call("GET", p);
    EXPECT_EQ(c.res.status, 200) << p;
    EXPECT_EQ(FileBody(c), "PNGDATA-0123456789") << p;
    EXPECT_EQ(c.res.headers.Get("Content-Type"), "image/png");
    EXPECT_EQ(c.res.headers.Get("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(c.res.headers.Get("Access-Control-Allow-Origin"), "*");
  }
  // A folder literally named uploads under the root stays reachable, so the /uploads prefix is
  // taken off only once.
  EXPECT_EQ(FileBody(Call("GET", "/uploads/uploads/b.txt")), "nested");
  auto head = Call("HEAD", "/uploads/banks/3/media/a.png");
  EXPECT_EQ(head.res.status, 200);
  // HEAD reports the file's full 18 bytes as Content-Length.
  EXPECT_EQ(head.res.headers.Get("Content-Length"), "18");
}

TEST_F(PipelineTest, PathsCannotLeaveTheUploadsFolder) {
  // Dot-dot climbs through either mount, the symlink and plain missing files all get the same
  // plain-text 404. A caller therefore cannot tell an escape attempt from an absent file.
  for (const char* p :
       {"/uploads/../secret.env", "/uploads/banks/../../secret.env", "/storage/../secret.env", "/uploads/link.env",
        "/storage/uploads/../secret.env", "/uploads/banks/3/media/none.png", "/storage/banks/3/none.png"}) {
    auto c = Call("GET", p);
    EXPECT_EQ(c.res.status, 404) << p;  // missing, never the file and never the client's page
    EXPECT_EQ(c.res.file, std::nullopt) << p;
    EXPECT_EQ(c.res.Content(), "404 page not found") << p;
    EXPECT_NE(c.res.headers.Get("Content-Type").find("text/plain"), std::string::npos) << p;
  }
  // The length 3 is given explicitly so the string keeps its embedded NUL byte; such a name
  // resolves to nothing.
  EXPECT_EQ(router::ResolveBelow(base_ / "uploads", std::string("a\0b", 3)), std::nullopt);
}

TEST_F(PipelineTest, FoldersAreNotListed) {
  // A folder without its trailing slash is redirected to the slash form. That form is a 404 whose
  // body does not name the child folder 3.
  auto redirect = Call("GET", "/uploads/banks");
  EXPECT_EQ(redirect.res.status, 301);
  EXPECT_EQ(redirect.res.headers.Get("Location"), "/uploads/banks/");
  auto listing = Call("GET", "/uploads/banks/");
  EXPECT_EQ(listing.res.status, 404);
  EXPECT_EQ(listing.res.body.find("3"), std::string::npos);
}

TEST_F(PipelineTest, RangesAndConditionalRequests) {
  // Range offsets are inclusive. bytes=2-5 of PNGDATA-0123456789 is four bytes, GDAT, and bytes=-3
  // is the last three, 789. A start of 100 lies past the 18 bytes and gives 416.
  auto part = Call("GET", "/uploads/banks/3/media/a.png", {{"Range", "bytes=2-5"}});
  EXPECT_EQ(part.res.status, 206);
  EXPECT_EQ(FileBody(part), "GDAT");
  EXPECT_EQ(part.res.headers.Get("Content-Range"), "bytes 2-5/18");
  auto suffix = Call("GET", "/uploads/banks/3/media/a.png", {{"Range", "bytes=-3"}});
  EXPECT_EQ(FileBody(suffix), "789");
  auto bad = Call("GET", "/uploads/banks/3/media/a.png", {{"Range", "bytes=100-"}});
  EXPECT_EQ(bad.res.status, 416);
  auto full = Call("GET", "/uploads/banks/3/media/a.png");
  auto lm = full.res.headers.Get("Last-Modified");
  ASSERT_FALSE(lm.empty());
  // Sending back the Last-Modified value just received yields 304.
  auto again = Call("GET", "/uploads/banks/3/media/a.png", {{"If-Modified-Since", lm}});
  EXPECT_EQ(again.res.status, 304);
}

TEST_F(PipelineTest, CorsAndFallback) {
  // A preflight with an Origin gets that origin echoed back with credentials allowed and an empty
  // 204 body, rather than the wildcard that file answers carry.
  auto pre = Call("OPTIONS", "/api/anything", {{"Origin", "http://lab.local"}});
  EXPECT_EQ(pre.res.status, 204);
  EXPECT_EQ(pre.res.headers.Get("Access-Control-Allow-Origin"), "http://lab.local");
  EXPECT_EQ(pre.res.headers.Get("Access-Control-Allow-Credentials"), "true");
  EXPECT_EQ(pre.res.headers.Get("Access-Control-Allow-Methods"), "POST, OPTIONS, GET, PUT, DELETE");
  EXPECT_TRUE(pre.res.body.empty());

  // Unknown paths under /api/ get a JSON 404, while bare /api, client routes, /assets and / get
  // the HTML page.
  auto api = Call("GET", "/api/unknown");
  EXPECT_EQ(api.res.status, 404);
  EXPECT_EQ(api.res.body, R"({"error":"Endpoint not found"})");

  for (const char* p : {"/api", "/student/login", "/admin/dashboard", "/assets", "/"}) {
    auto c = Call("GET", p);
    EXPECT_EQ(c.res.status, 200) << p;
    EXPECT_NE(c.res.headers.Get("Content-Type").find("text/html"), std::string::npos) << p;
  }
  // A POST to a file path is not served the file; it answers 200 with no file attached.
  auto post = Call("POST", "/uploads/banks/3/media/a.png");
  EXPECT_EQ(post.res.status, 200);
  EXPECT_EQ(post.res.file, std::nullopt);
  // /index.html is redirected rather than served directly.
  EXPECT_EQ(Call("GET", "/index.html").res.status, 301);
}

}  // namespace
