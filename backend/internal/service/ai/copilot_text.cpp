/*
 * Pure text helpers for the assistant, with no state beyond function-local static tables and
 * compiled patterns. One shared fence pattern serves the three action-block functions, so
 * extracting, stripping and listing blocks all agree on what counts as a block. The rest reads
 * loose values the model writes into an action's parameters (levels, programs, class ranges, type
 * words, counts) into fixed forms, and builds a bank's per-type configuration.
 */
#include "internal/service/ai/copilot_text.h"

#include <re2/re2.h>

#include <algorithm>
#include <cctype>
#include <cmath>

#include "internal/utils/text/text.h"

namespace ai {

using json = nlohmann::json;

namespace {

const RE2& BlockPattern() {
  // (?s) lets the object span lines; the lazy body stops at the first "}" followed by optional
  // whitespace and a closing fence, so nested braces inside still belong to one block. The fence
  // tag is optional.
  static const RE2 re("(?s)```(?:json:action|action|json)?\\s*(\\{\\s*\"action\".*?\\})\\s*```");
  return re;
}

std::string Upper(std::string s) { return text::AsciiUpper(s); }

bool AllDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::optional<ActionPayload> ExtractActionPayload(std::string_view answer) {
  re2::StringPiece input(answer.data(), answer.size());
  std::string object;
  // Only the first match is tried: if that block fails to decode, later blocks are not considered
  // and the result is nullopt.
  if (!RE2::FindAndConsume(&input, BlockPattern(), &object)) return std::nullopt;
  // Parsing without exceptions yields a discarded value on bad JSON, which the object check then
  // rejects.
  json j = json::parse(object, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  auto a = j.find("action");
  if (a == j.end() || !a->is_string() || a->get<std::string>().empty()) return std::nullopt;
  ActionPayload p;
  p.action = a->get<std::string>();
  // A missing or non-object "parameters" keeps the default empty object.
  if (auto params = j.find("parameters"); params != j.end() && params->is_object()) p.parameters = *params;
  return p;
}

std::string CleanActionFromText(std::string_view answer) {
  std::string s(answer);
  // Every block is removed, not just the first, before trimming the whitespace left behind.
  RE2::GlobalReplace(&s, BlockPattern(), "");
  return text::Trim(s);
}

std::vector<std::string> ActionBlockObjects(std::string_view t) {
  std::vector<std::string> out;
  re2::StringPiece input(t.data(), t.size());
  std::string object;
  while (RE2::FindAndConsume(&input, BlockPattern(), &object)) out.push_back(object);
  return out;
}

std::set<std::string> PageTags(std::string_view route_name, std::string_view path) {
  static const std::vector<std::pair<const char*, std::vector<const char*>>> kTable = {
      {"monitor", {"monitoring"}},
      {"student", {"student", "siswa"}},
      {"bank", {"bank", "soal"}},
      {"question", {"bank", "soal", "question"}},
      {"schedule", {"schedule", "jadwal"}},
      {"jadwal", {"schedule", "jadwal"}},
      {"analytics", {"analytics", "analitik", "hasil"}},
      {"analytic", {"analytics", "analitik"}},
      {"remedial", {"remedial"}},
      {"ai", {"ai", "generator"}},
      {"generator", {"ai", "generator"}},
      {"setting", {"settings", "pengaturan"}},
      {"backup", {"backup"}},
      {"user", {"users", "guru"}},
      {"master", {"master", "kelas"}},
      {"class", {"class", "kelas"}},
      {"subject", {"subject", "mapel"}},
      {"grading", {"grading", "penilaian"}},
      {"ledger", {"ledger", "nilai"}},
      {"passage", {"passage", "wacana"}},
  };
  // Words are matched as substrings of the lowercased route name and path, so several table rows
  // can fire and their tags merge in the set. Example: route "schedules" with path "/schedules"
  // contains "schedule", giving {"schedule", "jadwal"}.
  const std::string hay = text::AsciiLower(std::string(route_name) + " " + std::string(path));
  std::set<std::string> out;
  for (const auto& [word, tags] : kTable) {
    if (hay.find(word) == std::string::npos) continue;
    for (const char* t : tags) out.insert(t);
  }
  return out;
}

std::pair<std::string, std::string> NormalizeLevel(std::string_view raw) {
  const std::string t = text::Trim(raw);
  if (t.empty()) return {"", ""};
  auto by_number = [](const std::string& digits) -> std::pair<std::string, std::string> {
    // More than six digits reads as 0 so stoi cannot overflow; zero or an over-long number then
    // yields the empty pair.
    const int n = digits.size() > 6 ? 0 : std::stoi(digits);
    if (n <= 0) return {"", ""};
    return {IntToRoman(n), "Kelas " + std::to_string(n)};
  };
  if (AllDigits(t)) return by_number(t);
  const std::string lower = text::AsciiLower(t);
  // After "kelas " or "tingkat " (any case), the rest is upper-cased: "kelas vii" gives "VII", and
  // the round trip through IntToRoman keeps only the form IntToRoman itself writes. A remainder
  // that is neither digits nor such a numeral falls through to the whole-text checks below.
  if (lower.rfind("kelas ", 0) == 0 || lower.rfind("tingkat ", 0) == 0) {
    const std::string part = Upper(text::Trim(std::string_view(t).substr(t.find(' ') + 1)));
    if (AllDigits(part)) return by_number(part);
    const int n = RomanToInt(part);
    if (n > 0 && IntToRoman(n) == part) return {part, "Kelas " + std::to_string(n)};
  }
  const std::string up = Upper(t);
  const int n = RomanToInt(up);
  if (n > 0 && IntToRoman(n) == up) return {up, "Kelas " + std::to_string(n)};
  // Unrecognised text is returned trimmed as both code and name.
  return {t, t};
}

std::pair<std::string, std::string> NormalizeProgram(std::string_view raw) {
  const std::string t = text::Trim(raw);
  const std::string up = Upper(t);
  if (up == "IPA") return {"IPA", "Ilmu Pengetahuan Alam"};
  if (up == "IPS") return {"IPS", "Ilmu Pengetahuan Sosial"};
  // Anything but IPA or IPS comes back exactly as given, untrimmed.
  return {std::string(raw), std::string(raw)};
}

std::vector<std::string> ExpandClassNames(const json& value) {
  std::vector<std::string> out;
  // List items are taken as written (trimmed, empties and non-strings skipped); ranges inside a
  // list are not expanded.
  if (value.is_array()) {
    for (const auto& v : value) {
      if (!v.is_string()) continue;
      std::string s = text::Trim(v.get<std::string>());
      if (!s.empty()) out.push_back(std::move(s));
    }
    return out;
  }
  if (!value.is_string()) return out;
  const std::string t = text::Trim(value.get<std::string>());
  if (t.empty()) return out;
  static const RE2 letters(
      "(?i)^(?:kelas|tingkat)?\\s*(\\d+|[IVXLCDM]+)?\\s*([A-Za-z])\\s*(?:hingga|sampai|s/d|-|to)\\s*(?:kelas|tingkat)?"
      "\\s*(\\d+|[IVXLCDM]+)?\\s*([A-Za-z])$");
  std::string p1, l1, p2, l2;
  // "7A hingga 7C" captures prefix "7" and letters A and C, giving 7A, 7B, 7C. The prefix comes
  // from the first side, else from the second. Descending letters fall through to the later forms.
  if (RE2::FullMatch(t, letters, &p1, &l1, &p2, &l2)) {
    const std::string prefix = !p1.empty() ? p1 : p2;
    const char first = static_cast<char>(std::toupper(static_cast<unsigned char>(l1[0])));
    const char last = static_cast<char>(std::toupper(static_cast<unsigned char>(l2[0])));
    if (last >= first) {
      for (char c = first; c <= last; ++c) out.push_back(prefix + c);
      return out;
    }
  }
  static const RE2 numbers("(?i)^(.*?)(\\d+)\\s*(?:hingga|sampai|s/d|-|to)\\s*(?:.*?)(\\d+)$");
  std::string prefix, a, b;
  // Capping each number at six digits keeps stoi in range.
  if (RE2::FullMatch(t, numbers, &prefix, &a, &b) && a.size() < 7 && b.size() < 7) {
    const int from = std::stoi(a), to = std::stoi(b);
    // A numeric range needs a positive start and at most 30 steps (31 names). The trimmed prefix
    // is joined with no space: "1-3" gives "1", "2", "3".
    if (from > 0 && to >= from && to - from <= 30) {
      prefix = text::Trim(prefix);
      for (int i = from; i <= to; ++i) out.push_back(prefix + std::to_string(i));
      return out;
    }
  }
  // Split on commas and semicolons. When every piece is empty (a lone ","), the whole text is kept
  // as one name below.
  if (t.find(',') != std::string::npos || t.find(';') != std::string::npos) {
    std::size_t from = 0;
    while (from <= t.size()) {
      auto at = t.find_first_of(",;", from);
      if (at == std::string::npos) at = t.size();
      std::string piece = text::Trim(std::string_view(t).substr(from, at - from));
      if (!piece.empty()) out.push_back(std::move(piece));
      from = at + 1;
    }
    if (!out.empty()) return out;
  }
  out.push_back(t);
  return out;
}

std::string LevelTextOf(std::string_view t, bool bare_allowed) {
  // With (?i), lower-case numerals also match, and the capture is returned as written ("kelas vii"
  // gives "vii"). The bare form makes the keyword optional, so the first standalone numeral
  // anywhere wins; the trailing \b applies only to Roman letters, so "7A" yields "7".
  static const RE2 keyword("(?i)\\b(?:kelas|tingkat|level|gr)\\s*(\\d+|[IVXLCDM]+\\b)");
  static const RE2 bare("(?i)(?:\\b(?:kelas|tingkat|level|gr)\\s*)?\\b(\\d+|[IVXLCDM]+\\b)");
  std::string level;
  re2::StringPiece input(t.data(), t.size());
  if (RE2::PartialMatch(input, bare_allowed ? bare : keyword, &level)) return level;
  return "";
}

std::string SubjectCode(std::string_view name, long long unix_seconds) {
  std::string initials;
  bool start = true;
  for (char c : name) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      start = true;
      continue;
    }
    // Only the first byte of each whitespace-separated word is taken. Example: "Bahasa Inggris" at
    // 1700000123 gives "MP-BI-123".
    if (start) initials.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    start = false;
  }
  std::string letters = initials;
  // With fewer than two initials, the first three ASCII letters or digits are used ("Fisika" gives
  // "FIS"), or "MP" when there are fewer than three.
  if (initials.size() < 2) {
    std::string alnum;
    for (char c : name)
      if (std::isalnum(static_cast<unsigned char>(c)) && static_cast<unsigned char>(c) < 0x80)
        alnum.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    letters = alnum.size() >= 3 ? alnum.substr(0, 3) : "MP";
  }
  return "MP-" + letters + "-" + std::to_string(unix_seconds % 1000);
}

std::string Slugify(std::string_view t) {
  std::string out;
  bool hyphen = false;
  for (char ch : t) {
    const auto c = static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(ch)));
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      // A hyphen is written only before a following letter or digit and never first, so leading
      // and trailing runs vanish. Example: " Bank Soal: Kelas 7! " gives "bank-soal-kelas-7".
      // Non-ASCII bytes act as separators.
      if (hyphen && !out.empty()) out.push_back('-');
      hyphen = false;
      out.push_back(static_cast<char>(c));
    } else {
      hyphen = true;
    }
  }
  return out;
}

std::optional<std::string> ResolveTypeKey(std::string_view word) {
  static const std::vector<std::pair<const char*, std::vector<const char*>>> kWords = {
      {"multiple_choice", {"pg", "pilgan", "pilihan_ganda", "single_choice", "multiple_choice"}},
      {"complex_multiple_choice", {"pgk", "complex", "kompleks", "pg_kompleks", "complex_multiple_choice"}},
      {"true_false", {"bs", "tf", "benar_salah", "true_false"}},
      {"agree_disagree", {"setuju_tidak", "setuju_tidak_setuju", "agree-disagree", "agree_disagree"}},
      {"matching", {"jodoh", "menjodohkan", "matching"}},
      {"short_answer", {"isian", "short", "isian_singkat", "short_answer"}},
      {"essay", {"esai", "essay", "uraian"}},
      {"sorting", {"skala", "urutkan", "mengurutkan", "sorting"}},
      {"weighted_choice", {"asesmen", "berbobot", "pg_berbobot", "pilihan_berbobot", "weighted_choice"}},
  };
  // Only whole-word equality after trimming and lowercasing counts: "PG" gives multiple_choice,
  // "pg soal" gives nullopt.
  const std::string w = text::AsciiLower(text::Trim(word));
  for (const auto& [key, words] : kWords)
    for (const char* x : words)
      if (w == x) return std::string(key);
  return std::nullopt;
}

long long ParseCount(const json& v) {
  // A JSON number passes through double and is truncated toward zero.
  if (v.is_number()) return static_cast<long long>(v.get<double>());
  if (!v.is_string()) return 0;
  const std::string s = v.get<std::string>();
  std::size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  std::size_t j = i;
  if (j < s.size() && (s[j] == '-' || s[j] == '+')) ++j;
  std::size_t k = j;
  while (k < s.size() && std::isdigit(static_cast<unsigned char>(s[k])) && k - j < 12) ++k;
  if (k == j) return 0;
  return std::stoll(s.substr(i, k - i));
}

json BankConfig(const std::map<std::string, long long>& counts) {
  static const std::vector<std::pair<const char*, const char*>> kLabels = {
      {"multiple_choice", "Pilihan Ganda"},
      {"complex_multiple_choice", "PG Kompleks"},
      {"true_false", "Benar / Salah"},
      {"agree_disagree", "Setuju / Tidak"},
      {"matching", "Menjodohkan"},
      {"short_answer", "Isian Singkat"},
      {"essay", "Uraian / Essay"},
      {"sorting", "Mengurutkan"},
      {"weighted_choice", "Pilihan Ganda Berbobot"}};
  long long total = 0;
  // Keys outside the label table still add to the total but get no entry of their own.
  for (const auto& [k, n] : counts) total += n;
  json out = json::object();
  long long given = 0;
  std::string first;
  for (const auto& [key, label] : kLabels) {
    auto it = counts.find(key);
    const long long n = it == counts.end() ? 0 : it->second;
    long long percent = 0;
    if (total > 0 && n > 0) {
      // Each percent is floored. Example: three types with count 1 each get 33 apiece, so 99 is
      // given.
      percent = static_cast<long long>(static_cast<double>(n) / static_cast<double>(total) * 100.0);
      if (first.empty()) first = key;
    }
    given += percent;
    out[key] = {{"count", n}, {"label", label}, {"percent", percent}};
  }
  if (total > 0 && given < 100 && !first.empty())
    out[first]["percent"] = out[first]["percent"].get<long long>() + (100 - given);
  return out;
}

std::string AsPromptData(std::string_view t) {
  std::string s(t);
  // Each search restarts from the front, which is safe because the replacement holds no backtick.
  // Four backticks become "'''`".
  for (std::size_t at; (at = s.find("```")) != std::string::npos;) s.replace(at, 3, "'''");
  return s;
}

}  // namespace ai
