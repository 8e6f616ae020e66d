// A ZirEZE dump read from its ZIP entry as it is unpacked: the same rows
// whatever the size of the unpacked chunks, a dump past its cap refused
// without being unpacked whole, rows past their memory budget refused, and a
// damaged entry named as such.

#include "internal/service/bank/zireze_dump.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/service/errors.h"
#include "internal/utils/zip/reader.h"
#include "tests/support/raw_zip.h"

namespace {

using bank::zireze::DumpLimits;
using bank::zireze::MeasureDump;
using bank::zireze::ReadDump;
using testsupport::RawZip;

// Quotes, escapes, comments and separators that land on every chunk boundary
// of the small chunk sizes below.
const std::string kDump =
    "-- ZirEZE's dump; don't edit\r\n"
    "INSERT INTO `cbt_modul` VALUES (1,'Mate;\r\nmatika',1),(2,\"it\"\"s\",1);\r\n"
    "INSERT INTO cbt_topik VALUES (3,1,'Al\\'jabar\\\\','/* not a comment */',1);\n"
    "INSERT INTO cbt_soal VALUES (10,3,'a -- b;\nc',1,' kunci ','3',0,'s.mp3'),(11,3,'x''y',2);\n"
    "/* a comment ;\n with 'a quote */\n"
    "INSERT INTO cbt_jawaban VALUES (100,10,'A\\nB',1,1),(101,10,NULL,0,1);\n";

std::string Bytes(const std::string& name, const std::string& dump, testsupport::RawZipEntryOptions o = {}) {
  RawZip z;
  z.Add(name, dump, o);
  return z.Bytes();
}

TEST(ZirEZEDumpTest, TinyChunksGiveTheRowsOfTheWholeText) {
  for (const std::string& dump : {kDump, std::string("INSERT INTO cbt_topik VALUES (7,0,'F;**','',1);*") +
                                             "*;**;INSERT INTO cbt_soal VALUES (70,7,'Q;**;**;R',1);**;**;"}) {
    const auto want = bank::zireze::ParseZirEZESQL(dump);
    const bool blocks = dump.find(";**;**;") != std::string::npos;
    const std::string zip = Bytes("db/zyacbt.sql", dump);
    for (std::size_t chunk : {1, 2, 3, 5, 7, 64 * 1024}) {
      auto zr = zipfile::Reader::OpenMemory(zip);
      DumpLimits limits;
      limits.chunk_bytes = chunk;
      const auto size = MeasureDump(zr, zr.Entries().at(0), limits);
      EXPECT_EQ(size.bytes, dump.size()) << chunk;
      EXPECT_EQ(size.block_separator, blocks) << chunk;
      const auto got = ReadDump(zr, zr.Entries().at(0), size, limits);
      ASSERT_EQ(got.soals.size(), want.soals.size()) << chunk;
      for (std::size_t i = 0; i < want.soals.size(); ++i) {
        EXPECT_EQ(got.soals[i].detail, want.soals[i].detail) << chunk;
        EXPECT_EQ(got.soals[i].kunci, want.soals[i].kunci) << chunk;
      }
      ASSERT_EQ(got.moduls.size(), want.moduls.size()) << chunk;
      ASSERT_EQ(got.topiks.size(), want.topiks.size()) << chunk;
      ASSERT_EQ(got.jawabans.size(), want.jawabans.size()) << chunk;
      for (std::size_t i = 0; i < want.moduls.size(); ++i) EXPECT_EQ(got.moduls[i].nama, want.moduls[i].nama);
      for (std::size_t i = 0; i < want.topiks.size(); ++i) EXPECT_EQ(got.topiks[i].nama, want.topiks[i].nama);
      for (std::size_t i = 0; i < want.jawabans.size(); ++i) EXPECT_EQ(got.jawabans[i].detail, want.jawabans[i].detail);
    }
  }
  // What the whole text gives, so that the comparison above means something.
  const auto d = bank::zireze::ParseZirEZESQL(kDump);
  ASSERT_EQ(d.moduls.size(), 2u);
  EXPECT_EQ(d.moduls[0].nama, "Mate;\r\nmatika");
  EXPECT_EQ(d.moduls[1].nama, "it\"s");
  ASSERT_EQ(d.topiks.size(), 1u);
  EXPECT_EQ(d.topiks[0].nama, "Al'jabar\\");
  EXPECT_EQ(d.topiks[0].detail, "/* not a comment */");
  ASSERT_EQ(d.soals.size(), 2u);
  EXPECT_EQ(d.soals[0].detail, "a -- b;\nc");
  EXPECT_EQ(d.soals[1].detail, "x'y");
  ASSERT_EQ(d.jawabans.size(), 2u);
  EXPECT_EQ(d.jawabans[0].detail, "A\nB");
}

TEST(ZirEZEDumpTest, DumpPastTheCapIsRefusedWithoutBeingUnpackedWhole) {
  DumpLimits limits;
  limits.max_sql_bytes = zipfile::kMiB;
  const std::string sentence =
      "File SQL \"backup/db.sql\" di dalam backup ZirEZE melebihi batas 1 MB setelah diekstrak";
  struct Case {
    const char* name;
    testsupport::RawZipEntryOptions options;
    std::uint64_t most_unpacked;
  };
  // 8 MiB of text: its true size refuses it before anything is unpacked; a
  // false small size lets it be unpacked up to the cap, and no further.
  const Case cases[] = {{"its size declared", {}, 0}, {"a small size declared", {.declared_size = 100}, zipfile::kMiB}};
  for (const auto& c : cases) {
    RawZip z;
    z.AddRepeated("backup/db.sql", 8 * zipfile::kMiB, ' ', c.options);
    const std::string zip = z.Bytes();
    auto zr = zipfile::Reader::OpenMemory(zip);
    try {
      MeasureDump(zr, zr.Entries().at(0), limits);
      ADD_FAILURE() << c.name << ": not refused";
    } catch (const service::BadRequest& e) {
      EXPECT_EQ(std::string(e.what()), sentence) << c.name;
    }
    EXPECT_LE(zr.TotalRead(), c.most_unpacked) << c.name;
  }
}

TEST(ZirEZEDumpTest, RowsPastTheirMemoryBudgetAreRefused) {
  // 40,000 rows of a dozen bytes: under 1 MB of text, several MB as rows.
  std::string dump = "INSERT INTO cbt_soal VALUES (1,1,'',1)";
  for (int i = 0; i < 40000; ++i) dump += ",(1,1,'',1)";
  dump += ";\n";
  const std::string zip = Bytes("a.sql", dump);
  DumpLimits limits;
  limits.max_sql_bytes = zipfile::kMiB;
  auto zr = zipfile::Reader::OpenMemory(zip);
  const auto size = MeasureDump(zr, zr.Entries().at(0), limits);
  EXPECT_EQ(ReadDump(zr, zr.Entries().at(0), size, limits).soals.size(), 40001u);

  limits.max_row_bytes = zipfile::kMiB;
  try {
    ReadDump(zr, zr.Entries().at(0), size, limits);
    ADD_FAILURE() << "not refused";
  } catch (const service::BadRequest& e) {
    EXPECT_EQ(std::string(e.what()),
              "Data di dalam file SQL backup ZirEZE terlalu banyak untuk diimpor sekaligus (lebih dari 1 MB setelah "
              "dibaca). Bagi backup menjadi beberapa bagian.");
  }
}

TEST(ZirEZEDumpTest, OneLargeValueCountsWhileItIsRead) {
  // A question of 1.5 MB (spaces around it, inside the quotes, are trimmed as
  // for any value): read whole under a budget that holds it, refused under
  // one that does not, also while it is still being read.
  const std::string html = "<p>" + std::string(3 * zipfile::kMiB / 2, 'h') + "</p>";
  const std::string zip = Bytes("a.sql", "INSERT INTO cbt_soal VALUES (1,1,'  " + html + "\n',1);\n");
  DumpLimits limits;
  auto zr = zipfile::Reader::OpenMemory(zip);
  const auto size = MeasureDump(zr, zr.Entries().at(0), limits);
  const auto d = ReadDump(zr, zr.Entries().at(0), size, limits);
  ASSERT_EQ(d.soals.size(), 1u);
  EXPECT_TRUE(d.soals[0].detail == html) << d.soals[0].detail.size();

  limits.max_row_bytes = zipfile::kMiB;
  EXPECT_THROW(ReadDump(zr, zr.Entries().at(0), size, limits), service::BadRequest);

  // A dump cut inside that value: no row ever ends, the value still counts.
  const std::string cut = Bytes("a.sql", "INSERT INTO cbt_soal VALUES (1,1,'" + html);
  auto zc = zipfile::Reader::OpenMemory(cut);
  const auto cut_size = MeasureDump(zc, zc.Entries().at(0), limits);
  EXPECT_THROW(ReadDump(zc, zc.Entries().at(0), cut_size, limits), service::BadRequest);
  EXPECT_TRUE(ReadDump(zc, zc.Entries().at(0), cut_size, DumpLimits{}).soals.empty());

  // A value longer than any text a question may hold is refused while it is
  // read, whatever the budget of the rows.
  const std::string long_value =
      Bytes("a.sql", "INSERT INTO cbt_soal VALUES (1,1,'" + std::string(3 * zipfile::kMiB, 'h') + "',1);\n");
  auto zl = zipfile::Reader::OpenMemory(long_value);
  const auto long_size = MeasureDump(zl, zl.Entries().at(0), DumpLimits{});
  try {
    ReadDump(zl, zl.Entries().at(0), long_size, DumpLimits{});
    ADD_FAILURE() << "a 3 MB value was taken";
  } catch (const service::BadRequest& e) {
    EXPECT_STREQ(e.what(), "Teks soal, opsi atau wacana terlalu panjang (maksimal 2 MB)");
  }
}

TEST(ZirEZEDumpTest, DamagedEntryIsNamed) {
  // An entry whose length differs from what its headers say.
  const std::string zip = Bytes("a.sql", kDump, {.declared_size = static_cast<std::uint32_t>(kDump.size() + 7)});
  auto zr = zipfile::Reader::OpenMemory(zip);
  try {
    MeasureDump(zr, zr.Entries().at(0), DumpLimits{});
    ADD_FAILURE() << "not refused";
  } catch (const service::Error& e) {
    ADD_FAILURE() << "answered as the caller's fault: " << e.what();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("gagal membaca file sql: ", 0), 0u) << e.what();
  }
}

}  // namespace
