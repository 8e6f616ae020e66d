// Pipelined request heads that are never read, against the real server:
// connections from three client addresses each send two heads of 60 KB made
// of 10,000 tiny fields and read nothing of the answers, while a student at
// another address asks for the settings and logs in on new connections,
// once every 200 ms. Then the server is stopped (SIGTERM) with all of them
// open. Reported per server:
//
//   growth per byte sent   the server's peak resident growth over the bytes
//                          the clients got sent (what the kernel took)
//   cpu per bomb           the server's processor time over the connections
//   student                answered within 15 s, and the slowest
//   stop                   its exit code (128 + signal when it crashed) and time
//
// Targets: growth <= 0.25 of the bytes sent and <= 256 MB, every student
// request answered within 5 s, a clean stop (exit 0) within 40 s.
//
// Run: build/bin/bench_unread_heads (needs PGHOST/PGPORT/PGUSER). Each
// --server PATH names a server executable to run it against (the one built
// beside this benchmark when none is named), in turns, --rounds times, so the
// code before a change and after it are measured in one run:
//   build/bin/bench_unread_heads --server OLD --server NEW --rounds 2
// --connections N sets the connections of each address (default 3,000).

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/bench_support.h"
#include "tests/support/pg.h"
#include "tests/support/server.h"

namespace {

using benchsupport::Clock;

// Two pipelined heads of 10,000 fields each ("a: b"), 60 KB apiece.
std::string Bomb() {
  std::string head = "GET /api/public/settings HTTP/1.1\r\nHost: bench\r\n";
  for (int i = 0; i < 10'000; ++i) head += "a: b\r\n";
  head += "\r\n";
  return head + head;
}

// Server processor time in seconds (user and system), from /proc.
double CpuSeconds(int pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  // Fields after the command: state is the 3rd; utime and stime the 14th and 15th.
  std::vector<std::string> fields;
  std::size_t at = close + 2;
  while (at < stat.size()) {
    const auto sp = stat.find(' ', at);
    fields.push_back(stat.substr(at, sp - at));
    if (sp == std::string::npos) break;
    at = sp + 1;
  }
  if (fields.size() < 13) return 0;
  const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
  return (std::stod(fields[11]) + std::stod(fields[12])) / ticks;
}

// Connections of one address, each with the bomb sent as far as the kernel
// takes it without waiting; nothing is read.
class Bombers {
 public:
  Bombers(int port, std::string from, int connections) : port_(port), from_(std::move(from)), n_(connections) {
    thread_ = std::thread([this] { Run(); });
  }
  ~Bombers() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (int fd : fds_) ::close(fd);
  }
  std::uint64_t Sent() const { return sent_.load(); }
  int Opened() const { return opened_.load(); }

 private:
  void Run() {
    const std::string bomb = Bomb();
    std::vector<std::size_t> at;
    for (int i = 0; i < n_ && !stop_; ++i) {
      const int fd = testsupport::ConnectLoopback(port_, std::chrono::seconds(0), from_);
      if (fd < 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
      fds_.push_back(fd);
      at.push_back(0);
      ++opened_;
      Push(fd, at.back(), bomb);
    }
    // What did not go at once is pushed as the server reads it.
    while (!stop_) {
      bool pending = false;
      for (std::size_t i = 0; i < fds_.size(); ++i) {
        if (at[i] < bomb.size()) {
          Push(fds_[i], at[i], bomb);
          pending = true;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(pending ? 50 : 200));
    }
  }
  void Push(int fd, std::size_t& at, const std::string& bomb) {
    while (at < bomb.size()) {
      const ssize_t w = ::send(fd, bomb.data() + at, bomb.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (w <= 0) {
        if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK) at = bomb.size();  // closed by the server
        return;
      }
      at += static_cast<std::size_t>(w);
      sent_ += static_cast<std::uint64_t>(w);
    }
  }
  const int port_;
  const std::string from_;
  const int n_;
  std::vector<int> fds_;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> sent_{0};
  std::atomic<int> opened_{0};
  std::thread thread_;
};

struct Student {
  int asked = 0, answered = 0;
  double slowest_ms = 0;
};

// A new connection from 127.0.0.9 every 200 ms: the settings, then a login
// with a wrong password (an answer of its own, 401).
void Ask(int port, const std::atomic<bool>& stop, Student& s) {
  const std::string login_body = R"({"student_id":"bench-none","password":"salah"})";
  const std::string requests[] = {
      "GET /api/public/settings HTTP/1.1\r\nHost: bench\r\nConnection: close\r\n\r\n",
      "POST /api/auth/student/login HTTP/1.1\r\nHost: bench\r\nContent-Type: application/json\r\nConnection: "
      "close\r\nContent-Length: " +
          std::to_string(login_body.size()) + "\r\n\r\n" + login_body};
  for (int i = 0; !stop.load(); ++i) {
    const auto t0 = Clock::now();
    ++s.asked;
    const int fd = testsupport::ConnectLoopback(port, std::chrono::seconds(15), "127.0.0.9");
    int status = 0;
    if (fd >= 0) {
      if (testsupport::SendAll(fd, requests[i % 2])) status = testsupport::ReadAnswer(fd).status;
      ::close(fd);
    }
    const double ms = benchsupport::Ms(t0, Clock::now());
    if (status != 0 && ms <= 15'000) {
      ++s.answered;
      s.slowest_ms = std::max(s.slowest_ms, ms);
    } else {
      s.slowest_ms = std::max(s.slowest_ms, ms);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> servers;
  int rounds = 1, per_address = 3000;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--server" && i + 1 < argc) servers.push_back(argv[++i]);
    if (a == "--rounds" && i + 1 < argc) rounds = std::atoi(argv[++i]);
    if (a == "--connections" && i + 1 < argc) per_address = std::atoi(argv[++i]);
  }
  if (servers.empty()) servers.push_back("");
  // Each address's connections are this program's descriptors too.
  rlimit lim{};
  ::getrlimit(RLIMIT_NOFILE, &lim);
  lim.rlim_cur = lim.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &lim);

  testsupport::TestDatabase db;
  if (!benchsupport::MakeSchema(db)) return 2;
  auto env = testsupport::ServerEnv(db.Host(), db.Port(), db.User(), db.name());
  env.erase("TRUSTED_PROXIES");  // each loopback address is a client of its own
  bool ok = true;
  std::printf("%-28s %6s %10s %10s %10s %10s %12s %14s %10s\n", "server", "conns", "sent (MB)", "growth MB", "per byte",
              "cpu/bomb", "student", "slowest (ms)", "stop");
  for (int round = 1; round <= rounds; ++round) {
    for (std::size_t k = 0; k < servers.size(); ++k) {
      testsupport::ServerProcess target(env);
      if (!servers[k].empty()) target.SetBinary(servers[k]);
      if (!benchsupport::StartServer(target)) return 2;
      const int pid = target.pid();
      std::atomic<bool> stop{false};
      Student student;
      std::thread asking([&] { Ask(target.port(), stop, student); });
      const double cpu0 = CpuSeconds(pid);
      benchsupport::PeakRss peak(pid);
      std::vector<std::unique_ptr<Bombers>> bombers;
      for (const char* from : {"127.0.0.2", "127.0.0.3", "127.0.0.4"})
        bombers.push_back(std::make_unique<Bombers>(target.port(), from, per_address));
      // Until every connection is open and its bytes stopped moving, and a
      // while more.
      std::uint64_t sent = 0;
      for (int settle = 0; settle < 120; ++settle) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        std::uint64_t now = 0;
        int opened = 0;
        for (const auto& b : bombers) {
          now += b->Sent();
          opened += b->Opened();
        }
        if (opened >= 3 * per_address && now == sent && settle >= 20) break;
        sent = now;
      }
      int opened = 0;
      for (const auto& b : bombers) opened += b->Opened();
      const double cpu = CpuSeconds(pid) - cpu0;
      const double growth = peak.Stop();
      stop = true;
      asking.join();
      // The stop, with every connection still open.
      const auto t0 = Clock::now();
      const int code = target.Stop(SIGTERM, std::chrono::seconds(60));
      const double stop_s = benchsupport::Ms(t0, Clock::now()) / 1000;
      bombers.clear();
      const double sent_mb = static_cast<double>(sent) / (1024.0 * 1024.0);
      const double per_byte = sent_mb > 0 ? growth / sent_mb : 0;
      const bool good = per_byte <= 0.25 && growth <= 256 && student.answered == student.asked &&
                        student.slowest_ms <= 5000 && code == 0 && stop_s <= 40;
      ok = ok && good;
      const std::string who =
          (servers[k].empty() ? std::string("built") : servers[k]).substr(0, 20) + " r" + std::to_string(round);
      char stop_text[32];
      std::snprintf(stop_text, sizeof stop_text, "%d, %.1f s", code, stop_s);
      std::printf("%-28s %6d %10.1f %10.1f %10.3f %8.2f ms %5d/%-6d %14.0f %10s %s\n", who.c_str(), opened, sent_mb,
                  growth, per_byte, opened > 0 ? 1000.0 * cpu / opened : 0.0, student.answered, student.asked,
                  student.slowest_ms, stop_text, good ? "ok" : "MISSED");
      std::fflush(stdout);
    }
  }
  std::printf("%s\n", ok ? "every target met" : "a target was missed");
  return ok ? 0 : 1;
}
