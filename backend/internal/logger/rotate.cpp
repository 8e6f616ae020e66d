/*
 * Rotates log files by size: each pass, under one rotation lock, checks a deduplicated list of
 * candidate paths, and any file at or above the limit has its numbered copies shifted up, its
 * contents copied into copy 1 and the original truncated in place, and then archives older than
 * the age limit are deleted. The crash log is rotated while also holding the crash-log lock,
 * always after the rotation lock. LogRotator runs passes on its own thread until stopped; the
 * process-wide one waits 5 seconds, then repeats every 30 minutes.
 */
#include "internal/logger/rotate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>

#include "internal/logger/console.h"
#include "internal/logger/crash.h"

namespace logger {

namespace fs = std::filesystem;

namespace {

// Serialises rotation passes; it is always taken before the crash-log lock.
std::mutex& RotationMutex() {
  static std::mutex mu;
  return mu;
}

std::optional<std::string> AbsoluteForm(const std::string& path) {
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  // Fails when the working folder cannot be determined; such candidates are dropped.
  if (ec) return std::nullopt;
  return abs.lexically_normal().string();
}

std::optional<fs::path> ExecutableDir() {
  std::error_code ec;
  // /proc/self/exe is a symlink to the running binary on Linux; its parent is the executable's
  // folder.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return exe.parent_path();
}

// Splits "app.log" into "app" and ".log"; "server" into "server" and "".
void SplitName(const std::string& name, std::string& stem, std::string& ext) {
  // Splits at the last dot: "a.b.log" gives "a.b" and ".log".
  auto dot = name.rfind('.');
  if (dot == std::string::npos) {
    stem = name;
    ext.clear();
  } else {
    stem = name.substr(0, dot);
    ext = name.substr(dot);
  }
}

bool CopyFd(int from, int to) {
  // A 64 KiB stack buffer; reads and writes retry on EINTR and partial writes continue where they
  // stopped.
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(from, buf, sizeof(buf));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    const char* p = buf;
    std::size_t left = static_cast<std::size_t>(n);
    while (left > 0) {
      ssize_t w = ::write(to, p, left);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      p += w;
      left -= static_cast<std::size_t>(w);
    }
  }
}

// now minus days calendar days in the local zone, keeping the wall-clock time.
std::chrono::system_clock::time_point DaysBefore(std::chrono::system_clock::time_point now, int days) {
  using namespace std::chrono;
  const auto secs = floor<seconds>(now);
  const auto frac = now - secs;
  std::time_t t = system_clock::to_time_t(secs);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  tm.tm_mday -= days;
  // -1 lets mktime choose daylight saving for the new date, so the wall-clock time stays the same
  // across a change.
  tm.tm_isdst = -1;
  // mktime normalises an out-of-range day: the 3rd minus 7 days becomes a day late in the previous
  // month.
  std::time_t back = ::mktime(&tm);
  // When mktime fails, falls back to whole 24-hour days.
  if (back == static_cast<std::time_t>(-1)) return now - hours(24) * days;
  return system_clock::from_time_t(back) + frac;
}

}  // namespace

RotationLimits MakeRotationLimits(int max_size_mb, int copies, int max_age_days) {
  RotationLimits l;
  // Zero or negative settings take the defaults: 10 MB, 5 copies, 7 days.
  if (max_size_mb <= 0) max_size_mb = 10;
  if (copies <= 0) copies = 5;
  if (max_age_days <= 0) max_age_days = 7;
  // Megabytes are binary: 10 gives 10485760 bytes.
  l.max_bytes = static_cast<std::uint64_t>(max_size_mb) * 1024 * 1024;
  l.copies = copies;
  l.max_age_days = max_age_days;
  return l;
}

std::vector<std::string> getLogCandidates(const std::optional<fs::path>& exe_dir) {
  // Relative entries resolve against the working folder; the same names under the executable's
  // folder and one fixed absolute path follow.
  std::vector<std::string> listed = {"logs/app.log", "storage/logs/app.log", "storage/logs/crash.log", "app.log"};
  if (exe_dir) {
    for (const char* rel : {"logs/app.log", "storage/logs/app.log", "storage/logs/crash.log", "app.log"}) {
      listed.push_back((*exe_dir / rel).lexically_normal().string());
    }
  }
  listed.push_back("/opt/zv-quvela/logs/app.log");

  std::vector<std::string> out;
  std::vector<std::string> seen;
  for (const auto& path : listed) {
    auto abs = AbsoluteForm(path);
    if (!abs) continue;
    bool dup = false;
    // Deduplicates by absolute normalised form and keeps the first spelling, so when the working
    // folder is the executable's folder the four executable-folder entries are dropped.
    for (const auto& s : seen) dup = dup || s == *abs;
    if (dup) continue;
    seen.push_back(*abs);
    out.push_back(path);
  }
  return out;
}

std::vector<std::string> getLogCandidates() { return getLogCandidates(ExecutableDir()); }

void cleanOldLogArchives(const fs::path& folder, const std::string& stem, const std::string& ext, int days,
                         std::chrono::system_clock::time_point now) {
  const auto cutoff = DaysBefore(now, days);
  std::error_code ec;
  // An empty parent (a bare file name) means the working folder.
  fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, ec);
  if (ec) return;
  const std::string prefix = stem + ".";
  for (const auto& entry : it) {
    std::error_code e;
    if (entry.is_directory(e)) continue;
    const std::string name = entry.path().filename().string();
    // Matches names that begin with the stem and a dot and end with the extension, such as
    // "app.3.log" for "app" and ".log".
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    if (name.size() < ext.size() || name.compare(name.size() - ext.size(), ext.size(), ext) != 0) continue;
    struct stat st {};
    if (::stat(entry.path().c_str(), &st) != 0) continue;
    const auto mtime =
        std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    // Files whose stat fails are skipped, and removal errors are ignored.
    if (mtime < cutoff) fs::remove(entry.path(), e);
  }
}

void rotateFileIfNeeded(const std::string& path, std::uint64_t limit, int copies, int days,
                        std::chrono::system_clock::time_point now) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // Missing files, directories and files below the limit are left alone.
  if (size < limit) return;

  const fs::path p(path);
  const fs::path folder = p.parent_path();
  std::string stem, ext;
  SplitName(p.filename().string(), stem, ext);
  auto numbered = [&](int n) { return folder / (stem + "." + std::to_string(n) + ext); };

  std::error_code ec;
  // Shifts copies from the top down so none is overwritten: with 5 copies, "app.5.log" is removed,
  // then 4 becomes 5, down to 1 becoming 2.
  fs::remove(numbered(copies), ec);
  for (int n = copies - 1; n >= 1; --n) {
    if (fs::exists(numbered(n), ec)) fs::rename(numbered(n), numbered(n + 1), ec);
  }

  int src = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (src < 0) return;
  const fs::path first = numbered(1);
  int dst = ::open(first.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (dst < 0) {
    ::close(src);
    return;
  }
  const bool copied = CopyFd(src, dst);
  ::close(dst);
  if (!copied) {
    ::close(src);
    return;
  }
  // The original is emptied in place rather than renamed, so a writer holding it open keeps the
  // same file.
  if (::ftruncate(src, 0) == 0) ::lseek(src, 0, SEEK_SET);
  ::close(src);

  // Old archives are cleaned only after a rotation, not on passes where nothing was rotated.
  cleanOldLogArchives(folder, stem, ext, days, now);

  char mb[32];
  // Size in binary megabytes with two decimals: 10485760 bytes prints "10.00".
  std::snprintf(mb, sizeof(mb), "%.2f", static_cast<double>(size) / 1048576.0);
  WriteRaw(Timestamp() + " [SYSTEM] Log rotated successfully: " + path + " (was " + mb + " MB) -> " +
           first.filename().string() + "\n");
}

void checkAndRotateAll(const RotationLimits& limits, const std::vector<std::string>& candidates,
                       std::chrono::system_clock::time_point now) {
  std::lock_guard rotation(RotationMutex());
  const auto crash_abs = AbsoluteForm(kCrashLogPath);
  for (const auto& path : candidates) {
    // The crash log is compared by absolute path; when the working folder cannot be determined no
    // path matches and no crash lock is taken.
    if (crash_abs && AbsoluteForm(path) == crash_abs) {
      std::lock_guard crash(CrashLogMutex());
      rotateFileIfNeeded(path, limits.max_bytes, limits.copies, limits.max_age_days, now);
    } else {
      rotateFileIfNeeded(path, limits.max_bytes, limits.copies, limits.max_age_days, now);
    }
  }
}

LogRotator::LogRotator(RotationLimits limits, WallClock clock)
    : limits_(limits), clock_(clock ? std::move(clock) : WallClock([] { return std::chrono::system_clock::now(); })) {}

LogRotator::~LogRotator() { Stop(); }

void LogRotator::RunPass() { checkAndRotateAll(limits_, getLogCandidates(), clock_()); }

void LogRotator::Start(std::chrono::milliseconds first_delay, std::chrono::milliseconds interval) {
  // Joins any running thread first, so one rotator never runs two loops.
  Stop();
  {
    std::lock_guard lock(mu_);
    stop_ = false;
  }
  thread_ = std::thread([this, first_delay, interval] { Loop(first_delay, interval); });
}

void LogRotator::Loop(std::chrono::milliseconds first_delay, std::chrono::milliseconds interval) {
  std::unique_lock lock(mu_);
  auto wait = first_delay;
  // wait_for with a predicate returns true only when stopped; a timeout returns false and runs a
  // pass.
  while (!cv_.wait_for(lock, wait, [this] { return stop_; })) {
    // The lock is released during the pass so Stop can set the flag meanwhile; it then joins after
    // the pass ends.
    lock.unlock();
    RunPass();
    ++passes_;
    lock.lock();
    wait = interval;
  }
}

void LogRotator::Stop() {
  {
    // Setting the flag under mu_ means a loop between its predicate check and its wait cannot miss
    // the notification.
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

namespace {
std::mutex& ProcessRotatorMutex() {
  static std::mutex mu;
  return mu;
}
std::unique_ptr<LogRotator>& ProcessRotator() {
  static std::unique_ptr<LogRotator> r;
  return r;
}
}  // namespace

void StartLogRotator(int max_size_mb, int copies, int max_age_days) {
  std::lock_guard lock(ProcessRotatorMutex());
  auto& r = ProcessRotator();
  // Resetting first destroys the old rotator, whose destructor joins its thread, before the new
  // one is made.
  r.reset();
  r = std::make_unique<LogRotator>(MakeRotationLimits(max_size_mb, copies, max_age_days));
  r->Start(std::chrono::seconds(5), std::chrono::minutes(30));
}

void StopLogRotator() {
  std::lock_guard lock(ProcessRotatorMutex());
  // Destroying the rotator stops and joins its thread before the lock is released.
  ProcessRotator().reset();
}

}  // namespace logger
