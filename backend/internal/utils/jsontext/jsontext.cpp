#include "internal/utils/jsontext/jsontext.h"

namespace jsontext {

namespace {

// Replaces the characters the archive formats escape. They can stand only
// inside strings of JSON text, so the text can be scanned as it is.
void AppendEscaped(std::string& out, std::string_view text) {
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
      esc = text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      width = 3;
    }
    if (esc == nullptr) continue;
    out.append(text, from, i - from);
    out.append(esc);
    i += width - 1;
    from = i + 1;
  }
  out.append(text, from, text.size() - from);
}

}  // namespace

void AppendDump(std::string& out, const nlohmann::ordered_json& value, int indent) {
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
  std::string head = first_member_ ? "  " : ",\n  ";
  first_member_ = false;
  AppendDump(head, nlohmann::ordered_json(std::string(key)));
  head += ": [\n";
  sink_(head);
  first_record_ = true;
}

void MemberDocument::Record(const nlohmann::ordered_json& record) {
  line_.clear();
  if (!first_record_) line_ = ",\n";
  first_record_ = false;
  AppendDump(line_, record);
  sink_(line_);
}

void MemberDocument::EndMember() { sink_("\n  ]"); }

void MemberDocument::End() { sink_("\n}\n"); }

}  // namespace jsontext
