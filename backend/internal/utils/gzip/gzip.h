#pragma once
// gzip streams (RFC 1952) in memory, through zlib.

#include <cstddef>
#include <string>
#include <string_view>

namespace gzip {

// The gzip stream of data at the given level (0-9). Throws std::runtime_error
// with zlib's reason when zlib fails.
std::string Compress(std::string_view data, int level = 9);

// The bytes a gzip stream holds, at most max_bytes of them. Throws
// std::runtime_error for a stream that is not gzip, is cut short, or holds more.
std::string Decompress(std::string_view data, std::size_t max_bytes);

}  // namespace gzip
