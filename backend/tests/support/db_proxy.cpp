#include "tests/support/db_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace testsupport {

namespace {

void Close(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Writes all of it; false when the peer is gone.
bool WriteAll(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

}  // namespace

DatabaseProxy::DatabaseProxy(std::string host, std::string port)
    : host_(std::move(host)), upstream_port_(std::move(port)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 128) != 0)
    throw std::runtime_error("database proxy: cannot listen");
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  if (::pipe(wake_) != 0) throw std::runtime_error("database proxy: no pipe");
  thread_ = std::thread([this] { Loop(); });
}

DatabaseProxy::~DatabaseProxy() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  const char b = 0;
  (void)!::write(wake_[1], &b, 1);
  thread_.join();
  CloseAll();
  Close(listen_fd_);
  Close(wake_[0]);
  Close(wake_[1]);
}

int DatabaseProxy::ConnectUpstream() const {
  if (!host_.empty() && host_[0] == '/') {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = host_ + "/.s.PGSQL." + upstream_port_;
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
    ::close(fd);
    return -1;
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(std::stoi(upstream_port_)));
  ::inet_pton(AF_INET, host_.empty() || host_ == "localhost" ? "127.0.0.1" : host_.c_str(), &addr.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
  ::close(fd);
  return -1;
}

void DatabaseProxy::CloseAll() {
  for (auto& p : pairs_) {
    // shutdown() first: the relay's thread may be polling the descriptor,
    // and a close() alone would end the connection only once it stops.
    for (int* fd : {&p.client, &p.server}) {
      ::shutdown(*fd, SHUT_RDWR);
      Close(*fd);
    }
  }
  pairs_.clear();
}

// The relay's own thread owns every descriptor: the calls below change the
// state under the lock and the loop applies it before it polls again.
void DatabaseProxy::Down() {
  std::lock_guard lock(mu_);
  down_ = true;
  CloseAll();
}

void DatabaseProxy::Up() {
  std::lock_guard lock(mu_);
  down_ = false;
}

void DatabaseProxy::Restart() {
  std::lock_guard lock(mu_);
  CloseAll();
}

void DatabaseProxy::BreakSilently() {
  std::lock_guard lock(mu_);
  for (auto& p : pairs_) p.doomed = true;
}

void DatabaseProxy::Loop() {
  std::vector<pollfd> fds;
  std::vector<char> buf(64 * 1024);
  while (true) {
    {
      std::lock_guard lock(mu_);
      if (stop_) return;
      fds.clear();
      fds.push_back({listen_fd_, POLLIN, 0});
      fds.push_back({wake_[0], POLLIN, 0});
      for (const auto& p : pairs_) {
        fds.push_back({p.client, POLLIN, 0});
        fds.push_back({p.server, POLLIN, 0});
      }
    }
    // A short wait: a pair closed by another thread is dropped from the set
    // within this time (its descriptor is not polled after it closed).
    ::poll(fds.data(), fds.size(), 20);
    std::lock_guard lock(mu_);
    if (stop_) return;
    if (fds[1].revents & POLLIN) {
      char drain[64];
      (void)!::read(wake_[0], drain, sizeof drain);
    }
    if (fds[0].revents & POLLIN) {
      int client = ::accept(listen_fd_, nullptr, nullptr);
      if (client >= 0) {
        ++accepted_;
        int server = down_ ? -1 : ConnectUpstream();
        if (server < 0) {
          Close(client);
        } else {
          pairs_.push_back({client, server, false});
        }
      }
    }
    // Events of descriptors that are still the ones polled.
    for (std::size_t i = 2; i + 1 < fds.size(); i += 2) {
      const int client_fd = fds[i].fd, server_fd = fds[i + 1].fd;
      Pair* pair = nullptr;
      for (auto& p : pairs_) {
        if (p.client == client_fd && p.server == server_fd) pair = &p;
      }
      if (pair == nullptr) continue;
      // Relays what one side sent to the other; false when either is gone.
      const auto relay = [&](int from, int to) {
        const ssize_t n = ::recv(from, buf.data(), buf.size(), MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        return n > 0 && WriteAll(to, buf.data(), static_cast<std::size_t>(n));
      };
      bool gone = false;
      if (fds[i].revents) gone = pair->doomed || !relay(pair->client, pair->server);
      if (!gone && fds[i + 1].revents) gone = !relay(pair->server, pair->client);
      if (gone) {
        Close(pair->client);
        Close(pair->server);
      }
    }
    std::erase_if(pairs_, [](const Pair& p) { return p.client < 0; });
  }
}

}  // namespace testsupport
