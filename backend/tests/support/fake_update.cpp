/*
 * Runs a loopback HTTP server whose single thread accepts, serves and closes one connection at a
 * time, so a slow handler delays every later client. Serve reads the headers and a Content-Length
 * body, logs the request under mu_ and calls the handler copied under the same lock, answering 404
 * when none is set; each answer carries Connection: close.
 */
#include "tests/support/fake_update.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "internal/utils/text/text.h"

namespace testsupport {

namespace {

// send may take only part of the data; MSG_NOSIGNAL turns a closed peer into false instead of
// SIGPIPE.
bool SendAll(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

FakeUpdateServer::FakeUpdateServer(Handler handler) : handler_(std::move(handler)) {
  // SOCK_CLOEXEC keeps the listening socket from being inherited by programs the test process
  // executes.
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(listen_fd_, 64);
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { Loop(); });
}

// Joining first makes Loop stop using listen_fd_ before it is closed; an idle join waits at most
// one 50 ms poll, but a connection being served finishes first.
FakeUpdateServer::~FakeUpdateServer() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  ::close(listen_fd_);
}

std::string FakeUpdateServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeUpdateServer::SetHandler(Handler h) {
  std::lock_guard lk(mu_);
  handler_ = std::move(h);
}

std::vector<FakeUpdateRequest> FakeUpdateServer::Log() const {
  std::lock_guard lk(mu_);
  return log_;
}

void FakeUpdateServer::Loop() {
  while (!stop_) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    Serve(fd);
    ::close(fd);
  }
}

void FakeUpdateServer::Serve(int fd) {
  std::string data;
  char buf[65536];
  std::size_t head_end = std::string::npos;
  // Reads until the blank line; any bytes after it already belong to the body.
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return;
    data.append(buf, static_cast<std::size_t>(n));
  }
  FakeUpdateRequest req;
  const std::string head = data.substr(0, head_end);
  // Method and path are the first two space-separated words, and the query stays part of path.
  const auto sp1 = head.find(' '), sp2 = head.find(' ', sp1 + 1);
  req.method = head.substr(0, sp1);
  req.path = head.substr(sp1 + 1, sp2 - sp1 - 1);
  std::size_t length = 0;
  std::size_t at = head.find("\r\n");
  // Each header line starts after a CRLF, and the last one runs to the end of the header block.
  while (at != std::string::npos) {
    const std::size_t next = head.find("\r\n", at + 2);
    const std::string line = head.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
    const auto colon = line.find(':');
    if (colon != std::string::npos) {
      const std::string name = text::AsciiLower(line.substr(0, colon));
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      if (name == "content-length") length = std::stoul(value);
      if (name == "content-type") req.content_type = value;
    }
    at = next;
  }
  req.body = data.substr(head_end + 4);
  // Reads the rest of the body; a client that closes early gets no answer and no log entry.
  while (req.body.size() < length) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return;
    req.body.append(buf, static_cast<std::size_t>(n));
  }
  Handler h;
  {
    std::lock_guard lk(mu_);
    log_.push_back(req);
    h = handler_;
  }
  // A handler that was never set gives a plain-text 404.
  const FakeUpdateReply reply = h ? h(req) : FakeUpdateReply{404, "text/plain", "not found"};
  std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " X\r\nContent-Type: " + reply.content_type +
                    "\r\nContent-Length: " + std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n";
  SendAll(fd, out);
  SendAll(fd, reply.body);
}

}  // namespace testsupport
