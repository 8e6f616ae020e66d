#pragma once
// The Word question template of this server: a small .docx that shows the
// free-text question layout by example (a passage with a picture, every
// question type, keys, types, weights and explanations). Staff download it as
// the sample to fill in; the Word export writes its documents into a copy of
// this package.
//
// The package is assembled from parts compiled into the program (the XML
// below and nine pictures drawn in code), once, on first use; its bytes are
// the same on every start.

#include <string>

namespace word {

// The entry names of the package, in their order.
inline constexpr const char* kTemplateDocument = "word/document.xml";
inline constexpr const char* kTemplateDocumentRels = "word/_rels/document.xml.rels";
inline constexpr const char* kTemplateMediaFolder = "word/media/";

// The template's bytes (a ZIP package). Throws std::runtime_error when it
// cannot be assembled (no temporary folder).
const std::string& WordTemplate();

}  // namespace word
