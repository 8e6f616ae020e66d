#pragma once
// The HTTP server in process, for raw-socket tests of its framing and limits.

#include "internal/httpx/server.h"

namespace testsupport {

// Options of a server on a loopback port of the system's choosing, with two
// io threads and four workers; a test narrows the rest.
inline httpx::ServerOptions LoopbackServer() {
  httpx::ServerOptions o;
  o.address = "127.0.0.1";
  o.port = 0;
  o.io_threads = 2;
  o.worker_threads = 4;
  return o;
}

}  // namespace testsupport
