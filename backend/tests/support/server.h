#pragma once
// Runs the real zv-quvela-server (or migrate) as a child process for
// integration tests, and a small HTTP client to talk to it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace testsupport {

// Sizes in bytes, as the server's limits are set.
inline constexpr std::uint64_t kKB = 1024, kMB = 1024 * 1024;

struct ProcessResult {
  int exit_code = -1;
  std::string out;  // standard output
  std::string err;  // standard error
};

class ServerProcess {
 public:
  // env: variables to set (the rest of the environment is cleared except PATH,
  // HOME, LANG and TZ). workdir: a fresh temporary folder unless given.
  explicit ServerProcess(std::map<std::string, std::string> env, std::string workdir = "");
  ~ServerProcess();  // SIGTERM, then SIGKILL after 35 s; removes its own temp folder

  // Starts the server and waits until it reports being ready and its port
  // accepts connections. Unless env sets SERVER_PORT or PORT, the server binds
  // a port of the system's choosing (SERVER_PORT=0) and port() is the one its
  // ready line names; a restart asks for that same port again. Returns false
  // (and keeps the output) when the process exits first, reports that it
  // could not bind, or is not ready within the timeout.
  bool Start(std::chrono::seconds timeout = std::chrono::seconds(30));
  // Sends a signal and waits for the exit; returns the exit code.
  int Stop(int signal = 15, std::chrono::seconds timeout = std::chrono::seconds(40));
  bool Running();
  // Makes the running server read its settings again (SIGHUP) and waits until
  // it reports having done so. Returns false when it does not within the timeout.
  bool ReloadSettings(std::chrono::seconds timeout = std::chrono::seconds(10));

  // Runs this executable instead of the built server (a copy that an update
  // may replace).
  void SetBinary(std::string path) { binary_ = std::move(path); }

  int port() const { return port_; }
  int pid() const { return pid_ > 0 ? pid_ : -1; }  // of the running process
  std::string base_url() const;
  const std::string& workdir() const { return workdir_; }
  std::string Stdout();  // everything written so far
  std::string Stderr();

 private:
  std::map<std::string, std::string> env_;
  std::string binary_;
  std::string workdir_;
  bool own_workdir_ = false;
  int port_ = 0;
  int pid_ = -1;
  int exit_code_ = -1;
  std::string out_path_, err_path_;
};

// The built server executable.
std::string ServerBinary();

// Runs a program to completion with the same environment rules.
ProcessResult RunProgram(const std::string& path, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env, const std::string& workdir,
                         std::chrono::seconds timeout = std::chrono::seconds(120));

// Environment for a server on the given test database, with test secrets.
std::map<std::string, std::string> ServerEnv(const std::string& db_host, const std::string& db_port,
                                             const std::string& db_user, const std::string& db_name);

// A port nothing listens on right now (for an address that must refuse
// connections); never for a server to bind: another process may take it first.
int FreePort();

// A raw TCP connection to 127.0.0.1:port, for requests a client library would
// not send; -1 when nothing accepts. A positive receive_timeout bounds reads.
// from: the loopback address it comes from (another 127.x.y.z is a client
// address of its own to the server); empty: the system's choice.
int ConnectLoopback(int port, std::chrono::seconds receive_timeout = std::chrono::seconds(0),
                    const std::string& from = "");

// Connections that keep a request unfinished, from one client address: each
// sends `text` (a head, perhaps part of its body) and then nothing; one that
// the server closes or answers is opened again, at most once each `pace`
// (and at most `burst` connections a pace, 0: all), until the flood stops.
// With `every` set the connections are slow readers instead: each sends
// `text` (whole requests) and takes `take` bytes of the answers every
// `every` through a small receive buffer; one the server closes is opened
// again. Runs on a thread of its own.
class Flood {
 public:
  Flood(int port, std::string from, std::size_t connections, std::string text,
        std::chrono::milliseconds pace = std::chrono::milliseconds(5), std::size_t burst = 0,
        std::chrono::milliseconds every = std::chrono::milliseconds(0), std::size_t take = 4096);
  ~Flood();
  Flood(const Flood&) = delete;
  Flood& operator=(const Flood&) = delete;
  // Closes every connection.
  void Stop();
  // Connections opened so far, and of those ended by an answer (a refusal)
  // and by the server closing them without one (slow readers: reads that
  // took bytes, and connections the server closed).
  std::uint64_t Opened() const { return opened_.load(); }
  std::uint64_t Answered() const { return answered_.load(); }
  std::uint64_t Cut() const { return cut_.load(); }

 private:
  void Run();
  const int port_;
  const std::string from_, text_;
  const std::chrono::milliseconds pace_;
  const std::size_t burst_;
  const std::size_t slots_;
  const std::chrono::milliseconds every_;
  const std::size_t take_;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> opened_{0}, answered_{0}, cut_{0};
  std::thread thread_;
};

// Raw HTTP over such a connection, for tests of the server's framing.
// Sends all of data; false when the peer stopped taking it.
bool SendAll(int fd, std::string_view data);

struct Answer {
  int status = 0;  // 0: the connection closed without an answer
  std::string head;
  std::string body;
};

// One answer (its head and a body of Content-Length bytes); what arrived
// beyond it stays in carry for the next answer of the connection.
Answer ReadAnswer(int fd, std::string& carry);
Answer ReadAnswer(int fd);

// Reads until the peer closes the connection or wait passes; how many bytes
// came. closed tells whether the peer closed it.
std::size_t DrainUntilClosed(int fd, std::chrono::milliseconds wait, bool& closed);
// Whether the peer closed the connection within the wait.
bool ClosedWithin(int fd, std::chrono::milliseconds wait);

struct HttpResponse {
  long status = 0;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
  nlohmann::json Json() const;  // throws when the body is not JSON
};

struct MultipartField {
  std::string name;
  std::string data;
  std::string filename;      // non-empty: sent as a file
  std::string content_type;  // optional
};

class HttpClient {
 public:
  explicit HttpClient(std::string base_url) : base_(std::move(base_url)) {}
  void SetToken(std::string token) { token_ = std::move(token); }
  // A header sent with every request unless the request names it itself (a
  // student's runner names its device on every exam route).
  void SetHeader(const std::string& name, std::string value) { defaults_[name] = std::move(value); }
  HttpResponse Get(const std::string& path, const std::map<std::string, std::string>& headers = {});
  HttpResponse Head(const std::string& path, const std::map<std::string, std::string>& headers = {});
  HttpResponse Delete(const std::string& path, const std::string& body = "");
  HttpResponse Post(const std::string& path, const nlohmann::json& body);
  HttpResponse Put(const std::string& path, const nlohmann::json& body);
  HttpResponse PostRaw(const std::string& path, const std::string& body, const std::string& content_type);
  HttpResponse PostMultipart(const std::string& path, const std::vector<MultipartField>& fields);
  HttpResponse PutMultipart(const std::string& path, const std::vector<MultipartField>& fields);
  // Any method, raw body; redirects are never followed.
  HttpResponse Request(const std::string& method, const std::string& path, const std::string& body,
                       const std::map<std::string, std::string>& headers);

 private:
  std::map<std::string, std::string> With(std::map<std::string, std::string> headers) const;

  std::string base_;
  std::string token_;
  std::map<std::string, std::string> defaults_;
};

}  // namespace testsupport
