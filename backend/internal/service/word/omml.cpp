#include "internal/service/word/omml.h"

#include <cctype>
#include <optional>
#include <unordered_map>
#include <vector>

#include "internal/service/word/pattern.h"
#include "internal/utils/text/text.h"

namespace word {

namespace {

const Pattern kDisplay("(?is)<m:oMathPara\\b[^>]*>.*?</m:oMathPara>");
const Pattern kInline("(?is)<m:oMath\\b[^>]*>.*?</m:oMath>");
const Pattern kDoubleBraces("\\{\\s*\\{([^}]+)\\}\\s*\\}");

// One character to its LaTeX form; every value but the degree sign's ends in a blank.
const std::unordered_map<std::string, std::string>& SymbolTable() {
  static const std::unordered_map<std::string, std::string> kTable = {
      // Lower-case Greek.
      {"α", "\\alpha "},
      {"β", "\\beta "},
      {"γ", "\\gamma "},
      {"δ", "\\delta "},
      {"ε", "\\epsilon "},
      {"ζ", "\\zeta "},
      {"η", "\\eta "},
      {"θ", "\\theta "},
      {"ι", "\\iota "},
      {"κ", "\\kappa "},
      {"λ", "\\lambda "},
      {"μ", "\\mu "},
      {"ν", "\\nu "},
      {"ξ", "\\xi "},
      {"π", "\\pi "},
      {"ρ", "\\rho "},
      {"σ", "\\sigma "},
      {"τ", "\\tau "},
      {"υ", "\\upsilon "},
      {"φ", "\\phi "},
      {"χ", "\\chi "},
      {"ψ", "\\psi "},
      {"ω", "\\omega "},
      // Upper-case Greek.
      {"Γ", "\\Gamma "},
      {"Δ", "\\Delta "},
      {"Θ", "\\Theta "},
      {"Λ", "\\Lambda "},
      {"Ξ", "\\Xi "},
      {"Π", "\\Pi "},
      {"Σ", "\\Sigma "},
      {"Υ", "\\Upsilon "},
      {"Φ", "\\Phi "},
      {"Ψ", "\\Psi "},
      {"Ω", "\\Omega "},
      // Operators and relations.
      {"±", "\\pm "},
      {"∓", "\\mp "},
      {"×", "\\times "},
      {"÷", "\\div "},
      {"·", "\\cdot "},
      {"√", "\\sqrt "},
      {"≤", "\\le "},
      {"≥", "\\ge "},
      {"≠", "\\neq "},
      {"≈", "\\approx "},
      {"∞", "\\infty "},
      // Arrows.
      {"→", "\\to "},
      {"←", "\\leftarrow "},
      {"↔", "\\leftrightarrow "},
      {"⇒", "\\Rightarrow "},
      {"⇔", "\\Leftrightarrow "},
      // Others.
      {"°", "^{\\circ}"},
      {"∠", "\\angle "},
      {"⊥", "\\perp "},
      {"∂", "\\partial "},
      {"∇", "\\nabla "},
  };
  return kTable;
}

// Touch the table while the program starts, so no request builds it.
const bool kTableReady = !SymbolTable().empty();

std::string ReplaceSymbols(std::string_view s) {
  const auto& table = SymbolTable();
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len = 1;
    text::DecodeUtf8(s, i, len);
    if (len > 1) {
      auto it = table.find(std::string(s.substr(i, len)));
      if (it != table.end()) {
        out += it->second;
        i += len;
        continue;
      }
    }
    out.append(s.substr(i, len));
    i += len;
  }
  return out;
}

bool IsBlank(std::string_view s) { return text::Trim(s).empty(); }

std::string OpeningForm(const std::string& c) {
  if (c.empty() || c == "none" || c == "null") return ".";
  if (c == "{") return "\\{";
  if (c == "}") return "\\}";
  if (c == "⟨" || c == "〈") return "\\langle ";
  if (c == "⟩" || c == "〉") return "\\rangle ";
  if (c == "⌊") return "\\lfloor ";
  if (c == "⌋") return "\\rfloor ";
  if (c == "⌈") return "\\lceil ";
  if (c == "⌉") return "\\rceil ";
  return c;
}

std::string ClosingForm(const std::string& c) {
  if (c == "{") return "\\{";
  if (c == "⟨" || c == "〈" || c == "⟩" || c == "〉") return "\\rangle ";
  return OpeningForm(c);
}

// ---- the token reader ----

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

bool IsNameChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 0x80 || std::isalnum(u) || c == ':' || c == '_' || c == '-' || c == '.';
}
bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view LocalName(std::string_view name) {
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

struct DelimFrame {
  std::string beg = "(", end = ")", sep;
  bool written_beg = false;
  int e_count = 0;
};
struct MatrixFrame {
  int rows = 0, cols = 0;
};

}  // namespace

std::string EscapeXmlText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else {
      out += c;
    }
  }
  return out;
}

std::string convertOMMLNode(std::string_view fragment) {
  std::string out;
  std::vector<std::string_view> names;
  std::vector<DelimFrame> delims;
  std::vector<MatrixFrame> matrices;
  TokenReader reader(fragment);
  while (auto tok = reader.Next()) {
    if (tok->kind == Token::kText) {
      if (!IsBlank(tok->text)) out += ReplaceSymbols(tok->text);
      continue;
    }
    const std::string_view name = tok->local;
    if (tok->kind == Token::kEnd) {
      if (!names.empty()) names.pop_back();
      if (name == "d") {
        if (!delims.empty()) {
          DelimFrame& f = delims.back();
          if (!f.written_beg) out += "\\left" + OpeningForm(f.beg) + " ";
          out += " \\right" + ClosingForm(f.end) + " ";
          delims.pop_back();
        }
      } else if (name == "m") {
        out += " \\end{matrix}";
        if (!matrices.empty()) matrices.pop_back();
      } else if (name == "e" || name == "den" || name == "sub" || name == "sup" || name == "lim") {
        out += "}";
      } else if (name == "deg") {
        out += "]";
      }
      continue;
    }
    // A start tag.
    const std::string* val = nullptr;
    for (const Attribute& a : tok->attrs) {
      if (a.local == "val") val = &a.value;
    }
    if (!delims.empty() && val != nullptr) {
      if (name == "begChr") delims.back().beg = *val;
      if (name == "endChr") delims.back().end = *val;
      if (name == "sepChr") delims.back().sep = *val;
    }
    const std::string_view parent = names.empty() ? std::string_view() : names.back();
    if (name == "e") {
      if (parent == "mr" && !matrices.empty()) {
        if (matrices.back().cols > 0) out += " & ";
        ++matrices.back().cols;
      } else if (parent == "d" && !delims.empty()) {
        DelimFrame& f = delims.back();
        if (!f.written_beg) {
          out += "\\left" + OpeningForm(f.beg) + " ";
          f.written_beg = true;
        } else if (f.e_count > 0 && !f.sep.empty()) {
          out += ClosingForm(f.sep) + " ";
        }
        ++f.e_count;
      }
      out += "{";
    } else if (name == "m") {
      matrices.emplace_back();
      out += "\\begin{matrix} ";
    } else if (name == "mr" && !matrices.empty()) {
      if (matrices.back().rows > 0) out += " \\\\ ";
      ++matrices.back().rows;
      matrices.back().cols = 0;
    }
    names.push_back(name);
    if (name == "d") {
      delims.emplace_back();
    } else if (name == "f") {
      out += "\\frac";
    } else if (name == "num") {
      out += "{";
    } else if (name == "den") {
      out += "}{";
    } else if (name == "rad") {
      out += "\\sqrt";
    } else if (name == "deg") {
      out += "[";
    } else if (name == "sub" || name == "lim") {
      out += "_{";
    } else if (name == "sup") {
      out += "^{";
    } else if (name == "chr" && val != nullptr) {
      if (*val == "∑") {
        out += "\\sum ";
      } else if (*val == "∫") {
        out += "\\int ";
      } else if (*val == "∏") {
        out += "\\prod ";
      } else if (!val->empty()) {
        auto it = SymbolTable().find(*val);
        out += it != SymbolTable().end() ? it->second : *val;
      }
    }
  }
  out = kDoubleBraces.Replace(out, [](const Match& m) { return "{" + std::string(m[1]) + "}"; });
  return text::Trim(out);
}

std::string parseOMMLToLaTeX(std::string_view xml) {
  auto wrap = [](const std::string& latex) { return "\\(" + EscapeXmlText(latex) + "\\)"; };
  const std::string displays = kDisplay.Replace(xml, [&](const Match& para) {
    std::string joined;
    kInline.ForEach(para[0], [&](const Match& m) {
      const std::string latex = convertOMMLNode(m[0]);
      if (latex.empty()) return;
      if (!joined.empty()) joined += " ";
      joined += wrap(latex);
    });
    if (joined.empty()) {
      const std::string latex = convertOMMLNode(para[0]);
      if (!latex.empty()) joined = wrap(latex);
    }
    return joined;
  });
  return kInline.Replace(displays, [&](const Match& m) {
    const std::string latex = convertOMMLNode(m[0]);
    return latex.empty() ? std::string() : wrap(latex);
  });
}

}  // namespace word
