// The only translation unit that includes RESTinio. It reads requests on the io
// threads, hands each to the worker pool, and writes the answer back.

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <restinio/all.hpp>
#include <thread>

#include "internal/httpx/server.h"
#include "internal/httpx/worker_pool.h"

namespace httpx {

namespace {

using traits_t = restinio::default_traits_t;
using server_t = restinio::http_server_t<traits_t>;

// Long enough never to cut a download, an upload being processed or an event stream.
constexpr auto kNoLimit = std::chrono::hours(24);

// The request's headers and body stay in RESTinio's parsed request; the
// server's request points into it and keeps it alive.
void FillRequest(Request& req, const restinio::request_handle_t& r) {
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

void WriteResponse(const restinio::request_handle_t& r, Response& res, bool head) {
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
    rb.done();
    return;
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
    rb.done();
    return;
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
  rb.done();
}

}  // namespace

struct Server::Impl {
  ServerOptions opts;
  std::function<void(Context&)> serve;
  std::shared_ptr<asio::io_context> io = std::make_shared<asio::io_context>();
  std::unique_ptr<server_t> server;
  std::unique_ptr<WorkerPool<restinio::request_handle_t>> workers;
  std::vector<std::thread> io_threads;
  std::atomic<long> in_flight{0};
  std::atomic<bool> stopping{false};
  std::mutex mu;
  std::condition_variable idle_cv;

  void Handle(restinio::request_handle_t r) {
    try {
      Context c;
      FillRequest(c.req, r);
      serve(c);
      WriteResponse(r, c.res, c.req.method == "HEAD");
    } catch (const std::exception& e) {
      // The engine's own recovery answers handler failures; this only catches
      // failures of the adapter itself.
      try {
        r->create_response(restinio::status_internal_server_error()).connection_close().done();
      } catch (...) {
      }
    }
    if (in_flight.fetch_sub(1) == 1) {
      std::lock_guard lock(mu);
      idle_cv.notify_all();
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

std::string Server::Start() {
  Impl* impl = impl_.get();
  restinio::server_settings_t<traits_t> settings;
  settings.port(impl->opts.port)
      .address(impl->opts.address)
      .read_next_http_message_timelimit(impl->opts.read_timeout)
      .write_http_response_timelimit(kNoLimit)
      .handle_request_timeout(kNoLimit)
      .incoming_http_msg_limits(restinio::incoming_http_msg_limits_t{}.max_body_size(impl->opts.max_body_bytes))
      .request_handler([impl](restinio::request_handle_t r) {
        if (impl->stopping.load()) {
          r->create_response(restinio::status_service_unavailable()).connection_close().done();
          return restinio::request_accepted();
        }
        impl->in_flight.fetch_add(1);
        impl->workers->Post(std::move(r));
        return restinio::request_accepted();
      });
  impl->workers = std::make_unique<WorkerPool<restinio::request_handle_t>>(
      std::max(1, impl->opts.worker_threads), [impl](restinio::request_handle_t& r) { impl->Handle(std::move(r)); });
  impl->server = std::make_unique<server_t>(restinio::external_io_context(*impl->io), std::move(settings));
  try {
    impl->server->open_sync();
  } catch (const std::exception& e) {
    impl->server.reset();
    impl->workers->StopAndJoin();
    return std::string("listen tcp :") + std::to_string(impl->opts.port) + ": " + e.what();
  }
  for (int i = 0; i < std::max(1, impl->opts.io_threads); ++i) {
    impl->io_threads.emplace_back([impl] {
      auto guard = asio::make_work_guard(*impl->io);
      impl->io->run();
    });
  }
  return "";
}

bool Server::Shutdown(std::chrono::milliseconds timeout) {
  Impl* impl = impl_.get();
  if (!impl->server) return true;
  // Stop accepting new connections.
  std::promise<void> closed;
  auto closed_fut = closed.get_future();
  impl->server->close_async([&closed] { closed.set_value(); }, [&closed](std::exception_ptr) { closed.set_value(); });
  if (!impl->io_threads.empty()) closed_fut.wait_for(std::chrono::seconds(5));
  impl->stopping = true;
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
  impl->io->stop();
  for (auto& t : impl->io_threads) t.join();
  impl->io_threads.clear();
  impl->workers->StopAndJoin();
  impl->server.reset();
  return drained;
}

}  // namespace httpx
