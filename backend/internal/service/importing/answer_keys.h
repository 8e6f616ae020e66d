#pragma once
// A short answer's accepted answers as a teacher writes them in one key: the
// Word import and the question editor read a key the same way.

#include <string>
#include <string_view>
#include <vector>

namespace importing {

// The accepted answers in a key value, trimmed, empty ones left out: split
// at ";" when the value holds one (so an answer may carry a comma, "3,14;
// 22/7"), else at ",". A value that is one number with a decimal comma
// ("2,5", "1,0", "3,14", "-0,5", "1.250,75", also with a short unit after
// it: "2,5 cm") is one answer.
std::vector<std::string> ShortAnswerKeys(std::string_view value);

// Whether ShortAnswerKeys split the value at a comma with only digits on
// both sides of it ("2, 5", "1,5,2"): perhaps a decimal number the teacher
// meant as one answer.
bool SplitsDigitsAtComma(std::string_view value);

}  // namespace importing
