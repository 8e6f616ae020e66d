#pragma once
// The two alias normalisers of questions: the many spellings of a question
// type or a difficulty (from the editor, imports and language models) to the
// stored values. Pure functions; the input is trimmed and lower-cased first
// and compared exactly.

#include <string>
#include <string_view>

namespace bank {

// One of the nine stored types; "multiple_choice" for any unknown text.
std::string SanitizeQuestionType(std::string_view type);

// "mudah", "sedang" or "sulit"; "sedang" for any unknown text, the empty one included.
std::string SanitizeDifficulty(std::string_view level);

}  // namespace bank
