/*
 * Compresses and decompresses whole gzip streams in memory with zlib; window bits of 15 + 16 make
 * deflate write, and inflate require, the gzip header and trailer. Every failure path ends the
 * zlib stream before throwing.
 */
#include "internal/utils/gzip/gzip.h"

#include <zlib.h>

#include <stdexcept>

namespace gzip {

namespace {

constexpr int kGzipWindowBits = 15 + 16;  // the largest window, with a gzip header and trailer

// zlib's own message is more specific when it is set; otherwise the generic text for the return
// code is used.
std::runtime_error ZlibError(const char* what, const z_stream& zs, int code) {
  std::string reason = zs.msg != nullptr ? zs.msg : zError(code);
  return std::runtime_error(std::string(what) + ": " + reason);
}

}  // namespace

std::string Compress(std::string_view data, int level) {
  z_stream zs{};
  int rc = deflateInit2(&zs, level, Z_DEFLATED, kGzipWindowBits, 9, Z_DEFAULT_STRATEGY);
  if (rc != Z_OK) throw ZlibError("gzip", zs, rc);
  std::string out;
  // deflateBound is the largest output these settings can produce, so a single deflate(Z_FINISH)
  // must end the stream, and anything but Z_STREAM_END is an error.
  out.resize(deflateBound(&zs, static_cast<uLong>(data.size())));
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  rc = deflate(&zs, Z_FINISH);
  if (rc != Z_STREAM_END) {
    auto err = ZlibError("gzip", zs, rc);
    deflateEnd(&zs);
    throw err;
  }
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

std::string Decompress(std::string_view data, std::size_t max_bytes) {
  z_stream zs{};
  int rc = inflateInit2(&zs, kGzipWindowBits);
  if (rc != Z_OK) throw ZlibError("gunzip", zs, rc);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  std::string out;
  char buf[16384];
  do {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    // Z_BUF_ERROR means inflate could make no progress because the input ran out before the
    // trailer, so a stream that is cut short is reported as a data error.
    if (rc != Z_OK && rc != Z_STREAM_END) {
      auto err = ZlibError("gunzip", zs, rc == Z_BUF_ERROR ? Z_DATA_ERROR : rc);
      inflateEnd(&zs);
      throw err;
    }
    const std::size_t got = sizeof buf - zs.avail_out;
    // The check comes before the append, so out never exceeds max_bytes. With max_bytes 20000, a
    // second full 16384-byte chunk would bring the total to 32768, so the call throws.
    if (out.size() + got > max_bytes) {
      inflateEnd(&zs);
      throw std::runtime_error("gunzip: data too large");
    }
    out.append(buf, got);
  } while (rc != Z_STREAM_END);
  inflateEnd(&zs);
  return out;
}

}  // namespace gzip
