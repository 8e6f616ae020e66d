#pragma once
// The one ZIP writer of the server, for the archives it hands out (bank
// archives, system backups). It writes into a file, entry after entry, and
// never holds an archive in memory: an entry is deflated as its bytes arrive,
// and its checksum and sizes are written back into its header afterwards.
//
//   tempfile::TempFile out = tempfile::TempFile::Create("bank-archive");
//   zipfile::Writer zw(out.path());
//   zw.AddBytes("data.json", text);                  // from memory
//   zw.AddFile("media/a.png", "uploads/banks/3/media/a.png");   // from a file
//   zw.Begin("data.json");                           // or piece by piece
//   zw.Write(chunk); ... zw.End();
//   zw.Finish();                                     // central directory
//
// Every entry is compressed with Deflate (method 8). An entry whose first
// bytes do not shrink (pictures, sound and video are compressed already) is
// written as stored Deflate blocks, which is still Deflate but costs little
// more than a copy. Entry times default to zero (DOS date and time 0), as the
// archive formats of this server ask. Names are written as given ("/" as
// separator); the caller makes them safe and unique. Names that are not
// plain ASCII carry the UTF-8 flag.
//
// Entries of 4 GiB or more and archives with more than 65,535 entries or
// beyond 4 GiB use the ZIP64 fields. An entry written piece by piece must say
// up front that it may grow that large (EntryOptions::large); otherwise it
// fails when it does.
//
// Failures throw zipfile::WriteError with an Indonesian sentence; the archive
// is then unusable and the caller drops the file.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zipfile {

class WriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct EntryOptions {
  // A piece-by-piece entry that may reach 4 GiB (reserves the ZIP64 sizes).
  bool large = false;
  // MS-DOS date and time of the entry; 0 and 0 mean no time.
  std::uint16_t dos_date = 0;
  std::uint16_t dos_time = 0;
};

class Writer {
 public:
  // Creates or truncates the file. level: the zlib level, 0 to 9.
  explicit Writer(const std::filesystem::path& path, int level = 6);
  ~Writer();  // closes the file; an archive not finished is left incomplete
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // One entry holding data.
  void AddBytes(std::string_view name, std::string_view data, const EntryOptions& opts = {});
  // One entry holding the bytes of a regular file, which is opened without
  // following a symbolic link. Throws when it cannot be opened or read.
  void AddFile(std::string_view name, const std::filesystem::path& file, const EntryOptions& opts = {});

  // One entry written in pieces: Begin, any number of Write, End.
  void Begin(std::string_view name, const EntryOptions& opts = {});
  void Write(std::string_view chunk);
  void End();

  // Writes the central directory and closes the file.
  void Finish();

  std::size_t entries() const;
  // Bytes of the archive written so far.
  std::uint64_t size() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zipfile
