#pragma once
#include <cstddef>
#include <string_view>

// The browser client, compiled into the server from web/dist.
namespace webui {

struct EmbeddedFile {
  const char* path;           // relative to the client root, e.g. "assets/index-abc.js"
  const unsigned char* data;  // file bytes
  std::size_t size;
  const char* etag;  // quoted strong ETag
};

extern const EmbeddedFile kFiles[];
extern const std::size_t kFileCount;

// Finds a file by its relative path (no leading slash). nullptr when absent.
const EmbeddedFile* Find(std::string_view path);

}  // namespace webui
