#pragma once
// The HTTP server: RESTinio io threads move bytes; every request is handed to
// a pool of worker threads that runs the engine. Nothing here includes RESTinio.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "internal/httpx/http.h"

namespace httpx {

struct ServerOptions {
  std::string address = "0.0.0.0";
  std::uint16_t port = 8080;
  int io_threads = 2;
  int worker_threads = 16;
  std::uint64_t max_body_bytes = 1024ULL * 1024 * 1024;
  // Reading a request (and waiting for the next one on a kept-alive connection).
  std::chrono::seconds read_timeout{120};
};

class Server {
 public:
  Server(ServerOptions opts, std::function<void(Context&)> serve);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds the port and starts the io and worker threads. Returns "" on
  // success, else the error text (for example "listen tcp :8080: bind: address already in use").
  std::string Start();

  // Stops accepting, waits until open requests are answered (at most timeout),
  // then closes every connection. Returns false when the time ran out.
  bool Shutdown(std::chrono::milliseconds timeout);

  // Requests being handled right now.
  long InFlight() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace httpx
