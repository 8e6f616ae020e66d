#pragma once
// The event loop of every request to a language-model provider: one thread
// drives all of them through libcurl's multi interface, so a request that
// waits for a model (a streamed answer of a minute, a slow essay grading)
// holds no worker thread, only a socket and a little memory.
//
// Everything that touches a transfer runs on the loop thread: Start, Cancel,
// Pause and Resume are called there (Post a function from other threads), and
// the callbacks are called there. A callback must not block: database work
// goes back to the worker pool.
//
// Time limits: connecting has one (10 s); after that a request is abandoned
// when no byte arrived for idle_timeout (the answer's head included), so a
// streamed answer of any length completes as long as the model keeps talking.
// Such a request ends with ProviderReply::silent_seconds set, apart from one
// whose provider could not be reached.
// Outbound addresses are never logged (Gemini's carries the key) and
// CURLOPT_VERBOSE is never set.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace ai {

// One HTTP POST to a provider.
struct ProviderRequest {
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::string body;
  // A 200 answer's body is handed over as it arrives instead of collected.
  bool stream = false;
};

// How a request ended.
struct ProviderReply {
  bool answered = false;  // an HTTP answer arrived; status is set
  long status = 0;
  std::string body;   // the whole body (empty for a streamed 200 answer)
  std::string error;  // the transport's failure (no address in it)
  // Set when the provider was reached and then sent nothing for the idle
  // limit: that limit in seconds (a provider that does not answer, as
  // opposed to one that cannot be reached).
  long silent_seconds = 0;
};

class ProviderLoop {
 public:
  struct Options {
    std::chrono::seconds connect_timeout{10};
    std::chrono::seconds idle_timeout{120};
    // A collected body beyond this fails the request.
    std::size_t max_body = 16u << 20;
  };

  class Transfer;
  using TransferPtr = std::shared_ptr<Transfer>;
  using OnData = std::function<void(std::string_view)>;
  using OnDone = std::function<void(ProviderReply)>;

  explicit ProviderLoop(Options opts);
  ProviderLoop() : ProviderLoop(Options{}) {}
  ~ProviderLoop();
  ProviderLoop(const ProviderLoop&) = delete;
  ProviderLoop& operator=(const ProviderLoop&) = delete;

  // Loop thread only. on_data gets a streamed 200 answer's bytes; on_done is
  // called once when the request ended (not after Cancel).
  TransferPtr Start(ProviderRequest req, OnData on_data, OnDone on_done);
  // Loop thread only: abandons the request and closes its connection.
  void Cancel(const TransferPtr& t);
  // Loop thread only: stops reading the answer until Resume.
  void Pause(const TransferPtr& t);
  void Resume(const TransferPtr& t);

  // Runs fn on the loop thread, soon. From any thread.
  void Post(std::function<void()> fn);
  bool OnLoopThread() const { return std::this_thread::get_id() == thread_id_; }

  // Transfers running now.
  std::size_t Running() const;

  // Before the server stops: every running transfer ends at once with an
  // error, and so does every one started later, so the requests waiting on
  // them are answered. The thread keeps running.
  void Close();
  // Abandons every transfer and stops the thread. Functions posted later are dropped.
  void Stop();

 private:
  void Run();
  void Finish(Transfer* t, int code);
  // Ends every connected transfer that received nothing for idle_timeout.
  void CheckIdle();
  bool closing_ = false;  // loop thread only

  struct State;
  Options opts_;
  std::unique_ptr<State> st_;
  std::thread thread_;
  std::thread::id thread_id_;
};

}  // namespace ai
