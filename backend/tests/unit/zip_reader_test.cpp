// The bounded ZIP reader against packages that lie: bombs, false sizes,
// unknown methods, damaged headers, unsafe names and too many entries.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "internal/utils/zip/reader.h"
#include "tests/support/files.h"
#include "tests/support/raw_zip.h"

namespace {

using testsupport::RawZip;
using zipfile::ErrorKind;
using zipfile::Reader;

// Runs f and returns the zipfile::Error it throws; any other exception type passes through
// uncaught. If f returns normally, the test is marked failed and a kNotZip error with an empty
// message is returned so the caller still has a value to inspect.
template <class F>
zipfile::Error CatchZip(F&& f) {
  try {
    f();
  } catch (const zipfile::Error& e) {
    return e;
  }
  ADD_FAILURE() << "no zipfile::Error thrown";
  return zipfile::Error(ErrorKind::kNotZip, "");
}

// Four entries go in, including two with the same name. Entries() keeps all four in archive order,
// while Find resolves the duplicate to the later one (index 3).
TEST(ZipReader, ListsFindsAndReadsEntries) {
  RawZip z;
  z.Add("word/", "", {.method = 0});
  z.Add("word/document.xml", "<doc>first</doc>");
  z.Add("word/media/image1.png", std::string(5000, 'p'), {.method = 0});
  z.Add("word/document.xml", "<doc>second</doc>");  // the later one wins
  const std::string bytes = z.Bytes();
  Reader r = Reader::OpenMemory(bytes);

  ASSERT_EQ(r.Entries().size(), 4u);
  EXPECT_TRUE(r.Entries()[0].is_dir);
  EXPECT_EQ(r.Entries()[2].name, "word/media/image1.png");
  EXPECT_EQ(r.Entries()[2].declared_size, 5000u);

  const zipfile::Entry* doc = r.Find("word/document.xml");
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(doc->index, 3u);
  EXPECT_EQ(r.Read(*doc), "<doc>second</doc>");
  EXPECT_EQ(r.Find("WORD/document.xml"), nullptr);  // names are case-sensitive
  EXPECT_EQ(r.Read(r.Entries()[0]), "");
  EXPECT_EQ(r.Read(r.Entries()[2]), std::string(5000, 'p'));
  // TotalRead sums what was inflated across reads: 17 bytes for "<doc>second</doc>" plus 5000 for
  // the image, and the directory adds nothing.
  EXPECT_EQ(r.TotalRead(), 17u + 5000u);
}

// The declared size is not trusted. The reader inflates until max_entry_bytes (2 MiB) and then
// throws, even though the entry claims only 100 bytes. The error carries its kind, limit and entry
// name, and a message built from the formatted limit.
TEST(ZipReader, BombStopsAtTheCapWhateverTheArchiveClaims) {
  RawZip z;
  // 24 MiB that claim to be 100 bytes: about 24 KiB in the package.
  z.AddRepeated("word/document.xml", 24 * zipfile::kMiB, 'a', {.declared_size = 100});
  z.AddRepeated("word/media/image1.png", 3 * zipfile::kMiB, 'b');
  const std::string bytes = z.Bytes();
  // Long runs of one byte compress heavily, so 27 MiB of content fits in under 200 KiB of package.
  ASSERT_LT(bytes.size(), 200u * 1024);

  zipfile::Limits limits;
  limits.max_entry_bytes = 2 * zipfile::kMiB;
  Reader r = Reader::OpenMemory(bytes, limits);
  const auto* doc = r.Find("word/document.xml");
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(doc->declared_size, 100u);

  auto e = CatchZip([&] { r.Read(*doc); });
  EXPECT_EQ(e.kind(), ErrorKind::kEntryTooLarge);
  EXPECT_TRUE(e.IsLimit());
  EXPECT_EQ(e.limit(), 2 * zipfile::kMiB);
  EXPECT_EQ(e.entry(), "word/document.xml");
  EXPECT_STREQ(e.what(), "isi berkas \"word/document.xml\" di dalam arsip melebihi batas 2 MB");
  EXPECT_LE(r.TotalRead(), 2 * zipfile::kMiB);  // nothing past the cap was inflated

  // A call's own cap wins over the limits' default, both ways.
  EXPECT_EQ(CatchZip([&] { r.Read(*r.Find("word/media/image1.png"), 1 * zipfile::kMiB); }).limit(), zipfile::kMiB);
  // A per-call cap of 4 MiB raises the 2 MiB default, so the full 3 MiB entry comes back.
  EXPECT_EQ(r.Read(*r.Find("word/media/image1.png"), 4 * zipfile::kMiB).size(), 3 * zipfile::kMiB);
}

// max_total_bytes accumulates over every Read on one Reader. The first 600 KiB fits under 1 MiB,
// but the second read would bring the total to 1200 KiB, so it throws kTotalTooLarge.
TEST(ZipReader, TotalCapCountsEveryEntryOfTheReader) {
  RawZip z;
  for (int i = 0; i < 3; ++i) z.AddRepeated("media/" + std::to_string(i) + ".bin", 600 * 1024, 'x');
  const std::string bytes = z.Bytes();
  zipfile::Limits limits;
  limits.max_total_bytes = 1 * zipfile::kMiB;
  Reader r = Reader::OpenMemory(bytes, limits);
  EXPECT_EQ(r.Read(r.Entries()[0]).size(), 600u * 1024);
  auto e = CatchZip([&] { r.Read(r.Entries()[1]); });
  EXPECT_EQ(e.kind(), ErrorKind::kTotalTooLarge);
  EXPECT_EQ(e.limit(), zipfile::kMiB);
  EXPECT_STREQ(e.what(), "total isi arsip melebihi batas 1 MB");
}

// The entry limit is inclusive and checked at open. 101 entries under max_entries 100 are refused
// before any Read, while max_entries 101 accepts them.
TEST(ZipReader, EntryCountIsCheckedOnOpen) {
  RawZip z;
  for (int i = 0; i < 101; ++i) z.Add("f" + std::to_string(i), "", {.method = 0});
  const std::string bytes = z.Bytes();
  zipfile::Limits limits;
  limits.max_entries = 100;
  auto e = CatchZip([&] { Reader::OpenMemory(bytes, limits); });
  EXPECT_EQ(e.kind(), ErrorKind::kTooManyEntries);
  EXPECT_EQ(e.limit(), 100u);
  EXPECT_STREQ(e.what(), "arsip berisi lebih dari 100 berkas");
  limits.max_entries = 101;
  EXPECT_EQ(Reader::OpenMemory(bytes, limits).Entries().size(), 101u);
}

// Each damaged entry throws kUnreadableEntry naming that entry, not a limit error, so the caller
// gets no partial data. The good entry in the same archive still reads normally.
TEST(ZipReader, UnreadableEntriesAreReportedNeverReturnedInPart) {
  RawZip z;
  z.Add("good.txt", "fine");
  z.Add("ppmd.bin", "whatever", {.method = 98});  // a method libzip cannot inflate
  z.Add("broken-header.txt", "text", {.break_local_header = true});
  z.Add("short-claim.txt", std::string(4000, 'q'), {.declared_size = 10});  // inflates past its claim
  z.Add("long-claim.txt", std::string(40, 'q'), {.declared_size = 4000});   // ends before its claim
  const std::string bytes = z.Bytes();
  Reader r = Reader::OpenMemory(bytes);
  EXPECT_EQ(r.Read(*r.Find("good.txt")), "fine");
  for (const char* name : {"ppmd.bin", "broken-header.txt", "short-claim.txt", "long-claim.txt"}) {
    SCOPED_TRACE(name);
    auto e = CatchZip([&] { r.Read(*r.Find(name)); });
    EXPECT_EQ(e.kind(), ErrorKind::kUnreadableEntry);
    EXPECT_EQ(e.entry(), name);
    EXPECT_FALSE(e.IsLimit());
  }
}

// Refused: empty, absolute, drive-letter, backslash, doubled slash, "." or ".." segments, control
// characters (tab, 0x7f) and a 1025-character name. Dots inside a segment ("a..b") and non-ASCII
// letters are accepted.
TEST(ZipReader, EntryNamesAreCheckedBeforeAnyEntryIsOpened) {
  struct Case {
    const char* name;
    bool safe;
  } cases[] = {
      {"word/document.xml", true},
      {"media/a b.png", true},
      {"folder/", true},
      {"a..b/c", true},
      {"Ünïcode/ß.txt", true},
      {"", false},
      {"/etc/passwd", false},
      {"../evil", false},
      {"media/../../evil", false},
      {"media/./x", false},
      {"a//b", false},
      {"C:/x", false},
      {"media\\x.png", false},
      {"\\\\server\\x", false},
      {"tab\there", false},
      {"/", false},
      {"..", false},
      {"media/..", false},
      {"a\x7f", false},
  };
  for (const auto& c : cases) EXPECT_EQ(zipfile::IsSafeEntryName(c.name), c.safe) << c.name;
  EXPECT_FALSE(zipfile::IsSafeEntryName(std::string(1025, 'a')));

  RawZip z;
  z.Add("data.json", "{}");
  z.Add("media/../../../tmp/evil.sh", "echo", {.method = 0});
  const std::string bytes = z.Bytes();
  // By default one unsafe name refuses the whole archive at open, and the message quotes the name.
  auto e = CatchZip([&] { Reader::OpenMemory(bytes); });
  EXPECT_EQ(e.kind(), ErrorKind::kBadEntryName);
  EXPECT_STREQ(e.what(), "arsip berisi nama berkas yang tidak aman: \"media/../../../tmp/evil.sh\"");

  zipfile::Limits skip;
  skip.skip_bad_names = true;
  // With skip_bad_names, only the unsafe entry is dropped and the rest of the archive stays
  // readable.
  Reader r = Reader::OpenMemory(bytes, skip);
  ASSERT_EQ(r.Entries().size(), 1u);
  EXPECT_EQ(r.Entries()[0].name, "data.json");
}

// IsSafeEntryName refuses "media/./x", yet here the reader strips "." segments first. "./"
// vanishes entirely, "./media/./a.png" becomes "media/a.png", and "media/." becomes the directory
// "media/", so four entries give three names.
TEST(ZipReader, DotSegmentsAreDroppedBeforeTheNameCheck) {
  // As archivers that prefix the folder they ran in write names.
  RawZip z;
  z.Add("./", "");
  z.Add("./data.json", "{\"a\":1}");
  z.Add("./media/./a.png", "png");
  z.Add("media/.", "");
  const std::string bytes = z.Bytes();
  Reader r = Reader::OpenMemory(bytes);
  std::vector<std::string> names;
  for (const auto& e : r.Entries()) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"data.json", "media/a.png", "media/"}));
  ASSERT_NE(r.Find("data.json"), nullptr);
  // Find and Read work on the cleaned name, not the name as written in the package.
  EXPECT_EQ(r.Read(*r.Find("data.json")), "{\"a\":1}");

  // What climbs out still refuses the package.
  RawZip out;
  out.Add("./../x", "x");
  const std::string climbing = out.Bytes();
  // Dropping "./" leaves "../x", which still fails the name check and refuses the package.
  EXPECT_EQ(CatchZip([&] { Reader::OpenMemory(climbing); }).kind(), ErrorKind::kBadEntryName);
}

TEST(ZipReader, RefusesWhatIsNoArchive) {
  std::string real;
  {
    RawZip z;
    z.Add("a.txt", "a");
    real = z.Bytes();
  }
  // Empty input, a local-header signature followed by junk, plain text, and an archive cut in half
  // (its end record gone) are all kNotZip rather than some other error kind.
  for (const std::string& bytes :
       {std::string(), std::string("PK\x03\x04 not really"), std::string("plain text that is long enough to look at"),
        real.substr(0, real.size() / 2)}) {
    EXPECT_EQ(CatchZip([&] { Reader::OpenMemory(bytes); }).kind(), ErrorKind::kNotZip);
  }
  EXPECT_STREQ(CatchZip([&] { Reader::OpenMemory("x"); }).what(), "berkas bukan arsip ZIP yang valid");
}

TEST(ZipReader, OpensFilesAndStreamsLargeEntries) {
  testsupport::ScopedWorkDir dir("zip_reader");
  RawZip z;
  nlohmann::json doc = {{"banks", nlohmann::json::array()}};
  // 5000 objects make data.json far larger than one 64 KiB chunk, so Stream must call the sink
  // more than once.
  for (int i = 0; i < 5000; ++i) doc["banks"].push_back({{"id", i}, {"title", "Bank soal nomor " + std::to_string(i)}});
  const std::string json_text = doc.dump();
  z.Add("data.json", json_text);
  z.AddRepeated("uploads/big.bin", 8 * zipfile::kMiB, 'z');
  testsupport::WriteFile(dir.path() / "backup.zorva", z.Bytes());

  Reader r = Reader::OpenFile(dir.path() / "backup.zorva");
  // Chunks arrive in order and add up to the entry.
  std::string joined;
  std::size_t chunks = 0;
  // Stream hands the sink consecutive chunks of at most 64 KiB; joined in order they rebuild the
  // entry exactly.
  r.Stream(*r.Find("data.json"), [&](std::string_view chunk) {
    EXPECT_LE(chunk.size(), 64u * 1024);
    joined.append(chunk);
    ++chunks;
  });
  EXPECT_EQ(joined, json_text);
  EXPECT_GT(chunks, 1u);

  // As a std::istream, for a streaming JSON parser.
  zipfile::EntryStream in(r, *r.Find("data.json"));
  // EntryStream exposes an entry as a std::istream, so a parser reads it without the whole text in
  // memory.
  EXPECT_EQ(nlohmann::json::parse(in)["banks"].size(), 5000u);

  // The cap holds while streaming, and a sink may stop early.
  std::uint64_t seen = 0;
  auto e = CatchZip([&] {
    r.Stream(
        *r.Find("uploads/big.bin"), [&](std::string_view c) { seen += c.size(); }, 1 * zipfile::kMiB);
  });
  EXPECT_EQ(e.kind(), ErrorKind::kEntryTooLarge);
  EXPECT_LE(seen, zipfile::kMiB);
  // A sink throwing StopReading ends the stream, and the caller sees it as a zipfile::Error of
  // kind kStopped.
  e = CatchZip([&] { r.Stream(*r.Find("uploads/big.bin"), [](std::string_view) { throw zipfile::StopReading{}; }); });
  EXPECT_EQ(e.kind(), ErrorKind::kStopped);

  // A capped entry read through the stream reaches the parser's caller unchanged.
  zipfile::EntryStream capped(r, *r.Find("uploads/big.bin"), 100 * 1024);
  std::string sink;
  // The cap error raised inside the istream propagates out of getline as a zipfile::Error, rather
  // than only setting a stream state flag.
  e = CatchZip([&] { std::getline(capped, sink); });
  EXPECT_EQ(e.kind(), ErrorKind::kEntryTooLarge);

  // A missing file gives kFile, not kNotZip.
  EXPECT_EQ(CatchZip([&] { Reader::OpenFile(dir.path() / "missing.zip"); }).kind(), ErrorKind::kFile);
}

// Exact MiB multiples print as whole "MB", a fraction uses a comma decimal (1.5 MiB is "1,5 MB"),
// KiB multiples print "KB", and small counts print "byte".
TEST(ZipReader, FormatsCapsForSentences) {
  EXPECT_EQ(zipfile::FormatBytes(64 * zipfile::kMiB), "64 MB");
  EXPECT_EQ(zipfile::FormatBytes(zipfile::kMiB * 3 / 2), "1,5 MB");
  EXPECT_EQ(zipfile::FormatBytes(512 * 1024), "512 KB");
  EXPECT_EQ(zipfile::FormatBytes(100), "100 byte");
}

}  // namespace
