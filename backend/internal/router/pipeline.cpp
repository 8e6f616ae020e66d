/*
 * Supplies what every request may meet outside the API handlers: the global chain of request log,
 * optional recovery and CORS; two GET/HEAD mounts over the uploads folder; and the fallback for
 * unmatched paths. Upload requests go through ResolveBelow and ServeFile, each ending in a plain
 * 404 when nothing can be served. Embedded client files are copied into a StaticContent view and
 * handed to ServeStatic with a cache policy chosen by their path. The fallback serves an exact
 * embedded file when one exists and index.html otherwise, so paths the browser client routes
 * itself still load the client.
 */
#include "internal/router/pipeline.h"

#include <sys/stat.h>

#include "internal/httpx/guards.h"
#include "internal/logger/request_log.h"
#include "internal/router/static_files.h"
#include "internal/webui/webui.h"

namespace router {

namespace fs = std::filesystem;

namespace {

// Returns the time of the first call and keeps it for the rest of the process; a function-local
// static is initialised once even with concurrent first callers, so every embedded file reports
// the same modification time.
std::time_t ProcessStart() {
  static const std::time_t t = std::time(nullptr);
  return t;
}

void ServeEmbedded(httpx::Context& c, const webui::EmbeddedFile& f) {
  std::string_view path = f.path;
  // Only names under assets/ get the one-year immutable policy (31536000 seconds); every other
  // embedded file, index.html included, is sent with no-cache and must be revalidated.
  if (path.rfind("assets/", 0) == 0) {
    // Built assets carry a content hash in their names.
    c.res.headers.Set("Cache-Control", "public, max-age=31536000, immutable");
  } else {
    c.res.headers.Set("Cache-Control", "no-cache");
  }
  // Maps a null data pointer to an empty view, so an embedded file without a gzip or brotli
  // variant gives an empty variant instead of a view built on null.
  auto text = [](const unsigned char* p, std::size_t n) {
    return p ? std::string_view(reinterpret_cast<const char*>(p), n) : std::string_view();
  };
  StaticContent content;
  content.name = path;
  content.bytes = text(f.data, f.size);
  // Null etag pointers become empty strings for the same reason.
  content.etag = f.etag ? f.etag : "";
  content.mtime = ProcessStart();
  content.gzip = text(f.gzip, f.gzip_size);
  content.gzip_etag = f.gzip_etag ? f.gzip_etag : "";
  content.br = text(f.br, f.br_size);
  content.br_etag = f.br_etag ? f.br_etag : "";
  ServeStatic(c, content);
}

void ServeIndex(httpx::Context& c) {
  if (const auto* index = webui::Find("index.html")) {
    // Preset before ServeStatic runs, which may replace it with 206 or 416 when the request
    // carries a Range header; the check below undoes that.
    c.res.status = 200;
    ServeEmbedded(c, *index);
    if (c.res.status == 206 || c.res.status == 416) {
      // A client route is never a partial answer.
      c.req.headers.Remove("Range");
      // The second pass starts from an empty Response with no Range header, so nothing of the
      // partial answer is left in it.
      c.res = httpx::Response{};
      ServeEmbedded(c, *index);
    }
    return;
  }
  c.res.Bytes(200, "text/html; charset=utf-8",
              "<!doctype html><html lang=\"id\"><meta charset=\"utf-8\"><title>ZV-Quvela</title>"
              "<p>Tampilan web belum dibangun. Jalankan <code>scripts/build</code>.</p></html>");
}

void ServeUploads(httpx::Context& c, const fs::path& root, std::string rel, const Engine& engine) {
  c.res.headers.Set("X-Content-Type-Options", "nosniff");
  // Uploaded files never run as pages of this site (an HTML or SVG file that
  // slipped in opens sandboxed, without scripts or the site's origin).
  c.res.headers.Set("Content-Security-Policy", "sandbox");
  auto resolved = ResolveBelow(root, rel);
  std::error_code ec;
  // A folder is never listed: without a trailing slash it gets a 301 to the slash form with the
  // query kept, e.g. /uploads/photos?v=2 becomes /uploads/photos/?v=2; with the slash it gets a
  // 404.
  if (resolved && fs::is_directory(*resolved, ec)) {
    // Folders are never listed.
    if (c.req.path.empty() || c.req.path.back() != '/') {
      std::string loc = httpx::EscapePath(c.req.path) + "/";
      if (!c.req.raw_query.empty()) loc += "?" + c.req.raw_query;
      c.res.Redirect(301, loc);
      return;
    }
    c.res.Bytes(404, "text/html; charset=utf-8", "<pre>\n</pre>\n");
    return;
  }
  // No resolved path, or ServeFile returning false, ends in the plain-text 404 below.
  if (resolved && ServeFile(c, *resolved)) return;
  // A missing upload is missing: answering with the client's page would show
  // a picture as broken HTML and hide the fault.
  (void)engine;
  c.res.Bytes(404, "text/plain; charset=utf-8", "404 page not found");
}

}  // namespace

httpx::HandlerFunc CORSMiddleware() {
  return [](httpx::Context& c) {
    std::string origin = c.req.Header("Origin");
    // Without an Origin header the wildcard is sent; with one, the caller's own origin is echoed
    // back, alongside Allow-Credentials.
    c.res.headers.Set("Access-Control-Allow-Origin", origin.empty() ? "*" : origin);
    c.res.headers.Set("Access-Control-Allow-Credentials", "true");
    c.res.headers.Set("Access-Control-Allow-Headers",
                      "Content-Type, Content-Length, Accept-Encoding, X-CSRF-Token, Authorization, accept, origin, "
                      "Cache-Control, X-Requested-With");
    c.res.headers.Set("Access-Control-Allow-Methods", "POST, OPTIONS, GET, PUT, DELETE");
    // A preflight ends here with 204 and the headers above; Abort keeps the rest of the chain, the
    // route's handler included, from running.
    if (c.req.method == "OPTIONS") {
      c.res.NoContent(204);
      c.Abort();
      return;
    }
    c.Next();
  };
}

// Runs in the order of these Use calls: the request log first, then recovery when one is given,
// then CORS; an empty recovery is left out rather than put in the chain.
void InstallGlobalChain(Engine& e, httpx::HandlerFunc recovery) {
  e.Use(logger::RequestLogger());
  if (recovery) e.Use(std::move(recovery));
  e.Use(CORSMiddleware());
}

void InstallStaticMounts(Engine& e, fs::path uploads_dir) {
  // Both lambdas hold this pointer, so the Engine must outlive its routes; the uploads folder is
  // captured by value.
  const Engine* engine = &e;
  auto uploads = [uploads_dir, engine](httpx::Context& c) {
    ServeUploads(c, uploads_dir, c.req.Param("filepath"), *engine);
  };
  auto storage = [uploads_dir, engine](httpx::Context& c) {
    std::string rel = c.req.Param("filepath");
    // Example: /storage/uploads/a.png gives filepath /uploads/a.png; dropping the first 8
    // characters leaves /a.png, keeping the leading slash.
    if (rel.rfind("/uploads/", 0) == 0) rel = rel.substr(8);  // /storage/uploads/x is /uploads/x
    ServeUploads(c, uploads_dir, rel, *engine);
  };
  e.Root().GET("/uploads/*filepath", uploads);
  e.Root().HEAD("/uploads/*filepath", uploads);
  e.Root().GET("/storage/*filepath", storage);
  e.Root().HEAD("/storage/*filepath", storage);
}

void InstallClientFallback(Engine& e) {
  e.NoRoute([](httpx::Context& c) {
    const std::string& path = c.req.path;
    // Any path under /api/ gets a JSON 404, so an API caller never receives the client's HTML
    // page.
    if (path.size() >= 5 && path.rfind("/api/", 0) == 0) {
      c.res.Json(404, httpx::json{{"error", "Endpoint not found"}});
      return;
    }
    if (path == "/index.html") {
      // Relative target: from /index.html, ./ resolves to /, so the page is served under one
      // address.
      c.res.Redirect(301, "./");
      return;
    }
    std::string name = path.empty() || path.front() != '/' ? path : path.substr(1);
    if (name.empty()) name = "index.html";
    if (name == "index.html") {
      ServeIndex(c);
      return;
    }
    if (const auto* f = webui::Find(name)) {
      c.res.status = 200;
      ServeEmbedded(c, *f);
      return;
    }
    // Any other unmatched path, e.g. /exam/42, gets index.html so the browser client can route it
    // itself.
    ServeIndex(c);
  });
}

}  // namespace router
