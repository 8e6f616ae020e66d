#pragma once
// A stand-in for a language-model provider on loopback: answers POST
// .../chat/completions with whatever the test's function returns as the
// model's text, one thread per connection, and counts how many requests it
// serves at once.
//
//   testsupport::FakeAiProvider ai([](const nlohmann::json& request) {
//     return FakeAiReply{200, R"({"score": 7, "reason": "cukup"})"};
//   });
//   env["AI_BASE_URL"] = ai.base_url();

#include <atomic>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

struct FakeAiReply {
  int status = 200;
  std::string content;  // the model's text (ignored unless status is 200)
  int delay_ms = 0;     // before answering
};

class FakeAiProvider {
 public:
  using Handler = std::function<FakeAiReply(const nlohmann::json& request)>;
  explicit FakeAiProvider(Handler handler);
  ~FakeAiProvider();

  std::string base_url() const;
  int calls() const { return calls_; }
  int max_concurrent() const { return max_concurrent_; }
  void Reset() {
    calls_ = 0;
    max_concurrent_ = 0;
  }
  void SetHandler(Handler h) {
    std::lock_guard<std::mutex> lock(mu_);
    handler_ = std::move(h);
  }

 private:
  void Serve(int fd);

  Handler handler_;
  std::mutex mu_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> calls_{0};
  std::atomic<int> active_{0};
  std::atomic<int> max_concurrent_{0};
  std::thread acceptor_;
  std::vector<std::thread> workers_;
  std::mutex workers_mu_;
};

}  // namespace testsupport
