#pragma once
// The one HTML cleaner of the server. Question texts, options, explanations and
// reading passages are shown to students as HTML, so whatever a client, an
// importer or a language model writes passes through Sanitize before it is
// stored.
//
// The text is parsed by a real HTML parser (gumbo, the HTML5 parsing
// algorithm) and written again from the tree:
//   - kept: text formatting, headings, lists, tables, links, img, audio, video,
//     source, figures; unknown elements are unwrapped (their content stays);
//   - dropped with their content: script, style, iframe, object, embed, svg,
//     forms and their controls, template, and the like; comments go too;
//   - attributes: a fixed list per element (alt, width, colspan, controls, ...);
//     no event handlers or ids; of classes only the Word import's own
//     (cbt-img, table-responsive); `style` keeps only harmless properties
//     (colours and backgrounds without url(), borders, spacing, sizes...);
//     src, href and poster keep only http(s) addresses and paths (never
//     javascript: or data:);
//   - every attribute is written in double quotes; text is written as a
//     browser writes innerHTML (&amp; &lt; &gt; &nbsp;), so a text such as
//     \(a&lt;b\) comes back byte for byte and the editor's own output is kept.
//
// The cleaner's work is bounded by its input, whatever the markup: the
// parser's tree may take at most work_per_byte bytes per input byte (plus a
// fixed allowance), counted by its own allocator, and the cleaned text may be
// at most growth times as long as the input (plus a little) and never longer
// than max_output, the length a stored text may have. Formatting elements the
// parser rebuilds in every block after them (an unclosed <b> before many
// paragraphs) count like any other. Past a bound Sanitize throws TooLarge,
// whose sentence says which bound; the parser's memory is given back whole.

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace html {

struct Bounds {
  std::size_t max_output = 2u << 20;  // the longest stored text
  std::size_t growth = 8;             // cleaned text per input byte (&amp; is five)
  std::size_t work_per_byte = 96;     // parser memory per input byte (a tree of <p> takes ~85)
  std::size_t work_base = 1u << 20;   // parser memory any text may take
};

// A text whose cleaning would pass a bound.
class TooLarge : public std::length_error {
 public:
  using std::length_error::length_error;
};

// The cleaned HTML of a fragment. Throws TooLarge past the bounds.
std::string Sanitize(std::string_view input, const Bounds& bounds = {});

// Whether a media or link address may be stored: an http or https address, or
// a path (absolute or relative) without any other scheme. Tabs, line breaks
// and blanks at the ends do not count; the empty text is not an address.
bool IsSafeURL(std::string_view url);

}  // namespace html
