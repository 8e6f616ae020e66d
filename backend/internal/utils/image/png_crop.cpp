/*
 * Crops a PNG by a fraction taken off each edge, for 8-bit, non-interlaced pictures of any colour
 * type. Parse collects the header, the palette and transparency chunks, and the joined image data.
 * CropPng inflates that data, undoes each row's filter and copies the kept window. It then writes
 * a new PNG with the new size, the kept chunks and one deflated IDAT, dropping every other chunk.
 * PngCroppable runs the header checks alone.
 */
#include "internal/utils/image/png_crop.h"

#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace image {

namespace {

constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);
// Larger pictures are left uncropped: a crop holds the whole picture unpacked.
constexpr std::uint64_t kMaxPixelBytes = 256ull << 20;

// Reads a big-endian 32-bit number; callers make sure four bytes follow at.
std::uint32_t Be32(std::string_view s, std::size_t at) {
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(s[at])) << 24) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 1])) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 2])) << 8) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 3]));
}

void PutBe32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
}

// A chunk is its data length, its type, its data, and a CRC-32 over type and data together.
void PutChunk(std::string& out, std::string_view type, std::string_view data) {
  PutBe32(out, static_cast<std::uint32_t>(data.size()));
  std::string body(type);
  body.append(data);
  out += body;
  PutBe32(out, static_cast<std::uint32_t>(
                   crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

struct Png {
  std::uint32_t width = 0, height = 0;
  int channels = 0;                                       // bytes per pixel
  std::string header;                                     // IHDR data
  std::vector<std::pair<std::string, std::string>> keep;  // PLTE, tRNS
  std::string data;                                       // IDAT, joined
};

// The chunks of a PNG whose header CropPng takes; false otherwise.
bool Parse(std::string_view s, Png& p, bool header_only) {
  // 8 + 25 is the signature plus the smallest IHDR chunk: 12 bytes of framing and 13 of data.
  if (s.size() < 8 + 25 || s.substr(0, 8) != kSignature) return false;
  std::size_t at = 8;
  while (at + 12 <= s.size()) {
    const std::uint32_t len = Be32(s, at);
    // Written as a subtraction so a huge length cannot overflow; the loop condition keeps the
    // subtraction from going below zero.
    if (len > s.size() - at - 12) return false;
    const std::string_view type = s.substr(at + 4, 4), data = s.substr(at + 8, len);
    if (type == "IHDR") {
      if (len != 13) return false;
      p.width = Be32(data, 0);
      p.height = Be32(data, 4);
      const int depth = static_cast<unsigned char>(data[8]), color = static_cast<unsigned char>(data[9]);
      const int interlace = static_cast<unsigned char>(data[12]);
      // Bytes per pixel by PNG colour type: grey 1, RGB 3, palette index 1, grey with alpha 2,
      // RGBA 4; types 1 and 5 do not exist.
      static const int kChannels[] = {1, 0, 3, 1, 2, 0, 4};
      if (depth != 8 || color > 6 || kChannels[color] == 0 || interlace != 0 || data[10] != 0 || data[11] != 0) {
        return false;
      }
      if (p.width == 0 || p.height == 0 ||
          static_cast<std::uint64_t>(p.width) * p.height * kChannels[color] > kMaxPixelBytes) {
        return false;
      }
      p.channels = kChannels[color];
      p.header = std::string(data);
      if (header_only) return true;
    } else if (type == "PLTE" || type == "tRNS") {
      p.keep.emplace_back(std::string(type), std::string(data));
    } else if (type == "IDAT") {
      p.data.append(data);
    } else if (type == "IEND") {
      break;
    }
    at += 12 + len;
  }
  // With header_only the return at the IHDR is the only success; a stream without an IHDR leaves
  // channels at 0.
  return p.channels > 0 && !header_only;
}

int Paeth(int a, int b, int c) {
  // The neighbour nearest to a + b - c wins, with ties going to a first, then to b.
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

}  // namespace

bool PngCroppable(std::string_view png) {
  Png p;
  return Parse(png, p, true);
}

std::optional<std::string> CropPng(std::string_view png, double left, double top, double right, double bottom) {
  Png p;
  if (!Parse(png, p, false)) return std::nullopt;
  const std::size_t stride = static_cast<std::size_t>(p.width) * p.channels;
  // Each unpacked row starts with its filter byte, hence stride + 1.
  std::string raw((stride + 1) * p.height, '\0');
  uLongf raw_size = raw.size();
  if (uncompress(reinterpret_cast<Bytef*>(raw.data()), &raw_size, reinterpret_cast<const Bytef*>(p.data.data()),
                 p.data.size()) != Z_OK ||
      raw_size != raw.size()) {
    return std::nullopt;
  }
  // Undo each row's filter in place.
  for (std::size_t y = 0; y < p.height; ++y) {
    unsigned char* row = reinterpret_cast<unsigned char*>(raw.data()) + y * (stride + 1);
    const unsigned char* prev = y > 0 ? row - (stride + 1) : nullptr;
    const int filter = row[0];
    for (std::size_t x = 1; x <= stride; ++x) {
      // a is the same channel one pixel to the left, b is the byte above, and c is the byte
      // above-left. Both are already unfiltered, since rows and bytes run in order. Indices start
      // at 1 because of the filter byte.
      const int a = x > static_cast<std::size_t>(p.channels) ? row[x - p.channels] : 0;
      const int b = prev != nullptr ? prev[x] : 0;
      const int c = prev != nullptr && x > static_cast<std::size_t>(p.channels) ? prev[x - p.channels] : 0;
      int add = 0;
      switch (filter) {
        case 0:
          break;
        case 1:
          add = a;
          break;
        case 2:
          add = b;
          break;
        case 3:
          add = (a + b) / 2;
          break;
        case 4:
          add = Paeth(a, b, c);
          break;
        default:
          return std::nullopt;
      }
      // The cast wraps the sum modulo 256.
      row[x] = static_cast<unsigned char>(row[x] + add);
    }
  }
  // Fractions are clamped to 0..1, and NaN or infinity counts as 0, so nothing is cut on that
  // edge.
  auto cut = [](double f) { return std::isfinite(f) ? std::min(std::max(f, 0.0), 1.0) : 0.0; };
  const auto x0 = static_cast<std::uint32_t>(std::lround(cut(left) * p.width));
  const auto y0 = static_cast<std::uint32_t>(std::lround(cut(top) * p.height));
  // For example, width 200, left 0.1 and right 0.25 give x0 = 20 and x1 = lround(0.75 * 200) =
  // 150, so 130 columns stay.
  const auto x1 = static_cast<std::uint32_t>(std::lround((1 - cut(right)) * p.width));
  const auto y1 = static_cast<std::uint32_t>(std::lround((1 - cut(bottom)) * p.height));
  // Edges that meet or cross, such as left 0.6 and right 0.5, leave nothing to return.
  if (x1 <= x0 || y1 <= y0) return std::nullopt;
  const std::size_t out_stride = static_cast<std::size_t>(x1 - x0) * p.channels;
  std::string rows;
  rows.reserve((out_stride + 1) * (y1 - y0));
  for (std::uint32_t y = y0; y < y1; ++y) {
    // Each output row gets filter type 0, so its bytes are stored as copied.
    rows.push_back('\0');
    rows.append(raw, y * (stride + 1) + 1 + static_cast<std::size_t>(x0) * p.channels, out_stride);
  }
  // compressBound is deflate's worst case; the buffer is cut to the real length afterwards.
  uLongf packed_size = compressBound(rows.size());
  std::string packed(packed_size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size, reinterpret_cast<const Bytef*>(rows.data()),
                rows.size(), Z_DEFAULT_COMPRESSION) != Z_OK) {
    return std::nullopt;
  }
  packed.resize(packed_size);
  std::string header = p.header;
  std::string sizes;
  PutBe32(sizes, x1 - x0);
  PutBe32(sizes, y1 - y0);
  // Only width and height change; depth, colour type and the zero methods stay as parsed.
  header.replace(0, 8, sizes);
  std::string out(kSignature);
  PutChunk(out, "IHDR", header);
  for (const auto& [type, data] : p.keep) PutChunk(out, type, data);
  PutChunk(out, "IDAT", packed);
  PutChunk(out, "IEND", "");
  return out;
}

}  // namespace image
