#pragma once
// A TCP relay in front of the test PostgreSQL that a test can cut: the
// database as the server sees it goes away, comes back, or restarts, while
// the real PostgreSQL (shared with other tests) runs on untouched.
//
//   testsupport::DatabaseProxy proxy(db.Host(), db.Port());
//   auto env = testsupport::ServerEnv("127.0.0.1", std::to_string(proxy.port()), db.User(), db.name());
//   proxy.Down();   // every connection closed, new ones refused
//   proxy.Up();

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class DatabaseProxy {
 public:
  // Relays to PostgreSQL at host (a socket folder when it begins with '/',
  // else an address) and port; listens on 127.0.0.1 on a port of its own.
  DatabaseProxy(std::string host, std::string port);
  ~DatabaseProxy();
  DatabaseProxy(const DatabaseProxy&) = delete;
  DatabaseProxy& operator=(const DatabaseProxy&) = delete;

  int port() const { return port_; }

  // The database stops: every relayed connection is closed, and new ones are
  // closed as soon as they come (until Up).
  void Down();
  void Up();
  // The database restarts: every relayed connection is closed, new ones are
  // relayed as before.
  void Restart();
  // The relayed connections break without a sign: each is closed when its
  // client next sends something, and what it sent never reaches the database
  // (a connection that died where nothing could tell).
  void BreakSilently();

  // Connections accepted so far (relayed or refused).
  int accepted() const { return accepted_.load(); }

 private:
  struct Pair {
    int client = -1;
    int server = -1;
    bool doomed = false;
  };
  void Loop();
  int ConnectUpstream() const;
  void CloseAll();  // with mu_ held

  std::string host_, upstream_port_;
  int listen_fd_ = -1;
  int port_ = 0;
  int wake_[2] = {-1, -1};
  std::mutex mu_;
  std::vector<Pair> pairs_;
  bool down_ = false;
  bool stop_ = false;
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

}  // namespace testsupport
