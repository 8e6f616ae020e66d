#pragma once
// Load pieces of the AI benchmark: students' syncs and a staff list read by a
// few threads with kept-alive connections, and many POSTs at once on one
// thread (libcurl multi) for event streams and waiting calls.

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace aibench {

double Percentile(std::vector<double> v, double q);
// The resident memory of a process in KB (VmRSS).
long RssKb(int pid);

struct TrafficResult {
  std::vector<double> sync, list;  // latencies in ms
  int failed_sync = 0, failed_list = 0;
};

// Every sync added is sent once a second (or once per `every`), spread evenly
// over the period; staff read the list without pause.
class Traffic {
 public:
  explicit Traffic(std::string base) : base_(std::move(base)) {}
  void AddSync(std::string path, std::string token, std::string body);
  void SetList(std::string path, std::string token);
  TrafficResult Run(std::chrono::milliseconds duration, int sync_threads = 8, int list_threads = 4,
                    std::chrono::milliseconds every = std::chrono::seconds(1));

 private:
  struct Call {
    std::string path, token, body;
  };
  std::string base_;
  std::vector<Call> syncs_;
  Call list_;
};

// n POSTs of one body at once; with stamps, each relayed chunk "t=<ns>;" gives
// the delay from the fake's send to this process reading it.
class Posts {
 public:
  Posts(std::string base, std::string path, std::string token, std::string body, int n);
  ~Posts();
  void Start();
  // Waits until n answers have begun (a first chunk of a stream, or the head).
  bool WaitOpen(int n, std::chrono::milliseconds timeout);
  bool WaitDone(std::chrono::milliseconds timeout);
  // Abandons the requests still open (the connections close).
  void Stop();
  int Opened() const { return opened_; }
  int Done() const { return done_; }
  std::vector<double> Delays();
  // Bodies of the finished requests.
  std::vector<std::string> Bodies();

  struct Item;

 private:
  void Loop();
  std::string base_, path_, token_, body_;
  int n_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> opened_{0}, done_{0};
  std::mutex mu_;
  std::vector<double> delays_;
  std::vector<std::string> bodies_;
};

using Streams = Posts;
using Waiters = Posts;

}  // namespace aibench
