#pragma once
// A stand-in for the project's update endpoint on loopback: it answers the
// update check and serves packages. The handler decides each answer; every
// request is logged. One connection at a time, closed after each answer.

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

struct FakeUpdateRequest {
  std::string method, path, content_type, body;
};

struct FakeUpdateReply {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
};

class FakeUpdateServer {
 public:
  using Handler = std::function<FakeUpdateReply(const FakeUpdateRequest&)>;
  explicit FakeUpdateServer(Handler handler);
  ~FakeUpdateServer();
  FakeUpdateServer(const FakeUpdateServer&) = delete;
  FakeUpdateServer& operator=(const FakeUpdateServer&) = delete;

  std::string base_url() const;  // http://127.0.0.1:<port>
  void SetHandler(Handler h);
  std::vector<FakeUpdateRequest> Log() const;

 private:
  void Loop();
  void Serve(int fd);

  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  Handler handler_;
  std::vector<FakeUpdateRequest> log_;
  std::thread thread_;
};

}  // namespace testsupport
