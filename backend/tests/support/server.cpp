/*
 * Starts the server or another program as a child process with a controlled environment, open-file
 * limit and log files, and watches its stdout for a ready line or a reload line. It also gives
 * tests several ways to reach the server: a libcurl client for ordinary requests, and raw loopback
 * sockets for framing tests. Flood runs a background thread that keeps many unfinished or slowly
 * read connections open. Spawn, WaitFor and ReadFile are shared by ServerProcess and RunProgram. A
 * ServerProcess records an exited child by negating pid_, which its other methods check before
 * signalling.
 */
#include "tests/support/server.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#ifndef IP_BIND_ADDRESS_NO_PORT
#define IP_BIND_ADDRESS_NO_PORT 24  // linux/in.h, which clashes with netinet/in.h
#endif

namespace testsupport {

namespace fs = std::filesystem;

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::string MakeTempDir() {
  std::string tmpl = (fs::temp_directory_path() / "zvtest-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  return tmpl;
}

// An instruction to this harness, not a variable for the program: the open-file
// limit (soft and hard) the child starts with.
constexpr const char* kFileLimitKey = "ZV_TEST_OPEN_FILE_LIMIT";

// The harness's own PATH, HOME, LANG, TZ and LD_LIBRARY_PATH pass through only when the caller
// does not set them. Every caller entry is then appended, except the open-file limit key, which
// Spawn applies itself.
std::vector<std::string> BuildEnv(const std::map<std::string, std::string>& env) {
  std::vector<std::string> out;
  for (const char* keep : {"PATH", "HOME", "LANG", "TZ", "LD_LIBRARY_PATH"}) {
    if (env.count(keep)) continue;
    if (const char* v = std::getenv(keep)) out.push_back(std::string(keep) + "=" + v);
  }
  for (const auto& [k, v] : env) {
    if (k != kFileLimitKey) out.push_back(k + "=" + v);
  }
  return out;
}

// Starts path with args in workdir, stdout/stderr to the given files.
int Spawn(const std::string& path, const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
          const std::string& workdir, const std::string& out_path, const std::string& err_path) {
  auto envs = BuildEnv(env);
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::setpgid(0, 0);
    // Exit code 127 is shared with a failed execve, so WaitFor reports either failure as 127.
    if (::chdir(workdir.c_str()) != 0) ::_exit(127);
    int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int in = ::open("/dev/null", O_RDONLY);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    // The limit is set in the child before execve, so only the started program runs under it. For
    // example, "64" makes both the soft and the hard limit 64.
    if (auto it = env.find(kFileLimitKey); it != env.end()) {
      const auto n = static_cast<rlim_t>(std::strtoul(it->second.c_str(), nullptr, 10));
      rlimit lim{n, n};
      ::setrlimit(RLIMIT_NOFILE, &lim);
    }
    // argv and envp point into strings that stay alive until execve, which copies them.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    // Unblock the signals a test runner might have blocked.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(path.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  return pid;
}

bool PortOpen(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  ::close(fd);
  return ok;
}

// Waits for pid with a deadline; returns exit code, or -1 on time-out.
int WaitFor(int pid, std::chrono::milliseconds timeout) {
  // An exit maps to its code, and a death by signal maps to 128 plus the signal, so SIGKILL (9)
  // gives 137. With a zero timeout the loop takes one look and returns -1 at once, or after one 20
  // ms nap if the clock has not moved.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
      return -2;
    }
    if (std::chrono::steady_clock::now() > deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

// Binding port 0 lets the system pick a free port, and getsockname reads it back. The socket is
// closed right away, so nothing listens on the returned port.
int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = 0;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  socklen_t len = sizeof(addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  int port = ntohs(addr.sin_port);
  ::close(fd);
  return port;
}

namespace {

// A TCP socket from the loopback address `from` (any when empty), and the
// address of 127.0.0.1:port; -1 when `from` cannot be bound.
int LoopbackSocket(const std::string& from, int port, sockaddr_in& to) {
  // SOCK_CLOEXEC keeps these sockets out of the children that Spawn executes.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (!from.empty()) {
    sockaddr_in source{};
    source.sin_family = AF_INET;
    // The port is chosen at connect, so many connections from one address
    // need no port each of their own.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
    // inet_pton fails on anything that is not a dotted IPv4 address, and this function then
    // returns -1 like a failed bind.
    if (::inet_pton(AF_INET, from.c_str(), &source.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof(source)) != 0) {
      ::close(fd);
      return -1;
    }
  }
  to = sockaddr_in{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return fd;
}

}  // namespace

// The connect blocks. A positive timeout makes a later recv fail with EAGAIN instead of waiting
// forever.
int ConnectLoopback(int port, std::chrono::seconds receive_timeout, const std::string& from) {
  sockaddr_in addr{};
  const int fd = LoopbackSocket(from, port, addr);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    ::close(fd);
    return -1;
  }
  if (receive_timeout.count() > 0) {
    timeval tv{static_cast<time_t>(receive_timeout.count()), 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  }
  return fd;
}

// A burst of 0 means all connections. For example, 100 connections with burst 0 are all attempted
// in the first round.
Flood::Flood(int port, std::string from, std::size_t connections, std::string text, std::chrono::milliseconds pace,
             std::size_t burst, std::chrono::milliseconds every, std::size_t take)
    : port_(port),
      from_(std::move(from)),
      text_(std::move(text)),
      pace_(pace),
      burst_(burst ? burst : connections),
      slots_(connections),
      every_(every),
      take_(take) {
  // thread_ is declared after every other member, so the thread starts only once stop_, the
  // counters and the settings are initialised.
  thread_ = std::thread([this] { Run(); });
}

Flood::~Flood() { Stop(); }

// Setting stop_ ends Run after its current pace. Run then closes its sockets before the join
// returns. A second call finds the thread not joinable and does nothing.
void Flood::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

// Each round does four things in order: it opens up to burst_ empty slots, polls the open ones for
// at most pace_, handles their events, and lets slow readers take their bytes. It then sleeps
// until the pace is over.
void Flood::Run() {
  // Each slot: its socket (-1: to open) and whether its text went.
  std::vector<int> fds(slots_, -1);
  std::vector<bool> sent(slots_, false);
  const bool reads = every_.count() > 0;
  std::vector<std::chrono::steady_clock::time_point> next_read(reads ? slots_ : 0);
  std::vector<char> taken(reads ? take_ : 0);
  std::vector<pollfd> polls;
  std::vector<std::size_t> of;  // the slot of each poll entry
  const auto drop = [&](std::size_t i) {
    ::close(fds[i]);
    fds[i] = -1;
  };
  while (!stop_) {
    // Failed attempts also use up the burst, so a refused bind or connect cannot make one round
    // try without end.
    std::size_t opening = burst_;
    for (std::size_t i = 0; i < slots_ && opening > 0; ++i) {
      if (fds[i] >= 0) continue;
      --opening;
      sockaddr_in to{};
      const int fd = LoopbackSocket(from_, port_, to);
      if (fd < 0) continue;
      if (reads) {
        // Small, so that the answer waits on the server's side.
        const int small = 4096;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
      }
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
      // A non-blocking connect normally returns EINPROGRESS. Its outcome shows later as a poll
      // event and is read through SO_ERROR.
      if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0 && errno != EINPROGRESS) {
        ::close(fd);
        continue;
      }
      fds[i] = fd;
      sent[i] = false;
      opened_.fetch_add(1);
    }
    polls.clear();
    of.clear();
    for (std::size_t i = 0; i < slots_; ++i) {
      if (fds[i] < 0) continue;
      // A slow reader only looks whether the server closed its connection.
      polls.push_back({fds[i], static_cast<short>(!sent[i] ? POLLOUT : reads ? POLLRDHUP : POLLIN), 0});
      of.push_back(i);
    }
    const auto until = std::chrono::steady_clock::now() + pace_;
    ::poll(polls.data(), polls.size(), static_cast<int>(pace_.count()));
    for (std::size_t k = 0; k < polls.size(); ++k) {
      const std::size_t i = of[k];
      const short ev = polls[k].revents;
      if (ev == 0) continue;
      // The first event of an unsent slot settles its connect. The text must go in a single send,
      // or the slot is dropped and opened again in a later round.
      if (!sent[i]) {
        int error = 0;
        socklen_t len = sizeof error;
        ::getsockopt(fds[i], SOL_SOCKET, SO_ERROR, &error, &len);
        if (error != 0 ||
            ::send(fds[i], text_.data(), text_.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text_.size())) {
          drop(i);
          continue;
        }
        sent[i] = true;
        if (reads) next_read[i] = std::chrono::steady_clock::now() + every_;
        continue;
      }
      // Slow readers only poll for POLLRDHUP, so any event after the send means the server closed
      // the connection or it failed.
      if (reads) {
        cut_.fetch_add(1);
        drop(i);
        continue;
      }
      char buf[4096];
      const ssize_t n = ::recv(fds[i], buf, sizeof buf, MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      // An answer (a refusal) or the end: either way the connection is over.
      (n > 0 ? answered_ : cut_).fetch_add(1);
      drop(i);
    }
    const auto now = std::chrono::steady_clock::now();
    // Each due slot takes at most take_ bytes once every every_. For example, take 4096 every 100
    // ms reads no more than about 40 KB a second per connection.
    for (std::size_t i = 0; reads && i < slots_; ++i) {
      if (fds[i] < 0 || !sent[i] || now < next_read[i]) continue;
      next_read[i] = now + every_;
      const ssize_t n = ::recv(fds[i], taken.data(), taken.size(), MSG_DONTWAIT);
      if (n > 0) answered_.fetch_add(1);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
        cut_.fetch_add(1);
        drop(i);
      }
    }
    // Closed connections are opened again at most once a pace.
    std::this_thread::sleep_until(until);
  }
  // Connections still open when the flood stops are closed here.
  for (int fd : fds)
    if (fd >= 0) ::close(fd);
}

// send may take only part of the data, so the loop resends the rest. MSG_NOSIGNAL turns a closed
// peer into a failed send instead of SIGPIPE.
bool SendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Bytes left over from the previous answer are read first. When the connection closes before a
// whole head arrives, the answer has status 0 and the partial bytes are dropped.
Answer ReadAnswer(int fd, std::string& carry) {
  Answer a;
  std::string got = std::move(carry);
  // A moved-from string has no guaranteed contents, so it is cleared before any return path can
  // leave it as it is.
  carry.clear();
  char buf[4096];
  std::size_t head_end;
  while ((head_end = got.find("\r\n\r\n")) == std::string::npos) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return a;
    got.append(buf, static_cast<std::size_t>(n));
  }
  a.head = got.substr(0, head_end);
  // Skips the nine characters of "HTTP/1.1 ", so "HTTP/1.1 200 OK" gives 200.
  a.status = std::atoi(a.head.c_str() + 9);
  std::size_t length = 0;
  // Without a Content-Length the body is empty, and everything after the head goes to carry. For
  // example, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokHTTP/1.1 ..." gives the body "ok" and
  // keeps "HTTP/1.1 ..." for the next call.
  if (auto at = a.head.find("Content-Length: "); at != std::string::npos) length = std::stoul(a.head.substr(at + 16));
  got.erase(0, head_end + 4);
  while (got.size() < length) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // A peer that closes early leaves a body shorter than Content-Length.
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  a.body = got.substr(0, length);
  if (got.size() > length) carry = got.substr(length);
  return a;
}

Answer ReadAnswer(int fd) {
  std::string carry;
  return ReadAnswer(fd, carry);
}

// Each recv waits at most 100 ms, so the deadline is checked at least that often. This replaces
// any receive timeout that ConnectLoopback set on the socket.
std::size_t DrainUntilClosed(int fd, std::chrono::milliseconds wait, bool& closed) {
  const auto until = std::chrono::steady_clock::now() + wait;
  std::size_t total = 0;
  std::vector<char> buf(1 << 16);
  closed = false;
  while (std::chrono::steady_clock::now() < until) {
    timeval tv{0, 100'000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
    if (n > 0) {
      total += static_cast<std::size_t>(n);
    } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
      closed = true;
      break;
    }
  }
  return total;
}

bool ClosedWithin(int fd, std::chrono::milliseconds wait) {
  bool closed = false;
  DrainUntilClosed(fd, wait, closed);
  return closed;
}

// ZV_SERVER_BIN is a path fixed when the tests are built.
std::string ServerBinary() { return ZV_SERVER_BIN; }

// Callers may change or add entries before handing the map to ServerProcess. RelayedServerTest
// passes the relay's port here, so the server's database traffic goes through it.
std::map<std::string, std::string> ServerEnv(const std::string& db_host, const std::string& db_port,
                                             const std::string& db_user, const std::string& db_name) {
  return {{"DB_HOST", db_host},
          {"DB_PORT", db_port},
          {"DB_USER", db_user},
          {"DB_NAME", db_name},
          {"DB_TIMEZONE", "Asia/Jakarta"},
          {"JWT_SECRET", "test-staff-secret"},
          {"JWT_STUDENT_SECRET", "test-student-secret"},
          {"DEFAULT_ADMIN_EMAIL", "admin@sekolah.local"},
          {"DEFAULT_ADMIN_PASSWORD", "admin-test-password"},
          {"HTTP_WORKER_THREADS", "8"},
          // The tests stand in for a proxy: their X-Forwarded-For names the
          // client (a suite about the header removes this).
          {"TRUSTED_PROXIES", "127.0.0.1"},
          {"DB_MAX_OPEN_CONNS", "10"},
          // The server ends the sessions whose time is over once an hour here
          // (and at its start): the tests of a device meeting the end of its
          // time are not raced by it (the suite of the sweep shortens it).
          {"EXAM_DEADLINE_SWEEP", "1h"},
          // No test server asks the real update endpoint: this address refuses
          // at once (a suite about updates points it at its fake).
          {"UPDATE_SERVER_URL", "http://127.0.0.1:1/api/v1/update/check"}};
}

// The log paths sit in the work folder, so a failed start's output can still be read until the
// destructor removes a folder it made.
ServerProcess::ServerProcess(std::map<std::string, std::string> env, std::string workdir)
    : env_(std::move(env)), workdir_(std::move(workdir)) {
  if (workdir_.empty()) {
    workdir_ = MakeTempDir();
    own_workdir_ = true;
  }
  out_path_ = workdir_ + "/.stdout.log";
  err_path_ = workdir_ + "/.stderr.log";
}

ServerProcess::~ServerProcess() {
  // Stop negates pid_, so the second check only fires when even SIGTERM and the escalation inside
  // Stop left the process alive.
  if (pid_ > 0 && Running()) Stop(SIGTERM, std::chrono::seconds(35));
  if (pid_ > 0 && Running()) {
    ::kill(pid_, SIGKILL);
    WaitFor(pid_, std::chrono::seconds(5));
  }
  if (own_workdir_) {
    std::error_code ec;
    fs::remove_all(workdir_, ec);
  }
}

namespace {

// The port of the "[READY] ... listening on http://0.0.0.0:N" line, or 0.
int ReadyPort(const std::string& out) {
  const std::string mark = "listening on http://0.0.0.0:";
  const auto ready = out.find("[READY]");
  if (ready == std::string::npos) return 0;
  const auto at = out.find(mark, ready);
  if (at == std::string::npos) return 0;
  return std::atoi(out.c_str() + at + mark.size());
}

}  // namespace

// Here is how the port is chosen. On the first start, env_ gains SERVER_PORT=0, the ready line
// names, say, 41234, and port_ becomes 41234. On a restart env_ still holds "0", but the copy asks
// for 41234. A caller-set PORT=8080 sets port_ before the spawn.
bool ServerProcess::Start(std::chrono::seconds timeout) {
  // The server binds a port of the system's choosing and names it in its ready
  // line: no other process can take it between a pick and the bind. A restart
  // keeps the port it had, so clients made before it still reach it.
  if (!env_.count("SERVER_PORT") && !env_.count("PORT")) env_["SERVER_PORT"] = "0";
  std::map<std::string, std::string> env = env_;
  std::string& given = env.count("SERVER_PORT") ? env["SERVER_PORT"] : env["PORT"];
  if (given == "0" && port_ > 0) given = std::to_string(port_);
  const int wanted = std::atoi(given.c_str());
  if (wanted > 0) port_ = wanted;
  pid_ = Spawn(binary_.empty() ? std::string(ZV_SERVER_BIN) : binary_, {}, env, workdir_, out_path_, err_path_);
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    int code = WaitFor(pid_, std::chrono::milliseconds(0));
    if (code != -1) {
      exit_code_ = code;
      // A negative pid marks the child as exited and reaped. pid() then gives -1, and Stop only
      // returns the stored exit code.
      pid_ = -pid_;
      return false;
    }
    const std::string out = Stdout();
    // The port was taken: the server stops without getting ready.
    if (out.find("[ERROR] Server failed: listen") != std::string::npos) return false;
    // Stdout is reread whole on each pass, every 30 ms. Start succeeds only once the named port
    // also accepts a connection.
    if (const int bound = ReadyPort(out); bound > 0 && PortOpen(bound)) {
      port_ = bound;
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  return false;
}

// A child found to have exited is reaped here, and its exit code is kept.
bool ServerProcess::Running() {
  if (pid_ <= 0) return false;
  int code = WaitFor(pid_, std::chrono::milliseconds(0));
  if (code == -1) return true;
  exit_code_ = code;
  pid_ = -pid_;
  return false;
}

// The reload lines are counted before and after SIGHUP, so lines written by earlier reloads do not
// count as this one.
bool ServerProcess::ReloadSettings(std::chrono::seconds timeout) {
  if (pid_ <= 0) return false;
  const auto count = [this] {
    const std::string out = Stdout();
    std::size_t n = 0;
    for (auto at = out.find("Pengaturan dimuat ulang"); at != std::string::npos;
         at = out.find("Pengaturan dimuat ulang", at + 1))
      ++n;
    return n;
  };
  const std::size_t before = count();
  ::kill(pid_, SIGHUP);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (count() > before) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// If the signal does not end the process within timeout, SIGKILL follows. The result is -1 only
// when even that wait runs out, and pid_ is negated in every case.
int ServerProcess::Stop(int signal, std::chrono::seconds timeout) {
  if (pid_ <= 0) return exit_code_;
  ::kill(pid_, signal);
  int code = WaitFor(pid_, timeout);
  if (code == -1) {
    ::kill(pid_, SIGKILL);
    code = WaitFor(pid_, std::chrono::seconds(5));
  }
  exit_code_ = code;
  pid_ = -pid_;
  return code;
}

std::string ServerProcess::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
// Each call reads the whole log file again, which is what lets Start and ReloadSettings poll it.
std::string ServerProcess::Stdout() { return ReadFile(out_path_); }
std::string ServerProcess::Stderr() { return ReadFile(err_path_); }

// A child still running at the time-out is killed, and exit_code stays -1. Its output files are
// always removed, and so is the temporary folder when none was given.
ProcessResult RunProgram(const std::string& path, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env, const std::string& workdir,
                         std::chrono::seconds timeout) {
  std::string dir = workdir.empty() ? MakeTempDir() : workdir;
  std::string out = dir + "/.run.stdout", err = dir + "/.run.stderr";
  int pid = Spawn(path, args, env, dir, out, err);
  ProcessResult r;
  r.exit_code = WaitFor(pid, timeout);
  if (r.exit_code == -1) {
    ::kill(pid, SIGKILL);
    WaitFor(pid, std::chrono::seconds(5));
  }
  r.out = ReadFile(out);
  r.err = ReadFile(err);
  std::error_code ec;
  fs::remove(out, ec);
  fs::remove(err, ec);
  if (workdir.empty()) fs::remove_all(dir, ec);
  return r;
}

// ---------------------------------------------------------------- HTTP client

nlohmann::json HttpResponse::Json() const { return nlohmann::json::parse(body); }

namespace {

// Returning the full size tells curl that every byte was taken. Any other count would make curl
// abort the transfer.
size_t WriteBody(char* ptr, size_t size, size_t n, void* ud) {
  static_cast<std::string*>(ud)->append(ptr, size * n);
  return size * n;
}

// curl calls this once per header line, status line included. Lines without a colon are skipped,
// and a repeated name keeps only its last value.
size_t WriteHeader(char* ptr, size_t size, size_t n, void* ud) {
  auto* headers = static_cast<std::map<std::string, std::string>*>(ud);
  std::string line(ptr, size * n);
  auto colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    std::string value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ')) value.erase(0, 1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
    (*headers)[name] = value;
  }
  return size * n;
}

// Each request uses a fresh handle, so no connection is reused between requests. On a transport
// error, status stays 0 and the body holds curl's error text.
HttpResponse Perform(const std::string& method, const std::string& url, const std::string& token,
                     const std::map<std::string, std::string>& headers, const std::string* body,
                     const std::vector<MultipartField>* form) {
  CURL* curl = curl_easy_init();
  HttpResponse r;
  curl_slist* list = nullptr;
  curl_mime* mime = nullptr;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);  // send "../" as written
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 120L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &r.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, WriteHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &r.headers);
  // GET is curl's default. Any other method replaces the request's method name while the body
  // options below still supply the body.
  if (method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (method != "GET") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  // The bearer header goes first, and caller headers follow it. A caller Authorization header is
  // sent in addition to it.
  if (!token.empty()) list = curl_slist_append(list, ("Authorization: Bearer " + token).c_str());
  for (const auto& [k, v] : headers) list = curl_slist_append(list, (k + ": " + v).c_str());
  if (form) {
    mime = curl_mime_init(curl);
    for (const auto& f : *form) {
      curl_mimepart* part = curl_mime_addpart(mime);
      curl_mime_name(part, f.name.c_str());
      curl_mime_data(part, f.data.data(), f.data.size());
      if (!f.filename.empty()) curl_mime_filename(part, f.filename.c_str());
      if (!f.content_type.empty()) curl_mime_type(part, f.content_type.c_str());
    }
    curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime);
  } else if (body) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
  }
  // An empty Expect header stops curl from sending "Expect: 100-continue" and waiting before it
  // sends larger bodies.
  list = curl_slist_append(list, "Expect:");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  CURLcode rc = curl_easy_perform(curl);
  if (rc == CURLE_OK)
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &r.status);
  else
    r.body = std::string("curl error: ") + curl_easy_strerror(rc);
  if (mime) curl_mime_free(mime);
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  return r;
}

}  // namespace

// emplace never overwrites, so a header named by the request wins over the default. For example, a
// default value "a" and a request value "b" send "b".
std::map<std::string, std::string> HttpClient::With(std::map<std::string, std::string> headers) const {
  for (const auto& [name, value] : defaults_) headers.emplace(name, value);
  return headers;
}

HttpResponse HttpClient::Get(const std::string& path, const std::map<std::string, std::string>& headers) {
  return Perform("GET", base_ + path, token_, With(headers), nullptr, nullptr);
}
HttpResponse HttpClient::Head(const std::string& path, const std::map<std::string, std::string>& headers) {
  return Perform("HEAD", base_ + path, token_, With(headers), nullptr, nullptr);
}
// A Content-Type header is added only when there is a body to describe.
HttpResponse HttpClient::Delete(const std::string& path, const std::string& body) {
  std::map<std::string, std::string> h;
  if (!body.empty()) h["Content-Type"] = "application/json";
  return Perform("DELETE", base_ + path, token_, With(h), body.empty() ? nullptr : &body, nullptr);
}
HttpResponse HttpClient::Post(const std::string& path, const nlohmann::json& body) {
  std::string b = body.dump();
  return Perform("POST", base_ + path, token_, With({{"Content-Type", "application/json"}}), &b, nullptr);
}
HttpResponse HttpClient::Put(const std::string& path, const nlohmann::json& body) {
  std::string b = body.dump();
  return Perform("PUT", base_ + path, token_, With({{"Content-Type", "application/json"}}), &b, nullptr);
}
HttpResponse HttpClient::PostRaw(const std::string& path, const std::string& body, const std::string& content_type) {
  return Perform("POST", base_ + path, token_, With({{"Content-Type", content_type}}), &body, nullptr);
}
HttpResponse HttpClient::PostMultipart(const std::string& path, const std::vector<MultipartField>& fields) {
  return Perform("POST", base_ + path, token_, With({}), nullptr, &fields);
}
HttpResponse HttpClient::PutMultipart(const std::string& path, const std::vector<MultipartField>& fields) {
  return Perform("PUT", base_ + path, token_, With({}), nullptr, &fields);
}
// An empty body means no body is sent at all, not an empty one.
HttpResponse HttpClient::Request(const std::string& method, const std::string& path, const std::string& body,
                                 const std::map<std::string, std::string>& headers) {
  return Perform(method, base_ + path, token_, With(headers), body.empty() ? nullptr : &body, nullptr);
}

}  // namespace testsupport
