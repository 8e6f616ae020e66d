// The bounded ZIP reader on libzip. libzip parses the central directory and
// inflates; everything that must not be trusted (names, sizes, counts) is
// checked here.

#include "internal/utils/zip/reader.h"

#include <zip.h>

#include <algorithm>
#include <cstring>
#include <unordered_map>

namespace zipfile {

namespace {

// Read size for each libzip call: a stack buffer in Read and a heap buffer in Stream.
constexpr std::size_t kChunk = 64 * 1024;
// The longest entry name IsSafeEntryName accepts.
constexpr std::size_t kMaxNameBytes = 1024;

// A name fit for a sentence: control characters shown as "?", at most 120 bytes.
std::string Printable(std::string_view name) {
  std::string out;
  // At most 120 bytes are copied; control bytes and DEL become "?".
  for (char ch : name.substr(0, 120)) {
    const auto u = static_cast<unsigned char>(ch);
    out.push_back(u < 0x20 || u == 0x7f ? '?' : ch);
  }
  if (name.size() > 120) out += "...";
  return out;
}

Error NotZip() { return Error(ErrorKind::kNotZip, "berkas bukan arsip ZIP yang valid"); }

// Carries cap 0 and the raw name; only the message uses the printable form.
Error Unreadable(const std::string& name) {
  return Error(ErrorKind::kUnreadableEntry,
               "berkas \"" + Printable(name) +
                   "\" di dalam arsip tidak dapat dibaca (metode kompresi tidak didukung atau data rusak)",
               0, name);
}

// The cap goes into the Error so callers can report the limit that was crossed.
Error EntryTooLarge(const std::string& name, std::uint64_t cap) {
  return Error(ErrorKind::kEntryTooLarge,
               "isi berkas \"" + Printable(name) + "\" di dalam arsip melebihi batas " + FormatBytes(cap), cap, name);
}

// name is the entry being read when the archive-wide total was crossed.
Error TotalTooLarge(const std::string& name, std::uint64_t cap) {
  return Error(ErrorKind::kTotalTooLarge, "total isi arsip melebihi batas " + FormatBytes(cap), cap, name);
}

}  // namespace

std::string FormatBytes(std::uint64_t bytes) {
  // An exact multiple gives whole megabytes: 5 * kMiB gives "5 MB".
  if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MB";
  if (bytes >= kMiB) {
    // One decimal, rounded down, so the sentence never claims more than the cap.
    const std::uint64_t tenths = bytes * 10 / kMiB;
    return std::to_string(tenths / 10) + "," + std::to_string(tenths % 10) + " MB";
  }
  if (bytes >= 1024) return std::to_string(bytes / 1024) + " KB";
  return std::to_string(bytes) + " byte";
}

// Refuses empty or over-long names, absolute names, control characters, backslashes and colons.
// Then every segment is checked: "docs/" passes, while "/", "a//b" and "a/../b" fail.
bool IsSafeEntryName(std::string_view name) {
  if (name.empty() || name.size() > kMaxNameBytes) return false;
  if (name.front() == '/') return false;
  for (char ch : name) {
    const auto u = static_cast<unsigned char>(ch);
    if (u < 0x20 || u == 0x7f || ch == '\\' || ch == ':') return false;
  }
  // Segments: none empty, none "." or ".."; a folder's one trailing "/" is allowed.
  std::string_view rest = name;
  // Only one trailing slash is dropped, so "a//" becomes "a/", whose empty last segment is
  // refused.
  if (rest.back() == '/') rest.remove_suffix(1);
  if (rest.empty()) return false;
  for (;;) {
    const std::size_t slash = rest.find('/');
    const std::string_view seg = rest.substr(0, slash);
    if (seg.empty() || seg == "." || seg == "..") return false;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return true;
}

namespace {

// The name without "." segments: "./data.json" is "data.json", as archivers
// that prefix the folder they ran in write it. ".." and empty segments stay
// for the name check to refuse.
std::string WithoutDotSegments(std::string name) {
  const std::string_view n = name;
  // Names with no "." segment are returned unchanged.
  if (n != "." && !n.starts_with("./") && n.find("/./") == std::string_view::npos && !n.ends_with("/.")) return name;
  std::string out;
  std::size_t pos = 0;
  // Tracing "./a/./b" keeps "a" and "b" and gives "a/b". "a/." gives "a/", which Load then treats
  // as a folder. "./" gives "", which Load skips.
  for (;;) {
    const std::size_t slash = n.find('/', pos);
    const std::string_view seg = n.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
    if (seg != ".") {
      out.append(seg);
      if (slash != std::string_view::npos) out.push_back('/');
    }
    if (slash == std::string_view::npos) break;
    pos = slash + 1;
  }
  return out;
}

}  // namespace

// by_name keys are views into entries' strings. entries is fixed once Load returns, and a moved
// Reader keeps the same Impl, so the views stay valid.
struct Reader::Impl {
  zip_t* zip = nullptr;
  Limits limits;
  std::vector<Entry> entries;
  // With duplicate names the later entry wins.
  std::unordered_map<std::string_view, std::size_t> by_name;  // name -> last index into entries
  // The bytes handed out by all cursors of this reader, checked against max_total_bytes.
  std::uint64_t total = 0;

  ~Impl() {
    // zip_discard closes the archive without writing anything back.
    if (zip != nullptr) zip_discard(zip);
  }

  // Lists the entries and applies the count and name checks.
  void Load() {
    // A negative count means libzip could not read the directory.
    const zip_int64_t count = zip_get_num_entries(zip, 0);
    if (count < 0) throw NotZip();
    // Checked before reserve, so a directory that claims a huge count causes no allocation.
    if (static_cast<std::uint64_t>(count) > limits.max_entries) {
      throw Error(ErrorKind::kTooManyEntries,
                  "arsip berisi lebih dari " + std::to_string(limits.max_entries) + " berkas", limits.max_entries);
    }
    entries.reserve(static_cast<std::size_t>(count));
    for (zip_int64_t i = 0; i < count; ++i) {
      zip_stat_t st;
      zip_stat_init(&st);
      // ZIP_FL_ENC_GUESS lets libzip guess each name's encoding. A missing name counts as a
      // damaged archive.
      if (zip_stat_index(zip, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS, &st) != 0 ||
          (st.valid & ZIP_STAT_NAME) == 0 || st.name == nullptr) {
        throw NotZip();
      }
      std::string name = st.name;
      // Replacing happens before dot removal and the name check. Without the option, a backslash
      // makes IsSafeEntryName refuse the name.
      if (limits.backslash_as_slash) std::replace(name.begin(), name.end(), '\\', '/');
      name = WithoutDotSegments(std::move(name));
      if (name.empty()) continue;  // the folder "./" itself
      if (!IsSafeEntryName(name)) {
        // With skip_bad_names the entry is left out of Entries and Find, with no error.
        if (limits.skip_bad_names) continue;
        throw Error(ErrorKind::kBadEntryName, "arsip berisi nama berkas yang tidak aman: \"" + Printable(name) + "\"",
                    0, name);
      }
      Entry e;
      e.index = static_cast<std::uint64_t>(i);
      // After normalisation, a trailing slash marks a folder.
      e.is_dir = name.back() == '/';
      // A size the directory does not give is recorded as 0, and Cursor::Read compares the
      // inflated length against it.
      e.declared_size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
      e.compressed_size = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
      e.name = std::move(name);
      entries.push_back(std::move(e));
    }
    // Built only after every push_back, because growing entries moves the strings, and short
    // strings stored inline would leave earlier views dangling.
    for (std::size_t i = 0; i < entries.size(); ++i) by_name[entries[i].name] = i;
  }
};

struct Reader::Cursor::Impl {
  // Points into the Reader's Impl, so a cursor must not outlive its Reader.
  Reader::Impl* owner = nullptr;
  zip_file_t* file = nullptr;
  std::string name;
  std::uint64_t cap = 0;
  // count is this entry's bytes handed out so far; declared is the length the directory gives.
  std::uint64_t count = 0;
  std::uint64_t declared = 0;
  bool done = false;

  ~Impl() {
    // A folder cursor has no file, so there is nothing to close.
    if (file != nullptr) zip_fclose(file);
  }
};

Reader::Reader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Reader::Reader(Reader&&) noexcept = default;
Reader& Reader::operator=(Reader&&) noexcept = default;
Reader::~Reader() = default;

Reader Reader::OpenFile(const std::filesystem::path& path, const Limits& limits) {
  int code = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (z == nullptr) {
    // Open, missing-file, read and memory failures are file errors; any other code means the bytes
    // are not a zip.
    if (code == ZIP_ER_OPEN || code == ZIP_ER_NOENT || code == ZIP_ER_READ || code == ZIP_ER_MEMORY) {
      throw Error(ErrorKind::kFile, "berkas arsip tidak dapat dibuka");
    }
    throw NotZip();
  }
  auto impl = std::make_unique<Impl>();
  impl->zip = z;
  impl->limits = limits;
  impl->Load();
  return Reader(std::move(impl));
}

Reader Reader::OpenMemory(std::string_view bytes, const Limits& limits) {
  // libzip takes an empty buffer for an empty archive; an empty upload is no archive.
  if (bytes.size() < 22) throw NotZip();
  zip_error_t err;
  zip_error_init(&err);
  // The last flag of 0 means libzip neither copies nor frees the buffer, so bytes must stay alive
  // as long as the Reader.
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  if (src == nullptr) {
    zip_error_fini(&err);
    throw NotZip();
  }
  zip_t* z = zip_open_from_source(src, ZIP_RDONLY, &err);
  zip_error_fini(&err);
  if (z == nullptr) {
    // A source that failed to open is still the caller's to free; on success it belongs to z.
    zip_source_free(src);
    throw NotZip();
  }
  auto impl = std::make_unique<Impl>();
  impl->zip = z;
  impl->limits = limits;
  impl->Load();
  return Reader(std::move(impl));
}

const std::vector<Entry>& Reader::Entries() const { return impl_->entries; }

// Matches the normalised name exactly, so "./a.json" in the archive is found as "a.json".
const Entry* Reader::Find(std::string_view name) const {
  auto it = impl_->by_name.find(name);
  return it == impl_->by_name.end() ? nullptr : &impl_->entries[it->second];
}

std::uint64_t Reader::TotalRead() const { return impl_->total; }
const Limits& Reader::limits() const { return impl_->limits; }

Reader::Cursor::Cursor(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Reader::Cursor::Cursor(Cursor&&) noexcept = default;
Reader::Cursor& Reader::Cursor::operator=(Cursor&&) noexcept = default;
Reader::Cursor::~Cursor() = default;

// A max_bytes of 0 selects limits.max_entry_bytes.
Reader::Cursor Reader::Open(const Entry& entry, std::uint64_t max_bytes) {
  auto c = std::make_unique<Cursor::Impl>();
  c->owner = impl_.get();
  c->name = entry.name;
  c->cap = max_bytes == 0 ? impl_->limits.max_entry_bytes : max_bytes;
  c->declared = entry.declared_size;
  // A folder cursor is created already done and never calls libzip.
  if (entry.is_dir) {
    c->done = true;  // a folder has no content
    return Cursor(std::move(c));
  }
  c->file = zip_fopen_index(impl_->zip, entry.index, 0);
  if (c->file == nullptr) throw Unreadable(entry.name);
  return Cursor(std::move(c));
}

std::size_t Reader::Cursor::Read(char* buf, std::size_t n) {
  Impl& c = *impl_;
  // Once a cursor is done it returns 0 on every later call, so each throw below also sets done.
  if (c.done || n == 0) return 0;
  const zip_int64_t got = zip_fread(c.file, buf, n);
  if (got < 0) {
    c.done = true;
    throw Unreadable(c.name);
  }
  if (got == 0) {
    c.done = true;
    // libzip checks the checksum; a length that differs from the directory's is damage too.
    if (c.count != c.declared) throw Unreadable(c.name);
    return 0;
  }
  const auto u = static_cast<std::uint64_t>(got);
  // Counted before the bytes are handed over, so no caller ever holds more than the cap.
  if (c.count + u > c.cap) {
    c.done = true;
    throw EntryTooLarge(c.name, c.cap);
  }
  // Checked after the entry's own cap, against the total shared by all cursors of the reader.
  if (c.owner->total + u > c.owner->limits.max_total_bytes) {
    c.done = true;
    throw TotalTooLarge(c.name, c.owner->limits.max_total_bytes);
  }
  // Both counters grow only after both checks pass.
  c.count += u;
  c.owner->total += u;
  return static_cast<std::size_t>(got);
}

std::string Reader::Read(const Entry& entry, std::uint64_t max_bytes) {
  Cursor cur = Open(entry, max_bytes);
  // Taken from the cursor, so a max_bytes of 0 has already become the default cap.
  const std::uint64_t cap = cur.impl_->cap;
  std::string out;
  // The declared size is only a hint for the first allocation, never above the cap.
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(entry.declared_size, cap)));
  // A 64 KiB stack buffer for each call.
  char buf[kChunk];
  for (;;) {
    const std::size_t n = cur.Read(buf, sizeof buf);
    if (n == 0) break;
    out.append(buf, n);
  }
  return out;
}

// Each view is valid only during its sink call. A StopReading from the sink becomes a kStopped
// Error, and any other exception passes through unchanged.
void Reader::Stream(const Entry& entry, const std::function<void(std::string_view)>& sink, std::uint64_t max_bytes) {
  Cursor cur = Open(entry, max_bytes);
  std::unique_ptr<char[]> buf(new char[kChunk]);
  for (;;) {
    const std::size_t n = cur.Read(buf.get(), kChunk);
    if (n == 0) break;
    try {
      sink(std::string_view(buf.get(), n));
    } catch (const StopReading&) {
      throw Error(ErrorKind::kStopped, "pembacaan arsip dihentikan", 0, entry.name);
    }
  }
}

EntryStream::EntryStream(Reader& reader, const Entry& entry, std::uint64_t max_bytes)
    : std::istream(nullptr), buf_(std::make_unique<Buf>(reader.Open(entry, max_bytes))) {
  init(buf_.get());
  // Errors thrown by the cursor inside underflow set badbit. With badbit in the exception mask,
  // the stream rethrows the original Error instead of only failing.
  exceptions(std::ios::badbit);
}

EntryStream::~EntryStream() = default;

EntryStream::Buf::int_type EntryStream::Buf::underflow() {
  // Refills only when the get area is used up. A cursor result of 0 (the end, or a cursor already
  // done) reports eof.
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  const std::size_t n = cursor_.Read(buf_, sizeof buf_);
  if (n == 0) return traits_type::eof();
  setg(buf_, buf_, buf_ + n);
  return traits_type::to_int_type(*gptr());
}

}  // namespace zipfile
