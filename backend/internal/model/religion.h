#pragma once
// The six religions students are registered with, in the one form the
// students table keeps them ("Buddha") and schedules target them ("BUDDHA").
// The spellings schools use for one religion (the students template writes
// "Budha" and "Konghucu", the schedule form "Buddha" and "Khonghucu"; schools
// write "Katholik", "Kristen Protestan", "Kristen (Protestan)", "Protestan",
// "Kristen Katolik", "Kong Hu Cu") are read as that religion, ignoring letter
// case, every blank (any Unicode white space, a no-break space included, and
// the zero-width ones), brackets and the marks - _ / . , between words, so that a
// religion's exam reaches every student of that religion.
//
// This one table serves the student form and API, the workbook import, the
// schedule's target, the exam start and dashboard, the start-up repair of
// stored rows and the restore (repository/religion).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace model {

// The religions' stored names, in the order the guides list them.
const std::vector<std::string>& ReligionNames();

// The stored name of the religion text spells ("  budha " -> "Buddha",
// "Kristen Protestan" -> "Kristen"); none for text that spells none of them,
// empty text included.
std::optional<std::string> KnownReligion(std::string_view text);

// What a student's religion is stored as: its stored name when known, else
// the text with its white space trimmed.
std::string StudentReligion(std::string_view text);

// What a schedule's target religion is stored as: the known religion's name,
// else the trimmed text, upper-cased ("ALL" and "" stay as they are).
std::string TargetReligion(std::string_view text);

// Whether a student of this religion takes part in a schedule that targets
// `target` (a stored target: "", "ALL" and any letter case of it take every
// religion).
bool ReligionMatchesTarget(std::string_view religion, std::string_view target);

}  // namespace model
