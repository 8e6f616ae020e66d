#pragma once
// Word's automatic list numbers written out as text: the numbering part of a
// .docx (abstract definitions, lists, levels, a list's own overrides) and one
// counter per list and level, advanced paragraph by paragraph in document
// order.
//
//   WordNumberingEngine engine = NewWordNumberingEngine(numbering_xml);  // "" is fine
//   xml = engine.ProcessParagraphNumbers(xml);   // every numbered paragraph gets its number
//
// What Word shows is what is written:
//   - a level starts again after an item of a higher level of the same list
//     (a./b. under 1., then a. again under 2.), unless its w:lvlRestart says
//     otherwise (0: never; n: only after an item of level n or higher, counted
//     from 1);
//   - a list's w:lvlOverride replaces a level's definition, its
//     w:startOverride the level's first number;
//   - list id 0 means "no number" (Word's way of taking numbering off a
//     paragraph);
//   - a bullet level writes its level text (a Symbol or Wingdings bullet as
//     "•"), and nothing when that text is blank or absent; the format
//     "none" writes the level text without the level's own number.
// List ids that share one abstract definition count together, as in Word
// (a start override begins the count again at that list's first item); a
// list id without a definition counts on its own.
// A paragraph must pass ProcessParagraphNumbers once: each pass advances.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace word {

struct LevelFormat {
  int Start = 1;
  std::string NumFmt;   // Word's format name ("decimal", "lowerLetter", "bullet", ...)
  std::string LvlText;  // "%1.", "%1.%2.", ...: %n is the number of level n-1; "" when absent or empty
  // w:lvlRestart: -1 when absent (after any higher level), 0 never, n after level n-1 or higher.
  int Restart = -1;
  bool SymbolFont = false;  // the level's text is in a Symbol, Wingdings or Webdings font
  std::string PStyle;       // w:pStyle: the paragraph style linked to this level
};

// The numbering a paragraph style gives (its own w:numPr, else its base style's).
struct StyleNumbering {
  std::optional<std::string> NumId;
  std::optional<int> Level;
  std::string BasedOn;
};

// A list's own changes to the levels of its abstract definition.
struct LevelOverride {
  std::optional<int> Start;           // w:startOverride
  std::optional<LevelFormat> Format;  // a w:lvl inside w:lvlOverride
};

struct AbstractNum {
  std::string ID;
  std::map<int, LevelFormat> Levels;
};

class WordNumberingEngine {
 public:
  std::map<std::string, AbstractNum> AbstractNums;
  std::map<std::string, std::string> NumToAbstract;               // list id (numId) -> abstract id
  std::map<std::string, std::map<int, LevelOverride>> Overrides;  // list id -> level -> override
  // "<list>_<level>" -> last number given; the list is "abstract:<id>" for a
  // list id with a definition (lists of one definition count together), else
  // the list id itself.
  std::map<std::string, int> Counters;
  std::set<std::string> OverridesStarted;  // "<numId>_<level>" whose start override was applied
  // Paragraph styles (word/styles.xml) by style id, and the default paragraph style.
  std::map<std::string, StyleNumbering> Styles;
  std::string DefaultStyle;
  // Style id -> the list and level it numbers with (StyleNumber, worked out once).
  std::map<std::string, std::pair<std::string, int>> StyleLists;

  // The list and level a paragraph style numbers with, following w:basedOn;
  // the level, when no style in the chain names one, is the list's level
  // linked to the style (w:pStyle in the level), else 0. nullopt: the style
  // gives no numbering.
  std::optional<std::pair<std::string, int>> StyleNumber(const std::string& style_id) const;

  // The number text for the next paragraph of a list at a level, ending with
  // one blank; "" when Word shows nothing there (list id 0, a blank bullet).
  std::string GetNextNumber(const std::string& num_id, int level);

  // The XML with the next number written into every numbered paragraph.
  std::string ProcessParagraphNumbers(std::string_view xml);

  // The definition of a list's level (its override, else its abstract
  // definition's); nullptr when there is none.
  const LevelFormat* FormatOf(const std::string& num_id, int level) const;

  // When set, ProcessParagraphNumbers writes a list mark (see ListMark) right
  // before each number it writes: readers that tell one list from another
  // take it out again with TakeListMark.
  bool MarkLists = false;
};

// Which list a numbered paragraph belongs to: its list id, the definition it
// shares with other list ids, and its level (0 outermost; -1: no list).
struct ListMark {
  std::string list;
  std::string definition;
  int level = -1;
};

// Removes every list mark from text; returns the first one (level -1 when
// there was none).
ListMark TakeListMark(std::string& text);
// Removes every list mark from text.
void DropListMarks(std::string& text);

// styles_xml: word/styles.xml ("" when absent), for numbering that
// paragraphs take from their style: a paragraph's own w:numPr wins (w:numId 0
// switches numbering off), else its style's (Heading 2 linked to a multilevel
// list, "List Number").
WordNumberingEngine NewWordNumberingEngine(std::string_view numbering_xml, std::string_view styles_xml = {});

// A number in a Word number format (compared without case): decimalZero,
// lowerLetter/upperLetter (bijective: 27 is "aa"), lowerRoman/upperRoman,
// arabicAbjad (أ ب ج د) and arabicAlpha (أ ب ت ث) as Word shows them,
// bullet; anything else is decimal.
std::string formatNumber(int n, std::string_view format);
// Greedy subtractive Roman numeral without an upper limit; "I" below 1.
std::string intToRomanNumeral(int n);

// A whole number as strconv would read it (optional sign, digits only); fallback otherwise.
int ParseIntOr(std::string_view s, int fallback);

}  // namespace word
