#pragma once
// The log rotator: keeps the crash log and any app.log that an installation
// directs the console into from growing without bound. A pass looks at a fixed
// list of candidate files; one that has reached the size limit is copied to
// <stem>.1<ext> (older copies move up one number, the oldest is dropped), then
// truncated in place so a writer that keeps it open goes on writing into it.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace logger {

using WallClock = std::function<std::chrono::system_clock::time_point()>;

struct RotationLimits {
  std::uint64_t max_bytes = 10ULL * 1024 * 1024;
  int copies = 5;
  int max_age_days = 7;
};

// Arguments of 0 or less take the defaults 10 MiB, 5 copies and 7 days.
RotationLimits MakeRotationLimits(int max_size_mb, int copies, int max_age_days);

// The files a pass examines, in order, each once by absolute path. exe_dir is
// the folder of the running executable (nullopt when unknown).
std::vector<std::string> getLogCandidates(const std::optional<std::filesystem::path>& exe_dir);
// The same with the folder of this process's executable.
std::vector<std::string> getLogCandidates();

// Rotates the file when it is at least limit bytes long. Never fails.
void rotateFileIfNeeded(const std::string& path, std::uint64_t limit, int copies, int days,
                        std::chrono::system_clock::time_point now);

// Deletes files in folder named <stem>.<anything><ext> whose modification time
// lies before now minus days calendar days. Never fails.
void cleanOldLogArchives(const std::filesystem::path& folder, const std::string& stem, const std::string& ext, int days,
                         std::chrono::system_clock::time_point now);

// One pass over the candidates under the rotation lock; rotating the crash
// log also holds the crash-log lock (taken second).
void checkAndRotateAll(const RotationLimits& limits, const std::vector<std::string>& candidates,
                       std::chrono::system_clock::time_point now);

// A rotation task: a first pass after first_delay, then one every interval,
// until Stop (or destruction).
class LogRotator {
 public:
  explicit LogRotator(RotationLimits limits, WallClock clock = nullptr);
  ~LogRotator();
  LogRotator(const LogRotator&) = delete;
  LogRotator& operator=(const LogRotator&) = delete;

  // One pass now, on the calling thread.
  void RunPass();
  void Start(std::chrono::milliseconds first_delay, std::chrono::milliseconds interval);
  void Stop();
  // Passes completed by the background task.
  std::uint64_t Passes() const { return passes_.load(); }

 private:
  void Loop(std::chrono::milliseconds first_delay, std::chrono::milliseconds interval);

  RotationLimits limits_;
  WallClock clock_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::atomic<std::uint64_t> passes_{0};
  std::thread thread_;
};

// Starts the process's rotator (first pass after 5 seconds, then every 30
// minutes) and returns at once. A second call replaces the running task.
void StartLogRotator(int max_size_mb, int copies, int max_age_days);
// Stops the process's rotator, if any.
void StopLogRotator();

}  // namespace logger
