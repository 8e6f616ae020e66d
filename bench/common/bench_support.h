#pragma once
// What the database benchmarks share: clocks and memory watching, a reference
// command timed beside the service, incompressible media, the figures line
// with its verdict, the real server started on a throwaway database, and the
// generated school.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/support/pg.h"
#include "tests/support/server.h"

namespace benchsupport {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point a, Clock::time_point b);

// Resident memory of a process in MiB.
double RssMiB(int pid);

// The peak resident memory of a process while it is watched.
class PeakRss {
 public:
  explicit PeakRss(int pid);
  ~PeakRss();
  // Peak growth over the memory at the start, in MiB.
  double Stop();

 private:
  int pid_;
  double base_;
  std::atomic<double> peak_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Runs a shell command in dir and returns its time in ms (its errors go to
// standard error).
double RunTimed(const std::string& cmd, const fs::path& dir, std::chrono::seconds timeout = std::chrono::seconds(1800));

// n random bytes behind a PNG signature: a picture as far as size and
// compression go.
std::string Noise(std::size_t n, std::uint64_t seed);

// The machine's load average (1, 5 and 15 minutes).
std::string LoadAverage();

// One line per measured case: its time beside the reference of the same run,
// the ratio and the verdict.
struct Figures {
  bool ok = true;
  void Report(const char* name, double ms, double ref_ms, double ceiling, const std::string& detail);
  // judged: the 64 MB target applies; else the growth is shown only.
  void Memory(const char* name, double growth, bool judged = true);
};

// Starts the server and waits until it is ready; prints its output and
// returns false when it does not start.
bool StartServer(testsupport::ServerProcess& server, std::chrono::seconds timeout = std::chrono::seconds(60));

// The schema and the seed, as the server makes them on its first start (the
// server is stopped again).
bool MakeSchema(testsupport::TestDatabase& db);

// VACUUM ANALYZE of a table until nearly all its pages are marked all-visible
// (a freshly loaded table is not while another transaction, autovacuum's
// own analysis included, still holds an older snapshot): the state a school's
// database settles in, where index-only scans need not visit the rows.
void Vacuum(testsupport::TestDatabase& db, const std::string& table);

// The school, written into a database that has the schema: 10,000 students in
// 30 classes, an administrator (id 1009, password "bench-admin-pw") and 299
// teachers and operators (ids 1010-1308, every tenth an operator), 20
// subjects, 2,000 questions in 20 banks (bank g owned by user 1010 + g),
// `files` of them with a picture of 500 KB under work/uploads/banks, 500
// schedules (five a day over the last 100 days, schedule g created by user
// 1010 + g % 290) and `sessions` finished sessions spread evenly over them,
// 40 answers each. The sequences continue after the generated ids.
void MakeSchool(testsupport::TestDatabase& db, const fs::path& work, int sessions, int files);

}  // namespace benchsupport
