#include "internal/model/religion.h"

#include <algorithm>

#include "internal/utils/text/text.h"

namespace model {

namespace {

struct Religion {
  const char* name;
  std::vector<const char*> spellings;  // lower case, without blanks
};

const std::vector<Religion>& Religions() {
  static const std::vector<Religion> list = {
      {"Islam", {"islam"}}, {"Kristen", {"kristen"}},        {"Katolik", {"katolik"}},
      {"Hindu", {"hindu"}}, {"Buddha", {"buddha", "budha"}}, {"Khonghucu", {"khonghucu", "konghucu"}},
  };
  return list;
}

// Lower case without any white space: how a spelling is looked up.
std::string Key(std::string_view text) {
  std::string folded = text::NormalizeForCompare(text);
  folded.erase(std::remove(folded.begin(), folded.end(), ' '), folded.end());
  return folded;
}

}  // namespace

const std::vector<std::string>& ReligionNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const auto& r : Religions()) out.emplace_back(r.name);
    return out;
  }();
  return names;
}

std::optional<std::string> KnownReligion(std::string_view text) {
  const std::string key = Key(text);
  for (const auto& r : Religions()) {
    for (const char* s : r.spellings) {
      if (key == s) return std::string(r.name);
    }
  }
  return std::nullopt;
}

std::string StudentReligion(std::string_view text) {
  if (auto known = KnownReligion(text)) return *known;
  return text::Trim(text);
}

std::string TargetReligion(std::string_view text) {
  if (auto known = KnownReligion(text)) return text::AsciiUpper(*known);
  return text::AsciiUpper(text::Trim(text));
}

std::vector<std::string> NormalizeReligionsSQL() {
  // The key as SQL computes it: every white space character removed, lower case.
  const auto key = [](const char* column) {
    return "lower(regexp_replace(" + std::string(column) + ", '\\s', '', 'g'))";
  };
  std::string student_case = "CASE " + key("\"religion\"");
  std::string target_case = "CASE " + key("\"target_religion\"");
  std::string spellings;
  for (const auto& r : Religions()) {
    for (const char* s : r.spellings) {
      const std::string quoted = std::string("'") + s + "'";
      student_case += " WHEN " + quoted + " THEN '" + r.name + "'";
      target_case += " WHEN " + quoted + " THEN '" + text::AsciiUpper(r.name) + "'";
      spellings += (spellings.empty() ? "" : ", ") + quoted;
    }
  }
  student_case += " END";
  target_case += " END";
  return {
      "UPDATE \"students\" SET \"religion\" = " + student_case + " WHERE " + key("\"religion\"") + " IN (" + spellings +
          ") AND \"religion\" IS DISTINCT FROM " + student_case,
      "UPDATE \"schedules\" SET \"target_religion\" = " + target_case + " WHERE " + key("\"target_religion\"") +
          " IN (" + spellings + ") AND \"target_religion\" IS DISTINCT FROM " + target_case,
  };
}

}  // namespace model
