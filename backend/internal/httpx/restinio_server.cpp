// The only translation unit that includes RESTinio. It reads requests on the io
// threads, hands each to the worker pool, and writes the answer back.

#include <malloc.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <atomic>
#include <charconv>
#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <restinio/all.hpp>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "internal/httpx/connection_guard.h"
#include "internal/httpx/guards.h"
#include "internal/httpx/head.h"
#include "internal/httpx/server.h"
#include "internal/httpx/spool.h"
#include "internal/httpx/worker_pool.h"

namespace httpx {

namespace {

// Counts open connections and holds accepting back at the cap, like RESTinio's
// own limiter. Each slot's accept is in flight from call_accept_now() until
// RESTinio asks for the slot's next accept, which it does after every accept
// that ended with a socket: one that became a connection, one the address
// gate refused, one whose client was already gone. An accept that failed
// (the process is out of descriptors: EMFILE, ENFILE, ENOBUFS) stays in
// flight: the acceptor's own completion tries it again after a pause (see
// the acceptor's specialisation below), so no slot ever has two accepts.
// Every call comes from the acceptor's strand, except the decrement, which
// only posts to it.
// How long a failed accept waits before its next try: the connections being
// closed meanwhile give their descriptors back.
constexpr std::chrono::milliseconds kAcceptPause{100};

class AcceptLimiter {
 public:
  using AcceptorCallback = restinio::connection_count_limits::impl::acceptor_callback_iface_t;

  AcceptLimiter(restinio::not_null_pointer_t<AcceptorCallback> acceptor,
                restinio::connection_count_limits::max_parallel_connections_t max_connections,
                restinio::connection_count_limits::max_active_accepts_t max_pending);
  AcceptLimiter(const AcceptLimiter&) = delete;

  void increment_parallel_connections() noexcept {
    std::lock_guard lock(mu_);
    ++connections_;
  }

  void decrement_parallel_connections() noexcept {
    std::optional<std::size_t> next;
    {
      std::lock_guard lock(mu_);
      --connections_;
      if (!closed_ && accepting_ + connections_ < max_ && !pending_.empty()) {
        next = pending_.back();
        pending_.pop_back();
      }
    }
    if (next) acceptor_->schedule_next_accept_attempt(*next);
  }

  void accept_next(std::size_t index) noexcept {
    bool now = false;
    {
      std::lock_guard lock(mu_);
      if (index >= in_flight_.size()) in_flight_.resize(index + 1, false);
      if (in_flight_[index]) {  // its accept ended
        in_flight_[index] = false;
        --accepting_;
      }
      if (accepting_ + connections_ < max_) {
        ++accepting_;
        in_flight_[index] = true;
        now = true;
      } else {
        pending_.push_back(index);
        ++held_back_;
      }
    }
    if (now) acceptor_->call_accept_now(index);
  }

  struct State {
    std::size_t accepting = 0, connections = 0;
    std::uint64_t held_back = 0, failed = 0;
  };
  State Snapshot() {
    std::lock_guard lock(mu_);
    return {accepting_, connections_, held_back_, failed_};
  }

  // The server stops: a connection that ends asks for no accept any more
  // (the last ones may end while the io threads are gone).
  void Close() noexcept {
    std::lock_guard lock(mu_);
    closed_ = true;
  }

  // An accept failed and waits for its next try.
  void Failed() noexcept {
    std::lock_guard lock(mu_);
    ++failed_;
  }

 private:
  restinio::not_null_pointer_t<AcceptorCallback> acceptor_;
  std::mutex mu_;
  std::size_t max_;
  std::size_t accepting_ = 0;
  std::vector<bool> in_flight_;
  std::size_t connections_ = 0;
  std::uint64_t held_back_ = 0;
  std::uint64_t failed_ = 0;
  bool closed_ = false;
  std::vector<std::size_t> pending_;
};

// Sockets whose last answer refused a request while its client may still be
// sending the body: the answer is out and the sending side shut; what still
// arrives is read and dropped for a moment (up to kFor, or kMostBytes), so
// the client reads the answer instead of a reset. Then the socket closes.
class Lingerer {
 public:
  static constexpr auto kFor = std::chrono::seconds(2);
  static constexpr std::uint64_t kMostBytes = 64ULL << 20;
  static constexpr std::size_t kMost = 256;  // sockets at once; more close at once

  Lingerer() : thread_([this] { Run(); }) {}
  ~Lingerer() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
    for (auto& s : sockets_) ::close(s.fd);
  }

  // Takes the socket (its own descriptor, closed here).
  void Take(int fd) {
    {
      std::lock_guard lock(mu_);
      if (!stop_ && sockets_.size() + incoming_.size() < kMost) {
        incoming_.push_back(fd);
        cv_.notify_all();
        return;
      }
    }
    ::close(fd);
  }

 private:
  struct Socket {
    int fd;
    std::chrono::steady_clock::time_point until;
    std::uint64_t dropped = 0;
  };
  void Run() {
    std::vector<pollfd> polls;
    std::vector<char> sink(64 * 1024);
    for (;;) {
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [this] { return stop_ || !incoming_.empty() || !sockets_.empty(); });
        if (stop_) return;
        for (int fd : incoming_) sockets_.push_back({fd, std::chrono::steady_clock::now() + kFor});
        incoming_.clear();
      }
      polls.clear();
      for (const auto& s : sockets_) polls.push_back({s.fd, POLLIN, 0});
      ::poll(polls.data(), polls.size(), 100);
      const auto now = std::chrono::steady_clock::now();
      for (std::size_t i = 0; i < sockets_.size(); ++i) {
        Socket& s = sockets_[i];
        bool done = now >= s.until || s.dropped >= kMostBytes;
        if (!done && (polls[i].revents & (POLLIN | POLLERR | POLLHUP))) {
          const ssize_t n = ::recv(s.fd, sink.data(), sink.size(), MSG_DONTWAIT);
          if (n > 0) {
            s.dropped += static_cast<std::uint64_t>(n);
          } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            done = true;  // the client closed, or the connection broke
          }
        }
        if (done) {
          ::close(s.fd);
          s.fd = -1;
        }
      }
      std::erase_if(sockets_, [](const Socket& s) { return s.fd < 0; });
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::vector<int> incoming_;
  std::vector<Socket> sockets_;  // the thread's own
  std::thread thread_;
};

// The guard's record of the connection whose bytes the parser is being
// handed on this thread, while it is (see GuardedSocket::Deliver).
thread_local const std::shared_ptr<ConnectionGuard::Entry>* t_reading = nullptr;

// Rides on every request: the record of the connection it came on, told when
// the request ends. A request lives until its answer is written (the answer's
// completion holds it), so a connection whose requests all ended is idle.
struct RequestMarks {
  struct data_t {
    explicit data_t(std::shared_ptr<ConnectionGuard::Entry> e) noexcept : entry(std::move(e)) {}
    ~data_t() {
      if (entry) entry->RequestEnded(ConnectionGuard::Clock::now());
    }
    data_t(const data_t&) = delete;
    data_t& operator=(const data_t&) = delete;
    std::shared_ptr<ConnectionGuard::Entry> entry;
  };
  void make_within(restinio::extra_data_buffer_t<data_t> buffer) noexcept {
    new (buffer.get()) data_t(t_reading ? *t_reading : nullptr);
  }
};
using RequestHandle = restinio::generic_request_handle_t<RequestMarks::data_t>;

// The connection's socket: every byte it reads passes the connection's
// framer before the parser sees it (spool.h), which tells the connection
// guard where heads and bodies stand; it lets go of both before the
// descriptor closes.
class GuardedSocket : public asio::ip::tcp::socket {
 public:
  using base = asio::ip::tcp::socket;
  explicit GuardedSocket(asio::io_context& io) : base(io) {}
  GuardedSocket(GuardedSocket&&) = default;
  GuardedSocket& operator=(GuardedSocket&& other) {
    LetGo();
    base::operator=(std::move(other));
    entry_ = std::move(other.entry_);
    diverter_ = std::move(other.diverter_);
    lingerer_ = std::move(other.lingerer_);
    return *this;
  }
  ~GuardedSocket() { LetGo(); }

  void Attach(std::shared_ptr<ConnectionGuard::Entry> entry) { entry_ = std::move(entry); }
  void Divert(std::shared_ptr<BodyDiverter> diverter) { diverter_ = std::move(diverter); }
  void LingerWith(std::shared_ptr<Lingerer> lingerer) { lingerer_ = std::move(lingerer); }

  template <class Handler>
  void async_read_some(const asio::mutable_buffer& buffer, Handler&& handler) {
    // The completion keeps running on the connection's own executor.
    auto ex = asio::get_associated_executor(handler, get_executor());
    Pull(ex, buffer, std::decay_t<Handler>(std::forward<Handler>(handler)));
  }

  // A write's completion may take up a pipelined request the parser kept
  // (RESTinio reads on from its buffer once an answer went out): like a
  // read's, it hands the parser's requests this connection's record.
  template <class ConstBuffers, class Handler>
  void async_write_some(const ConstBuffers& buffers, Handler&& handler) {
    auto ex = asio::get_associated_executor(handler, get_executor());
    base::async_write_some(
        buffers,
        asio::bind_executor(ex, [entry = entry_, h = std::decay_t<Handler>(std::forward<Handler>(handler))](
                                    const asio::error_code& ec, std::size_t n) mutable { Deliver(h, entry, ec, n); }));
  }
  const std::shared_ptr<ConnectionGuard::Entry>& entry() const { return entry_; }

  // After a refusal only the sending side is shut: the client may still be
  // sending, and the lingerer reads it once the socket is handed over.
  void shutdown(shutdown_type what, asio::error_code& ec) { base::shutdown(Lingers() ? shutdown_send : what, ec); }
  void close() {
    Linger();
    LetGo();
    base::close();
  }
  void close(asio::error_code& ec) {
    Linger();
    LetGo();
    base::close(ec);
  }

 private:
  // Fills the parser's buffer through the diverter: output it has waiting
  // first; inside a body that goes to disk, reads into the upload's own
  // memory (and waits while the writer is behind); else reads into the
  // buffer and lets the diverter take what is not the parser's. The parser
  // is called back only with bytes for it, or with the socket's error.
  template <class Executor, class Handler>
  void Pull(Executor ex, asio::mutable_buffer buffer, Handler h) {
    if (!diverter_) {
      // Closed, or never admitted: nothing more is read.
      asio::post(ex, [h = std::move(h)]() mutable { h(asio::error::operation_aborted, 0); });
      return;
    }
    BodyDiverter& d = *diverter_;
    if (d.HasPending()) {
      const std::size_t n = d.TakePending(static_cast<char*>(buffer.data()), buffer.size());
      asio::post(ex, [h = std::move(h), n, entry = entry_]() mutable { Deliver(h, entry, asio::error_code{}, n); });
      return;
    }
    if (d.Gating()) {
      // The route's gate decides on a worker; the connection is not read
      // until it has.
      auto held = std::make_shared<Handler>(std::move(h));
      d.WhenDecided([this, ex, buffer, held, diverter = diverter_] {
        asio::post(ex, [this, ex, buffer, held, diverter] {
          if (diverter_ != diverter || !diverter->Gating()) {
            (*held)(asio::error::operation_aborted, 0);
            return;
          }
          const std::size_t n = diverter->Resume(static_cast<char*>(buffer.data()), buffer.size());
          if (n > 0) {
            Deliver(*held, entry_, asio::error_code{}, n);
            return;
          }
          Pull(ex, buffer, std::move(*held));
        });
      });
      return;
    }
    if (const std::shared_ptr<Spool>& spool = d.Filling()) {
      if (spool->Behind()) {
        auto held = std::make_shared<Handler>(std::move(h));
        spool->WhenCaughtUp([this, ex, buffer, held] {
          asio::post(ex, [this, ex, buffer, held] { Pull(ex, buffer, std::move(*held)); });
        });
        return;
      }
      // The read goes straight into the upload's piece: the completion holds
      // the upload, so the piece outlives the read even when the connection
      // closes (and abandons the upload) while the bytes are on their way.
      const auto room = d.Room();
      base::async_read_some(
          asio::buffer(room.first, room.second),
          asio::bind_executor(ex, [this, ex, buffer, room, diverter = diverter_, keep = spool, h = std::move(h)](
                                      const asio::error_code& ec, std::size_t n) mutable {
            if (ec || n == 0 || diverter_ != diverter) {
              // An error, or the socket closed while the bytes were on their way.
              h(ec ? ec : asio::error::operation_aborted, 0);
              return;
            }
            diverter->BodyRead(n);
            Pull(ex, buffer, std::move(h));
          }));
      return;
    }
    if (entry_ && !entry_->MayRead()) {
      // What the client sent ahead of its answers is held to a bound: the
      // socket is read again once an answer was written (or there is room
      // in the budget of all connections' heads).
      auto held = std::make_shared<Handler>(std::move(h));
      entry_->WhenMayRead([this, ex, buffer, held, diverter = diverter_] {
        asio::post(ex, [this, ex, buffer, held, diverter] {
          if (diverter_ != diverter) {
            (*held)(asio::error::operation_aborted, 0);  // the socket closed meanwhile
            return;
          }
          Pull(ex, buffer, std::move(*held));
        });
      });
      return;
    }
    Receive(ex, buffer, std::move(h));
  }

  // Takes what waits on the socket, through the connection's guard record
  // (Entry::Receive: the guard never sees bytes that left the socket and
  // were not framed yet as bytes that never came), and hands the parser what
  // the framer gives it; when nothing waits, waits for the socket to be
  // readable. The parser is always called back from a posted handler, and a
  // connection whose bytes the framer keeps (a head or body not whole yet)
  // reads on after the other connections of its thread had their turn.
  template <class Executor, class Handler>
  void Receive(Executor ex, asio::mutable_buffer buffer, Handler h) {
    char* bytes = static_cast<char*>(buffer.data());
    long got = 0;
    if (entry_) {
      got = entry_->Receive(bytes, buffer.size());
    } else {
      got = static_cast<long>(::recv(native_handle(), bytes, buffer.size(), MSG_DONTWAIT));
      if (got < 0) got = -errno;
    }
    const int error = got < 0 ? static_cast<int>(-got) : 0;
    if (got > 0) {
      const std::size_t out = diverter_->Process(bytes, static_cast<std::size_t>(got));
      if (entry_) entry_->Received();
      if (out > 0) {
        asio::post(ex,
                   [h = std::move(h), out, entry = entry_]() mutable { Deliver(h, entry, asio::error_code{}, out); });
        return;
      }
      PullLater(ex, buffer, std::move(h));
      return;
    }
    if (got < 0 && error == EINTR) {
      PullLater(ex, buffer, std::move(h));
      return;
    }
    if (got < 0 && (error == EAGAIN || error == EWOULDBLOCK)) {
      // Nothing waits (the socket was drained): the next bytes wake the wait.
      base::async_wait(asio::socket_base::wait_read,
                       asio::bind_executor(ex, [this, ex, buffer, diverter = diverter_,
                                                h = std::move(h)](const asio::error_code& ec) mutable {
                         if (ec) {
                           h(ec, 0);
                           return;
                         }
                         if (diverter_ != diverter) {
                           h(asio::error::operation_aborted, 0);  // the socket closed meanwhile
                           return;
                         }
                         Pull(ex, buffer, std::move(h));
                       }));
      return;
    }
    const asio::error_code ec =
        got == 0 ? asio::error_code(asio::error::eof) : asio::error_code(error, asio::error::get_system_category());
    asio::post(ex, [h = std::move(h), ec]() mutable { h(ec, 0); });
  }

  // Pull, from a handler of its own.
  template <class Executor, class Handler>
  void PullLater(Executor ex, asio::mutable_buffer buffer, Handler h) {
    asio::post(ex, [this, ex, buffer, diverter = diverter_, h = std::move(h)]() mutable {
      if (diverter_ != diverter) {
        h(asio::error::operation_aborted, 0);  // the socket closed meanwhile
        return;
      }
      Pull(ex, buffer, std::move(h));
    });
  }

  // Hands the parser bytes: a request it completes on the way is marked
  // as this connection's.
  template <class Handler>
  static void Deliver(Handler& h, std::shared_ptr<ConnectionGuard::Entry> entry, const asio::error_code& ec,
                      std::size_t n) {
    const auto* before = t_reading;
    t_reading = &entry;
    h(ec, n);
    t_reading = before;
  }

  bool Lingers() const {
    return lingerer_ && diverter_ && (diverter_->Refused() || diverter_->DroppedAfterClose()) && is_open();
  }
  void Linger() {
    if (!Lingers()) return;
    const int fd = ::dup(native_handle());
    if (fd >= 0) lingerer_->Take(fd);
    lingerer_.reset();
  }

  void LetGo() {
    if (diverter_) {
      diverter_->Close();
      diverter_.reset();
    }
    if (!entry_) return;
    entry_->Close();
    entry_.reset();
  }
  std::shared_ptr<ConnectionGuard::Entry> entry_;
  std::shared_ptr<BodyDiverter> diverter_;
  std::shared_ptr<Lingerer> lingerer_;
};

// "address:port" of a connection's peer: who an upload belongs to.
std::string PeerText(const asio::ip::tcp::endpoint& peer) {
  return peer.address().to_string() + ":" + std::to_string(peer.port());
}

// Admits each accepted connection through the connection guard (see the
// acceptor's holder below); a refused one gets a short 503 before it closes.
struct AddressGate {
  std::shared_ptr<ConnectionGuard> guard;
  std::shared_ptr<const Framing> framing;
  std::shared_ptr<Lingerer> lingerer;
  restinio::ip_blocker::inspection_result_t inspect(const restinio::ip_blocker::incoming_info_t&) noexcept {
    return restinio::ip_blocker::allow();
  }
  restinio::ip_blocker::inspection_result_t Admit(GuardedSocket& socket) noexcept {
    try {
      asio::error_code ec;
      const auto peer = socket.remote_endpoint(ec);
      if (ec) return restinio::ip_blocker::deny();  // gone already
      auto entry = guard->Admit(peer.address().to_string(), socket.native_handle(), ConnectionGuard::Clock::now());
      if (!entry) {
        static const std::string kBusy = [] {
          const std::string body =
              nlohmann::ordered_json{
                  {"status", "error"},
                  {"message", "Terlalu banyak koneksi dari alamat ini. Silakan coba lagi sebentar lagi."}}
                  .dump();
          return "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json; charset=utf-8\r\n"
                 "Retry-After: 5\r\nConnection: close\r\nContent-Length: " +
                 std::to_string(body.size()) + "\r\n\r\n" + body;
        }();
        (void)::send(socket.native_handle(), kBusy.data(), kBusy.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        return restinio::ip_blocker::deny();
      }
      socket.Divert(std::make_shared<BodyDiverter>(framing, PeerText(peer), socket.native_handle(), entry));
      socket.LingerWith(lingerer);
      socket.Attach(std::move(entry));
    } catch (...) {
      return restinio::ip_blocker::deny();
    }
    return restinio::ip_blocker::allow();
  }
};

class ConnectionWatch;

struct traits_t : restinio::default_traits_t {
  static constexpr bool use_connection_count_limiter = true;
  using connection_state_listener_t = ConnectionWatch;
  using stream_socket_t = GuardedSocket;
  using ip_blocker_t = AddressGate;
  using extra_data_factory_t = RequestMarks;
};
using server_t = restinio::http_server_t<traits_t>;

// The limiter RESTinio builds for the server being constructed on this thread.
thread_local AcceptLimiter** t_limiter_slot = nullptr;

AcceptLimiter::AcceptLimiter(restinio::not_null_pointer_t<AcceptorCallback> acceptor,
                             restinio::connection_count_limits::max_parallel_connections_t max_connections,
                             restinio::connection_count_limits::max_active_accepts_t max_pending)
    : acceptor_(acceptor), max_(std::max<std::size_t>(1, max_connections.value())) {
  pending_.reserve(max_pending.value());
  in_flight_.resize(max_pending.value(), false);
  if (t_limiter_slot) *t_limiter_slot = this;
}

// Whether a raw path or query is still clean once decoded. Printable ASCII
// without escapes decodes to itself (a '+' to a space), so only the rest is
// decoded to be checked: most requests cost the io thread no copy here.
bool DecodesClean(std::string_view raw, bool query) {
  for (const char ch : raw) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c >= 0x7f || c == '%') return PathIsClean(UrlDecode(raw, query));
  }
  return true;
}

// Long enough never to cut a download, an upload being processed or an event stream.
constexpr auto kNoLimit = std::chrono::hours(24);

// The request's headers and body stay in RESTinio's parsed request; the
// server's request points into it and keeps it alive.
void FillRequest(Request& req, const RequestHandle& r) {
  const auto& h = r->header();
  req.method = h.method().c_str();
  req.path = UrlDecode(h.path(), false);
  req.raw_query = std::string(h.query());
  req.headers.ReserveBorrowed(h.fields_count());
  for (const auto& f : h) req.headers.Borrow(f.name(), f.value());
  req.body = r->body();
  req.peer_address = r->remote_endpoint().address().to_string();
  req.Retain(r);
}

class ChunkWriter final : public StreamWriter {
 public:
  explicit ChunkWriter(restinio::response_builder_t<restinio::chunked_output_t>& rb) : rb_(rb) {}
  bool Write(std::string_view chunk) override {
    if (closed_) return false;
    rb_.append_chunk(std::string(chunk));
    auto done = std::make_shared<std::promise<bool>>();
    auto fut = done->get_future();
    rb_.flush([done](const asio::error_code& ec) { done->set_value(!ec); });
    if (!fut.get()) closed_ = true;
    return !closed_;
  }
  bool Closed() const override { return closed_; }

 private:
  restinio::response_builder_t<restinio::chunked_output_t>& rb_;
  std::atomic<bool> closed_{false};
};

template <class Builder>
void AddHeaders(Builder& rb, const Headers& headers, bool skip_length) {
  headers.ForEach([&](std::string_view name, std::string_view value) {
    if (skip_length && restinio::impl::is_equal_caseless(name, "Content-Length")) return;
    rb.append_header(std::string(name), std::string(value));
  });
}

using Builder = restinio::response_builder_t<restinio::user_controlled_output_t>;

// Builds the answer. A streamed answer is written here to its end; any other
// comes back unfinished (done() still to call), so the caller can hand it to
// the io thread together with other answers.
std::optional<Builder> WriteResponse(const RequestHandle& r, Response& res, bool head) {
  restinio::http_status_line_t status{restinio::http_status_code_t{static_cast<std::uint16_t>(res.status)},
                                      StatusText(res.status)};
  if (res.stream) {
    auto rb = r->create_response<restinio::chunked_output_t>(status);
    AddHeaders(rb, res.headers, true);
    ChunkWriter w(rb);
    // Headers go out at once so the client sees the stream open.
    auto started = std::make_shared<std::promise<bool>>();
    auto fut = started->get_future();
    rb.flush([started](const asio::error_code& ec) { started->set_value(!ec); });
    if (fut.get()) {
      try {
        res.stream(w);
      } catch (...) {
      }
    }
    rb.done([keep = r](const asio::error_code&) {});
    return std::nullopt;
  }
  auto rb = r->create_response<restinio::user_controlled_output_t>(status);
  AddHeaders(rb, res.headers, true);
  const bool no_body = head || res.status == 204 || res.status == 304 || (res.status >= 100 && res.status < 200);
  if (res.file) {
    std::uint64_t length = res.file_length.value_or(0);
    rb.set_content_length(length);
    if (!no_body && length > 0) {
      try {
        auto sf = restinio::sendfile(res.file->string());
        sf.offset_and_size(res.file_offset, length);
        sf.timelimit(kNoLimit);
        rb.set_body(std::move(sf));
      } catch (const std::exception&) {
        // The file vanished between the check and the send: close the connection.
        rb.connection_close();
        rb.set_content_length(0);
      }
    }
    return rb;
  }
  if (head) {
    // A HEAD answer carries the length of the body a GET would get.
    std::string cl = res.headers.Get("Content-Length");
    rb.set_content_length(cl.empty() ? res.Content().size() : std::stoull(cl));
  } else if (no_body) {
    if (res.status != 204 && res.status != 304) rb.set_content_length(0);
  } else if (res.static_body) {
    // Bytes that outlive every connection: handed to the socket as they are.
    rb.set_content_length(res.static_body->size());
    if (!res.static_body->empty())
      rb.set_body(restinio::const_buffer(res.static_body->data(), res.static_body->size()));
  } else {
    rb.set_content_length(res.body.size());
    rb.set_body(std::move(res.body));
  }
  return rb;
}

// The open connections, and the deferred answers that wait on them: a client
// that leaves before its answer ended is told to that answer (a language
// model's request is then cancelled). The connections keep being read while a
// request is handled (two pipelined requests), so a closed socket shows at
// once, not at the next write.
class DeferredAnswer;

class ConnectionWatch {
 public:
  void state_changed(const restinio::connection_state::notice_t& n) noexcept;

  // False when the connection is closed already.
  bool Watch(restinio::connection_id_t id, const std::shared_ptr<DeferredAnswer>& answer) {
    std::lock_guard lock(mu_);
    if (!open_.count(id)) return false;
    waiting_.emplace(id, answer);
    return true;
  }
  void Unwatch(restinio::connection_id_t id, const DeferredAnswer* answer) {
    std::lock_guard lock(mu_);
    auto [from, to] = waiting_.equal_range(id);
    for (auto it = from; it != to; ++it) {
      if (it->second.lock().get() == answer || it->second.expired()) {
        waiting_.erase(it);
        return;
      }
    }
  }

 private:
  std::mutex mu_;
  std::unordered_set<restinio::connection_id_t> open_;
  std::unordered_multimap<restinio::connection_id_t, std::weak_ptr<DeferredAnswer>> waiting_;
};

// What the server lends a deferred answer: the hand-back of whole answers to
// the io threads, the count of requests in flight and the worker pool.
struct AnswerSink {
  std::function<void(Builder, RequestHandle)> reply;  // a built answer, sent by an io thread
  std::function<void()> finished;                     // one request less in flight
  std::function<void(std::function<void()>)> post;
  ConnectionWatch* watch = nullptr;
};

class DeferredAnswer final : public Deferred, public std::enable_shared_from_this<DeferredAnswer> {
 public:
  DeferredAnswer(AnswerSink* sink, RequestHandle r, const Headers& so_far, bool head)
      : sink_(sink), r_(std::move(r)), head_(head) {
    so_far.ForEach([this](std::string_view n, std::string_view v) { base_.Add(std::string(n), std::string(v)); });
  }

  void Arm() {
    if (!sink_->watch->Watch(r_->connection_id(), shared_from_this())) gone_ = true;
  }

  void Send(Response res) override {
    auto keep = shared_from_this();
    std::vector<std::function<void(int)>> finish;
    Callbacks dropped;
    {
      std::lock_guard lock(mu_);
      if (state_ != State::kWaiting) return;
      state_ = State::kEnded;
      finish.swap(finish_);
      dropped = TakeWaiting();
    }
    sink_->watch->Unwatch(r_->connection_id(), this);
    res.stream = nullptr;
    Headers merged = base_;
    res.headers.ForEach([&](std::string_view n, std::string_view v) { merged.Add(std::string(n), std::string(v)); });
    res.headers = std::move(merged);
    const int status = res.status;
    bool replied = false;
    try {
      if (auto rb = WriteResponse(r_, res, head_)) {
        sink_->reply(std::move(*rb), r_);
        replied = true;
      }
    } catch (...) {
    }
    if (!replied) sink_->finished();
    for (auto& f : finish) f(status);
  }

  void Open(int status, const Headers& headers) override {
    std::lock_guard lock(mu_);
    if (state_ != State::kWaiting) return;
    state_ = State::kStreaming;
    status_ = status;
    // Kept past create_response (which takes the request's own), so that Cut
    // can end the answer without its last chunk.
    conn_ = restinio::impl::access_req_connection(*r_);
    stream_.emplace(r_->create_response<restinio::chunked_output_t>(restinio::http_status_line_t{
        restinio::http_status_code_t{static_cast<std::uint16_t>(status)}, StatusText(status)}));
    AddHeaders(*stream_, base_, true);
    AddHeaders(*stream_, headers, true);
    stream_->flush();
  }

  bool Write(std::string chunk) override {
    std::lock_guard lock(mu_);
    if (state_ != State::kStreaming || gone_) return false;
    const std::size_t n = chunk.size();
    if (n == 0) return true;
    pending_ += n;
    stream_->append_chunk(std::move(chunk));
    std::weak_ptr<DeferredAnswer> self = shared_from_this();
    stream_->flush([self, n](const asio::error_code& ec) {
      if (auto me = self.lock()) me->Flushed(n, !ec);
    });
    return true;
  }

  void End() override { Finish(false); }

  void Cut() override { Finish(true); }

  std::size_t Pending() const override {
    std::lock_guard lock(mu_);
    return pending_;
  }

  void OnDrained(std::function<void()> fn) override {
    {
      std::lock_guard lock(mu_);
      if (pending_ > 0 && !gone_) {
        drained_.push_back(std::move(fn));
        return;
      }
    }
    fn();
  }

  void OnGone(std::function<void()> fn) override {
    {
      std::lock_guard lock(mu_);
      if (state_ == State::kEnded) return;
      if (!gone_) {
        gone_fn_.push_back(std::move(fn));
        return;
      }
    }
    fn();
  }

  bool Gone() const override { return gone_.load(); }

  void Post(std::function<void()> fn) override { sink_->post(std::move(fn)); }

  void OnFinish(std::function<void(int)> fn) override {
    std::lock_guard lock(mu_);
    if (state_ != State::kEnded) finish_.push_back(std::move(fn));
  }

  // The body is RESTinio's own string: nothing reads it once the handler
  // has returned, and an answer needs only the request's head.
  void DropBody() override { std::string().swap(const_cast<std::string&>(r_->body())); }

  // The client left (or a write failed).
  void MarkGone() {
    std::vector<std::function<void()>> fns, drained;
    {
      std::lock_guard lock(mu_);
      if (gone_) return;
      gone_ = true;
      if (state_ != State::kEnded) fns.swap(gone_fn_);
      drained.swap(drained_);
    }
    for (auto& f : fns) f();
    for (auto& f : drained) f();
  }

 private:
  enum class State { kWaiting, kStreaming, kEnded };
  using Callbacks = std::vector<std::function<void()>>;

  // Ends the answer: a stream with its last chunk, or cut (the connection
  // closes once what was written went out); before Open, a 500.
  void Finish(bool cut) {
    auto keep = shared_from_this();
    std::vector<std::function<void(int)>> finish;
    Callbacks dropped;
    int status;
    {
      std::lock_guard lock(mu_);
      if (state_ == State::kWaiting) {
        // Nothing was answered: the caller failed on the way.
        status = 0;
      } else if (state_ == State::kStreaming) {
        state_ = State::kEnded;
        status = status_;
        try {
          if (cut) {
            // The end of the answer without its terminating chunk, with
            // "close the connection": RESTinio writes what is queued, then
            // closes instead of reading the next request.
            conn_->write_response_parts(
                r_->request_id(),
                restinio::response_output_flags_t{restinio::response_parts_attr_t::final_parts,
                                                  restinio::response_connection_attr_t::connection_close},
                restinio::write_group_t{restinio::writable_items_container_t{}});
          } else {
            stream_->done([keep = r_](const asio::error_code&) {});
          }
        } catch (...) {
        }
        finish.swap(finish_);
        dropped = TakeWaiting();
      } else {
        return;
      }
    }
    if (status == 0) {
      Response res;
      res.Json(500, json{{"status", "error"}, {"message", "Terjadi kesalahan pada server"}});
      Send(std::move(res));
      return;
    }
    sink_->watch->Unwatch(r_->connection_id(), this);
    sink_->finished();
    for (auto& f : finish) f(status);
  }

  // The OnGone callbacks, taken when the answer ends (under mu_) and destroyed
  // by the caller after the lock: they often hold what holds this answer (the
  // stream, the model's call with its prompt), so kept here they would keep a
  // finished answer alive for good.
  Callbacks TakeWaiting() {
    Callbacks out;
    out.swap(gone_fn_);
    return out;
  }

  void Flushed(std::size_t n, bool ok) {
    if (!ok) {
      MarkGone();
      return;
    }
    std::vector<std::function<void()>> drained;
    {
      std::lock_guard lock(mu_);
      pending_ -= std::min(pending_, n);
      if (pending_ == 0) drained.swap(drained_);
    }
    for (auto& f : drained) f();
  }

  AnswerSink* sink_;
  RequestHandle r_;
  Headers base_;
  bool head_;
  mutable std::mutex mu_;
  State state_ = State::kWaiting;
  int status_ = 0;
  std::optional<restinio::response_builder_t<restinio::chunked_output_t>> stream_;
  restinio::impl::connection_handle_t conn_;
  std::size_t pending_ = 0;
  std::atomic<bool> gone_{false};
  std::vector<std::function<void()>> gone_fn_;
  std::vector<std::function<void()>> drained_;
  std::vector<std::function<void(int)>> finish_;
};

void ConnectionWatch::state_changed(const restinio::connection_state::notice_t& n) noexcept {
  const auto id = n.connection_id();
  if (restinio::holds_alternative<restinio::connection_state::accepted_t>(n.cause())) {
    std::lock_guard lock(mu_);
    open_.insert(id);
    return;
  }
  if (!restinio::holds_alternative<restinio::connection_state::closed_t>(n.cause())) return;
  std::vector<std::shared_ptr<DeferredAnswer>> gone;
  {
    std::lock_guard lock(mu_);
    open_.erase(id);
    auto [from, to] = waiting_.equal_range(id);
    for (auto it = from; it != to; ++it) {
      if (auto a = it->second.lock()) gone.push_back(std::move(a));
    }
    waiting_.erase(id);
  }
  for (auto& a : gone) a->MarkGone();
}

}  // namespace
}  // namespace httpx

namespace restinio {
template <>
struct connection_count_limit_types<httpx::traits_t> {
  using limiter_t = httpx::AcceptLimiter;
  using lifetime_monitor_t = connection_count_limits::connection_lifetime_monitor_t<limiter_t>;
};

namespace impl {

// The acceptor hands the guard the socket itself, so that the connection's
// record travels with it.
namespace acceptor_details {
template <>
struct ip_blocker_holder_t<httpx::AddressGate> {
  std::shared_ptr<httpx::AddressGate> m_ip_blocker;
  template <typename Settings>
  explicit ip_blocker_holder_t(const Settings& settings) : m_ip_blocker{settings.ip_blocker()} {}
  template <typename Socket>
  restinio::ip_blocker::inspection_result_t inspect_incoming(Socket& socket) const noexcept {
    return m_ip_blocker->Admit(socket);
  }
};
}  // namespace acceptor_details

// Files go out with the kernel's sendfile, as from a plain socket.
template <>
class sendfile_operation_runner_t<httpx::GuardedSocket> final : public sendfile_operation_base_t {
 public:
  using plain_t = sendfile_operation_runner_t<asio_ns::ip::tcp::socket>;
  sendfile_operation_runner_t(const sendfile_t& sf, default_asio_executor executor, httpx::GuardedSocket& socket,
                              after_sendfile_cb_t after_sendfile_cb)
      : plain_(std::make_shared<plain_t>(
            sf, std::move(executor), socket,
            // As a write's completion (GuardedSocket::async_write_some).
            [entry = socket.entry(), cb = std::move(after_sendfile_cb)](const asio_ns::error_code& ec, file_size_t n) {
              const auto* before = httpx::t_reading;
              httpx::t_reading = &entry;
              cb(ec, n);
              httpx::t_reading = before;
            })) {}
  void start() override { plain_->start(); }

 private:
  std::shared_ptr<plain_t> plain_;
};

// The acceptor's own operations (each accept, its completion, the next accept,
// the close) all run on its strand, one at a time. RESTinio drops a slot
// whose accept failed; here the completion tries the same slot again after a
// pause, from a timer on that strand, so the slot never has two accepts
// pending and no other thread starts one.
template <>
inline void acceptor_t<httpx::traits_t>::call_accept_now(std::size_t index) noexcept {
  m_acceptor.async_accept(
      this->socket(index).lowest_layer(),
      asio_ns::bind_executor(m_open_close_operations_executor,
                             [index, ctx = this->shared_from_this()](const asio_ns::error_code& ec) noexcept {
                               if (!ec) {
                                 ctx->accept_current_connection(index, ec);
                                 return;
                               }
                               // Closed: the server stops, nothing more is accepted.
                               if (!ctx->m_acceptor.is_open()) return;
                               ctx->m_connection_count_limiter.Failed();
                               try {
                                 auto pause =
                                     std::make_shared<asio_ns::steady_timer>(ctx->m_open_close_operations_executor);
                                 pause->expires_after(httpx::kAcceptPause);
                                 pause->async_wait([index, ctx, pause](const asio_ns::error_code&) noexcept {
                                   if (ctx->m_acceptor.is_open()) ctx->call_accept_now(index);
                                 });
                               } catch (...) {
                                 // No memory for the timer: the slot is given up, as RESTinio would.
                               }
                             }));
}

template <>
inline void acceptor_t<httpx::traits_t>::schedule_next_accept_attempt(std::size_t index) noexcept {
  asio_ns::post(
      asio_ns::bind_executor(m_open_close_operations_executor, [index, ctx = this->shared_from_this()]() noexcept {
        if (ctx->m_acceptor.is_open()) ctx->accept_next(index);
      }));
}

}  // namespace impl
}  // namespace restinio

namespace httpx {

std::uint64_t RaiseOpenFileLimit() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return 1024;
  if (lim.rlim_cur < lim.rlim_max) {
    rlimit raised = lim;
    raised.rlim_cur = lim.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) lim = raised;
  }
  if (lim.rlim_cur == RLIM_INFINITY) return 1u << 20;
  return static_cast<std::uint64_t>(lim.rlim_cur);
}

std::size_t ConnectionCapFor(std::uint64_t open_file_limit) {
  // Database connections, files being sent or uploaded, logs and the
  // process's own descriptors.
  const std::uint64_t reserve = std::clamp<std::uint64_t>(open_file_limit / 8, 64, 1024);
  if (open_file_limit <= reserve + 16) return 16;
  return static_cast<std::size_t>(open_file_limit - reserve);
}

struct Server::Impl {
  ServerOptions opts;
  std::shared_ptr<ConnectionGuard> guard;
  AcceptLimiter* limiter = nullptr;
  std::uint16_t bound_port = 0;
  std::thread watchdog;
  std::mutex watch_mu;
  std::condition_variable watch_cv;
  bool watch_stop = false;

  // Sets up the uploads that go to disk as they arrive, when some route asks
  // for it; without a usable folder they are read into memory as before.
  void StartSpooling() {
    if (!opts.spool.route) return;
    SpoolOptions so;
    so.dir = opts.spool.dir;
    so.max_bytes = opts.spool.max_bytes;
    so.route = opts.spool.route;
    so.credentials = opts.spool.credentials;
    so.gate = Gate();
    so.free_bytes = opts.spool.free_bytes;
    so.keep_free = opts.spool.keep_free;
    so.reserve_step = opts.spool.reserve_step;
    so.stall = std::chrono::duration_cast<std::chrono::milliseconds>(opts.read_timeout);
    so.cut = [](int fd) { ::shutdown(fd, SHUT_RDWR); };
    so.take_place = [this](const std::string& account, bool administrator) {
      return places->Take(account, administrator);
    };
    so.give_place = [this](const std::string& account, bool administrator) { places->Give(account, administrator); };
    auto hub = std::make_shared<SpoolHub>(std::move(so));
    if (std::string err = hub->Start(); !err.empty()) {
      if (opts.warn) opts.warn("Unggahan besar tidak dapat ditulis ke disk (" + err + "); unggahan diterima di memori");
      return;
    }
    spool_hub = std::move(hub);
  }

  // The route's gate, asked once a head is read (unset without one): it may
  // read the database, so it runs on a worker, and the connection waits
  // unread meanwhile.
  std::function<void(std::string_view, std::string_view, const std::string&, std::function<void(GateVerdict)>)> Gate() {
    if (!opts.spool.gate) return {};
    return [this](std::string_view method, std::string_view path, const std::string& authorization,
                  std::function<void(GateVerdict)> done) {
      Job job;
      job.task = [this, method = std::string(method), path = std::string(path), authorization, done = std::move(done)] {
        GateVerdict verdict;
        try {
          verdict = opts.spool.gate(method, path, authorization);
        } catch (...) {
          verdict.status = 500;
          verdict.body = R"({"status":"error","message":"Terjadi kesalahan pada server"})";
        }
        done(std::move(verdict));
      };
      workers->Post(std::move(job));
    };
  }

  // The places of uploads to disk.
  std::unique_ptr<UploadPlaces> places;

  // Twice a second: the guard's sweep, the uploads' sweep and the warnings
  // of what they and the acceptor saw. It never touches a socket's
  // operations: an accept that failed is tried again by the acceptor itself.
  void Watch() {
    using clock = std::chrono::steady_clock;
    // Far enough back that the first warning of each kind goes out.
    auto last_held_warn = clock::now() - opts.warn_interval - std::chrono::seconds(1);
    auto last_fail_warn = last_held_warn;
    auto last_cut_warn = last_held_warn, last_refused_warn = last_held_warn, last_slow_warn = last_held_warn;
    auto last_stalled_warn = last_held_warn, last_plain_warn = last_held_warn;
    std::uint64_t seen_held = 0, seen_cut = 0, seen_refused = 0, seen_slow = 0, seen_stalled = 0;
    std::uint64_t seen_plain = 0, seen_failed = 0;
    std::unique_lock lock(watch_mu);
    while (!watch_cv.wait_for(lock, std::chrono::milliseconds(500), [this] { return watch_stop; })) {
      if (guard) {
        const auto now = clock::now();
        guard->Sweep(now);
        // Each kind of warning at most once per interval, with what gathered since.
        const auto report = [&](std::uint64_t count, std::uint64_t& seen, clock::time_point& last,
                                const std::string& what) {
          if (count == seen || !opts.warn || now - last < opts.warn_interval) return;
          opts.warn(std::to_string(count - seen) + what);
          seen = count;
          last = now;
        };
        report(guard->Cut(), seen_cut, last_cut_warn,
               " koneksi ditutup karena header permintaan tidak lengkap dalam " +
                   std::to_string(guard->limits().header_timeout.count() / 1000) + " detik");
        report(guard->CutSlowBodies(), seen_slow, last_slow_warn,
               " koneksi diputus karena isi permintaannya tidak datang dalam " +
                   std::to_string(guard->limits().body_timeout.count() / 1000) +
                   " detik atau datang lebih lambat dari " + SizeText(opts.min_body_rate) + " per detik");
        report(guard->CutStalledWrites(), seen_stalled, last_stalled_warn,
               " koneksi diputus karena kliennya menerima jawaban lebih lambat dari " + SizeText(opts.min_answer_rate) +
                   " per detik atau tidak menerimanya selama " +
                   std::to_string(guard->limits().write_stall.count() / 1000) + " detik");
        report(guard->CutPlainAnswers(), seen_plain, last_plain_warn,
               " koneksi tanpa login diputus karena terlalu banyak jawaban yang tidak diterima kliennya dari "
               "alamat yang sama");
        report(guard->Refused(), seen_refused, last_refused_warn,
               " koneksi ditolak karena alamatnya sudah membuka " + std::to_string(guard->limits().per_address) +
                   " koneksi (HTTP_MAX_CONNS_PER_IP)");
      }
      if (spool_hub) spool_hub->Sweep(clock::now());
      if (!limiter) continue;
      const auto st = limiter->Snapshot();
      const auto now = clock::now();
      if (st.held_back != seen_held) {
        seen_held = st.held_back;
        if (opts.warn && now - last_held_warn >= opts.warn_interval) {
          last_held_warn = now;
          opts.warn("Batas koneksi tercapai (" + std::to_string(st.connections) +
                    " koneksi terbuka); koneksi baru menunggu sampai ada yang ditutup");
        }
      }
      if (st.failed != seen_failed && opts.warn && now - last_fail_warn >= opts.warn_interval) {
        last_fail_warn = now;
        opts.warn(std::to_string(st.failed - seen_failed) +
                  " kali koneksi baru gagal diterima (berkas terbuka habis?); penerimaan dicoba lagi setiap " +
                  std::to_string(kAcceptPause.count()) + " milidetik");
        seen_failed = st.failed;
      }
    }
  }

  void StopWatch() {
    {
      std::lock_guard lock(watch_mu);
      watch_stop = true;
    }
    watch_cv.notify_all();
    if (watchdog.joinable()) watchdog.join();
  }

  std::function<void(Context&)> serve;
  // The io context, which can drop the handlers still queued once its
  // threads are gone (see Shutdown).
  struct Io : asio::io_context {
    void Abandon() { shutdown(); }
  };
  std::shared_ptr<Io> io = std::make_shared<Io>();
  std::unique_ptr<server_t> server;
  // A request and the share of the memory budget its body holds.
  struct Job {
    RequestHandle r;
    std::shared_ptr<BodyBudget::Hold> hold;
    Lane lane = Lane::kGeneral;
    std::function<void()> task;  // work of a deferred answer, instead of a request
  };
  std::unique_ptr<WorkerPool<Job>> workers;

  // Requests an io thread read in one pass over its ready connections; handed
  // to the workers together, with at most one wake-up, by a flush that runs
  // after those connections were read.
  struct Intake {
    std::mutex mu;
    std::vector<Job> jobs[3];  // by lane
    bool flush_queued = false;
  };
  std::vector<std::unique_ptr<Intake>> intakes;  // one per io thread
  static inline thread_local Intake* t_intake = nullptr;

  void Enqueue(Job job) {
    Intake* in = t_intake;
    if (!in) {
      const Lane lane = job.lane;
      workers->Post(std::move(job), lane);
      return;
    }
    bool queue_flush;
    {
      std::lock_guard lock(in->mu);
      in->jobs[static_cast<int>(job.lane)].push_back(std::move(job));
      queue_flush = !in->flush_queued;
      in->flush_queued = true;
    }
    // Deferred from an io thread: the flush joins this thread's own queue and
    // runs after the completions already due, without waking anyone.
    if (queue_flush) asio::defer(*io, [this, in] { Flush(in); });
  }

  void Flush(Intake* in) {
    static constexpr Lane kLanes[] = {Lane::kFast, Lane::kGeneral, Lane::kLimited};
    std::vector<Job> batch[3];
    {
      std::lock_guard lock(in->mu);
      for (int i = 0; i < 3; ++i) batch[i].swap(in->jobs[i]);
      in->flush_queued = false;
    }
    for (Lane lane : kLanes) workers->PostAll(batch[static_cast<int>(lane)], lane);
    // The emptied lists go back for the next batch: no allocation per batch.
    std::lock_guard lock(in->mu);
    for (int i = 0; i < 3; ++i)
      if (in->jobs[i].empty() && in->jobs[i].capacity() < batch[i].capacity()) in->jobs[i].swap(batch[i]);
  }
  std::vector<std::thread> io_threads;
  std::atomic<long> in_flight{0};
  std::atomic<bool> stopping{false};
  std::mutex mu;
  std::condition_variable idle_cv;

  // The worker lane of a request, by its path.
  Lane LaneOf(std::string_view path) const {
    if (!opts.fast_lane_prefix.empty() && path.starts_with(opts.fast_lane_prefix)) return Lane::kFast;
    if (!opts.limited_prefix.empty() && path.starts_with(opts.limited_prefix)) return Lane::kLimited;
    return Lane::kGeneral;
  }

  // Answers on the io thread, before the request reaches a worker; the
  // connection ends after the answer.
  static void Refuse(const RequestHandle& r, restinio::http_status_line_t status, const std::string& text) {
    AnswerAndClose(r, std::move(status), nlohmann::ordered_json{{"status", "error"}, {"message", text}}.dump());
  }
  // A JSON answer, after which the connection ends.
  static void AnswerAndClose(const RequestHandle& r, restinio::http_status_line_t status, std::string json,
                             const char* retry_after = nullptr) {
    auto rb = r->create_response(std::move(status));
    rb.append_header("Content-Type", "application/json; charset=utf-8");
    if (retry_after && *retry_after) rb.append_header("Retry-After", retry_after);
    rb.connection_close();
    rb.set_body(std::move(json)).done();
  }

  // The large uploads that go to disk as they arrive (null: none do).
  std::shared_ptr<SpoolHub> spool_hub;

  ~Impl() {
    if (spool_hub) spool_hub->Stop();
  }

  // How the framer of each connection treats bodies.
  std::shared_ptr<const Framing> framing;
  std::shared_ptr<Lingerer> lingerer = std::make_shared<Lingerer>();

  // A request whose head the framer rewrote: a refusal is answered here; an
  // upload goes to the workers once its body is complete on disk; a body in
  // memory brings its share of the budget. False for any other request.
  bool TakeHandedOff(const RequestHandle& r, std::shared_ptr<BodyBudget::Hold>& hold) {
    const std::string* value = r->header().try_get_field(kSpoolHeader);
    if (!value) return false;
    const std::string_view v = *value;
    if (v.rfind("refuse ", 0) == 0) {
      int status = 0;
      char retry_after[16] = "";
      std::sscanf(value->c_str() + 7, "%d %15s", &status, retry_after);
      AnswerAndClose(r,
                     restinio::http_status_line_t{restinio::http_status_code_t{static_cast<std::uint16_t>(status)},
                                                  StatusText(status)},
                     std::string(r->body()), retry_after);
      return true;
    }
    if (v.rfind("memory ", 0) == 0) {
      hold = framing->budget->Claim(v.substr(7));
      return false;
    }
    if (v.rfind("discarded ", 0) == 0) {
      HandleCounted(r, v.substr(10));
      return true;
    }
    if (!spool_hub) return false;
    auto spool = spool_hub->Claim(v, PeerText(r->remote_endpoint()));
    if (!spool) {
      Refuse(r, restinio::status_bad_request(), "Unggahan terputus. Silakan unggah ulang berkasnya.");
      return true;
    }
    in_flight.fetch_add(1);
    spool->Await(
        [this, r, account = spool->account(), administrator = spool->administrator()](
            std::shared_ptr<const SpooledBody> body, std::string error) {
          Job job;
          job.lane = LaneOf(r->header().path());
          job.task = [this, r, body = std::move(body), error = std::move(error), account, administrator]() mutable {
            HandleSpooled(std::move(r), std::move(body), error, account, administrator);
          };
          Enqueue(std::move(job));
        },
        [this] { Finished(1); });
    return true;
  }

  // A request whose body was only counted: its handler finds the count as
  // the size of a body with nothing on disk.
  void HandleCounted(RequestHandle r, std::string_view count) {
    auto body = std::make_shared<SpooledBody>();
    std::from_chars(count.data(), count.data() + count.size(), body->size);
    in_flight.fetch_add(1);
    Job job;
    job.lane = LaneOf(r->header().path());
    job.task = [this, r = std::move(r), body = std::move(body)]() mutable { HandleOne(std::move(r), std::move(body)); };
    Enqueue(std::move(job));
  }

  // A request whose body is on disk; it holds a large-body place.
  void HandleSpooled(RequestHandle r, std::shared_ptr<const SpooledBody> body, const std::string& error,
                     const std::string& account, bool administrator) {
    if (error.empty()) {
      HandleOne(std::move(r), std::move(body));
    } else {
      // The body could not be written: no handler would find it whole.
      std::optional<Builder> rb;
      try {
        Response res;
        const bool disk_full = error.rfind("Ruang disk", 0) == 0;
        res.Json(disk_full ? 507 : 500, nlohmann::ordered_json{{"status", "error"}, {"message", error}});
        if (auto built = WriteResponse(r, res, false)) rb.emplace(std::move(*built));
        // What the client may still send of the body is dropped: the connection ends.
        if (rb) rb->connection_close();
      } catch (...) {
      }
      if (rb) {
        Reply(std::move(*rb), std::move(r));
      } else {
        Finished(1);
      }
    }
    places->Give(account, administrator);
  }

  void Handle(RequestHandle r, std::shared_ptr<BodyBudget::Hold> hold) {
    const bool large = r->body().size() > opts.trim_after_bytes;
    HandleOne(std::move(r));
    hold.reset();
    // Hand the big buffers back to the system instead of keeping them.
    if (large) ::malloc_trim(0);
  }

  // Answers built by workers wait here for an io thread to send them. One
  // drain is posted to the io threads for all the answers that gather while
  // it waits, so a busy server wakes an io thread once per batch, not once
  // per answer.
  // Each answer holds its request until it is written.
  std::mutex replies_mu;
  std::vector<std::pair<Builder, RequestHandle>> replies;
  bool drain_posted = false;

  void Reply(Builder rb, RequestHandle r) {
    bool post;
    {
      std::lock_guard lock(replies_mu);
      replies.emplace_back(std::move(rb), std::move(r));
      post = !drain_posted;
      drain_posted = true;
    }
    if (post) asio::post(*io, [this] { Drain(); });
  }

  void Drain() {
    std::vector<std::pair<Builder, RequestHandle>> batch;
    {
      std::lock_guard lock(replies_mu);
      batch.swap(replies);
      drain_posted = false;
    }
    for (auto& [rb, r] : batch) {
      try {
        rb.done([keep = std::move(r)](const asio::error_code&) {});
      } catch (...) {
      }
    }
    const long n = static_cast<long>(batch.size());
    batch.clear();
    {
      // The emptied list goes back for the next batch: no allocation per batch.
      std::lock_guard lock(replies_mu);
      if (replies.empty() && replies.capacity() < batch.capacity()) replies.swap(batch);
    }
    Finished(n);
  }

  void Finished(long n) {
    if (in_flight.fetch_sub(n) == n) {
      std::lock_guard lock(mu);
      idle_cv.notify_all();
    }
  }

  std::shared_ptr<ConnectionWatch> watch = std::make_shared<ConnectionWatch>();
  AnswerSink sink;

  void HandleOne(RequestHandle r, std::shared_ptr<const SpooledBody> spooled = nullptr) {
    std::optional<Builder> rb;
    try {
      Context c;
      FillRequest(c.req, r);
      if (spooled) c.req.AttachSpooled(std::move(spooled));
      const bool head = c.req.method == "HEAD";
      c.SetDeferFactory([this, r, head](const Headers& so_far) {
        auto answer = std::make_shared<DeferredAnswer>(&sink, r, so_far, head);
        answer->Arm();
        return answer;
      });
      serve(c);
      // Answered later by whoever holds the deferred answer; still in flight.
      if (c.Deferral()) return;
      if (auto built = WriteResponse(r, c.res, head)) rb.emplace(std::move(*built));
    } catch (const std::exception& e) {
      // The engine's own recovery answers handler failures; this only catches
      // failures of the adapter itself.
      try {
        r->create_response(restinio::status_internal_server_error()).connection_close().done();
      } catch (...) {
      }
    }
    // A request stays in flight until its answer is handed to the connection.
    if (rb) {
      Reply(std::move(*rb), std::move(r));
    } else {
      Finished(1);
    }
  }
};

Server::Server(ServerOptions opts, std::function<void(Context&)> serve) : impl_(std::make_unique<Impl>()) {
  impl_->opts = std::move(opts);
  impl_->serve = std::move(serve);
}

Server::~Server() {
  if (impl_->server) Shutdown(std::chrono::milliseconds(0));
}

long Server::InFlight() const { return impl_->in_flight.load(); }

BodyHoldings Server::Holdings() const {
  BodyHoldings h;
  if (impl_->places) h.upload_places = impl_->places->Taken();
  if (impl_->spool_hub) {
    h.uploads = impl_->spool_hub->Active();
    h.disk_reserved = impl_->spool_hub->Reserved();
  }
  if (impl_->framing && impl_->framing->budget) {
    h.memory_reserved = impl_->framing->budget->Held();
    h.memory_without_login = impl_->framing->budget->HeldWithoutLogin();
  }
  return h;
}

std::uint16_t Server::Port() const { return impl_->bound_port; }

std::string Server::Start() {
  Impl* impl = impl_.get();
  const std::uint64_t file_limit = RaiseOpenFileLimit();
  const std::size_t cap = impl->opts.max_connections ? impl->opts.max_connections : ConnectionCapFor(file_limit);
  ConnectionGuard::Limits limits;
  limits.header_timeout = impl->opts.header_timeout;
  limits.body_timeout = impl->opts.body_timeout;
  limits.per_address = impl->opts.max_connections_per_address;
  limits.new_per_address = impl->opts.max_new_connections_per_address;
  limits.min_body_rate = impl->opts.min_body_rate;
  limits.rate_window = impl->opts.rate_window;
  limits.idle_timeout = impl->opts.idle_timeout;
  limits.write_stall = impl->opts.write_stall;
  limits.min_answer_rate = impl->opts.min_answer_rate;
  limits.max_connections = cap;
  limits.ahead_per_connection = impl->opts.ahead_bytes;
  limits.head_budget = impl->opts.head_budget_bytes;
  // Cutting a connection ends its reading; RESTinio then closes it on its own
  // thread, and the guard lets go of the descriptor first.
  impl->guard = std::make_shared<ConnectionGuard>(
      limits, [](int fd) { ::shutdown(fd, SHUT_RDWR); }, impl->opts.uncapped_address);
  impl->places = std::make_unique<UploadPlaces>(impl->opts.max_large_bodies, impl->opts.max_large_bodies_per_account,
                                                impl->opts.administrator_large_bodies);
  impl->StartSpooling();
  {
    auto framing = std::make_shared<Framing>();
    framing->spools = impl->spool_hub;
    // Bodies without a login hold a small part of it together: a login
    // needs a few KB, and no number of anonymous clients keeps the teachers'
    // and students' bodies out.
    const std::uint64_t budget = std::max(impl->opts.body_budget_bytes, impl->opts.max_body_bytes);
    framing->budget =
        std::make_shared<BodyBudget>(budget, std::max(budget / 16, std::min(budget, impl->opts.plain_body_bytes)));
    framing->gate = impl->Gate();
    framing->discard = impl->opts.discard_body;
    framing->body_limit = impl->opts.body_limit;
    framing->max_body = impl->opts.max_body_bytes;
    framing->signed_in = impl->opts.spool.credentials;
    framing->plain_limit = impl->opts.plain_body_bytes;
    framing->counted_from = impl->opts.counted_body_bytes;
    impl->framing = std::move(framing);
  }
  // RESTinio's own head limits sit above the framer's, which every head
  // meets first: one limit, one answer.
  const auto head_limits = restinio::incoming_http_msg_limits_t{}
                               .max_body_size(impl->opts.max_body_bytes)
                               .max_url_size(kMaxHead + 1)
                               .max_field_name_size(kMaxHead + 1)
                               .max_field_value_size(kMaxHead + 1)
                               .max_field_count(kMaxHead);
  restinio::server_settings_t<traits_t> settings;
  settings.port(impl->opts.port)
      .ip_blocker(std::make_shared<AddressGate>(AddressGate{impl->guard, impl->framing, impl->lingerer}))
      .max_parallel_connections(cap)
      .acceptor_post_bind_hook([impl](asio::ip::tcp::acceptor& a) { impl->bound_port = a.local_endpoint().port(); })
      .address(impl->opts.address)
      .read_next_http_message_timelimit(impl->opts.read_timeout)
      .max_pipelined_requests(2)
      .connection_state_listener(impl->watch)
      .write_http_response_timelimit(kNoLimit)
      .handle_request_timeout(kNoLimit)
      .incoming_http_msg_limits(head_limits)
      .extra_data_factory(std::make_shared<RequestMarks>())
      .request_handler([impl](RequestHandle r) {
        if (impl->stopping.load()) {
          r->create_response(restinio::status_service_unavailable()).connection_close().done();
          return restinio::request_accepted();
        }
        // A path or query with control characters or broken UTF-8 would reach
        // headers, logs and SQL as it stands: refused here.
        if (!DecodesClean(r->header().path(), false) || !DecodesClean(r->header().query(), true)) {
          Impl::Refuse(r, restinio::status_bad_request(), "Alamat permintaan tidak valid");
          return restinio::request_accepted();
        }
        std::shared_ptr<BodyBudget::Hold> hold;
        if (impl->TakeHandedOff(r, hold)) return restinio::request_accepted();
        impl->in_flight.fetch_add(1);
        const Lane lane = impl->LaneOf(r->header().path());
        impl->Enqueue(Impl::Job{std::move(r), std::move(hold), lane});
        return restinio::request_accepted();
      });
  const int workers = std::max(1, impl->opts.worker_threads);
  int lane = 0;
  if (!impl->opts.fast_lane_prefix.empty())
    lane = impl->opts.lane_threads < 0 ? std::max(2, 2 * workers) : impl->opts.lane_threads;
  int limited = 0;
  if (!impl->opts.limited_prefix.empty())
    limited = impl->opts.limited_threads < 0 ? std::max(1, workers / 4) : impl->opts.limited_threads;
  impl->workers = std::make_unique<WorkerPool<Impl::Job>>(
      workers,
      [impl](Impl::Job& j) {
        if (j.task) {
          try {
            j.task();
          } catch (...) {
          }
          return;
        }
        impl->Handle(std::move(j.r), std::move(j.hold));
      },
      std::chrono::microseconds(50), lane, limited);
  impl->sink.reply = [impl](Builder rb, RequestHandle r) { impl->Reply(std::move(rb), std::move(r)); };
  impl->sink.finished = [impl] { impl->Finished(1); };
  impl->sink.post = [impl](std::function<void()> fn) {
    Impl::Job job;
    job.task = std::move(fn);
    impl->workers->Post(std::move(job));
  };
  impl->sink.watch = impl->watch.get();
  t_limiter_slot = &impl->limiter;
  impl->server = std::make_unique<server_t>(restinio::external_io_context(*impl->io), std::move(settings));
  t_limiter_slot = nullptr;
  try {
    impl->server->open_sync();
  } catch (const std::exception& e) {
    impl->server.reset();
    impl->workers->StopAndJoin();
    if (impl->spool_hub) impl->spool_hub->Stop();
    return std::string("listen tcp :") + std::to_string(impl->opts.port) + ": " + e.what();
  }
  const int io_threads = std::max(1, impl->opts.io_threads);
  for (int i = 0; i < io_threads; ++i) impl->intakes.push_back(std::make_unique<Impl::Intake>());
  for (int i = 0; i < io_threads; ++i) {
    impl->io_threads.emplace_back([impl, in = impl->intakes[static_cast<std::size_t>(i)].get()] {
      Impl::t_intake = in;
      auto guard = asio::make_work_guard(*impl->io);
      impl->io->run();
    });
  }
  impl->watchdog = std::thread([impl] { impl->Watch(); });
  return "";
}

bool Server::Shutdown(std::chrono::milliseconds timeout) {
  Impl* impl = impl_.get();
  if (!impl->server) return true;
  impl->StopWatch();
  // Stop accepting new connections.
  std::promise<void> closed;
  auto closed_fut = closed.get_future();
  impl->server->close_async([&closed] { closed.set_value(); }, [&closed](std::exception_ptr) { closed.set_value(); });
  if (!impl->io_threads.empty()) closed_fut.wait_for(std::chrono::seconds(5));
  impl->stopping = true;
  // An upload still arriving is not waited for: its client may never finish
  // it. It is cut and dropped now, with its place and its files.
  if (impl->spool_hub) impl->spool_hub->Sweep(std::chrono::steady_clock::time_point::max());
  // Wait for the answers still being produced.
  bool drained;
  {
    std::unique_lock lock(impl->mu);
    drained = impl->idle_cv.wait_for(lock, timeout, [impl] { return impl->in_flight.load() == 0; });
  }
  if (drained) {
    // Let the io threads flush what the workers just handed them.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Every connection still open is cut and closes on its own io thread, as a
  // cut of the sweep does, before the io threads stop: none is left with an
  // operation for a stopped loop to drop, nor outlives the acceptor that
  // counts it.
  if (impl->guard && impl->limiter && !impl->io_threads.empty()) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (impl->limiter->Snapshot().connections > 0 && std::chrono::steady_clock::now() < until) {
      impl->guard->CutAll();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  if (impl->limiter) impl->limiter->Close();
  impl->io->stop();
  for (auto& t : impl->io_threads) t.join();
  impl->io_threads.clear();
  impl->workers->StopAndJoin();
  // Uploads still arriving or waiting are dropped with their files.
  if (impl->spool_hub) impl->spool_hub->Stop();
  // A connection that did not close in time is held by a handler still
  // queued: dropped now, while the acceptor whose limiter counts it lives
  // (the sockets closed after this are let go as the io context allows).
  impl->io->Abandon();
  impl->server.reset();
  return drained;
}

}  // namespace httpx
