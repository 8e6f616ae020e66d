#pragma once
// Office Math (OMML) to LaTeX, for formulas in Word documents.
//
// parseOMMLToLaTeX replaces every m:oMathPara and m:oMath block of an XML text
// by "\(" LaTeX "\)". The LaTeX is written into the text with "&", "<" and ">"
// escaped again, so it stays text in the HTML the readers build: a formula that
// holds "&lt;script&gt;" shows those characters, it never becomes a tag.
//
// An equation array (m:eqArr: systems of equations, aligned steps) becomes
// rows the formula renderer stacks: "cases" when a brace without a closing
// character holds nothing else, "aligned" when a row holds Word's alignment
// points ("&" in its text), otherwise a centred "array". A border box is
// \boxed; normal text (m:nor) is upright \text{...}.
//
// Each block is read by a small XML token reader of our own (no DTD, no
// namespaces needed): the five predefined entities and numeric character
// references are decoded; an undefined entity, a DOCTYPE or any other
// malformed spot ends the reading there, and what was converted before it is
// kept.

#include <string>
#include <string_view>

namespace word {

std::string parseOMMLToLaTeX(std::string_view xml);

// One Office Math element (with its own tags) to LaTeX without the delimiters,
// trimmed; "" when it yields no text.
std::string convertOMMLNode(std::string_view fragment);

// "&" "<" ">" as "&amp;" "&lt;" "&gt;" (quotes stay).
std::string EscapeXmlText(std::string_view s);

}  // namespace word
