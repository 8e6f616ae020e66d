/*
 * Runs a loopback HTTP server on a port the kernel picks and makes it answer like several
 * chat-completion providers. An acceptor thread polls the listening socket and hands each
 * connection to a detached thread running Serve, which reads one request, parses it into a
 * FakeAiRequest, logs it and passes it to Answer. Answer picks the reply from the model code or
 * the handler, then writes it whole, streams it as chunked server-sent events, or drops the
 * connection. The log, the per-model counts and the handler sit under mu_, and cv_ wakes the
 * waiting methods whenever a request is logged or marked aborted, or a connection ends; calls_,
 * active_ and max_concurrent_ are atomics read without the lock.
 */
#include "tests/support/fake_ai.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace testsupport {

using json = nlohmann::json;

namespace {

// Folds ASCII letters byte by byte; the unsigned char cast keeps bytes above 127 from reaching
// tolower as negative values.
std::string Lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Turns each %XX into the byte with that hex value and leaves '+' as it is, e.g. "a%3Ab" becomes
// "a:b"; a '%' without two characters after it is copied unchanged.
std::string UrlDecode(const std::string& in) {
  std::string out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size()) {
      out.push_back(static_cast<char>(std::stoi(in.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(in[i]);
    }
  }
  return out;
}

// Walks the &-separated pairs and returns the decoded value of the first one starting with key=,
// or "" when none does, e.g. "alt=sse&key=K1" with key "key" gives "K1"; because the loop runs
// while start <= size, a trailing empty pair is still examined before it ends.
std::string QueryValue(const std::string& query, const std::string& key) {
  std::size_t start = 0;
  while (start <= query.size()) {
    auto amp = query.find('&', start);
    if (amp == std::string::npos) amp = query.size();
    std::string pair = query.substr(start, amp - start);
    if (pair.rfind(key + "=", 0) == 0) return UrlDecode(pair.substr(key.size() + 1));
    start = amp + 1;
  }
  return "";
}

// Loops because send may take only part of the data; MSG_NOSIGNAL turns a closed peer into an
// error return instead of SIGPIPE, so false means the client is gone.
bool SendAll(int fd, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// Whether the peer closed its side (without consuming anything).
bool PeerGone(int fd) {
  // A zero timeout makes poll a non-blocking check, and POLLRDHUP reports that the peer shut down
  // its writing side.
  pollfd p{fd, POLLIN | POLLRDHUP, 0};
  if (::poll(&p, 1, 0) <= 0) return false;
  if (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) return true;
  // Readable but with no hang-up flag: peeking one byte tells pending data, which means the client
  // is still there, from an orderly close, which recv reports as 0.
  char c;
  return ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

// Sleeps ms, watching the peer; false when it left meanwhile.
bool WaitWatching(int fd, int ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  // Checks the peer, then sleeps in poll for at most 50 ms at a time until the deadline, so a
  // disconnect is seen within about 50 ms; with ms 0 it checks once and returns true unless the
  // peer already left.
  while (true) {
    if (PeerGone(fd)) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
    if (left <= 0) return true;
    // Waiting on POLLRDHUP alone keeps unread request bytes from waking poll at once, which would
    // turn the wait into a busy loop.
    pollfd p{fd, POLLRDHUP, 0};
    ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 50)));
  }
}

// Only the first "{{t}}" is replaced, by the steady clock's nanosecond count at the moment the
// piece is built just before sending; a chunk without it comes back untouched.
std::string Stamp(std::string chunk) {
  auto at = chunk.find("{{t}}");
  if (at == std::string::npos) return chunk;
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
  chunk.replace(at, 5, std::to_string(ns));
  return chunk;
}

// Frames data as one HTTP/1.1 chunk: hex length, CRLF, data, CRLF, so 26 bytes give "1a\r\n" and
// so on; the callers' events and the [DONE] line are never empty, so none is mistaken for the
// final zero chunk.
std::string Chunked(const std::string& data) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  return std::string(size) + data + "\r\n";
}

// Returns the number after the prefix, or -1 when the model code lacks the prefix or has no number
// there; "slow-250" gives 250, "break-x" gives -1, and "slow-25ms" gives 25 because stoi stops at
// the first non-digit.
int Param(const std::string& model, const std::string& prefix) {
  if (model.rfind(prefix, 0) != 0) return -1;
  try {
    return std::stoi(model.substr(prefix.size()));
  } catch (...) {
    return -1;
  }
}

// Explicit chunks come first; otherwise content is cut into at most three byte slices of
// ceil(size/3), e.g. 10 bytes give 4, 4 and 2, and empty content still yields one empty piece, so
// a stream always carries at least one event.
std::vector<std::string> Pieces(const FakeAiReply& r) {
  if (!r.chunks.empty()) return r.chunks;
  std::vector<std::string> out;
  const std::size_t n = 3;
  const std::size_t step = std::max<std::size_t>(1, (r.content.size() + n - 1) / n);
  for (std::size_t i = 0; i < r.content.size(); i += step) out.push_back(r.content.substr(i, step));
  if (out.empty()) out.push_back("");
  return out;
}

// The gemini shape nests the text in candidates[0].content.parts[0] and ends the event with CRLF
// CRLF; the others put it in choices[0].delta.content and end with two LFs.
std::string StreamEvent(const std::string& provider, const std::string& text) {
  if (provider == "gemini") {
    json j = {{"candidates", {{{"content", {{"parts", {{{"text", text}}}}, {"role", "model"}}}}}}};
    return "data: " + j.dump() + "\r\n\r\n";
  }
  json j = {{"id", "fake"}, {"choices", {{{"index", 0}, {"delta", {{"content", text}}}}}}};
  return "data: " + j.dump() + "\n\n";
}

// This is the non-streamed counterpart: gemini keeps the same shape, and the others carry the
// whole text in choices[0].message with role assistant.
std::string WholeAnswer(const std::string& provider, const std::string& text) {
  if (provider == "gemini") {
    json j = {{"candidates", {{{"content", {{"parts", {{{"text", text}}}}, {"role", "model"}}}}}}};
    return j.dump();
  }
  json j = {{"id", "fake"}, {"choices", {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", text}}}}}}};
  return j.dump();
}

}  // namespace

// The default handler answers every request with status 200 and a fixed text followed by the model
// code.
FakeAiProvider::FakeAiProvider()
    : FakeAiProvider([](const FakeAiRequest& r) {
        FakeAiReply reply;
        reply.content = "Jawaban dari model " + r.model;
        return reply;
      }) {}

FakeAiProvider::FakeAiProvider(Handler handler) : handler_(std::move(handler)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = 0;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  ::listen(listen_fd_, 1024);
  acceptor_ = std::thread([this] {
    while (!stop_) {
      pollfd p{listen_fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      int fd = ::accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) continue;
      // Counted in the acceptor before the detached thread exists, so the destructor, which joins
      // the acceptor before waiting, cannot see zero while a serving thread is about to start.
      ++connections_;
      std::thread([this, fd] {
        Serve(fd);
        ::close(fd);
        // The decrement and notify happen under mu_, so the destructor's wait cannot miss the
        // wake-up between checking the count and going to sleep.
        std::lock_guard lock(mu_);
        --connections_;
        cv_.notify_all();
      }).detach();
    }
  });
}

// Stopping and joining the acceptor first means no new serving thread can start; the destructor
// then waits up to 60 s for the detached ones, which still use this object, to finish.
FakeAiProvider::~FakeAiProvider() {
  stop_ = true;
  if (acceptor_.joinable()) acceptor_.join();
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, std::chrono::seconds(60), [this] { return connections_.load() == 0; });
  ::close(listen_fd_);
}

std::string FakeAiProvider::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

// All five variables point at the same server, and Serve tells the providers apart by path; only
// the 9router entry carries the /router/v1 prefix that its path check expects.
std::map<std::string, std::string> FakeAiProvider::Env() const {
  const std::string b = base_url();
  return {{"GEMINI_BASE_URL", b},
          {"OPENROUTER_BASE_URL", b},
          {"OPENAI_BASE_URL", b},
          {"DEEPSEEK_BASE_URL", b},
          {"NINEROUTER_BASE_URL", b + "/router/v1"}};
}

// Answer copies handler_ under the same lock, so a request already past that copy keeps the old
// handler.
void FakeAiProvider::SetHandler(Handler h) {
  std::lock_guard lock(mu_);
  handler_ = std::move(h);
}

std::vector<FakeAiRequest> FakeAiProvider::Log() const {
  std::lock_guard lock(mu_);
  return log_;
}

// The predicate rescans the whole log on each wake-up and holds as soon as any request, old or
// new, is aborted, so call Reset first to wait for a fresh abort.
bool FakeAiProvider::WaitForAbort(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [this] {
    for (const auto& r : log_)
      if (r.aborted) return true;
    return false;
  });
}

// This counts every request logged since construction or the last Reset, unknown paths included,
// because Serve logs before Answer answers 404.
bool FakeAiProvider::WaitForRequests(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [this, n] { return log_.size() >= n; });
}

// Clearing seen_ makes afford-N refuse again on the next first request of a model code; active_ is
// left alone because it tracks requests still in flight.
void FakeAiProvider::Reset() {
  std::lock_guard lock(mu_);
  log_.clear();
  seen_.clear();
  calls_ = 0;
  max_concurrent_ = 0;
}

void FakeAiProvider::MarkAborted(std::size_t index) {
  std::lock_guard lock(mu_);
  // The bound check covers a Reset that shrank the log while the request was still being answered.
  if (index < log_.size()) log_[index].aborted = true;
  cv_.notify_all();
}

// Reads until the blank line after the headers, then until Content-Length more bytes; a client
// that closes first gets no answer and leaves no log entry.
void FakeAiProvider::Serve(int fd) {
  std::string in;
  char buf[8192];
  std::size_t header_end = std::string::npos, need = 0;
  while (true) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return;
    in.append(buf, static_cast<std::size_t>(n));
    if (header_end == std::string::npos) {
      header_end = in.find("\r\n\r\n");
      if (header_end != std::string::npos) {
        // The length is found by a plain search in the lower-cased header block, and stoul skips
        // the space after the colon; without the header the body length stays 0.
        const std::string head = Lower(in.substr(0, header_end));
        auto cl = head.find("content-length:");
        if (cl != std::string::npos) need = std::stoul(head.substr(cl + 15));
      }
    }
    // With header_end 100 and need 50, the loop ends once 154 bytes are in; any bytes past that
    // are ignored.
    if (header_end != std::string::npos && in.size() >= header_end + 4 + need) break;
  }
  FakeAiRequest req;
  const std::string head = in.substr(0, header_end);
  const auto line_end = head.find("\r\n");
  const std::string request_line = head.substr(0, line_end);
  // The target lies between the first and second spaces of a line such as "POST
  // /v1/chat/completions HTTP/1.1", and the query is whatever follows '?'.
  const auto sp1 = request_line.find(' ');
  const auto sp2 = request_line.find(' ', sp1 + 1);
  std::string target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
  const auto q = target.find('?');
  req.path = q == std::string::npos ? target : target.substr(0, q);
  req.query = q == std::string::npos ? "" : target.substr(q + 1);
  // Header lines start after the request line's CRLF, split at their first colon with leading
  // spaces dropped; a repeated name keeps its last value.
  std::size_t pos = line_end + 2;
  while (pos < head.size()) {
    auto end = head.find("\r\n", pos);
    if (end == std::string::npos) end = head.size();
    const std::string h = head.substr(pos, end - pos);
    const auto colon = h.find(':');
    if (colon != std::string::npos) {
      std::string value = h.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      req.headers[Lower(h.substr(0, colon))] = value;
    }
    pos = end + 2;
  }
  // With exceptions off, bad JSON becomes a discarded value instead of throwing, so the is_object
  // checks below skip it.
  req.body = json::parse(in.substr(header_end + 4, need), nullptr, false);
  if (req.path.rfind("/v1beta/models/", 0) == 0) {
    req.provider = "gemini";
    // "/v1beta/models/" is 15 characters; the rest is "<model>:<method>", split at the last colon,
    // so "m1:streamGenerateContent" gives model "m1" with stream true.
    std::string rest = req.path.substr(15);
    const auto colon = rest.rfind(':');
    req.model = UrlDecode(rest.substr(0, colon));
    req.stream = rest.substr(colon + 1) == "streamGenerateContent";
    req.key = QueryValue(req.query, "key");
    if (req.body.is_object()) {
      // A missing field makes a lookup or the string assignment throw, and the catch swallows it;
      // system is read first, so a body without systemInstruction leaves both prompts empty.
      try {
        req.system = req.body["systemInstruction"]["parts"][0]["text"];
        req.user = req.body["contents"][0]["parts"][0]["text"];
      } catch (...) {
      }
    }
  } else {
    if (req.path == "/api/v1/chat/completions") {
      req.provider = "openrouter";
    } else if (req.path == "/v1/chat/completions") {
      req.provider = "openai";
    } else if (req.path == "/chat/completions") {
      req.provider = "deepseek";
    } else if (req.path == "/router/v1/chat/completions") {
      req.provider = "9router";
    }
    auto auth = req.headers.find("authorization");
    // "Bearer " is 7 characters and the key is what follows; any other scheme leaves the key
    // empty.
    if (auth != req.headers.end() && auth->second.rfind("Bearer ", 0) == 0) req.key = auth->second.substr(7);
    if (req.body.is_object()) {
      req.model = req.body.value("model", "");
      req.stream = req.body.value("stream", false);
      // messages[0] is taken as the system prompt and messages[1] as the user prompt; a list with
      // one message leaves user empty.
      try {
        req.system = req.body["messages"][0]["content"];
        req.user = req.body["messages"][1]["content"];
      } catch (...) {
      }
    }
  }
  std::size_t index;
  {
    // The index is taken under mu_ so MarkAborted can find this entry later, and the notify wakes
    // WaitForRequests.
    std::lock_guard lock(mu_);
    index = log_.size();
    log_.push_back(req);
    cv_.notify_all();
  }
  ++calls_;
  const int now = ++active_;
  int seen = max_concurrent_;
  // If another thread stored a higher maximum first, the failed exchange refreshes seen and the
  // loop ends because now is no longer above it.
  while (now > seen && !max_concurrent_.compare_exchange_weak(seen, now)) {
  }
  // A request stops counting as active just before its last bytes go out:
  // once they are sent the client may already have its next request on the
  // way, and that one must not be counted beside this one.
  bool left = false;
  // leave acts at most once, whether Answer calls it before its final send or Serve calls it after
  // Answer returns early.
  const std::function<void()> leave = [&] {
    if (!left) {
      left = true;
      --active_;
    }
  };
  Answer(fd, index, std::move(req), leave);
  leave();
}

void FakeAiProvider::Answer(int fd, std::size_t index, FakeAiRequest req, const std::function<void()>& leave) {
  // Decisions run in order: unknown path, fail-500, fail-401, then the first afford-N request; the
  // handler runs only for everything else, and slow-MS fills a delay the handler left at 0.
  if (req.provider.empty()) {
    leave();
    SendAll(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return;
  }
  int first_of_model;
  Handler h;
  {
    std::lock_guard lock(mu_);
    // The post-increment compares the old count, so only the first request of each model code
    // since Reset gets 1.
    first_of_model = seen_[req.model]++ == 0;
    h = handler_;
  }
  FakeAiReply reply;
  const std::string& model = req.model;
  // Each value stays -1 unless the model code starts with its prefix; break-0 gives 0, which still
  // breaks because the checks use >= 0.
  int afford = Param(model, "afford-"), brk = Param(model, "break-"), slow = Param(model, "slow-");
  if (model == "fail-500") {
    reply.status = 500;
    reply.body = R"({"error":{"message":"kunci )" + req.key + R"( ditolak oleh penyedia"}})";
  } else if (model == "fail-401") {
    reply.status = 401;
    reply.body = R"({"error":{"message":"Incorrect API key provided: )" + req.key +
                 R"(. You can find your API key at https://platform.openai.com/account/api-keys.",)"
                 R"("type":"invalid_request_error","code":"invalid_api_key"}})";
  } else if (afford > 0 && first_of_model) {
    reply.status = 402;
    reply.body = R"({"error":{"message":"This request requires more credits, or fewer max_tokens. You requested up to )"
                 R"(4096 tokens, but can only afford )" +
                 std::to_string(afford) + R"(. To increase, visit https://openrouter.ai/settings/credits"}})";
  } else {
    // The copied handler runs outside mu_, so a slow handler holds up neither logging nor the
    // waiters.
    reply = h(req);
  }
  if (slow > 0 && reply.delay_ms == 0) reply.delay_ms = slow;
  if (reply.status != 200) {
    // A client that leaves during the delay is marked aborted and receives nothing.
    if (reply.delay_ms > 0 && !WaitWatching(fd, reply.delay_ms)) return MarkAborted(index);
    std::string body = reply.body.empty() ? R"({"error":{"message":"gagal"}})" : reply.body;
    leave();
    SendAll(fd, "HTTP/1.1 " + std::to_string(reply.status) +
                    " Error\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\n\r\n" + body);
    return;
  }
  if (!req.stream) {
    if (reply.delay_ms > 0 && !WaitWatching(fd, reply.delay_ms)) return MarkAborted(index);
    // break-N on a blocking request returns without writing, so the connection closes with no
    // response; leave then runs in Serve.
    if (brk >= 0) return;  // the connection drops without an answer
    std::string text;
    if (!reply.chunks.empty()) {
      // Each chunk is stamped separately and joined into one text.
      for (auto& c : reply.chunks) text += Stamp(c);
    } else {
      text = Stamp(reply.content);
    }
    const std::string body = WholeAnswer(req.provider, text);
    leave();
    if (!SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                         std::to_string(body.size()) + "\r\n\r\n" + body))
      MarkAborted(index);
    return;
  }
  // Headers go out first; chunked transfer lets each event leave as soon as it is built.
  if (!SendAll(fd,
               "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\nTransfer-Encoding: "
               "chunked\r\n\r\n"))
    return MarkAborted(index);
  const auto pieces = Pieces(reply);
  int sent = 0;
  for (const auto& piece : pieces) {
    // With break-2 and three pieces, two events are sent and the connection then closes without
    // the zero chunk.
    if (brk >= 0 && sent >= brk) return;  // breaks: no final chunk
    // The delay comes before every piece, the first included.
    if (reply.delay_ms > 0 && !WaitWatching(fd, reply.delay_ms)) return MarkAborted(index);
    if (!SendAll(fd, Chunked(StreamEvent(req.provider, Stamp(piece))))) return MarkAborted(index);
    ++sent;
  }
  if (brk >= 0) return;
  // Only the non-gemini formats end with a [DONE] event; both then get the zero-length chunk that
  // ends the body.
  std::string tail = req.provider == "gemini" ? "" : Chunked("data: [DONE]\n\n");
  leave();
  if (!SendAll(fd, tail + "0\r\n\r\n")) return MarkAborted(index);
  // Wait for the client to read and close, so an abort after the answer is not counted.
  WaitWatching(fd, 0);
}

}  // namespace testsupport
