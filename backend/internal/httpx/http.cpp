/*
 * Implements the request and response helpers used by the server's handlers. These are a header
 * list that looks in borrowed entries before owned ones, request accessors that parse the query
 * and multipart body lazily and cache the result, and client-address resolution through a
 * process-wide list of trusted proxies. Response writers each replace the previous body source,
 * and Context::Next runs two handler lists as one chain. Free helpers escape and check paths,
 * bound JSON nesting, decode URLs and map status codes and file extensions. SetBody and
 * AttachSpooled must reset the multipart cache, because parts are views into the body they came
 * from.
 */
#include "internal/httpx/http.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "internal/httpx/guards.h"
#include "internal/httpx/multipart.h"
#include "internal/httpx/spool.h"
#include "internal/utils/text/text.h"

namespace httpx {

namespace {

// ASCII case-insensitive equality. Lengths must match first, so "Content-Type" equals
// "content-type" but not "Content-Type ".
bool IEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// Also drops a trailing CR, so a value taken from a CRLF line loses its '\r'.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

bool IsIPAddress(std::string_view s) {
  std::string text(s);
  unsigned char buf[sizeof(struct in6_addr)];
  return inet_pton(AF_INET, text.c_str(), buf) == 1 || inet_pton(AF_INET6, text.c_str(), buf) == 1;
}

// Left-most entry of a comma list when every entry is an IP address.
std::optional<std::string> FirstIfAllIPs(const std::string& header) {
  // An absent header reads as empty, so callers fall through to their next source.
  if (header.empty()) return std::nullopt;
  std::vector<std::string_view> items;
  std::string_view rest = header;
  while (true) {
    auto comma = rest.find(',');
    // An empty entry, as in "a,,b", becomes an empty item that fails IsIPAddress and rejects the
    // whole list.
    items.push_back(Trim(rest.substr(0, comma)));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  for (auto item : items) {
    if (!IsIPAddress(item)) return std::nullopt;
  }
  // items is never empty here because the loop pushes at least once.
  return std::string(items.front());
}

// Value of a parameter such as name="x" inside a header value.
std::optional<std::string> HeaderParam(std::string_view header, std::string_view key) {
  // Pieces are split on ';' and the key is matched ignoring case. For `form-data; name="a\"b"` and
  // key "name" the result is a"b; an unquoted value is returned as it stands.
  std::size_t pos = 0;
  while (pos < header.size()) {
    auto semi = header.find(';', pos);
    auto piece = Trim(header.substr(pos, semi == std::string_view::npos ? std::string_view::npos : semi - pos));
    auto eq = piece.find('=');
    if (eq != std::string_view::npos && IEquals(Trim(piece.substr(0, eq)), key)) {
      auto v = Trim(piece.substr(eq + 1));
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
        std::string out;
        for (std::size_t i = 1; i + 1 < v.size(); ++i) {
          // A backslash escapes the next byte only when that byte is not the closing quote.
          if (v[i] == '\\' && i + 2 < v.size()) ++i;
          out.push_back(v[i]);
        }
        return out;
      }
      return std::string(v);
    }
    if (semi == std::string_view::npos) break;
    pos = semi + 1;
  }
  return std::nullopt;
}

// Keeps order and duplicates and skips empty pieces, so "a=1&&b" gives ("a","1") and ("b","").
// Keys and values are decoded with '+' as a space.
std::vector<std::pair<std::string, std::string>> ParseUrlEncoded(std::string_view q) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t pos = 0;
  while (pos <= q.size()) {
    auto amp = q.find('&', pos);
    auto piece = q.substr(pos, amp == std::string_view::npos ? std::string_view::npos : amp - pos);
    if (!piece.empty()) {
      auto eq = piece.find('=');
      if (eq == std::string_view::npos) {
        out.emplace_back(UrlDecode(piece, true), "");
      } else {
        out.emplace_back(UrlDecode(piece.substr(0, eq), true), UrlDecode(piece.substr(eq + 1), true));
      }
    }
    if (amp == std::string_view::npos) break;
    pos = amp + 1;
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------- Headers

void Headers::Add(std::string name, std::string value) { items_.emplace_back(std::move(name), std::move(value)); }

// Removes every case-insensitive match from both lists, then appends the new value as an owned
// entry.
void Headers::Set(std::string name, std::string value) {
  Remove(name);
  items_.emplace_back(std::move(name), std::move(value));
}

void Headers::Remove(std::string_view name) {
  borrowed_.erase(
      std::remove_if(borrowed_.begin(), borrowed_.end(), [&](const auto& kv) { return IEquals(kv.first, name); }),
      borrowed_.end());
  items_.erase(std::remove_if(items_.begin(), items_.end(), [&](const auto& kv) { return IEquals(kv.first, name); }),
               items_.end());
}

// borrowed_ is searched first, so a borrowed value shadows an owned one of the same name.
bool Headers::Has(std::string_view name) const {
  return std::any_of(borrowed_.begin(), borrowed_.end(), [&](const auto& kv) { return IEquals(kv.first, name); }) ||
         std::any_of(items_.begin(), items_.end(), [&](const auto& kv) { return IEquals(kv.first, name); });
}

// A missing header and an empty value both give an empty view; only Has tells them apart.
std::string_view Headers::View(std::string_view name) const {
  for (const auto& kv : borrowed_) {
    if (IEquals(kv.first, name)) return kv.second;
  }
  for (const auto& kv : items_) {
    if (IEquals(kv.first, name)) return kv.second;
  }
  return {};
}

std::string Headers::Get(std::string_view name) const { return std::string(View(name)); }

// ---------------------------------------------------------------- Request

void Request::SetBody(std::string text) {
  // The text is held by a shared owner kept in body_owner_. Dropping spooled_ makes ParseMultipart
  // read this body instead of the parts spooled to disk.
  auto owned = std::make_shared<const std::string>(std::move(text));
  body = *owned;
  body_owner_ = std::move(owned);
  spooled_.reset();
  // Parts point into the body they were parsed from.
  multipart_parsed_ = false;
  multipart_ok_ = false;
  parts_.clear();
}

// A missing route parameter gives "".
std::string Request::Param(std::string_view name) const {
  auto it = params.find(std::string(name));
  return it == params.end() ? "" : it->second;
}

const std::vector<std::pair<std::string, std::string>>& Request::QueryPairs() const {
  // Parsed once on first use. A later change to raw_query is not seen, because the cache is
  // already filled.
  if (!query_cache_) query_cache_ = ParseUrlEncoded(raw_query);
  return *query_cache_;
}

// First match wins: for "?a=1&a=2", Query("a") is "1". A missing key gives "", which only QueryOpt
// tells apart from an empty value.
std::string Request::Query(std::string_view key) const { return QueryOpt(key).value_or(""); }

std::optional<std::string> Request::QueryOpt(std::string_view key) const {
  for (const auto& kv : QueryPairs()) {
    if (kv.first == key) return kv.second;
  }
  return std::nullopt;
}

// Every value for key, in query order.
std::vector<std::string> Request::QueryAll(std::string_view key) const {
  std::vector<std::string> out;
  for (const auto& kv : QueryPairs()) {
    if (kv.first == key) out.push_back(kv.second);
  }
  return out;
}

namespace {
// Set once at start-up, before the server serves; read-only afterwards.
std::vector<std::string>& TrustedProxies() {
  // A function-local static, built on first use. Writes must finish before any request reads it.
  static std::vector<std::string> list;
  return list;
}
// Exact string comparison with no normalising, so "::1" and "0:0::1" do not match.
bool Trusted(std::string_view ip) {
  const auto& list = TrustedProxies();
  return std::find(list.begin(), list.end(), ip) != list.end();
}
}  // namespace

void SetTrustedProxies(std::string_view comma_list) {
  auto& list = TrustedProxies();
  list.clear();
  std::string_view rest = comma_list;
  while (!rest.empty()) {
    auto comma = rest.find(',');
    auto item = Trim(rest.substr(0, comma));
    if (!item.empty()) list.emplace_back(item);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
}

bool IsTrustedProxy(std::string_view address) { return Trusted(address); }

// Forwarding headers are believed only from a trusted proxy; the client is
// then the right-most forwarded address that is not itself a trusted proxy.
std::string Request::ClientIP() const {
  // Forwarding headers from an untrusted peer are ignored.
  if (!Trusted(peer_address)) return peer_address;
  if (FirstIfAllIPs(headers.Get("X-Forwarded-For"))) {
    const std::string xff = headers.Get("X-Forwarded-For");
    std::vector<std::string_view> items;
    std::string_view rest = xff;
    while (true) {
      auto comma = rest.find(',');
      items.push_back(Trim(rest.substr(0, comma)));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
      if (!Trusted(*it)) return std::string(*it);
    }
    // Every forwarded address is itself a trusted proxy, so the left-most one is taken.
    return std::string(items.front());
  }
  // X-Real-IP is read with the same all-addresses rule; its first entry is used.
  if (auto ip = FirstIfAllIPs(headers.Get("X-Real-IP"))) return *ip;
  return peer_address;
}

std::optional<std::string> MultipartBoundary(std::string_view content_type) {
  // 19 is the length of "multipart/form-data", compared ignoring case. An empty boundary parameter
  // is refused.
  if (content_type.size() < 19 || !IEquals(content_type.substr(0, 19), "multipart/form-data")) return std::nullopt;
  auto boundary = HeaderParam(content_type, "boundary");
  if (!boundary || boundary->empty()) return std::nullopt;
  return boundary;
}

// The head is split on CRLF and lines without a colon are skipped. A later Content-Disposition or
// Content-Type line overrides an earlier one.
void ReadPartHead(std::string_view head, MultipartPart& part) {
  while (!head.empty()) {
    auto nl = head.find("\r\n");
    auto line = head.substr(0, nl);
    auto colon = line.find(':');
    if (colon != std::string_view::npos) {
      auto name = Trim(line.substr(0, colon));
      auto value = Trim(line.substr(colon + 1));
      if (IEquals(name, "Content-Disposition")) {
        part.name = HeaderParam(value, "name").value_or("");
        part.filename = HeaderParam(value, "filename").value_or("");
      } else if (IEquals(name, "Content-Type")) {
        part.content_type = std::string(value);
      }
    }
    if (nl == std::string_view::npos) break;
    head.remove_prefix(nl + 2);
  }
  // A file name is reduced to its last path element, as browsers may send full paths.
  if (auto slash = part.filename.find_last_of("/\\"); slash != std::string::npos) {
    // Example: "C:\dir\a.txt" or "/tmp/a.txt" becomes "a.txt".
    part.filename = part.filename.substr(slash + 1);
  }
}

// Drops any parts already parsed, so the next ParseMultipart copies the spooled parts instead.
void Request::AttachSpooled(std::shared_ptr<const SpooledBody> spooled) {
  spooled_ = std::move(spooled);
  multipart_parsed_ = false;
  multipart_ok_ = false;
  parts_.clear();
}

// The outcome is cached in mutable state; a repeat call returns it without parsing again.
bool Request::ParseMultipart(std::string* error) const {
  if (multipart_parsed_) {
    if (!multipart_ok_ && error) *error = "request Content-Type isn't multipart/form-data";
    return multipart_ok_;
  }
  multipart_parsed_ = true;
  auto fail = [&](const char* why) {
    if (error) *error = why;
    parts_.clear();
    return false;
  };
  // A body written to disk as it arrived was read part by part on the way.
  if (spooled_) {
    if (!spooled_->multipart_ok) return fail("multipart: malformed body");
    parts_ = spooled_->parts;
    multipart_ok_ = true;
    return true;
  }
  const std::string ctype = headers.Get("Content-Type");
  if (ctype.size() < 19 || !IEquals(std::string_view(ctype).substr(0, 19), "multipart/form-data")) {
    return fail("request Content-Type isn't multipart/form-data");
  }
  auto boundary = MultipartBoundary(ctype);
  if (!boundary) return fail("no multipart boundary param in Content-Type");
  // Any preamble before the first delimiter is skipped by the find below.
  const std::string delim = "--" + *boundary;
  std::string_view b = body;
  auto pos = b.find(delim);
  if (pos == std::string_view::npos) return fail("multipart: NextPart: EOF");
  pos += delim.size();
  while (true) {
    // Whatever follows the closing delimiter is ignored.
    if (b.substr(pos, 2) == "--") break;  // closing delimiter
    if (b.substr(pos, 2) != "\r\n") return fail("multipart: malformed part");
    pos += 2;
    auto head_end = b.find("\r\n\r\n", pos);
    if (head_end == std::string_view::npos) return fail("multipart: malformed part headers");
    MultipartPart part;
    ReadPartHead(b.substr(pos, head_end - pos), part);
    auto data_start = head_end + 4;
    // Part data ends before the CRLF that precedes the next delimiter and stays a view into body.
    // With boundary X, "--X\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nhi\r\n--X--"
    // gives one part "a" holding "hi".
    auto next = b.find("\r\n" + delim, data_start);
    if (next == std::string_view::npos) return fail("multipart: unexpected end of body");
    part.data = b.substr(data_start, next - data_start);
    parts_.push_back(std::move(part));
    // pos now sits just past the delimiter, on either CRLF (another part) or "--" (the end).
    pos = next + 2 + delim.size();
  }
  multipart_ok_ = true;
  return true;
}

const std::vector<MultipartPart>& Request::Parts() const {
  // On failure parts_ is left empty, so callers see no parts rather than an error.
  ParseMultipart();
  return parts_;
}

const MultipartPart* Request::FormFile(std::string_view field) const {
  for (const auto& p : Parts()) {
    // A file part is one with a non-empty filename; the first one named field is returned.
    if (p.name == field && !p.filename.empty()) return &p;
  }
  return nullptr;
}

std::optional<std::string> Request::FormValue(std::string_view field) const {
  const std::string ctype = headers.Get("Content-Type");
  // A case-sensitive prefix test. The body is parsed again on each call, with no cache.
  if (ctype.rfind("application/x-www-form-urlencoded", 0) == 0) {
    for (const auto& kv : ParseUrlEncoded(body)) {
      if (kv.first == field) return kv.second;
    }
  } else {
    for (const auto& p : Parts()) {
      if (p.name == field && p.filename.empty()) return std::string(p.data);
    }
  }
  // A field found in neither body form falls back to the query string.
  return QueryOpt(field);
}

// ---------------------------------------------------------------- Response

namespace {
// Compact output, non-ASCII kept as UTF-8, and invalid UTF-8 in strings replaced rather than
// thrown on.
std::string DumpJSON(const json& v) { return v.dump(-1, ' ', false, json::error_handler_t::replace); }
std::string DumpJSON(const ojson& v) { return v.dump(-1, ' ', false, ojson::error_handler_t::replace); }
}  // namespace

void Response::Json(int code, const json& value) { Bytes(code, "application/json; charset=utf-8", DumpJSON(value)); }

void Response::Json(int code, const ojson& value) { Bytes(code, "application/json; charset=utf-8", DumpJSON(value)); }

// Resets static_body, file and stream so that data is the only body source. Sets written, the same
// flag the other writers set.
void Response::Bytes(int code, std::string content_type, std::string data) {
  status = code;
  headers.Set("Content-Type", std::move(content_type));
  body = std::move(data);
  static_body.reset();
  file.reset();
  stream = nullptr;
  written = true;
}

// Sets status and Location and empties the body; the location is stored exactly as given.
void Response::Redirect(int code, std::string location) {
  status = code;
  headers.Set("Location", std::move(location));
  body.clear();
  static_body.reset();
  written = true;
}

// Builds both a quoted filename and an RFC 5987 filename*. For "a b.txt" the result is
// `attachment; filename="a b.txt"; filename*=UTF-8''a%20b.txt`.
std::string Attachment(std::string_view file_name) {
  // Valid UTF-8 without control characters.
  std::string name = text::ValidUtf8(file_name);
  for (char& ch : name) {
    // Control bytes become spaces so the header value cannot be split.
    if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) ch = ' ';
  }
  std::string out = "attachment; filename=\"";
  for (char ch : name) {
    // Inside the quoted form, '"' and '\' are backslash-escaped.
    if (ch == '"' || ch == '\\') out.push_back('\\');
    out.push_back(ch);
  }
  out += "\"; filename*=UTF-8''";
  static constexpr char kHex[] = "0123456789ABCDEF";
  // Each byte outside alphanumerics and -._~ is percent-encoded, so "é" (C3 A9) becomes %C3%A9.
  for (char ch : name) {
    const auto b = static_cast<unsigned char>(ch);
    const bool plain = (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '-' ||
                       b == '.' || b == '_' || b == '~';
    if (plain) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 15]);
    }
  }
  return out;
}

void Response::Attachment(std::string_view file_name) {
  headers.Set("Content-Disposition", httpx::Attachment(file_name));
}

// Only the status and body change; headers already set remain.
void Response::NoContent(int code) {
  status = code;
  body.clear();
  static_body.reset();
  written = true;
}

// ---------------------------------------------------------------- Context

void Context::Next() {
  // The two lists act as one sequence: with 2 handlers in first_ and 3 in second_, index 3 runs
  // (*second_)[1]. A handler that calls Next runs the rest nested, which pushes index_ past the
  // end and stops this loop once it returns.
  ++index_;
  const std::size_t n1 = first_ ? first_->size() : 0;
  const std::size_t n2 = second_ ? second_->size() : 0;
  while (static_cast<std::size_t>(index_) < n1 + n2) {
    // A handler that sets aborted_ stops the chain before the next handler runs.
    if (aborted_) return;
    const auto i = static_cast<std::size_t>(index_);
    (i < n1 ? (*first_)[i] : (*second_)[i - n1])(*this);
    ++index_;
  }
}

// Without keep_escapes a '%' is encoded too, so the decoded path "a%b" becomes "a%25b".
std::string EscapePath(std::string_view path, bool keep_escapes) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (unsigned char ch : path) {
    if (std::isalnum(ch) || std::strchr("-._~/!$&()*+,;=:@", ch) != nullptr ||
        (keep_escapes && (ch == '%' || ch == '?'))) {
      // strchr also finds the terminating NUL, so a zero byte would pass the test above; this
      // check sends it to %00 instead.
      if (ch != 0) {
        out.push_back(static_cast<char>(ch));
        continue;
      }
    }
    // Each byte is encoded on its own: "a b" becomes "a%20b".
    out.push_back('%');
    out.push_back(kHex[ch >> 4]);
    out.push_back(kHex[ch & 15]);
  }
  return out;
}

// ASCII control characters and DEL are refused; other ASCII bytes are accepted one at a time.
bool PathIsClean(std::string_view path) {
  std::size_t i = 0;
  while (i < path.size()) {
    const auto ch = static_cast<unsigned char>(path[i]);
    if (ch < 0x20 || ch == 0x7f) return false;
    if (ch < 0x80) {
      ++i;
      continue;
    }
    // A UTF-8 sequence: lead byte, length, continuation bytes, no overlong
    // forms, no surrogates, nothing above U+10FFFF.
    std::size_t len = 0;
    std::uint32_t cp = 0;
    // C0 and C1 are refused as lead bytes because they only start overlong two-byte forms. F4 is
    // the highest lead byte that can stay at or below U+10FFFF.
    if (ch >= 0xC2 && ch <= 0xDF) {
      len = 2;
      cp = ch & 0x1F;
    } else if (ch >= 0xE0 && ch <= 0xEF) {
      len = 3;
      cp = ch & 0x0F;
    } else if (ch >= 0xF0 && ch <= 0xF4) {
      len = 4;
      cp = ch & 0x07;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text is refused.
    if (i + len > path.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto cont = static_cast<unsigned char>(path[i + k]);
      if ((cont & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cont & 0x3F);
    }
    // Example: E0 80 80 decodes to 0, below 0x800, so it is overlong; ED A0 80 decodes to U+D800,
    // a surrogate.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    // Example: C2 85 decodes to U+0085, which is refused.
    if (cp >= 0x80 && cp < 0xA0) return false;  // C1 control characters
    i += len;
  }
  return true;
}

// Brackets are counted only outside strings. A backslash skips the next byte, so "\"" does not end
// a string. With the default 64, the 65th open bracket returns true. The JSON itself is not
// checked.
bool JsonNestsDeeper(std::string_view text, int max_depth) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    if (in_string) {
      if (ch == '\\') {
        ++i;
      } else if (ch == '"') {
        in_string = false;
      }
      continue;
    }
    if (ch == '"') {
      in_string = true;
    } else if (ch == '[' || ch == '{') {
      if (++depth > max_depth) return true;
    } else if (ch == ']' || ch == '}') {
      --depth;
    }
  }
  return false;
}

// Repeat calls return the same object. Without a factory it throws logic_error. It sets written on
// the response.
std::shared_ptr<Deferred> Context::Defer() {
  if (deferred_) return deferred_;
  if (!defer_factory_) throw std::logic_error("this server cannot answer a request later");
  deferred_ = defer_factory_(res.headers);
  res.written = true;
  return deferred_;
}

std::optional<json> Context::BodyJSON(std::string* error) const {
  // Checked before parsing, so deeply nested text never reaches the recursive parser.
  if (JsonNestsDeeper(req.body)) {
    if (error) *error = "nesting too deep";
    return std::nullopt;
  }
  try {
    // Parse errors, including those from an empty body, come back as the exception's message with
    // nullopt.
    return json::parse(req.body);
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return std::nullopt;
  }
}

// ---------------------------------------------------------------- helpers

std::string UrlDecode(std::string_view in, bool plus_as_space) {
  std::string out;
  out.reserve(in.size());
  auto hex = [](char ch) -> int {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < in.size(); ++i) {
    char ch = in[i];
    if (ch == '%' && i + 2 < in.size()) {
      int hi = hex(in[i + 1]), lo = hex(in[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    if (ch == '+' && plus_as_space) {
      out.push_back(' ');
      continue;
    }
    out.push_back(ch);
  }
  return out;
}

// Any code not listed gets the generic text "Status".
std::string StatusText(int code) {
  switch (code) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Request Entity Too Large";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Requested Range Not Satisfiable";
    case 422:
      return "Unprocessable Entity";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 507:
      return "Insufficient Storage";
    default:
      return "Status";
  }
}

std::string MimeTypeForPath(std::string_view path) {
  // The extension is taken after the last dot of the last path segment, ignoring case.
  // "dir.v2/file" gives octet-stream and "a.TAR.GZ" gives application/gzip.
  auto slash = path.find_last_of('/');
  auto dot = path.find_last_of('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  std::string ext(path.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  static const std::pair<const char*, const char*> kTypes[] = {
      {"html", "text/html; charset=utf-8"},
      {"htm", "text/html; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"txt", "text/plain; charset=utf-8"},
      {"xml", "text/xml; charset=utf-8"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"ico", "image/vnd.microsoft.icon"},
      {"bmp", "image/bmp"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"otf", "font/otf"},
      {"eot", "application/vnd.ms-fontobject"},
      {"mp3", "audio/mpeg"},
      {"wav", "audio/wav"},
      {"ogg", "audio/ogg"},
      {"m4a", "audio/mp4"},
      {"mp4", "video/mp4"},
      {"webm", "video/webm"},
      {"pdf", "application/pdf"},
      {"zip", "application/zip"},
      {"gz", "application/gzip"},
      {"wasm", "application/wasm"},
      {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"seb", "application/seb"},
  };
  // A linear scan; any extension not in the table falls back to octet-stream.
  for (const auto& [e, t] : kTypes) {
    if (ext == e) return t;
  }
  return "application/octet-stream";
}

}  // namespace httpx
