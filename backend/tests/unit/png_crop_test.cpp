// Cropping PNG pictures as Word shows them cropped: every row filter read,
// palette pictures keep their palette, what cannot be cropped is refused.

#include "internal/utils/image/png_crop.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

void PngBe32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
}

void PngChunk(std::string& out, const std::string& type, const std::string& data) {
  PngBe32(out, static_cast<std::uint32_t>(data.size()));
  const std::string body = type + data;
  out += body;
  PngBe32(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
}

// A PNG of the given rows (each its filter byte, then its bytes as filtered).
std::string MakePng(std::uint32_t width, std::uint32_t height, int color, const std::string& rows,
                    const std::string& palette = "", bool interlaced = false) {
  std::string header;
  PngBe32(header, width);
  PngBe32(header, height);
  header += std::string{8, static_cast<char>(color), 0, 0, static_cast<char>(interlaced ? 1 : 0)};
  uLongf size = compressBound(rows.size());
  std::string packed(size, '\0');
  compress(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(rows.data()), rows.size());
  packed.resize(size);
  std::string out("\x89PNG\r\n\x1a\n", 8);
  PngChunk(out, "IHDR", header);
  if (!palette.empty()) PngChunk(out, "PLTE", palette);
  PngChunk(out, "IDAT", packed);
  PngChunk(out, "IEND", "");
  return out;
}

// The size and the unfiltered pixel bytes of a PNG CropPng wrote (its rows have filter 0).
struct CroppedPixels {
  std::uint32_t width = 0, height = 0;
  std::vector<std::string> rows;
  bool palette = false;
};
CroppedPixels ReadCropped(const std::string& png, int channels) {
  CroppedPixels p;
  auto be32 = [&](std::size_t at) {
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(png[at])) << 24) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(png[at + 1])) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(png[at + 2])) << 8) |
           static_cast<unsigned char>(png[at + 3]);
  };
  p.width = be32(16);
  p.height = be32(20);
  std::string data;
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::uint32_t len = be32(at);
    const std::string type = png.substr(at + 4, 4);
    if (type == "IDAT") data += png.substr(at + 8, len);
    if (type == "PLTE") p.palette = true;
    at += 12 + len;
  }
  const std::size_t stride = p.width * channels;
  std::string raw((stride + 1) * p.height, '\0');
  uLongf size = raw.size();
  EXPECT_EQ(
      uncompress(reinterpret_cast<Bytef*>(raw.data()), &size, reinterpret_cast<const Bytef*>(data.data()), data.size()),
      Z_OK);
  for (std::uint32_t y = 0; y < p.height; ++y) {
    EXPECT_EQ(raw[y * (stride + 1)], 0);
    p.rows.push_back(raw.substr(y * (stride + 1) + 1, stride));
  }
  return p;
}

TEST(PngCrop, CutsEachSideWhateverTheRowFilters) {
  // Grey, 4 x 4, pixel value 10 * y + x; each row written with another filter.
  const auto grey = [](int x, int y) { return static_cast<unsigned char>(10 * y + x); };
  std::string rows;
  for (int y = 0; y < 4; ++y) {
    const int filter = y;  // none, sub, up, average
    rows.push_back(static_cast<char>(filter));
    for (int x = 0; x < 4; ++x) {
      const int a = x > 0 ? grey(x - 1, y) : 0, b = y > 0 ? grey(x, y - 1) : 0;
      const int pred = filter == 1 ? a : filter == 2 ? b : filter == 3 ? (a + b) / 2 : 0;
      rows.push_back(static_cast<char>(grey(x, y) - pred));
    }
  }
  const std::string png = MakePng(4, 4, 0, rows);
  ASSERT_TRUE(image::PngCroppable(png));
  // A quarter from the left and the top, half from the bottom: columns 1..3, row 1.
  const auto cropped = image::CropPng(png, 0.25, 0.25, 0, 0.5);
  ASSERT_TRUE(cropped);
  const CroppedPixels p = ReadCropped(*cropped, 1);
  EXPECT_EQ(p.width, 3u);
  EXPECT_EQ(p.height, 1u);
  EXPECT_EQ(p.rows, std::vector<std::string>{std::string("\x0b\x0c\x0d", 3)});

  // Paeth rows in RGB: the prediction reads the pixel to the left, above and above-left.
  std::string rgb;
  const auto px = [](int x, int y, int c) { return static_cast<unsigned char>(40 * y + 10 * x + c); };
  for (int y = 0; y < 2; ++y) {
    rgb.push_back(static_cast<char>(4));
    for (int x = 0; x < 2; ++x) {
      for (int c = 0; c < 3; ++c) {
        const int a = x > 0 ? px(x - 1, y, c) : 0, b = y > 0 ? px(x, y - 1, c) : 0,
                  cc = x > 0 && y > 0 ? px(x - 1, y - 1, c) : 0;
        const int pp = a + b - cc, pa = std::abs(pp - a), pb = std::abs(pp - b), pc = std::abs(pp - cc);
        const int pred = pa <= pb && pa <= pc ? a : pb <= pc ? b : cc;
        rgb.push_back(static_cast<char>(px(x, y, c) - pred));
      }
    }
  }
  const auto right = image::CropPng(MakePng(2, 2, 2, rgb), 0.5, 0.5, 0, 0);
  ASSERT_TRUE(right);
  EXPECT_EQ(ReadCropped(*right, 3).rows, std::vector<std::string>{std::string("\x32\x33\x34", 3)});
}

TEST(PngCrop, KeepsThePaletteAndRefusesWhatItCannotCrop) {
  const std::string palette("\xff\x00\x00\x00\x00\xff", 6);
  const std::string rows = std::string("\0\0\1", 3) + std::string("\0\1\0", 3);
  const auto cropped = image::CropPng(MakePng(2, 2, 3, rows, palette), 0.5, 0, 0, 0);
  ASSERT_TRUE(cropped);
  const CroppedPixels p = ReadCropped(*cropped, 1);
  EXPECT_TRUE(p.palette);
  EXPECT_EQ(p.rows, (std::vector<std::string>{std::string("\1", 1), std::string("\0", 1)}));

  EXPECT_FALSE(image::PngCroppable(MakePng(2, 2, 0, std::string(6, '\0'), "", true)));  // interlaced
  EXPECT_FALSE(image::PngCroppable("GIF89a"));
  EXPECT_FALSE(image::CropPng(MakePng(2, 2, 0, std::string(6, '\0')), 0.6, 0, 0.6, 0));  // nothing left
  EXPECT_FALSE(image::CropPng(MakePng(2, 2, 0, std::string(3, '\0')), 0, 0, 0, 0.5));    // rows cut short
}

}  // namespace
