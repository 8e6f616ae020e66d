#pragma once
// Office Math (OMML) to LaTeX, for formulas in Word documents.
//
// parseOMMLToLaTeX replaces every m:oMathPara and m:oMath block of an XML text
// by "\(" LaTeX "\)". The LaTeX is written into the text with "&", "<" and ">"
// escaped again, so it stays text in the HTML the readers build: a formula that
// holds "&lt;script&gt;" shows those characters, it never becomes a tag.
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
