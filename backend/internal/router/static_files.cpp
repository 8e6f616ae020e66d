/*
 * Serves files from disk and content embedded in the program, with conditional requests and byte
 * ranges. ServeFile, ServeContent and ServeStatic each fill a Chosen that describes one
 * representation and pass it to Serve. Serve sets the validator headers, answers 304 or 416 when
 * the request calls for it, and otherwise points the response at a slice of a file, an unowned
 * view of static bytes, or a copied buffer. ServeStatic first picks the br, gzip or plain form
 * through ChooseEncoding. ResolveBelow maps a request path under a root directory, refusing ".."
 * segments and links that resolve outside it.
 */
#include "internal/router/static_files.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace router {

namespace fs = std::filesystem;

namespace {

// Formats t in UTC in the fixed HTTP date form, such as "Tue, 03 Jan 2023 10:00:00 GMT". The
// longest such text fits well within the 64-byte buffer.
std::string HttpDate(std::time_t t) {
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof(buf), "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

// Tries the fixed form, the dashed form with a two-digit year and the asctime form in turn. A form
// counts only when strptime consumes the whole string, so trailing text fails it. The fields are
// read as UTC through timegm. tm is zeroed before each try so a failed attempt leaves no fields
// behind.
std::optional<std::time_t> ParseHttpDate(const std::string& s) {
  std::tm tm{};
  const char* formats[] = {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT", "%a %b %d %H:%M:%S %Y"};
  for (const char* f : formats) {
    std::memset(&tm, 0, sizeof(tm));
    const char* end = ::strptime(s.c_str(), f, &tm);
    if (end && *end == '\0') return ::timegm(&tm);
  }
  return std::nullopt;
}

// Weak comparison against a comma-separated If-None-Match list. Items are trimmed of blanks and W/
// is stripped from both sides, so W/"a" matches "a". "*" matches any resource that has an ETag,
// and an empty etag never matches.
bool EtagListMatches(const std::string& header, std::string_view etag) {
  if (etag.empty()) return false;
  std::size_t pos = 0;
  while (pos < header.size()) {
    auto comma = header.find(',', pos);
    std::string item = header.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    auto b = item.find_first_not_of(" \t");
    auto e = item.find_last_not_of(" \t");
    item = b == std::string::npos ? "" : item.substr(b, e - b + 1);
    if (item == "*") return true;
    if (item.rfind("W/", 0) == 0) item = item.substr(2);
    std::string_view bare = etag;
    if (bare.rfind("W/", 0) == 0) bare.remove_prefix(2);
    if (item == bare) return true;
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  return false;
}

// A satisfiable byte range: its first byte and byte count, both already clipped to the content
// size.
struct Range {
  std::uint64_t start, length;
};

// Parses "bytes=..." into ranges. Returns false for a malformed header;
// ranges that start beyond the end are dropped (the caller answers 416 when
// none remain).
bool ParseRanges(const std::string& header, std::uint64_t size, std::vector<Range>& out) {
  if (header.rfind("bytes=", 0) != 0) return false;
  std::string spec = header.substr(6);
  bool any = false;
  std::vector<std::string> items;
  std::size_t pos = 0;
  while (true) {
    auto comma = spec.find(',', pos);
    items.push_back(spec.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  // At most 18 decimal digits are accepted, so stoull can never overflow a uint64 and throw.
  auto digits = [](const std::string& s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos && s.size() < 19;
  };
  for (std::string item : items) {
    auto b = item.find_first_not_of(" \t");
    auto e = item.find_last_not_of(" \t");
    item = b == std::string::npos ? "" : item.substr(b, e - b + 1);
    if (item.empty()) continue;
    any = true;
    auto dash = item.find('-');
    if (dash == std::string::npos) return false;
    std::string a = item.substr(0, dash), z = item.substr(dash + 1);
    // Suffix form "-n" asks for the last n bytes. With size 1000, "-300" gives start 700 and
    // length 300, and "-5000" is clipped to the whole content. "-0" asks for nothing and is
    // dropped.
    if (a.empty()) {
      if (!digits(z)) return false;
      std::uint64_t n = std::stoull(z);
      if (n == 0) continue;
      if (n > size) n = size;
      out.push_back({size - n, n});
    } else {
      if (!digits(a) || (!z.empty() && !digits(z))) return false;
      std::uint64_t s = std::stoull(a);
      // An open end "s-" runs to the last byte: on 1000 bytes "900-" gives 900..999, and
      // "900-5000" is clipped to the same. An end before the start is malformed, but a start past
      // the end only drops the item.
      std::uint64_t last = z.empty() ? (size == 0 ? 0 : size - 1) : std::stoull(z);
      if (last < s) return false;
      if (s >= size) continue;
      if (last >= size) last = size - 1;
      out.push_back({s, last - s + 1});
    }
  }
  // any stays false when every item was blank, so a bare "bytes=" counts as malformed.
  return any;
}

}  // namespace

// Segments are appended one by one. A leading "/" or a doubled slash gives empty segments, which
// are skipped, so the path stays under root. "." is skipped too. A ".." anywhere refuses the whole
// path, even "a/../b", which would stay inside.
std::optional<fs::path> ResolveBelow(const fs::path& root, std::string_view rel) {
  if (rel.find('\0') != std::string_view::npos) return std::nullopt;
  fs::path out = root;
  std::size_t pos = 0;
  while (pos <= rel.size()) {
    auto slash = rel.find('/', pos);
    std::string_view seg = rel.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
    if (seg == "..") return std::nullopt;
    if (!seg.empty() && seg != ".") out /= std::string(seg);
    if (slash == std::string_view::npos) break;
    pos = slash + 1;
  }
  std::error_code ec;
  // The link check runs only for paths that exist; a missing path is returned as built.
  if (fs::exists(out, ec)) {
    // A link may point anywhere; what it resolves to must still be below root.
    fs::path real = fs::canonical(out, ec);
    if (ec) return std::nullopt;
    fs::path real_root = fs::canonical(root, ec);
    if (ec) return std::nullopt;
    auto rr = real_root.string();
    auto r = real.string();
    // The prefix test adds a trailing slash, so a root of "/srv/up" does not accept "/srv/upload".
    // The root itself is accepted.
    if (r != rr && r.rfind(rr.back() == '/' ? rr : rr + "/", 0) != 0) return std::nullopt;
  }
  return out;
}

namespace {

// The representation chosen for the answer: its bytes (or a file), its ETag,
// and the other ETags under which the same content is known.
struct Chosen {
  std::string_view name;
  std::time_t mtime = 0;
  std::string_view etag;
  std::string_view coding;  // "" for the content as it is
  bool vary = false;        // other encodings exist
  std::string_view other_etags[2];
  const unsigned char* data = nullptr;
  std::string_view bytes;
  bool is_static = false;
  std::uint64_t size = 0;
  const fs::path* file = nullptr;
};

// Vary, Last-Modified and ETag are set before any early return, so a 304 or 416 answer still
// carries them. A Content-Type already set by the route is kept.
void Serve(httpx::Context& c, const Chosen& ch) {
  auto& res = c.res;
  const auto& req = c.req;
  if (!res.headers.Has("Content-Type")) res.headers.Set("Content-Type", httpx::MimeTypeForPath(ch.name));
  if (ch.vary) res.headers.Set("Vary", "Accept-Encoding");
  if (ch.mtime > 0) res.headers.Set("Last-Modified", HttpDate(ch.mtime));
  if (!ch.etag.empty()) res.headers.Set("ETag", std::string(ch.etag));

  // Conditional requests. A copy kept in any encoding is still current.
  std::string_view inm = req.headers.View("If-None-Match");
  // When If-None-Match is present it decides alone and If-Modified-Since is ignored. The date test
  // is skipped when mtime is unknown. Content modified at 10:00:00 counts as not modified for an
  // If-Modified-Since of 10:00:00 or later.
  bool not_modified = false;
  if (!inm.empty()) {
    const std::string header(inm);
    not_modified = EtagListMatches(header, ch.etag);
    for (auto other : ch.other_etags) not_modified = not_modified || EtagListMatches(header, other);
  } else if (ch.mtime > 0) {
    std::string ims = req.Header("If-Modified-Since");
    if (auto t = ParseHttpDate(ims); t && ch.mtime <= *t) not_modified = true;
  }
  // Only GET and HEAD get 304; other methods with a matching validator go on to a full answer.
  // Content-Type and Content-Length are removed because a 304 has no body.
  if (not_modified && (req.method == "GET" || req.method == "HEAD")) {
    res.headers.Remove("Content-Type");
    res.headers.Remove("Content-Length");
    res.NoContent(304);
    return;
  }

  res.headers.Set("Accept-Ranges", "bytes");
  const std::uint64_t size = ch.size;
  std::uint64_t offset = 0, length = size;
  int status = 200;
  std::string range = req.Header("Range");
  if (!range.empty()) {
    std::string if_range = req.Header("If-Range");
    bool range_ok = true;
    if (!if_range.empty()) {
      // If-Range starting with a quote or W/ is an entity tag and must equal the ETag exactly as
      // text; otherwise it must be a date equal to mtime to the second. When it fails, Range is
      // ignored and the whole content goes out with 200.
      if (if_range.front() == '"' || if_range.rfind("W/", 0) == 0) {
        range_ok = !ch.etag.empty() && if_range == ch.etag;
      } else {
        auto t = ParseHttpDate(if_range);
        range_ok = t && ch.mtime > 0 && *t == ch.mtime;
      }
    }
    std::vector<Range> ranges;
    if (range_ok) {
      bool parsed = ParseRanges(range, size, ranges);
      if (!parsed || ranges.empty()) {
        res.headers.Set("Content-Range", "bytes */" + std::to_string(size));
        res.Bytes(416, "text/plain; charset=utf-8", "invalid range: failed to overlap\n");
        return;
      }
      if (ranges.size() == 1) {
        offset = ranges[0].start;
        length = ranges[0].length;
        status = 206;
        // For example, bytes=0-99 on 1000 bytes gives offset 0, length 100 and "bytes 0-99/1000".
        res.headers.Set("Content-Range", "bytes " + std::to_string(offset) + "-" + std::to_string(offset + length - 1) +
                                             "/" + std::to_string(size));
      }
      // Several ranges: the whole content is sent instead.
    }
  }

  res.status = status;
  res.written = true;
  if (!ch.coding.empty()) res.headers.Set("Content-Encoding", std::string(ch.coding));
  res.headers.Set("Content-Length", std::to_string(length));
  // A file goes out as an offset and length into the file on disk. Static content becomes a view
  // into bytes that live as long as the program, with no copy. Other data is copied into the body.
  if (ch.file) {
    res.file = *ch.file;
    res.file_offset = offset;
    res.file_length = length;
    res.body.clear();
  } else if (ch.is_static) {
    res.body.clear();
    res.static_body = ch.bytes.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
  } else {
    res.body.assign(reinterpret_cast<const char*>(ch.data) + offset, static_cast<std::size_t>(length));
  }
}

// The q-value of one Accept-Encoding item ("gzip;q=0.5" -> 0.5); 1 without one.
double QValue(std::string_view params) {
  // Looks for "q=" anywhere in the parameters and reads the number after it. Text that is not a
  // number counts as 1, so "q=abc" leaves the coding fully acceptable.
  auto q = params.find("q=");
  if (q == std::string_view::npos) return 1.0;
  std::string text(params.substr(q + 2));
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  if (end == text.c_str()) return 1.0;
  return v;
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// ASCII case-insensitive equality, so "GZIP" matches "gzip".
bool IEq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

}  // namespace

std::string_view ChooseEncoding(std::string_view accept, bool have_br, bool have_gzip) {
  // q of br, gzip and "*"; -1 when not named.
  double q_br = -1, q_gzip = -1, q_any = -1;
  // Each comma item is "coding" with optional parameters. A later mention of the same coding
  // overwrites an earlier one, and x-gzip counts as gzip.
  while (!accept.empty()) {
    auto comma = accept.find(',');
    std::string_view item = accept.substr(0, comma);
    accept = comma == std::string_view::npos ? std::string_view() : accept.substr(comma + 1);
    auto semi = item.find(';');
    std::string_view coding = TrimBlanks(item.substr(0, semi));
    double q = semi == std::string_view::npos ? 1.0 : QValue(item.substr(semi + 1));
    if (IEq(coding, "br"))
      q_br = q;
    else if (IEq(coding, "gzip") || IEq(coding, "x-gzip"))
      q_gzip = q;
    else if (coding == "*")
      q_any = q;
  }
  // A coding that is not named takes the q of "*". It stays -1, and so refused, when "*" is absent
  // too, and q 0 refuses it outright. For example, "gzip, br;q=0.8" sends gzip, equal q values
  // prefer br, and an empty header sends the plain form.
  if (q_br < 0) q_br = q_any;
  if (q_gzip < 0) q_gzip = q_any;
  const bool br_ok = have_br && q_br > 0;
  const bool gzip_ok = have_gzip && q_gzip > 0;
  if (br_ok && (!gzip_ok || q_br >= q_gzip)) return "br";
  if (gzip_ok) return "gzip";
  return "";
}

void ServeContent(httpx::Context& c, std::string_view name, std::time_t mtime, std::string_view etag,
                  const unsigned char* data, std::uint64_t size, const fs::path* file) {
  Chosen ch;
  ch.name = name;
  ch.mtime = mtime;
  ch.etag = etag;
  ch.data = data;
  ch.size = size;
  ch.file = file;
  Serve(c, ch);
}

// Each form carries the ETags of the other two, so a client holding any form gets a 304 whichever
// form would be chosen now. Vary goes out only when an encoded form exists, and ranges apply to
// the bytes of the form sent.
void ServeStatic(httpx::Context& c, const StaticContent& content) {
  const bool have_br = !content.br.empty(), have_gzip = !content.gzip.empty();
  Chosen ch;
  ch.name = content.name;
  ch.mtime = content.mtime;
  ch.is_static = true;
  ch.vary = have_br || have_gzip;
  const std::string_view coding =
      ch.vary ? ChooseEncoding(c.req.headers.View("Accept-Encoding"), have_br, have_gzip) : std::string_view();
  ch.coding = coding;
  if (coding == "br") {
    ch.bytes = content.br;
    ch.etag = content.br_etag;
    ch.other_etags[0] = content.etag;
    ch.other_etags[1] = content.gzip_etag;
  } else if (coding == "gzip") {
    ch.bytes = content.gzip;
    ch.etag = content.gzip_etag;
    ch.other_etags[0] = content.etag;
    ch.other_etags[1] = content.br_etag;
  } else {
    ch.bytes = content.bytes;
    ch.etag = content.etag;
    ch.other_etags[0] = content.gzip_etag;
    ch.other_etags[1] = content.br_etag;
  }
  ch.size = ch.bytes.size();
  Serve(c, ch);
}

bool ServeFile(httpx::Context& c, const fs::path& path) {
  struct stat st {};
  // Directories and missing paths return false without writing anything. No ETag is given, so only
  // If-Modified-Since can validate, against the file's mtime.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // Only the last path component is passed as the name, for the content type. The size is the one
  // stat reports at this moment.
  ServeContent(c, path.filename().string(), st.st_mtime, "", nullptr, static_cast<std::uint64_t>(st.st_size), &path);
  return true;
}

}  // namespace router
