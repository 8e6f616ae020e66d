#include "tests/support/fake_ai.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace testsupport {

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
  ::listen(listen_fd_, 64);
  acceptor_ = std::thread([this] {
    while (!stop_) {
      pollfd p{listen_fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      int fd = ::accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) continue;
      std::lock_guard<std::mutex> lock(workers_mu_);
      workers_.emplace_back([this, fd] { Serve(fd); });
    }
  });
}

FakeAiProvider::~FakeAiProvider() {
  stop_ = true;
  if (acceptor_.joinable()) acceptor_.join();
  std::lock_guard<std::mutex> lock(workers_mu_);
  for (auto& t : workers_)
    if (t.joinable()) t.join();
  ::close(listen_fd_);
}

std::string FakeAiProvider::base_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1"; }

void FakeAiProvider::Serve(int fd) {
  std::string in;
  char buf[4096];
  std::size_t header_end = std::string::npos, need = 0;
  while (true) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    in.append(buf, static_cast<std::size_t>(n));
    if (header_end == std::string::npos) {
      header_end = in.find("\r\n\r\n");
      if (header_end != std::string::npos) {
        std::string head = in.substr(0, header_end);
        for (auto& ch : head) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        auto cl = head.find("content-length:");
        if (cl != std::string::npos) need = std::stoul(head.substr(cl + 15));
      }
    }
    if (header_end != std::string::npos && in.size() >= header_end + 4 + need) break;
  }
  const int now = ++active_;
  int seen = max_concurrent_;
  while (now > seen && !max_concurrent_.compare_exchange_weak(seen, now)) {
  }
  ++calls_;
  nlohmann::json request = header_end == std::string::npos
                               ? nlohmann::json()
                               : nlohmann::json::parse(in.substr(header_end + 4), nullptr, false);
  Handler h;
  {
    std::lock_guard<std::mutex> lock(mu_);
    h = handler_;
  }
  FakeAiReply reply = h(request);
  if (reply.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(reply.delay_ms));
  std::string body;
  if (reply.status == 200) {
    nlohmann::json j = {{"choices", {{{"message", {{"role", "assistant"}, {"content", reply.content}}}}}}};
    body = j.dump();
  } else {
    body = R"({"error":{"message":"gagal"}})";
  }
  --active_;
  std::string out =
      "HTTP/1.1 " + std::to_string(reply.status) + (reply.status == 200 ? " OK" : " Error") +
      "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\n\r\n" + body;
  ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
  ::close(fd);
}

}  // namespace testsupport
