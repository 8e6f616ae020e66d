#pragma once
// The kinds of lines the question reader knows: the patterns that tell a
// line's role (numbered question, lettered option, key, type, weight,
// difficulty, explanation, part heading, answer list entry, marked answer)
// and the small readers of their values. Shared by the reader's assembly of
// questions (line_grammar.cpp), the rows a draft becomes (draft_rows.cpp)
// and what the teacher is told (draft_warnings.cpp); not used elsewhere.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "internal/service/importing/answer_keys.h"
#include "internal/service/word/line_grammar.h"
#include "internal/service/word/pattern.h"

namespace word::grammar {

extern const Pattern kNumbered;
extern const std::string kBlank;
extern const Pattern kOtherBlank;
extern const Pattern kLeadingNumber;
extern const std::string kFormatTag;
extern const Pattern kLeadingBlanks;
extern const Pattern kTrailingBlanks;
extern const Pattern kTypeMarker;
extern const Pattern kTypeMarkerWords;
extern const Pattern kAudio;
extern const Pattern kExplanation;
extern const Pattern kExplanationLabel;
extern const Pattern kWeight;
extern const Pattern kDifficulty;
extern const std::string kKeyLabels;
extern const std::string kColons;
extern const Pattern kKey;
extern const Pattern kColon;
extern const Pattern kKeyLabelHtml;
extern const std::string kKeyValueText;
extern const Pattern kKeyValue;
extern const Pattern kKeyLabelLine;
extern const Pattern kNumberOrder;
extern const Pattern kKeySplit;
extern const Pattern kKeyHeading;
extern const Pattern kRomanHeading;
extern const Pattern kLetterHeading;
extern const Pattern kPartHeading;
extern const Pattern kTypeLine;
extern const Pattern kOption;
extern const Pattern kOptionLabel;
extern const Pattern kSideLabel;
extern const Pattern kOneBlank;
extern const Pattern kSortPiece;
extern const Pattern kAnyTagRun;
extern const Pattern kSpaceRun;
extern const Pattern kMatchLabel;
extern const Pattern kDistractorMarker;
extern const Pattern kLooseKey;
extern const Pattern kLooseWeight;
extern const Pattern kRomanPart;
extern const Pattern kLetterPart;
extern const Pattern kPartName;
extern const Pattern kBagian;
extern const Pattern kInstructionTitle;
extern const std::string kMarkLabels;
extern const std::string kMarkLetters;
extern const Pattern kAnswerAside;
extern const Pattern kAnswerAfter;
extern const Pattern kAnswerAfterHtml;
extern const Pattern kStarredOption;
extern const Pattern kLeadingStar;
extern const Pattern kTrailingStar;
extern const Pattern kOptionPoints;

// The banner a listening question's text begins with.
inline constexpr std::string_view kAudioBanner =
    "<div style=\"background:#fef3c7;color:#92400e;padding:10px;border-radius:5px;margin-bottom:10px;font-weight:"
    "bold;border:1px solid #f59e0b;\">\xF0\x9F\x8E\xB5 SOAL LISTENING: Silakan Edit Soal ini &amp; Upload File "
    "Audio!</div>";

inline bool Has(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }
inline bool StartsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
inline bool Digit(char c) { return c >= '0' && c <= '9'; }
inline bool Alnum(char c) { return Digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
// A list and level, as one text.
inline std::string ListKey(const ListMark& m) { return m.list + "/" + std::to_string(m.level); }

// An option line cut into the options written side by side on it.
struct OptionPieces {
  std::vector<std::pair<std::string, std::string>> options;  // letter -> HTML without its label
  bool uncertain = false;
};

// One entry of an answer list: the question's number and its letters.
struct AnswerEntry {
  long long number = 0;
  std::vector<std::string> letters;
  int line = 0;
};

std::string_view AnswerWordType(std::string_view upper);
bool EndsWith(std::string_view s, std::string_view p);
std::size_t CodePoints(std::string_view s);
char32_t FirstCodePoint(std::string_view s);
char32_t LastCodePoint(std::string_view s);
bool IsLowerLetter(char32_t cp);
long long Number(std::string_view digits);
std::string WithoutLeadingNumber(std::string_view html);
std::string TrimBlanks(std::string_view html);
std::vector<std::string> LetterParts(std::string_view v);
std::string TypeOfMarker(std::string_view upper);
bool HasLetteredOption(const QuestionDraft& q);
std::optional<std::string> TypeOfTypeLine(std::string_view value);
std::string TwoDigits(std::size_t n);
std::string PadTwo(std::string_view digits);
std::optional<std::string> WithoutBulletMark(std::string_view s);
bool IsPartHeading(std::string_view plain);
bool IsLetteredHeading(std::string_view plain);

// An option line labelled with an Arabic letter ("ج. ...", "ب) ...", "د- ..."): the
// letter as written, the sign after it, and its place when nothing else
// tells (abjad order first).
struct ArabicOption {
  std::string letter;
  char sep = '.';
  char place = 'A';
};
std::optional<ArabicOption> ArabicOptionLabel(std::string_view plain);
// The HTML line with its Arabic label's letter replaced by a Latin one (tags
// before it stay), a dash after it by a dot.
std::string WithLatinLabel(std::string_view html, const ArabicOption& label, char latin);
// A key of Arabic option letters ("ج", "أ, ج") as the letters of the
// options they label (labels: option -> its label as written); nullopt when
// the value is anything else.
std::optional<std::string> ArabicKeyLetters(std::string_view value, const std::map<std::string, std::string>& labels);
std::string Quoted(std::string_view plain);
std::optional<bool> AgreeKey(const std::string& upper_key);
std::string TypeName(std::string_view type);
std::string LetterRange(const std::vector<std::string>& letters);
std::vector<std::string> Letters(const QuestionDraft& q);
bool KeyLineWithValue(std::string_view plain);
void BalanceFormatting(std::vector<std::string>& pieces);
bool MayHoldAnotherLabel(std::string_view s, std::size_t from);
OptionPieces SplitOptionLine(std::string_view html, char own);
bool CapitalWords(std::string_view t);
bool IsPartHeadingLine(std::string_view plain);
std::vector<std::string> MarkLetters(std::string_view value);
std::vector<std::string> KeyParts(std::string_view value);
std::string Joined(const std::vector<std::string>& parts, std::string_view sep = ", ");
std::vector<AnswerEntry> ParseEntries(std::string_view s, bool& whole);
// The entries of a key line that lists the answers of several questions
// ("Kunci Jawaban: 1. A 2. C 3. B"); empty for any other line.
std::vector<AnswerEntry> ListedAnswers(std::string_view plain);
bool KeyListsAnswers(std::string_view plain);
std::vector<std::vector<std::string>> TableCells(std::string_view html);
std::vector<AnswerEntry> GridEntries(std::string_view table_html);
std::vector<std::string> NumberedPieces(const std::string& content, std::string& rest);
bool IsBare(const QuestionDraft& d);
std::optional<std::map<std::string, double>> OptionPoints(const QuestionDraft& d);
QuestionDraft EffectiveDraft(const QuestionDraft& d);
bool HasStatements(const QuestionDraft& d);
std::set<std::string> StatementKeys(const QuestionDraft& d);

}  // namespace word::grammar
