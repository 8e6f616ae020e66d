#pragma once
// The one reading of a request head. Every byte a connection receives passes
// the connection's framer (spool.h) before RESTinio's parser sees it; the
// framer hands the parser only heads read here as well formed, so the two
// can never disagree on where a head ends or how long its body is. What
// RFC 9112 lets a lenient parser guess at is refused instead: a blank before
// a header's colon, a folded line, a bare CR, a Content-Length that is not
// plain digits or comes twice, Content-Length beside Transfer-Encoding, a
// target that is not a plain path, a head longer than kMaxHead.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace httpx {

// The longest head taken, request line and headers together. RESTinio's own
// limits are set above it, so this is the only one a head meets.
inline constexpr std::size_t kMaxHead = 64 * 1024;

struct HeadReading {
  // 0: a well-formed head; else the status it is refused with (400).
  int refusal = 0;
  std::string_view method;
  std::string_view target;  // origin form: a path, maybe with a query
  std::string_view content_type;
  std::string_view authorization;
  std::uint64_t length = 0;  // the declared body length; 0 when none
  bool transfer_encoding = false;
  // An Upgrade header: the client asks to switch protocols on this
  // connection (the server has no route that does).
  bool upgrade = false;
  // The connection ends after this request: HTTP/1.1 with a "close" token in
  // Connection (or Proxy-Connection), HTTP/1.0 without "keep-alive" there.
  // Read as eagerly as the parser reads it, or more.
  bool closes = false;
  // A header of the name given as internal: the server's own hand-off
  // between framer and adapter, which no client may write.
  bool internal = false;
};

// Reads head: the request line through the empty line that ends the head
// (line ends CRLF or LF). internal: the header name no client may send.
HeadReading ReadHead(std::string_view head, std::string_view internal);

// What a head costs the server while its request is under way: its bytes,
// and for each line what the parser keeps for a field besides them (a
// name and a value of their own, and the request's view of both). A head of
// 10,000 tiny fields weighs far more than its 60 KB.
inline constexpr std::uint64_t kHeadLineWeight = 128;
std::uint64_t HeadWeight(std::string_view head);

// Whether a header line's name (before its colon) is name, ignoring case.
bool HeaderNameIs(std::string_view line, std::string_view name);

}  // namespace httpx
