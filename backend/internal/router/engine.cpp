/*
 * Routes requests through one tree of Node per HTTP method. Groups register routes: each joins its
 * prefix to the path and puts its middleware ahead of the handlers. AddRoute then places the chain
 * on the node at the end of the path's segments and throws on clashes at registration time. Serve
 * looks the path up and runs the global middleware followed by the route chain. On a miss it tries
 * the path with its final slash toggled and redirects, and otherwise it runs the NoRoute fallback.
 * Admits runs a route's chain without its last handler to learn whether a request would reach it.
 */
#include "internal/router/engine.h"

#include <stdexcept>

#include "internal/httpx/guards.h"

namespace router {

namespace {

// Example: "/a/b/" gives "a", "b", "". Both "/" and "" give a single empty segment.
std::vector<std::string_view> SplitPath(std::string_view path) {
  std::vector<std::string_view> out;
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::size_t pos = 0;
  while (true) {
    auto slash = path.find('/', pos);
    out.push_back(path.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos));
    if (slash == std::string_view::npos) break;
    pos = slash + 1;
  }
  return out;
}

// Joins with exactly one slash: ("/api", "users") and ("/api/", "/users") both give "/api/users".
// An empty b returns a unchanged.
std::string JoinPaths(std::string_view a, std::string_view b) {
  if (b.empty()) return std::string(a);
  std::string out(a);
  if (!out.empty() && out.back() == '/' && b.front() == '/') out.pop_back();
  if (!out.empty() && out.back() != '/' && b.front() != '/') out.push_back('/');
  out.append(b);
  return out;
}

}  // namespace

// One level of the route tree. A path "/a/b/" splits into "a", "b", "" so a
// route with a final slash is its own route, distinct from the one without.
struct Engine::Node {
  // std::less<> lets find take a string_view segment without building a string.
  std::map<std::string, std::unique_ptr<Node>, std::less<>> literal;
  // One parameter child per level, so every route through this level must use the same parameter
  // name.
  std::unique_ptr<Node> param;
  std::string param_name;
  std::unique_ptr<Node> catch_all;
  std::string catch_all_name;
  // True only on nodes that end a registered route; intermediate nodes stay false.
  bool has_route = false;
  std::vector<httpx::HandlerFunc> chain;
  std::string pattern;
};

// ---------------------------------------------------------------- Group

void Group::Use(httpx::HandlerFunc mw) { middleware_.push_back(std::move(mw)); }

// The engine owns the new group through groups_, so the returned reference stays valid as long as
// the engine.
Group& Group::GroupAt(std::string_view prefix) {
  auto g = std::unique_ptr<Group>(new Group(engine_, JoinPaths(prefix_, prefix), middleware_));
  Group& ref = *g;
  engine_->groups_.push_back(std::move(g));
  return ref;
}

void Group::GET(std::string_view path, httpx::HandlerFunc h) { Handle("GET", path, std::move(h)); }
void Group::POST(std::string_view path, httpx::HandlerFunc h) { Handle("POST", path, std::move(h)); }
void Group::PUT(std::string_view path, httpx::HandlerFunc h) { Handle("PUT", path, std::move(h)); }
void Group::PATCH(std::string_view path, httpx::HandlerFunc h) { Handle("PATCH", path, std::move(h)); }
void Group::DELETE(std::string_view path, httpx::HandlerFunc h) { Handle("DELETE", path, std::move(h)); }
void Group::HEAD(std::string_view path, httpx::HandlerFunc h) { Handle("HEAD", path, std::move(h)); }

void Group::Handle(std::string_view method, std::string_view path, httpx::HandlerFunc h) {
  Handle(method, path, std::vector<httpx::HandlerFunc>{std::move(h)});
}

// The chain is built now, so middleware added to this group by a later Use does not reach routes
// that already exist.
void Group::Handle(std::string_view method, std::string_view path, std::vector<httpx::HandlerFunc> chain) {
  std::vector<httpx::HandlerFunc> full = middleware_;
  for (auto& h : chain) full.push_back(std::move(h));
  engine_->AddRoute(method, JoinPaths(prefix_, path), std::move(full));
}

// ---------------------------------------------------------------- Engine

Engine::Engine() {
  // The root group has an empty prefix and no middleware.
  auto g = std::unique_ptr<Group>(new Group(this, "", {}));
  root_ = g.get();
  groups_.push_back(std::move(g));
}

Engine::~Engine() = default;

void Engine::Use(httpx::HandlerFunc mw) { global_.push_back(std::move(mw)); }

// fallback_ holds the single handler so Serve can pass a chain pointer to SetChain; an empty
// handler leaves that chain empty.
void Engine::NoRoute(httpx::HandlerFunc h) {
  no_route_ = std::move(h);
  fallback_.clear();
  if (no_route_) fallback_.push_back(no_route_);
}

// Example: registering GET /users/:id and then GET /users/:uid throws, since both need the same
// parameter node.
void Engine::AddRoute(std::string_view method, std::string_view path, std::vector<httpx::HandlerFunc> chain) {
  if (path.empty() || path.front() != '/')
    throw std::logic_error("route path must begin with '/': " + std::string(path));
  auto& root = trees_[std::string(method)];
  if (!root) root = std::make_unique<Node>();
  Node* node = root.get();
  auto segments = SplitPath(path);
  for (std::size_t i = 0; i < segments.size(); ++i) {
    auto seg = segments[i];
    if (!seg.empty() && seg.front() == ':') {
      std::string name(seg.substr(1));
      if (!node->param) {
        node->param = std::make_unique<Node>();
        node->param_name = name;
      } else if (node->param_name != name) {
        throw std::logic_error("conflicting parameter names at " + std::string(path));
      }
      node = node->param.get();
    } else if (!seg.empty() && seg.front() == '*') {
      if (i + 1 != segments.size()) throw std::logic_error("catch-all must end the path: " + std::string(path));
      // A second catch-all at this level lands on the same node and is rejected below as a
      // duplicate.
      if (!node->catch_all) {
        node->catch_all = std::make_unique<Node>();
        node->catch_all_name = std::string(seg.substr(1));
      }
      node = node->catch_all.get();
    } else {
      auto it = node->literal.find(seg);
      if (it == node->literal.end()) it = node->literal.emplace(std::string(seg), std::make_unique<Node>()).first;
      node = it->second.get();
    }
  }
  if (node->has_route)
    throw std::logic_error("route registered twice: " + std::string(method) + " " + std::string(path));
  node->has_route = true;
  node->chain = std::move(chain);
  node->pattern = std::string(path);
}

const Engine::Node* Engine::Tree(std::string_view method) const {
  auto it = trees_.find(method);
  return it == trees_.end() ? nullptr : it->second.get();
}

// Captured path parameters of a walk, filled on the way back from a match.
struct Engine::Captures {
  // Parameters past 32 on one path still match but are not recorded.
  static constexpr std::size_t kMax = 32;
  std::pair<const std::string*, std::string_view> items[kMax];
  std::size_t count = 0;
  std::string catch_all_value;
  const std::string* catch_all_name = nullptr;
};

// Walk gets the path after its first slash, so "/" walks one empty segment and reaches the route
// registered as "/".
bool Engine::Lookup(std::string_view method, std::string_view path, Match& out) const {
  const Node* tree = Tree(method);
  if (!tree || path.empty() || path.front() != '/') return false;
  Captures caps;
  const Node* found = Walk(tree, path.substr(1), false, caps);
  if (!found) return false;
  out.chain = &found->chain;
  out.pattern = &found->pattern;
  out.params.clear();
  // Captures come innermost first, but they land in a map keyed by name, so the order does not
  // matter.
  for (std::size_t i = 0; i < caps.count; ++i) out.params[*caps.items[i].first] = std::string(caps.items[i].second);
  if (caps.catch_all_name) out.params[*caps.catch_all_name] = std::move(caps.catch_all_value);
  return true;
}

// Depth-first over the path without splitting it: a literal segment first,
// then a parameter, then a catch-all. rest is what follows the last '/' seen;
// at_end is true when no segment is left.
const Engine::Node* Engine::Walk(const Node* node, std::string_view rest, bool at_end, Captures& caps) {
  if (at_end) return node->has_route ? node : nullptr;
  const auto slash = rest.find('/');
  const std::string_view seg = rest.substr(0, slash);
  const std::string_view next = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  const bool next_end = slash == std::string_view::npos;
  // A literal is tried first, then a parameter, then a catch-all, backtracking when a deeper walk
  // fails. So /users/new beats /users/:id.
  if (auto it = node->literal.find(seg); it != node->literal.end()) {
    if (auto* found = Walk(it->second.get(), next, next_end, caps)) return found;
  }
  // A parameter never matches an empty segment, so "/users/" does not reach /users/:id.
  if (node->param && !seg.empty()) {
    if (auto* found = Walk(node->param.get(), next, next_end, caps)) {
      // Recorded only after the deeper walk succeeds, so a failed branch leaves no capture behind.
      if (caps.count < Captures::kMax) caps.items[caps.count++] = {&node->param_name, seg};
      return found;
    }
  }
  if (node->catch_all && node->catch_all->has_route) {
    caps.catch_all_name = &node->catch_all_name;
    caps.catch_all_value = "/" + std::string(rest);
    return node->catch_all.get();
  }
  return nullptr;
}

void Engine::Serve(httpx::Context& c) const {
  const Node* tree = Tree(c.req.method);
  const std::string& p = c.req.path;
  Match m;
  if (tree && Lookup(c.req.method, p, m)) {
    c.req.params = std::move(m.params);
    c.req.route_pattern = *m.pattern;
    c.SetChain(global_, m.chain);
    c.Next();
    return;
  }
  // Trailing-slash redirect, answered before any middleware runs. Only worth a
  // look when the path's first segment leads into the tree at all (client
  // files and client routes never do).
  bool could_match = false;
  // Checks only the first segment against the tree root; if nothing there could lead to a route,
  // the redirect lookup is skipped.
  if (tree && p.size() > 1 && p.front() == '/') {
    std::string_view first = std::string_view(p).substr(1);
    first = first.substr(0, first.find('/'));
    could_match = tree->param || tree->catch_all || tree->literal.find(first) != tree->literal.end();
  }
  if (could_match) {
    // Toggles the final slash: "/users/" becomes "/users" and "/users" becomes "/users/".
    std::string other = p.back() == '/' ? p.substr(0, p.size() - 1) : p + "/";
    Match alt;
    if (Lookup(c.req.method, other, alt)) {
      std::string location = httpx::EscapePath(other);
      if (!c.req.raw_query.empty()) location += "?" + httpx::EscapePath(c.req.raw_query, true);
      // GET gets a 301 with a short HTML body; other methods get a 307, which tells the client to
      // repeat the same method and body.
      c.res.Redirect(c.req.method == "GET" ? 301 : 307, location);
      if (c.req.method == "GET") {
        c.res.headers.Set("Content-Type", "text/html; charset=utf-8");
        c.res.body = "<a href=\"" + location + "\">Moved Permanently</a>.\n\n";
      }
      return;
    }
  }
  // A miss runs the global middleware before the NoRoute handler.
  c.SetChain(global_, &fallback_);
  c.Next();
}

bool Engine::Admits(httpx::Context& c) const {
  Match m;
  // The empty-chain check keeps end() - 1 below valid.
  if (!Tree(c.req.method) || !Lookup(c.req.method, c.req.path, m) || m.chain->empty()) {
    c.res.Json(404, httpx::json{{"error", "Endpoint not found"}});
    return false;
  }
  c.req.params = std::move(m.params);
  c.req.route_pattern = *m.pattern;
  bool reached = false;
  // The route's last handler is swapped for one that sets reached, and global middleware is left
  // out of this run.
  std::vector<httpx::HandlerFunc> gate(m.chain->begin(), m.chain->end() - 1);
  gate.push_back([&reached](httpx::Context&) { reached = true; });
  c.SetChain(std::move(gate));
  c.Next();
  return reached;
}

// Calls the NoRoute handler directly, without the global middleware that Serve puts in front of
// it.
void Engine::RunFallback(httpx::Context& c) const {
  if (no_route_) no_route_(c);
}

}  // namespace router
