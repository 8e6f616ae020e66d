#pragma once
// The six religions students are registered with, in the one form the
// students table keeps them ("Buddha") and schedules target them ("BUDDHA").
// The spellings schools use for one religion (the students template writes
// "Budha" and "Konghucu", the schedule form "Buddha" and "Khonghucu", people
// type "Kong Hu Cu") are read as that religion, ignoring case and blanks, so
// that a religion's exam reaches every student of that religion.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace model {

// The religions' stored names, in the order the guides list them.
const std::vector<std::string>& ReligionNames();

// The stored name of the religion text spells ("  budha " -> "Buddha",
// "Kong Hu Cu" -> "Khonghucu"); none for text that spells none of them,
// empty text included.
std::optional<std::string> KnownReligion(std::string_view text);

// What a student's religion is stored as: its stored name when known, else
// the text with its white space trimmed.
std::string StudentReligion(std::string_view text);

// What a schedule's target religion is stored as: the known religion's name,
// else the trimmed text, upper-cased ("ALL" and "" stay as they are).
std::string TargetReligion(std::string_view text);

// SQL statements that bring existing rows to these forms (students'
// religions and schedules' target religions); they change only rows whose
// text spells a known religion in another way.
std::vector<std::string> NormalizeReligionsSQL();

}  // namespace model
