#include "internal/service/word/omml.h"

#include <cctype>
#include <optional>
#include <set>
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
// A function name alone in a group (the base of a limit, a logarithm with a
// base): without the braces its limits and scripts sit where the renderer
// puts an operator's.
// A root sign typed as a character with nothing after it to take as its argument.
const Pattern kBareRoot("\\\\sqrt(\\s*)(\\}|$)");
const Pattern kBracedFunction("\\{(\\\\[A-Za-z]+) \\}");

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

// The rows of an equation array that is the whole of a delimiter's argument.
struct ArrayRows {
  std::string body;
  bool aligned = false;
  std::size_t end = 0;  // where the array's LaTeX ends in the output
};

struct DelimFrame {
  std::string beg = "(", end = ")", sep;
  bool written_beg = false;
  int e_count = 0;
  std::size_t start = 0;    // where the delimiter's LaTeX begins in the output
  std::size_t e_begin = 0;  // where its last argument's content begins
  std::optional<ArrayRows> rows;
};

// An open equation array (eqArr): its rows become the rows of an environment.
struct ArrayFrame {
  std::size_t start = 0;
  int rows = 0;
  bool aligned = false;  // a row holds an alignment point ("&")
};
struct MatrixFrame {
  int rows = 0, cols = 0;
};

// An n-ary operator, accent, bar or group character: its operator is written
// once its properties were read, before its first argument.
struct OperatorFrame {
  std::string kind;  // "nary", "acc", "bar", "groupChr"
  std::optional<std::string> chr;
  std::string pos;
  bool written = false;
};

std::string NaryOperator(const std::optional<std::string>& chr) {
  // Without a character Word means an integral.
  if (!chr || chr->empty() || *chr == "∫") return "\\int ";
  static const std::unordered_map<std::string, std::string> kOps = {
      {"∑", "\\sum "},      {"∏", "\\prod "},      {"∐", "\\coprod "},  {"∬", "\\iint "},     {"∭", "\\iiint "},
      {"∮", "\\oint "},     {"⋃", "\\bigcup "},    {"⋂", "\\bigcap "},  {"⋁", "\\bigvee "},   {"⋀", "\\bigwedge "},
      {"⨁", "\\bigoplus "}, {"⨂", "\\bigotimes "}, {"⨀", "\\bigodot "}, {"⨄", "\\biguplus "},
  };
  auto it = kOps.find(*chr);
  if (it != kOps.end()) return it->second;
  auto sym = SymbolTable().find(*chr);
  return sym != SymbolTable().end() ? sym->second : *chr + " ";
}

std::string AccentCommand(const std::optional<std::string>& chr) {
  // Without a character the accent is a hat.
  if (!chr || chr->empty()) return "\\hat";
  static const std::unordered_map<std::string, std::string> kAccents = {
      {"\u20D7", "\\vec"},
      {"\u2192", "\\vec"},
      {"\u0302", "\\hat"},
      {"^", "\\hat"},
      {"\u02C6", "\\hat"},
      {"\u0303", "\\tilde"},
      {"~", "\\tilde"},
      {"\u02DC", "\\tilde"},
      {"\u0304", "\\bar"},
      {"\u0305", "\\bar"},
      {"\u00AF", "\\bar"},
      {"\u203E", "\\bar"},
      {"\u0307", "\\dot"},
      {"\u02D9", "\\dot"},
      {"\u0308", "\\ddot"},
      {"\u00A8", "\\ddot"},
      {"\u030C", "\\check"},
      {"\u02C7", "\\check"},
      {"\u0306", "\\breve"},
      {"\u02D8", "\\breve"},
      {"\u0301", "\\acute"},
      {"\u00B4", "\\acute"},
      {"\u0300", "\\grave"},
      {"`", "\\grave"},
      {"\u20D6", "\\overleftarrow"},
      {"\u20E1", "\\overleftrightarrow"},
      {"\u20DB", "\\dddot"},
  };
  auto it = kAccents.find(*chr);
  if (it != kAccents.end()) return it->second;
  auto sym = SymbolTable().find(*chr);
  return "\\overset{" + (sym != SymbolTable().end() ? sym->second : *chr) + "}";
}

std::string OperatorText(const OperatorFrame& f) {
  if (f.kind == "nary") return NaryOperator(f.chr);
  if (f.kind == "acc") return AccentCommand(f.chr);
  if (f.kind == "bar") return f.pos == "top" ? "\\overline" : "\\underline";
  // A group character: by default a brace below.
  const std::string c = f.chr.value_or("\u23DF");
  const bool top = f.pos == "top";
  if (c == "\u23DF" && !top) return "\\underbrace";
  if (c == "\u23DE" && top) return "\\overbrace";
  auto sym = SymbolTable().find(c);
  return std::string(top ? "\\overset{" : "\\underset{") + (sym != SymbolTable().end() ? sym->second : c) + "}";
}

// Names the formula renderer sets upright as operators.
bool KnownFunction(std::string_view name) {
  static const std::set<std::string_view> kNames = {
      "lim",  "sin",  "cos",  "tan", "cot", "sec", "csc", "arcsin", "arccos", "arctan", "sinh",
      "cosh", "tanh", "coth", "log", "ln",  "lg",  "exp", "max",    "min",    "sup",    "inf",
      "det",  "gcd",  "deg",  "dim", "ker", "arg", "hom", "liminf", "limsup", "Pr"};
  return kNames.count(name) > 0;
}

// Whether text at the top of the name stack is a function's name: inside
// m:fName (also as the base of a script there), or the base of a lower or
// upper limit (lim under x→0); strict for the latter, where only the known
// names count.
bool InFunctionName(const std::vector<std::string_view>& names, bool& strict) {
  for (std::size_t i = names.size(); i-- > 0;) {
    const std::string_view n = names[i];
    if (n == "fName") {
      strict = false;
      return true;
    }
    if (n == "e") {
      // The base of a script inside a function's name (log with a base) is the name.
      const std::string_view up = i > 0 ? names[i - 1] : std::string_view();
      if (up == "sSub" || up == "sSup" || up == "sSubSup") continue;
      strict = true;
      return up == "limLow" || up == "limUpp";
    }
    if (n == "lim" || n == "sub" || n == "sup" || n == "deg" || n == "num" || n == "den" || n == "oMath") {
      return false;
    }
  }
  return false;
}

// Characters that mean something to LaTeX in formula text, and the invisible
// operators (function application, invisible times and separator) that only
// say how the formula was typed.
std::string EscapeFormulaText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '%' || c == '#' || c == '&' || c == '$') {
      out += '\\';
      out += c;
    } else if (s.compare(i, 3, "\u2061") == 0 || s.compare(i, 3, "\u2062") == 0 || s.compare(i, 3, "\u2063") == 0) {
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// Normal text (m:nor: "Rp1.000", "per kg") as upright text in \text{...}: the
// formula renderer reads it with its text macros, where these characters
// mean something; "^" and "~" have no escape there and are written by code.
std::string TextModeText(std::string_view s) {
  std::string out = "\\text{";
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '\\' || c == '{' || c == '}' || c == '$' || c == '%' || c == '&' || c == '#' || c == '_') {
      out += '\\';
      out += c;
    } else if (c == '^') {
      out += "\\unicode{x5E}";
    } else if (c == '~') {
      out += "\\unicode{x7E}";
    } else if (s.compare(i, 3, "\u2061") == 0 || s.compare(i, 3, "\u2062") == 0 || s.compare(i, 3, "\u2063") == 0) {
      i += 2;
    } else {
      out += c;
    }
  }
  return out + "}";
}

// An on/off property such as m:nor: on unless its value says off.
bool SwitchedOn(const std::string* val) { return val == nullptr || (*val != "0" && *val != "false" && *val != "off"); }

// Whether text at the top of the name stack stands directly in a row of an
// equation array (in its runs, not inside a fraction or script of the row):
// only there is "&" an alignment point.
bool InArrayRow(const std::vector<std::string_view>& names) {
  std::size_t i = names.size();
  while (i > 0 && (names[i - 1] == "t" || names[i - 1] == "r")) --i;
  return i >= 2 && names[i - 1] == "e" && names[i - 2] == "eqArr";
}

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
  std::vector<OperatorFrame> ops;
  std::vector<ArrayFrame> arrays;
  std::vector<bool> normal_runs;  // per open run: its text is normal text (m:nor)
  auto write_op = [&](OperatorFrame& f) {
    if (f.written) return;
    out += OperatorText(f);
    f.written = true;
  };
  TokenReader reader(fragment);
  while (auto tok = reader.Next()) {
    if (tok->kind == Token::kText) {
      if (!normal_runs.empty() && normal_runs.back() && !names.empty() && names.back() == "t") {
        // Blanks count in normal text, as Word shows them.
        if (!tok->text.empty()) out += TextModeText(tok->text);
        continue;
      }
      if (IsBlank(tok->text)) continue;
      bool strict = false;
      if (InFunctionName(names, strict)) {
        const std::string name = text::Trim(EscapeFormulaText(tok->text));
        if (KnownFunction(name)) {
          out += "\\" + name + " ";
          continue;
        }
        bool letters = name.size() > 1;
        for (char c : name) letters = letters && std::isalpha(static_cast<unsigned char>(c));
        if (letters && !strict) {
          out += "\\operatorname{" + name + "}";
          continue;
        }
      }
      if (!arrays.empty() && tok->text.find('&') != std::string::npos && InArrayRow(names)) {
        // Word's alignment points: the columns of the rows.
        std::size_t from = 0;
        for (std::size_t amp; (amp = tok->text.find('&', from)) != std::string::npos; from = amp + 1) {
          out += ReplaceSymbols(EscapeFormulaText(std::string_view(tok->text).substr(from, amp - from))) + " & ";
        }
        out += ReplaceSymbols(EscapeFormulaText(std::string_view(tok->text).substr(from)));
        arrays.back().aligned = true;
        continue;
      }
      out += ReplaceSymbols(EscapeFormulaText(tok->text));
      continue;
    }
    const std::string_view name = tok->local;
    if (tok->kind == Token::kEnd) {
      if (!names.empty()) names.pop_back();
      if (!ops.empty() && name == ops.back().kind) {
        write_op(ops.back());
        ops.pop_back();
      }
      const std::string_view parent = names.empty() ? std::string_view() : names.back();
      if (name == "d") {
        if (!delims.empty()) {
          DelimFrame& f = delims.back();
          if (f.rows && !f.rows->aligned && f.e_count == 1 && f.beg == "{" && OpeningForm(f.end) == ".") {
            // A brace before rows and nothing after them: a system of
            // equations, drawn with the environment's own brace.
            out.resize(f.start);
            out += "\\begin{cases} " + f.rows->body + " \\end{cases}";
          } else {
            if (!f.written_beg) out += "\\left" + OpeningForm(f.beg) + " ";
            out += " \\right" + ClosingForm(f.end) + " ";
          }
          delims.pop_back();
        }
      } else if (name == "m") {
        out += " \\end{matrix}";
        if (!matrices.empty()) matrices.pop_back();
      } else if (name == "eqArr") {
        if (!arrays.empty()) {
          const ArrayFrame a = arrays.back();
          arrays.pop_back();
          const std::string body = text::Trim(std::string_view(out).substr(a.start));
          out.resize(a.start);
          // Rows with alignment points align as Word aligns them (columns
          // right, left, right, ...); rows without are centred.
          out += a.aligned ? "\\begin{aligned} " + body + " \\end{aligned}"
                           : "\\begin{array}{c} " + body + " \\end{array}";
          if (parent == "e" && names.size() >= 2 && names[names.size() - 2] == "d" && !delims.empty() &&
              delims.back().e_begin == a.start) {
            delims.back().rows = ArrayRows{body, a.aligned, out.size()};
          }
        }
      } else if (name == "r") {
        if (!normal_runs.empty()) normal_runs.pop_back();
      } else if (name == "e" && parent == "eqArr") {
        // A row: separated from the next by the row break alone.
      } else if (name == "e" || name == "den" || name == "sub" || name == "sup" || name == "lim") {
        if (name == "e" && parent == "d" && !delims.empty() && delims.back().rows &&
            delims.back().rows->end != out.size()) {
          delims.back().rows.reset();  // more than the rows in the argument
        }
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
    if (!ops.empty()) {
      OperatorFrame& op = ops.back();
      if (parent == op.kind && name != op.kind + "Pr") write_op(op);
      if (parent == op.kind + "Pr" && name == "chr") op.chr = val != nullptr ? *val : std::string();
      if (parent == op.kind + "Pr" && name == "pos" && val != nullptr) op.pos = *val;
    }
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
        f.e_begin = out.size() + 1;
      }
      if (parent == "eqArr" && !arrays.empty()) {
        if (arrays.back().rows++ > 0) out += " \\\\ ";
      } else {
        out += "{";
      }
    } else if (name == "eqArr") {
      arrays.push_back(ArrayFrame{out.size()});
    } else if (name == "r") {
      normal_runs.push_back(false);
    } else if (name == "nor" && parent == "rPr" && names.size() >= 2 && names[names.size() - 2] == "r" &&
               !normal_runs.empty()) {
      normal_runs.back() = SwitchedOn(val);
    } else if (name == "m") {
      matrices.emplace_back();
      out += "\\begin{matrix} ";
    } else if (name == "mr" && !matrices.empty()) {
      if (matrices.back().rows > 0) out += " \\\\ ";
      ++matrices.back().rows;
      matrices.back().cols = 0;
    }
    names.push_back(name);
    if (name == "nary" || name == "acc" || name == "bar" || name == "groupChr") {
      ops.push_back(OperatorFrame{std::string(name), std::nullopt, "", false});
    } else if (name == "chr" && !ops.empty() && parent == ops.back().kind + "Pr") {
      // Read with its operator above.
    } else if (name == "d") {
      delims.emplace_back();
      delims.back().start = out.size();
    } else if (name == "borderBox") {
      out += "\\boxed";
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
    } else if (name == "lim" && parent == "limUpp") {
      out += "^{";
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
  if (out.find("\\sqrt") != std::string::npos) {
    out = text::TrimAscii(out);
    out = kBareRoot.Replace(out, [](const Match& m) { return "\\surd" + std::string(m[1]) + std::string(m[2]); });
  }
  if (out.find(" }") != std::string::npos) {
    out = kBracedFunction.Replace(out, [](const Match& m) {
      const std::string_view name = m[1];
      return KnownFunction(name.substr(1)) ? std::string(name) + " " : std::string(m[0]);
    });
  }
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
