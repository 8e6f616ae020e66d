/*
 * Every Unicode-aware helper here reads one character at a time with DecodeUtf8, tests it with
 * IsSpace or folds it with SimpleFold and the sorted table, and writes it back with AppendUtf8. A
 * byte that is not valid UTF-8 decodes as U+FFFD of length 1 and is copied back unchanged, so it
 * never counts as space and is never folded. The array helpers build and read PostgreSQL array
 * literals as plain text.
 */
#include "internal/utils/text/text.h"

#include <algorithm>
#include <charconv>

#include "internal/utils/text/case_fold_table.h"

namespace text {

namespace {

bool IsAsciiSpace(unsigned char ch) { return ch == ' ' || (ch >= '\t' && ch <= '\r'); }

char AsciiLowerChar(char ch) { return (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch; }
char AsciiUpperChar(char ch) { return (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 'a' + 'A') : ch; }

// DecodeUtf8 always sets len to at least 1, so callers can step forward by it even past an invalid
// byte.
bool SpaceAt(std::string_view s, std::size_t i, std::size_t& len) { return IsSpace(DecodeUtf8(s, i, len)); }

// Appends the folded character cp that was read from `len` bytes starting
// with `lead`; a byte that is not UTF-8 (read as U+FFFD of length 1) is
// copied as it is.
void AppendFolded(std::string& out, char32_t cp, char lead, std::size_t len) {
  // Without this check an invalid byte would be written as the three bytes of U+FFFD; a real
  // U+FFFD in the text has length 3 and is folded normally.
  if (static_cast<unsigned char>(lead) >= 0x80 && len == 1) {
    out.push_back(lead);
    return;
  }
  AppendUtf8(out, SimpleFold(cp));
}

}  // namespace

bool IsSpace(char32_t cp) {
  // 0x85 is tested as a code point, so a lone 0x85 byte, which decodes as U+FFFD, is not a space.
  if (cp < 0x80) return IsAsciiSpace(static_cast<unsigned char>(cp));
  return cp == 0x85 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 ||
         cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

std::string Trim(std::string_view s) {
  std::size_t begin = 0, len = 0;
  while (begin < s.size() && SpaceAt(s, begin, len)) begin += len;
  // end starts at begin, so a text of spaces only gives an empty string.
  std::size_t end = begin;
  // Walk forward, remembering where the last character that is not a space ended.
  for (std::size_t i = begin; i < s.size(); i += len) {
    if (!SpaceAt(s, i, len)) end = i + len;
  }
  return std::string(s.substr(begin, end - begin));
}

std::string TrimAscii(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && IsAsciiSpace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && IsAsciiSpace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
  if (from.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  // Searching resumes after the match just replaced: with from "aa", text "aaa" gives to followed
  // by "a".
  for (std::size_t hit; (hit = text.find(from, at)) != std::string_view::npos; at = hit + from.size()) {
    out.append(text, at, hit - at);
    out.append(to);
  }
  out.append(text, at, std::string_view::npos);
  return out;
}

std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& ch : out) ch = AsciiLowerChar(ch);
  return out;
}

std::string AsciiUpper(std::string_view s) {
  std::string out(s);
  for (char& ch : out) ch = AsciiUpperChar(ch);
  return out;
}

bool EqualsAsciiFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return AsciiLowerChar(x) == AsciiLowerChar(y); });
}

char32_t SimpleFold(char32_t cp) {
  if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp - 'A' + 'a' : cp;
  const detail::FoldPair* first = detail::kSimpleFold;
  const detail::FoldPair* last = detail::kSimpleFold + detail::kSimpleFoldCount;
  // Binary search on the table sorted by from; lower_bound finds the first pair not below cp, and
  // only an exact match folds.
  const auto* it = std::lower_bound(first, last, cp, [](const detail::FoldPair& p, char32_t v) { return p.from < v; });
  return (it != last && it->from == cp) ? it->to : cp;
}

std::string FoldCase(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0, len = 0; i < s.size(); i += len) {
    const char32_t cp = DecodeUtf8(s, i, len);
    AppendFolded(out, cp, s[i], len);
  }
  return out;
}

std::string NormalizeForCompare(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool pending_space = false;
  for (std::size_t i = 0, len = 0; i < s.size(); i += len) {
    const char32_t cp = DecodeUtf8(s, i, len);
    if (IsSpace(cp)) {
      // The space is written only before the next character that is not a space: "  a \t b  "
      // becomes "a b".
      pending_space = !out.empty();  // leading runs vanish
      continue;
    }
    if (pending_space) out.push_back(' ');
    pending_space = false;
    AppendFolded(out, cp, s[i], len);
  }
  return out;  // a trailing run never became a space
}

bool EqualForCompare(std::string_view a, std::string_view b) {
  return NormalizeForCompare(a) == NormalizeForCompare(b);
}

char32_t DecodeUtf8(std::string_view s, std::size_t i, std::size_t& len) {
  const auto c = static_cast<unsigned char>(s[i]);
  len = 1;
  if (c < 0x80) return c;
  int extra = 0;
  char32_t min = 0;
  if ((c & 0xE0) == 0xC0) {
    extra = 1;
    min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    extra = 2;
    min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    extra = 3;
    min = 0x10000;
  } else {
    return 0xFFFD;
  }
  // The continuation bytes must all lie inside the text: a three-byte lead at i = size - 2 gives i
  // + 2 == size, so it decodes as U+FFFD.
  if (i + static_cast<std::size_t>(extra) >= s.size()) return 0xFFFD;
  // 0x3F >> extra keeps the payload bits of the lead byte: 5 for a two-byte lead, 4 for three, 3
  // for four.
  char32_t cp = c & (0x3F >> extra);
  for (int k = 1; k <= extra; ++k) {
    const auto cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) return 0xFFFD;
    cp = (cp << 6) | (cc & 0x3F);
  }
  // Overlong forms (C0 80 gives 0, below min 0x80), values past U+10FFFF and surrogates are
  // refused; len stays 1, so only the lead byte is skipped.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0xFFFD;
  len = static_cast<std::size_t>(extra + 1);
  return cp;
}

// The branch follows the value alone: 0xE9 (é) is below 0x800 and becomes the two bytes C3 A9.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string ValidUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    std::size_t len = 0;
    const char32_t cp = DecodeUtf8(s, i, len);
    // Only an invalid byte is replaced; a U+FFFD already in the text has length 3 and is copied as
    // its bytes.
    if (cp == 0xFFFD && len == 1) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
  }
  return out;
}

std::string FirstChars(std::string_view s, std::size_t n) {
  std::size_t chars = 0, i = 0;
  while (i < s.size()) {
    // Only lead bytes are counted, so continuation bytes stay with their character: with n 2,
    // "aéb" stops at 'b' and gives "aé", three bytes.
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (chars == n) break;
      ++chars;
    }
    ++i;
  }
  return std::string(s.substr(0, i));
}

std::string IdArray(std::span<const std::uint64_t> ids) {
  std::string out = "{";
  for (auto id : ids) {
    // A size above 1 means an id already follows the brace, so commas go only between ids.
    if (out.size() > 1) out += ',';
    out += std::to_string(id);
  }
  return out + "}";
}

std::string IdArray(const std::vector<std::uint64_t>& ids) { return IdArray(std::span<const std::uint64_t>(ids)); }

std::string IdArray(const std::set<std::uint64_t>& ids) {
  std::string out = "{";
  for (auto id : ids) {
    if (out.size() > 1) out += ',';
    out += std::to_string(id);
  }
  return out + "}";
}

void AppendArrayElement(std::string& out, const std::optional<std::string>& value) {
  if (!value) {
    out += "NULL";
    return;
  }
  out.push_back('"');
  for (const char ch : *value) {
    // Bytes after a NUL are dropped; the closing quote is still written.
    if (ch == '\0') break;
    if (ch == '"' || ch == '\\') out.push_back('\\');
    out.push_back(ch);
  }
  out.push_back('"');
}

std::string TextArray(const std::vector<std::string>& items) {
  // Sized exactly, then written through a pointer: the scoring writes arrays
  // of many answer texts of several KB each.
  std::size_t size = items.empty() ? 2 : 1;  // braces, and a comma less than items
  // Each item adds its bytes, two quotes, one comma or closing brace and one byte per escape: "a"
  // and b"c give 1 + 4 + 7 = 12, the length of {"a","b\"c"}.
  for (const auto& item : items) {
    size += item.size() + 3;
    for (char ch : item) size += (ch == '"' || ch == '\\');
  }
  std::string out(size, '\0');
  char* p = out.data();
  *p++ = '{';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) *p++ = ',';
    *p++ = '"';
    for (char ch : items[i]) {
      if (ch == '"' || ch == '\\') *p++ = '\\';
      *p++ = ch;
    }
    *p++ = '"';
  }
  *p++ = '}';
  return out;
}

std::optional<std::vector<std::uint64_t>> ParseIdArray(std::string_view literal) {
  // Only the bare form is read, with no spaces, quotes or nested braces; "{}" gives an empty list.
  if (literal.size() < 2 || literal.front() != '{' || literal.back() != '}') return std::nullopt;
  std::string_view body = literal.substr(1, literal.size() - 2);
  std::vector<std::uint64_t> out;
  if (body.empty()) return out;
  while (true) {
    const std::size_t comma = body.find(',');
    const std::string_view item = body.substr(0, comma);
    std::uint64_t v = 0;
    // from_chars takes no sign or space, so "-1", " 1", "NULL", an empty item from "{1,}" or a
    // value past 64 bits makes the whole literal nullopt.
    auto [p, ec] = std::from_chars(item.data(), item.data() + item.size(), v);
    if (item.empty() || ec != std::errc() || p != item.data() + item.size()) return std::nullopt;
    out.push_back(v);
    if (comma == std::string_view::npos) break;
    body.remove_prefix(comma + 1);
  }
  return out;
}

}  // namespace text
