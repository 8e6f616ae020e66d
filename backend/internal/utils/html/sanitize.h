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

#include <string>
#include <string_view>

namespace html {

// The cleaned HTML of a fragment.
std::string Sanitize(std::string_view input);

// Whether a media or link address may be stored: an http or https address, or
// a path (absolute or relative) without any other scheme. Tabs, line breaks
// and blanks at the ends do not count; the empty text is not an address.
bool IsSafeURL(std::string_view url);

}  // namespace html
