#include "internal/model/religion.h"

#include "internal/utils/text/text.h"

namespace model {

namespace {

struct Religion {
  const char* name;
  std::vector<const char*> spellings;  // lower case, without blanks
};

const std::vector<Religion>& Religions() {
  static const std::vector<Religion> list = {
      {"Islam", {"islam"}},
      {"Kristen", {"kristen", "kristenprotestan", "protestan"}},
      {"Katolik", {"katolik", "katholik", "kristenkatolik", "kristenkatholik"}},
      {"Hindu", {"hindu"}},
      {"Buddha", {"buddha", "budha"}},
      {"Khonghucu", {"khonghucu", "konghucu"}},
  };
  return list;
}

// Characters that show nothing and that a pasted cell may carry.
bool IsZeroWidth(char32_t cp) { return cp == 0x200B || cp == 0x200C || cp == 0x200D || cp == 0x2060 || cp == 0xFEFF; }

// Brackets and the marks that join or part words in a spelling ("Kristen
// (Protestan)", "Kristen - Protestan", "Kristen/Protestan", "Kong-Hu-Cu").
bool IsSeparator(char32_t cp) {
  switch (cp) {
    case '(':
    case ')':
    case '[':
    case ']':
    case '{':
    case '}':
    case '-':
    case '_':
    case '/':
    case '.':
    case ',':
      return true;
    default:
      return false;
  }
}

// Lower case without any blank, bracket or separator: how a spelling is looked up.
std::string Key(std::string_view text) {
  const std::string folded = text::NormalizeForCompare(text);
  std::string key;
  key.reserve(folded.size());
  for (std::size_t i = 0, len = 0; i < folded.size(); i += len) {
    const char32_t cp = text::DecodeUtf8(folded, i, len);
    if (cp == ' ' || IsZeroWidth(cp) || IsSeparator(cp)) continue;
    key.append(folded, i, len);
  }
  return key;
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

bool ReligionMatchesTarget(std::string_view religion, std::string_view target) {
  const std::string t = TargetReligion(target);
  if (t.empty() || t == "ALL") return true;
  return TargetReligion(religion) == t;
}

}  // namespace model
