// The crash log: record framing, appending under concurrency, reading the
// tail, clearing. Each test runs in a fresh temporary working folder.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "internal/logger/crash.h"
#include "tests/support/files.h"

namespace fs = std::filesystem;

namespace {

using testsupport::ReadFile;
using testsupport::WriteFile;

// Returns only the permission bits; a failed stat is recorded as a test failure and leaves the
// zeroed struct, so the result is then 0.
unsigned Mode(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

// Counts non-overlapping matches, since each search resumes just past the previous match.
std::size_t Count(const std::string& hay, const std::string& needle) {
  std::size_t n = 0;
  for (auto pos = hay.find(needle); pos != std::string::npos; pos = hay.find(needle, pos + needle.size())) ++n;
  return n;
}

class CrashLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    work_.emplace("zv_crash");
    dir_ = work_->path();
    // A fixed umask of 022 makes the 0755 and 0644 modes checked below hold whatever umask the
    // test runner started with.
    old_umask_ = ::umask(022);
  }
  // The umask is put back before the working folder is dropped, so the next test starts from the
  // runner's own mask.
  void TearDown() override {
    ::umask(old_umask_);
    work_.reset();
  }
  // Held in an optional so SetUp can build it and TearDown can end it at a chosen point.
  std::optional<testsupport::ScopedWorkDir> work_;
  fs::path dir_;
  mode_t old_umask_ = 0;
};

}  // namespace

// Labels are padded to 13 columns before the colon, a detail with an empty value still gets its
// line, and the trace is followed by a newline, the closing rule and a blank line.
TEST(CrashRecordFormat, FramesTheRecordByteForByte) {
  const std::string record = logger::FormatCrashRecord(
      "2026-03-05 07:08:09 WIB", "HTTP Request [GET /x]", "boom",
      {{"HTTP Request", "GET /x"}, {"Client IP", "10.0.0.1"}, {"User-Agent", ""}}, "frame one\nframe two");
  const std::string rule(80, '=');
  const std::string expected = rule + "\n" +
                               "\xF0\x9F\x94\xA5 CRASH / PANIC REPORT [2026-03-05 07:08:09 WIB]\n"
                               "Source       : HTTP Request [GET /x]\n"
                               "Error / Panic: boom\n"
                               "HTTP Request : GET /x\n"
                               "Client IP    : 10.0.0.1\n"
                               "User-Agent   : \n"
                               "--------------------------------- STACK TRACE ---------------------------------\n"
                               "frame one\nframe two\n" +
                               rule + "\n\n";
  EXPECT_EQ(record, expected);
}

// The 15-character key overruns the 13-column label width and is written whole, with no padding
// before the colon.
TEST(CrashRecordFormat, KeyLongerThanTheColumnIsNotCut) {
  const std::string record = logger::FormatCrashRecord("t", "s", "e", {{"A very long key", "v"}}, "");
  EXPECT_NE(record.find("\nA very long key: v\n"), std::string::npos);
}

// The old TZ is copied first because setenv may invalidate the pointer getenv returned; tzset
// makes the change take effect, and the restore keeps the zone from leaking into other tests.
TEST(CrashRecordFormat, TimestampCarriesTheZoneAbbreviation) {
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  ::setenv("TZ", "Asia/Jakarta", 1);
  ::tzset();
  EXPECT_EQ(logger::CrashTimestamp(1772669289), "2026-03-05 07:08:09 WIB");
  if (old)
    ::setenv("TZ", saved.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
}

// Two calls append two records in call order; the second, given no details, goes straight from its
// error line to the trace divider.
TEST_F(CrashLogTest, LogCrashCreatesTheFolderAndAppendsFramedRecords) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  logger::LogCrash("Root", "first failure", {{"Key", "value"}});
  logger::LogCrash("Root", "second failure");
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();

  const fs::path log = dir_ / "storage/logs/crash.log";
  ASSERT_TRUE(fs::exists(log));
  // Expected modes rely on the fixture's 022 umask.
  EXPECT_EQ(Mode(dir_ / "storage"), 0755u);
  EXPECT_EQ(Mode(dir_ / "storage/logs"), 0755u);
  EXPECT_EQ(Mode(log), 0644u);

  const std::string text = ReadFile(log);
  const std::string rule(80, '=');
  EXPECT_EQ(text.rfind(rule + "\n\xF0\x9F\x94\xA5 CRASH / PANIC REPORT [", 0), 0u);
  EXPECT_EQ(Count(text, "CRASH / PANIC REPORT"), 2u);
  EXPECT_EQ(Count(text, " STACK TRACE "), 2u);
  const auto first = text.find("Error / Panic: first failure\nKey          : value\n----");
  const auto second = text.find("Error / Panic: second failure\n----");
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(second, std::string::npos);
  EXPECT_LT(first, second);
  // The trace holds the frames of the calling thread, one per line.
  const auto trace = text.find(" STACK TRACE ---------------------------------\n") + 47;
  const std::string frames = text.substr(trace, text.find(rule, trace) - trace);
  EXPECT_GE(Count(frames, "\n"), 3u) << frames;
  EXPECT_NE(frames.find("[0x"), std::string::npos) << frames;
  // The last 82 bytes are the 80-character rule and two newlines, so the file ends on a closed
  // record.
  EXPECT_EQ(text.substr(text.size() - 82), rule + "\n\n");

  EXPECT_NE(out.find("\n\xF0\x9F\x9A\xA8 [FATAL PANIC CAPTURED] Sumber: Root\n   Pesan Error: first failure\n"
                     "   \xF0\x9F\x93\x81 Detail lengkap telah dicatat ke: storage/logs/crash.log\n\n"),
            std::string::npos)
      << out;
  // Captured stdout is not a terminal, so the summary must carry no ANSI escape sequences.
  EXPECT_EQ(out.find("\x1b["), std::string::npos) << "no colour outside a terminal";
  EXPECT_NE(err.find("\"msg\":\"FATAL PANIC CAPTURED\""), std::string::npos) << err;
  // The structured stderr entry carries source, error and log_file in this order after its message
  // field.
  EXPECT_NE(err.find("\"source\":\"Root\",\"error\":\"first failure\",\"log_file\":\"storage/logs/crash.log\""),
            std::string::npos)
      << err;
}

// Forty records of 3000 identical letters each make any interleaved write show up as mixed letters
// or a broken frame.
TEST_F(CrashLogTest, ConcurrentCrashesNeverInterleave) {
  constexpr int kThreads = 8, kEach = 5;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kEach; ++i) logger::LogCrash("T" + std::to_string(t), std::string(3000, 'a' + t));
    });
  }
  for (auto& th : threads) th.join();
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();

  // Split at the record starts; each piece must be one whole record.
  const std::string text = ReadFile("storage/logs/crash.log");
  const std::string head = std::string(80, '=') + "\n\xF0\x9F\x94\xA5";
  std::vector<std::string> records;
  for (auto pos = text.find(head); pos != std::string::npos;) {
    // Searching from pos + 1 skips the start just found so the next record start is located.
    auto next = text.find(head, pos + 1);
    records.push_back(text.substr(pos, next == std::string::npos ? std::string::npos : next - pos));
    pos = next;
  }
  ASSERT_EQ(records.size(), static_cast<std::size_t>(kThreads * kEach));
  for (const auto& r : records) {
    const auto src = r.find("Source       : T");
    ASSERT_NE(src, std::string::npos);
    // "Source       : T" is 16 characters, so the byte after it is the thread's digit; with eight
    // threads it is always one digit, mapped back to that thread's letter.
    const char who = static_cast<char>('a' + (r[src + 16] - '0'));
    // The whole 3000-letter message of that one thread must appear unbroken.
    EXPECT_NE(r.find("Error / Panic: " + std::string(3000, who) + "\n"), std::string::npos);
    EXPECT_EQ(Count(r, " STACK TRACE "), 1u);
    EXPECT_EQ(r.substr(r.size() - 82), std::string(80, '=') + "\n\n");
  }
}

// A folder in the file's place makes the write fail; LogCrash then prints nothing on stdout or
// stderr.
TEST_F(CrashLogTest, UnwritableCrashLogIsPassedOverSilently) {
  fs::create_directories("storage/logs/crash.log");  // a folder where the file should be
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  logger::LogCrash("Root", "lost");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// A missing file and an empty one both give no error and the same no-crash text.
TEST_F(CrashLogTest, RecentLogsOnMissingAndEmptyFileSayNoCrash) {
  auto missing = logger::GetRecentCrashLogs(102400);
  EXPECT_EQ(missing.error, "");
  EXPECT_EQ(missing.text, "Belum ada catatan crash (Sistem berjalan normal dan sehat).");

  WriteFile("storage/logs/crash.log", "");
  auto empty = logger::GetRecentCrashLogs(102400);
  EXPECT_EQ(empty.error, "");
  EXPECT_EQ(empty.text, logger::kNoCrashText);
}

// Letters cycle through the alphabet, so an off-by-one in the tail offset changes the expected
// text.
TEST_F(CrashLogTest, RecentLogsReturnTheLastBytes) {
  std::string content;
  for (int i = 0; i < 1000; ++i) content += static_cast<char>('A' + i % 26);
  WriteFile("storage/logs/crash.log", content);

  struct Case {
    std::uint64_t n;
    std::string want;
  } cases[] = {{100, content.substr(900)}, {1000, content}, {102400, content}, {1, content.substr(999)}};
  for (const auto& c : cases) {
    auto r = logger::GetRecentCrashLogs(c.n);
    EXPECT_EQ(r.error, "") << c.n;
    EXPECT_EQ(r.text, c.want) << c.n;
  }
}

// Unlike a missing file, a folder at the log path is reported, and the message names the path.
TEST_F(CrashLogTest, RecentLogsReportFailuresOtherThanAMissingFile) {
  fs::create_directories("storage/logs/crash.log");  // a folder where the file should be
  auto r = logger::GetRecentCrashLogs(100);
  EXPECT_NE(r.error, "");
  EXPECT_NE(r.error.find("storage/logs/crash.log"), std::string::npos) << r.error;
}

// Clearing works from nothing as well as over old records, and the emptied file then reads as no
// crash.
TEST_F(CrashLogTest, ClearCreatesTheFolderAndAnEmptyFile) {
  EXPECT_EQ(logger::ClearCrashLogs(), "");
  ASSERT_TRUE(fs::exists("storage/logs/crash.log"));
  EXPECT_EQ(fs::file_size("storage/logs/crash.log"), 0u);
  EXPECT_EQ(Mode("storage/logs/crash.log"), 0644u);

  WriteFile("storage/logs/crash.log", "old records");
  EXPECT_EQ(logger::ClearCrashLogs(), "");
  EXPECT_EQ(fs::file_size("storage/logs/crash.log"), 0u);
  EXPECT_EQ(logger::GetRecentCrashLogs(100).text, logger::kNoCrashText);
}

// A folder at the file's path cannot be truncated, so a non-empty error string comes back.
TEST_F(CrashLogTest, ClearReportsAFileThatCannotBeWritten) {
  fs::create_directories("storage/logs/crash.log");
  EXPECT_NE(logger::ClearCrashLogs(), "");
}

TEST_F(CrashLogTest, PathIsAbsoluteUnderTheWorkingFolder) {
  // The reported path is the working folder joined with the relative log path.
  EXPECT_EQ(logger::GetCrashLogPath(), (fs::current_path() / "storage/logs/crash.log").string());
}
