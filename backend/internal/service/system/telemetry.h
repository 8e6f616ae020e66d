#pragma once
// The server's health figures for the staff dashboard: one collector per
// process samples the machine and the process every few seconds once someone
// first asks, keeps the last sample and a short history, and hands out copies.
//
// Every figure is a measurement: processor use from /proc/stat between two
// samples (the first sample: the average since boot), memory from
// /proc/meminfo, disk from statvfs of the working folder, the process's heap
// (the allocator's bytes in use), resident size and thread count from
// /proc/self. The uptime counts from the collector's making, at the server's
// start. The history holds real samples only, so it starts short.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/model/timeutil.h"

namespace database {
class DB;
}

namespace sysadmin {

struct TelemetryPoint {
  std::string timestamp;  // "15:04:05", local time of day
  double cpu_percent = 0;
  double ram_used_mb = 0;
  double ram_percent = 0;
  double go_heap_mb = 0;
  int goroutines = 0;
  std::int64_t active_students = 0;
};

struct TelemetryData {
  double cpu_percent = 0;
  int cpu_cores = 0;
  std::uint64_t ram_used_bytes = 0;
  std::uint64_t ram_total_bytes = 0;
  double ram_percent = 0;
  std::uint64_t disk_used_bytes = 0;
  std::uint64_t disk_total_bytes = 0;
  double disk_percent = 0;
  std::uint64_t go_heap_bytes = 0;  // heap in use
  std::uint64_t go_sys_bytes = 0;   // resident size of the process
  int goroutines_count = 1;         // threads of the process
  std::int64_t uptime_seconds = 0;
  std::int64_t active_students = 0;
  int db_open_conns = 0;
  std::string status = "optimal";
  std::vector<TelemetryPoint> history;
};

nlohmann::ordered_json ToJson(const TelemetryData& d);

// One reading of the operating system's counters.
struct CpuTimes {
  std::uint64_t busy = 0;
  std::uint64_t total = 0;
};
struct SystemReadings {
  std::optional<CpuTimes> cpu;  // nullopt when /proc/stat cannot be read
  std::uint64_t ram_total = 0, ram_available = 0;
  std::uint64_t disk_total = 0, disk_available = 0;
  std::uint64_t heap_in_use = 0, resident = 0;
  int threads = 1;
  int cores = 1;
};
// Reads the counters above; a figure that cannot be read stays 0.
SystemReadings ReadSystem(const std::string& disk_path);

// Processor use in percent between two readings (0 when nothing elapsed).
double CpuPercent(const CpuTimes& before, const CpuTimes& after);
// "warning", "busy" or "optimal" from the unrounded processor and memory use.
std::string HealthStatus(double cpu_percent, double ram_percent);
// Rounded to one decimal, halves away from zero.
double Round1(double v);

class TelemetryCollector {
 public:
  struct Options {
    std::chrono::milliseconds interval{4000};
    std::string disk_path = ".";
    model::Clock clock = model::SystemClock();
  };
  static constexpr std::size_t kHistoryPoints = 15;

  TelemetryCollector(std::shared_ptr<database::DB> db, Options opts);
  ~TelemetryCollector();
  TelemetryCollector(const TelemetryCollector&) = delete;
  TelemetryCollector& operator=(const TelemetryCollector&) = delete;

  // A copy of the last sample. The first call starts the sampler and, when
  // nothing was sampled yet, takes a sample itself.
  TelemetryData Current();
  // Takes one sample now (the sampler's step).
  void SampleOnce();
  // Stops the sampler (also done by the destructor).
  void Stop();

 private:
  void StartOnce();
  void Loop();

  std::shared_ptr<database::DB> db_;
  Options opts_;

  const model::Time created_;  // the server's start, for its uptime
  std::once_flag started_;
  std::optional<CpuTimes> last_cpu_;  // guarded by sample_mu_
  std::mutex sample_mu_;              // one sample at a time

  mutable std::shared_mutex mu_;
  std::deque<TelemetryPoint> history_;
  std::optional<TelemetryData> last_;

  std::mutex stop_mu_;
  std::condition_variable stop_cv_;
  bool stop_ = false;
  std::thread sampler_;
};

}  // namespace sysadmin
