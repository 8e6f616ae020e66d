#pragma once
// The one bounded ZIP reader of the server, for packages that come from
// outside: Word documents, bank archives, ZirEZE backups and system backups.
//
//   zipfile::Limits limits;                       // caps, see below
//   auto zr = zipfile::Reader::OpenFile(path, limits);   // or OpenMemory(bytes)
//   for (const zipfile::Entry& e : zr.Entries()) ...      // archive order
//   if (const zipfile::Entry* doc = zr.Find("word/document.xml"))
//     std::string xml = zr.Read(*doc);                    // whole entry, capped
//   zr.Stream(*big, [&](std::string_view chunk) { ... }, 4ull << 30);  // chunked
//   zipfile::EntryStream in(zr, *big);                   // or as a std::istream
//
// What it guarantees:
// - Sizes are counted while inflating. The sizes an archive declares are shown
//   in Entry but never trusted: a small package that inflates to gigabytes is
//   stopped as soon as the per-entry cap or the total cap is passed, and the
//   text read so far is dropped. A whole-entry Read never holds more than the
//   cap in memory.
// - Entry names are checked once, when the package is opened, before any
//   entry is opened. "." segments are dropped first ("./data.json", as
//   archivers that prefix the folder they ran in write it, is "data.json";
//   the entry "./" itself is left out). Then an empty name, an absolute path
//   ("/x", "\x", "C:x"), a backslash, an empty or ".." segment, a control
//   character or a name longer than 1,024 bytes refuses the whole package
//   (kBadEntryName), unless
//   Limits::skip_bad_names drops such entries from the listing instead. A name
//   that passes is a relative path with "/" separators that stays inside any
//   folder it is joined to; folders end in "/" and have is_dir set.
// - The number of entries is checked when the package is opened.
// - An entry that cannot be inflated (unknown compression method, encryption,
//   a damaged local header, a checksum or length that does not match) is
//   reported as kUnreadableEntry, never returned in part.
//
// Every failure is a zipfile::Error with its kind, the cap that was passed
// (for the cap kinds) and the entry's name; what() is an Indonesian sentence
// that names the limit, fit to show to the user as it stands. Callers that owe
// their own sentence (for example "gagal membuka file Word ...") look at
// kind().
//
// A Reader serves one thread at a time. OpenMemory borrows the bytes: they must
// outlive the Reader. OpenFile reads the file as it goes (nothing is loaded
// whole), so a large backup costs memory only for what the caller keeps.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <istream>
#include <memory>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

namespace zipfile {

inline constexpr std::uint64_t kMiB = 1024 * 1024;

struct Limits {
  // One entry, counted while inflating (Read and Stream take their own cap).
  std::uint64_t max_entry_bytes = 64 * kMiB;
  // Everything inflated through one Reader, all entries together.
  std::uint64_t max_total_bytes = 512 * kMiB;
  // Entries in the package, folders included.
  std::uint64_t max_entries = 10000;
  // Drop entries with unsafe names from Entries() instead of refusing the package.
  bool skip_bad_names = false;
  // Read "\" in entry names as "/" before the names are checked (packages made
  // on Windows with backslash separators, such as ZirEZE backups).
  bool backslash_as_slash = false;
};

enum class ErrorKind {
  kNotZip,           // not a ZIP archive at all, or its directory is unreadable
  kTooManyEntries,   // more entries than max_entries
  kBadEntryName,     // an unsafe entry name (see above)
  kEntryTooLarge,    // one entry inflates past its cap
  kTotalTooLarge,    // all entries together inflate past max_total_bytes
  kUnreadableEntry,  // unknown method, encrypted, damaged header or data
  kFile,             // the file cannot be opened or read
  kStopped,          // a Stream callback asked to stop (StopReading)
};

class Error : public std::runtime_error {
 public:
  Error(ErrorKind kind, std::string message, std::uint64_t limit = 0, std::string entry = {})
      : std::runtime_error(std::move(message)), kind_(kind), limit_(limit), entry_(std::move(entry)) {}
  ErrorKind kind() const { return kind_; }
  // The cap that was passed (bytes or entries); 0 for the other kinds.
  std::uint64_t limit() const { return limit_; }
  // The entry concerned; "" when the failure is the package's.
  const std::string& entry() const { return entry_; }
  // Whether this is one of the three cap kinds.
  bool IsLimit() const {
    return kind_ == ErrorKind::kTooManyEntries || kind_ == ErrorKind::kEntryTooLarge ||
           kind_ == ErrorKind::kTotalTooLarge;
  }

 private:
  ErrorKind kind_;
  std::uint64_t limit_;
  std::string entry_;
};

// Thrown from a Stream callback to end the reading early; Stream then throws
// Error(kStopped). Reading an entry only partly is otherwise impossible.
struct StopReading {};

struct Entry {
  std::uint64_t index = 0;            // position in the archive's directory
  std::string name;                   // checked, "/" separators
  std::uint64_t declared_size = 0;    // what the archive claims (never trusted)
  std::uint64_t compressed_size = 0;  // what the archive claims
  bool is_dir = false;                // the name ends in "/"
};

// "64 MB", "512 KB" or "100 byte": how the sentences write a cap.
std::string FormatBytes(std::uint64_t bytes);

// Whether a name passes the package's name check (exposed for tests and for
// callers that build names of their own).
bool IsSafeEntryName(std::string_view name);

class Reader {
 public:
  // Throws Error: kFile when the file cannot be opened, kNotZip, kTooManyEntries, kBadEntryName.
  static Reader OpenFile(const std::filesystem::path& path, const Limits& limits = {});
  // The bytes are borrowed, not copied. Same errors, without kFile.
  static Reader OpenMemory(std::string_view bytes, const Limits& limits = {});

  Reader(Reader&&) noexcept;
  Reader& operator=(Reader&&) noexcept;
  ~Reader();

  // Every entry in archive order (entries with a bad name left out when the
  // limits say to skip them).
  const std::vector<Entry>& Entries() const;
  // The entry with exactly this name (case-sensitive); when the name occurs
  // twice, the later one. nullptr when there is none.
  const Entry* Find(std::string_view name) const;

  // The whole entry. max_bytes caps this entry (0: the limits' max_entry_bytes).
  // Throws Error: kEntryTooLarge, kTotalTooLarge, kUnreadableEntry, kFile.
  std::string Read(const Entry& entry, std::uint64_t max_bytes = 0);

  // The entry in chunks of at most 64 KiB, handed to sink in order; the caps
  // as for Read. Data already handed over before a failure was read from a
  // package that then failed: a caller that keeps it must treat the whole
  // entry as failed (for example by rolling back its transaction).
  void Stream(const Entry& entry, const std::function<void(std::string_view)>& sink, std::uint64_t max_bytes = 0);

  // Bytes inflated so far through this Reader, all entries together.
  std::uint64_t TotalRead() const;
  const Limits& limits() const;

  // Pull-style reading of one entry, for parsers that take a stream (see
  // EntryStream). Not for use alongside other reads of the same Reader.
  class Cursor {
   public:
    Cursor(Cursor&&) noexcept;
    Cursor& operator=(Cursor&&) noexcept;
    ~Cursor();
    // Up to n bytes into buf; 0 at the end of the entry. Throws Error like Read.
    std::size_t Read(char* buf, std::size_t n);

   private:
    friend class Reader;
    struct Impl;
    explicit Cursor(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
  };
  // Opens an entry for pulling; the caps as for Read. Throws kUnreadableEntry.
  Cursor Open(const Entry& entry, std::uint64_t max_bytes = 0);

 private:
  struct Impl;
  explicit Reader(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// One entry as a std::istream (for example for nlohmann::json::sax_parse of a
// large data.json). A zipfile::Error thrown while reading reaches the caller
// unchanged (the stream's exception mask includes badbit); at the end of the
// entry the stream reports end-of-file as usual.
class EntryStream : public std::istream {
 public:
  EntryStream(Reader& reader, const Entry& entry, std::uint64_t max_bytes = 0);
  ~EntryStream() override;

 private:
  class Buf : public std::streambuf {
   public:
    explicit Buf(Reader::Cursor cursor) : cursor_(std::move(cursor)) {}

   protected:
    int_type underflow() override;

   private:
    Reader::Cursor cursor_;
    char buf_[64 * 1024];
  };
  std::unique_ptr<Buf> buf_;
};

}  // namespace zipfile
