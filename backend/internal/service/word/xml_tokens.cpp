/*
 * Checks that a text is exactly one well-formed XML document. It reads the tokens, counts the
 * depth, rejects a second root or non-blank text outside the root, and requires the reader to have
 * ended whole.
 */
#include "internal/service/word/xml_tokens.h"

namespace word {

bool IsWellFormedXml(std::string_view xml) {
  if (xml.substr(0, 3) == "\xEF\xBB\xBF") xml.remove_prefix(3);  // a byte order mark
  TokenReader reader(xml);
  int depth = 0, roots = 0;
  while (auto tok = reader.Next()) {
    if (tok->kind == Token::kStart) {
      // A second start tag at depth zero means a second root element. A self-closing root still
      // counts once, since its end token comes next.
      if (depth++ == 0 && ++roots > 1) return false;
    } else if (tok->kind == Token::kEnd) {
      --depth;
    } else if (depth == 0 && !text::Trim(tok->text).empty()) {
      return false;  // text outside the root element
    }
  }
  return reader.EndedWhole() && roots == 1;
}

}  // namespace word
