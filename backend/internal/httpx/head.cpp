#include "internal/httpx/head.h"

#include <cctype>

namespace httpx {

namespace {

// RFC 9110 token characters: what a method and a header name are made of.
bool IsTokenChar(unsigned char c) {
  if (std::isalnum(c)) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
      return true;
    default:
      return false;
  }
}

bool IsToken(std::string_view s) {
  if (s.empty()) return false;
  for (const char c : s)
    if (!IsTokenChar(static_cast<unsigned char>(c))) return false;
  return true;
}

// A field value: visible characters, blanks, tabs and bytes of UTF-8 text;
// no control character.
bool IsFieldValue(std::string_view v) {
  for (const char ch : v) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

// A request target in origin form ("/path?query"), or "*" (OPTIONS): visible
// ASCII only, and no fragment (a parser would cut the path at '#').
bool IsOriginTarget(std::string_view t, std::string_view method) {
  if (t == "*") return method == "OPTIONS";
  if (t.empty() || t.front() != '/') return false;
  for (const char ch : t) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c >= 0x7f || c == '#') return false;
  }
  return true;
}

std::string_view TrimBlanks(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return v;
}

// Whether a comma list of connection options names option (ignoring case
// and the blanks around each item).
bool HasOption(std::string_view list, std::string_view option) {
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    const std::string_view item = TrimBlanks(list.substr(0, comma));
    if (item.size() == option.size()) {
      bool same = true;
      for (std::size_t i = 0; same && i < item.size(); ++i)
        same = std::tolower(static_cast<unsigned char>(item[i])) == option[i];
      if (same) return true;
    }
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

std::uint64_t HeadWeight(std::string_view head) {
  std::uint64_t lines = 0;
  for (const char c : head) lines += c == '\n' ? 1 : 0;
  return head.size() + kHeadLineWeight * lines;
}

bool HeaderNameIs(std::string_view line, std::string_view name) {
  if (line.size() <= name.size() || line[name.size()] != ':') return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(line[i])) != std::tolower(static_cast<unsigned char>(name[i])))
      return false;
  }
  return true;
}

HeadReading ReadHead(std::string_view head, std::string_view internal) {
  HeadReading r;
  const auto refuse = [&r] {
    r.refusal = 400;
    return r;
  };
  if (head.size() > kMaxHead) {
    r.refusal = 431;
    return r;
  }
  bool first = true, has_length = false, ended = false;
  bool http10 = false, close_option = false, keep_alive_option = false;
  std::size_t pos = 0;
  while (pos < head.size()) {
    const std::size_t eol = head.find('\n', pos);
    if (eol == std::string_view::npos || ended) return refuse();  // bytes past the empty line
    std::string_view line = head.substr(pos, eol - pos);
    pos = eol + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // A CR anywhere else is a line end to some readers and text to others.
    if (line.find('\r') != std::string_view::npos) return refuse();
    if (line.empty()) {
      if (first) return refuse();
      ended = true;
      continue;
    }
    if (first) {
      first = false;
      // method SP target SP HTTP/1.x, single blanks.
      const std::size_t sp1 = line.find(' ');
      if (sp1 == std::string_view::npos) return refuse();
      const std::size_t sp2 = line.find(' ', sp1 + 1);
      if (sp2 == std::string_view::npos) return refuse();
      r.method = line.substr(0, sp1);
      r.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
      const std::string_view version = line.substr(sp2 + 1);
      if (!IsToken(r.method) || r.method == "CONNECT" || !IsOriginTarget(r.target, r.method)) return refuse();
      if (version != "HTTP/1.1" && version != "HTTP/1.0") return refuse();
      http10 = version == "HTTP/1.0";
      continue;
    }
    // A line that starts with a blank continues the one before (obs-fold).
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || !IsToken(line.substr(0, colon))) return refuse();
    const std::string_view value = TrimBlanks(line.substr(colon + 1));
    if (!IsFieldValue(value)) return refuse();
    if (HeaderNameIs(line, "content-length")) {
      if (has_length || value.empty() || value.size() > 18) return refuse();
      std::uint64_t n = 0;
      for (const char c : value) {
        if (c < '0' || c > '9') return refuse();
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
      }
      r.length = n;
      has_length = true;
    } else if (HeaderNameIs(line, "transfer-encoding")) {
      r.transfer_encoding = true;
    } else if (HeaderNameIs(line, "connection") || HeaderNameIs(line, "proxy-connection")) {
      close_option = close_option || HasOption(value, "close");
      keep_alive_option = keep_alive_option || HasOption(value, "keep-alive");
    } else if (HeaderNameIs(line, "upgrade")) {
      r.upgrade = true;
    } else if (HeaderNameIs(line, "content-type")) {
      if (r.content_type.empty()) r.content_type = value;
    } else if (HeaderNameIs(line, "authorization")) {
      if (r.authorization.empty()) r.authorization = value;
    } else if (!internal.empty() && HeaderNameIs(line, internal)) {
      r.internal = true;
    }
  }
  if (!ended) return refuse();
  if (r.transfer_encoding && has_length) return refuse();
  r.closes = close_option || (http10 && !keep_alive_option);
  return r;
}

}  // namespace httpx
