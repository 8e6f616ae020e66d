#pragma once
// The free-text layout of question documents: numbered questions, lettered
// options and label lines (Kunci, Tipe, Bobot, Pembahasan, Kesulitan), with
// markers for reading passages ([WACANA] ... [SELESAI_WACANA],
// [RESET_WACANA]), matching pairs ("kiri :: kanan", [PENGECOH]) and sorting
// items. A line's role is decided by a fixed order of tests on its text, never
// by Word styles.
//
// Reading (ReadQuestionLines) is pure apart from saving passages, which the
// caller does (questions point at the passage current when they begin);
// saving the drafts is SaveQuestionDrafts.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "internal/service/word/numbering.h"

namespace word {

struct QuestionDraft {
  std::optional<std::uint64_t> passage_id;
  std::string content;  // HTML
  std::string type = "multiple_choice";
  // Option key -> HTML: "A".."E", "SORT_01"..., "MATCH_01"...; ordered as text.
  std::map<std::string, std::string> options;
  std::map<std::string, int> option_lines;  // lettered option -> its line
  std::vector<std::string> answer_key;
  std::optional<std::string> raw_key;
  std::string explanation;
  double weight = 2;
  std::string difficulty = "sedang";
  int line = 0;               // where the question began (1-based)
  long long number = 0;       // the question's number as the document shows it
  int key_line = 0;           // the last key line, 0 when there was none
  bool short_by_key = false;  // a key of words, not a type line, made it a short answer
  bool labelled = false;      // a label line (Kunci, Tipe, Bobot, Kesulitan, Pembahasan) was read
  // Neither options nor key nor labels while a neighbour has options or a
  // key: most often a list item of the question before, read as a question.
  bool bare_piece = false;
  // The heading of the part of the paper the question stands in ("II. ISIAN
  // SINGKAT"); "" before the first heading.
  std::string part;
  bool declared = false;  // a type line or [TIPE:] marker named the type
  // Lettered options as typed ("a." or "B)"): an essay's parts are written back with them.
  std::map<std::string, std::string> option_labels;
  // Answers marked in the text instead of a key line: "(Jawaban: B)", "Jawaban: D"
  // after an option, a starred option ("*C." or a trailing "*").
  std::vector<std::string> marked_key;
  std::set<std::string> starred;
  int marked_line = 0;
  int serial = 0;  // tells drafts apart while they are read (LinePlace)
  // A question whose number the reader missed: text after the label lines of
  // the question above (after_number), followed by options or a key line of
  // its own.
  bool unnumbered = false;
  long long after_number = 0;
  std::string key_html;  // the key line as written, and what continues it (an essay keeps its value as its rubric)
};

// Something the import read differently from what the document probably
// means, or could not read at all; the question is saved as read.
struct LineWarning {
  long long question = 0;  // the question's number in the document
  int line = 0;            // 1-based, in the document's lines (paragraphs and breaks)
  std::string text;        // Indonesian, without the question and line
  std::string part;        // the heading of the question's part, "" when the paper has none above it
};

// Where the text of a line went, so that a note standing in it goes with it.
struct LinePlace {
  enum class Kind {
    kNone,         // above the first question, a heading: a note there belongs to no question
    kContent,      // the question's text
    kOption,       // an option, a sorting item, a matching pair
    kExplanation,  // the explanation (an essay's rubric)
    kPassage,      // a reading passage
    kHidden,       // a key, type, weight or difficulty line, an answer section, text not stored
  } kind = Kind::kNone;
  int draft = 0;              // the draft's serial (0: an answer section, no question)
  std::string option;         // kOption: its key
  std::uint64_t passage = 0;  // kPassage: the id save_passage gave
};

struct ReadResult {
  std::vector<QuestionDraft> drafts;
  std::vector<LinePlace> places;  // by line (0-based)
  // Problems of the document itself (an unclosed passage, an end marker
  // without a start, a passage that could not be saved), with line numbers.
  std::vector<std::string> errors;
  // Label lines that could not be read and went into the text.
  std::vector<LineWarning> warnings;
};

// Saves a passage (HTML, tables already in place) and returns its id;
// nullopt when it could not be saved (error gets the reason).
using SavePassage = std::function<std::optional<std::uint64_t>(const std::string& html, std::string& error)>;

// lists: which Word list each line's number came from (see DocumentLines);
// lines past its end, and lines of a level -1, are no list items.
// soft: the lines that follow a soft return inside their paragraph; a
// continuation line there is joined with "<br>", as Word shows it, whatever
// shouldJoinInline says.
ReadResult ReadQuestionLines(const std::vector<std::string>& lines, const std::map<std::string, std::string>& tables,
                             const SavePassage& save_passage, const std::vector<ListMark>& lists = {},
                             const std::vector<bool>& soft = {});

// Whether a continuation line joins the text before it with a blank (true) or
// starts a new line with "<br>" (false).
bool shouldJoinInline(std::string_view prev_html, std::string_view line_html, std::string_view line_plain);

// The plain form of an HTML line: tags removed, trimmed, white space runs made one blank.
std::string PlainLine(std::string_view html);

// A "::" of the text itself is written "\::" (the Word export writes every
// one so): a line is a matching pair only at a "::" without a backslash
// before it, and every text the grammar stores reads "\::" as "::".
// PairMark: where the first such "::" stands, npos when none.
std::size_t PairMark(std::string_view text);
std::string UnescapePairMarks(std::string_view text);

// The rows one draft becomes.
struct SavedOption {
  std::string option_text;
  std::string pair_text;
  bool is_correct = false;
  double score = 0;  // a weighted choice's points
};
struct QuestionRows {
  std::string type, content, explanation, answer_key, difficulty;
  double weight = 2;
  std::vector<SavedOption> options;
};
// The rows of one draft, tables filled in and every text sanitised. A
// true/false or agree/disagree question with lettered statements stores one
// row per statement, labelled Benar/Salah (Setuju/Tidak Setuju) as its key
// letters say; a weighted choice takes its options' points from its key
// ("Kunci: A=4, B=2, C=0"), or is the choice a key of letters makes. Throws
// std::runtime_error with the reason when the draft cannot be saved as it
// stands (a true/false key that is neither true nor false).
QuestionRows DraftRows(const QuestionDraft& draft, const std::map<std::string, std::string>& tables);

// What a saved draft lacks for a student to answer it right: a choice without
// a correct option (no key, or a key naming an option that is not there), fewer
// than two options or items, a short answer without an accepted answer, a key
// of words on a question with lettered options.
std::vector<LineWarning> DraftWarnings(const QuestionDraft& draft);

// "Soal 3 (baris 14): <text>", or "Soal 3 (bagian \"II. ISIAN\", baris 14): <text>"
// under a part heading (numbers start again in each part); for what belongs
// to no question (question 0), "Baris 2: <text>", or "Dokumen: <text>"
// without a line.
std::string WarningSentence(const LineWarning& w);

// A text (HTML) for a message: its plain form, references decoded, at most 60
// characters, in double quotes.
std::string QuotedText(std::string_view html);

// Whether a line (HTML or text) reads as a key line with a value ("Kunci: B").
bool IsKeyLine(std::string_view text);

// Whether a line (HTML or text) is a label line whose value is read: a key
// with a value, a weight, a difficulty or a type line.
bool IsValueLabelLine(std::string_view text);

}  // namespace word
