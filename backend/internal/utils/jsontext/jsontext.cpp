/*
 * Writes JSON text with the archive escapes. AppendDump has nlohmann dump the value, with invalid
 * UTF-8 replaced by U+FFFD, and then AppendEscaped rewrites <, >, & and U+2028/U+2029 in the
 * dumped text. AppendString does the whole job in one pass over a raw string and checks the UTF-8
 * itself. MemberDocument hands pieces to its sink and uses first_member_ and first_record_ to
 * decide whether a comma separator comes first, so its calls must keep the order Begin,
 * BeginMember, Record, EndMember, End.
 */
#include "internal/utils/jsontext/jsontext.h"

#include <cstdint>

namespace jsontext {

namespace {

// Replaces the characters the archive formats escape. They can stand only
// inside strings of JSON text, so the text can be scanned as it is.
void AppendEscaped(std::string& out, std::string_view text) {
  // from marks where the bytes not yet copied begin, so a run with no escapes is appended in one
  // piece.
  std::size_t from = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    const char* esc = nullptr;
    std::size_t width = 1;
    if (ch == '<') {
      esc = "\\u003c";
    } else if (ch == '>') {
      esc = "\\u003e";
    } else if (ch == '&') {
      esc = "\\u0026";
    } else if (ch == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
               (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
      // The check above reads text[i+1] and text[i+2] only when i + 2 < size; U+2028 and U+2029
      // are the UTF-8 bytes E2 80 A8 and E2 80 A9.
      esc = text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      width = 3;
    }
    if (esc == nullptr) continue;
    out.append(text, from, i - from);
    out.append(esc);
    // Skips the continuation bytes of a separator: at i = 5 with width 3, i becomes 7, from
    // becomes 8 and the loop's ++i resumes at 8.
    i += width - 1;
    from = i + 1;
  }
  // The tail after the last escape, or the whole text when nothing needed escaping.
  out.append(text, from, text.size() - from);
}

// The length of the valid UTF-8 character at s[i], or 0 when the bytes there
// are not one (a stray continuation byte, an overlong or cut sequence, a
// surrogate, or beyond U+10FFFF).
std::size_t Utf8CharLength(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  std::size_t n = 0;
  std::uint32_t cp = 0;
  if (c < 0x80) return 1;
  // Lead bytes C0 and C1 fall to the final branch, since they could only start overlong two-byte
  // forms.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text counts as invalid and is never read past the end.
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // For example, E0 80 80 decodes to 0, below 0x800, so it is overlong; ED A0 80 decodes to
  // 0xD800, a surrogate; F4 90 80 80 decodes to 0x110000, beyond the limit.
  if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))) {
    return 0;
  }
  return n;
}

}  // namespace

void AppendString(std::string& out, std::string_view text) {
  static const char* hex = "0123456789abcdef";
  out.push_back('"');
  std::size_t from = 0;
  // Copies the pending unescaped run [from, to); every escape flushes first, so the output keeps
  // the input's order.
  auto flush = [&](std::size_t to) { out.append(text, from, to - from); };
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char ch = static_cast<unsigned char>(text[i]);
    const char* esc = nullptr;
    char control[7] = "\\u0000";
    if (ch == '"') {
      esc = "\\\"";
    } else if (ch == '\\') {
      esc = "\\\\";
    } else if (ch == '\n') {
      esc = "\\n";
    } else if (ch == '\r') {
      esc = "\\r";
    } else if (ch == '\t') {
      esc = "\\t";
    } else if (ch == '\b') {
      esc = "\\b";
    } else if (ch == '\f') {
      esc = "\\f";
    } else if (ch < 0x20) {
      control[4] = hex[ch >> 4];
      control[5] = hex[ch & 15];
      esc = control;
    } else if (ch == '<') {
      esc = "\\u003c";
    } else if (ch == '>') {
      esc = "\\u003e";
    } else if (ch == '&') {
      esc = "\\u0026";
    } else if (ch >= 0x80) {
      const std::size_t n = Utf8CharLength(text, i);
      // Each bad byte becomes one U+FFFD and the scan resumes at the next byte. A cut sequence E2
      // 82 at the end gives two replacements: E2 is too short, and 82 is then a stray continuation
      // byte.
      if (n == 0) {
        flush(i);
        out.append("\xEF\xBF\xBD");  // U+FFFD
        from = ++i;
        continue;
      }
      // n == 3 has already proved text[i+1] and text[i+2] exist and are valid.
      if (n == 3 && ch == 0xE2 && text[i + 1] == '\x80' && (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
        flush(i);
        out.append(text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029");
        i += 3;
        from = i;
        continue;
      }
      // Other valid multi-byte characters stay in the pending run and are copied as they are.
      i += n;
      continue;
    }
    if (esc == nullptr) {
      ++i;
      continue;
    }
    flush(i);
    out.append(esc);
    from = ++i;
  }
  flush(text.size());
  out.push_back('"');
}

void AppendDump(std::string& out, const nlohmann::ordered_json& value, int indent) {
  // With ensure_ascii false, non-ASCII characters stay raw, and the replace handler turns invalid
  // UTF-8 into U+FFFD before the extra escapes are applied.
  const std::string plain = value.dump(indent, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  AppendEscaped(out, plain);
}

std::string Dump(const nlohmann::ordered_json& value, int indent) {
  std::string out;
  AppendDump(out, value, indent);
  return out;
}

void MemberDocument::Begin() { sink_("{\n"); }

void MemberDocument::BeginMember(std::string_view key) {
  // Only the first member has no comma; a later one starts with ",\n", which ends the previous
  // member's "  ]" line.
  std::string head = first_member_ ? "  " : ",\n  ";
  first_member_ = false;
  // The key is dumped as a JSON string, so it gets its quotes and the same escapes as the records.
  AppendDump(head, nlohmann::ordered_json(std::string(key)));
  head += ": [\n";
  sink_(head);
  // Each member's record list starts over, so its first record gets no leading comma.
  first_record_ = true;
}

void MemberDocument::Record(const nlohmann::ordered_json& record) {
  // One line_ buffer is cleared and refilled for every record instead of a new string each time.
  line_.clear();
  if (!first_record_) line_ = ",\n";
  first_record_ = false;
  AppendDump(line_, record);
  sink_(line_);
}

void MemberDocument::RecordText(std::string_view text) {
  // The separator and the caller's text go to the sink as two calls, so the text is never copied.
  if (!first_record_) sink_(",\n");
  first_record_ = false;
  sink_(text);
}

// No line break follows "]", because the next ",\n" or End's "\n}" ends the line; Begin followed
// directly by End gives "{\n\n}\n".
void MemberDocument::EndMember() { sink_("\n  ]"); }

void MemberDocument::End() { sink_("\n}\n"); }

}  // namespace jsontext
