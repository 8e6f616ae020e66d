// Log rotation: size threshold, numbered copies, age clean-up, candidate list
// and the background task. Each test runs in a fresh temporary working folder.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "internal/logger/crash.h"
#include "internal/logger/rotate.h"
#include "tests/support/files.h"

namespace fs = std::filesystem;
using std::chrono::system_clock;

namespace {

// One mebibyte. MakeRotationLimits takes its size in these units, so 3 becomes 3 * kMiB, while
// RotationLimits::max_bytes itself counts bytes.
constexpr std::uint64_t kMiB = 1024 * 1024;

using testsupport::ReadFile;
using testsupport::WriteFile;

// A file of the given size whose first bytes are a marker.
void MakeSized(const fs::path& p, std::uint64_t size, const std::string& marker = "HEAD") {
  // resize_file pads with zero bytes, so the marker stays at the start and the rest reads as
  // zeros; the clean-up test relies on this when it expects "x" followed by nine '\0'.
  WriteFile(p, marker);
  fs::resize_file(p, size);
}

// Sets both the access time and the modification time to now minus age, so clean-up that judges
// files by their time stamps sees this one as that old.
void SetAge(const fs::path& p, std::chrono::hours age) {
  const auto when = system_clock::now() - age;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
  struct timespec times[2];
  // utimensat takes seconds and nanoseconds apart. Entry 0 is the access time and entry 1 the
  // modification time, and both get the same value.
  times[0].tv_sec = times[1].tv_sec = ns / 1000000000;
  times[0].tv_nsec = times[1].tv_nsec = ns % 1000000000;
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0) << p;
}

class RotateTest : public ::testing::Test {
 protected:
  // The work folder is made in SetUp and dropped in TearDown, which is why it is held in an
  // optional rather than built with the fixture.
  void SetUp() override { work_.emplace("zv_rotate"); }
  void TearDown() override { work_.reset(); }
  // Runs one rotation of path and returns what it printed.
  static std::string Rotate(const std::string& path, std::uint64_t limit, int copies = 5, int days = 7) {
    // Rotation reports only on stdout, so an empty result means nothing was rotated.
    testing::internal::CaptureStdout();
    logger::rotateFileIfNeeded(path, limit, copies, days, system_clock::now());
    return testing::internal::GetCapturedStdout();
  }
  std::optional<testsupport::ScopedWorkDir> work_;
};

}  // namespace

// Zero or negative arguments fall back to 10 MiB, 5 copies and 7 days. Positive ones are used as
// given, with the size counted in MiB.
TEST(RotationLimits, NonPositiveArgumentsTakeTheDefaults) {
  auto d = logger::MakeRotationLimits(0, -1, 0);
  EXPECT_EQ(d.max_bytes, 10 * kMiB);
  EXPECT_EQ(d.copies, 5);
  EXPECT_EQ(d.max_age_days, 7);
  auto c = logger::MakeRotationLimits(3, 2, 1);
  EXPECT_EQ(c.max_bytes, 3 * kMiB);
  EXPECT_EQ(c.copies, 2);
  EXPECT_EQ(c.max_age_days, 1);
}

TEST_F(RotateTest, RotatesFromExactlyTheLimit) {
  // The threshold is inclusive: a file one byte below the limit is left alone with nothing
  // printed, while one of exactly the limit is rotated.
  MakeSized("storage/logs/app.log", 10 * kMiB - 1);
  EXPECT_EQ(Rotate("storage/logs/app.log", 10 * kMiB), "");
  EXPECT_EQ(fs::file_size("storage/logs/app.log"), 10 * kMiB - 1);
  EXPECT_FALSE(fs::exists("storage/logs/app.1.log"));

  MakeSized("storage/logs/app.log", 10 * kMiB);
  const std::string out = Rotate("storage/logs/app.log", 10 * kMiB);
  EXPECT_EQ(fs::file_size("storage/logs/app.log"), 0u);
  EXPECT_EQ(fs::file_size("storage/logs/app.1.log"), 10 * kMiB);
  // The size is printed in MB with two decimals (10 * kMiB gives 10.00), and the target is named
  // by its file name only.
  EXPECT_NE(out.find(" [SYSTEM] Log rotated successfully: storage/logs/app.log (was 10.00 MB) -> app.1.log\n"),
            std::string::npos)
      << out;
}

// With copies = 5 and app.1 to app.5 present, each app.N moves to app.N+1 and the one that would
// become app.6 is discarded. The current file becomes app.1, and the whole shift is reported in a
// single line.
TEST_F(RotateTest, NumberedCopiesMoveUpAndTheOldestIsDropped) {
  MakeSized("storage/logs/app.log", 10 * kMiB, "CURRENT");
  for (int n = 1; n <= 5; ++n) WriteFile("storage/logs/app." + std::to_string(n) + ".log", "copy" + std::to_string(n));

  const std::string out = Rotate("storage/logs/app.log", 10 * kMiB);

  EXPECT_EQ(fs::file_size("storage/logs/app.log"), 0u);
  EXPECT_EQ(ReadFile("storage/logs/app.1.log").substr(0, 7), "CURRENT");
  for (int n = 2; n <= 5; ++n) {
    EXPECT_EQ(ReadFile("storage/logs/app." + std::to_string(n) + ".log"), "copy" + std::to_string(n - 1));
  }
  EXPECT_FALSE(fs::exists("storage/logs/app.6.log"));
  std::size_t lines = 0;
  for (char ch : out) lines += ch == '\n';
  EXPECT_EQ(lines, 1u);
  EXPECT_NE(out.find("-> app.1.log"), std::string::npos);
}

// The current file is emptied in place and keeps its inode, so a writer that opened it before
// rotation goes on writing into the live log rather than into the archive.
TEST_F(RotateTest, TruncatesInPlaceSoAnOpenWriterKeepsWriting) {
  MakeSized("app.log", 2048, "OLD");
  int fd = ::open("app.log", O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  struct stat before {};
  ::fstat(fd, &before);

  Rotate("app.log", 1024);
  // O_APPEND puts this write at the file's new end, offset 0, so the file holds just these four
  // bytes and not a 2048-byte gap.
  ASSERT_EQ(::write(fd, "NEW\n", 4), 4);
  ::close(fd);

  struct stat after {};
  ASSERT_EQ(::stat("app.log", &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(ReadFile("app.log"), "NEW\n");
  EXPECT_EQ(ReadFile("app.1.log").substr(0, 3), "OLD");
}

TEST_F(RotateTest, FoldersAndMissingFilesAreLeftAlone) {
  fs::create_directories("logs/app.log");
  // A limit of 0 would rotate any real file, so the empty output shows that directories and
  // missing paths are skipped outright.
  EXPECT_EQ(Rotate("logs/app.log", 0), "");
  EXPECT_EQ(Rotate("nothing/here.log", 0), "");
  EXPECT_TRUE(fs::is_directory("logs/app.log"));
  EXPECT_FALSE(fs::exists("logs/app.1.log"));
}

TEST_F(RotateTest, FileWithoutExtensionGetsPlainNumbers) {
  MakeSized("server", 100, "S");
  WriteFile("server.1", "older");
  // Without an extension the number goes after the whole name (server.1, server.2), and the older
  // copy still moves up.
  Rotate("server", 100, 3);
  EXPECT_EQ(ReadFile("server.1").substr(0, 1), "S");
  EXPECT_EQ(ReadFile("server.2"), "older");
  EXPECT_EQ(fs::file_size("server"), 0u);
}

TEST_F(RotateTest, OldArchivesGoOnlyWhenTheirFileRotatesAgain) {
  // Only names shaped as app.<something>.log count as archives of app.log. Other stems, other
  // extensions and directories stay whatever their age.
  MakeSized("app.log", 10, "x");
  WriteFile("app.1.log", "eight days old");
  WriteFile("app.2.log", "six days old");
  WriteFile("app.old.log", "nine days old, odd name");
  WriteFile("other.1.log", "not ours");
  WriteFile("app.3.txt", "other extension");
  fs::create_directories("app.dir.log");
  SetAge("app.1.log", std::chrono::hours(24 * 8));
  SetAge("app.2.log", std::chrono::hours(24 * 6));
  SetAge("app.old.log", std::chrono::hours(24 * 9));
  SetAge("other.1.log", std::chrono::hours(24 * 30));
  SetAge("app.3.txt", std::chrono::hours(24 * 30));
  SetAge("app.dir.log", std::chrono::hours(24 * 30));

  // Below the limit: nothing rotates, so nothing is cleaned either.
  Rotate("app.log", 1000);
  EXPECT_TRUE(fs::exists("app.1.log"));
  EXPECT_TRUE(fs::exists("app.old.log"));

  // Rotation: app.1 (8 days) moves to app.2 keeping its age and is deleted;
  // app.2 (6 days) moves to app.3 and stays.
  Rotate("app.log", 10);
  EXPECT_FALSE(fs::exists("app.2.log"));
  // app.old.log is removed too, so any middle part marks an archive, not only a number.
  EXPECT_FALSE(fs::exists("app.old.log"));
  EXPECT_EQ(ReadFile("app.3.log"), "six days old");
  // The new app.1.log is the old current file: its marker plus the nine zero bytes added by
  // resize_file.
  EXPECT_EQ(ReadFile("app.1.log"), std::string("x") + std::string(9, '\0'));
  EXPECT_TRUE(fs::exists("app.log"));
  EXPECT_TRUE(fs::exists("other.1.log"));
  EXPECT_TRUE(fs::exists("app.3.txt"));
  EXPECT_TRUE(fs::is_directory("app.dir.log"));
}

TEST_F(RotateTest, CleanUpUsesTheGivenClock) {
  WriteFile("app.5.log", "fresh");
  // Seen from ten days ahead, a file written now is older than seven days.
  logger::cleanOldLogArchives(".", "app", ".log", 7, system_clock::now() + std::chrono::hours(24 * 10));
  EXPECT_FALSE(fs::exists("app.5.log"));
  WriteFile("app.5.log", "fresh");
  logger::cleanOldLogArchives(".", "app", ".log", 7, system_clock::now() + std::chrono::hours(24 * 6));
  EXPECT_TRUE(fs::exists("app.5.log"));
}

TEST_F(RotateTest, CandidatesAreListedOncePerAbsolutePath) {
  const std::vector<std::string> base = {"logs/app.log", "storage/logs/app.log", "storage/logs/crash.log", "app.log"};

  // Without an executable folder, the list holds the four relative paths plus one fixed absolute
  // path.
  auto none = logger::getLogCandidates(std::nullopt);
  auto want = base;
  want.push_back("/opt/zv-quvela/logs/app.log");
  EXPECT_EQ(none, want);

  // Working folder == executable folder: 5 to 8 repeat 1 to 4 and are dropped.
  EXPECT_EQ(logger::getLogCandidates(fs::current_path()), want);

  // A different executable folder adds its four paths between the relative ones and the fixed
  // path, giving nine entries.
  auto other = logger::getLogCandidates(fs::path("/srv/zv"));
  ASSERT_EQ(other.size(), 9u);
  EXPECT_EQ(other[4], "/srv/zv/logs/app.log");
  EXPECT_EQ(other[5], "/srv/zv/storage/logs/app.log");
  EXPECT_EQ(other[6], "/srv/zv/storage/logs/crash.log");
  EXPECT_EQ(other[7], "/srv/zv/app.log");
  EXPECT_EQ(other[8], "/opt/zv-quvela/logs/app.log");
}

TEST_F(RotateTest, PassRotatesTheCrashLogAndLaterRecordsLandInTheFreshFile) {
  WriteFile("storage/logs/crash.log", std::string(300, 'c'));
  WriteFile("storage/logs/app.log", std::string(50, 'a'));
  logger::RotationLimits limits;
  // max_bytes is set in bytes here, bypassing the MiB scaling of MakeRotationLimits, so the
  // 300-byte crash log rotates and the 50-byte app log does not.
  limits.max_bytes = 100;
  testing::internal::CaptureStdout();
  logger::checkAndRotateAll(limits, logger::getLogCandidates(std::nullopt), system_clock::now());
  const std::string out = testing::internal::GetCapturedStdout();
  // 300 bytes round down to 0.00 MB in the report.
  EXPECT_NE(out.find("storage/logs/crash.log (was 0.00 MB) -> crash.1.log"), std::string::npos) << out;
  EXPECT_EQ(fs::file_size("storage/logs/crash.log"), 0u);
  EXPECT_EQ(ReadFile("storage/logs/crash.1.log"), std::string(300, 'c'));
  EXPECT_EQ(fs::file_size("storage/logs/app.log"), 50u);

  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // Output on both streams is captured and thrown away. The check is that the record lands in the
  // emptied file at the same path.
  logger::LogCrash("after", "rotation");
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  EXPECT_NE(ReadFile("storage/logs/crash.log").find("Error / Panic: rotation\n"), std::string::npos);
}

TEST_F(RotateTest, BackgroundTaskRunsPassesAndStops) {
  // Exactly 1 MiB meets the 1 MiB limit, so the first pass rotates this file.
  MakeSized("logs/app.log", kMiB, "BG");
  logger::LogRotator rotator(logger::MakeRotationLimits(1, 5, 7));
  testing::internal::CaptureStdout();
  // With no initial delay and an hour between passes, the test can observe only the first pass.
  rotator.Start(std::chrono::milliseconds(0), std::chrono::hours(1));
  // Waits for the first pass at most 1000 times 10 ms, ten seconds in all.
  for (int i = 0; i < 1000 && rotator.Passes() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  rotator.Stop();  // returns although the next pass is an hour away
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(rotator.Passes(), 1u);
  EXPECT_EQ(fs::file_size("logs/app.log"), 0u);
  EXPECT_EQ(ReadFile("logs/app.1.log").substr(0, 2), "BG");
}
