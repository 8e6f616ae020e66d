#pragma once
// A small reader of XML as a stream of tokens (start tags, end tags,
// character data), with no tree and no namespace declarations needed:
// comments and processing instructions are skipped, entity and character
// references decoded, and it stops at the first spot that is not well-formed
// (an end tag that closes another element, a broken reference, a DOCTYPE).
//
//   TokenReader r(xml);
//   while (auto tok = r.Next()) { ... }
//   bool whole = r.EndedWhole();

#include <cctype>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/utils/text/text.h"

namespace word {

struct Attribute {
  std::string_view local;
  std::string value;
};

struct Token {
  enum Kind { kStart, kEnd, kText } kind = kText;
  std::string_view local;  // element name without prefix
  std::vector<Attribute> attrs;
  std::string text;  // decoded character data
};

inline bool IsNameChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 0x80 || std::isalnum(u) || c == ':' || c == '_' || c == '-' || c == '.';
}
inline bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

inline std::string_view LocalName(std::string_view name) {
  const std::size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

class TokenReader {
 public:
  explicit TokenReader(std::string_view s) : s_(s) {}

  // The next token; nullopt at the end of the input or at the first malformed spot.
  std::optional<Token> Next() {
    if (pending_end_) {
      Token t;
      t.kind = Token::kEnd;
      t.local = *pending_end_;
      pending_end_.reset();
      return t;
    }
    for (;;) {
      if (pos_ >= s_.size()) return std::nullopt;
      if (s_[pos_] != '<') return Text();
      if (s_.compare(pos_, 4, "<!--") == 0) {
        if (!SkipPast("-->")) return std::nullopt;
        continue;
      }
      if (s_.compare(pos_, 9, "<![CDATA[") == 0) {
        const std::size_t end = s_.find("]]>", pos_ + 9);
        if (end == std::string_view::npos) return std::nullopt;
        Token t;
        t.text = std::string(s_.substr(pos_ + 9, end - pos_ - 9));
        pos_ = end + 3;
        return t;
      }
      if (s_.compare(pos_, 2, "<?") == 0) {
        if (!SkipPast("?>")) return std::nullopt;
        continue;
      }
      if (s_.compare(pos_, 2, "<!") == 0) return std::nullopt;  // DOCTYPE and other declarations
      if (s_.compare(pos_, 2, "</") == 0) return EndTag();
      return StartTag();
    }
  }

  // After Next() gave nullopt: whether the input ended there with every
  // element closed, rather than at a malformed spot.
  bool EndedWhole() const { return pos_ >= s_.size() && !pending_end_ && open_.empty(); }

 private:
  bool SkipPast(std::string_view end) {
    const std::size_t e = s_.find(end, pos_);
    if (e == std::string_view::npos) return false;
    pos_ = e + end.size();
    return true;
  }

  // Appends the decoded reference at s_[i] ('&'); false for an undefined or broken one.
  static bool DecodeRef(std::string_view s, std::size_t& i, std::string& out) {
    const std::size_t semi = s.find(';', i);
    if (semi == std::string_view::npos || semi - i > 12) return false;
    const std::string_view name = s.substr(i + 1, semi - i - 1);
    if (name == "lt") {
      out += '<';
    } else if (name == "gt") {
      out += '>';
    } else if (name == "amp") {
      out += '&';
    } else if (name == "apos") {
      out += '\'';
    } else if (name == "quot") {
      out += '"';
    } else if (name.size() > 1 && name[0] == '#') {
      const bool hex = name[1] == 'x';
      const std::string_view digits = name.substr(hex ? 2 : 1);
      if (digits.empty()) return false;
      unsigned long cp = 0;
      for (char c : digits) {
        int d;
        if (c >= '0' && c <= '9') {
          d = c - '0';
        } else if (hex && c >= 'a' && c <= 'f') {
          d = c - 'a' + 10;
        } else if (hex && c >= 'A' && c <= 'F') {
          d = c - 'A' + 10;
        } else {
          return false;
        }
        cp = cp * (hex ? 16 : 10) + static_cast<unsigned long>(d);
        if (cp > 0x10FFFF) return false;
      }
      if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
      text::AppendUtf8(out, static_cast<char32_t>(cp));
    } else {
      return false;
    }
    i = semi + 1;
    return true;
  }

  static bool Decode(std::string_view raw, std::string& out) {
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size();) {
      if (raw[i] == '&') {
        if (!DecodeRef(raw, i, out)) return false;
      } else {
        out += raw[i++];
      }
    }
    return true;
  }

  std::optional<Token> Text() {
    std::size_t end = s_.find('<', pos_);
    if (end == std::string_view::npos) end = s_.size();
    Token t;
    if (!Decode(s_.substr(pos_, end - pos_), t.text)) return std::nullopt;
    pos_ = end;
    return t;
  }

  std::string_view Name() {
    const std::size_t start = pos_;
    while (pos_ < s_.size() && IsNameChar(s_[pos_])) ++pos_;
    return s_.substr(start, pos_ - start);
  }

  void SkipSpace() {
    while (pos_ < s_.size() && IsXmlSpace(s_[pos_])) ++pos_;
  }

  std::optional<Token> EndTag() {
    pos_ += 2;
    const std::string_view name = Name();
    SkipSpace();
    if (name.empty() || pos_ >= s_.size() || s_[pos_] != '>') return std::nullopt;
    ++pos_;
    if (open_.empty() || open_.back() != name) return std::nullopt;  // not the element that is open
    open_.pop_back();
    Token t;
    t.kind = Token::kEnd;
    t.local = LocalName(name);
    return t;
  }

  std::optional<Token> StartTag() {
    ++pos_;
    const std::string_view name = Name();
    if (name.empty()) return std::nullopt;
    Token t;
    t.kind = Token::kStart;
    t.local = LocalName(name);
    for (;;) {
      const std::size_t before = pos_;
      SkipSpace();
      if (pos_ >= s_.size()) return std::nullopt;
      if (s_[pos_] == '>') {
        ++pos_;
        open_.push_back(name);
        return t;
      }
      if (s_.compare(pos_, 2, "/>") == 0) {
        pos_ += 2;
        pending_end_ = t.local;
        return t;
      }
      if (pos_ == before) return std::nullopt;  // attributes must be separated by blanks
      const std::string_view attr = Name();
      SkipSpace();
      if (attr.empty() || pos_ >= s_.size() || s_[pos_] != '=') return std::nullopt;
      ++pos_;
      SkipSpace();
      if (pos_ >= s_.size() || (s_[pos_] != '"' && s_[pos_] != '\'')) return std::nullopt;
      const char quote = s_[pos_++];
      const std::size_t close = s_.find(quote, pos_);
      if (close == std::string_view::npos) return std::nullopt;
      const std::string_view raw = s_.substr(pos_, close - pos_);
      if (raw.find('<') != std::string_view::npos) return std::nullopt;
      Attribute a;
      a.local = LocalName(attr);
      if (!Decode(raw, a.value)) return std::nullopt;
      t.attrs.push_back(std::move(a));
      pos_ = close + 1;
    }
  }

  std::string_view s_;
  std::size_t pos_ = 0;
  std::vector<std::string_view> open_;  // qualified names of the open elements
  std::optional<std::string_view> pending_end_;
};

// Whether text is one well-formed XML document as far as this reader checks
// it: tags balanced and properly nested, references defined, one root element,
// nothing after it but blanks, comments and processing instructions.
bool IsWellFormedXml(std::string_view xml);

}  // namespace word
