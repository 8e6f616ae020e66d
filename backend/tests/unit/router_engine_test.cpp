/*
 * Drives router::Engine directly. Routes are registered on a group under /api/admin and on the
 * root, a request is built in a bare Context and passed to Serve, and the test then reads status,
 * headers, captured parameters and body from that same Context. Handlers made by Tag answer with
 * their own name, so the body shows which route matched. The fixture's routes overlap so that
 * literal segments, parameters, the catch-all, trailing-slash redirects and the fallback are all
 * exercised, while the chain tests build their own engines to check middleware order and duplicate
 * registration.
 */
#include <gtest/gtest.h>

#include "internal/router/engine.h"

namespace {

httpx::HandlerFunc Tag(std::string name) {
  // The name is captured by value, so the handler keeps it after Tag returns.
  return [name](httpx::Context& c) { c.res.Text(200, name); };
}

httpx::Context Call(const router::Engine& e, std::string method, std::string path, std::string query = "") {
  httpx::Context c;
  c.req.method = std::move(method);
  c.req.path = std::move(path);
  c.req.raw_query = std::move(query);
  // Serve writes the response and the route data into this Context, which is then handed back to
  // the caller.
  e.Serve(c);
  return c;
}

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Overlapping shapes: /banks/paginated beside /banks/:id, /banks/:id/questions beside
    // /banks/questions/:id, and /ai/models/ registered with its trailing slash.
    auto& api = e.GroupAt("/api/admin");
    api.GET("/banks", Tag("banks.all"));
    api.GET("/banks/paginated", Tag("banks.paginated"));
    api.GET("/banks/:id", Tag("banks.byid"));
    api.DELETE("/banks/:id/questions", Tag("banks.empty"));
    api.GET("/banks/:id/questions", Tag("questions.list"));
    api.PUT("/banks/questions/:id", Tag("questions.update"));
    api.GET("/ai/models/", Tag("models.all"));
    api.POST("/ai/models/", Tag("models.create"));
    api.GET("/ai/models/active", Tag("models.active"));
    api.GET("/audit-logs/:resource_type/:resource_id", Tag("audit"));
    // The catch-all value keeps its leading slash, so /uploads/a/b.png yields /a/b.png.
    e.Root().GET("/uploads/*filepath", [](httpx::Context& c) { c.res.Text(200, "file:" + c.req.Param("filepath")); });
    // NoRoute answers both unknown paths and known paths that have no handler for the request's
    // method.
    e.NoRoute(Tag("fallback"));
  }
  router::Engine e;
};

TEST_F(EngineTest, LiteralSegmentWinsOverParameter) {
  struct Case {
    const char* method;
    const char* path;
    const char* want;
  } cases[] = {
      {"GET", "/api/admin/banks/paginated", "banks.paginated"},
      {"GET", "/api/admin/banks/12", "banks.byid"},
      {"GET", "/api/admin/banks", "banks.all"},
      {"GET", "/api/admin/banks/7/questions", "questions.list"},
      {"DELETE", "/api/admin/banks/7/questions", "banks.empty"},
      {"PUT", "/api/admin/banks/7/questions", "fallback"},  // only GET and DELETE there
      {"PUT", "/api/admin/banks/questions/9", "questions.update"},
      {"GET", "/api/admin/ai/models/active", "models.active"},
      {"POST", "/api/admin/banks/1", "fallback"},
      {"GET", "/api/unknown", "fallback"},
      {"GET", "/uploads/a/b.png", "file:/a/b.png"},
  };
  // A path with routes for other methods only goes to the fallback rather than getting a separate
  // method error.
  for (const auto& c : cases) {
    auto ctx = Call(e, c.method, c.path);
    EXPECT_EQ(ctx.res.body, c.want) << c.method << " " << c.path;
  }
}

TEST_F(EngineTest, PathParametersAreCaptured) {
  auto ctx = Call(e, "GET", "/api/admin/audit-logs/bank/42");
  EXPECT_EQ(ctx.req.Param("resource_type"), "bank");
  EXPECT_EQ(ctx.req.Param("resource_id"), "42");
  // route_pattern holds the full registered pattern, group prefix included.
  EXPECT_EQ(ctx.req.route_pattern, "/api/admin/audit-logs/:resource_type/:resource_id");
}

TEST_F(EngineTest, TrailingSlashRedirects) {
  // The query survives the redirect. GET gets 301 and POST gets 307, the HTTP code that keeps the
  // method and body.
  auto get = Call(e, "GET", "/api/admin/ai/models", "page=2");
  EXPECT_EQ(get.res.status, 301);
  EXPECT_EQ(get.res.headers.Get("Location"), "/api/admin/ai/models/?page=2");
  auto post = Call(e, "POST", "/api/admin/ai/models");
  EXPECT_EQ(post.res.status, 307);
  // An extra trailing slash is removed the same way.
  auto extra = Call(e, "GET", "/api/admin/banks/");
  EXPECT_EQ(extra.res.status, 301);
  EXPECT_EQ(extra.res.headers.Get("Location"), "/api/admin/banks");
  // No route for the method with or without the slash: the fallback answers.
  auto del = Call(e, "DELETE", "/api/admin/ai/models");
  EXPECT_EQ(del.res.body, "fallback");
}

TEST_F(EngineTest, RedirectSkipsGlobalMiddleware) {
  int ran = 0;
  e.Use([&](httpx::Context& c) {
    ++ran;
    c.Next();
  });
  Call(e, "GET", "/api/admin/ai/models");
  // The redirect is answered before any global middleware. A matched route and the fallback both
  // pass through it, hence two runs.
  EXPECT_EQ(ran, 0);
  Call(e, "GET", "/api/admin/banks");
  Call(e, "GET", "/nothing");
  EXPECT_EQ(ran, 2);
}

TEST(EngineChainTest, GroupMiddlewareAbortStopsTheChain) {
  router::Engine e;
  std::vector<std::string> order;
  e.Use([&](httpx::Context& c) {
    order.push_back("global-in");
    c.Next();
    order.push_back("global-out");
  });
  auto& g = e.GroupAt("/api/admin");
  // The gate returns without calling Next, so the handler never runs. The global middleware's code
  // after its own Next still runs.
  g.Use([&](httpx::Context& c) {
    order.push_back("gate");
    if (c.req.Header("Authorization").empty()) {
      c.AbortWithJSON(401, {{"error", "no"}});
      return;
    }
    c.Next();
  });
  g.GET("/x", [&](httpx::Context& c) {
    order.push_back("handler");
    c.res.Text(200, "ok");
  });
  httpx::Context c;
  c.req.method = "GET";
  c.req.path = "/api/admin/x";
  e.Serve(c);
  EXPECT_EQ(c.res.status, 401);
  EXPECT_EQ(order, (std::vector<std::string>{"global-in", "gate", "global-out"}));
}

TEST(EngineChainTest, DuplicateRouteIsRefused) {
  router::Engine e;
  e.Root().GET("/a", Tag("1"));
  EXPECT_THROW(e.Root().GET("/a", Tag("2")), std::logic_error);
  // Both statements sit inside one EXPECT_THROW. /b/:x is new, so it must be the second
  // registration, naming that parameter segment :y, that throws.
  EXPECT_THROW(e.Root().GET("/b/:x", Tag("1")); e.Root().GET("/b/:y/z", Tag("2")), std::logic_error);
}

}  // namespace
