#include "internal/service/word/word_shown.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <map>
#include <set>

#include "internal/service/errors.h"
#include "internal/service/word/line_grammar.h"
#include "internal/service/word/numbering.h"
#include "internal/service/word/omml.h"
#include "internal/service/word/pattern.h"
#include "internal/service/word/tcexam.h"
#include "internal/service/word/word_styles.h"
#include "internal/utils/html/entities.h"
#include "internal/utils/text/text.h"

namespace word {

char32_t SymbolFontChar(unsigned code) {
  if (code >= 0xF000 && code <= 0xF0FF) code -= 0xF000;
  if (code < 0x20 || code > 0xFE) return 0;
  // Codes whose character is the ASCII one.
  static const std::string_view kSame = " !#%&()+,./0123456789:;<=>?[]_{|}";
  if (code < 0x80 && kSame.find(static_cast<char>(code)) != std::string_view::npos) return code;
  static const std::map<unsigned, char32_t> kTable = {
      {0x22, U'∀'}, {0x24, U'∃'}, {0x27, U'∋'}, {0x2A, U'∗'}, {0x2D, U'−'}, {0x40, U'≅'}, {0x41, U'Α'}, {0x42, U'Β'},
      {0x43, U'Χ'}, {0x44, U'Δ'}, {0x45, U'Ε'}, {0x46, U'Φ'}, {0x47, U'Γ'}, {0x48, U'Η'}, {0x49, U'Ι'}, {0x4A, U'ϑ'},
      {0x4B, U'Κ'}, {0x4C, U'Λ'}, {0x4D, U'Μ'}, {0x4E, U'Ν'}, {0x4F, U'Ο'}, {0x50, U'Π'}, {0x51, U'Θ'}, {0x52, U'Ρ'},
      {0x53, U'Σ'}, {0x54, U'Τ'}, {0x55, U'Υ'}, {0x56, U'ς'}, {0x57, U'Ω'}, {0x58, U'Ξ'}, {0x59, U'Ψ'}, {0x5A, U'Ζ'},
      {0x5C, U'∴'}, {0x5E, U'⊥'}, {0x60, U'‾'}, {0x61, U'α'}, {0x62, U'β'}, {0x63, U'χ'}, {0x64, U'δ'}, {0x65, U'ε'},
      {0x66, U'φ'}, {0x67, U'γ'}, {0x68, U'η'}, {0x69, U'ι'}, {0x6A, U'ϕ'}, {0x6B, U'κ'}, {0x6C, U'λ'}, {0x6D, U'μ'},
      {0x6E, U'ν'}, {0x6F, U'ο'}, {0x70, U'π'}, {0x71, U'θ'}, {0x72, U'ρ'}, {0x73, U'σ'}, {0x74, U'τ'}, {0x75, U'υ'},
      {0x76, U'ϖ'}, {0x77, U'ω'}, {0x78, U'ξ'}, {0x79, U'ψ'}, {0x7A, U'ζ'}, {0x7E, U'∼'}, {0xA0, U'€'}, {0xA1, U'ϒ'},
      {0xA2, U'′'}, {0xA3, U'≤'}, {0xA4, U'⁄'}, {0xA5, U'∞'}, {0xA6, U'ƒ'}, {0xA7, U'♣'}, {0xA8, U'♦'}, {0xA9, U'♥'},
      {0xAA, U'♠'}, {0xAB, U'↔'}, {0xAC, U'←'}, {0xAD, U'↑'}, {0xAE, U'→'}, {0xAF, U'↓'}, {0xB0, U'°'}, {0xB1, U'±'},
      {0xB2, U'″'}, {0xB3, U'≥'}, {0xB4, U'×'}, {0xB5, U'∝'}, {0xB6, U'∂'}, {0xB7, U'•'}, {0xB8, U'÷'}, {0xB9, U'≠'},
      {0xBA, U'≡'}, {0xBB, U'≈'}, {0xBC, U'…'}, {0xBD, U'⏐'}, {0xBE, U'⎯'}, {0xBF, U'↵'}, {0xC0, U'ℵ'}, {0xC1, U'ℑ'},
      {0xC2, U'ℜ'}, {0xC3, U'℘'}, {0xC4, U'⊗'}, {0xC5, U'⊕'}, {0xC6, U'∅'}, {0xC7, U'∩'}, {0xC8, U'∪'}, {0xC9, U'⊃'},
      {0xCA, U'⊇'}, {0xCB, U'⊄'}, {0xCC, U'⊂'}, {0xCD, U'⊆'}, {0xCE, U'∈'}, {0xCF, U'∉'}, {0xD0, U'∠'}, {0xD1, U'∇'},
      {0xD2, U'®'}, {0xD3, U'©'}, {0xD4, U'™'}, {0xD5, U'∏'}, {0xD6, U'√'}, {0xD7, U'⋅'}, {0xD8, U'¬'}, {0xD9, U'∧'},
      {0xDA, U'∨'}, {0xDB, U'⇔'}, {0xDC, U'⇐'}, {0xDD, U'⇑'}, {0xDE, U'⇒'}, {0xDF, U'⇓'}, {0xE0, U'◊'}, {0xE1, U'⟨'},
      {0xE2, U'®'}, {0xE3, U'©'}, {0xE4, U'™'}, {0xE5, U'∑'}, {0xE6, U'⎛'}, {0xE7, U'⎜'}, {0xE8, U'⎝'}, {0xE9, U'⎡'},
      {0xEA, U'⎢'}, {0xEB, U'⎣'}, {0xEC, U'⎧'}, {0xED, U'⎨'}, {0xEE, U'⎩'}, {0xEF, U'⎪'}, {0xF1, U'⟩'}, {0xF2, U'∫'},
      {0xF3, U'⌠'}, {0xF4, U'⎮'}, {0xF5, U'⌡'}, {0xF6, U'⎞'}, {0xF7, U'⎟'}, {0xF8, U'⎠'}, {0xF9, U'⎤'}, {0xFA, U'⎥'},
      {0xFB, U'⎦'}, {0xFC, U'⎫'}, {0xFD, U'⎬'}, {0xFE, U'⎭'},
  };
  auto it = kTable.find(code);
  return it == kTable.end() ? 0 : it->second;
}

namespace {

constexpr std::size_t npos = std::string::npos;

// One tag of the raw text: [begin, end), its qualified name and its attributes' text.
struct RawTag {
  std::size_t begin = 0, end = 0;
  std::string_view name;
  std::string_view attrs;
  bool closing = false;
  bool self_closing = false;
};

bool NameChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 0x80 || std::isalnum(u) || c == ':' || c == '_' || c == '-' || c == '.';
}

// Reads the tag at xml[lt] == '<' (not a comment, declaration or processing
// instruction); quotes are honoured, so ">" inside a value does not end it.
bool ParseTag(std::string_view xml, std::size_t lt, RawTag& t) {
  std::size_t i = lt + 1;
  t.begin = lt;
  t.closing = i < xml.size() && xml[i] == '/';
  if (t.closing) ++i;
  const std::size_t name = i;
  while (i < xml.size() && NameChar(xml[i])) ++i;
  if (i == name) return false;
  t.name = xml.substr(name, i - name);
  const std::size_t attrs = i;
  char quote = 0;
  for (; i < xml.size(); ++i) {
    const char c = xml[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      t.self_closing = !t.closing && i > attrs && xml[i - 1] == '/';
      t.attrs = xml.substr(attrs, i - attrs - (t.self_closing ? 1 : 0));
      t.end = i + 1;
      return true;
    }
  }
  return false;
}

// The raw value of an attribute by qualified name; "" when absent.
std::string_view Attr(std::string_view attrs, std::string_view name) {
  std::size_t i = 0;
  while (i < attrs.size()) {
    while (i < attrs.size() && !NameChar(attrs[i])) ++i;
    const std::size_t n = i;
    while (i < attrs.size() && NameChar(attrs[i])) ++i;
    const std::string_view key = attrs.substr(n, i - n);
    while (i < attrs.size() && attrs[i] != '=' && NameChar(attrs[i]) == false && attrs[i] != '"' && attrs[i] != '\'')
      ++i;
    if (i < attrs.size() && attrs[i] == '=') ++i;
    while (i < attrs.size() && (attrs[i] == ' ' || attrs[i] == '\t' || attrs[i] == '\n' || attrs[i] == '\r')) ++i;
    if (i >= attrs.size() || (attrs[i] != '"' && attrs[i] != '\'')) return {};
    const char q = attrs[i++];
    const std::size_t close = attrs.find(q, i);
    if (close == std::string_view::npos) return {};
    if (key == name) return attrs.substr(i, close - i);
    i = close + 1;
  }
  return {};
}

std::string EscapedChar(char32_t c) {
  if (c == '&') return "&amp;";
  if (c == '<') return "&lt;";
  if (c == '>') return "&gt;";
  std::string s;
  text::AppendUtf8(s, c);
  return s;
}

bool OneOf(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

const Pattern kFootnote("(?is)<w:footnote\\b([^>]*)>(.*?)</w:footnote>");
const Pattern kEndnote("(?is)<w:endnote\\b([^>]*)>(.*?)</w:endnote>");

// Note id -> the note's XML, separators left out.
std::map<std::string, std::string_view> NoteBodies(std::string_view part, const Pattern& p) {
  std::map<std::string, std::string_view> out;
  if (part.empty()) return out;
  p.ForEach(part, [&](const Match& m) {
    const std::string_view type = Attr(m[1], "w:type");
    if (!type.empty() && type != "normal") return;
    out[std::string(Attr(m[1], "w:id"))] = m[2];
  });
  return out;
}

// TCExam's key line, as hidden text that stays.
const Pattern kHiddenRight("(?i)^\\s*RIGHT\\s*[:=]+\\s*\\S");
// What numbers an embedded document's paragraphs once its numbers are written in.
const Pattern kChunkNumbering("(?is)<w:numPr\\b[^>]*/>|<w:numPr\\b[^>]*>.*?</w:numPr>|<w:pStyle\\b[^>]*>");

// The label of a question table's key row: "KJ", "KJ1", ..., "KUNCI", "KUNCI JAWABAN".
bool KeyRowLabel(std::string_view upper) {
  if (upper == "KUNCI" || upper == "KUNCI JAWABAN") return true;
  if (!upper.starts_with("KJ")) return false;
  return std::all_of(upper.begin() + 2, upper.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The local name of an element of the w: namespace; "" for others.
std::string_view WordLocal(std::string_view name) {
  return name.starts_with("w:") ? name.substr(2) : std::string_view();
}

// A tag with the value of every r: attribute (relationship ids) prefixed.
std::string PrefixRelationshipIds(std::string_view raw, std::string_view prefix) {
  std::string out;
  std::size_t copied = 0;
  for (std::size_t at = raw.find("r:"); at != std::string_view::npos; at = raw.find("r:", at + 1)) {
    if (at == 0 || (raw[at - 1] != ' ' && raw[at - 1] != '\t' && raw[at - 1] != '\n' && raw[at - 1] != '\r')) continue;
    std::size_t i = at + 2;
    while (i < raw.size() && NameChar(raw[i])) ++i;
    while (i < raw.size() && (raw[i] == ' ' || raw[i] == '=')) ++i;
    if (i >= raw.size() || (raw[i] != '"' && raw[i] != '\'')) continue;
    out.append(raw.substr(copied, i + 1 - copied));
    out.append(prefix);
    copied = i + 1;
  }
  out.append(raw.substr(copied));
  return out;
}

// An embedded document's styles, notes and numbering, read once however often it stands in the document.
struct PreparedChunk {
  StyleSheet styles;
  std::map<std::string, std::string_view> footnotes, endnotes;
  WordNumberingEngine numbering;
};

// What the reader of a document and the readers of its embedded documents share.
struct ShownShared {
  bool tcexam = false;  // the document is written with TCExam's markers
  const std::function<bool(const std::string&)>* croppable = nullptr;
  std::uint64_t budget = 0;  // what embedded content may still add
  std::map<const EmbeddedChunk*, PreparedChunk> prepared;
};

const StyleSheet kNoStyles;

class ShownReader {
 public:
  ShownReader(const ImageMap& images, ShownDocument& result, const std::map<std::string, std::string_view>* footnotes,
              const std::map<std::string, std::string_view>* endnotes)
      : images_(images), result_(result), footnotes_(footnotes), endnotes_(endnotes) {
    sinks_.emplace_back();
  }

  // Inside a note: its own reference mark is this text, and nothing is marked for warnings.
  void SetNoteMark(std::string mark) { note_mark_ = std::move(mark); }

  // The document's styles and embedded content, the prefix of its
  // relationship ids (an embedded document's), and whether hidden text may
  // occur at all (it is looked for only then).
  void SetLevel(const StyleSheet* styles, const EmbeddedChunks* chunks, std::string ids, ShownShared* shared,
                bool hides) {
    styles_ = styles != nullptr ? styles : &kNoStyles;
    chunks_ = chunks;
    ids_ = std::move(ids);
    shared_ = shared;
    hides_ = hides;
  }
  // What each <zv:drop n="k"/> of an HTML chunk's WordprocessingML stands for.
  void SetDrops(const std::vector<std::string>* drops) { drops_ = drops; }

  std::string Read(std::string_view xml) {
    std::size_t pos = 0;
    while (pos < xml.size()) {
      std::size_t lt = xml.find('<', pos);
      if (lt == npos) lt = xml.size();
      if (lt > pos) Text(xml.substr(pos, lt - pos));
      if (lt >= xml.size()) break;
      const std::string_view rest = xml.substr(lt);
      std::string_view closer;
      if (rest.starts_with("<!--")) {
        closer = "-->";
      } else if (rest.starts_with("<![CDATA[")) {
        closer = "]]>";
      } else if (rest.starts_with("<?")) {
        closer = "?>";
      } else if (rest.starts_with("<!")) {
        closer = ">";
      }
      if (!closer.empty()) {
        std::size_t end = xml.find(closer, lt + 2);
        end = end == npos ? xml.size() : end + closer.size();
        if (skip_ == 0) Out().append(xml.substr(lt, end - lt));
        pos = end;
        continue;
      }
      RawTag t;
      if (!ParseTag(xml, lt, t)) {  // not a tag: kept as it stands
        if (skip_ == 0) Out().append(xml.substr(lt));
        break;
      }
      Tag(t, xml.substr(t.begin, t.end - t.begin));
      pos = t.end;
    }
    // Whatever is still open is written where it stands.
    while (sinks_.size() > 1) {
      FlushCarry();
      std::string inner = std::move(sinks_.back().text);
      sinks_.pop_back();
      Out() += inner;
    }
    FlushCarry();
    return std::move(sinks_.back().text);
  }

 private:
  // A shape of a group: a picture or a text box, its place in the group's coordinates (EMU).
  struct GroupShape {
    bool picture = false, placed = false;
    long long x = 0, y = 0, cx = 0, cy = 0;
    std::string box;  // a text box's paragraphs
  };
  struct Frame {
    std::string_view name;
    bool written = true;  // the start tag was copied, so the end tag is too
    bool paragraph = false, mark_deleted = false;
    bool counts = false;  // hidden whole, it still takes its list number
    std::size_t start = 0, content = npos;
    std::vector<std::string> boxes;  // text boxes anchored here, written after the paragraph
    bool row = false, row_deleted = false;
    bool drawing = false, has_text = false, has_image = false, bad_picture = false;
    bool cropped = false, linked = false;  // a picture cropped in Word; linked to a file, not embedded
    bool vml_crop = false;                 // cropped by VML attributes, never cropped here
    std::string_view picture_name;         // as Word's selection pane shows it (wp:docPr)
    std::string blip;                      // the image-map id of its picture
    std::string_view crop[4];              // a:srcRect l, t, r, b
    std::string_view kind;                 // what a drawing is, when known ("chart", "smartart")
    std::string_view ole;                  // an embedded object's ProgID ("Package", "Equation.3")
    // A group of shapes (wpg:wgp): its picture and text boxes (groups_[group_slot]).
    bool group = false, nested_group = false;
    std::size_t group_slot = npos;
    bool alternate = false, chosen = false;
    bool capture = false;
    // Ruby (furigana, pinyin): its reading and its base, each read into a sink of its own (rubies_).
    bool ruby = false, ruby_in_run = false, ruby_part = false;
    // Hidden and struck text: a run's own toggles, or a paragraph mark's.
    bool run = false, decided = false, hidden = false;
    RunToggles toggles;
    std::string_view run_style, paragraph_style;
    int position = 0, size = 0;  // a run's own w:position and w:sz (half-points; 0: none)
    std::vector<std::pair<std::size_t, std::size_t>> hidden_runs;  // a paragraph's, in its output
    // Tables: their own borders and style, whether a cell draws a border; a row's cells and key label.
    bool table = false, cell_borders = false, key_row = false;
    TableSides sides;
    std::string_view table_style;
    int cells = 0;
  };
  // Where output goes: the document, or a text box being lifted out of its drawing.
  struct Sink {
    std::string text;
    int paragraphs = 0;                    // paragraphs open in this sink
    std::string carry;                     // content of a paragraph whose mark was deleted
    std::vector<std::string> carry_boxes;  // and its text boxes
  };

  std::string& Out() { return sinks_.back().text; }

  bool InCode() const { return std::find(fields_.begin(), fields_.end(), true) != fields_.end(); }

  std::string_view Parent(std::size_t up = 0) const {
    return frames_.size() > up ? frames_[frames_.size() - 1 - up].name : std::string_view();
  }

  Frame* Nearest(bool Frame::*flag) {
    for (auto it = frames_.rbegin(); it != frames_.rend(); ++it) {
      if ((*it).*flag) return &*it;
      if (it->capture) break;  // a text box's own content ends the search
    }
    return nullptr;
  }

  void Text(std::string_view s) {
    if (skip_ > 0) return;
    // The characters the line reader marks with cannot come from the document.
    if (s.find('\x1F') == std::string_view::npos && s.find('\x1E') == std::string_view::npos) {
      Out().append(s);
    } else {
      for (char c : s) {
        if (c != '\x1F' && c != '\x1E') Out() += c;
      }
    }
  }

  // anywhere: told also where it stands above the first question. A
  // document that repeats what cannot be read (a chunk named over and over)
  // is told of it a thousand times at most.
  void Warn(std::string message, bool anywhere = false) {
    if (!note_mark_.empty() || result_.warnings.size() >= 1000) return;
    Out() += "<zv:warn n=\"" + std::to_string(result_.warnings.size()) + "\"/>";
    if (anywhere) result_.anywhere.insert(result_.warnings.size());
    result_.warnings.push_back(std::move(message));
  }

  bool InHiddenRun() {
    const Frame* r = Nearest(&Frame::run);
    return r != nullptr && r->hidden;
  }

  // Whether a run shows and whether it is struck, once its properties are
  // read; a run struck only by its style gets a w:strike of its own
  // (props_open: its w:rPr is still open, else it has none).
  void DecideRun(Frame& run, bool props_open) {
    run.decided = true;
    const Frame* p = Nearest(&Frame::paragraph);
    const std::string_view style = p != nullptr ? p->paragraph_style : std::string_view();
    run.hidden = hides_ && styles_->Hidden(run.toggles, style, run.run_style);
    const bool own = run.toggles[kStrike].value_or(false) || run.toggles[kDStrike].value_or(false);
    std::string lent;
    if (!own && styles_->Struck(run.toggles, style, run.run_style)) lent += "<w:strike/>";
    std::vector<RunProp> effects = styles_->StyleEffects(run.toggles, style, run.run_style);
    // A run raised or lowered and set smaller than its text around it (how
    // LibreOffice writes a superscript or subscript of its own height) is one.
    if (run.position != 0 && run.size > 0 && !run.toggles[kRunSuperscript] && !run.toggles[kRunSubscript] &&
        std::find(effects.begin(), effects.end(), kRunSuperscript) == effects.end() &&
        std::find(effects.begin(), effects.end(), kRunSubscript) == effects.end() &&
        run.size < styles_->FontSize(style, run.run_style)) {
      effects.push_back(run.position > 0 ? kRunSuperscript : kRunSubscript);
    }
    for (const RunProp p : effects) {
      lent += p == kRunBold          ? "<w:b/>"
              : p == kRunItalic      ? "<w:i/>"
              : p == kRunUnderline   ? "<w:u w:val=\"single\"/>"
              : p == kRunSuperscript ? "<w:vertAlign w:val=\"superscript\"/>"
                                     : "<w:vertAlign w:val=\"subscript\"/>";
    }
    if (!lent.empty()) Out() += props_open ? lent : "<w:rPr>" + lent + "</w:rPr>";
  }

  // Run, paragraph-mark and table properties that decide what shows.
  void Property(const RawTag& t) {
    const std::size_t n = frames_.size();
    if (Parent() == "w:rPr" && n >= 2) {
      Frame* owner = &frames_[n - 2];
      if (!owner->run) owner = owner->name == "w:pPr" && n >= 3 && frames_[n - 3].paragraph ? &frames_[n - 3] : nullptr;
      if (owner == nullptr) return;
      if (!ReadRunProp(WordLocal(t.name), Attr(t.attrs, "w:val"), owner->toggles)) {
        if (t.name == "w:rStyle") owner->run_style = Attr(t.attrs, "w:val");
        if (t.name == "w:position") owner->position = ParseIntOr(Attr(t.attrs, "w:val"), 0);
        if (t.name == "w:sz") owner->size = ParseIntOr(Attr(t.attrs, "w:val"), 0);
      }
    } else if (t.name == "w:pStyle" && Parent() == "w:pPr" && n >= 2 && frames_[n - 2].paragraph) {
      frames_[n - 2].paragraph_style = Attr(t.attrs, "w:val");
    } else if (t.name == "w:framePr" && Parent() == "w:pPr" && n >= 2 && frames_[n - 2].paragraph) {
      // A drop cap stands in a frame of its own: its letter joins the word it begins.
      const std::string_view cap = Attr(t.attrs, "w:dropCap");
      if (cap == "drop" || cap == "margin") frames_[n - 2].mark_deleted = true;
    } else if (t.name == "w:tblStyle" && Parent() == "w:tblPr" && n >= 2 && frames_[n - 2].table) {
      frames_[n - 2].table_style = Attr(t.attrs, "w:val");
    } else if (Parent() == "w:tblBorders" || Parent() == "w:tcBorders") {
      Frame* table = Nearest(&Frame::table);
      if (table == nullptr) return;
      const bool drawn = BorderDrawn(Attr(t.attrs, "w:val"));
      const int side = TableSideOf(WordLocal(t.name));
      if (Parent() == "w:tblBorders" && Parent(1) == "w:tblPr" && n >= 3 && &frames_[n - 3] == table && side >= 0) {
        table->sides[side] = drawn;
      } else if (drawn) {
        table->cell_borders = true;  // a cell's borders, or a row's exceptions (w:tblPrEx)
      }
    }
  }

  // A paragraph's hidden text goes, and a hidden mark joins it to the next
  // paragraph; unless the hidden text is a key line, or the paragraph stands
  // in a question table's key row.
  void HideHidden(Frame& f) {
    Frame* row = Nearest(&Frame::row);
    const bool label_cell = row != nullptr && row->cells == 1;
    const bool mark_hidden = styles_->Hidden(f.toggles, f.paragraph_style, f.run_style);
    if (f.hidden_runs.empty() && !mark_hidden && !label_cell) return;
    bool keep = row != nullptr && row->key_row;
    if (label_cell && !keep) {
      const std::string label = text::AsciiUpper(text::Trim(stripTagsExcept(Out().substr(f.content), "")));
      keep = row->key_row = KeyRowLabel(label);
    }
    if (!keep && !f.hidden_runs.empty()) {
      std::string hidden;
      for (const auto& [from, to] : f.hidden_runs) hidden += stripTagsExcept(Out().substr(from, to - from), "");
      keep = IsKeyLine(hidden) || (shared_ != nullptr && shared_->tcexam && kHiddenRight.Contains(hidden));
    }
    if (keep || (f.hidden_runs.empty() && !mark_hidden)) return;
    for (auto it = f.hidden_runs.rbegin(); it != f.hidden_runs.rend(); ++it) {
      Out().erase(it->first, it->second - it->first);
    }
    if (mark_hidden) {
      f.mark_deleted = true;
      // A hidden list item still takes its number in Word: what follows it counts on.
      const std::string_view props = std::string_view(Out()).substr(f.start, f.content - f.start);
      f.counts = props.find("<w:numPr") != std::string_view::npos || props.find("<w:pStyle") != std::string_view::npos;
    }
  }

  // Embedded content in place of its w:altChunk.
  void InlineChunk(std::string_view id) {
    if (sinks_.back().paragraphs == 0) FlushCarry();
    const EmbeddedChunk* c = nullptr;
    if (chunks_ != nullptr) {
      if (auto it = chunks_->find(std::string(id)); it != chunks_->end()) c = &it->second;
    }
    if (c == nullptr || shared_ == nullptr || c->kind == EmbeddedChunk::Kind::kUnread) {
      // Named on a line of its own, where the content would have stood.
      const bool own_line = sinks_.back().paragraphs == 0;
      if (own_line) Out() += "<w:p>";
      Warn(c != nullptr && !c->why.empty() ? c->why
                                           : std::string("isi sisipan (altChunk) tidak ada di dalam file dan tidak "
                                                         "ikut terbaca"),
           true);
      if (own_line) Out() += "</w:p>";
      return;
    }
    // Each place it stands costs what it adds, so one chunk named a
    // thousand times is bounded like a large one.
    const std::uint64_t cost = c->body.size() + c->numbering.size() + c->styles.size() + 256;
    if (cost > shared_->budget) {
      throw service::BadRequest(
          "Isi sisipan (altChunk) di dalam dokumen Word terlalu besar seluruhnya. Bagi "
          "dokumen menjadi beberapa file.");
    }
    shared_->budget -= cost;
    auto prepared = shared_->prepared.find(c);
    if (prepared == shared_->prepared.end()) {
      PreparedChunk pc{StyleSheet::Read(c->styles), NoteBodies(c->footnotes, kFootnote),
                       NoteBodies(c->endnotes, kEndnote), NewWordNumberingEngine(c->numbering, c->styles)};
      prepared = shared_->prepared.emplace(c, std::move(pc)).first;
    }
    const PreparedChunk& pc = prepared->second;
    ShownReader inner(images_, result_, &pc.footnotes, &pc.endnotes);
    inner.SetLevel(&pc.styles, &c->chunks, c->ids, shared_,
                   c->body.find("anish") != std::string::npos || c->styles.find("anish") != std::string::npos);
    inner.SetDrops(&c->drops);
    inner.footnotes_seen_ = footnotes_seen_;
    inner.endnotes_seen_ = endnotes_seen_;
    std::string xml = inner.Read(c->body);
    footnotes_seen_ = inner.footnotes_seen_;
    endnotes_seen_ = inner.endnotes_seen_;
    if (c->kind == EmbeddedChunk::Kind::kDocx) {
      // Its lists numbered as its own numbering part says, then no longer lists of this document.
      WordNumberingEngine numbering = pc.numbering;
      xml = kChunkNumbering.ReplaceLiteral(numbering.ProcessParagraphNumbers(xml), "");
      dropHiddenParagraphs(xml);
    }
    Out() += xml;
  }

  // The content of a paragraph begins: a joined paragraph's content goes first.
  void BeginContent(Frame& p) {
    Sink& s = sinks_.back();
    p.content = Out().size();
    if (s.carry.empty() && s.carry_boxes.empty()) return;
    Out() += s.carry;
    p.boxes.insert(p.boxes.begin(), s.carry_boxes.begin(), s.carry_boxes.end());
    s.carry.clear();
    s.carry_boxes.clear();
  }

  // A joined paragraph with no paragraph after it stands as one of its own.
  void FlushCarry() {
    Sink& s = sinks_.back();
    if (s.carry.empty() && s.carry_boxes.empty()) return;
    if (!s.carry.empty()) s.text += "<w:p>" + s.carry + "</w:p>";
    for (const auto& b : s.carry_boxes) s.text += b;
    s.carry.clear();
    s.carry_boxes.clear();
  }

  void Push(std::string_view name, bool written) {
    Frame f;
    f.name = name;
    f.written = written;
    frames_.push_back(std::move(f));
  }

  void Tag(const RawTag& t, std::string_view raw) {
    if (skip_ > 0) {
      if (t.closing) {
        --skip_;
      } else if (!t.self_closing) {
        ++skip_;
      }
      return;
    }
    if (t.closing) {
      End(raw);
    } else {
      Start(t, raw);
    }
  }

  void Skip(const RawTag& t) {
    if (!t.self_closing) skip_ = 1;
  }

  void Start(const RawTag& t, std::string_view raw) {
    const std::string_view name = t.name;
    if (!frames_.empty() && frames_.back().paragraph && frames_.back().content == npos && name != "w:pPr") {
      BeginContent(frames_.back());
    }
    if (sinks_.back().paragraphs == 0 && !t.self_closing && name != "w:p") FlushCarry();
    if (!frames_.empty() && frames_.back().run && !frames_.back().decided && name != "w:rPr") {
      DecideRun(frames_.back(), false);
    }

    // The code of a field: everything a run holds there but its properties.
    if (InCode() && Parent() == "w:r" && name != "w:rPr" && name != "w:fldChar") return Skip(t);

    if (name == "w:del" || name == "w:moveFrom") {
      if (!t.self_closing) return Skip(t);
      // A deleted paragraph mark, or a deleted table row.
      if (Parent() == "w:rPr" && Parent(1) == "w:pPr" && frames_.size() >= 3 && frames_[frames_.size() - 3].paragraph) {
        frames_[frames_.size() - 3].mark_deleted = true;
      } else if (Parent() == "w:trPr" && frames_.size() >= 2 && frames_[frames_.size() - 2].row) {
        frames_[frames_.size() - 2].row_deleted = true;
      }
      return;
    }
    if (OneOf(name, {"w:ins", "w:moveTo", "w:fldSimple", "w:moveFromRangeStart", "w:moveFromRangeEnd",
                     "w:moveToRangeStart", "w:moveToRangeEnd"})) {
      if (!t.self_closing) Push(name, false);
      return;
    }
    if (OneOf(name, {"w:rPrChange", "w:pPrChange", "w:sectPrChange", "w:tblPrChange", "w:tblGridChange", "w:trPrChange",
                     "w:tcPrChange", "w:numberingChange", "w:delText", "w:delInstrText", "w:instrText", "w:separator",
                     "w:continuationSeparator", "w:softHyphen"})) {
      return Skip(t);
    }
    if (name == "w:fldChar") {
      const std::string_view type = Attr(t.attrs, "w:fldCharType");
      if (type == "begin") {
        fields_.push_back(true);
      } else if (type == "separate" && !fields_.empty()) {
        fields_.back() = false;
      } else if (type == "end" && !fields_.empty()) {
        fields_.pop_back();
      }
      return Skip(t);
    }
    if (name == "mc:AlternateContent") {
      if (t.self_closing) return;
      Push(name, false);
      frames_.back().alternate = true;
      return;
    }
    if (name == "mc:Choice" || name == "mc:Fallback") {
      if (t.self_closing) return;
      if (!frames_.empty() && frames_.back().alternate && !frames_.back().chosen) {
        frames_.back().chosen = true;
        Push(name, false);
        return;
      }
      return Skip(t);
    }
    if (name == "w:sym") {
      Symbol(t.attrs);
      return Skip(t);
    }
    if (name == "w:noBreakHyphen") {
      Out() += "<w:t>-</w:t>";
      return Skip(t);
    }
    if (name == "w:cr") {
      Out() += "<w:br/>";
      return Skip(t);
    }
    if (name == "w:footnoteReference" || name == "w:endnoteReference") {
      if (!InHiddenRun()) NoteReference(name == "w:footnoteReference", Attr(t.attrs, "w:id"));
      return Skip(t);
    }
    if (name == "w:altChunk") {
      InlineChunk(Attr(t.attrs, "r:id"));
      return Skip(t);
    }
    if (name == "zv:drop" && drops_ != nullptr) {
      const int k = ParseIntOr(Attr(t.attrs, "n"), -1);
      if (k >= 0 && static_cast<std::size_t>(k) < drops_->size()) Warn((*drops_)[k]);
      return Skip(t);
    }
    if (name == "w:footnoteRef" || name == "w:endnoteRef") {
      if (!note_mark_.empty()) Out() += "<w:t>" + note_mark_ + "</w:t><w:vertAlign w:val=\"superscript\"/>";
      return Skip(t);
    }
    if (name == "w:ruby") {
      if (t.self_closing) return;
      const bool in_run = Parent() == "w:r";
      Push(name, false);
      frames_.back().ruby = true;
      frames_.back().ruby_in_run = in_run;
      rubies_.emplace_back();
      return;
    }
    if (name == "w:rubyPr") return Skip(t);
    if ((name == "w:rt" || name == "w:rubyBase") && Parent() == "w:ruby") {
      if (t.self_closing) return;
      Push(name, false);
      frames_.back().capture = frames_.back().ruby_part = true;
      sinks_.emplace_back();
      return;
    }
    if (name == "w:txbxContent") {
      if (t.self_closing) return;
      if (Frame* d = Nearest(&Frame::drawing)) d->has_text = true;
      Push(name, false);
      frames_.back().capture = true;
      sinks_.emplace_back();
      return;
    }

    Property(t);
    const std::size_t tag_start = Out().size();
    if (ids_.empty() || raw.find("r:") == std::string_view::npos) {
      Out().append(raw);
    } else {
      Out() += PrefixRelationshipIds(raw, ids_);  // an embedded document's pictures, under their own ids
    }
    if (name == "a:blip" || name == "v:imagedata") {
      std::string_view id = Attr(t.attrs, "r:embed");
      if (id.empty()) id = Attr(t.attrs, "r:id");
      if (Frame* d = Nearest(&Frame::drawing)) {
        if (!id.empty() && images_.count(ids_ + std::string(id)) > 0) {
          d->has_image = true;
          if (d->blip.empty()) d->blip = ids_ + std::string(id);
        } else if (!id.empty()) {
          d->bad_picture = true;
        } else if (!Attr(t.attrs, "r:link").empty() || !Attr(t.attrs, "o:href").empty()) {
          d->linked = true;
        }
        if (name == "v:imagedata" && Cropped(t.attrs, {"croptop", "cropbottom", "cropleft", "cropright"})) {
          d->cropped = d->vml_crop = true;
        }
        if (d->picture_name.empty()) d->picture_name = Attr(t.attrs, "o:title");
      }
    } else if (name == "a:srcRect") {
      if (Frame* d = Nearest(&Frame::drawing); d != nullptr && Cropped(t.attrs, {"l", "t", "r", "b"})) {
        d->cropped = true;
        for (int i = 0; i < 4; ++i) d->crop[i] = Attr(t.attrs, std::string_view("ltrb").substr(i, 1));
      }
    } else if (name == "wp:docPr" || name == "pic:cNvPr") {
      if (Frame* d = Nearest(&Frame::drawing); d != nullptr && d->picture_name.empty()) {
        d->picture_name = Attr(t.attrs, "name");
      }
    } else if (name == "wpg:wgp" || name == "wpg:grpSp" || name == "wpc:wpc" || name == "v:group") {
      if (Frame* d = Nearest(&Frame::drawing)) {
        if (d->group) {
          d->nested_group = true;
        } else {
          d->group = true;
          d->group_slot = groups_.size();
          groups_.emplace_back();
        }
      }
    } else if (name == "pic:pic" || name == "wps:wsp") {
      if (std::vector<GroupShape>* shapes = GroupShapes()) shapes->push_back({name == "pic:pic"});
    } else if ((name == "a:off" || name == "a:ext") && Parent() == "a:xfrm" &&
               (Parent(1) == "pic:spPr" || Parent(1) == "wps:spPr")) {
      if (std::vector<GroupShape>* shapes = GroupShapes(); shapes != nullptr && !shapes->empty()) {
        GroupShape& g = shapes->back();
        bool ok = true;
        // A coordinate in EMU, at most 12 digits with an optional minus.
        const auto number = [&](std::string_view attr) {
          const std::string_view v = Attr(t.attrs, attr);
          const bool minus = v.starts_with("-");
          const std::string_view digits = v.substr(minus ? 1 : 0);
          long long n = 0;
          ok = ok && !digits.empty() && digits.size() <= 12;
          for (const char c : digits) {
            ok = ok && c >= '0' && c <= '9';
            n = n * 10 + (c - '0');
          }
          return minus ? -n : n;
        };
        if (name == "a:off") {
          g.x = number("x");
          g.y = number("y");
          g.placed = ok;
        } else {
          g.cx = number("cx");
          g.cy = number("cy");
          g.placed = g.placed && ok;
        }
      }
    } else if (name == "o:OLEObject") {
      if (Frame* d = Nearest(&Frame::drawing)) {
        d->ole = Attr(t.attrs, "ProgID");
        if (d->ole.empty()) d->ole = "objek";
      }
    } else if (name == "c:chart" || name == "cx:chart") {
      if (Frame* d = Nearest(&Frame::drawing)) d->kind = "chart";
    } else if (name == "dgm:relIds") {
      if (Frame* d = Nearest(&Frame::drawing)) d->kind = "smartart";
    }
    if (t.self_closing) return;
    Push(name, true);
    Frame& f = frames_.back();
    if (name == "w:p") {
      f.paragraph = true;
      f.start = tag_start;
      ++sinks_.back().paragraphs;
    } else if (name == "w:tr") {
      f.row = true;
      f.start = tag_start;
    } else if (name == "w:r") {
      f.run = true;
      f.start = tag_start;
    } else if (name == "w:tbl") {
      f.table = true;
      f.content = Out().size();
    } else if (name == "w:tc") {
      if (frames_.size() >= 2) {
        if (Frame* row = &frames_[frames_.size() - 2]; row->row) ++row->cells;
      }
    } else if (name == "w:drawing" || name == "w:pict" || name == "w:object") {
      f.drawing = true;
      f.start = tag_start;
      f.kind = name == "w:object" ? "object" : "";
    }
  }

  void End(std::string_view raw) {
    if (frames_.empty()) {
      Out().append(raw);
      return;
    }
    Frame& top = frames_.back();
    if (top.paragraph && top.content == npos) BeginContent(top);
    if (!top.paragraph && sinks_.back().paragraphs == 0) FlushCarry();
    Frame f = std::move(frames_.back());
    frames_.pop_back();

    if (f.ruby_part) {
      FlushCarry();
      std::string part = std::move(sinks_.back().text);
      sinks_.pop_back();
      if (!frames_.empty() && frames_.back().ruby && !rubies_.empty()) {
        rubies_.back()[f.name == "w:rt" ? 1 : 0] = std::move(part);
      }
      return;
    }
    if (f.ruby) {
      // The base with its reading over it (in parentheses where ruby is not
      // shown), between runs of its own: the run around it closes first.
      std::array<std::string, 2> parts;
      if (!rubies_.empty()) {
        parts = std::move(rubies_.back());
        rubies_.pop_back();
      }
      std::string ruby = "<ruby>" + parts[0];
      if (!PlainRun(parts[1]).empty()) ruby += "<rp>(</rp><rt>" + parts[1] + "</rt><rp>)</rp>";
      ruby += "</ruby>";
      Out() += f.ruby_in_run ? "</w:r>" + ruby + "<w:r>" : ruby;
      return;
    }
    if (f.capture) {
      FlushCarry();
      std::string box = std::move(sinks_.back().text);
      sinks_.pop_back();
      if (InHiddenRun()) return;  // a hidden anchor hides its text box
      if (std::vector<GroupShape>* shapes = GroupShapes();
          shapes != nullptr && !shapes->empty() && !shapes->back().picture && shapes->back().box.empty()) {
        shapes->back().box = std::move(box);  // placed with its picture when the group ends
        return;
      }
      if (Frame* p = Nearest(&Frame::paragraph)) {
        p->boxes.push_back(std::move(box));
      } else {
        Out() += box;
      }
      return;
    }
    if (f.paragraph) {
      Sink& s = sinks_.back();
      --s.paragraphs;
      if (hides_) HideHidden(f);
      if (f.mark_deleted) {
        s.carry = Out().substr(f.content);
        s.carry_boxes = std::move(f.boxes);
        std::string counted;
        if (f.counts) {
          const std::size_t tag_end = Out().find('>', f.start) + 1;
          counted = std::string(kHiddenParagraph) + Out().substr(tag_end, f.content - tag_end) + "</w:p>";
        }
        Out().resize(f.start);
        Out() += counted;
        return;
      }
      Out().append(raw);
      for (const auto& b : f.boxes) Out() += b;
      return;
    }
    if (f.name == "w:rPr" && !frames_.empty() && frames_.back().run && !frames_.back().decided) {
      DecideRun(frames_.back(), true);
    }
    if (f.run && !f.decided) DecideRun(f, false);
    if (f.written) Out().append(raw);
    if (f.run && f.hidden) {
      if (Frame* p = Nearest(&Frame::paragraph)) p->hidden_runs.emplace_back(f.start, Out().size());
    }
    if (f.row && f.row_deleted) Out().resize(f.start);
    if (f.table && !styles_->TableShowsBorders(f.sides, f.table_style, f.cell_borders)) {
      Out().insert(f.content, kBorderlessMark);
    }
    if (f.drawing && f.has_image && f.cropped && !InCode() && !CropInPlace(f)) {
      Warn(PictureCalled(f.picture_name) +
           " dipotong (crop) di Word, tetapi tersimpan utuh: bagian yang dipotong ikut terlihat siswa. Potong "
           "gambarnya dengan aplikasi pengolah gambar, lalu sisipkan lagi");
    }
    if (f.drawing && !f.ole.empty() && !InCode()) {
      EmbeddedObject(f);
      return;
    }
    if (f.drawing && f.group) {
      std::vector<GroupShape> shapes;
      if (f.group_slot < groups_.size()) {
        shapes = std::move(groups_[f.group_slot]);
        groups_.resize(f.group_slot);
      }
      PlaceGroup(f, shapes);
    }
    if (f.drawing && !f.has_text && !f.has_image && !InCode()) {
      if (f.kind == "chart") {
        Warn("grafik (chart) tidak ikut terbaca; sisipkan sebagai gambar");
      } else if (f.kind == "smartart") {
        Warn("SmartArt tidak ikut terbaca; sisipkan sebagai gambar");
      } else if (f.kind == "object") {
        Warn(
            "objek sisipan (misalnya rumus Equation 3.0) tidak ikut terbaca; tulis ulang dengan Insert > Equation "
            "atau sisipkan sebagai gambar");
      } else if (f.bad_picture) {
        Warn("gambar berformat selain PNG, JPG, GIF atau WEBP tidak ikut terbaca");
      } else if (f.linked) {
        Warn(PictureCalled(f.picture_name) +
             " hanya ditautkan ke file di komputer (Link to File), tidak disisipkan ke dokumen, jadi tidak ikut "
             "terbaca; sisipkan gambarnya lewat Insert > Pictures tanpa Link to File");
      } else {
        Warn("bentuk (shape) tanpa teks tidak ikut terbaca; sisipkan sebagai gambar");
      }
    }
  }

  // An embedded object (w:object with o:OLEObject) is not stored: a file
  // packed into the document (a recording, a video) loses its icon too, any
  // other object keeps the picture Word shows of it. Either way its question is told.
  void EmbeddedObject(const Frame& f) {
    const std::string prog = text::AsciiLower(f.ole);
    const bool packed = prog.starts_with("package") || prog.find("sound") != std::string::npos ||
                        prog.find("media") != std::string::npos || prog.find("player") != std::string::npos ||
                        prog.find("packager") != std::string::npos;
    const std::string called = "objek sisipan \"" + html::DecodeEntities(f.ole) + "\"";
    if (packed) {
      Out().resize(f.start);
      Warn(called +
           " (berkas yang disisipkan ke dokumen, misalnya rekaman suara atau video) tidak dapat disimpan, jadi "
           "tidak ikut terbaca dan ikonnya tidak ditampilkan; unggah berkasnya lewat editor soal (audio atau video)");
    } else if (f.has_image) {
      Warn(called +
           " tersimpan hanya sebagai gambarnya, tidak dapat diubah; bila berupa rumus, tulis ulang dengan "
           "Insert > Equation");
    } else {
      Warn(called +
           " (misalnya rumus Equation 3.0) tidak ikut terbaca; tulis ulang dengan Insert > Equation atau sisipkan "
           "sebagai gambar");
    }
  }

  // A picture grouped with text boxes (a map with its labels P, Q, R): each
  // label whose middle lies on the picture is laid over it where the group
  // puts it (class cbt-figure, margins in percent of the picture's width);
  // a label beside the picture (a caption) follows its paragraph as text.
  // When the group does not say where (no single picture, groups inside the
  // group), every label follows as text and the teacher is told.
  void PlaceGroup(const Frame& f, const std::vector<GroupShape>& shapes) {
    std::vector<const GroupShape*> pictures, labels;
    for (const GroupShape& g : shapes) {
      if (g.picture) {
        pictures.push_back(&g);
      } else if (!PlainRun(g.box).empty()) {
        labels.push_back(&g);
      }
    }
    Frame* p = Nearest(&Frame::paragraph);
    const auto after = [&](const GroupShape& g) {
      if (p != nullptr) {
        p->boxes.push_back(g.box);
      } else {
        Out() += g.box;
      }
    };
    if (shapes.empty()) {  // a VML group: its text boxes followed the paragraph as they were read
      if (f.has_text && f.has_image && !InCode()) WarnGroup(f);
      return;
    }
    if (labels.empty()) return;
    const GroupShape* pic = pictures.size() == 1 ? pictures[0] : nullptr;
    if (pic == nullptr || !pic->placed || pic->cx <= 0 || pic->cy <= 0 || f.nested_group || !f.has_image || InCode()) {
      for (const GroupShape* g : labels) after(*g);
      if (!InCode()) WarnGroup(f);
      return;
    }
    std::string over;
    for (const GroupShape* g : labels) {
      const double mx = static_cast<double>(g->x) + static_cast<double>(g->cx) / 2 - static_cast<double>(pic->x);
      const double my = static_cast<double>(g->y) + static_cast<double>(g->cy) / 2 - static_cast<double>(pic->y);
      const double fx = mx / static_cast<double>(pic->cx), fy = my / static_cast<double>(pic->cy);
      if (!g->placed || fx < 0 || fx > 1 || fy < 0 || fy > 1) {
        after(*g);
        continue;
      }
      // Percent margins are of the width, also the top one.
      char style[96];
      std::snprintf(style, sizeof style, "margin-left:%.1f%%;margin-top:%.1f%%", fx * 100,
                    fy * 100 * static_cast<double>(pic->cy) / static_cast<double>(pic->cx));
      std::string label = ReplaceAllText(cleanXmlToHtml(g->box, nullptr, nullptr), "<br>", " ");
      over += "<span class=\"cbt-figure-label\" style=\"" + std::string(style) + "\">" + label + "</span>";
    }
    if (over.empty()) return;
    Out().insert(f.start, "<span class=\"cbt-figure\">");
    Out() += over + "</span>";
  }

  // The shapes of the group the nearest drawing is; nullptr outside a group.
  std::vector<GroupShape>* GroupShapes() {
    Frame* d = Nearest(&Frame::drawing);
    return d != nullptr && d->group && d->group_slot < groups_.size() ? &groups_[d->group_slot] : nullptr;
  }

  void WarnGroup(const Frame& f) {
    Warn(PictureCalled(f.picture_name) +
         " dikelompokkan (group) dengan kotak teks, tetapi letak labelnya di atas gambar tidak dapat dibaca, jadi "
         "labelnya disimpan sebagai teks di bawah gambar. Periksa soalnya, atau simpan gambar beserta labelnya "
         "sebagai satu gambar");
  }

  // Whether a crop attribute among names cuts a side away (positive; a
  // negative value pads the picture instead). Word writes thousandths of a
  // percent (a:srcRect), VML fractions such as "5461f" or "0.1".
  static bool Cropped(std::string_view attrs, std::initializer_list<std::string_view> names) {
    for (const auto name : names) {
      const std::string_view v = Attr(attrs, name);
      if (!v.empty() && v[0] != '-' && v.find_first_not_of("0.f") != std::string_view::npos) return true;
    }
    return false;
  }

  // A cropped picture that can be cropped: its blip's id in the drawing
  // becomes the id of the cropped picture (kCropMark). False: it cannot.
  bool CropInPlace(const Frame& f) {
    if (f.vml_crop || f.blip.empty() || shared_ == nullptr || shared_->croppable == nullptr ||
        !(*shared_->croppable)(f.blip)) {
      return false;
    }
    const std::string from = "r:embed=\"" + f.blip + "\"";
    const std::size_t at = Out().find(from, f.start);
    if (at == npos) return false;
    std::string id = f.blip + std::string(kCropMark);
    for (int i = 0; i < 4; ++i) {
      const std::string_view v = f.crop[i];
      const bool digits =
          !v.empty() && v.size() <= 9 && std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; });
      id += (i > 0 ? "," : "") + (digits ? std::string(v) : std::string("0"));
    }
    Out().replace(at, from.size(), "r:embed=\"" + id + "\"");
    return true;
  }

  // The text of runs, without tags and blanks at either end.
  static std::string PlainRun(std::string_view xml) { return text::Trim(stripTagsExcept(xml, "")); }

  static std::string PictureCalled(std::string_view name) {
    return name.empty() ? std::string("gambar") : "gambar \"" + html::DecodeEntities(name) + "\"";
  }

  void Symbol(std::string_view attrs) {
    const std::string font(Attr(attrs, "w:font"));
    const std::string_view hex = Attr(attrs, "w:char");
    unsigned code = 0;
    bool ok = !hex.empty() && hex.size() <= 6;
    for (char c : hex) {
      int d = -1;
      if (c >= '0' && c <= '9') d = c - '0';
      if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      if (d < 0) ok = false;
      code = code * 16 + static_cast<unsigned>(d < 0 ? 0 : d);
    }
    char32_t c = 0;
    if (ok && text::AsciiLower(font) == "symbol") {
      c = SymbolFontChar(code);
    } else if (ok && code >= 0x20 && code < 0xF000 && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF)) {
      c = code;  // a font that keeps Unicode codes
    }
    if (c != 0) {
      Out() += "<w:t>" + EscapedChar(c) + "</w:t>";
      return;
    }
    std::string shown(hex.substr(0, 6));
    Warn("simbol dari font " + (font.empty() ? std::string("tanpa nama") : font) + " (kode " + EscapeXmlText(shown) +
         ") tidak dapat dibaca dan tidak ikut terbaca; ketik ulang dengan font biasa");
  }

  void NoteReference(bool footnote, std::string_view id) {
    const auto* bodies = footnote ? footnotes_ : endnotes_;
    if (bodies == nullptr) return;
    auto it = bodies->find(std::string(id));
    if (it == bodies->end()) return;
    const std::string key = (footnote ? "f" : "e") + std::string(id);
    auto known = used_.find(key);
    if (known == used_.end()) {
      const int n = footnote ? ++footnotes_seen_ : ++endnotes_seen_;
      const std::string mark = footnote ? std::to_string(n) : formatNumber(n, "lowerRoman");
      // The note read the same way, without pictures (they belong to the notes part).
      static const ImageMap kNone;
      ShownDocument inner;
      ShownReader note(kNone, inner, nullptr, nullptr);
      note.SetNoteMark(mark);
      note.SetLevel(styles_, nullptr, "", shared_, hides_ || it->second.find("anish") != std::string_view::npos);
      const std::string html = cleanXmlToHtml(note.Read(it->second), nullptr, nullptr);
      known = used_.emplace(key, std::make_pair(mark, result_.notes.size())).first;
      result_.notes.push_back(html);
    }
    // The marker first: the mark after it is found again on a line that must not keep it.
    Out() += "<zv:note n=\"" + std::to_string(known->second.second) + "\"/>";
    Out() += "<w:t>" + known->second.first + "</w:t><w:vertAlign w:val=\"superscript\"/>";
  }

  const ImageMap& images_;
  ShownDocument& result_;
  const std::map<std::string, std::string_view>* footnotes_;
  const std::map<std::string, std::string_view>* endnotes_;
  std::vector<Sink> sinks_;
  std::vector<Frame> frames_;
  std::vector<std::vector<GroupShape>> groups_;     // the shapes of the groups being read, outermost first
  std::vector<std::array<std::string, 2>> rubies_;  // base and reading of the ruby being read
  std::vector<bool> fields_;                        // open fields, innermost last: true while in their code
  int skip_ = 0;                                    // depth inside an element that is dropped whole
  std::string note_mark_;
  int footnotes_seen_ = 0, endnotes_seen_ = 0;
  const StyleSheet* styles_ = &kNoStyles;
  const EmbeddedChunks* chunks_ = nullptr;
  std::string ids_;  // what this document's relationship ids begin with in the image map
  const std::vector<std::string>* drops_ = nullptr;
  ShownShared* shared_ = nullptr;
  bool hides_ = false;
  std::map<std::string, std::pair<std::string, std::size_t>> used_;  // note -> mark, index in notes
};

}  // namespace

ShownDocument readAsShown(std::string_view document, const ImageMap& images, const ShownParts& parts) {
  ShownDocument out;
  const auto footnotes = NoteBodies(parts.footnotes, kFootnote);
  const auto endnotes = NoteBodies(parts.endnotes, kEndnote);
  // Hidden text is looked for only where the document or its styles name it (w:vanish, w:specVanish).
  const bool hides =
      document.find("anish") != std::string_view::npos || parts.styles.find("anish") != std::string_view::npos;
  ShownShared shared;
  shared.tcexam = hides && IsTcExamDocument(document);
  shared.budget = parts.chunk_bytes;
  if (parts.croppable) shared.croppable = &parts.croppable;
  const StyleSheet styles = StyleSheet::Read(parts.styles);
  ShownReader reader(images, out, &footnotes, &endnotes);
  reader.SetLevel(&styles, parts.chunks, "", &shared, hides);
  out.xml = reader.Read(document);
  return out;
}

DocumentLines shownToLines(ShownDocument shown, const ImageMap& images, WordNumberingEngine& engine) {
  DocumentLines out = documentToLines(shown.xml, images, engine);
  shown.xml.clear();
  out.note_texts = std::move(shown.notes);
  out.warning_texts = std::move(shown.warnings);
  out.anywhere = std::move(shown.anywhere);
  return out;
}

void placeAsides(ReadResult& read, const DocumentLines& doc, const PassageNote& to_passage) {
  std::map<int, QuestionDraft*> drafts;
  for (auto& d : read.drafts) drafts[d.serial] = &d;
  const auto at = [&](int line) {
    const std::size_t i = static_cast<std::size_t>(line - 1);
    return line >= 1 && i < read.places.size() ? read.places[i] : LinePlace{};
  };
  const auto draft_of = [&](const LinePlace& p) -> QuestionDraft* {
    const auto it = drafts.find(p.draft);
    return p.draft != 0 && it != drafts.end() ? it->second : nullptr;
  };
  // A note goes where the text of its line went: the question, its option,
  // its explanation or its passage. A note on a key or label line, or in an
  // answer section, is never shown to students: it is left out, and told.
  for (const LineAside& a : doc.notes) {
    if (a.index < 0 || static_cast<std::size_t>(a.index) >= doc.note_texts.size()) continue;
    const std::string& note = doc.note_texts[a.index];
    if (note.empty()) continue;
    const LinePlace p = at(a.line);
    QuestionDraft* d = draft_of(p);
    if (p.kind == LinePlace::Kind::kPassage) {
      if (to_passage) to_passage(p.passage, note);
      continue;
    }
    if (p.kind == LinePlace::Kind::kHidden) {
      read.warnings.push_back({d != nullptr ? d->number : 0, a.line,
                               "catatan " + QuotedText(note) +
                                   " berada di baris Kunci, Tipe, Bobot, Kesulitan atau daftar kunci jawaban, jadi "
                                   "tidak disimpan agar tidak terlihat siswa",
                               d != nullptr ? d->part : std::string()});
      continue;
    }
    if (d == nullptr) continue;  // above the first question, a heading
    std::string* target = &d->content;
    if (p.kind == LinePlace::Kind::kExplanation) {
      target = &d->explanation;
    } else if (p.kind == LinePlace::Kind::kOption && d->options.count(p.option) > 0) {
      target = &d->options[p.option];
    }
    if (!target->empty()) *target += "<br>";
    *target += note;
  }
  for (const LineAside& a : doc.warnings) {
    if (a.index < 0 || static_cast<std::size_t>(a.index) >= doc.warning_texts.size()) continue;
    // The question whose lines hold it: the last begun at or above its line.
    const QuestionDraft* d = nullptr;
    for (const auto& q : read.drafts) {
      if (q.line > a.line) break;
      d = &q;
    }
    if (d != nullptr) {
      read.warnings.push_back({d->number, a.line, doc.warning_texts[a.index], d->part});
    } else if (doc.anywhere.count(a.index) > 0) {
      read.warnings.push_back({0, a.line, doc.warning_texts[a.index]});
    }
  }
}

}  // namespace word
