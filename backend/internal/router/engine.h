#pragma once
// The HTTP engine: per-method route trees where a literal segment wins over a
// parameter, route groups with their own middleware, a global chain in front of
// every route and the fallback, and the trailing-slash redirect.

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/httpx/http.h"

namespace router {

class Engine;

class Group {
 public:
  // Adds middleware that runs for the routes registered on this group after the call.
  void Use(httpx::HandlerFunc mw);
  Group& GroupAt(std::string_view prefix);  // sub-group inheriting this group's middleware

  void GET(std::string_view path, httpx::HandlerFunc h);
  void POST(std::string_view path, httpx::HandlerFunc h);
  void PUT(std::string_view path, httpx::HandlerFunc h);
  void PATCH(std::string_view path, httpx::HandlerFunc h);
  void DELETE(std::string_view path, httpx::HandlerFunc h);
  void HEAD(std::string_view path, httpx::HandlerFunc h);
  void Handle(std::string_view method, std::string_view path, httpx::HandlerFunc h);
  // Handle with extra middleware in front of the handler for this route only.
  void Handle(std::string_view method, std::string_view path, std::vector<httpx::HandlerFunc> chain);

  const std::string& Prefix() const { return prefix_; }

 private:
  friend class Engine;
  Group(Engine* e, std::string prefix, std::vector<httpx::HandlerFunc> mws)
      : engine_(e), prefix_(std::move(prefix)), middleware_(std::move(mws)) {}
  Engine* engine_;
  std::string prefix_;
  std::vector<httpx::HandlerFunc> middleware_;
};

class Engine {
 public:
  Engine();
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Global middleware, in order, in front of every route and the fallback.
  void Use(httpx::HandlerFunc mw);
  // The root group ("" prefix, no middleware of its own).
  Group& Root() { return *root_; }
  Group& GroupAt(std::string_view prefix) { return root_->GroupAt(prefix); }
  // Runs behind the global chain for every request no route matches.
  void NoRoute(httpx::HandlerFunc h);

  // Path patterns: literal segments, ":name" parameters, and a final "*name"
  // catch-all. Throws std::logic_error on a conflicting registration.
  void AddRoute(std::string_view method, std::string_view path, std::vector<httpx::HandlerFunc> chain);

  // Serves one request: route lookup (answering the trailing-slash redirect
  // directly), then the global chain and the route's chain, or the global
  // chain and the fallback. The chains run in place: nothing is copied per
  // request, and the slash-variant lookup happens only when the first lookup
  // failed at a place where a route could still have matched.
  void Serve(httpx::Context& c) const;

  // Runs the middleware a request passes on its way to its route's handler,
  // but not the handler (nor the global chain): the route's gate, asked
  // before an upload's body is read. True when the handler would run; else
  // c.res holds the refusal (404 when no route matches).
  bool Admits(httpx::Context& c) const;

  // Runs the fallback chain (without the global middleware) on a request that a
  // route handed over, e.g. a static mount whose file is missing.
  void RunFallback(httpx::Context& c) const;

  struct Match {
    const std::vector<httpx::HandlerFunc>* chain = nullptr;  // the route's own chain (after the global one)
    const std::string* pattern = nullptr;
    std::map<std::string, std::string> params;
  };
  // Looks a path up for a method; false when no route matches.
  bool Lookup(std::string_view method, std::string_view path, Match& out) const;

 private:
  struct Node;
  friend class Group;
  struct Captures;
  const Node* Tree(std::string_view method) const;
  static const Node* Walk(const Node* node, std::string_view rest, bool at_end, Captures& caps);

  std::vector<httpx::HandlerFunc> global_;
  std::vector<std::unique_ptr<Group>> groups_;
  Group* root_;
  httpx::HandlerFunc no_route_;
  std::vector<httpx::HandlerFunc> fallback_;  // {no_route_}, or empty
  std::map<std::string, std::unique_ptr<Node>, std::less<>> trees_;
};

}  // namespace router
