#pragma once
// What a document's styles (word/styles.xml) give the runs, paragraph marks
// and tables the editors show: hidden text (w:vanish, w:specVanish), struck
// text (w:strike, w:dstrike), the effects a character style lends a run
// (bold, italic, underline, superscript, subscript) and table borders.
//
//   const StyleSheet sheet = StyleSheet::Read(styles_xml);   // "" is fine
//   sheet.Shows(direct, RunProp::kVanish, paragraph_style, run_style);
//
// These run properties are toggles, as Word reads them: a run's own setting
// (direct formatting) is absolute, on or off; without one, the document
// defaults give the start, and a paragraph style and a character style that
// switch the property on each turn it over (on in both is off). Within one
// style's w:basedOn chain the nearest style that names the property decides.
// A paragraph without w:pStyle has the default paragraph style.
//
// Underline (w:u) and the vertical alignment (w:vertAlign) are values, not
// toggles: the run's own setting, else the nearest style of its character
// style's chain that names one.
//
// A table shows borders when one of its six sides (top, left/start, bottom,
// right/end, insideH, insideV) is a line: its own w:tblBorders side, else the
// nearest in its table style's chain (the default table style when it names
// none); or when a cell's w:tcBorders, or the table style's cell or
// conditional borders (w:tblStylePr), draw a line. "none" and "nil" draw none.

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace word {

enum RunProp {
  kVanish,
  kSpecVanish,
  kStrike,
  kDStrike,
  kRunBold,
  kRunItalic,
  kRunUnderline,
  kRunSuperscript,  // w:vertAlign: both set by one element, at most one on
  kRunSubscript,
  kRunPropCount
};

// The run properties of one level of formatting: unset, on or off.
using RunToggles = std::array<std::optional<bool>, kRunPropCount>;

// Reads one run property element (its local name, "vanish", "vertAlign")
// with its w:val into props; false, and props unchanged, for any other element.
bool ReadRunProp(std::string_view element, std::string_view val, RunToggles& props);
// The value of an on/off element from its w:val ("" when absent): on unless 0, false or off.
bool OnOff(std::string_view val);

enum TableSide { kTop, kLeft, kBottom, kRight, kInsideH, kInsideV, kSideCount };
using TableSides = std::array<std::optional<bool>, kSideCount>;  // true: a line is drawn

// The side a border element of w:tblBorders names ("w:insideH" -> kInsideH); -1 otherwise.
int TableSideOf(std::string_view element);
// Whether a border element's w:val draws a line.
bool BorderDrawn(std::string_view val);

class StyleSheet {
 public:
  static StyleSheet Read(std::string_view styles_xml);

  // Whether a run property is on, given the run's own toggles, its paragraph's
  // style id ("" for the default) and its character style id ("" for none).
  bool On(const RunToggles& direct, RunProp prop, std::string_view paragraph_style, std::string_view run_style) const;
  // Hidden (w:vanish or w:specVanish) and struck (w:strike or w:dstrike).
  bool Hidden(const RunToggles& direct, std::string_view paragraph_style, std::string_view run_style) const;
  bool Struck(const RunToggles& direct, std::string_view paragraph_style, std::string_view run_style) const;

  // The effects among bold, italic, underline, superscript and subscript
  // that the run's character style gives it and its own properties do not
  // name, each on in the run as Word shows it.
  std::vector<RunProp> StyleEffects(const RunToggles& direct, std::string_view paragraph_style,
                                    std::string_view run_style) const;

  // The font size (w:sz, half-points) a run of these styles has without a
  // size of its own: the character style's chain, else the paragraph
  // style's, else the document defaults; 20 (10 pt) when none names one.
  int FontSize(std::string_view paragraph_style, std::string_view run_style) const;

  // Whether a table shows any border, given its own sides, its style id ("":
  // the default table style) and whether one of its cells draws a border.
  bool TableShowsBorders(const TableSides& direct, std::string_view table_style, bool cell_borders) const;

 private:
  struct Style {
    std::string based_on;
    RunToggles run;
    std::optional<int> size;  // w:sz
    TableSides sides;
    bool cell_borders = false;  // the style's cell or conditional borders draw a line
  };
  const Style* Find(std::string_view id) const;
  // The nearest value of a run property along a style's w:basedOn chain.
  std::optional<bool> Chain(std::string_view id, RunProp prop) const;

  std::map<std::string, Style, std::less<>> styles_;
  std::string default_paragraph_, default_table_;
  RunToggles defaults_;
  std::optional<int> default_size_;
};

}  // namespace word
