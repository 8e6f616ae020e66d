#pragma once
// The answer a teacher marks in the teacher's copy of a paper: the right
// option set in bold, underlined, highlighted, coloured, or followed by a
// tick ("akar ✓"). Students must never see such a mark, so the readers take
// it out of the stored option text; without a key the marked option is the key.
//
// A mark counts only when the marked options carry it over their whole text
// and no other option carries any of it: every option bold, or one bold word
// in each option, or a formula's subscript, is the teacher's formatting and
// stays as it is.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace word {

struct QuestionDraft;
struct LineWarning;

struct OptionMark {
  std::vector<std::string> letters;  // the marked options, in letter order
  std::string what;                  // the marks taken out, for a warning: "huruf tebal"
};

// Looks for a mark that exactly some options carry. options: letter -> HTML
// (options with other keys are left alone); key: the key's letters (any
// case), empty when the question has none; several: without a key, more than
// one marked option may be the key. A mark whose options differ from the key,
// or (without a key) several marked options where one is wanted, is no key
// mark and changes nothing. Otherwise the mark is taken out of the marked
// options' HTML and returned.
std::optional<OptionMark> TakeOptionMark(std::map<std::string, std::string>& options,
                                         const std::vector<std::string>& key, bool several);

// TakeOptionMark over the choice questions of a document read by the line
// grammar: a question without a key takes the marked options as its key.
// Each mark taken out is told in warnings.
void TakeKeyMarks(std::vector<QuestionDraft>& drafts, std::vector<LineWarning>& warnings);

// The warning of a mark taken out: with a key, or as the key.
std::string OptionMarkWarning(const OptionMark& mark, bool made_key);

// Inline tags tidied: pairs that hold nothing ("<b></b>") dropped, and a
// tag closed and opened again at once with the same attributes
// ("<b>Ju</b><b>piter</b>") made one, and a start or end tag without its
// partner dropped.
std::string TidyInlineTags(std::string_view html);

}  // namespace word
