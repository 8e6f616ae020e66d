// Reading a ZirEZE dump: statements split on both separators without being
// cut by quoted text or comments, tuples with MySQL's quoting and escapes,
// rows by position, the same rows from a dump fed in pieces that end
// anywhere, and the two passes that point media references at a bank's
// folder.

#include "internal/service/bank/zireze_sql.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using bank::zireze::BlockSeparatorScan;
using bank::zireze::Dump;
using bank::zireze::DumpReader;
using bank::zireze::ParseSQLValues;
using bank::zireze::ParseZirEZESQL;
using bank::zireze::RewriteZyaMediaHTML;
using bank::zireze::SplitSQLStatements;
using Tuples = std::vector<std::vector<std::string>>;

TEST(ZirEZESqlTest, ValuesTable) {
  struct Case {
    std::string stmt;
    Tuples want;
  };
  const Case cases[] = {
      {"INSERT INTO t VALUES (1,'a',2),(3,'b',4);", {{"1", "a", "2"}, {"3", "b", "4"}}},
      // Doubled quotes, backslash escapes, both quote kinds, NULL in any form.
      {R"(INSERT INTO t values (1,'it''s','a\nb\tc\\d\'e',"dq ""x"" \"y\"",NULL,'null',nUlL))",
       {{"1", "it's", "a\nb\tc\\d'e", "dq \"x\" \"y\"", "", "", ""}}},
      // \r \b \Z kept as their characters, \% and \_ keep the backslash, \0 is dropped.
      {R"(INSERT INTO t VALUES ('a\rb\bc\Zd','50\% \_x','n\0ul'))",
       {{"a\rb\bc\x1A"
         "d",
         "50\\% \\_x", "nul"}}},
      // Separators, parentheses and keywords inside quotes are text.
      {"INSERT INTO t VALUES (1,'x), (y;\nVALUES','z')", {{"1", "x), (y;\nVALUES", "z"}}},
      // Values are trimmed, quoted ones too; spaces between tuples are ignored.
      {"INSERT INTO t VALUES ( 1 , '  padded  ' ) ,\n ( 2 ,'b')", {{"1", "padded"}, {"2", "b"}}},
      // A value that is text meant to harm stays text.
      {"INSERT INTO t VALUES (1,'''); DROP TABLE students; --')", {{"1", "'); DROP TABLE students; --"}}},
      {"INSERT INTO t SET a=1", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseSQLValues(c.stmt), c.want) << c.stmt;
}

TEST(ZirEZESqlTest, StatementsSplitOutsideQuotesAndComments) {
  // ";\n", ";\r\n", a quoted ";\n", and comments with quotes in them.
  const std::string dump =
      "-- ZirEZE's dump, don't edit\r\n"
      "/*!40101 SET NAMES utf8 */;\r\n"
      "INSERT INTO `cbt_modul` VALUES (1,'Matematika;\r\nWajib',1);\r\n"
      "# another comment with 'a quote\n"
      "INSERT INTO cbt_topik VALUES (3,1,'Aljabar','',1);\n";
  const auto stmts = SplitSQLStatements(dump);
  ASSERT_EQ(stmts.size(), 2u);
  EXPECT_EQ(stmts[0], "INSERT INTO `cbt_modul` VALUES (1,'Matematika;\r\nWajib',1)");
  EXPECT_EQ(stmts[1], "INSERT INTO cbt_topik VALUES (3,1,'Aljabar','',1)");

  // The block separator, when present, is the only one.
  const auto blocks = SplitSQLStatements("INSERT INTO a VALUES (1);\nx;**;**;INSERT INTO b VALUES ('p;**;**;q')");
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0], "INSERT INTO a VALUES (1);\nx");
  EXPECT_EQ(blocks[1], "INSERT INTO b VALUES ('p;**;**;q')");
}

TEST(ZirEZESqlTest, RowsByPosition) {
  const std::string dump =
      "INSERT INTO `cbt_modul` VALUES (1,'Matematika',1),(2,'x');\n"  // the second tuple is too short
      "INSERT INTO cbt_topik (`topik_id`,`topik_modul`,`topik_nama`,`topik_detail`,`topik_aktif`) VALUES "
      "(3,1,' Aljabar ','detail',0);\n"
      "INSERT INTO cbt_soal VALUES (10,3,'<p>Q</p>',1),(11,3,'<p>E</p>',2,' kunci ','3',0,'audio/a.mp3',9);\n"
      "INSERT INTO cbt_jawaban VALUES (100,10,'A',1,1),(101,10,'B',0,1);\n"
      "INSERT INTO cbt_soal_backup VALUES (99,3,'not a question',1);\n"  // another table
      "insert into cbt_soal VALUES (98,3,'lower case',1);\n"             // another letter case
      "INSERT INTO cbt_jawaban VALUES (x,10,'C',1,1);\n";                // an id that does not parse
  const auto d = ParseZirEZESQL(dump);
  ASSERT_EQ(d.moduls.size(), 1u);
  EXPECT_EQ(d.moduls[0].nama, "Matematika");
  ASSERT_EQ(d.topiks.size(), 1u);
  EXPECT_EQ(d.topiks[0].id, 3);
  EXPECT_EQ(d.topiks[0].modul_id, 1);
  EXPECT_EQ(d.topiks[0].nama, "Aljabar");
  EXPECT_EQ(d.topiks[0].aktif, 0);
  ASSERT_EQ(d.soals.size(), 2u);
  EXPECT_EQ(d.soals[0].aktif, 1);  // no seventh value
  EXPECT_EQ(d.soals[0].kunci, "");
  EXPECT_EQ(d.soals[1].tipe, 2);
  EXPECT_EQ(d.soals[1].kunci, "kunci");
  EXPECT_EQ(d.soals[1].difficulty, "3");
  EXPECT_EQ(d.soals[1].aktif, 0);
  EXPECT_EQ(d.soals[1].audio, "audio/a.mp3");
  ASSERT_EQ(d.jawabans.size(), 3u);
  EXPECT_EQ(d.jawabans[0].benar, 1);
  EXPECT_EQ(d.jawabans[2].id, 0);
}

// One line per row: table letter and fields in order, "|" between.
std::vector<std::string> Rows(const Dump& d) {
  std::vector<std::string> out;
  auto i = [](std::int64_t v) { return std::to_string(v); };
  for (const auto& m : d.moduls) out.push_back("M " + i(m.id) + "|" + m.nama + "|" + i(m.aktif));
  for (const auto& t : d.topiks)
    out.push_back("T " + i(t.id) + "|" + i(t.modul_id) + "|" + t.nama + "|" + t.detail + "|" + i(t.aktif));
  for (const auto& s : d.soals)
    out.push_back("S " + i(s.id) + "|" + i(s.topik_id) + "|" + s.detail + "|" + i(s.tipe) + "|" + s.kunci + "|" +
                  s.difficulty + "|" + i(s.aktif) + "|" + s.audio);
  for (const auto& j : d.jawabans)
    out.push_back("J " + i(j.id) + "|" + i(j.soal_id) + "|" + j.detail + "|" + i(j.benar) + "|" + i(j.aktif));
  return out;
}

// The dump fed in pieces of `size` bytes (the whole text when 0).
Dump InPieces(const std::string& dump, std::size_t size) {
  BlockSeparatorScan scan;
  for (std::size_t at = 0; at < dump.size(); at += size ? size : dump.size())
    scan.Feed(dump.substr(at, size ? size : dump.size()));
  DumpReader reader(scan.found());
  for (std::size_t at = 0; at < dump.size(); at += size ? size : dump.size())
    reader.Feed(dump.substr(at, size ? size : dump.size()));
  return reader.Finish();
}

TEST(ZirEZESqlTest, PiecesEndingAnywhereGiveTheSameRows) {
  struct Case {
    const char* name;
    std::string dump;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"line ends",
       "-- ZirEZE's dump; don't edit\r\n"
       "/*!40101 SET NAMES utf8; */;\r\n"
       "INSERT INTO `cbt_modul` VALUES (1,'Mate;\r\nmatika',1),(2,\"it\"\"s\",1);\r\n"
       "# a comment ; with 'a quote\n"
       "INSERT INTO cbt_topik (`topik_id`,`values_x`) values (3,-1,'Al\\'jabar\\\\','x--y',1);\n"
       "INSERT INTO cbt_soal VALUES (10,3,'a -- b;\nc /* d */ e',1,' kunci ','3',0,'s.mp3'),(11,3,'x',2,'',--1);\n"
       "INSERT INTO cbt_soal_lama VALUES (99,3,'not ours',1);\n"
       "INSERT INTO cbt_jawaban VALUES /* 5 */ (100,10,'A''B',1,-- aktif\n1),(101,10,NULL,0,#x\n1)-- the end\n;\n"
       "INSERT INTO cbt_jawaban VALUES (102,11,'C\\nD',/* benar */1,1)--",
       {"M 1|Mate;\r\nmatika|1", "M 2|it\"s|1", "T 3|-1|Al'jabar\\|x--y|1",
        "S 10|3|a -- b;\nc /* d */ e|1|kunci|3|0|s.mp3", "S 11|3|x|2||--1|1|", "J 100|10|A'B|1|1", "J 101|10||0|1",
        "J 102|11|C\nD|1|1"}},
      // With ";**;**;" anywhere, ";" at a line end no longer separates: the
      // second piece is one statement of cbt_soal, all its tuples soal rows.
      {"block separator",
       "INSERT INTO cbt_topik VALUES (7,0,'Fisika;\n','',1);**;**;\r\n"
       "INSERT INTO cbt_soal VALUES (70,7,'<p>Gaya;**;\r\nmassa</p>',1,'','easy'),(71,7,'E',1);\n"
       "INSERT INTO cbt_jawaban VALUES (700,70,'F = m a',1,1);**;**;"
       "INSERT INTO cbt_jawaban VALUES (701,70,'x;**;**;y',0,1);*",
       {"T 7|0|Fisika;||1", "S 70|7|<p>Gaya;**;\r\nmassa</p>|1||easy|1|", "S 71|7|E|1|||1|", "S 700|70|F = m a|1|1||1|",
        "J 701|70|x;**;**;y|0|1"}},
  };
  for (const auto& c : cases) {
    for (std::size_t size : {0, 1, 2, 3, 4, 5, 6, 7, 8, 11, 64}) {
      EXPECT_EQ(Rows(InPieces(c.dump, size)), c.want) << c.name << ", pieces of " << size;
    }
  }
}

TEST(ZirEZESqlTest, MediaReferencesPointAtTheBank) {
  const std::string bank = "/uploads/banks/7/media";
  struct Case {
    std::string html, want;
  };
  const Case cases[] = {
      {R"(<img src="[base_url]/uploads/topik_3/img/a.png">)", R"(<img src="/uploads/banks/7/media/a.png">)"},
      {R"(<img src="[base_url]uploads/topik_3/b.jpg" alt='x'>)", R"(<img src="/uploads/banks/7/media/b.jpg" alt='x'>)"},
      {R"(<img src="http://h/app/uploads/topik_3/a.png">)", R"(<img src="/uploads/banks/7/media/a.png">)"},
      {R"(<img src='HTTPS://Sekolah.id:8080/Uploads/Topik_12/x/y/c.gif'>)",
       R"(<img src='/uploads/banks/7/media/c.gif'>)"},
      {"<audio src=/uploads/topik_4/s.mp3>", "<audio src=/uploads/banks/7/media/s.mp3>"},
      {"<p>no media, uploads/topik_x/a.png</p>", "<p>no media, uploads/topik_x/a.png</p>"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(RewriteZyaMediaHTML(c.html, bank), c.want) << c.html;
}

}  // namespace
