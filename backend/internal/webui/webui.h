#pragma once
#include <cstddef>
#include <string_view>

// The browser client, compiled into the server from web/dist, each file with
// its gzip and brotli forms made at build time (when they are worth it).
namespace webui {

struct EmbeddedFile {
  const char* path;           // relative to the client root, e.g. "assets/index-abc.js"
  const unsigned char* data;  // file bytes
  std::size_t size;
  const char* etag;  // quoted strong ETag
  // Encoded forms: nullptr and 0 when the file has none.
  const unsigned char* gzip;
  std::size_t gzip_size;
  const char* gzip_etag;
  const unsigned char* br;
  std::size_t br_size;
  const char* br_etag;
};

extern const EmbeddedFile kFiles[];
extern const std::size_t kFileCount;

// Finds a file by its relative path (no leading slash). nullptr when absent.
const EmbeddedFile* Find(std::string_view path);

}  // namespace webui
