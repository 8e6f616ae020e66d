/*
 * Reads word/styles.xml in one pass into a map of styles keyed by id, together with the document's
 * default run toggles, default size and default paragraph and table styles, and answers questions
 * about runs and tables from that map. Read keeps a stack of open element names and uses the
 * elements just above each token to choose where a property goes. On, Chain, FontSize and
 * TableShowsBorders walk a style's w:basedOn chain nearest first, for at most 32 steps. Hidden,
 * Struck and StyleEffects are built on On and Chain.
 */
#include "internal/service/word/word_styles.h"

#include <vector>

#include "internal/service/word/numbering.h"
#include "internal/service/word/xml_tokens.h"

namespace word {

// An absent w:val arrives as "" and counts as on, so <w:b/> is bold; any value other than the
// three off spellings is on too.
bool OnOff(std::string_view val) { return val != "0" && val != "false" && val != "off"; }

// Writes only the properties this element names: a toggle sets one slot, w:u sets underline, and
// w:vertAlign sets both superscript and subscript, at most one true ("baseline" sets both false).
bool ReadRunProp(std::string_view element, std::string_view val, RunToggles& props) {
  static constexpr std::pair<std::string_view, RunProp> kToggles[] = {{"vanish", kVanish}, {"specVanish", kSpecVanish},
                                                                      {"strike", kStrike}, {"dstrike", kDStrike},
                                                                      {"b", kRunBold},     {"i", kRunItalic}};
  for (const auto& [name, prop] : kToggles) {
    if (element == name) {
      props[prop] = OnOff(val);
      return true;
    }
  }
  if (element == "u") {
    // Underline is a value rather than a toggle: "none" and the off spellings are off, and any
    // line type such as "single" or "double" is on.
    props[kRunUnderline] = val != "none" && OnOff(val);
    return true;
  }
  if (element == "vertAlign") {
    props[kRunSuperscript] = val == "superscript";
    props[kRunSubscript] = val == "subscript";
    return true;
  }
  return false;
}

int TableSideOf(std::string_view element) {
  if (element == "top") return kTop;
  // The logical names start and end share slots with left and right, so either spelling of a side
  // is read alike.
  if (element == "left" || element == "start") return kLeft;
  if (element == "bottom") return kBottom;
  if (element == "right" || element == "end") return kRight;
  if (element == "insideH") return kInsideH;
  if (element == "insideV") return kInsideV;
  return -1;
}

// An empty w:val draws nothing here, unlike OnOff, where empty means on.
bool BorderDrawn(std::string_view val) { return !val.empty() && val != "none" && val != "nil"; }

namespace {

// Matches by local name only, so the prefix does not matter; the first such attribute wins, and an
// absent one gives an empty view that cannot be told apart from an empty value.
std::string_view AttrOf(const Token& t, std::string_view local) {
  for (const auto& a : t.attrs) {
    if (a.local == local) return a.value;
  }
  return {};
}

}  // namespace

StyleSheet StyleSheet::Read(std::string_view xml) {
  StyleSheet sheet;
  if (xml.empty()) return sheet;
  TokenReader reader(xml);
  std::vector<std::string_view> path;  // open elements, local names
  // Points into styles_ at the style whose element is open; std::map keeps the pointer valid while
  // more styles are added.
  Style* style = nullptr;
  std::string style_id;
  // True when the open elements end with tail: for example, path styles, style, rPr matches
  // {"style","rPr"} but not {"docDefaults","rPrDefault","rPr"}. The current token is pushed only
  // after it is handled, so tail names its parents.
  auto in = [&](std::initializer_list<std::string_view> tail) {
    if (path.size() < tail.size()) return false;
    std::size_t i = path.size() - tail.size();
    for (auto name : tail) {
      if (path[i++] != name) return false;
    }
    return true;
  };
  while (auto tok = reader.Next()) {
    if (tok->kind == Token::kText) continue;
    if (tok->kind == Token::kEnd) {
      if (!path.empty()) path.pop_back();
      // Closing a w:style that sits directly under w:styles, or closing the root, ends the style,
      // so that a later w:rPr outside any style is not credited to it.
      if (path.empty() || (style != nullptr && tok->local == "style" && in({"styles"}))) style = nullptr;
      continue;
    }
    const std::string_view name = tok->local;
    if (name == "style" && in({"styles"})) {
      // A repeated styleId returns the same entry, so its later properties merge over the earlier
      // ones.
      style_id = std::string(AttrOf(*tok, "styleId"));
      style = &sheet.styles_[style_id];
      const std::string_view type = AttrOf(*tok, "type");
      // OnOff alone would read an absent w:default as on, so the attribute must also be present; a
      // later default style of the same type replaces an earlier one.
      if (OnOff(AttrOf(*tok, "default")) && !AttrOf(*tok, "default").empty()) {
        if (type == "paragraph") sheet.default_paragraph_ = style_id;
        if (type == "table") sheet.default_table_ = style_id;
      }
    } else if (style != nullptr && name == "basedOn" && in({"style"})) {
      style->based_on = std::string(AttrOf(*tok, "val"));
    } else if (name == "sz" &&
               (in({"docDefaults", "rPrDefault", "rPr"}) || (style != nullptr && in({"style", "rPr"})))) {
      // A size that is missing, zero or unparsable (ParseIntOr gives 0) leaves the stored value as
      // it was.
      const int size = ParseIntOr(AttrOf(*tok, "val"), 0);
      if (size > 0) (in({"docDefaults", "rPrDefault", "rPr"}) ? sheet.default_size_ : style->size) = size;
    } else if (RunToggles props; ReadRunProp(name, AttrOf(*tok, "val"), props)) {
      RunToggles* into = in({"docDefaults", "rPrDefault", "rPr"})   ? &sheet.defaults_
                         : style != nullptr && in({"style", "rPr"}) ? &style->run
                                                                    : nullptr;
      if (into != nullptr) {
        for (int i = 0; i < kRunPropCount; ++i) {
          if (props[i]) (*into)[i] = props[i];
        }
      }
    } else if (style != nullptr && (in({"tcBorders"}) || in({"tblBorders"}))) {
      const bool drawn = BorderDrawn(AttrOf(*tok, "val"));
      const int side = TableSideOf(name);
      // Only the style's own w:tblPr/w:tblBorders sets sides, and only for the six known side
      // names. Any drawn line under w:tcBorders or inside a w:tblStylePr counts as cell borders;
      // an undrawn one there is ignored.
      if (in({"style", "tblPr", "tblBorders"}) && side >= 0) {
        style->sides[side] = drawn;
      } else if (drawn) {
        style->cell_borders = true;  // the style's cells, or a conditional part (w:tblStylePr)
      }
    }
    path.push_back(name);
    // A self-closing element gave a start token and an end token: the reader
    // reports both, so the path stays balanced.
  }
  return sheet;
}

const StyleSheet::Style* StyleSheet::Find(std::string_view id) const {
  auto it = styles_.find(id);
  return it == styles_.end() ? nullptr : &it->second;
}

std::optional<bool> StyleSheet::Chain(std::string_view id, RunProp prop) const {
  // Returns the value from the nearest style that names the property, even when that value is off.
  // An unknown id or an empty based_on ends the walk.
  for (int step = 0; step < 32 && !id.empty(); ++step) {  // a loop of w:basedOn ends here too
    const Style* s = Find(id);
    if (s == nullptr) break;
    if (s->run[prop]) return s->run[prop];
    id = s->based_on;
  }
  return std::nullopt;
}

bool StyleSheet::On(const RunToggles& direct, RunProp prop, std::string_view paragraph_style,
                    std::string_view run_style) const {
  // Direct formatting is final, whether on or off.
  if (direct[prop]) return *direct[prop];
  bool on = defaults_[prop].value_or(false);
  // Only a style chain that ends on true flips the state, so an explicit off in a style is the
  // same as no setting. For example, with defaults off, a bold paragraph style and a bold
  // character style: off, flipped on, flipped off.
  if (Chain(paragraph_style.empty() ? std::string_view(default_paragraph_) : paragraph_style, prop).value_or(false)) {
    on = !on;
  }
  if (Chain(run_style, prop).value_or(false)) on = !on;
  return on;
}

int StyleSheet::FontSize(std::string_view paragraph_style, std::string_view run_style) const {
  // The character style's chain is searched before the paragraph style's, and the first w:sz found
  // wins, so a paragraph style's size never overrides the character style's.
  for (std::string_view id :
       {run_style, paragraph_style.empty() ? std::string_view(default_paragraph_) : paragraph_style}) {
    for (int step = 0; step < 32 && !id.empty(); ++step) {
      const Style* s = Find(id);
      if (s == nullptr) break;
      if (s->size) return *s->size;
      id = s->based_on;
    }
  }
  // 20 half-points is used when neither chain nor w:docDefaults gives a size.
  return default_size_.value_or(20);
}

bool StyleSheet::Hidden(const RunToggles& direct, std::string_view paragraph_style, std::string_view run_style) const {
  return On(direct, kVanish, paragraph_style, run_style) || On(direct, kSpecVanish, paragraph_style, run_style);
}

bool StyleSheet::Struck(const RunToggles& direct, std::string_view paragraph_style, std::string_view run_style) const {
  return On(direct, kStrike, paragraph_style, run_style) || On(direct, kDStrike, paragraph_style, run_style);
}

std::vector<RunProp> StyleSheet::StyleEffects(const RunToggles& direct, std::string_view paragraph_style,
                                              std::string_view run_style) const {
  std::vector<RunProp> out;
  // Without a character style, there is nothing for a style to lend.
  if (run_style.empty()) return out;
  // Bold and italic toggle against the paragraph's style: on in both is off.
  for (const RunProp p : {kRunBold, kRunItalic}) {
    // A property is pushed only when the character style turns it on and the toggles still end on,
    // so a bold paragraph style under a bold character style adds nothing.
    if (!direct[p] && Chain(run_style, p).value_or(false) && On(direct, p, paragraph_style, run_style)) {
      out.push_back(p);
    }
  }
  if (!direct[kRunUnderline] && Chain(run_style, kRunUnderline).value_or(false)) out.push_back(kRunUnderline);
  // A run's own w:vertAlign decides both, so the style's value is added only when the run names
  // neither.
  if (!direct[kRunSuperscript] && !direct[kRunSubscript]) {
    if (Chain(run_style, kRunSuperscript).value_or(false)) out.push_back(kRunSuperscript);
    if (Chain(run_style, kRunSubscript).value_or(false)) out.push_back(kRunSubscript);
  }
  return out;
}

bool StyleSheet::TableShowsBorders(const TableSides& direct, std::string_view table_style, bool cell_borders) const {
  // A border on any cell decides at once, before the style chain is read.
  if (cell_borders) return true;
  TableSides sides = direct;
  std::string_view id = table_style.empty() ? std::string_view(default_table_) : table_style;
  for (int step = 0; step < 32 && !id.empty(); ++step) {
    const Style* s = Find(id);
    if (s == nullptr) break;
    // Cell or conditional borders in any style of the chain count too.
    if (s->cell_borders) return true;
    for (int i = 0; i < kSideCount; ++i) {
      // A side the table or a nearer style already set, even to no line, is kept: direct top off
      // with style top on leaves top off.
      if (!sides[i]) sides[i] = s->sides[i];
    }
    id = s->based_on;
  }
  // A side still unset after the walk counts as no line.
  for (const auto& side : sides) {
    if (side.value_or(false)) return true;
  }
  return false;
}

}  // namespace word
