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

// Content that lives as long as the program (the embedded client), with its
// stored encoded forms. It is served without a copy.
struct StaticContent {
  std::string_view name;   // file name, for the content type
  std::string_view bytes;  // the content itself
  std::string_view etag;   // quoted strong ETag of bytes ("" for none)
  std::time_t mtime = 0;   // 0: unknown
  // Encoded forms, empty when there is none; each with its own ETag.
  std::string_view gzip, gzip_etag;
  std::string_view br, br_etag;
};

// Serves static content in the form the request's Accept-Encoding prefers
// (br, then gzip, else as it is), with Vary: Accept-Encoding when encoded
// forms exist, and Range / If-None-Match / If-Modified-Since on the form sent.
void ServeStatic(httpx::Context& c, const StaticContent& content);

// The content coding to send: "br", "gzip" or "" (as it is), from an
// Accept-Encoding value and the forms that exist.
std::string_view ChooseEncoding(std::string_view accept_encoding, bool have_br, bool have_gzip);

// Serves a file on disk; returns false when it is not a regular file.
bool ServeFile(httpx::Context& c, const std::filesystem::path& path);

}  // namespace router
