#pragma once
// WordprocessingML written by hand the way Word writes it, for the Word tests:
// paragraphs and runs with their properties.

#include <string>

namespace wordml {

// A paragraph of runs, with its properties (the inside of w:pPr) when given.
inline std::string P(const std::string& runs, const std::string& ppr = "") {
  return "<w:p>" + (ppr.empty() ? "" : "<w:pPr>" + ppr + "</w:pPr>") + runs + "</w:p>";
}

// A run of text, with its properties (the inside of w:rPr) when given.
inline std::string R(const std::string& text, const std::string& rpr = "") {
  return "<w:r>" + (rpr.empty() ? "" : "<w:rPr>" + rpr + "</w:rPr>") + "<w:t xml:space=\"preserve\">" + text +
         "</w:t></w:r>";
}

// Office Math: an equation and one of its arguments.
inline std::string M(const std::string& inner) { return "<m:oMath>" + inner + "</m:oMath>"; }
inline std::string ME(const std::string& inner) { return "<m:e>" + inner + "</m:e>"; }

}  // namespace wordml
