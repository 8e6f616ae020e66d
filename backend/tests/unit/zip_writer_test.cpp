// The ZIP writer: archives another reader (libzip) opens and checks entry by
// entry, with Deflate, zero entry times, entries from memory, files and
// pieces, and the ZIP64 fields past 65,535 entries.

#include <gtest/gtest.h>
#include <zip.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "internal/utils/tempfile/temp_file.h"
#include "internal/utils/zip/writer.h"
#include "tests/support/files.h"
#include "tests/support/server.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::WriteFile;

// One archive entry as libzip reports it: name, uncompressed data and compression method.
struct ReadEntry {
  std::string name;
  std::string data;
  std::uint16_t method = 0;
};

// Every entry as libzip reads it (which checks each entry's checksum).
std::vector<ReadEntry> ReadBack(const fs::path& archive) {
  int err = 0;
  // ZIP_CHECKCONS asks libzip for extra consistency checks at open. On failure the returned list
  // is empty, so the callers' size assertions fail instead of crashing.
  zip_t* z = zip_open(archive.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
  EXPECT_NE(z, nullptr) << "libzip error " << err;
  std::vector<ReadEntry> out;
  if (z == nullptr) return out;
  const zip_int64_t n = zip_get_num_entries(z, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    zip_stat_t st;
    zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st);
    ReadEntry e;
    e.name = st.name;
    e.method = static_cast<std::uint16_t>(st.comp_method);
    zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
    EXPECT_NE(f, nullptr) << e.name;
    char buf[65536];
    zip_int64_t got;
    while (f != nullptr && (got = zip_fread(f, buf, sizeof buf)) > 0) e.data.append(buf, static_cast<std::size_t>(got));
    EXPECT_GE(got, 0) << "read of " << e.name << " failed (checksum?)";
    if (f != nullptr) zip_fclose(f);
    out.push_back(std::move(e));
  }
  zip_close(z);
  return out;
}

// What Python's zipfile (a second, strict reader) makes of the archive: the
// printed result of `code` run on it as `z`.
std::string PythonReads(const fs::path& archive, const std::string& code) {
  // Runs python3 with the archive path as argv[1] and `code` appended after the archive is opened
  // as z. It returns stdout; a failing assert gives a nonzero exit, reported with stderr.
  const auto r = testsupport::RunProgram(
      "/usr/bin/python3",
      {"-c", "import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1])\n" + code, fs::absolute(archive).string()}, {},
      fs::current_path().string());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out;
}

std::string RandomBytes(std::size_t n, unsigned seed) {
  // A fixed seed gives the same bytes on every run, and each byte is the low 8 bits of one
  // generator output.
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& ch : s) ch = static_cast<char>(gen() & 0xFF);
  return s;
}

std::uint16_t U16(const std::string& s, std::size_t at) {
  // ZIP header fields are little-endian, so the byte at `at` is the low half.
  return static_cast<std::uint16_t>(static_cast<unsigned char>(s[at]) | (static_cast<unsigned char>(s[at + 1]) << 8));
}

class ZipWriterTest : public ::testing::Test {
 protected:
  testsupport::ScopedWorkDir dir_{"zv_zipw"};
};

// Five entries from every input path: AddBytes from memory, AddFile for an empty file and for
// 700000 random bytes, Begin/Write/End for 1000 streamed pieces, and a non-ASCII name. The inner
// scope ends the writer before the file is read back.
TEST_F(ZipWriterTest, EntriesFromMemoryFilesAndPiecesReadBackExactly) {
  const std::string text(200000, 'a');               // shrinks a lot
  const std::string noise = RandomBytes(700000, 7);  // does not shrink: stored blocks
  WriteFile("media/sub/b.png", noise);
  WriteFile("media/a.txt", "");
  {
    zipfile::Writer zw("out.zip");
    zw.AddBytes("data.json", text);
    zw.AddFile("media/a.txt", "media/a.txt");
    zw.AddFile("media/sub/b.png", "media/sub/b.png");
    zw.Begin("streamed.json");
    for (int i = 0; i < 1000; ++i) zw.Write("{\"i\":" + std::to_string(i) + "},\n");
    zw.End();
    zw.AddBytes("nama-é.txt", "x");
    EXPECT_EQ(zw.entries(), 5u);
    zw.Finish();
  }
  const auto entries = ReadBack("out.zip");
  ASSERT_EQ(entries.size(), 5u);
  std::size_t total = 0;
  for (const auto& e : entries) total += e.data.size();
  // Every checksum right, and the same bytes.
  EXPECT_EQ(PythonReads("out.zip",
                        "assert z.testzip() is None\n"
                        "print(len(z.infolist()), sum(len(z.read(i)) for i in z.infolist()))"),
            "5 " + std::to_string(total) + "\n");
  EXPECT_EQ(entries[0].name, "data.json");
  EXPECT_EQ(entries[0].data, text);
  EXPECT_EQ(entries[1].data, "");
  EXPECT_EQ(entries[2].data, noise);
  std::string streamed;
  for (int i = 0; i < 1000; ++i) streamed += "{\"i\":" + std::to_string(i) + "},\n";
  EXPECT_EQ(entries[3].data, streamed);
  EXPECT_EQ(entries[4].name, "nama-é.txt");
  // Deflate is used for every entry, including the empty one and the incompressible noise.
  for (const auto& e : entries) EXPECT_EQ(e.method, ZIP_CM_DEFLATE) << e.name;

  // The text shrank; the noise costs little more than itself.
  const std::string raw = ReadFile("out.zip");
  // 700000 noise bytes plus 200000 'a' bytes must fit in under 720000 bytes, so the noise grew
  // very little and the text nearly vanished.
  EXPECT_LT(raw.size(), noise.size() + 20000);
  // First local header: DOS time and date 0, no data descriptor flag, and the
  // UTF-8 flag only on the last name.
  EXPECT_EQ(U16(raw, 6) & 0x0008, 0);
  EXPECT_EQ(U16(raw, 10), 0);
  EXPECT_EQ(U16(raw, 12), 0);
  // Searching backwards for the local-header signature finds the header of the last entry,
  // "nama-é.txt", the only non-ASCII name.
  const auto utf8_at = raw.rfind(std::string("\x50\x4b\x03\x04", 4));
  EXPECT_EQ(U16(raw, utf8_at + 6) & 0x0800, 0x0800);
}

// Finish with no entries still writes an archive that libzip opens and finds empty.
TEST_F(ZipWriterTest, EmptyArchiveAndLinksAreHandled) {
  {
    zipfile::Writer zw("empty.zip");
    zw.Finish();
  }
  EXPECT_TRUE(ReadBack("empty.zip").empty());

  WriteFile("secret.txt", "rahasia");
  // The link points at a real, readable file, so its refusal comes from it being a link, not from
  // a failed read.
  fs::create_symlink(fs::absolute("secret.txt"), "link.png");
  zipfile::Writer zw("links.zip");
  EXPECT_THROW(zw.AddFile("media/link.png", "link.png"), zipfile::WriteError);
  EXPECT_THROW(zw.AddFile("media/missing.png", "missing.png"), zipfile::WriteError);
  EXPECT_THROW(zw.AddFile("media", "."), zipfile::WriteError);  // a folder
  // Each refused AddFile throws WriteError but leaves the writer usable; only "ok.txt" ends up in
  // the archive.
  zw.AddBytes("ok.txt", "ok");                                  // the writer goes on after a refused file
  zw.Finish();
  const auto entries = ReadBack("links.zip");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].data, "ok");
}

// 70000 entries exceed 65535, the most a classic end record can count, so the archive depends on
// its ZIP64 fields. A streamed entry begun with large set is also checked by both readers.
TEST_F(ZipWriterTest, ManyEntriesAndLargeStreamsUseZip64) {
  {
    zipfile::Writer zw("many.zip");
    for (int i = 0; i < 70000; ++i) zw.AddBytes("f" + std::to_string(i), std::to_string(i));
    zipfile::EntryOptions large;
    large.large = true;
    zw.Begin("big.json", large);
    zw.Write("{\"big\":true}");
    zw.End();
    zw.Finish();
  }
  const auto entries = ReadBack("many.zip");
  ASSERT_EQ(entries.size(), 70001u);
  EXPECT_EQ(PythonReads("many.zip", "print(len(z.infolist()), z.read('big.json').decode())"), "70001 {\"big\":true}\n");
  // Reading back by index confirms entries keep the order they were added.
  EXPECT_EQ(entries[69999].data, "69999");
  EXPECT_EQ(entries[70000].data, "{\"big\":true}");
}

// Writing with no open entry, adding while an entry is open, an empty name, and adding after
// Finish each throw. The archive still holds exactly the one entry "a" and opens cleanly.
TEST_F(ZipWriterTest, MisuseThrowsInsteadOfWritingABrokenArchive) {
  zipfile::Writer zw("bad.zip");
  EXPECT_THROW(zw.Write("x"), zipfile::WriteError);  // no entry begun
  zw.Begin("a");
  EXPECT_THROW(zw.AddBytes("b", "b"), zipfile::WriteError);  // a is still open
  zw.End();
  EXPECT_THROW(zw.AddBytes("", "x"), zipfile::WriteError);
  zw.Finish();
  EXPECT_THROW(zw.AddBytes("c", "c"), zipfile::WriteError);
  ASSERT_EQ(ReadBack("bad.zip").size(), 1u);
}

// Create makes a file readable and writable by its owner only, and Size reports its length on
// disk. After a move the new owner has the same path, and once both objects leave scope the file
// is gone.
TEST(TempFileTest, RemovedWithItsOwner) {
  fs::path path;
  {
    auto t = tempfile::TempFile::Create("zv-test");
    path = t.path();
    EXPECT_TRUE(fs::exists(path));
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    WriteFile(path, "12345");
    EXPECT_EQ(t.Size(), 5u);
    tempfile::TempFile moved = std::move(t);
    EXPECT_EQ(moved.path(), path);
  }
  EXPECT_FALSE(fs::exists(path));
}

}  // namespace
