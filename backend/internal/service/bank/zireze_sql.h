#pragma once
// Reading a ZirEZE backup's SQL dump. The dump is parsed, never executed:
// only the rows of four tables are taken from the INSERT statements, as
// texts, and nothing of the file reaches the database as SQL.
//
// Statements are split on ";**;**;" when the dump holds that separator, else
// on ";" at the end of a line (LF or CR LF). The split knows MySQL's quoted
// strings (single and double quotes, doubled quotes, backslash escapes) and
// comments ("-- ", "#", "/* */"), so a ";" and a line break inside a value, or
// an apostrophe inside a comment, never cut a statement; comments are left
// out of the statements. A statement counts when it begins (exact letter
// case) with "INSERT INTO `cbt_modul`" or "INSERT INTO cbt_modul" followed by
// something other than a name character (likewise cbt_topik, cbt_soal,
// cbt_jawaban); its tuples become records by position.
//
// A dump is read as it is unpacked: DumpReader takes the text in pieces of
// any size and keeps only the rows, never the text (one value being read at
// most). Which separator applies depends on the whole text, so the caller
// looks for ";**;**;" in a first reading (BlockSeparatorScan) and feeds the
// text again. ParseZirEZESQL, SplitSQLStatements and ParseSQLValues read a
// whole text with the same machinery.

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace bank::zireze {

struct Modul {
  std::int64_t id = 0;
  std::string nama;
  std::int64_t aktif = 0;
};

struct Topik {
  std::int64_t id = 0;
  std::int64_t modul_id = 0;
  std::string nama;
  std::string detail;
  std::int64_t aktif = 0;
};

struct Soal {
  std::int64_t id = 0;
  std::int64_t topik_id = 0;
  std::string detail;  // question HTML
  std::int64_t tipe = 0;
  std::string kunci;
  std::string difficulty;
  std::int64_t aktif = 1;
  std::string audio;
};

struct Jawaban {
  std::int64_t id = 0;
  std::int64_t soal_id = 0;
  std::string detail;  // answer HTML
  std::int64_t benar = 0;
  std::int64_t aktif = 0;
};

// Rows in dump order. Deques: a large dump grows them without moving (or
// briefly doubling) what was read, and pointers to rows stay valid.
struct Dump {
  std::deque<Modul> moduls;
  std::deque<Topik> topiks;
  std::deque<Soal> soals;
  std::deque<Jawaban> jawabans;
};

// Whether ";**;**;" occurs in a text fed in pieces (anywhere, quoted text and
// comments included).
class BlockSeparatorScan {
 public:
  void Feed(std::string_view piece);
  bool found() const { return found_; }

 private:
  std::string tail_;  // the last bytes seen, shorter than the separator
  bool found_ = false;
};

// The rows of a dump fed in pieces, in order. Feed never fails: what it does
// not recognise it skips.
class DumpReader {
 public:
  // block_separator: whether the whole dump holds ";**;**;".
  explicit DumpReader(bool block_separator);
  ~DumpReader();
  DumpReader(const DumpReader&) = delete;
  DumpReader& operator=(const DumpReader&) = delete;

  void Feed(std::string_view piece);
  // Ends the text (the last statement needs no separator) and hands over the rows.
  Dump Finish();
  // Memory the rows read so far take (records, their texts and their share
  // of the import's indexes), in bytes.
  std::uint64_t RowBytes() const;
  // The length of the value being read (0 between values).
  std::size_t ValueBytes() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The rows of the four tables in dump order. Never fails: what it does not
// recognise it skips.
Dump ParseZirEZESQL(std::string_view sql);

// The value tuples of one INSERT statement: the text behind its first
// "VALUES" (any letter case), each value trimmed, NULL (any case, quoted or
// not) read as "". MySQL's backslash escapes are read; "\0" is dropped (the
// database's texts cannot hold it).
std::vector<std::vector<std::string>> ParseSQLValues(std::string_view statement);

// The statements of a dump as described above, trimmed, empty ones left out.
std::vector<std::string> SplitSQLStatements(std::string_view sql);

// The HTML with ZirEZE media references pointed at media_address: first
// "[base_url]" + an optional "/" + "uploads/topik_<n>/<path>", then an
// optional scheme and host, an optional "/", an optional single folder and
// "uploads/topik_<n>/<path>" (any letter case); each becomes media_address,
// "/" and the path's last segment.
std::string RewriteZyaMediaHTML(std::string_view html, std::string_view media_address);

}  // namespace bank::zireze
