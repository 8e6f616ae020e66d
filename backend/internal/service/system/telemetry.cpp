/*
 * Reads the machine's and the process's counters (/proc/stat, /proc/meminfo, statvfs, mallinfo2,
 * /proc/self/status, sysconf) into SystemReadings, and TelemetryCollector turns each reading into
 * a TelemetryData with percentages, a health word and a rolling history. The collector's thread is
 * started lazily by the first Current(). Its Loop waits one interval on stop_cv_ and then calls
 * SampleOnce. SampleOnce holds sample_mu_ for the whole sample, so processor deltas against
 * last_cpu_ are taken one after another, and then publishes under an exclusive lock on mu_.
 * Readers copy last_ under a shared lock, and Stop flags stop_ under stop_mu_ before joining.
 */
#include "internal/service/system/telemetry.h"

#include <malloc.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "internal/database/database.h"
#include "internal/repository/dashboard/dashboard_repository.h"

namespace sysadmin {

namespace {

constexpr double kMiB = 1024.0 * 1024.0;

std::optional<CpuTimes> ReadCpuTimes() {
  std::ifstream in("/proc/stat");
  std::string label;
  // Only the aggregate "cpu" line counts; a missing file or a different first token gives nullopt,
  // and the caller then reports 0 percent.
  if (!(in >> label) || label != "cpu") return std::nullopt;
  // user nice system idle iowait irq softirq steal (guest time is inside user)
  std::uint64_t v[8] = {};
  for (auto& x : v) {
    if (!(in >> x)) return std::nullopt;
  }
  CpuTimes t;
  for (auto x : v) t.total += x;
  // Busy is everything but idle and iowait: for 100 5 50 800 20 0 5 0, total is 980 and busy is
  // 160.
  t.busy = t.total - v[3] - v[4];
  return t;
}

// Values in kB of a "Key:   123 kB" file (/proc/meminfo, /proc/self/status).
std::uint64_t KeyValue(const std::string& text, const std::string& key) {
  // The search includes the preceding newline so the key only matches at the start of a line; the
  // first line of the text has no newline before it and is checked separately.
  auto pos = text.find("\n" + key + ":");
  if (pos == std::string::npos) {
    if (text.rfind(key + ":", 0) != 0) return 0;
    pos = 0;
  } else {
    ++pos;
  }
  // This skips past "Key:" and reads at most 64 characters; >> skips the padding and stops at "
  // kB", and when no digits follow, v stays 0.
  std::istringstream line(text.substr(pos + key.size() + 1, 64));
  std::uint64_t v = 0;
  line >> v;
  return v;
}

// An unreadable file leaves the text empty, so every KeyValue lookup on it gives 0.
std::string Slurp(const char* path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

double Round1(double v) { return std::round(v * 10.0) / 10.0; }

double CpuPercent(const CpuTimes& before, const CpuTimes& after) {
  // A reading that did not advance, or a busy count that went backwards, yields 0. For example,
  // busy going from 160 to 200 while total goes from 980 to 1080 gives 40.
  if (after.total <= before.total || after.busy < before.busy) return 0;
  const double pct =
      100.0 * static_cast<double>(after.busy - before.busy) / static_cast<double>(after.total - before.total);
  return pct > 100 ? 100 : pct;
}

std::string HealthStatus(double cpu_percent, double ram_percent) {
  // The warning limits are tested first, so CPU 85 with RAM 10 is "warning", not "busy".
  if (cpu_percent > 80 || ram_percent > 85) return "warning";
  if (cpu_percent > 50 || ram_percent > 65) return "busy";
  return "optimal";
}

SystemReadings ReadSystem(const std::string& disk_path) {
  SystemReadings r;
  r.cpu = ReadCpuTimes();
  const std::string meminfo = Slurp("/proc/meminfo");
  r.ram_total = KeyValue(meminfo, "MemTotal") * 1024;
  r.ram_available = KeyValue(meminfo, "MemAvailable") * 1024;
  struct statvfs vfs {};
  // When statvfs fails, both disk figures stay 0. f_bavail is the space free to ordinary users.
  if (statvfs(disk_path.c_str(), &vfs) == 0) {
    r.disk_total = static_cast<std::uint64_t>(vfs.f_blocks) * vfs.f_frsize;
    r.disk_available = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
  }
  const struct mallinfo2 mi = mallinfo2();
  // This counts in-use arena bytes plus mmapped blocks.
  r.heap_in_use = mi.uordblks + mi.hblkhd;
  const std::string status = Slurp("/proc/self/status");
  r.resident = KeyValue(status, "VmRSS") * 1024;
  r.threads = static_cast<int>(KeyValue(status, "Threads"));
  if (r.threads < 1) r.threads = 1;
  const long cores = sysconf(_SC_NPROCESSORS_ONLN);
  r.cores = cores > 0 ? static_cast<int>(cores) : 1;
  return r;
}

nlohmann::ordered_json ToJson(const TelemetryData& d) {
  nlohmann::ordered_json history = nlohmann::ordered_json::array();
  for (const auto& p : d.history) {
    history.push_back({{"timestamp", p.timestamp},
                       {"cpu_percent", p.cpu_percent},
                       {"ram_used_mb", p.ram_used_mb},
                       {"ram_percent", p.ram_percent},
                       {"go_heap_mb", p.go_heap_mb},
                       {"goroutines", p.goroutines},
                       {"active_students", p.active_students}});
  }
  return {{"cpu_percent", d.cpu_percent},
          {"cpu_cores", d.cpu_cores},
          {"ram_used_bytes", d.ram_used_bytes},
          {"ram_total_bytes", d.ram_total_bytes},
          {"ram_percent", d.ram_percent},
          {"disk_used_bytes", d.disk_used_bytes},
          {"disk_total_bytes", d.disk_total_bytes},
          {"disk_percent", d.disk_percent},
          {"go_heap_bytes", d.go_heap_bytes},
          {"go_sys_bytes", d.go_sys_bytes},
          {"goroutines_count", d.goroutines_count},
          {"uptime_seconds", d.uptime_seconds},
          {"active_students", d.active_students},
          {"db_open_conns", d.db_open_conns},
          {"status", d.status},
          {"history", std::move(history)}};
}

TelemetryCollector::TelemetryCollector(std::shared_ptr<database::DB> db, Options opts)
    : db_(std::move(db)), opts_(std::move(opts)), created_(opts_.clock()) {}

TelemetryCollector::~TelemetryCollector() { Stop(); }

void TelemetryCollector::Stop() {
  {
    std::lock_guard lk(stop_mu_);
    // Setting stop_ under stop_mu_ means Loop cannot check the predicate and then miss the
    // wake-up.
    stop_ = true;
  }
  stop_cv_.notify_all();
  if (sampler_.joinable()) sampler_.join();
}

void TelemetryCollector::StartOnce() {
  std::call_once(started_, [this] {
    std::lock_guard lk(stop_mu_);
    // This runs once per collector. A Current() after Stop() starts no thread, because stop_ is
    // already true.
    if (!stop_) sampler_ = std::thread([this] { Loop(); });
  });
}

void TelemetryCollector::Loop() {
  std::unique_lock lk(stop_mu_);
  // The predicate makes wait_for return true on stop, which ends the loop; otherwise it samples,
  // so the loop's first sample comes one interval after start.
  while (!stop_cv_.wait_for(lk, opts_.interval, [this] { return stop_; })) {
    // The lock is released while sampling so that Stop() is not blocked for the length of a
    // sample.
    lk.unlock();
    try {
      SampleOnce();
    } catch (...) {
      // A failed sample leaves the previous one in place.
    }
    lk.lock();
  }
}

TelemetryData TelemetryCollector::Current() {
  StartOnce();
  {
    std::shared_lock lk(mu_);
    if (last_) return *last_;
  }
  // Nothing is sampled yet, so the caller samples synchronously instead of returning empty
  // figures.
  SampleOnce();
  std::shared_lock lk(mu_);
  return last_ ? *last_ : TelemetryData{};
}

void TelemetryCollector::SampleOnce() {
  // Current() and Loop() may sample at once; this keeps last_cpu_ consistent.
  std::lock_guard sample_lock(sample_mu_);
  const SystemReadings r = ReadSystem(opts_.disk_path);
  double cpu = 0;
  if (r.cpu) {
    // Against a zero baseline, the first sample gives the average since boot.
    cpu = CpuPercent(last_cpu_ ? *last_cpu_ : CpuTimes{}, *r.cpu);
    last_cpu_ = r.cpu;
  }
  TelemetryData d;
  d.cpu_cores = r.cores;
  d.ram_total_bytes = r.ram_total;
  // The subtraction is guarded because the values are unsigned.
  d.ram_used_bytes = r.ram_total > r.ram_available ? r.ram_total - r.ram_available : 0;
  const double ram_pct = r.ram_total ? 100.0 * static_cast<double>(d.ram_used_bytes) / r.ram_total : 0;
  d.disk_total_bytes = r.disk_total;
  d.disk_used_bytes = r.disk_total > r.disk_available ? r.disk_total - r.disk_available : 0;
  const double disk_pct = r.disk_total ? 100.0 * static_cast<double>(d.disk_used_bytes) / r.disk_total : 0;
  d.go_heap_bytes = r.heap_in_use;
  d.go_sys_bytes = r.resident;
  d.goroutines_count = r.threads;
  const model::Time now = opts_.clock();
  d.uptime_seconds = std::chrono::duration_cast<std::chrono::seconds>(now - created_).count();
  // A clock set back before creation is clamped to 0.
  if (d.uptime_seconds < 0) d.uptime_seconds = 0;
  if (db_) {
    try {
      // A failed count reads as 0 rather than failing the sample.
      d.active_students = db_->Tx([](auto& tx) { return repository::dashboard::CountOngoingSessions(tx); });
    } catch (...) {
      d.active_students = 0;
    }
    d.db_open_conns = db_->OpenCount();
  }
  // The health word uses the unrounded figures.
  d.status = HealthStatus(cpu, ram_pct);
  d.cpu_percent = Round1(cpu);
  d.ram_percent = Round1(ram_pct);
  d.disk_percent = Round1(disk_pct);

  TelemetryPoint p;
  p.timestamp = model::FormatLocal(now, "%H:%M:%S");
  p.cpu_percent = d.cpu_percent;
  p.ram_used_mb = Round1(static_cast<double>(d.ram_used_bytes) / kMiB);
  p.ram_percent = d.ram_percent;
  p.go_heap_mb = Round1(static_cast<double>(d.go_heap_bytes) / kMiB);
  p.goroutines = d.goroutines_count;
  p.active_students = d.active_students;

  std::unique_lock lk(mu_);
  while (history_.size() >= kHistoryPoints) history_.pop_front();
  history_.push_back(std::move(p));
  d.history.assign(history_.begin(), history_.end());
  last_ = std::move(d);
}

}  // namespace sysadmin
