/*
 * Builds ZIP archives by hand: each entry is kept with its final payload and CRC, and Bytes() lays
 * out the local headers and data, then the central directory, then the end record. Options may put
 * false values into the headers, such as a wrong declared size, any method number or a damaged
 * local header. AddRepeated streams its text through deflate so that huge entries never exist
 * uncompressed in memory.
 */
#include "raw_zip.h"

#include <zlib.h>

#include <stdexcept>

namespace testsupport {

namespace {

// Writes little-endian, as ZIP fields are stored; bits above 16 are dropped.
void Put16(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>((v >> 8) & 0xff));
}
void Put32(std::string& out, std::uint32_t v) {
  Put16(out, v & 0xffff);
  Put16(out, v >> 16);
}

// Raw deflate (no zlib header) of the text produced by feed, chunk by chunk.
template <class Feed>
std::string Deflate(Feed feed) {
  z_stream zs{};
  // Window bits of -15 give raw deflate with no zlib header or trailer, which is the stream form
  // ZIP method 8 holds.
  if (deflateInit2(&zs, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
  std::string out;
  char buf[64 * 1024];
  auto pump = [&](const std::string& chunk, int flush) {
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(chunk.data()));
    zs.avail_in = static_cast<uInt>(chunk.size());
    // A completely filled buffer means deflate may have more output pending, so the loop runs
    // again until space is left over.
    do {
      zs.next_out = reinterpret_cast<Bytef*>(buf);
      zs.avail_out = sizeof buf;
      deflate(&zs, flush);
      out.append(buf, sizeof buf - zs.avail_out);
    } while (zs.avail_out == 0);
  };
  feed([&](const std::string& chunk) { pump(chunk, Z_NO_FLUSH); });
  // An empty chunk with Z_FINISH flushes what remains and ends the stream.
  pump(std::string(), Z_FINISH);
  deflateEnd(&zs);
  return out;
}

}  // namespace

void RawZip::Add(const std::string& name, const std::string& data, RawZipEntryOptions options) {
  Item it;
  it.name = name;
  it.size = data.size();
  // The CRC always covers the uncompressed data, whatever the method.
  it.crc = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), data.size()));
  // Any method other than 8 stores the data as it is, e.g. method 98 with "x" writes the single
  // byte x.
  it.payload = options.method == 8 ? Deflate([&](auto push) { push(data); }) : data;
  it.options = options;
  items_.push_back(std::move(it));
}

void RawZip::AddRepeated(const std::string& name, std::uint64_t size, char ch, RawZipEntryOptions options) {
  AddRepeated(name, size, std::string(1, ch), options);
}

void RawZip::AddRepeated(const std::string& name, std::uint64_t size, const std::string& unit,
                         RawZipEntryOptions options) {
  // An empty unit would make the block-building loop below run forever.
  if (unit.empty()) throw std::invalid_argument("AddRepeated: empty unit");
  Item it;
  it.name = name;
  it.size = size;
  std::string block;
  while (block.size() < (1u << 20)) block += unit;  // whole units, so that blocks follow one another
  // The CRC is computed piece by piece alongside deflate, so the full text is never held.
  uLong crc = crc32(0, nullptr, 0);
  it.payload = Deflate([&](auto push) {
    std::uint64_t left = size;
    while (left > 0) {
      const std::size_t n = left < block.size() ? static_cast<std::size_t>(left) : block.size();
      const std::string piece = n == block.size() ? block : block.substr(0, n);
      crc = crc32(crc, reinterpret_cast<const Bytef*>(piece.data()), piece.size());
      push(piece);
      left -= n;
    }
  });
  it.crc = static_cast<std::uint32_t>(crc);
  // The method is forced to 8 because the payload is always deflated.
  options.method = 8;
  it.options = options;
  items_.push_back(std::move(it));
}

std::string RawZip::Bytes() const {
  std::string out, central;
  for (const Item& it : items_) {
    const std::uint32_t offset = static_cast<std::uint32_t>(out.size());
    // The declared size replaces the true uncompressed size in both headers, while the compressed
    // size stays true.
    const std::uint32_t declared =
        it.options.declared_size ? *it.options.declared_size : static_cast<std::uint32_t>(it.size);
    auto header_tail = [&](std::string& h, bool local) {
      Put16(h, 20);  // version needed
      Put16(h, 0);   // flags
      Put16(h, it.options.method);
      Put16(h, 0);     // time
      Put16(h, 0x21);  // date
      Put32(h, it.crc);
      Put32(h, static_cast<std::uint32_t>(it.payload.size()));
      Put32(h, declared);
      // A damaged local header: its name length sends the reader into the data.
      Put16(h, static_cast<std::uint32_t>(it.name.size()) + (local && it.options.break_local_header ? 3 : 0));
      Put16(h, 0);  // extra length
    };
    // With break_local_header the first signature byte becomes 0x51, and the local header alone
    // gets a name length 3 too long.
    Put32(out, it.options.break_local_header ? 0x04034b51u : 0x04034b50u);
    header_tail(out, true);
    out += it.name;
    out += it.payload;

    // Central directory records are collected separately and appended only after all the local
    // entries.
    Put32(central, 0x02014b50u);
    Put16(central, 20);  // version made by
    header_tail(central, false);
    Put16(central, 0);  // comment length
    Put16(central, 0);  // disk
    Put16(central, 0);  // internal attributes
    Put32(central, 0);  // external attributes
    Put32(central, offset);
    central += it.name;
  }
  // The end record follows the central directory: disk numbers 0, the entry count twice, the
  // directory's size and offset, and an empty comment.
  const std::uint32_t cd_offset = static_cast<std::uint32_t>(out.size());
  out += central;
  Put32(out, 0x06054b50u);
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, static_cast<std::uint32_t>(items_.size()));
  Put16(out, static_cast<std::uint32_t>(items_.size()));
  Put32(out, static_cast<std::uint32_t>(central.size()));
  Put32(out, cd_offset);
  Put16(out, 0);
  return out;
}

}  // namespace testsupport
