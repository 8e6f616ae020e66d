#pragma once
// The server's own view of an HTTP exchange. Handlers and middleware see only
// these types; the RESTinio adapter (restinio_server.cpp) translates to and from
// the wire. Everything here runs on the worker pool, never on an io thread.

#include <any>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace httpx {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

// Case-insensitive header list that keeps order and repeated names.
// A request's headers are borrowed from the connection's parsed request (no
// copy); headers added later are owned and come after them.
class Headers {
 public:
  void Add(std::string name, std::string value);
  void Set(std::string name, std::string value);  // replaces every header of that name
  void Remove(std::string_view name);
  bool Has(std::string_view name) const;
  // First value of the header, "" when absent.
  std::string Get(std::string_view name) const;
  // The same without a copy; valid while the headers live and are not changed.
  std::string_view View(std::string_view name) const;
  // The owned headers (a response's). Borrowed ones are visited by ForEach.
  const std::vector<std::pair<std::string, std::string>>& All() const { return items_; }
  // Every header in order: borrowed first, then owned.
  template <class F>
  void ForEach(F&& f) const {
    for (const auto& [n, v] : borrowed_) f(n, v);
    for (const auto& [n, v] : items_) f(std::string_view(n), std::string_view(v));
  }

  // Adds a header whose text lives elsewhere (for as long as these headers).
  void Borrow(std::string_view name, std::string_view value) { borrowed_.emplace_back(name, value); }
  void ReserveBorrowed(std::size_t n) { borrowed_.reserve(n); }

 private:
  std::vector<std::pair<std::string_view, std::string_view>> borrowed_;
  std::vector<std::pair<std::string, std::string>> items_;
};

struct MultipartPart {
  std::string name;          // form field name
  std::string filename;      // empty for a plain field
  std::string content_type;  // as sent by the client
  std::string_view data;     // the part's bytes, within the request's body
  // A file of a large upload that was written to disk as it arrived (see
  // SpooledBody): its bytes are in this file, and data is empty. The file
  // lives as long as the request.
  std::string spooled_path;
  std::uint64_t spooled_size = 0;
};

struct SpooledBody;

struct Request {
  std::string method;     // upper case: GET, POST, ...
  std::string path;       // decoded URL path, without the query
  std::string raw_query;  // text after '?', still encoded
  Headers headers;
  // The body's bytes, borrowed from the connection's parsed request (or owned
  // through SetBody); valid while this request lives.
  std::string_view body;
  std::string peer_address;  // address of the TCP peer, without port

  // Filled by the router.
  std::map<std::string, std::string> params;  // path parameters, unescaped
  std::string_view route_pattern;             // e.g. "/api/admin/banks/:id" (the engine's text)

  // Makes the request own text as its body.
  void SetBody(std::string text);
  // Keeps alive what borrowed headers and body point into.
  void Retain(std::shared_ptr<const void> owner) { owner_ = std::move(owner); }
  // A body that was written to disk as it arrived instead of held in memory
  // (body is then empty): its form parts are what Parts() and FormFile give.
  void AttachSpooled(std::shared_ptr<const SpooledBody> spooled);
  const SpooledBody* Spooled() const { return spooled_.get(); }

  // Path parameter, "" when absent.
  std::string Param(std::string_view name) const;
  // First decoded value of a query key, "" when absent.
  std::string Query(std::string_view key) const;
  // First decoded value of a query key, or nullopt when absent.
  std::optional<std::string> QueryOpt(std::string_view key) const;
  // Every decoded value of a query key (key=a&key=b).
  std::vector<std::string> QueryAll(std::string_view key) const;
  std::string Header(std::string_view name) const { return headers.Get(name); }

  // The caller's address: the left-most X-Forwarded-For entry when every entry
  // is an IP address, else the same rule on X-Real-IP, else the TCP peer.
  std::string ClientIP() const;

  // Multipart form data, parsed on first use. Returns false when the body is
  // not multipart or cannot be parsed.
  bool ParseMultipart(std::string* error = nullptr) const;
  const MultipartPart* FormFile(std::string_view field) const;  // nullptr when absent
  // A plain field of a multipart or url-encoded form; nullopt when absent.
  std::optional<std::string> FormValue(std::string_view field) const;
  const std::vector<MultipartPart>& Parts() const;

 private:
  std::shared_ptr<const void> owner_;              // what borrowed text lives in
  std::shared_ptr<const std::string> body_owner_;  // a body set through SetBody
  std::shared_ptr<const SpooledBody> spooled_;     // a body on disk
  mutable bool multipart_parsed_ = false;
  mutable bool multipart_ok_ = false;
  mutable std::vector<MultipartPart> parts_;
  mutable std::optional<std::vector<std::pair<std::string, std::string>>> query_cache_;
  const std::vector<std::pair<std::string, std::string>>& QueryPairs() const;
};

// Writes chunks of a streamed body (server-sent events). Safe to call from the
// worker that produces the stream; Write returns false once the client is gone.
class StreamWriter {
 public:
  virtual ~StreamWriter() = default;
  virtual bool Write(std::string_view chunk) = 0;
  virtual bool Closed() const = 0;
};

struct Response;

// An answer given after the handler returned, so that a request that waits
// for something slow (a language model) holds no worker while it waits.
// Context::Defer hands one out; whoever holds it answers later, from any
// thread, either whole (Send) or as a stream of chunks (Open, Write, End).
// The headers the middleware set before Defer go out with the answer. The
// request counts as in flight until Send or End.
class Deferred {
 public:
  virtual ~Deferred() = default;
  // The whole answer; the first Send or End wins, later calls do nothing.
  virtual void Send(Response res) = 0;
  // Starts a streamed answer: status and headers go out at once.
  virtual void Open(int status, const Headers& headers) = 0;
  // Queues a chunk of an opened stream without waiting for the socket.
  // Returns false once the client is gone.
  virtual bool Write(std::string chunk) = 0;
  // Ends an opened stream (or, before Open, answers 500).
  virtual void End() = 0;
  // Ends an opened stream unfinished: what was written still goes out, then
  // the connection closes without the stream's last chunk, so every client
  // sees a broken answer rather than a short one that looks whole. Before
  // Open, answers 500 like End.
  virtual void Cut() = 0;
  // Bytes written and not yet taken by the socket.
  virtual std::size_t Pending() const = 0;
  // fn runs once (on an io thread) when nothing is pending any more; at once
  // when nothing is pending now.
  virtual void OnDrained(std::function<void()> fn) = 0;
  // fn runs once when the client goes away before the answer ended (on an io
  // thread), or at once when it already has. Not after Send or End.
  virtual void OnGone(std::function<void()> fn) = 0;
  virtual bool Gone() const = 0;
  // Runs fn on the worker pool (database work after a wait).
  virtual void Post(std::function<void()> fn) = 0;
  // fn(status) runs once the answer ended (the request log).
  virtual void OnFinish(std::function<void(int status)> fn) = 0;
  // Frees the request's body while the answer waits: for a handler that
  // took what it needs of it (the request's views of it are gone).
  virtual void DropBody() {}
};

struct Response {
  int status = 200;
  Headers headers;
  std::string body;
  // Bytes that live as long as the program (embedded files): sent instead of
  // body, without a copy.
  std::optional<std::string_view> static_body;
  // When set, the adapter serves this file (with Range and conditional headers
  // already handled by the static-file code, which fills status and headers).
  std::optional<std::filesystem::path> file;
  std::uint64_t file_offset = 0;
  std::optional<std::uint64_t> file_length;  // bytes to send from file_offset
  // Keeps a generated file (a temporary download) alive until the answer has
  // opened it for sending; released with the response.
  std::shared_ptr<const void> file_owner;
  // When set, the body is produced by this function on a worker thread, chunk by
  // chunk, after the status and headers went out.
  std::function<void(StreamWriter&)> stream;
  bool written = false;  // a handler has produced an answer

  void Json(int code, const json& value);
  void Json(int code, const ojson& value);
  void Bytes(int code, std::string content_type, std::string data);
  void Text(int code, std::string text) { Bytes(code, "text/plain; charset=utf-8", std::move(text)); }
  void Redirect(int code, std::string location);
  void NoContent(int code);
  // Marks the answer as a download saved under file_name (see Attachment).
  void Attachment(std::string_view file_name);
  // The body that goes out: static_body when set, else body.
  std::string_view Content() const { return static_body ? *static_body : std::string_view(body); }
};

// The Content-Disposition of a download: the name quoted (`"` and `\` escaped,
// control characters as blanks, broken UTF-8 mended) and again as
// filename*=UTF-8''... (percent-encoded), which browsers prefer. Every
// download names its file through this.
std::string Attachment(std::string_view file_name);

class Context;
using HandlerFunc = std::function<void(Context&)>;

// One request's journey through the middleware chain and its handler, in the
// style of a Gin context: each middleware calls Next() to run the rest of the
// chain, or Abort() to stop it.
class Context {
 public:
  Request req;
  Response res;

  void Next();
  void Abort() { aborted_ = true; }
  bool IsAborted() const { return aborted_; }
  void AbortWithJSON(int code, const json& value) {
    res.Json(code, value);
    Abort();
  }

  // Per-request values set by middleware (e.g. "userID", "role").
  void Set(const std::string& key, std::any value) { values_[key] = std::move(value); }
  const std::any* Get(const std::string& key) const {
    auto it = values_.find(key);
    return it == values_.end() ? nullptr : &it->second;
  }
  // Errors recorded along the way; the request log prints them.
  std::vector<std::string> errors;

  // Parses the body as JSON. Returns nullopt (and fills error) when it is not JSON.
  std::optional<json> BodyJSON(std::string* error = nullptr) const;

  // Answers later (see Deferred): the handler returns without an answer and
  // the returned object answers when the wait is over. The second call gives
  // the same object. Throws std::logic_error where the server cannot defer.
  std::shared_ptr<Deferred> Defer();
  // The deferred answer, when Defer was called.
  const std::shared_ptr<Deferred>& Deferral() const { return deferred_; }
  // Set by the server: how Defer makes its object (given the headers so far).
  using DeferFactory = std::function<std::shared_ptr<Deferred>(const Headers& so_far)>;
  void SetDeferFactory(DeferFactory f) { defer_factory_ = std::move(f); }

  // Set by the router: the chain is first followed by second (either may be
  // null); both are the router's own and outlive the request.
  void SetChain(const std::vector<HandlerFunc>* first, const std::vector<HandlerFunc>* second) {
    first_ = first;
    second_ = second;
    index_ = -1;
  }
  void SetChain(const std::vector<HandlerFunc>& first, const std::vector<HandlerFunc>* second) {
    SetChain(&first, second);
  }
  // A chain of the request's own.
  void SetChain(std::vector<HandlerFunc> chain) {
    own_chain_ = std::move(chain);
    SetChain(&own_chain_, nullptr);
  }
  std::chrono::steady_clock::time_point started_at = std::chrono::steady_clock::now();

 private:
  const std::vector<HandlerFunc>* first_ = nullptr;
  const std::vector<HandlerFunc>* second_ = nullptr;
  std::vector<HandlerFunc> own_chain_;
  long index_ = -1;
  bool aborted_ = false;
  std::map<std::string, std::any> values_;
  DeferFactory defer_factory_;
  std::shared_ptr<Deferred> deferred_;
};

// Helpers shared by the adapter and the router.
std::string UrlDecode(std::string_view in, bool plus_as_space);
std::string StatusText(int code);
std::string MimeTypeForPath(std::string_view path);

}  // namespace httpx
