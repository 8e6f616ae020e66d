#pragma once
// Question documents written with TCExam's text markers: an optional header
// (MODULE:=, TOPIC:=), then per question "Q:1) text", options "A:)" to "E:)",
// the key "RIGHT: B" and an explanation line; "[[TMF_CHECKBOX]]" makes a
// question one with several answers. The whole document is saved in one
// transaction: a question the database refuses leaves nothing of it behind.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/model/timeutil.h"
#include "internal/service/word/word_xml.h"

namespace database {
class DB;
}

namespace word {

struct tcExamParsedQuestion {
  int QuestionNumber = 0;
  std::vector<std::string> ContentLines;
  std::map<std::string, std::vector<std::string>> Options;
  std::vector<std::string> OptionOrder;
  std::string RightRaw;
  std::string Explanation;
  bool IsCheckbox = false;
};

bool IsTcExamDocument(std::string_view document);

std::vector<tcExamParsedQuestion> parseTcExamXML(std::string_view document, const ImageMap& images,
                                                 WordNumberingEngine* numbering);

// Key letters: pieces of one letter, else every letter, each once.
std::vector<std::string> parseAnswerKeys(std::string_view key);

// The paragraph's HTML without its marker (the text's prefix counted in characters, tags skipped).
std::string stripTcPrefixFromHtml(std::string_view html, std::string_view text, std::string_view prefix);

struct TcImportResult {
  int saved = 0;
  std::optional<std::string> error;
  // Marks of the right option taken out of the options: question number, what was done.
  std::vector<std::pair<int, std::string>> warnings;
};
TcImportResult ImportTcExam(database::DB& db, std::uint64_t bank_id, std::string_view document, const ImageMap& images,
                            WordNumberingEngine* numbering, const model::Clock& clock);

}  // namespace word
