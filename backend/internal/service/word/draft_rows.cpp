// The rows a question draft becomes once it is read.
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "internal/service/word/line_grammar.h"
#include "internal/service/word/line_kinds.h"
#include "internal/service/word/word_xml.h"
#include "internal/utils/html/entities.h"
#include "internal/utils/html/sanitize.h"
#include "internal/utils/text/text.h"

namespace word {

using namespace grammar;

// Builds the rows to store from the draft as EffectiveDraft settles it, with each table token
// replaced from tables. The text, the explanation and every option are sanitized. Which options
// are made depends on the type, and a true_false draft whose key is missing or unread throws
// std::runtime_error instead of returning.
QuestionRows DraftRows(const QuestionDraft& draft, const std::map<std::string, std::string>& tables) {
  const QuestionDraft d = EffectiveDraft(draft);
  QuestionRows r;
  r.type = d.type;
  // A text with its tables, "\::" read as "::" (a matching pair is split at its first "::" first).
  const auto filled = [&](std::string_view html) { return UnescapePairMarks(replaceTokens(html, tables)); };
  r.content = html::Sanitize(filled(d.content));
  r.explanation = html::Sanitize(filled(d.explanation));
  // Only an essay of weight 2 is raised, to 5; an essay of weight 3 stays 3, and other types keep
  // their weight.
  r.weight = d.type == "essay" && d.weight == 2 ? 5 : d.weight;
  r.difficulty = d.difficulty.empty() ? "sedang" : d.difficulty;
  if (d.type == "short_answer") {
    // Listed keys win; otherwise ShortAnswerKeys splits the raw key line, and with neither the
    // column holds [].
    std::vector<std::string> keys = !d.answer_key.empty() ? d.answer_key
                                    : d.raw_key           ? importing::ShortAnswerKeys(*d.raw_key)
                                                          : std::vector<std::string>{};
    for (auto& k : keys) k = UnescapePairMarks(k);
    // The replace handler substitutes a replacement character for bytes that are not valid UTF-8
    // instead of throwing.
    r.answer_key = nlohmann::json(keys).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } else {
    r.answer_key = "[]";
  }
  // Upper-cased so that a key written "b" or "benar" compares equal to the option letter or key
  // word below; it is empty when there is no key.
  const std::string first_key = d.answer_key.empty() ? "" : text::AsciiUpper(d.answer_key.front());
  auto option = [&](std::string text, std::string pair, bool correct, double score = 0) {
    r.options.push_back(SavedOption{html::Sanitize(text), html::Sanitize(pair), correct, score});
  };
  // Keys longer than one character are skipped. A statement is right when StatementKeys names its
  // letter, and its pair holds the label shown, so a true_false statement left out of the key is
  // stored as Salah.
  if (HasStatements(d)) {
    // Each statement labelled as the question editor labels it.
    const bool tf = d.type == "true_false";
    const std::set<std::string> keys = StatementKeys(d);
    for (const auto& [key, text_html] : d.options) {
      if (key.size() != 1) continue;
      const bool right = keys.count(key) > 0;
      option(filled(text_html), right ? (tf ? "Benar" : "Setuju") : (tf ? "Salah" : "Tidak Setuju"), right);
    }
  } else if (d.type == "weighted_choice") {
    // Every option is stored as not correct; its score is its points, or 0 for a letter the key
    // gives no points.
    const auto points = OptionPoints(d).value_or(std::map<std::string, double>{});
    for (const auto& [key, text_html] : d.options) {
      const auto p = points.find(key);
      option(filled(text_html), "", false, p == points.end() ? 0 : p->second);
    }
  } else if (d.type == "true_false") {
    // Only a key that plainly says true or false is taken.
    bool is_true;
    if (first_key == "B" || first_key == "BENAR" || first_key == "TRUE" || first_key == "1") {
      is_true = true;
    } else if (first_key == "S" || first_key == "SALAH" || first_key == "FALSE" || first_key == "0") {
      is_true = false;
    } else if (first_key.empty()) {
      throw std::runtime_error("kunci jawaban benar/salah tidak ada (tulis Kunci: Benar atau Kunci: Salah)");
    } else {
      throw std::runtime_error("kunci jawaban benar/salah \"" + d.answer_key.front() +
                               "\" tidak dikenali (tulis Kunci: Benar atau Kunci: Salah)");
    }
    option("BENAR", "", is_true);
    option("SALAH", "", !is_true);
  } else if (d.type == "agree_disagree") {
    // An empty or unread key gives nullopt, so TIDAK SETUJU is stored as the right answer.
    const bool agree = AgreeKey(first_key).value_or(false);
    option("SETUJU", "", agree);
    option("TIDAK SETUJU", "", !agree);
  } else if (d.type == "sorting") {
    for (const auto& [key, item] : d.options) option(text::Trim(filled(item)), "", true);
  } else if (d.type == "matching") {
    auto unlabel = [](std::string_view s) { return TrimBlanks(kMatchLabel.ReplaceLiteral(TrimBlanks(s), "")); };
    for (const auto& [key, item] : d.options) {
      // Only tokens are replaced here, because the "::" split must come before UnescapePairMarks
      // turns an escaped "\::" into a plain "::".
      const std::string s = text::Trim(replaceTokens(item, tables));
      std::string left, pair;
      bool correct;
      // substr(sep + 2) skips the two characters of the mark. A left side of "-" means no left
      // side, which makes a distractor; when removing the label empties the right side, the text
      // with its label is kept.
      if (const std::size_t sep = PairMark(s); sep != std::string::npos) {
        left = unlabel(UnescapePairMarks(s.substr(0, sep)));
        if (left == "-") left.clear();
        const std::string right = TrimBlanks(UnescapePairMarks(s.substr(sep + 2)));
        pair = unlabel(right);
        if (pair.empty()) pair = right;
        correct = !left.empty();
      } else if (kDistractorMarker.Contains(s)) {
        pair = unlabel(UnescapePairMarks(kDistractorMarker.ReplaceLiteral(s, "")));
        correct = false;
      } else {
        left = unlabel(UnescapePairMarks(s));
        if (left.empty()) left = UnescapePairMarks(s);
        correct = true;
      }
      // A line that yields neither side, such as "- ::" with nothing after it, adds no option.
      if (!left.empty() || !pair.empty()) option(left, pair, correct);
    }
  } else {
    // For the remaining types, multiple_choice marks only the option named by the first key, and
    // any other type marks every option whose letter is among the upper-cased keys.
    std::set<std::string> keys;
    for (const auto& k : d.answer_key) keys.insert(text::AsciiUpper(k));
    for (const auto& [key, text_html] : d.options) {
      const bool correct = d.type == "multiple_choice" ? key == first_key && !first_key.empty() : keys.count(key) > 0;
      option(filled(text_html), "", correct);
    }
  }
  return r;
}
}  // namespace word
