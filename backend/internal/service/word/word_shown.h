#pragma once
// A Word document read as the editors show it, before any layout reader sees
// it. One pass over the main document's XML:
//   - tracked changes as accepted: deleted and moved-away runs (w:del,
//     w:moveFrom) and deleted table rows are dropped, inserted and moved-to
//     text (w:ins, w:moveTo) is kept, a paragraph whose mark was deleted joins
//     the paragraph after it (which keeps its own properties), and the old
//     properties kept for the revision marks (w:pPrChange, w:rPrChange, ...)
//     go;
//   - fields: only their result; the code between a field's begin and
//     separate (w:instrText) is dropped, a w:fldSimple is its content;
//   - characters Word writes as elements: w:sym (the Symbol font's codes to
//     Unicode), w:noBreakHyphen as "-", w:softHyphen as nothing, w:cr as a
//     break;
//   - markup compatibility: one branch of each mc:AlternateContent (the first
//     mc:Choice, else the mc:Fallback);
//   - text boxes: their paragraphs move out of the drawing to just after the
//     paragraph that anchors them, so they are read once as lines of that
//     paragraph's question or option;
//   - footnotes and endnotes: the reference becomes the element
//     <zv:note n="k"/> (notes[k] is the note's HTML) followed by its number
//     as a superscript (footnotes 1, 2, 3; endnotes i, ii, iii);
//   - a drop cap (w:framePr w:dropCap) joins the paragraph after it, so its
//     letter stays with its word;
//   - ruby (furigana, pinyin): <ruby>base<rp>(</rp><rt>reading</rt><rp>)</rp>
//     </ruby> between runs of their own;
//   - a picture grouped with text boxes (wpg:wgp): the labels whose middle
//     lies on the picture are laid over it, <span class="cbt-figure"> around
//     the drawing and a <span class="cbt-figure-label"> for each label
//     (margins in percent of the picture's width); the other labels follow
//     the paragraph like text boxes; a group that does not say where its
//     labels lie keeps them so and is warned;
//   - an embedded object (w:object with o:OLEObject) is warned: a packed
//     file (a recording, a video) goes with its icon, another object keeps
//     its picture;
//   - hidden text (w:vanish, w:specVanish, directly or from the paragraph's
//     and the run's styles, see word_styles.h) goes; a paragraph whose mark
//     is hidden joins the next one. Hidden text that is a key ("Kunci: B",
//     TCExam's "RIGHT: B", the value of a question table's KJ row) stays:
//     teachers hide the key to print the students' copy;
//   - struck text: a run struck by its style gets its own w:strike, and a
//     run its character style makes bold, italic, underlined, superscript
//     or subscript gets that element of its own, so the readers, which look
//     at runs only, store it as Word shows it;
//   - tables that draw no border (their own borders, their style's, their
//     cells') begin with <zv:borderless/> and are stored without borders;
//   - embedded content (w:altChunk, see alt_chunks.h) in place: a .docx read
//     with its own styles, notes and pictures and its list numbers written
//     in, HTML as the WordprocessingML made of it; what stands in their
//     place together may not pass chunk_bytes (service::BadRequest);
//   - what cannot be read is marked with <zv:warn n="k"/> where it stood
//     (warnings[k] tells what): a drawing without picture or text (a chart, a
//     shape), a picture of a kind that is not kept, a picture only linked
//     to a file, a cropped picture that cannot be cropped (stored whole), a symbol of a font
//     without a mapping, embedded content of another kind (those are in
//     anywhere: told also above the first question).
// The zv: elements carry no text: a reader that strips tags drops them; the
// line reader turns them into notes and warnings of the question they stand in.
// Comments are never read (they live in a part of their own).

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "internal/service/word/alt_chunks.h"
#include "internal/service/word/word_xml.h"

namespace word {

struct ShownDocument {
  std::string xml;
  std::vector<std::string> notes;     // HTML: "<sup>1</sup> text"
  std::vector<std::string> warnings;  // Indonesian, without question and line
  std::set<std::size_t> anywhere;     // warnings told wherever they stand
};

// The parts besides the main document that change what it shows ("" when absent).
struct ShownParts {
  std::string_view footnotes;
  std::string_view endnotes;
  std::string_view styles;
  const EmbeddedChunks* chunks = nullptr;  // by relationship id
  std::uint64_t chunk_bytes = 32ull << 20;
  // Whether the picture of an image-map id can be cropped (see kCropMark); null: none can.
  std::function<bool(const std::string& id)> croppable;
};

// A picture cropped in Word whose picture can be cropped keeps its drawing,
// its blip's id becoming "<id>#crop:<l>,<t>,<r>,<b>" (what a:srcRect cuts
// from each side, in thousandths of a percent); whoever stores the pictures
// stores the cropped picture under that id.
inline constexpr std::string_view kCropMark = "#crop:";

ShownDocument readAsShown(std::string_view document, const ImageMap& images, const ShownParts& parts);

class WordNumberingEngine;
struct ReadResult;

// documentToLines of the document as shown, with its notes' and warnings' texts.
DocumentLines shownToLines(ShownDocument shown, const ImageMap& images, WordNumberingEngine& engine);

// Adds a note's HTML to the passage save_passage gave this id.
using PassageNote = std::function<void(std::uint64_t passage, const std::string& note)>;

// The notes and warnings of the lines given to the questions they stand in:
// a note's text goes where the text of its line went (read.places): the end
// of the question's text, of the option or explanation its line continued,
// or of its passage; a note on a key, type, weight or difficulty line or in
// an answer section is left out and told, since students must never see it.
// A warning joins the warnings of the question whose lines hold it. What
// stands above the first question belongs to none and is dropped, but for
// the warnings told anywhere (question 0 and their line).
void placeAsides(ReadResult& read, const DocumentLines& doc, const PassageNote& to_passage = {});

// The Symbol font's character for a code of w:sym (0x20..0xFE, or the same
// in the private-use block 0xF020..0xF0FE); 0 when it has none.
char32_t SymbolFontChar(unsigned code);

}  // namespace word
