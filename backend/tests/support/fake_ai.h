#pragma once
// A stand-in for the five language-model providers on loopback, for tests
// and benchmarks. One server speaks every wire format, blocking and streamed:
//
//   POST /v1beta/models/<model>:generateContent?key=K             gemini
//   POST /v1beta/models/<model>:streamGenerateContent?alt=sse&key=K
//   POST /api/v1/chat/completions                                  openrouter
//   POST /v1/chat/completions                                      openai
//   POST /chat/completions                                         deepseek
//   POST /router/v1/chat/completions                               9router
//
// Env() gives the variables that point the server's five providers here.
//
// The model code chooses the behaviour:
//   fail-500     HTTP 500 whose body quotes the key it was sent
//   fail-401     HTTP 401 "Incorrect API key provided: <the key>" (as OpenAI says it)
//   afford-N     the first request of that model code: 402 "... can only
//                afford N ...", later ones answer normally
//   break-N      a stream that breaks (the connection drops) after N chunks;
//                a blocking request gets a connection that drops
//   slow-MS      MS milliseconds before the answer, and between chunks
//   anything else  the answer of the handler (by default a short text)
// The handler decides the answer's text and chunks (and may answer any status).
// A chunk's "{{t}}" becomes the fake's steady-clock time in nanoseconds when
// the chunk is sent (the relay benchmark measures from it).
//
// Every request is logged; a request whose client left before its answer
// ended is marked aborted.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

struct FakeAiRequest {
  std::string provider;  // gemini, openrouter, openai, deepseek, 9router
  std::string path;      // without the query
  std::string query;
  std::map<std::string, std::string> headers;  // lower-case names
  nlohmann::json body;
  std::string model;
  bool stream = false;
  std::string system, user;  // the prompt, whatever the format
  std::string key;           // from Authorization or ?key=
  bool aborted = false;      // the client left before the answer ended
};

struct FakeAiReply {
  int status = 200;
  std::string content;              // the model's text (a 200 answer)
  int delay_ms = 0;                 // before answering
  std::vector<std::string> chunks;  // a streamed answer's pieces (else content in a few pieces)
  std::string body;                 // a non-200 answer's body (default: a short JSON error)
};

class FakeAiProvider {
 public:
  using Handler = std::function<FakeAiReply(const FakeAiRequest& request)>;
  FakeAiProvider();
  explicit FakeAiProvider(Handler handler);
  ~FakeAiProvider();
  FakeAiProvider(const FakeAiProvider&) = delete;
  FakeAiProvider& operator=(const FakeAiProvider&) = delete;

  std::string base_url() const;  // http://127.0.0.1:<port>
  // GEMINI_BASE_URL, OPENROUTER_BASE_URL, OPENAI_BASE_URL, DEEPSEEK_BASE_URL
  // and NINEROUTER_BASE_URL pointing here.
  std::map<std::string, std::string> Env() const;

  void SetHandler(Handler h);
  // Requests received so far, in order of arrival.
  std::vector<FakeAiRequest> Log() const;
  // Waits until a logged request is marked aborted; false when the time ran out.
  bool WaitForAbort(std::chrono::milliseconds timeout) const;
  // Waits until n requests arrived.
  bool WaitForRequests(std::size_t n, std::chrono::milliseconds timeout) const;
  int calls() const { return calls_; }
  int active() const { return active_; }
  int max_concurrent() const { return max_concurrent_; }
  void Reset();

 private:
  void Serve(int fd);
  void Answer(int fd, std::size_t index, FakeAiRequest req, const std::function<void()>& leave);
  void MarkAborted(std::size_t index);

  Handler handler_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<FakeAiRequest> log_;
  std::map<std::string, int> seen_;  // requests per model code
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> calls_{0};
  std::atomic<int> active_{0};
  std::atomic<int> max_concurrent_{0};
  std::atomic<int> connections_{0};
  std::thread acceptor_;
};

}  // namespace testsupport
