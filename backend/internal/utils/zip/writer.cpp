/*
 * Writes a ZIP archive to a file in one forward pass. Each entry gets a local header whose CRC and
 * sizes are left zero, then its bytes are checksummed and deflated through one reused z_stream
 * into a 1 MiB output buffer. EndEntry writes the CRC and sizes back into that header, with pwrite
 * if the header is already in the file or by memcpy if it is still buffered. Each finished entry
 * leaves a CentralRecord, and Finish writes the central directory from them, flushes and closes.
 * Calls must follow StartEntry, any number of Feed, then EndEntry for each entry, never
 * overlapping, and Finish comes last; CheckOpen enforces this order.
 */
#include "internal/utils/zip/writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

namespace zipfile {

namespace {

constexpr std::uint32_t kLocalSig = 0x04034b50;
constexpr std::uint32_t kCentralSig = 0x02014b50;
constexpr std::uint32_t kEndSig = 0x06054b50;
constexpr std::uint32_t kEnd64Sig = 0x06064b50;
constexpr std::uint32_t kEnd64LocatorSig = 0x07064b50;
// Also the sentinel value: a 32-bit field holding it tells readers to take the real value from the
// ZIP64 extra field.
constexpr std::uint32_t kMax32 = 0xFFFFFFFFu;
constexpr std::uint16_t kMax16 = 0xFFFFu;
constexpr std::uint16_t kMethodDeflate = 8;
constexpr std::uint16_t kFlagUtf8 = 0x0800;
constexpr std::uint16_t kVersion20 = 20;
constexpr std::uint16_t kVersion45 = 45;        // ZIP64
constexpr std::uint16_t kMadeByUnix = 0x0300;   // host system 3 (Unix) in the high byte
constexpr std::uint32_t kFileMode = 0100644u;   // regular file, rw-r--r--
constexpr std::size_t kBufferBytes = 1 << 20;   // output gathered before a write
constexpr std::size_t kChunkBytes = 256 << 10;  // input read and deflated at a time
// Shrinks judges an entry by at most this many leading bytes.
constexpr std::size_t kProbeBytes = 64 << 10;   // what decides whether an entry shrinks

// ZIP fields are little-endian whatever the host's byte order.
void Le16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}
void Le32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void Le64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Always throws; strerror text is appended only when an errno value is passed.
[[noreturn]] void Fail(const std::string& what, int err = 0) {
  std::string msg = "gagal menulis arsip zip: " + what;
  if (err != 0) msg += " (" + std::string(std::strerror(err)) + ")";
  throw WriteError(msg);
}

// Any byte of 0x80 or more makes the name non-ASCII, and StartEntry then sets the UTF-8 flag.
bool IsAscii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
}

// Whether deflating these first bytes of an entry gains anything worth the time.
bool Shrinks(std::string_view head) {
  // Below 512 bytes a probe costs more than it could save, so the entry keeps the writer's level.
  if (head.size() < 512) return true;
  head = head.substr(0, kProbeBytes);
  uLongf out_len = compressBound(static_cast<uLong>(head.size()));
  std::vector<Bytef> out(out_len);
  if (compress2(out.data(), &out_len, reinterpret_cast<const Bytef*>(head.data()), static_cast<uLong>(head.size()),
                1) != Z_OK) {
    return true;
  }
  // A probe at level 1 must reach under 97 %: 65,536 bytes compressing to 64,000 does not (the bar
  // is 63,569), so the entry goes in as stored blocks at level 0.
  return static_cast<double>(out_len) < 0.97 * static_cast<double>(head.size());
}

// An entry of this many bytes may need the ZIP64 sizes (stored blocks add a
// little to incompressible data).
bool MayPass4GiB(std::uint64_t size) { return size >= kMax32 - (size / 256) - (1u << 20); }

// Everything the central directory needs for one entry, gathered while the entry is written;
// local_zip64 remembers that the local header carried the ZIP64 extra.
struct CentralRecord {
  std::string name;
  std::uint16_t flags = 0;
  std::uint16_t dos_date = 0;
  std::uint16_t dos_time = 0;
  std::uint32_t crc = 0;
  std::uint64_t compressed = 0;
  std::uint64_t uncompressed = 0;
  std::uint64_t offset = 0;
  bool local_zip64 = false;
};

}  // namespace

struct Writer::Impl {
  int fd = -1;
  int level = 6;
  // written minus flushed always equals buf.size(); Patch depends on this to find where a position
  // lies.
  std::uint64_t written = 0;  // bytes of the archive so far (flushed and buffered)
  std::uint64_t flushed = 0;  // of which in the file
  std::string buf;
  std::vector<CentralRecord> central;

  bool in_entry = false;
  bool finished = false;
  CentralRecord cur;
  // Decides at EndEntry whether sizes of 4 GiB or more are allowed.
  bool cur_large = false;
  z_stream z{};
  bool z_live = false;
  // The level the live stream is set to, so deflateParams runs only when an entry's level differs.
  int z_level = -1;
  std::vector<Bytef> zout = std::vector<Bytef>(kChunkBytes);

  // Buffered bytes are not flushed here, so a Writer dropped before Finish leaves a truncated
  // file.
  ~Impl() {
    if (z_live) deflateEnd(&z);
    if (fd >= 0) ::close(fd);
  }

  void Put(std::string_view bytes) {
    buf.append(bytes);
    written += bytes.size();
    // The buffer may briefly pass 1 MiB by one append; the constructor reserves 1 MiB plus a chunk
    // for this.
    if (buf.size() >= kBufferBytes) Flush();
  }

  // Short writes loop and EINTR retries; flushed grows only once the whole buffer is in the file.
  void Flush() {
    std::size_t at = 0;
    while (at < buf.size()) {
      const ssize_t n = ::write(fd, buf.data() + at, buf.size() - at);
      if (n < 0) {
        if (errno == EINTR) continue;
        Fail("tidak dapat menulis file", errno);
      }
      at += static_cast<std::size_t>(n);
    }
    flushed += buf.size();
    buf.clear();
  }

  // Overwrites bytes already written at archive position pos.
  void Patch(std::uint64_t pos, std::string_view bytes) {
    // The file starts at archive position 0 (opened with O_TRUNC), so positions are file offsets.
    // With flushed 1,048,600, pos 1,048,590 and 12 bytes, 10 go through pwrite, which leaves the
    // file offset alone, and 2 are copied to buf[0].
    while (!bytes.empty() && pos < flushed) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), flushed - pos));
      const ssize_t w = ::pwrite(fd, bytes.data(), n, static_cast<off_t>(pos));
      if (w < 0) {
        if (errno == EINTR) continue;
        Fail("tidak dapat menulis file", errno);
      }
      pos += static_cast<std::uint64_t>(w);
      bytes.remove_prefix(static_cast<std::size_t>(w));
    }
    if (!bytes.empty()) std::memcpy(buf.data() + (pos - flushed), bytes.data(), bytes.size());
  }

  void CheckOpen() const {
    if (fd < 0 || finished) throw WriteError("gagal menulis arsip zip: arsip sudah ditutup");
    if (in_entry) throw WriteError("gagal menulis arsip zip: entri sebelumnya belum selesai");
  }

  void StartEntry(std::string_view name, const EntryOptions& opts, int entry_level, bool large) {
    CheckOpen();
    // The name length has to fit the 16-bit length field.
    if (name.empty() || name.size() > kMax16) Fail("nama entri tidak valid");
    cur = CentralRecord{};
    cur.name = std::string(name);
    cur.flags = IsAscii(name) ? 0 : kFlagUtf8;
    cur.dos_date = opts.dos_date;
    cur.dos_time = opts.dos_time;
    // Where this local header starts; EndEntry patches relative to it.
    cur.offset = written;
    cur.local_zip64 = large;
    cur_large = large;
    // crc32 with a null buffer returns the initial CRC value.
    cur.crc = static_cast<std::uint32_t>(crc32(0, nullptr, 0));

    std::string h;
    Le32(h, kLocalSig);
    Le16(h, large ? kVersion45 : kVersion20);
    Le16(h, cur.flags);
    Le16(h, kMethodDeflate);
    Le16(h, cur.dos_time);
    Le16(h, cur.dos_date);
    Le32(h, 0);                   // crc, written back at the end
    Le32(h, large ? kMax32 : 0);  // compressed size
    Le32(h, large ? kMax32 : 0);  // uncompressed size
    Le16(h, static_cast<std::uint16_t>(name.size()));
    // 20 is the 4-byte tag and size plus two 64-bit sizes; those stay zero until EndEntry.
    Le16(h, large ? 20 : 0);
    h.append(name);
    if (large) {
      Le16(h, 0x0001);
      Le16(h, 16);
      Le64(h, 0);
      Le64(h, 0);
    }
    Put(h);

    // One deflate stream serves every entry: reset, and set to this entry's level.
    entry_level = std::clamp(entry_level, 0, 9);
    if (!z_live) {
      z = z_stream{};
      // Negative window bits give raw deflate with no zlib header or trailer, as ZIP entries hold.
      if (deflateInit2(&z, entry_level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        Fail("zlib tidak dapat dimulai");
      }
      z_live = true;
      z_level = entry_level;
    } else if (deflateReset(&z) != Z_OK) {
      Fail("zlib tidak dapat dimulai");
    }
    // Applied after the reset and before any input, so the new level covers the entry from its
    // first byte.
    if (entry_level != z_level) {
      if (deflateParams(&z, entry_level, Z_DEFAULT_STRATEGY) != Z_OK) Fail("zlib tidak dapat dimulai");
      z_level = entry_level;
    }
    in_entry = true;
  }

  // With Z_NO_FLUSH this returns once all input is consumed and the output buffer was not filled,
  // so nothing is pending; with Z_FINISH it loops until Z_STREAM_END.
  void Deflate(std::string_view data, int flush) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    for (;;) {
      z.next_out = zout.data();
      z.avail_out = static_cast<uInt>(zout.size());
      const int rc = deflate(&z, flush);
      if (rc == Z_STREAM_ERROR) Fail("kompresi gagal");
      const std::size_t produced = zout.size() - z.avail_out;
      if (produced > 0) {
        Put(std::string_view(reinterpret_cast<const char*>(zout.data()), produced));
        cur.compressed += produced;
      }
      if (flush == Z_FINISH) {
        if (rc == Z_STREAM_END) return;
      } else if (z.avail_in == 0 && z.avail_out != 0) {
        return;
      }
    }
  }

  void Feed(std::string_view data) {
    if (!in_entry) Fail("tidak ada entri yang sedang ditulis");
    // zlib counts in 32-bit lengths.
    constexpr std::size_t kStep = 1u << 30;
    while (!data.empty()) {
      const std::string_view part = data.substr(0, kStep);
      cur.crc = static_cast<std::uint32_t>(
          crc32(cur.crc, reinterpret_cast<const Bytef*>(part.data()), static_cast<uInt>(part.size())));
      cur.uncompressed += part.size();
      Deflate(part, Z_NO_FLUSH);
      data.remove_prefix(part.size());
    }
  }

  void EndEntry() {
    if (!in_entry) Fail("tidak ada entri yang sedang ditulis");
    Deflate({}, Z_FINISH);
    in_entry = false;
    // Equality counts as too big because 0xFFFFFFFF is the ZIP64 sentinel. The header was written
    // without ZIP64 room, so the entry cannot be saved.
    const bool too_big = cur.compressed >= kMax32 || cur.uncompressed >= kMax32;
    if (too_big && !cur_large) Fail("entri " + cur.name + " melebihi 4 GB");

    std::string crc_sizes;
    Le32(crc_sizes, cur.crc);
    if (cur_large) {
      Le32(crc_sizes, kMax32);
      Le32(crc_sizes, kMax32);
    } else {
      Le32(crc_sizes, static_cast<std::uint32_t>(cur.compressed));
      Le32(crc_sizes, static_cast<std::uint32_t>(cur.uncompressed));
    }
    // CRC, compressed and uncompressed size sit together 14 bytes into the local header.
    Patch(cur.offset + 14, crc_sizes);
    if (cur_large) {
      std::string sizes;
      Le64(sizes, cur.uncompressed);
      Le64(sizes, cur.compressed);
      // 30 fixed header bytes, the name, then the 4-byte extra tag and size lead to the two 64-bit
      // sizes.
      Patch(cur.offset + 30 + cur.name.size() + 4, sizes);
    }
    central.push_back(std::move(cur));
  }

  // The extra field holds only the values whose 32-bit slot carries the sentinel, in the order
  // uncompressed, compressed, offset.
  void WriteCentral() {
    const std::uint64_t cd_start = written;
    for (const auto& e : central) {
      std::string extra;
      const bool big_u = e.uncompressed >= kMax32;
      const bool big_c = e.compressed >= kMax32;
      const bool big_o = e.offset >= kMax32;
      if (big_u) Le64(extra, e.uncompressed);
      if (big_c) Le64(extra, e.compressed);
      if (big_o) Le64(extra, e.offset);
      std::string h;
      Le32(h, kCentralSig);
      const bool zip64 = !extra.empty() || e.local_zip64;
      Le16(h, static_cast<std::uint16_t>(kMadeByUnix | (zip64 ? kVersion45 : kVersion20)));
      Le16(h, zip64 ? kVersion45 : kVersion20);
      Le16(h, e.flags);
      Le16(h, kMethodDeflate);
      Le16(h, e.dos_time);
      Le16(h, e.dos_date);
      Le32(h, e.crc);
      Le32(h, big_c ? kMax32 : static_cast<std::uint32_t>(e.compressed));
      Le32(h, big_u ? kMax32 : static_cast<std::uint32_t>(e.uncompressed));
      Le16(h, static_cast<std::uint16_t>(e.name.size()));
      Le16(h, static_cast<std::uint16_t>(extra.empty() ? 0 : extra.size() + 4));
      Le16(h, 0);  // comment
      Le16(h, 0);  // disk
      Le16(h, 0);  // internal attributes
      // Unix mode in the high 16 bits of the external attributes, which the made-by host Unix
      // tells readers to apply.
      Le32(h, kFileMode << 16);
      Le32(h, big_o ? kMax32 : static_cast<std::uint32_t>(e.offset));
      h.append(e.name);
      if (!extra.empty()) {
        Le16(h, 0x0001);
        Le16(h, static_cast<std::uint16_t>(extra.size()));
        h.append(extra);
      }
      Put(h);
    }
    const std::uint64_t cd_size = written - cd_start;
    const std::uint64_t count = central.size();
    // 0xFFFF and 0xFFFFFFFF are sentinels in the end record, so reaching them needs ZIP64.
    const bool zip64 = count >= kMax16 || cd_size >= kMax32 || cd_start >= kMax32;
    if (zip64) {
      const std::uint64_t end64_at = written;
      std::string e;
      Le32(e, kEnd64Sig);
      // 56-byte record minus the signature and this size field.
      Le64(e, 44);  // size of the rest of this record
      Le16(e, kMadeByUnix | kVersion45);
      Le16(e, kVersion45);
      Le32(e, 0);
      Le32(e, 0);
      Le64(e, count);
      Le64(e, count);
      Le64(e, cd_size);
      Le64(e, cd_start);
      // The locator points at the ZIP64 end record's offset; disk 0 of 1 disk.
      Le32(e, kEnd64LocatorSig);
      Le32(e, 0);
      Le64(e, end64_at);
      Le32(e, 1);
      Put(e);
    }
    std::string e;
    Le32(e, kEndSig);
    Le16(e, 0);
    Le16(e, 0);
    Le16(e, zip64 ? kMax16 : static_cast<std::uint16_t>(count));
    Le16(e, zip64 ? kMax16 : static_cast<std::uint16_t>(count));
    Le32(e, zip64 ? kMax32 : static_cast<std::uint32_t>(cd_size));
    Le32(e, zip64 ? kMax32 : static_cast<std::uint32_t>(cd_start));
    Le16(e, 0);
    Put(e);
  }
};

Writer::Writer(const std::filesystem::path& path, int level) : impl_(std::make_unique<Impl>()) {
  impl_->level = std::clamp(level, 0, 9);
  impl_->buf.reserve(kBufferBytes + kChunkBytes);
  // Mode 0600 applies only when the file is created.
  impl_->fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (impl_->fd < 0) Fail("tidak dapat membuat file " + path.filename().string(), errno);
}

Writer::~Writer() = default;

void Writer::AddBytes(std::string_view name, std::string_view data, const EntryOptions& opts) {
  const int level = Shrinks(data) ? impl_->level : 0;
  // A size near 4 GiB forces the ZIP64 header so EndEntry cannot fail on size.
  impl_->StartEntry(name, opts, level, opts.large || MayPass4GiB(data.size()));
  impl_->Feed(data);
  impl_->EndEntry();
}

void Writer::AddFile(std::string_view name, const std::filesystem::path& file, const EntryOptions& opts) {
  // Checked before opening the file, so misuse throws without touching the source.
  impl_->CheckOpen();
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) Fail("tidak dapat membuka " + file.filename().string(), errno);
  // Closes the source on every path, including a throw from Fail.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) Fail("tidak dapat membaca " + file.filename().string(), errno);
  if (!S_ISREG(st.st_mode)) Fail(file.filename().string() + " bukan file biasa");
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

  std::vector<char> chunk(kChunkBytes);
  auto read_some = [&]() -> std::size_t {
    for (;;) {
      const ssize_t n = ::read(fd, chunk.data(), chunk.size());
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) Fail("tidak dapat membaca " + file.filename().string(), errno);
    }
  };
  // The first chunk (up to 256 KiB) decides the level before the header exists, then is fed like
  // the rest.
  std::size_t n = read_some();
  const std::string_view head(chunk.data(), n);
  const int level = Shrinks(head) ? impl_->level : 0;
  impl_->StartEntry(name, opts, level, opts.large || MayPass4GiB(static_cast<std::uint64_t>(st.st_size)));
  while (n > 0) {
    impl_->Feed(std::string_view(chunk.data(), n));
    n = read_some();
  }
  impl_->EndEntry();
}

void Writer::Begin(std::string_view name, const EntryOptions& opts) {
  // Data is not known yet, so the writer's level is used without a probe.
  impl_->StartEntry(name, opts, impl_->level, opts.large);
}

void Writer::Write(std::string_view chunk) { impl_->Feed(chunk); }

void Writer::End() { impl_->EndEntry(); }

void Writer::Finish() {
  impl_->CheckOpen();
  impl_->WriteCentral();
  impl_->Flush();
  const int fd = impl_->fd;
  // The Writer counts as closed before close returns, so a failed close still leaves it closed and
  // the destructor does not close the descriptor again.
  impl_->fd = -1;
  impl_->finished = true;
  if (::close(fd) != 0) Fail("tidak dapat menutup file", errno);
}

std::size_t Writer::entries() const { return impl_->central.size(); }

std::uint64_t Writer::size() const { return impl_->written; }

}  // namespace zipfile
