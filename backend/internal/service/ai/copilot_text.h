#pragma once
// The assistant's text work, pure: action blocks in the model's answer, the
// page tags of a page, and the readings of what the model writes in an
// action's parameters (class ranges, Roman levels, type words, counts).

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/service/student/normalize.h"

namespace ai {

struct ActionPayload {
  std::string action;
  nlohmann::json parameters = nlohmann::json::object();
};

// The first action block of an answer ("```json:action {"action": ...} ```",
// the tag optional), when it decodes and names an action.
std::optional<ActionPayload> ExtractActionPayload(std::string_view answer);
// The answer without any action block, trimmed.
std::string CleanActionFromText(std::string_view answer);
// The exact text of each action block's object, in order (for telling the
// model's own block from one it copied out of the data it was given).
std::vector<std::string> ActionBlockObjects(std::string_view text);

// Tags of the knowledge base for the page (route name and path).
std::set<std::string> PageTags(std::string_view route_name, std::string_view path);

// Roman numerals, read and written as the level master data does: upper-case
// letters only (0 for anything else); written greedily (empty for n <= 0).
inline int RomanToInt(std::string_view s) { return student::romanToInt(s); }
using student::IntToRoman;

// (code, name) of a level text: 7, VII, "Kelas 7", "kelas vii" → ("VII",
// "Kelas 7"); anything else is both code and name; empty for empty.
std::pair<std::string, std::string> NormalizeLevel(std::string_view text);
// (code, name) of a program text: IPA and IPS get their full names.
std::pair<std::string, std::string> NormalizeProgram(std::string_view text);

// Class names of a value the model wrote: a list of texts, "7A hingga 7C",
// "XI IPA 1 - 3", "7A, 7B; 7C", or one name.
std::vector<std::string> ExpandClassNames(const nlohmann::json& value);

// The level text of a name or title: the number or Roman numeral after a
// whole word "kelas", "tingkat", "level" or "gr" ("Kelas VII A" → "VII");
// "" when there is none ("Bahasa Inggris" has none). With bare_allowed the
// numeral may also stand alone at the start ("7A" → "7").
std::string LevelTextOf(std::string_view text, bool bare_allowed);

// A subject code from its name: "MP-" + initials (or the first three
// letters) + "-" + seconds % 1000.
std::string SubjectCode(std::string_view name, long long unix_seconds);

// Lower case, runs of other characters as one hyphen, no hyphen at the ends.
std::string Slugify(std::string_view text);

// A question type key from a word of the model ("pg", "esai", ...), or nullopt.
std::optional<std::string> ResolveTypeKey(std::string_view word);
// A count: a number without its fraction, a text's leading integer, else 0.
long long ParseCount(const nlohmann::json& v);

// The question configuration of a bank from counts per type: every type with
// count, label and percent (the percents of the counted types made to add up
// to 100), keys sorted.
nlohmann::json BankConfig(const std::map<std::string, long long>& counts);

// Text that goes into the prompt as data: action fences removed, so nothing
// in it can be copied as an action of the model's own.
std::string AsPromptData(std::string_view text);

}  // namespace ai
