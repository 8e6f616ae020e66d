#include "internal/service/word/omml.h"

#include <cctype>
#include <optional>
#include <unordered_map>
#include <vector>

#include "internal/service/word/pattern.h"
#include "internal/service/word/xml_tokens.h"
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
  // The bars of a determinant or a norm as editors write them (U+2223; U+2016,
  // and U+2225 from pandoc): the formula renderer takes only "|" and "\|"
  // after \left and \right.
  if (c == "∣") return "|";
  if (c == "‖" || c == "∥") return "\\|";
  return c;
}

std::string ClosingForm(const std::string& c) {
  if (c == "{") return "\\{";
  if (c == "⟨" || c == "〈" || c == "⟩" || c == "〉") return "\\rangle ";
  return OpeningForm(c);
}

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
