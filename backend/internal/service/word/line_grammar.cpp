#include "internal/service/word/line_grammar.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>

#include "internal/service/word/pattern.h"
#include "internal/service/word/word_xml.h"
#include "internal/utils/html/entities.h"
#include "internal/utils/html/sanitize.h"
#include "internal/utils/text/text.h"

namespace word {

namespace {

// The type whose two answer words an upper-case text is: "true_false" for
// BENAR, SALAH, TRUE and FALSE, "agree_disagree" for SETUJU and TIDAK SETUJU,
// else empty.
std::string_view AnswerWordType(std::string_view upper) {
  if (upper == "BENAR" || upper == "SALAH" || upper == "TRUE" || upper == "FALSE") return "true_false";
  if (upper == "SETUJU" || upper == "TIDAK SETUJU") return "agree_disagree";
  return {};
}

// A numbered line: "2. ...", "2) ...", also typed "2 . ..." (a blank before
// the dot, then a blank) and "Soal 2. ...". Group 1: the number; group 2:
// the text after it.
const Pattern kNumbered("^(?:[Ss][Oo][Aa][Ll]\\s+)?(\\d+)(?:[\\.\\)]|\\s+[\\.\\)](?:\\s|$))\\s*(.*)");
// A blank where a label, number or letter is cut from an HTML line and where
// a text is trimmed: white space, a tab (it reaches the lines as
// "&emsp;&emsp;"), a no-break space as a character or a reference (web
// pages, Word's Ctrl+Shift+Space) and the other Unicode spaces.
const std::string kBlank =
    "(?:\\s|&emsp;|&nbsp;|&#160;|&#[xX]0*[aA]0;|\\x{C2}\\x{A0}|\\x{E1}\\x{9A}\\x{80}|\\x{E2}\\x{80}[\\x{80}-\\x{8A}\\x{"
    "AF}]|"
    "\\x{E2}\\x{81}\\x{9F}|\\x{E3}\\x{80}\\x{80})";
// The same spaces other than plain white space, which the plain line turns into blanks.
const Pattern kOtherBlank(
    "&emsp;|&nbsp;|&#160;|&#[xX]0*[aA]0;|\\x{C2}\\x{A0}|\\x{E1}\\x{9A}\\x{80}|\\x{E2}\\x{80}[\\x{80}-\\x{8A}\\x{AF}]|"
    "\\x{E2}\\x{81}\\x{9F}|\\x{E3}\\x{80}\\x{80}");
const Pattern kLeadingNumber("^((?:<[^>]+>)*)(?:[Ss][Oo][Aa][Ll](?:<[^>]+>)*(?:" + kBlank +
                             ")+(?:<[^>]+>)*)?\\d+(?:<[^>]+>)*(?:" + kBlank + ")*(?:<[^>]+>)*[\\.\\)](?:<[^>]+>)*" +
                             kBlank + "*");
// A formatting tag of the import's HTML (marks and colours carry a style).
const std::string kFormatTag = "(?:</?(?:b|i|u|s|sup|sub)>|<(?:mark|span)\\b[^>]*>|</(?:mark|span)>)";
const Pattern kLeadingBlanks("^(" + kFormatTag + "*)" + kBlank + "+");
const Pattern kTrailingBlanks(kBlank + "+(" + kFormatTag + "*)$");
const Pattern kTypeMarker("(?i)\\[TIPE:.*?\\]");
const Pattern kTypeMarkerWords("\\[TIPE:([^\\]]*)\\]");
const Pattern kAudio("(?i)\\[AUDIO\\]");
const Pattern kExplanation("(?i)^(Pembahasan|Penjelasan|Explanation|Keterangan)\\s*:\\s*(.*)");
const Pattern kExplanationLabel("(?i)(^(?:<[^>]+>)*(?:Pembahasan|Penjelasan|Explanation|Keterangan)(?:<[^>]+>)*" +
                                kBlank + "*:" + kBlank + "*)");
// "2,5" reads as 2.5 as well as "2.5".
const Pattern kWeight("(?i)^(Bobot|Weight|Nilai|Poin)\\s*:\\s*(\\d+(?:[\\.,]\\d+)?)");
const Pattern kDifficulty("(?i)^(Tingkat_Kesulitan|Kesulitan|Difficulty)\\s*:\\s*(.*)");
const std::string kKeyLabels = "(?:Kunci\\s*Jawaban|Kunci|Jawaban|Jawab|KJ|Answer|Key)";
// A colon of any kind: ":", the full-width "：" of phone keyboards, "﹕" and "∶".
const std::string kColons = ":|\\x{EF}\\x{BC}\\x{9A}|\\x{EF}\\x{B9}\\x{95}|\\x{E2}\\x{88}\\x{B6}";
// A key line: its label, then a colon, a dash of any kind (en and em dash
// from AutoFormat, the minus sign, the hyphens) or "=", with or without
// blanks around it (no-break ones are blanks of the plain line); a hyphen
// needs a blank beside it ("Jawaban-jawaban" is a word). Group 1: the label;
// group 2: the separator; group 3: the value.
const Pattern kKey("(?i)^(" + kKeyLabels + ")(\\s*(?:" + kColons +
                   "|=|\\x{E2}\\x{80}[\\x{90}-\\x{95}]|\\x{E2}\\x{88}\\x{92})\\s*|\\s+-\\s*|\\s*-\\s+)(.*)");
const Pattern kColon(kColons);
// A key line's label and separator at the start of its HTML (the tags before it stay, group 1).
const Pattern kKeyLabelHtml("(?i)(^(?:<[^>]+>)*)" + kKeyLabels + "(?:<[^>]+>)*(?:" + kBlank + ")*(?:" + kColons +
                            "|=|\\x{E2}\\x{80}[\\x{90}-\\x{95}]|\\x{E2}\\x{88}\\x{92}|-)(?:<[^>]+>)*(?:" + kBlank +
                            ")*");
// What a key line's value may be when it is plainly a key: letters of options, or a true/false or agree word.
const std::string kKeyValueText = "(?:[A-E](?:\\s*,\\s*[A-E])*|Benar|Salah|Setuju|Tidak\\s+Setuju)";
const Pattern kKeyValue("(?i)^" + kKeyValueText + "$");
// A line that begins with a key label: "Kunci" as a word with a capital, or
// any key label followed by a sign ("Jawaban ~ B", "Kunci Jawaban → A").
const Pattern kKeyLabelLine("^(?:(?:Kunci|KUNCI)(?:[^A-Za-z]|$)|(?i:" + kKeyLabels +
                            ")\\s*(?:[^A-Za-z0-9\\s-]|-(?:[^A-Za-z]|$)))");
const Pattern kKeySplit("[\\s,]+");
// The heading of an answer section: a key label without a key value,
// alone ("KUNCI JAWABAN"), with an empty value ("Kunci Jawaban:") or with
// words of a title ("Kunci Jawaban dan Pembahasan", "KUNCI JAWABAN PAS
// GANJIL"). Group 1: the words; group 2: the colon.
const Pattern kKeyHeading("(?i)^Kunci(?:\\s*Jawaban)?(?:\\s+([^:]*?))?\\s*(:?)\\s*$");
// A heading between the parts of a paper ("II. ESAI", "B. URAIAN", "SOAL
// URAIAN", "Uraian", "Bagian B: Isian Singkat").
const Pattern kRomanHeading("^[IVX]+[\\.\\)]\\s*\\S");
const Pattern kLetterHeading("^[A-Z][\\.\\)]\\s*([^a-z]*)$");
const Pattern kPartHeading(
    "(?i)^(?:bagian\\s+\\S+\\s*[.:-]?\\s*)?(?:soal\\s+)?(?:uraian|esa[iy]|essay|isian(?:\\s+singkat)?|"
    "pilihan\\s+ganda(?:\\s+kompleks)?|benar\\s*[/-]?\\s*salah|menjodohkan|mengurutkan|jawaban\\s+singkat)\\s*[.:]?$");
const Pattern kTypeLine("(?i)^Tipe\\s*:\\s*(.*)");
const Pattern kOption("(?i)^([A-E])[\\.\\)]\\s*");
const Pattern kOptionLabel("(?i)(^(?:<[^>]+>)*)[A-E](?:<[^>]+>)*[\\.\\)](?:<[^>]+>)*" + kBlank + "*");
// Another option's label further along an option line, after blanks: group
// 1 the blanks before it, group 2 its letter, group 3 the blanks after it.
const Pattern kSideLabel("(" + kBlank + "+)(?:<[^>]+>)*([A-Ea-e])(?:<[^>]+>)*[\\.\\)](?:<[^>]+>)*(" + kBlank + "*)");
const Pattern kOneBlank("^" + kBlank + "$");
const Pattern kSortPiece("^(?:<[^>]+>)*\\s*(\\d+)(?:<[^>]+>)*[\\.)\\s]+(.+)$");
const Pattern kAnyTagRun("<[^>]*>");
const Pattern kSpaceRun("\\s+");
const Pattern kMatchLabel("(?i)^(?:<[^>]+>)*" + kBlank + "*(?:[A-Za-z]|\\d+)[\\.\\)]" + kBlank + "*");
const Pattern kDistractorMarker("(?i)\\[(?:PENGECOH|DISTRACTOR)\\]");
// Label lines the grammar cannot read, which therefore go into the text: a
// key written without its colon ("Kunci B", "Jawaban = a, c"), a weight that
// is no number ("Bobot: dua") or a number without the colon ("Bobot 3").
const Pattern kLooseKey("(?i)^" + kKeyLabels + "\\s*[=.-]?\\s*(" + kKeyValueText + ")\\s*$");
const Pattern kLooseWeight("(?i)^(?:Bobot|Weight|Poin)\\s*(?::|[=-]?\\s*\\d+(?:[\\.,]\\d+)?\\s*$)");

constexpr std::string_view kAudioBanner =
    "<div style=\"background:#fef3c7;color:#92400e;padding:10px;border-radius:5px;margin-bottom:10px;font-weight:"
    "bold;border:1px solid #f59e0b;\">\xF0\x9F\x8E\xB5 SOAL LISTENING: Silakan Edit Soal ini &amp; Upload File "
    "Audio!</div>";

bool Has(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }
bool StartsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool EndsWith(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

std::size_t CodePoints(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len = 1;
    text::DecodeUtf8(s, i, len);
    i += len;
    ++n;
  }
  return n;
}

char32_t FirstCodePoint(std::string_view s) {
  if (s.empty()) return 0;
  std::size_t len = 1;
  return text::DecodeUtf8(s, 0, len);
}

char32_t LastCodePoint(std::string_view s) {
  if (s.empty()) return 0;
  std::size_t i = s.size() - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  std::size_t len = 1;
  return text::DecodeUtf8(s, i, len);
}

// Unicode letter case through the C library's UTF-8 tables.
bool IsLowerLetter(char32_t cp) {
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  if (loc == static_cast<locale_t>(nullptr)) return cp >= 'a' && cp <= 'z';
  return iswlower_l(static_cast<wint_t>(cp), loc) != 0;
}

// A number of digits as a whole number; very long ones count as larger than any question number.
long long Number(std::string_view digits) {
  long long v = 0;
  for (char c : digits) {
    v = v * 10 + (c - '0');
    if (v > 1000000000LL) return 1000000000LL;
  }
  return v;
}

std::string WithoutLeadingNumber(std::string_view html) {
  return kLeadingNumber.Replace(html, [](const Match& m) { return std::string(m[1]); });
}

// Trimmed, the blanks of a tab included (formatting tags at either end stay).
std::string TrimBlanks(std::string_view html) {
  const auto keep_tags = [](const Match& m) { return std::string(m[1]); };
  return text::Trim(kTrailingBlanks.Replace(kLeadingBlanks.Replace(text::Trim(html), keep_tags), keep_tags));
}

// A short answer's accepted answers in a key value: split at ";" when the
// value holds one (so an answer may carry a comma, "3,14; 22/7", as the
// export writes such answers), else at ",".
std::vector<std::string> AnswerParts(std::string_view v) {
  const char sep = v.find(';') != std::string_view::npos ? ';' : ',';
  std::vector<std::string> out;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t comma = v.find(sep, pos);
    std::string part =
        text::Trim(v.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos));
    if (!part.empty()) out.push_back(std::move(part));
    if (comma == std::string_view::npos) break;
    pos = comma + 1;
  }
  return out;
}

// The letter keys of a key value: upper case, split at blanks and commas, "."
// and "," removed; empty parts are left out.
std::vector<std::string> LetterParts(std::string_view v) {
  const std::string upper = text::AsciiUpper(v);
  std::vector<std::string> out;
  std::size_t copied = 0;
  auto add = [&](std::string_view part) {
    std::string p(part);
    std::erase(p, '.');
    std::erase(p, ',');
    if (!p.empty()) out.push_back(std::move(p));
  };
  kKeySplit.ForEach(upper, [&](const Match& m) {
    add(std::string_view(upper).substr(copied, m.begin() - copied));
    copied = m.end();
  });
  add(std::string_view(upper).substr(copied));
  return out;
}

// The type a [TIPE: ...] marker names: whole words inside its brackets only
// ("_" and "-" separate words), in this order of preference.
std::string TypeOfMarker(std::string_view upper) {
  std::string_view inside;
  if (!kTypeMarkerWords.FirstGroup(upper, inside)) return "multiple_choice";
  std::set<std::string> words;
  std::string w;
  for (char c : inside) {
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      w += c;
    } else if (!w.empty()) {
      words.insert(std::move(w));
      w.clear();
    }
  }
  if (!w.empty()) words.insert(w);
  auto any = [&](std::initializer_list<const char*> list) {
    for (const char* x : list) {
      if (words.count(x)) return true;
    }
    return false;
  };
  if (any({"BENAR", "TRUE", "BS"})) return "true_false";
  if (any({"SETUJU", "AGREE"})) return "agree_disagree";
  if (any({"MENJODOHKAN", "MATCHING", "JODOH"})) return "matching";
  if (any({"MENGURUTKAN", "SORTING", "URUT"})) return "sorting";
  if (any({"ISIAN", "SHORT"})) return "short_answer";
  if (any({"ESSAY", "URAIAN"})) return "essay";
  if (any({"KOMPLEKS", "PGK"})) return "complex_multiple_choice";
  return "multiple_choice";
}

// Options "A".."E" (the other kinds are keyed SORT_nn and MATCH_nn).
bool HasLetteredOption(const QuestionDraft& q) {
  return std::any_of(q.options.begin(), q.options.end(), [](const auto& o) { return o.first.size() == 1; });
}

// The type a "Tipe:" line names; "" leaves the type as it is, nullopt is a
// word the grammar does not know. "PG" and "Pilihan Ganda" are the
// single-answer choice; only "kompleks"/"PGK" make it complex. The stored
// type names, which the Word export writes, read as themselves; a weighted
// choice without points in its key comes back as the choice its key makes
// (see EffectiveDraft).
std::optional<std::string> TypeOfTypeLine(std::string_view value) {
  const std::string v = text::AsciiLower(text::Trim(value));
  if (v == "weighted_choice" || Has(v, "berbobot")) return "weighted_choice";
  for (const char* stored : {"multiple_choice", "complex_multiple_choice", "true_false", "agree_disagree",
                             "short_answer", "essay", "sorting", "matching"}) {
    if (v == stored) return stored;
  }
  auto any = [&](std::initializer_list<const char*> list) {
    for (const char* x : list) {
      if (Has(v, x)) return true;
    }
    return false;
  };
  if (any({"essay", "uraian"})) return "essay";
  if (any({"benar", "true", "bs"})) return "true_false";
  if (any({"isian", "singkat"})) return "short_answer";
  if (any({"kompleks", "pgk"})) return "complex_multiple_choice";
  if (any({"pg", "ganda", "pilihan"})) return "multiple_choice";
  if (any({"urut", "susun", "sorting"})) return "sorting";
  if (any({"setuju", "agree"})) return "agree_disagree";
  if (any({"jodoh", "pasang", "matching"})) return "matching";
  return std::nullopt;
}

std::string TwoDigits(std::size_t n) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%02zu", n);
  return buf;
}

// "%02s": a number text padded with zeros to two places.
std::string PadTwo(std::string_view digits) {
  return digits.size() >= 2 ? std::string(digits) : std::string(2 - digits.size(), '0') + std::string(digits);
}

// Marks a list item can show before its text: what the numbering engine
// writes for a bullet level, and what teachers type.
constexpr std::string_view kBulletMarks[] = {"•", "◦", "▪", "■", "●", "○", "◆", "❖", "➢", "►", "✓", "✔", "·", "–"};

// The line without the bullet mark that starts its text and the blanks or
// tabs after it (tags before the mark stay); nullopt when the line starts
// with no mark or holds nothing else. "-", "*" and "o" count only before a blank.
std::optional<std::string> WithoutBulletMark(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && s[i] == '<') {
    const std::size_t gt = s.find('>', i);
    if (gt == std::string_view::npos) return std::nullopt;
    i = gt + 1;
  }
  std::size_t j = i;
  while (j < s.size() && (s[j] == ' ' || s[j] == '\t')) ++j;
  std::size_t k = std::string_view::npos;
  for (std::string_view mark : kBulletMarks) {
    if (s.substr(j, mark.size()) == mark) {
      k = j + mark.size();
      break;
    }
  }
  if (k == std::string_view::npos && j + 1 < s.size() && (s[j] == '-' || s[j] == '*' || s[j] == 'o') &&
      s[j + 1] == ' ') {
    k = j + 1;
  }
  if (k == std::string_view::npos) return std::nullopt;
  for (;;) {
    if (k < s.size() && (s[k] == ' ' || s[k] == '\t')) {
      ++k;
    } else if (s.substr(k, 6) == "&emsp;" || s.substr(k, 6) == "&nbsp;") {
      k += 6;
    } else if (s.substr(k, 2) == "\xC2\xA0") {
      k += 2;
    } else {
      break;
    }
  }
  if (k >= s.size()) return std::nullopt;
  return std::string(s.substr(0, i)) + std::string(s.substr(k));
}

// A heading between the parts of a paper, on a plain line: a Roman number
// ("II. ESAI"), a letter before words in capitals ("B. URAIAN"), words in
// capitals alone ("SOAL URAIAN") or the name of a part ("Uraian").
bool IsPartHeading(std::string_view plain) {
  if (kRomanHeading.Contains(plain) || kPartHeading.Contains(plain)) return true;
  const auto letters = [](std::string_view t) {
    return std::count_if(t.begin(), t.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
  };
  std::string_view rest;
  if (kLetterHeading.FirstGroup(plain, rest)) return letters(rest) >= 3;
  // Words in capitals only: no digits, signs or small letters (a formula such as "CO2 + H2O" is no heading).
  const bool words = std::all_of(plain.begin(), plain.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || c == ' ' || c == '.' || c == ':' || c == '-' || c == '/' || c == '(' || c == ')' ||
           c == ',' || c == '&';
  });
  return words && letters(plain) >= 4 && std::count(plain.begin(), plain.end(), ' ') < 8;
}

// At most 60 characters of a line, for a message.
std::string Quoted(std::string_view plain) {
  const std::string decoded = html::DecodeEntities(plain);
  const std::string cut = text::FirstChars(decoded, 60);
  return "\"" + cut + (cut.size() < decoded.size() ? "…" : "") + "\"";
}

// What an agree/disagree key line says: agree, disagree, or nothing readable.
std::optional<bool> AgreeKey(const std::string& upper_key) {
  if (upper_key == "A" || upper_key == "SETUJU") return true;
  if (upper_key == "B" || upper_key == "TIDAK SETUJU" || upper_key == "TIDAK") return false;
  return std::nullopt;
}

// The Indonesian name of a question type, for messages.
std::string TypeName(std::string_view type) {
  if (type == "complex_multiple_choice") return "pilihan ganda kompleks";
  if (type == "true_false") return "benar/salah";
  if (type == "agree_disagree") return "setuju/tidak setuju";
  if (type == "short_answer") return "isian singkat";
  if (type == "essay") return "uraian";
  if (type == "sorting") return "mengurutkan";
  if (type == "matching") return "menjodohkan";
  if (type == "weighted_choice") return "pilihan berbobot";
  return "pilihan ganda";
}

// The lettered options of a question, for messages: "A–D" when they run
// without a gap, else "A, C".
std::string LetterRange(const std::vector<std::string>& letters) {
  if (letters.empty()) return "";
  bool gapless = true;
  for (std::size_t i = 1; i < letters.size(); ++i) gapless = gapless && letters[i][0] == letters[i - 1][0] + 1;
  if (letters.size() == 1) return letters[0];
  if (gapless) return letters.front() + "–" + letters.back();
  std::string out;
  for (const auto& l : letters) out += (out.empty() ? "" : ", ") + l;
  return out;
}

std::vector<std::string> Letters(const QuestionDraft& q) {
  std::vector<std::string> out;
  for (const auto& [key, text_html] : q.options) {
    if (key.size() == 1) out.push_back(key);
  }
  return out;
}

// A key line with a value to read: after a colon always; after a dash or
// "=" when the value is plainly a key (the heading of an answer section may
// carry a title after a dash: "KUNCI JAWABAN – PAS GANJIL").
bool KeyLineWithValue(std::string_view plain) {
  Match m;
  if (!kKey.Find(plain, m)) return false;
  const std::string value = text::Trim(m[3]);
  return !value.empty() && (kColon.Contains(m[2]) || kKeyValue.Contains(value));
}

// Whether a key line's value is a list of the answers of the questions above
// ("Kunci Jawaban: 1. A 2. C 3. B"), not a question's key.
bool KeyListsAnswers(std::string_view plain);

// Formatting tags (b, i, u, s, sup, sub, mark, span) open at the end of each
// piece cut from one HTML line are closed there and opened again (with their
// style) in the next piece.
void BalanceFormatting(std::vector<std::string>& pieces) {
  std::vector<std::pair<std::string, std::string>> open;  // name, start tag
  for (std::string& piece : pieces) {
    std::string before;
    for (const auto& tag : open) before += tag.second;
    for (std::size_t lt = piece.find('<'); lt != std::string::npos; lt = piece.find('<', lt + 1)) {
      const std::size_t gt = piece.find('>', lt);
      if (gt == std::string::npos) break;
      const bool closing = lt + 1 < gt && piece[lt + 1] == '/';
      const std::size_t from = lt + (closing ? 2 : 1);
      std::size_t to = from;
      while (to < gt && std::isalpha(static_cast<unsigned char>(piece[to])) != 0) ++to;
      const std::string name = text::AsciiLower(std::string_view(piece).substr(from, to - from));
      if (name != "b" && name != "i" && name != "u" && name != "s" && name != "sup" && name != "sub" &&
          name != "mark" && name != "span") {
        continue;
      }
      if (!closing) {
        open.emplace_back(name, piece.substr(lt, gt + 1 - lt));
      } else if (const auto it =
                     std::find_if(open.rbegin(), open.rend(), [&](const auto& t) { return t.first == name; });
                 it != open.rend()) {
        open.erase(std::next(it).base());
      }
    }
    std::string after;
    for (auto it = open.rbegin(); it != open.rend(); ++it) after += "</" + it->first + ">";
    piece = before + piece + after;
  }
}

// An option line with the options written side by side: the usual printed
// layouts put two to a line in columns ("A. segitiga⇥C. persegi", then
// "B. lingkaran⇥D. trapesium") or all on one ("A. 1⇥B. 2⇥C. 3⇥D. 4"). The
// line is cut before every further label that follows a tab or a run of
// blanks, has a letter after the one before it (in the same case) and a
// blank and text after it; a capital letter with a dot after a single blank
// ("vitamin C. Kalsium") is never a cut. What looks like another option and
// is not cut (a label after a single blank, a label out of order after a
// tab) makes the line uncertain.
struct OptionPieces {
  std::vector<std::pair<std::string, std::string>> options;  // letter -> HTML without its label
  bool uncertain = false;
};

// Whether another label may stand in s at or after from: a letter A to E
// (either case) before "." or ")", after a blank, a tag or a reference. A
// cheap test that spares most option lines the pattern.
bool MayHoldAnotherLabel(std::string_view s, std::size_t from) {
  for (std::size_t i = std::max<std::size_t>(from, 1); i + 1 < s.size(); ++i) {
    const char lower = static_cast<char>(s[i] | 0x20);
    if (lower >= 'a' && lower <= 'e' && (s[i + 1] == '.' || s[i + 1] == ')')) {
      const auto before = static_cast<unsigned char>(s[i - 1]);
      if (before == ' ' || before == '\t' || before == ';' || before == '>' || before >= 0x80) return true;
    }
  }
  return false;
}

OptionPieces SplitOptionLine(std::string_view html, char own) {
  OptionPieces out;
  const std::string letter(1, static_cast<char>(std::toupper(static_cast<unsigned char>(own))));
  Match label;
  if (!kOptionLabel.Find(html, label)) {
    out.options.emplace_back(letter, std::string(html));
    return out;
  }
  // The label goes; the tags before it stay.
  if (!MayHoldAnotherLabel(html, label.end())) {
    out.options.emplace_back(letter, std::string(label[1]) + std::string(html.substr(label.end())));
    return out;
  }
  const bool upper = std::isupper(static_cast<unsigned char>(own)) != 0;
  std::vector<std::size_t> cuts, starts;
  std::vector<std::string> letters = {letter};
  char prev = letter[0];
  Match c;
  for (std::size_t pos = label.end(); kSideLabel.Find(html, c, pos); pos = c.end()) {
    const char raw = c[2][0];
    if ((std::isupper(static_cast<unsigned char>(raw)) != 0) != upper) continue;
    const char next = static_cast<char>(std::toupper(static_cast<unsigned char>(raw)));
    const bool tabbed = !kOneBlank.Contains(c[1]) || Has(c[1], "\t") || Has(c[1], "&emsp;");
    const bool spaced = !c[3].empty() && c.end() < html.size();
    if (tabbed && next > prev && spaced) {
      cuts.push_back(c.begin());
      starts.push_back(c.begin() + c[1].size());
      letters.emplace_back(1, next);
      prev = next;
    } else if (tabbed || (next > prev && spaced)) {
      out.uncertain = true;
    }
  }
  std::vector<std::string> pieces;
  std::size_t from = 0;
  for (std::size_t i = 0; i < cuts.size(); ++i) {
    pieces.emplace_back(html.substr(from, cuts[i] - from));
    from = starts[i];
  }
  pieces.emplace_back(html.substr(from));
  if (pieces.size() > 1) BalanceFormatting(pieces);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    out.options.emplace_back(letters[i],
                             kOptionLabel.Replace(pieces[i], [](const Match& g) { return std::string(g[1]); }));
  }
  return out;
}

// A list and level, as one text.
std::string ListKey(const ListMark& m) { return m.list + "/" + std::to_string(m.level); }

// The parts of a paper. A heading is a Roman number before the name of a
// part or words in capitals ("I. PILIHAN GANDA", "II. Isian Singkat"),
// "Bagian" with a letter or number ("BAGIAN B", "Bagian 2: Uraian"), a
// letter before a part's name in capitals ("B. URAIAN") or a part's name in
// capitals or after "Soal"/"Bagian" ("PILIHAN GANDA", "Soal Uraian").
// Statements numbered I, II, III inside a question ("I. Air mendidih") are
// no headings.
const Pattern kRomanPart("^[IVX]+[\\.\\)]\\s*(.+)$");
const Pattern kLetterPart("^[A-E][\\.\\)]\\s*(.+)$");
const Pattern kPartName(
    "(?i)^(?:(?:bagian|soal)\\s+)?(?:uraian|esa[iy]|essay|isian(?:\\s+singkat)?|pilihan\\s+ganda(?:\\s+kompleks)?|"
    "benar\\s*[/-]?\\s*salah|menjodohkan|mengurutkan|jawaban\\s+singkat)\\b");
const Pattern kBagian(
    "(?i)^bagian\\s+(?:[a-z]|[ivx]+|\\d+)(?:\\s*(?:[.:)-]|\\x{E2}\\x{80}[\\x{93}\\x{94}])\\s*.*|\\s*)$");
// A title above numbered instructions ("Petunjuk Umum:", "PETUNJUK PENGERJAAN SOAL").
const Pattern kInstructionTitle("(?i)^(?:petunjuk|instruksi|tata\\s+tertib)\\b[^.!?]{0,40}$");

// Letters in capitals only (at least three), whatever else the text holds.
bool CapitalWords(std::string_view t) {
  int capitals = 0;
  for (char c : t) {
    if (c >= 'a' && c <= 'z') return false;
    if (c >= 'A' && c <= 'Z') ++capitals;
  }
  return capitals >= 3;
}

bool IsPartHeadingLine(std::string_view plain) {
  // Most lines are questions (a digit first) or options: few patterns run for them.
  if (plain.empty() || plain.size() > 80) return false;
  const char first = plain[0];
  std::string_view rest;
  if (first == 'I' || first == 'V' || first == 'X') {
    if (kRomanPart.FirstGroup(plain, rest)) return kPartName.Contains(rest) || CapitalWords(rest);
  } else if (first >= 'A' && first <= 'E' && plain.size() > 1 && (plain[1] == '.' || plain[1] == ')')) {
    return CapitalWords(plain) && kLetterPart.FirstGroup(plain, rest) && CapitalWords(rest) && kPartName.Contains(rest);
  }
  if (std::string_view("BbSsUuEeIiPpMmJj").find(first) == std::string_view::npos) return false;
  const std::string start = text::AsciiLower(plain.substr(0, 7));
  if (!start.starts_with("bagian ") && !start.starts_with("soal ") && !CapitalWords(plain)) return false;
  return kBagian.Contains(plain) || kPartHeading.Contains(plain);
}

// Answers marked in the text. An aside anywhere in a line: "(Jawaban: B)",
// "[Kunci: A, C]"; group 1 the letters. After an option's or a question's
// text, following blanks or a tab: "Jawaban: D"; group 1 the text before it,
// group 2 the letters.
const std::string kMarkLabels = "(?:Kunci(?:\\s*Jawaban)?|Jawaban|Jawab|KJ)";
const std::string kMarkLetters = "[A-Ea-e](?:\\s*(?:,|dan)\\s*[A-Ea-e])*";
const Pattern kAnswerAside("(?i)" + kBlank + "*[\\(\\[]" + kBlank + "*" + kMarkLabels + "\\s*[:=]" + kBlank + "*(" +
                           kMarkLetters + ")" + kBlank + "*[\\)\\]]");
const Pattern kAnswerAfter("(?i)^(.*\\S)\\s+" + kMarkLabels + "\\s*[:=]\\s*(" + kMarkLetters + ")\\s*$");
const Pattern kAnswerAfterHtml("(?i)(?:" + kBlank + ")+(?:<[^>]+>)*" + kMarkLabels + "(?:<[^>]+>)*\\s*[:=]" + kBlank +
                               "*(?:<[^>]+>)*" + kMarkLetters + "(?:<[^>]+>)*" + kBlank + "*$");
// A star before an option's letter ("*C. Jakarta", "* C. Jakarta") or after its text ("C. Jakarta *").
const Pattern kStarredOption("(?i)^\\*\\s*[A-E][\\.\\)]");
const Pattern kLeadingStar("^((?:<[^>]+>)*)\\*" + kBlank + "*");
const Pattern kTrailingStar(kBlank + "*\\*((?:</[^>]+>)*)$");

// The letters of a marked answer or a key value ("A", "a, C", "B dan D"),
// in upper case; empty when the value is anything else.
std::vector<std::string> MarkLetters(std::string_view value) {
  std::vector<std::string> out;
  for (const std::string& part : LetterParts(value)) {
    if (part == "DAN") continue;
    if (part.size() != 1 || part[0] < 'A' || part[0] > 'E') return {};
    out.push_back(part);
  }
  return out;
}

// A key value's parts (see LetterParts), "dan" and "&" between letters or
// numbers left out ("A dan C", "2 dan 4"); with words among them the parts
// stay as they are.
std::vector<std::string> KeyParts(std::string_view value) {
  std::vector<std::string> parts = LetterParts(value), kept;
  for (const auto& p : parts) {
    if (p == "DAN" || p == "&AMP;" || p == "&") continue;
    if (p.size() > 2) return parts;
    kept.push_back(p);
  }
  return kept.empty() ? parts : kept;
}

std::string Joined(const std::vector<std::string>& parts, std::string_view sep = ", ") {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : std::string(sep)) + p;
  return out;
}

// One entry of an answer list: the question's number and its letters.
struct AnswerEntry {
  long long number = 0;
  std::vector<std::string> letters;
  int line = 0;
};

bool Digit(char c) { return c >= '0' && c <= '9'; }
bool Alnum(char c) { return Digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The entries an answer list's line starts with ("1. A   2. C   3. B",
// "1-A, 2-C", "4. B dan D", "5. D. Karena ..."); whole tells whether the line
// held nothing else.
std::vector<AnswerEntry> ParseEntries(std::string_view s, bool& whole) {
  std::vector<AnswerEntry> out;
  std::size_t i = 0;
  const std::size_t n = s.size();
  auto blanks = [&](std::size_t k) {
    while (k < n && s[k] == ' ') ++k;
    return k;
  };
  // A letter A-E at k standing alone (not the start of a word); the index after it, or npos.
  auto letter_at = [&](std::size_t k) -> std::size_t {
    if (k >= n) return std::string_view::npos;
    const char up = static_cast<char>(s[k] & ~0x20);
    if (up < 'A' || up > 'E' || (k + 1 < n && Alnum(s[k + 1]))) return std::string_view::npos;
    return k + 1;
  };
  whole = false;
  for (;;) {
    while (i < n && (s[i] == ' ' || s[i] == ',' || s[i] == ';' || s[i] == '|')) ++i;
    if (i == n) {
      whole = !out.empty();
      break;
    }
    std::size_t k = i;
    while (k < n && Digit(s[k]) && k - i < 4) ++k;
    if (k == i || (k < n && Digit(s[k]))) break;
    AnswerEntry e;
    e.number = Number(s.substr(i, k - i));
    k = blanks(k);
    if (k < n && (s[k] == '.' || s[k] == ')' || s[k] == ':' || s[k] == '=' || s[k] == '-')) k = blanks(k + 1);
    std::size_t after = letter_at(k);
    if (after == std::string_view::npos) break;
    e.letters.emplace_back(1, static_cast<char>(s[k] & ~0x20));
    // "4. B dan D", "4. B, D": more letters of the same question.
    for (;;) {
      std::size_t j = blanks(after);
      if (j < n && s[j] == ',') {
        j = blanks(j + 1);
      } else if (j + 3 < n && (s.substr(j, 4) == "dan " || s.substr(j, 4) == "DAN ")) {
        j = blanks(j + 4);
      } else {
        break;
      }
      const std::size_t next = letter_at(j);
      if (next == std::string_view::npos || (next < n && (s[next] == '.' || s[next] == ')'))) break;
      e.letters.emplace_back(1, static_cast<char>(s[j] & ~0x20));
      after = next;
    }
    // "5. D. Karena ...": the letter's own dot.
    if (after < n && (s[after] == '.' || s[after] == ')')) ++after;
    out.push_back(std::move(e));
    i = after;
  }
  return out;
}

bool KeyListsAnswers(std::string_view plain) {
  Match m;
  if (!kKey.Find(plain, m)) return false;
  bool whole = false;
  const std::vector<AnswerEntry> entries =
      ParseEntries(text::Trim(kSpaceRun.ReplaceLiteral(html::DecodeEntities(m[3]), " ")), whole);
  return whole && entries.size() >= 2;
}

// The cells of an HTML table, row by row, as plain text (a table inside a cell is read with it).
std::vector<std::vector<std::string>> TableCells(std::string_view html) {
  std::vector<std::vector<std::string>> rows;
  for (std::size_t tr = html.find("<tr"); tr != std::string_view::npos; tr = html.find("<tr", tr + 3)) {
    const std::size_t end = html.find("</tr>", tr);
    const std::string_view row = html.substr(tr, end == std::string_view::npos ? std::string_view::npos : end - tr);
    std::vector<std::string> cells;
    for (std::size_t td = row.find("<t"); td != std::string_view::npos; td = row.find("<t", td + 2)) {
      if (td + 3 >= row.size() || (row[td + 2] != 'd' && row[td + 2] != 'h')) continue;
      const std::size_t open_end = row.find('>', td);
      if (open_end == std::string_view::npos) break;
      std::size_t close = row.find("</t", open_end);
      if (close == std::string_view::npos) close = row.size();
      cells.push_back(PlainLine(row.substr(open_end + 1, close - open_end - 1)));
      td = close;
    }
    rows.push_back(std::move(cells));
  }
  return rows;
}

// The entries of an answer grid: cells "1. A", a number's cell before its
// letter's ("1 | A | 11 | C"), or a row of numbers above a row of letters.
std::vector<AnswerEntry> GridEntries(std::string_view table_html) {
  const auto rows = TableCells(table_html);
  std::vector<AnswerEntry> out;
  auto number_of = [](const std::string& cell) -> long long {
    if (cell.empty() || cell.size() > 4 || !std::all_of(cell.begin(), cell.end(), Digit)) return 0;
    return Number(cell);
  };
  for (const auto& row : rows) {
    for (std::size_t c = 0; c < row.size(); ++c) {
      bool whole = false;
      auto entries = ParseEntries(row[c], whole);
      if (whole) {
        for (auto& e : entries) out.push_back(std::move(e));
      } else if (const long long n = number_of(row[c]); n > 0 && c + 1 < row.size()) {
        if (auto letters = MarkLetters(row[c + 1]); !letters.empty()) {
          out.push_back({n, std::move(letters), 0});
          ++c;
        }
      }
    }
  }
  if (!out.empty()) return out;
  for (std::size_t r = 0; r + 1 < rows.size(); ++r) {
    for (std::size_t c = 0; c < rows[r].size() && c < rows[r + 1].size(); ++c) {
      const long long n = number_of(rows[r][c]);
      if (n == 0) continue;
      if (auto letters = MarkLetters(rows[r + 1][c]); !letters.empty()) out.push_back({n, std::move(letters), 0});
    }
  }
  return out;
}

// An answer list below the questions: its heading's line, what it names, how
// many questions were read before it, and its entries.
struct AnswerList {
  int line = 0;
  std::string heading;
  std::size_t upto = 0;
  std::vector<AnswerEntry> entries;
};

// The numbered pieces ending a question's text ("1) 9<br>2) 11<br>3) 15"):
// options of a choice question written with numbers. Their number (from 1,
// one after the other) -> HTML without the number; the rest of the text goes
// to rest. Empty when the text does not end with at least two such pieces.
std::vector<std::string> NumberedPieces(const std::string& content, std::string& rest) {
  std::vector<std::string> pieces;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t br = content.find("<br>", pos);
    pieces.push_back(content.substr(pos, br == std::string::npos ? std::string::npos : br - pos));
    if (br == std::string::npos) break;
    pos = br + 4;
  }
  std::size_t first = pieces.size();
  long long expected = 0;
  std::vector<std::string> items;
  // From the end backwards: the last piece is the highest number.
  for (std::size_t i = pieces.size(); i-- > 0;) {
    Match s;
    if (!kSortPiece.Find(PlainLine(pieces[i]), s) || text::Trim(s[2]).empty()) break;
    const long long n = Number(s[1]);
    if (expected != 0 && n != expected - 1) break;
    expected = n;
    first = i;
    if (n == 1) break;
  }
  if (expected != 1 || pieces.size() - first < 2) return {};
  for (std::size_t i = first; i < pieces.size(); ++i) items.push_back(TrimBlanks(WithoutLeadingNumber(pieces[i])));
  std::string before;
  for (std::size_t i = 0; i < first; ++i) before += (before.empty() ? "" : "<br>") + pieces[i];
  rest = text::Trim(before);
  return items;
}

// A question without options, key or labels: a list item of a neighbour
// read as a question, an essay without its type line, or an instruction.
bool IsBare(const QuestionDraft& d) {
  return d.type == "multiple_choice" && d.options.empty() && !d.raw_key && !d.labelled && d.marked_key.empty();
}

}  // namespace

std::string PlainLine(std::string_view html) {
  // A tab's blanks, no-break spaces and the other Unicode spaces are blanks
  // to every label, number and letter test.
  std::string bare = stripTagsExcept(html, "");
  // Most lines hold none of them: the pattern runs only over lines with a reference or a byte that may start one.
  if (std::any_of(bare.begin(), bare.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return c == '&' || b == 0xC2 || b == 0xE1 || b == 0xE2 || b == 0xE3;
      })) {
    bare = kOtherBlank.ReplaceLiteral(bare, " ");
  }
  const std::string stripped = text::Trim(bare);
  return kSpaceRun.ReplaceLiteral(stripped, " ");
}

std::size_t PairMark(std::string_view text) {
  for (std::size_t at = text.find("::"); at != std::string_view::npos; at = text.find("::", at + 2)) {
    if (at == 0 || text[at - 1] != '\\') return at;
  }
  return std::string_view::npos;
}

std::string UnescapePairMarks(std::string_view text) {
  if (text.find('\\') == std::string_view::npos) return std::string(text);
  // Whether the text's next two characters from i, tags passed over, are "::"
  // (a "::" the export wrote across two runs of other formatting).
  const auto colons_at = [&](std::size_t i) {
    for (int n = 0; n < 2; ++i) {
      if (i >= text.size()) return false;
      if (text[i] == '<') {
        i = text.find('>', i);
        if (i == std::string_view::npos) return false;
      } else if (text[i] == ':') {
        ++n;
      } else {
        return false;
      }
    }
    return true;
  };
  std::string out;
  out.reserve(text.size());
  bool in_tag = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    in_tag = c == '<' || (in_tag && c != '>');
    if (c == '\\' && !in_tag && colons_at(i + 1)) continue;
    out += c;
  }
  return out;
}

bool shouldJoinInline(std::string_view prev_html, std::string_view line_html, std::string_view line_plain) {
  const std::string p = text::Trim(prev_html);
  const std::string t = text::Trim(line_plain);
  if (p.empty() || t.empty()) return true;
  const std::string pp = text::Trim(kAnyTagRun.ReplaceLiteral(p, ""));
  if (pp.empty()) return true;
  static const char* const kEndings[] = {" dan",
                                         " atau",
                                         " dengan",
                                         " adalah",
                                         " yaitu",
                                         " dari",
                                         " jika",
                                         " maka",
                                         " pada",
                                         " untuk",
                                         " sebesar",
                                         " seperti",
                                         " matriks",
                                         " nilai",
                                         " fungsi",
                                         " vektor",
                                         " himpunan",
                                         " variabel",
                                         "=",
                                         "+",
                                         "-",
                                         "\xC3\x97",
                                         "\xC3\xB7",
                                         "*",
                                         "/",
                                         ",",
                                         "(",
                                         "[",
                                         "{",
                                         "\\(",
                                         "\\begin{matrix}",
                                         "\\begin{bmatrix}",
                                         "\\begin{pmatrix}"};
  const std::string pp_lower = text::AsciiLower(pp);
  for (const char* e : kEndings) {
    if (EndsWith(pp_lower, e) || EndsWith(p, e)) return true;
  }
  static const char* const kBeginnings[] = {"=", "+", "-", "\xC3\x97", "\xC3\xB7", "*",       "/",       ".",  ",",
                                            ")", "]", "}", "dan ",     "atau ",    "dengan ", "adalah ", "\\)"};
  const std::string t_lower = text::AsciiLower(t);
  const std::string l = text::Trim(line_html);
  for (const char* b : kBeginnings) {
    if (StartsWith(t_lower, b) || StartsWith(l, b)) return true;
  }
  if (CodePoints(t) < 4) return true;
  if (CodePoints(pp) <= 4 && pp.back() != '.') return true;
  const char32_t last = LastCodePoint(pp);
  if (last == '.' || last == '?' || last == '!' || last == ':') return false;
  return IsLowerLetter(FirstCodePoint(t)) || StartsWith(line_html, "\\(");
}

ReadResult ReadQuestionLines(const std::vector<std::string>& lines, const std::map<std::string, std::string>& tables,
                             const SavePassage& save_passage, const std::vector<ListMark>& lists,
                             const std::vector<bool>& soft) {
  ReadResult result;
  std::optional<QuestionDraft> current;
  long long last_number = 0;
  std::optional<std::string> current_option;
  bool passage_open = false;
  int passage_line = 0;
  std::string buffer;
  std::optional<std::uint64_t> current_passage;

  // The current question's own numbering, and what its text holds before its
  // first option: numbered lines there stay in the text when they are not
  // the questions' numbering.
  const ListMark no_mark;
  ListMark question_mark;             // the list of the question's line (level -1: typed)
  char question_sep = 0;              // "." or ")" after the questions' numbers; 0 before the first
  std::set<std::string> inner_lists;  // lists (and levels) begun inside the question's text
  bool colon_list = false;            // the text before the first option ended with ":"
  // The last label line of the current question: text after an explanation
  // continues it; text after the others belongs to no question.
  // An essay's key line is its rubric, which text after it continues.
  enum class Label { None, Explanation, Rubric, Other } last_label = Label::None;
  // Text after the label lines that belongs to no question: its warning and
  // how many lines it has.
  struct Stray {
    std::size_t warning;
    std::string first;
    int more = 0;
    std::vector<int> lines;  // its lines with text, for a question whose number was missed
  };
  std::optional<Stray> stray;
  // Lines that continued the explanation: (line, the explanation's size before it).
  std::vector<std::pair<int, std::size_t>> explained;
  int serials = 0;                      // the drafts' serials
  bool lettered_before_labels = false;  // the current question had lettered options before its first label
  int passage_first = 0;                // the line of the open passage's start marker
  int read_again = 0;                   // the first line of the last lines read again for a missed question
  result.places.assign(lines.size(), LinePlace{});
  // Answer lists below the questions, read once every question is.
  std::vector<AnswerList> answer_lists;
  std::string current_part;        // the heading of the part being read
  bool instruction_title = false;  // "Petunjuk ..." above the first question
  std::size_t warnings_from = 0;   // the current question's first warning

  auto close_stray = [&] {
    if (stray) {
      LineWarning& w = result.warnings[stray->warning];
      w.text = "baris " + stray->first +
               (stray->more > 0 ? " dan " + std::to_string(stray->more) + " baris berikutnya" : std::string()) + w.text;
    }
    stray.reset();
  };
  // What a question's lines add up to, once they are all read: options
  // written with numbers under a choice question, an essay's parts, answers
  // marked in the text.
  auto settle = [&](QuestionDraft& d) {
    const auto digits = [](const std::string& k) {
      return !k.empty() && std::all_of(k.begin(), k.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if ((d.type == "multiple_choice" || d.type == "complex_multiple_choice") && d.options.empty() &&
        (d.declared || (!d.answer_key.empty() && std::all_of(d.answer_key.begin(), d.answer_key.end(), digits)))) {
      std::string rest;
      const std::vector<std::string> items = NumberedPieces(d.content, rest);
      if (items.size() >= 2 && items.size() <= 10) {
        for (std::size_t i = 0; i < items.size(); ++i) {
          const std::string letter(1, static_cast<char>('A' + i));
          d.options[letter] = items[i];
          d.option_labels[letter] = std::to_string(i + 1) + ")";
        }
        d.content = rest;
        for (auto& k : d.answer_key) {
          if (digits(k) && k.size() <= 2 && Number(k) >= 1 && Number(k) <= static_cast<long long>(items.size())) {
            k = std::string(1, static_cast<char>('A' + Number(k) - 1));
          }
        }
      }
    }
    // An essay's parts ("a. keliling", "b. luas") stay in the text students see.
    if (d.type == "essay" && HasLetteredOption(d)) {
      for (auto it = d.options.begin(); it != d.options.end();) {
        if (it->first.size() != 1) {
          ++it;
          continue;
        }
        const auto label = d.option_labels.find(it->first);
        const std::string shown = label != d.option_labels.end() ? label->second : it->first + ".";
        d.content += (d.content.empty() ? "" : "<br>") + shown + " " + it->second;
        it = d.options.erase(it);
      }
      d.option_lines.clear();
    }
    std::vector<std::string> mark = d.marked_key;
    if (mark.empty() && !d.starred.empty()) {
      // Every option starred is a bulleted list, not an answer.
      const std::vector<std::string> letters = Letters(d);
      std::vector<std::string> stars;
      for (const auto& l : letters) {
        if (d.starred.count(l)) stars.push_back(l);
      }
      if (stars.size() < letters.size()) mark = std::move(stars);
    }
    if (mark.empty()) return;
    const std::string marked = Joined(mark);
    const auto tell = [&](std::string text) {
      result.warnings.push_back({d.number, d.marked_line, std::move(text), d.part});
    };
    if (d.type == "essay" || d.type == "short_answer" || d.type == "sorting" || d.type == "matching") {
      tell("tanda jawaban " + marked + " dihapus dari teks dan tidak dipakai sebagai kunci, karena soal " +
           TypeName(d.type) + " tidak punya pilihan A sampai E");
      return;
    }
    if (!d.raw_key) {
      d.raw_key = marked;
      d.answer_key = mark;
      d.key_line = d.marked_line;
      if (mark.size() > 1 && d.type == "multiple_choice" && !d.declared) d.type = "complex_multiple_choice";
      return;
    }
    std::set<std::string> keyed;
    for (const auto& k : d.answer_key) keyed.insert(text::AsciiUpper(k));
    if (keyed != std::set<std::string>(mark.begin(), mark.end())) {
      tell("tanda jawaban " + marked + " di teks berbeda dengan baris Kunci: " + *d.raw_key +
           "; yang dipakai baris Kunci, dan tanda itu dihapus dari teks");
    }
  };
  // The type follows what a question holds, and an essay keeps its key line;
  // a question whose number was missed is told, its options lettered from A.
  auto settle_kind = [&](QuestionDraft& d) {
    // A key of words or numbers and no options: the accepted answers of a
    // short answer; the answer words of a true/false or agree/disagree
    // question make that question.
    const bool by_key = d.type == "multiple_choice" || d.type == "complex_multiple_choice" ||
                        (d.type == "short_answer" && d.short_by_key);
    if (!d.declared && by_key && !HasLetteredOption(d) && d.raw_key && d.key_line != 0 &&
        text::Trim(*d.raw_key) != "-" && MarkLetters(*d.raw_key).empty()) {
      const std::string word = text::AsciiUpper(kSpaceRun.ReplaceLiteral(text::Trim(*d.raw_key), " "));
      if (const std::string_view answers = AnswerWordType(word); !answers.empty()) {
        d.type = std::string(answers);
        d.answer_key = {word};
        d.short_by_key = false;
      } else if (std::vector<std::string> parts = AnswerParts(*d.raw_key); !parts.empty()) {
        d.type = "short_answer";
        d.answer_key = std::move(parts);
        d.short_by_key = true;
      }
    }
    // The rubric essay grading reads, before the explanation written for it.
    if (d.type == "essay") {
      d.key_html = TrimBlanks(kKeyLabelHtml.Replace(d.key_html, [](const Match& g) { return std::string(g[1]); }));
      if (!d.key_html.empty() && PlainLine(d.key_html) != "-") {
        d.explanation = d.key_html + (d.explanation.empty() ? "" : "<br>" + d.explanation);
      }
      d.answer_key.clear();  // an essay has no accepted answers
    }
    if (!d.unnumbered) return;
    // Options that go on from the letters of the question above (a Word list): lettered from A.
    if (const std::vector<std::string> letters = Letters(d); !letters.empty() && letters.front() != "A") {
      std::map<std::string, std::string> to;
      for (std::size_t i = 0; i < letters.size(); ++i) to[letters[i]] = std::string(1, static_cast<char>('A' + i));
      const auto moved = [&](auto& table) {
        std::remove_reference_t<decltype(table)> out;
        for (auto& [k, v] : table) out[to.count(k) ? to[k] : k] = std::move(v);
        table = std::move(out);
      };
      moved(d.options);
      moved(d.option_lines);
      moved(d.option_labels);
      std::set<std::string> starred;
      for (const auto& k : d.starred) starred.insert(to.count(k) ? to[k] : k);
      d.starred = std::move(starred);
      for (auto& k : d.answer_key) {
        if (const auto it = to.find(text::AsciiUpper(k)); it != to.end()) k = it->second;
      }
    }
    result.warnings.push_back(
        {d.number, d.line,
         "baris " + Quoted(PlainLine(d.content)) +
             " tidak bernomor dan letaknya sesudah baris Kunci, Pembahasan, "
             "Tipe, Bobot atau Kesulitan soal " +
             std::to_string(d.after_number) +
             ", tetapi punya pilihan atau baris Kunci sendiri, jadi disimpan sebagai soal tersendiri (soal " +
             std::to_string(d.number) + ") dan kuncinya tidak dipakai untuk soal " + std::to_string(d.after_number) +
             ". Periksa soal ini dan beri nomor soalnya di dokumen",
         d.part});
  };
  // Options or a key line after a question's label lines without any text
  // of a question: not imported, and its key given to no question.
  auto drop_textless = [&](const QuestionDraft& d) {
    const std::vector<std::string> letters = Letters(d);
    std::string what = letters.empty() ? std::string() : "pilihan " + LetterRange(letters);
    if (d.raw_key) {
      what += (what.empty() ? "" : " dan ") + std::string("baris Kunci: ") + *d.raw_key + " (baris " +
              std::to_string(d.key_line) + ")";
    }
    if (what.empty()) what = "baris ini";
    result.warnings.push_back(
        {d.after_number, d.line,
         what + " sesudah baris Kunci, Tipe, Bobot atau Kesulitan soal " + std::to_string(d.after_number) +
             " tidak punya teks soal, jadi tidak diimpor" +
             (d.raw_key ? std::string("; kunci itu tidak dipakai untuk soal mana pun") : std::string()) +
             ". Bila ini soal yang nomornya terlewat, tulis teks soalnya dengan nomor di atas pilihannya",
         d.part});
  };
  auto finish_question = [&] {
    close_stray();
    explained.clear();
    if (current && current->unnumbered && PlainLine(current->content).empty() && !Has(current->content, "<img")) {
      // Options or a key without a question text: nothing a student could answer.
      drop_textless(*current);
      current.reset();
    }
    if (current) {
      settle(*current);
      settle_kind(*current);
      for (std::size_t i = warnings_from; i < result.warnings.size(); ++i) {
        LineWarning& w = result.warnings[i];
        if (w.question != 0 && w.part.empty()) w.part = current->part;
      }
      result.drafts.push_back(std::move(*current));
    }
    current.reset();
  };
  // Numbered lines above the first part's heading, or above a question
  // numbered afresh, read as questions without anything of a question: the
  // paper's instructions. They are dropped, named in one warning.
  auto drop_instructions = [&] {
    auto& drafts = result.drafts;
    if (drafts.empty() || !std::all_of(drafts.begin(), drafts.end(), IsBare)) return;
    const int first = drafts.front().line;
    std::erase_if(result.warnings, [&](const LineWarning& w) { return w.question != 0 && w.line >= first; });
    const std::size_t more = drafts.size() - 1;
    result.warnings.push_back(
        {0, first,
         "baris " + Quoted(PlainLine(drafts.front().content)) +
             (more > 0 ? " dan " + std::to_string(more) + " baris bernomor berikutnya" : std::string()) +
             " di atas soal pertama dibaca sebagai petunjuk pengerjaan, bukan soal, jadi tidak diimpor"});
    drafts.clear();
  };
  auto keep_text = [](std::string_view html) { return !PlainLine(html).empty() || Has(html, "<img"); };

  // Every line's HTML and plain forms first: whether an answer list ends
  // depends on the line after a numbered one.
  std::vector<std::string> htmls(lines.size()), plains(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string html = lines[i];
    std::erase(html, '\r');
    std::erase(html, '\n');
    htmls[i] = TrimBlanks(html);
    plains[i] = PlainLine(htmls[i]);
  }
  auto next_filled = [&](std::size_t i) {
    for (++i; i < lines.size(); ++i) {
      if (!plains[i].empty() || Has(htmls[i], "<img")) break;
    }
    return i;
  };
  // A question whose number the reader missed begins with the given lines
  // as its text (none: options without text); the question above ends. Its
  // number is one more than the question above's, which the next numbered
  // question still follows (a Word list counts on without it).
  auto begin_unnumbered = [&](std::vector<int> text_lines, int line_no) {
    const long long above = current ? current->number : 0;
    if (stray) {
      result.warnings.erase(result.warnings.begin() + static_cast<long>(stray->warning));
      stray.reset();
    }
    finish_question();
    QuestionDraft d;
    d.serial = ++serials;
    d.line = text_lines.empty() ? line_no : text_lines.front();
    d.passage_id = current_passage;
    d.part = current_part;
    d.number = last_number + 1;
    d.unnumbered = true;
    d.after_number = above;
    for (const int l : text_lines) {
      const std::size_t i = static_cast<std::size_t>(l - 1);
      if (!d.content.empty()) {
        d.content += (i < soft.size() && soft[i]) || !shouldJoinInline(d.content, htmls[i], plains[i]) ? "<br>" : " ";
      }
      d.content += htmls[i];
      result.places[i] = {LinePlace::Kind::kContent, d.serial};
    }
    current = std::move(d);
    warnings_from = result.warnings.size();
    current_option.reset();
    question_mark = no_mark;
    inner_lists.clear();
    colon_list = false;
    last_label = Label::None;
    lettered_before_labels = false;
  };
  // A question begins at line i: a numbered or [TIPE:] line whose next line
  // is an option, a label or a matching pair. An entry of an answer list
  // ("2. C") is followed by the next entry. Inside an answer section an entry
  // may carry its explanation or key on the next line ("1.", "Jawaban: B",
  // "Pembahasan: ..."): there only options, type, weight, difficulty and
  // matching lines tell a question.
  auto question_at = [&](std::size_t i, bool in_answers) {
    if (!kNumbered.Contains(plains[i]) && !Has(text::AsciiUpper(plains[i]), "[TIPE:")) return false;
    const std::size_t n = next_filled(i);
    if (n >= lines.size()) return false;
    const std::string& next = plains[n];
    return kOption.Contains(next) || kTypeLine.Contains(next) || kWeight.Contains(next) || kDifficulty.Contains(next) ||
           PairMark(next) != std::string::npos || (!in_answers && (kKey.Contains(next) || kExplanation.Contains(next)));
  };
  // The line of an answer section's heading while its entries are passed over; 0 outside one.
  int answer_list = 0;

  for (std::size_t idx = 0; idx < lines.size(); ++idx) {
    const int line_no = static_cast<int>(idx) + 1;
    const std::string& html = htmls[idx];
    const std::string& plain = plains[idx];
    const std::string upper = text::AsciiUpper(plain);
    const ListMark& mark = idx < lists.size() ? lists[idx] : no_mark;

    if (plain.empty() && !Has(html, "<img") && !passage_open) continue;

    // Reading passages.
    if (Has(upper, "[WACANA]")) {
      if (passage_open) {
        result.errors.push_back("Baris " + std::to_string(passage_line) +
                                ": wacana tidak ditutup dengan [SELESAI_WACANA] sebelum wacana berikutnya (baris " +
                                std::to_string(line_no) + "), teksnya tidak disimpan");
      }
      close_stray();
      passage_open = true;
      passage_line = line_no;
      passage_first = line_no;
      answer_list = 0;
      const std::string rest = text::Trim(ReplaceAllText(ReplaceAllText(html, "[WACANA]", ""), "[wacana]", ""));
      buffer = keep_text(rest) ? "<p>" + rest + "</p>" : "";
      continue;
    }
    if (Has(upper, "[SELESAI_WACANA]")) {
      const std::string rest =
          text::Trim(ReplaceAllText(ReplaceAllText(html, "[SELESAI_WACANA]", ""), "[selesai_wacana]", ""));
      if (!passage_open) {
        // A second end marker without a new start would save the same passage again.
        result.errors.push_back("Baris " + std::to_string(line_no) +
                                ": [SELESAI_WACANA] tanpa [WACANA] pembuka, diabaikan");
        continue;
      }
      if (keep_text(rest)) buffer += "<p>" + rest + "</p>";
      if (!buffer.empty()) {
        std::string error;
        if (auto id = save_passage(UnescapePairMarks(replaceTokens(buffer, tables)), error)) {
          current_passage = id;
          for (int l = passage_first; l <= line_no; ++l) {
            result.places[l - 1] = {LinePlace::Kind::kPassage, 0, {}, *id};
          }
        } else {
          result.errors.push_back("Wacana baris " + std::to_string(passage_line) + ": " + error);
        }
      }
      passage_open = false;
      buffer.clear();
      continue;
    }
    if (Has(upper, "[RESET_WACANA]")) {
      current_passage.reset();
      continue;
    }
    if (passage_open) {
      buffer += "<p>" + html + "</p>";
      continue;
    }

    // An answer section ("KUNCI JAWABAN", then "1. B", "2. C", ... or a
    // table) is no text of any question; the grammar does not read it as
    // keys either. It ends where a question with options or labels begins.
    if (answer_list != 0) {
      if (!question_at(idx, true)) {
        bool whole = false;
        auto entries = tables.count(plain) ? GridEntries(tables.at(plain)) : ParseEntries(plain, whole);
        for (auto& e : entries) {
          e.line = line_no;
          answer_lists.back().entries.push_back(std::move(e));
        }
        result.places[idx].kind = LinePlace::Kind::kHidden;
        continue;
      }
      answer_list = 0;
      last_number = 0;  // the questions after it are numbered afresh
      question_sep = 0;
      colon_list = false;
    }
    if (Match h; current && kKeyHeading.Find(plain, h) && !kLooseKey.Contains(plain) && !KeyLineWithValue(plain)) {
      const std::size_t n = next_filled(idx);
      // "Kunci:" without a value under a question is that question's empty
      // key, unless a list of entries or a table follows it.
      const bool entries =
          n < lines.size() && ((kNumbered.Contains(plains[n]) && !question_at(n, true)) || tables.count(plains[n]));
      const bool title = !h[1].empty();
      if ((!title && h[2].empty()) || (entries && (!title || std::count(h[1].begin(), h[1].end(), ' ') < 6))) {
        finish_question();
        answer_list = line_no;
        current_option.reset();
        answer_lists.push_back({line_no, plain, result.drafts.size(), {}});
        result.places[idx].kind = LinePlace::Kind::kHidden;
        continue;
      }
    }

    // Answers marked in the text ("(Jawaban: B)", "... Jawaban: D") are
    // taken out of it: students never see them.
    std::vector<std::string> line_mark;
    // A label after the start of the line (a key line's own label is at its start).
    const auto label_after_start = [&] {
      for (const char* label : {"JAWAB", "KUNCI", "KJ"}) {
        if (upper.find(label, 1) != std::string::npos) return true;
      }
      return false;
    };
    if ((Has(plain, ":") || Has(plain, "=")) && label_after_start()) {
      Match a;
      std::string cut;
      if ((Has(plain, "(") || Has(plain, "[")) && kAnswerAside.Find(plain, a)) {
        line_mark = MarkLetters(a[1]);
        cut = kAnswerAside.ReplaceLiteral(html, "");
        if (cut == html) cut = kAnswerAside.ReplaceLiteral(plain, "");  // formatting inside the aside goes with it
      } else if (const std::string unmarked = WithoutBulletMark(plain).value_or(plain);
                 !kKey.Contains(unmarked) && !kExplanation.Contains(unmarked) && !kTypeLine.Contains(unmarked) &&
                 kAnswerAfter.Find(plain, a)) {
        line_mark = MarkLetters(a[2]);
        cut = kAnswerAfterHtml.ReplaceLiteral(html, "");
        if (cut == html) cut = std::string(a[1]);
      }
      if (!line_mark.empty()) {
        htmls[idx] = TrimBlanks(cut);
        plains[idx] = PlainLine(htmls[idx]);
        if (!keep_text(html)) {
          if (current) {
            current->marked_key = line_mark;
            current->marked_line = line_no;
            result.places[idx] = {LinePlace::Kind::kHidden, current->serial};
          }
          continue;
        }
      }
    }

    // A heading between the parts of the paper ends the question before it;
    // numbers start again below it. The lines under it up to the next
    // question (the part's instructions) belong to no question. Numbered
    // lines above the first heading that read as nothing but text are the
    // paper's instructions.
    if (IsPartHeadingLine(plain)) {
      finish_question();
      if (current_part.empty()) drop_instructions();
      current_part = plain;
      last_number = 0;
      question_sep = 0;
      colon_list = false;
      current_option.reset();
      inner_lists.clear();
      continue;
    }

    Match num;
    const bool numbered = kNumbered.Find(plain, num);
    const long long number = numbered ? Number(num[1]) : 0;
    // The sign after the number ("." or ")"), after the blanks of "2 .".
    char sep = 0;
    if (numbered) {
      std::size_t at = static_cast<std::size_t>(num[1].data() - plain.data()) + num[1].size();
      while (at < plain.size() && plain[at] == ' ') ++at;
      sep = at < plain.size() ? plain[at] : 0;
    }

    // Sorting items under a sorting question. Items written as lettered
    // options (the bank's own Word export) make the next numbered line a new
    // question, whatever its number.
    if (current && current->type == "sorting" && numbered && !Has(upper, "[TIPE:") &&
        number <= static_cast<long long>(current->options.size()) + 2 && !HasLetteredOption(*current)) {
      const std::string key = "SORT_" + TwoDigits(current->options.size() + 1);
      current->options[key] = TrimBlanks(WithoutLeadingNumber(html));
      result.places[idx] = {LinePlace::Kind::kOption, current->serial, key};
      current_option.reset();
      continue;
    }
    // Matching pairs and distractors.
    if (current && (PairMark(plain) != std::string::npos || Has(upper, "[PENGECOH]") || Has(upper, "[DISTRACTOR]"))) {
      if (stray) begin_unnumbered(stray->lines, line_no);
      current->type = "matching";
      const std::string key = "MATCH_" + TwoDigits(current->options.size() + 1);
      current->options[key] = html;
      result.places[idx] = {LinePlace::Kind::kOption, current->serial, key};
      current_option.reset();
      continue;
    }
    // A new question. Before the question's first option and label lines, a
    // numbered line stays in its text when it is no number of the questions:
    // after a text ending with ":", in another format ("1)" beside "1."), at
    // a deeper list level, in a list begun inside the text, or not above the
    // last question's number. After the options a rising number starts the
    // next question; after any label line every number does (each question
    // its own list, every one "1.").
    const bool marker = Has(upper, "[TIPE:");
    // Instructions numbered 1., 2., 3. above a question numbered 1. again.
    if (numbered && current && current_part.empty() && number <= last_number && IsBare(*current) &&
        (instruction_title || !result.drafts.empty()) &&
        std::all_of(result.drafts.begin(), result.drafts.end(), IsBare) && question_at(idx, false)) {
      finish_question();
      drop_instructions();
      last_number = 0;
      question_sep = 0;
      colon_list = false;
    }
    const bool before_options = current && !current->labelled && !HasLetteredOption(*current);
    bool starts = false;
    bool stays = false;  // a numbered line kept in the question's text
    if (!current) {
      starts = numbered || marker;
    } else if (current->labelled) {
      starts = numbered || marker;
    } else if (before_options) {
      if (numbered) {
        stays = colon_list || number <= last_number || (question_sep != 0 && sep != question_sep) ||
                (mark.level >= 0 &&
                 (inner_lists.count(ListKey(mark)) > 0 || mark.level > std::max(question_mark.level, 0)));
        starts = !stays;
      } else {
        starts = marker && !colon_list;
      }
    } else {
      starts = (numbered && number > last_number) || marker;
    }
    if (starts) {
      finish_question();
      QuestionDraft d;
      d.serial = ++serials;
      d.line = line_no;
      d.passage_id = current_passage;
      d.content = TrimBlanks(kTypeMarker.ReplaceLiteral(WithoutLeadingNumber(html), ""));
      d.type = marker ? TypeOfMarker(upper) : "multiple_choice";
      d.declared = marker;
      d.part = current_part;
      if (!line_mark.empty()) {
        d.marked_key = line_mark;
        d.marked_line = line_no;
      }
      d.weight = d.type == "essay" ? 5 : 2;
      d.number = numbered ? number : last_number + 1;
      last_number = d.number;
      current = std::move(d);
      warnings_from = result.warnings.size();
      current_option.reset();
      question_mark = numbered ? mark : no_mark;
      if (numbered) question_sep = sep;
      inner_lists.clear();
      colon_list = !plain.empty() && plain.back() == ':';
      last_label = Label::None;
      lettered_before_labels = false;
      result.places[idx] = {LinePlace::Kind::kContent, current->serial};
      continue;
    }
    if (stays && mark.level >= 0) inner_lists.insert(ListKey(mark));
    if (!current) {  // titles and instructions above the first question
      if (result.drafts.empty() && kInstructionTitle.Contains(plain)) instruction_title = true;
      if (KeyLineWithValue(WithoutBulletMark(plain).value_or(plain))) {
        // The key of a first question whose number was missed, or of nothing: never of a question below.
        result.warnings.push_back(
            {0, line_no,
             "baris " + Quoted(plain) +
                 " tidak terletak di bawah soal bernomor mana pun, jadi tidak dipakai sebagai "
                 "kunci soal mana pun. Bila soal di atasnya tidak bernomor, beri nomor soal itu"});
      }
      continue;
    }
    QuestionDraft& q = *current;
    if (!line_mark.empty()) {
      q.marked_key = line_mark;
      q.marked_line = line_no;
    }

    if (Has(upper, "[AUDIO]")) {
      const std::string rest = TrimBlanks(kAudio.ReplaceLiteral(html, ""));
      q.content = std::string(kAudioBanner) + text::Trim(q.content + " " + rest);
      result.places[idx] = {LinePlace::Kind::kContent, q.serial};
      continue;
    }
    // A star before an option's letter marks the right answer.
    bool star = false;
    std::string unstarred_html, unstarred_plain;  // the line as it was, should it be read again
    if (!plain.empty() && plain[0] == '*' && kStarredOption.Contains(plain)) {
      unstarred_html = html;
      unstarred_plain = plain;
      htmls[idx] = kLeadingStar.Replace(html, [](const Match& g) { return std::string(g[1]); });
      plains[idx] = PlainLine(htmls[idx]);
      star = true;
    }
    // Label and option lines may show a bullet mark before them (a bulleted
    // list, or a list level whose text is a bullet): they are read without it.
    std::optional<std::string> unmarked_plain, unmarked_html;
    if (const unsigned char c0 = plain.empty() ? 0 : plain[0]; c0 > 0x7f || c0 == '-' || c0 == '*' || c0 == 'o') {
      unmarked_plain = WithoutBulletMark(plain);
      if (unmarked_plain) unmarked_html = WithoutBulletMark(html);
    }
    const std::string& lp = unmarked_plain && unmarked_html ? *unmarked_plain : plain;
    const std::string& lh = unmarked_plain && unmarked_html ? *unmarked_html : html;
    Match m;

    // After the label lines an option line is taken only as the next letter
    // of options written below their labels: never a letter already there,
    // nor a heading such as "B. URAIAN", nor options after the key of a
    // question whose options stood above it.
    const auto next_option = [&] {
      if (lettered_before_labels || !kOption.Find(lp, m)) return false;
      char next = 'A';
      for (const auto& [key, text_html] : q.options) {
        if (key.size() == 1 && key[0] >= next) next = static_cast<char>(key[0] + 1);
      }
      return text::AsciiUpper(m[1])[0] == next && !IsPartHeading(lp);
    };
    // A question whose number the reader missed: after the label lines, text
    // followed by options or a key or type line of its own, options that
    // cannot be this question's, or a second key line after the explanation
    // went on. Those lines become a question of their own, read again from
    // where its text ends, so their key never replaces this question's.
    const bool after_text = stray || ((last_label == Label::Explanation || last_label == Label::Rubric) &&
                                      q.key_line != 0 && !explained.empty());
    if (q.labelled && (after_text || last_label == Label::Other)) {
      // Cheap looks first: most lines after the labels are labels themselves.
      const bool option = lp.size() >= 2 && (lp[1] == '.' || lp[1] == ')') && kOption.Contains(lp);
      const bool key = after_text && std::string_view("KkJjAa").find(lp.empty() ? ' ' : lp[0]) != std::string::npos &&
                       KeyLineWithValue(lp) && !KeyListsAnswers(lp);
      std::vector<int> text_lines;
      int from = 0;                            // the line read again first
      std::size_t cut_to = std::string::npos;  // the explanation (or rubric) before the missed question's text
      if (stray && (option || key || kTypeLine.Contains(lp))) {
        text_lines = stray->lines;
        from = line_no;
      } else if (!stray && option && last_label == Label::Other && !next_option()) {
        from = line_no;
      } else if (key && (last_label == Label::Explanation || last_label == Label::Rubric) && q.key_line != 0) {
        for (auto it = explained.rbegin(); it != explained.rend(); ++it) {
          if (!kOption.Contains(plains[static_cast<std::size_t>(it->first - 1)])) {
            text_lines = {it->first};
            cut_to = it->second;
            from = it->first + 1;
            break;
          }
        }
      }
      if (from > read_again) {  // each line is read again at most once
        read_again = from;
        if (cut_to != std::string::npos) (last_label == Label::Rubric ? q.key_html : q.explanation).resize(cut_to);
        if (star) {
          htmls[idx] = unstarred_html;
          plains[idx] = unstarred_plain;
        }
        begin_unnumbered(std::move(text_lines), line_no);
        idx = static_cast<std::size_t>(from - 2);  // the loop goes on with line `from`
        continue;
      }
    }

    // A label line of the question.
    auto labelled = [&](Label kind) {
      close_stray();
      explained.clear();
      if (!q.labelled) lettered_before_labels = HasLetteredOption(q);
      q.labelled = true;
      last_label = kind;
      colon_list = false;
      current_option.reset();
      result.places[idx] = {kind == Label::Explanation ? LinePlace::Kind::kExplanation : LinePlace::Kind::kHidden,
                            q.serial};
    };
    if (kExplanation.Find(lp, m)) {
      q.explanation = TrimBlanks(kExplanationLabel.ReplaceLiteral(lh, ""));
      labelled(Label::Explanation);
      continue;
    }
    if (kWeight.Find(lp, m)) {
      std::string v(m[2]);
      std::replace(v.begin(), v.end(), ',', '.');
      try {
        const double w = std::stod(v);
        if (w > 0) q.weight = w;
      } catch (const std::exception&) {
      }
      labelled(Label::Other);
      continue;
    }
    if (kDifficulty.Find(lp, m)) {
      const std::string v = text::AsciiLower(text::Trim(m[2]));
      q.difficulty = Has(v, "mudah") || Has(v, "easy")   ? "mudah"
                     : Has(v, "sulit") || Has(v, "hard") ? "sulit"
                                                         : "sedang";
      labelled(Label::Other);
      continue;
    }
    if (kKey.Find(lp, m)) {
      // The value as the teacher typed it: "&gt;" is ">", and "R&amp;D" one
      // answer, before the value is split.
      const std::string v = text::Trim(kSpaceRun.ReplaceLiteral(html::DecodeEntities(m[3]), " "));
      // "Kunci Jawaban: 1. A 2. C 3. B": the answers of the questions above, not this one's key.
      {
        bool whole = false;
        std::vector<AnswerEntry> entries = ParseEntries(v, whole);
        if (whole && entries.size() >= 2) {
          for (auto& e : entries) e.line = line_no;
          finish_question();
          answer_list = line_no;
          answer_lists.push_back({line_no, lp, result.drafts.size(), std::move(entries)});
          result.places[idx].kind = LinePlace::Kind::kHidden;
          continue;
        }
      }
      q.raw_key = v;
      q.key_line = line_no;
      q.key_html = lh;  // its label is cut only when it is kept (an essay's)
      q.short_by_key = false;
      if (q.type == "short_answer") {
        q.answer_key = AnswerParts(v);
      } else if (q.type == "true_false" || q.type == "agree_disagree") {
        q.answer_key = {text::AsciiUpper(v)};
      } else {
        q.answer_key = KeyParts(v);
      }
      // A type line above it decides the type; otherwise the key does.
      if (!q.declared && q.answer_key.size() > 1 && q.type != "short_answer" && q.type != "sorting" &&
          q.type != "matching" && q.type != "essay" && q.type != "weighted_choice") {
        bool words = false;
        for (const auto& part : q.answer_key) words = words || part.size() > 2;
        if (words) {
          q.type = "short_answer";
          q.answer_key = AnswerParts(v);
          q.short_by_key = true;
        } else {
          q.type = "complex_multiple_choice";
        }
      }
      labelled(q.type == "essay" ? Label::Rubric : Label::Other);
      continue;
    }
    if (kTypeLine.Find(lp, m)) {
      const std::optional<std::string> named = TypeOfTypeLine(m[1]);
      if (!named) {
        result.warnings.push_back(
            {q.number, line_no,
             "tipe " + Quoted(text::Trim(m[1])) + " tidak dikenali, soal tetap bertipe " + TypeName(q.type) +
                 " (tipe yang dikenali antara lain pg, pg_kompleks, benar_salah, setuju, isian, uraian, "
                 "mengurutkan, menjodohkan)"});
      } else if (!named->empty()) {
        const std::string& type = *named;
        const std::string before = q.type;
        q.type = type;
        q.declared = true;
        q.short_by_key = false;
        if ((type == "multiple_choice" || type == "complex_multiple_choice") && before == "short_answer" && q.raw_key) {
          q.answer_key = KeyParts(*q.raw_key);  // a key of numbers or "A dan C" read as words before
        }
        if (type == "short_answer" && q.raw_key) {
          auto parts = AnswerParts(*q.raw_key);
          if (!parts.empty()) q.answer_key = std::move(parts);
        }
        if (type == "sorting" && before != "sorting") {
          std::vector<std::string> rest;
          std::size_t pos = 0;
          for (;;) {
            const std::size_t br = q.content.find("<br>", pos);
            const std::string piece = text::Trim(
                std::string_view(q.content).substr(pos, br == std::string::npos ? std::string::npos : br - pos));
            if (!piece.empty()) {
              Match s;
              const std::string piece_plain = PlainLine(piece);
              if (kSortPiece.Find(piece_plain, s) && !text::Trim(s[2]).empty()) {
                q.options["SORT_" + PadTwo(s[1])] = piece;
              } else {
                rest.push_back(piece);
              }
            }
            if (br == std::string::npos) break;
            pos = br + 4;
          }
          if (!q.options.empty()) {
            std::string joined;
            for (const auto& r : rest) joined += (joined.empty() ? "" : "<br>") + r;
            q.content = text::Trim(joined);
          }
        }
      }
      labelled(Label::Other);
      continue;
    }
    // Lettered lines under an essay's key are parts of its rubric.
    const bool option_line = q.labelled ? last_label != Label::Rubric && next_option() : kOption.Find(lp, m);
    if (option_line) {
      const OptionPieces pieces = SplitOptionLine(lh, m[1][0]);
      close_stray();
      std::string stored;
      const bool lower_labels = m[1][0] >= 'a';
      const char label_sep = lp.size() > 1 ? lp[1] : '.';
      for (const auto& [letter, piece] : pieces.options) {
        if (const auto seen = q.option_lines.find(letter); seen != q.option_lines.end()) {
          result.warnings.push_back({q.number, line_no,
                                     "pilihan " + letter + " sudah ada di baris " + std::to_string(seen->second) +
                                         "; teksnya diganti dengan baris ini. Bila baris ini pilihan soal berikutnya, "
                                         "tulis dulu baris Kunci: soal ini atau beri soal berikutnya nomor yang lebih "
                                         "besar"});
        }
        std::string option = TrimBlanks(piece);
        // "C. Jakarta *": the star marks the right answer.
        if (const std::string shown = Has(option, "*") ? PlainLine(option) : std::string();
            EndsWith(shown, "*") && !EndsWith(shown, "**")) {
          option = TrimBlanks(kTrailingStar.Replace(option, [](const Match& g) { return std::string(g[1]); }));
          q.starred.insert(letter);
        }
        if (star && letter == pieces.options.front().first) q.starred.insert(letter);
        if (q.starred.count(letter) && q.marked_line == 0) q.marked_line = line_no;
        q.options[letter] = std::move(option);
        q.option_lines[letter] = line_no;
        if (lower_labels || label_sep != '.') {  // "A." is what an essay's part shows when nothing is kept
          q.option_labels[letter] =
              std::string(1, lower_labels ? static_cast<char>(letter[0] | 0x20) : letter[0]) + label_sep;
        }
        current_option = letter;
        stored += (stored.empty() ? "" : ", ") + letter;
      }
      result.places[idx] = {LinePlace::Kind::kOption, q.serial, pieces.options.front().first};
      if (pieces.uncertain) {
        result.warnings.push_back(
            {q.number, line_no,
             "baris " + Quoted(lp) + " tidak dapat dipisah dengan pasti menjadi beberapa pilihan, jadi disimpan " +
                 (pieces.options.size() > 1 ? "sebagai pilihan " : "seluruhnya sebagai pilihan ") + stored +
                 ". Bila baris ini memuat beberapa pilihan, pisahkan pilihannya dengan tab atau tulis setiap "
                 "pilihan di barisnya sendiri"});
      }
      colon_list = false;
      continue;
    }
    // Text after the label lines: it continues an explanation, and belongs
    // to no question after the other labels (a heading between the parts of
    // the paper, its instructions).
    const bool explains =
        q.labelled && (last_label == Label::Explanation || last_label == Label::Rubric) && !stray && !IsPartHeading(lp);
    // A line that begins with a key label never goes into an option's text,
    // which students see: its value could not be read, so it goes nowhere.
    const bool key_label = current_option && !explains && (kLooseKey.Contains(lp) || kKeyLabelLine.Contains(lp));
    const bool nowhere = (q.labelled && !explains) || key_label;
    // A label line the grammar cannot read is left out after the labels and
    // in an option, and goes into the text before them; the teacher is told
    // either way.
    const std::string into = nowhere          ? std::string("jadi tidak disimpan")
                             : explains       ? std::string("jadi masuk ke pembahasan")
                             : current_option ? "jadi masuk ke teks pilihan " + *current_option
                                              : std::string("jadi masuk ke teks soal");
    bool unreadable = true;
    if (Match k; kLooseKey.Find(lp, k)) {
      result.warnings.push_back(
          {q.number, line_no,
           "baris " + Quoted(lp) + " tidak terbaca sebagai kunci (tulis Kunci: " + text::Trim(k[1]) + "), " + into});
    } else if (kLooseWeight.Contains(lp)) {
      result.warnings.push_back(
          {q.number, line_no,
           "baris " + Quoted(lp) + " tidak terbaca sebagai bobot (tulis angkanya, misalnya Bobot: 3), " + into});
    } else if (key_label) {
      result.warnings.push_back({q.number, line_no,
                                 "baris " + Quoted(lp) +
                                     " diawali label kunci, tetapi kuncinya tidak terbaca (tulis misalnya Kunci: B), " +
                                     into});
    } else {
      unreadable = false;
    }
    if (nowhere) {
      result.places[idx] = {LinePlace::Kind::kHidden, q.serial};
      if (unreadable) continue;
      if (stray) {
        ++stray->more;
        stray->lines.push_back(line_no);
        continue;
      }
      stray = Stray{result.warnings.size(), Quoted(lp.empty() ? std::string("(gambar)") : lp), 0, {line_no}};
      result.warnings.push_back(
          {q.number, line_no,
           " tidak dimasukkan ke soal mana pun karena letaknya sesudah baris Kunci, Tipe, Bobot atau Kesulitan soal "
           "ini. Judul bagian seperti \"II. ESAI\" memang tidak perlu diimpor; bila teks ini bagian dari soal, tulis "
           "di atas pilihan dan baris Kunci: soal itu"});
      continue;
    }
    // After a soft return the line stays a line of its own, below text before it.
    const auto joint = [&](const std::string& before) {
      if (idx < soft.size() && soft[idx] && before.find_first_not_of(" \t") != std::string::npos) return "<br>";
      return shouldJoinInline(before, html, plain) ? " " : "<br>";
    };
    if (explains) {
      std::string& rubric = last_label == Label::Rubric ? q.key_html : q.explanation;
      explained.emplace_back(line_no, rubric.size());
      rubric += rubric.empty() ? html : joint(rubric) + html;
      // A note on an essay's key, as on any key, stays out: students may see the rubric after the exam.
      result.places[idx] = {last_label == Label::Rubric ? LinePlace::Kind::kHidden : LinePlace::Kind::kExplanation,
                            q.serial};
      continue;
    }
    // A continuation of the option or the question text.
    std::string& target = current_option ? q.options[*current_option] : q.content;
    result.places[idx] = current_option ? LinePlace{LinePlace::Kind::kOption, q.serial, *current_option}
                                        : LinePlace{LinePlace::Kind::kContent, q.serial};
    // A numbered line kept in the text is an item of a list there: a line of its own.
    // A text that begins on this line (an option written as a table alone) gets no blank before it.
    if (!target.empty()) target += stays ? "<br>" : joint(target);
    target += html;
    if (before_options) {
      const bool ends_colon = !plain.empty() && plain.back() == ':';
      colon_list = numbered ? colon_list || ends_colon : ends_colon;
    }
  }
  finish_question();
  if (passage_open) {
    result.errors.push_back("Baris " + std::to_string(passage_line) +
                            ": wacana tidak ditutup dengan [SELESAI_WACANA], teks setelahnya tidak diimpor");
  }
  auto& drafts = result.drafts;
  // An answer list gives the questions read before it (and after the list
  // before it) their keys, entry by entry in the order of the questions
  // with options, so lists that number each part afresh fit too. A key line
  // of the question wins over the list, and where they differ the teacher
  // is told.
  std::size_t from = 0;
  for (const AnswerList& list : answer_lists) {
    const std::size_t upto = std::min(list.upto, drafts.size());
    std::vector<bool> used(upto, false);
    std::vector<std::string> unmatched;
    for (const AnswerEntry& e : list.entries) {
      QuestionDraft* target = nullptr;
      bool repeated = false;  // the entry names a question an entry before it gave its key
      for (std::size_t i = from; i < upto && target == nullptr; ++i) {
        if (drafts[i].number != e.number || !HasLetteredOption(drafts[i])) continue;
        if (!used[i]) {
          used[i] = true;
          target = &drafts[i];
        } else {
          repeated = true;
        }
      }
      if (target == nullptr) {
        if (!repeated) unmatched.push_back(std::to_string(e.number));
        continue;
      }
      QuestionDraft& d = *target;
      const std::string listed = Joined(e.letters);
      if (!d.raw_key) {
        d.raw_key = listed;
        d.answer_key = e.letters;
        d.key_line = e.line;
        if (e.letters.size() > 1 && d.type == "multiple_choice" && !d.declared) d.type = "complex_multiple_choice";
        continue;
      }
      std::set<std::string> keyed;
      for (const auto& k : d.answer_key) keyed.insert(text::AsciiUpper(k));
      if (keyed != std::set<std::string>(e.letters.begin(), e.letters.end())) {
        result.warnings.push_back({d.number, e.line,
                                   "daftar kunci jawaban memberi " + listed + ", tetapi baris Kunci soal ini " +
                                       *d.raw_key + "; yang dipakai baris Kunci",
                                   d.part});
      }
    }
    if (list.entries.empty()) {
      result.warnings.push_back({0, list.line,
                                 "daftar kunci jawaban " + Quoted(list.heading) +
                                     " tidak terbaca, jadi tidak dipakai: tulis nomor soal dan huruf pilihannya, "
                                     "misalnya 1. A   2. C, di bawahnya atau dalam tabel"});
    } else if (!unmatched.empty()) {
      result.warnings.push_back({0, list.line,
                                 "daftar kunci jawaban " + Quoted(list.heading) + ": kunci nomor " + Joined(unmatched) +
                                     " tidak cocok dengan soal berpilihan mana pun, jadi tidak "
                                     "dipakai"});
    }
    from = std::max(from, upto);
  }
  // A question without options and key among questions that have them is
  // most often a list item inside the question before it, read as a
  // question of its own: each such question is named.
  const auto bare = IsBare;
  auto answered = [](const QuestionDraft& d) { return !d.options.empty() || d.raw_key.has_value(); };
  for (std::size_t i = 0; i < drafts.size();) {
    if (!bare(drafts[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < drafts.size() && bare(drafts[j])) ++j;
    if ((i > 0 && answered(drafts[i - 1])) || (j < drafts.size() && answered(drafts[j]))) {
      for (std::size_t k = i; k < j; ++k) drafts[k].bare_piece = true;
    }
    i = j;
  }
  return result;
}

namespace {

// A weighted choice's points per option: "A=4, B=2, C=0, D=-1" (as the
// export writes them), or with ";" between them and a decimal comma ("A=2,5; B=1").
const Pattern kOptionPoints("^([A-Ea-e])\\s*[=:]\\s*(-?\\d+(?:[\\.,]\\d+)?)$");

// The points its key gives each option of a weighted choice; nullopt when the
// key is not of that form (a key of letters only).
std::optional<std::map<std::string, double>> OptionPoints(const QuestionDraft& d) {
  if (!d.raw_key) return std::nullopt;
  const std::string_view v = *d.raw_key;
  const char sep = v.find(';') != std::string_view::npos ? ';' : ',';
  std::map<std::string, double> points;
  for (std::size_t pos = 0; pos <= v.size();) {
    std::size_t end = v.find(sep, pos);
    if (end == std::string_view::npos) end = v.size();
    const std::string piece = text::Trim(v.substr(pos, end - pos));
    pos = end + 1;
    if (piece.empty()) continue;
    Match m;
    if (!kOptionPoints.Find(piece, m)) return std::nullopt;
    std::string number(m[2]);
    std::replace(number.begin(), number.end(), ',', '.');
    points[text::AsciiUpper(m[1])] = std::stod(number);
  }
  if (points.empty()) return std::nullopt;
  return points;
}

// The draft as it is saved: a weighted choice whose key gives no points is
// the choice its key makes (single, or complex when it names several options).
QuestionDraft EffectiveDraft(const QuestionDraft& d) {
  QuestionDraft out = d;
  if (d.type == "weighted_choice" && !OptionPoints(d)) {
    out.type = d.answer_key.size() > 1 ? "complex_multiple_choice" : "multiple_choice";
  }
  return out;
}

// Whether a true/false or agree/disagree question lists statements, each
// judged on its own (lettered options other than the two answer words),
// rather than one claim answered with a word.
bool HasStatements(const QuestionDraft& d) {
  if (d.type != "true_false" && d.type != "agree_disagree") return false;
  for (const auto& [key, html] : d.options) {
    if (key.size() != 1) continue;
    if (AnswerWordType(text::AsciiUpper(PlainLine(html))) != d.type) return true;
  }
  return false;
}

// The letters a statements question's key names as true (agreed with); "Kunci: -" names none.
std::set<std::string> StatementKeys(const QuestionDraft& d) {
  std::set<std::string> keys;
  for (auto& k : LetterParts(d.raw_key.value_or(""))) {
    if (k != "-") keys.insert(std::move(k));
  }
  return keys;
}

}  // namespace

QuestionRows DraftRows(const QuestionDraft& draft, const std::map<std::string, std::string>& tables) {
  const QuestionDraft d = EffectiveDraft(draft);
  QuestionRows r;
  r.type = d.type;
  // A text with its tables, "\::" read as "::" (a matching pair is split at its first "::" first).
  const auto filled = [&](std::string_view html) { return UnescapePairMarks(replaceTokens(html, tables)); };
  r.content = html::Sanitize(filled(d.content));
  r.explanation = html::Sanitize(filled(d.explanation));
  r.weight = d.type == "essay" && d.weight == 2 ? 5 : d.weight;
  r.difficulty = d.difficulty.empty() ? "sedang" : d.difficulty;
  if (d.type == "short_answer") {
    std::vector<std::string> keys = !d.answer_key.empty() ? d.answer_key
                                    : d.raw_key           ? AnswerParts(*d.raw_key)
                                                          : std::vector<std::string>{};
    for (auto& k : keys) k = UnescapePairMarks(k);
    r.answer_key = nlohmann::json(keys).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } else {
    r.answer_key = "[]";
  }
  const std::string first_key = d.answer_key.empty() ? "" : text::AsciiUpper(d.answer_key.front());
  auto option = [&](std::string text, std::string pair, bool correct, double score = 0) {
    r.options.push_back(SavedOption{html::Sanitize(text), html::Sanitize(pair), correct, score});
  };
  if (HasStatements(d)) {
    // Each statement labelled as the question editor labels it.
    const bool tf = d.type == "true_false";
    const std::set<std::string> keys = StatementKeys(d);
    for (const auto& [key, text_html] : d.options) {
      if (key.size() != 1) continue;
      const bool right = keys.count(key) > 0;
      option(filled(text_html), right ? (tf ? "Benar" : "Setuju") : (tf ? "Salah" : "Tidak Setuju"), right);
    }
  } else if (d.type == "weighted_choice") {
    const auto points = OptionPoints(d).value_or(std::map<std::string, double>{});
    for (const auto& [key, text_html] : d.options) {
      const auto p = points.find(key);
      option(filled(text_html), "", false, p == points.end() ? 0 : p->second);
    }
  } else if (d.type == "true_false") {
    // Only a key that plainly says true or false is taken.
    bool is_true;
    if (first_key == "B" || first_key == "BENAR" || first_key == "TRUE" || first_key == "1") {
      is_true = true;
    } else if (first_key == "S" || first_key == "SALAH" || first_key == "FALSE" || first_key == "0") {
      is_true = false;
    } else if (first_key.empty()) {
      throw std::runtime_error("kunci jawaban benar/salah tidak ada (tulis Kunci: Benar atau Kunci: Salah)");
    } else {
      throw std::runtime_error("kunci jawaban benar/salah \"" + d.answer_key.front() +
                               "\" tidak dikenali (tulis Kunci: Benar atau Kunci: Salah)");
    }
    option("BENAR", "", is_true);
    option("SALAH", "", !is_true);
  } else if (d.type == "agree_disagree") {
    const bool agree = AgreeKey(first_key).value_or(false);
    option("SETUJU", "", agree);
    option("TIDAK SETUJU", "", !agree);
  } else if (d.type == "sorting") {
    for (const auto& [key, item] : d.options) option(text::Trim(filled(item)), "", true);
  } else if (d.type == "matching") {
    auto unlabel = [](std::string_view s) { return TrimBlanks(kMatchLabel.ReplaceLiteral(TrimBlanks(s), "")); };
    for (const auto& [key, item] : d.options) {
      const std::string s = text::Trim(replaceTokens(item, tables));
      std::string left, pair;
      bool correct;
      if (const std::size_t sep = PairMark(s); sep != std::string::npos) {
        left = unlabel(UnescapePairMarks(s.substr(0, sep)));
        if (left == "-") left.clear();
        const std::string right = TrimBlanks(UnescapePairMarks(s.substr(sep + 2)));
        pair = unlabel(right);
        if (pair.empty()) pair = right;
        correct = !left.empty();
      } else if (kDistractorMarker.Contains(s)) {
        pair = unlabel(UnescapePairMarks(kDistractorMarker.ReplaceLiteral(s, "")));
        correct = false;
      } else {
        left = unlabel(UnescapePairMarks(s));
        if (left.empty()) left = UnescapePairMarks(s);
        correct = true;
      }
      if (!left.empty() || !pair.empty()) option(left, pair, correct);
    }
  } else {
    std::set<std::string> keys;
    for (const auto& k : d.answer_key) keys.insert(text::AsciiUpper(k));
    for (const auto& [key, text_html] : d.options) {
      const bool correct = d.type == "multiple_choice" ? key == first_key && !first_key.empty() : keys.count(key) > 0;
      option(filled(text_html), "", correct);
    }
  }
  return r;
}

std::vector<LineWarning> DraftWarnings(const QuestionDraft& draft) {
  const QuestionDraft d = EffectiveDraft(draft);
  std::vector<LineWarning> out;
  auto warn = [&](int line, std::string text) { out.push_back({d.number, line, std::move(text), d.part}); };
  const int key_line = d.key_line != 0 ? d.key_line : d.line;
  const std::vector<std::string> letters = Letters(d);
  // The letters of a key that name no option (statement).
  auto missing_of = [&](const std::set<std::string>& keys) {
    std::string missing;
    for (const auto& k : keys) {
      if (!d.options.count(k)) missing += (missing.empty() ? "" : ", ") + k;
    }
    return html::DecodeEntities(missing);
  };
  if (draft.type == "weighted_choice" && d.type != "weighted_choice") {
    warn(key_line,
         "soal pilihan berbobot tanpa poin setiap pilihan di baris Kunci (tulis misalnya Kunci: A=4, B=2, "
         "C=0), jadi disimpan sebagai " +
             TypeName(d.type));
  }
  if (HasStatements(d)) {
    const bool tf = d.type == "true_false";
    if (!d.raw_key) {
      warn(d.line, std::string("tidak ada baris Kunci, jadi setiap pernyataan disimpan ") +
                       (tf ? "Salah" : "Tidak Setuju") + " (tulis huruf pernyataan yang " +
                       (tf ? "benar" : "disetujui") + ", misalnya Kunci: A, C)");
    } else if (const std::string missing = missing_of(StatementKeys(d)); !missing.empty()) {
      warn(key_line, "kunci " + missing + " tidak ada di pernyataan " + LetterRange(letters) +
                         "; tulis huruf pernyataan yang " + (tf ? "benar" : "disetujui") + ", misalnya Kunci: A, C");
    }
  } else if (d.type == "weighted_choice") {
    std::set<std::string> named;
    bool scored = false;
    for (const auto& [key, points] : OptionPoints(d).value_or(std::map<std::string, double>{})) {
      named.insert(key);
      scored = scored || (points > 0 && d.options.count(key) > 0);
    }
    if (letters.size() < 2) {
      warn(d.line, "soal pilihan berbobot perlu sedikitnya dua pilihan (baris A. sampai E.)");
    } else if (const std::string missing = missing_of(named); !missing.empty()) {
      warn(key_line, "poin untuk " + missing + " tidak ada di pilihan " + LetterRange(letters));
    } else if (!scored) {
      warn(key_line, "tidak ada pilihan yang berpoin lebih dari 0, jadi setiap jawaban bernilai 0");
    }
  } else if (d.type == "multiple_choice" || d.type == "complex_multiple_choice") {
    if (letters.empty() && d.bare_piece) {
      warn(d.line,
           "soal ini tersimpan tanpa pilihan jawaban dan tanpa baris Kunci, padahal soal di dekatnya punya. Bila baris "
           "bernomor ini butir daftar di dalam soal sebelumnya (misalnya pernyataan 1, 2, 3), ia terbaca sebagai soal "
           "baru: akhiri kalimat pengantarnya dengan titik dua atau tulis butirnya sebagai 1) atau (1). Bila ini soal "
           "uraian, tambahkan baris Tipe: uraian");
      return out;
    }
    if (letters.empty()) {
      warn(d.line, "tidak ada pilihan jawaban (baris A. sampai E.), padahal soal " + TypeName(d.type) +
                       " perlu sedikitnya dua pilihan");
      return out;
    }
    if (letters.size() == 1) {
      warn(d.line, "hanya ada satu pilihan jawaban (" + letters[0] + "), padahal soal " + TypeName(d.type) +
                       " perlu sedikitnya dua pilihan");
    }
    if (!d.raw_key) {
      warn(d.line, "tidak ada baris Kunci, jadi tidak ada pilihan yang ditandai benar");
    } else if (d.answer_key.empty() || (d.answer_key.size() == 1 && d.answer_key[0] == "-")) {
      // "Kunci: -" is how the export writes a question without a correct option.
      warn(key_line, "baris Kunci kosong, jadi tidak ada pilihan yang ditandai benar");
    } else {
      // A single choice takes its first key only.
      const std::size_t used = d.type == "multiple_choice" ? 1 : d.answer_key.size();
      if (d.type == "multiple_choice" && d.declared && d.answer_key.size() > 1) {
        warn(key_line, "baris Kunci menyebut " + std::to_string(d.answer_key.size()) +
                           " jawaban, padahal tipe soal ini pilihan ganda: hanya " + d.answer_key.front() +
                           " yang ditandai benar. Bila jawaban benarnya lebih dari satu, tulis Tipe: pg_kompleks");
      }
      std::string missing;
      for (std::size_t i = 0; i < used; ++i) {
        const std::string k = text::AsciiUpper(d.answer_key[i]);
        if (!d.options.count(k)) missing += (missing.empty() ? "" : ", ") + k;
      }
      if (!missing.empty()) {
        warn(key_line, "kunci " + html::DecodeEntities(missing) + " tidak ada di pilihan " + LetterRange(letters));
      }
    }
  } else if (d.type == "short_answer") {
    if (d.declared && !letters.empty()) {
      warn(d.line, "soal isian singkat ini punya pilihan " + LetterRange(letters) +
                       ", yang tidak ditampilkan kepada siswa. Bila ini soal pilihan ganda, hapus baris Tipe: isian");
    }
    const bool any = !d.answer_key.empty() || (d.raw_key && !AnswerParts(*d.raw_key).empty());
    if (!any) {
      warn(key_line, "soal isian singkat tanpa kunci jawaban (baris Kunci:), jadi setiap jawaban siswa dinilai salah");
    } else if (d.short_by_key && !letters.empty()) {
      warn(key_line, "kunci " + Quoted(d.raw_key.value_or("")) +
                         " dibaca sebagai jawaban isian singkat, padahal soal ini punya pilihan " +
                         LetterRange(letters) +
                         "; untuk pilihan ganda tulis hurufnya, misalnya Kunci: " + letters.front());
    }
  } else if (d.type == "agree_disagree") {
    const std::string first = d.answer_key.empty() ? "" : text::AsciiUpper(d.answer_key.front());
    if (!d.raw_key || first.empty()) {
      warn(key_line, "tidak ada kunci, jadi TIDAK SETUJU disimpan sebagai jawaban yang benar");
    } else if (!AgreeKey(first)) {
      warn(key_line, "kunci " + Quoted(d.answer_key.front()) +
                         " tidak dikenali, jadi TIDAK SETUJU disimpan sebagai jawaban yang benar (tulis Kunci: Setuju "
                         "atau Kunci: Tidak Setuju)");
    }
  } else if (d.type == "sorting" && d.options.size() < 2) {
    warn(d.line, d.options.empty() ? "soal mengurutkan tanpa butir (baris 1., 2., … di bawah soal), padahal perlu "
                                     "sedikitnya dua butir"
                                   : "soal mengurutkan hanya punya satu butir, padahal perlu sedikitnya dua");
  } else if (d.type == "matching" && d.options.size() < 2) {
    warn(d.line, "soal menjodohkan hanya punya satu baris pasangan (kiri :: kanan), padahal perlu sedikitnya dua");
  }
  return out;
}

std::string WarningSentence(const LineWarning& w) {
  if (w.question == 0) return (w.line > 0 ? "Baris " + std::to_string(w.line) + ": " : "Dokumen: ") + w.text;
  const std::string part = w.part.empty() ? std::string() : "bagian " + Quoted(w.part) + ", ";
  return "Soal " + std::to_string(w.question) + " (" + part + "baris " + std::to_string(w.line) + "): " + w.text;
}

bool IsKeyLine(std::string_view text) { return KeyLineWithValue(PlainLine(text)); }

std::string QuotedText(std::string_view html) { return Quoted(PlainLine(html)); }

bool IsValueLabelLine(std::string_view text) {
  const std::string plain = PlainLine(text);
  return KeyLineWithValue(plain) || kWeight.Contains(plain) || kDifficulty.Contains(plain) || kTypeLine.Contains(plain);
}

}  // namespace word
