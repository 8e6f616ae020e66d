#pragma once
// Checks of what a request brings, before and while it is served: clean
// paths, bounded JSON nesting, the proxies whose forwarding headers count.

#include <string>
#include <string_view>

namespace httpx {

// A decoded path as it may travel in a Location header or an HTML attribute:
// every byte outside the unreserved characters, '/' and a few safe separators
// is percent-encoded. keep_escapes leaves '%' and '?' as they are (for a
// query that is still encoded).
std::string EscapePath(std::string_view path, bool keep_escapes = false);

// Whether a decoded path or query is fit to serve: valid UTF-8 and no control
// characters (which could split a header or a log line).
bool PathIsClean(std::string_view path);

// Addresses of proxies whose X-Forwarded-For and X-Real-IP headers are
// believed (comma list, exact addresses; empty: none). Set before serving.
void SetTrustedProxies(std::string_view comma_list);
// Whether the address is one of those proxies.
bool IsTrustedProxy(std::string_view address);

// Arrays and objects of request bodies nest at most this deep.
constexpr int kMaxJsonDepth = 64;
// Whether JSON text nests arrays and objects deeper than max_depth (looked at
// without parsing, so hostile text costs no memory).
bool JsonNestsDeeper(std::string_view text, int max_depth = kMaxJsonDepth);

}  // namespace httpx
