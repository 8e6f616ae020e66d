#pragma once
// Word's automatic list numbers written out as text: the numbering part of a
// .docx (abstract definitions, lists, levels) and one counter per list and
// level, advanced paragraph by paragraph in document order.
//
//   WordNumberingEngine engine = NewWordNumberingEngine(numbering_xml);  // "" is fine
//   xml = engine.ProcessParagraphNumbers(xml);   // every numbered paragraph gets its number
//
// Counters only grow: a paragraph must pass ProcessParagraphNumbers once.

#include <map>
#include <string>
#include <string_view>

namespace word {

struct LevelFormat {
  int Start = 1;
  std::string NumFmt;   // Word's format name ("decimal", "lowerLetter", "bullet", ...)
  std::string LvlText;  // "%1.", "%1.%2.", ...: %n is the number of level n-1
};

struct AbstractNum {
  std::string ID;
  std::map<int, LevelFormat> Levels;
};

class WordNumberingEngine {
 public:
  std::map<std::string, AbstractNum> AbstractNums;
  std::map<std::string, std::string> NumToAbstract;  // list id (numId) -> abstract id
  std::map<std::string, int> Counters;               // "<numId>_<level>" -> last number given

  // The number text for the next paragraph of a list at a level, ending with one blank.
  std::string GetNextNumber(const std::string& num_id, int level);

  // The XML with the next number written into every numbered paragraph.
  std::string ProcessParagraphNumbers(std::string_view xml);
};

WordNumberingEngine NewWordNumberingEngine(std::string_view numbering_xml);

// A number in a Word number format (compared without case): decimalZero,
// lowerLetter/upperLetter (bijective: 27 is "aa"), lowerRoman/upperRoman,
// bullet; anything else is decimal.
std::string formatNumber(int n, std::string_view format);
// Greedy subtractive Roman numeral without an upper limit; "I" below 1.
std::string intToRomanNumeral(int n);

// A whole number as strconv would read it (optional sign, digits only); fallback otherwise.
int ParseIntOr(std::string_view s, int fallback);

}  // namespace word
