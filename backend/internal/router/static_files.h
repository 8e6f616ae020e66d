#pragma once
// Standard file serving: content type by extension, byte ranges and
// conditional requests, for files on disk and files embedded in the program.

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "internal/httpx/http.h"

namespace router {

// Resolves a request path below root. Returns nullopt when the path would
// leave root (.. segments, absolute parts, NUL bytes, or a symlink pointing
// outside root).
std::optional<std::filesystem::path> ResolveBelow(const std::filesystem::path& root, std::string_view rel);

// Serves bytes (embedded) or a file (on disk) with Range / If-None-Match /
// If-Modified-Since handling. etag may be empty; mtime 0 means unknown.
void ServeContent(httpx::Context& c, std::string_view name, std::time_t mtime, std::string_view etag,
                  const unsigned char* data, std::uint64_t size, const std::filesystem::path* file);

// Serves a file on disk; returns false when it is not a regular file.
bool ServeFile(httpx::Context& c, const std::filesystem::path& path);

}  // namespace router
