/*
 * Reads TCExam-style question documents out of Word XML and saves them. parseTcExamXML first swaps
 * each top-level table for a paragraph holding a token, then walks the paragraphs in order,
 * turning each into HTML and plain text. The text decides whether a paragraph opens a question, an
 * option, the key or an explanation; otherwise the TcState left by the last marker says where the
 * paragraph continues. ImportTcExam stores each parsed question with its options in one
 * transaction, picking the type from the option count, the checkbox flag and the key letters, and
 * taking a teacher's mark out of the options.
 */
#include "internal/service/word/tcexam.h"

#include <nlohmann/json.hpp>
#include <pqxx/pqxx>

#include "internal/database/database.h"
#include "internal/repository/bank/bank_repository.h"
#include "internal/repository/word/question_rows.h"
#include "internal/service/importing/import_limits.h"
#include "internal/service/word/line_kinds.h"
#include "internal/service/word/numbering.h"
#include "internal/service/word/option_marks.h"
#include "internal/service/word/pattern.h"
#include "internal/utils/html/sanitize.h"
#include "internal/utils/response/response.h"
#include "internal/utils/text/text.h"

namespace word {

namespace {

// The three detection patterns are unanchored and run over the raw XML; the anchored ones below
// read one paragraph's text at a time.
const Pattern kTcQuestionMark("(?i)Q\\s*:\\s*\\d+\\s*\\)");
const Pattern kTcRightMark("(?i)RIGHT\\s*(?:[:=]+|\\s+)");
const Pattern kTcModuleMark("(?i)MODULE\\s*[:=]+");
const Pattern kTcParagraph("(?is)<w:p\\b[^>]*>.*?</w:p>");
const Pattern kTcHeader("(?i)^\\s*(?:MODULE|TOPIC)\\s*[:=]+");
// An optional list number may come before the marker ("3. Q:1) ..."); group 1 is the question
// number, group 2 the rest of the line.
const Pattern kTcQuestion("(?i)^\\s*(?:\\d+[\\.\\)]\\s*)?Q\\s*:\\s*(\\d+)\\s*\\)\\s*(.*)");
// Only letters A to E open an option; "F:)" reads as a continuation line.
const Pattern kTcOption("(?i)^\\s*([A-Ea-e])\\s*:\\s*\\)\\s*(.*)");
const Pattern kTcRight("(?i)^\\s*RIGHT\\s*(?:[:=]+|\\s+)\\s*(.*)");
const Pattern kTcExplanation("(?i)^\\s*(?:PEMBAHASAN|PENJELASAN|EXPLANATION)\\s*(?:[:=]+|\\s+)\\s*(.*)");
const Pattern kTcMarkers("\\[\\[.*?\\]\\]");
const Pattern kTcLeadingBlanks("^(?:&(?:emsp|ensp|nbsp);|\\s)+");
const Pattern kTcKeySplit("[,\\s;]+");

std::string WithoutMarkers(std::string_view html) { return text::Trim(kTcMarkers.ReplaceLiteral(html, "")); }

bool HasImage(std::string_view html) { return html.find("<img") != std::string_view::npos; }

std::string TextOf(std::string_view html) {
  std::string t = stripTagsExcept(html, "");
  for (const char* e : {"&emsp;", "&ensp;", "&nbsp;"}) t = ReplaceAllText(t, e, " ");
  return text::Trim(t);
}

// Where a continuation line goes.
enum class TcState { kNone, kQuestion, kOption, kAfterKey, kExplanation };

// Lines that already start as a block are kept as they are, others get a paragraph, and empty
// lines are dropped: {"x", "<table>..</table>"} gives "<p>x</p><table>..</table>".
std::string Wrapped(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) {
    if (l.empty()) continue;
    const bool block = l.rfind("<p", 0) == 0 || l.rfind("<div", 0) == 0 || l.rfind("<table", 0) == 0;
    out += block ? l : "<p>" + l + "</p>";
  }
  return out;
}

}  // namespace

// A table with a cell holding exactly TS or TIPE (compared in capitals) rules the document out,
// even when TCExam markers are present.
bool IsTcExamDocument(std::string_view document) {
  if (document.find("<w:tbl") != std::string_view::npos) {
    const std::string upper = text::AsciiUpper(document);
    if (upper.find(">TS<") != std::string::npos || upper.find(">TIPE<") != std::string::npos) return false;
  }
  return kTcQuestionMark.Contains(document) && (kTcRightMark.Contains(document) || kTcModuleMark.Contains(document));
}

std::vector<std::string> parseAnswerKeys(std::string_view key) {
  // ":=" is removed before ":", so both forms of separator vanish.
  std::string v = ReplaceAllText(ReplaceAllText(text::AsciiUpper(key), ":=", ""), ":", "");
  v = text::Trim(v);
  std::vector<std::string> keys;
  auto add = [&](char c) {
    const std::string k(1, c);
    if (std::find(keys.begin(), keys.end(), k) == keys.end()) keys.push_back(k);
  };
  std::size_t copied = 0;
  auto piece = [&](std::string_view p) {
    const std::string t = text::Trim(p);
    if (t.size() == 1 && t[0] >= 'A' && t[0] <= 'Z') add(t[0]);
  };
  // Pieces between separators count only when they are a single letter: "B dan C" gives B and C,
  // and "b;b" gives B once.
  kTcKeySplit.ForEach(v, [&](const Match& m) {
    piece(std::string_view(v).substr(copied, m.begin() - copied));
    copied = m.end();
  });
  piece(std::string_view(v).substr(copied));
  // No single-letter piece at all, as in "ABD", so every capital letter counts: A, B, D.
  if (keys.empty()) {
    for (char c : v) {
      if (c >= 'A' && c <= 'Z') add(c);
    }
  }
  return keys;
}

std::string stripTcPrefixFromHtml(std::string_view html, std::string_view text_line, std::string_view prefix) {
  const std::string p = text::Trim(prefix);
  if (p.empty()) return std::string(html);
  const std::string h = kTcLeadingBlanks.ReplaceLiteral(html, "");
  const std::string upper_text = text::AsciiUpper(text::Trim(text_line));
  // A text that does not start with the prefix (in any case) keeps its HTML, with only the leading
  // blanks removed.
  if (upper_text.rfind(text::AsciiUpper(p), 0) != 0) return h;
  const std::size_t want = grammar::CodePoints(p);
  std::size_t i = 0, counted = 0;
  // The walk counts the prefix's characters in the HTML, stepping over tags. Example: "<b>Q:1)</b>
  // Ibu" with prefix "Q:1)" stops after ")" and gives "</b> Ibu".
  while (i < h.size() && counted < want) {
    if (h[i] == '<') {
      const std::size_t gt = h.find('>', i);
      // A '<' that never closes ends the walk at the end of the HTML.
      i = gt == std::string::npos ? h.size() : gt + 1;
      continue;
    }
    std::size_t len = 1;
    // len is taken as the byte length of the character at i, so a multi-byte letter counts once,
    // as in CodePoints.
    text::DecodeUtf8(h, i, len);
    i += len;
    ++counted;
  }
  return kTcLeadingBlanks.ReplaceLiteral(std::string_view(h).substr(i), "");
}

std::vector<tcExamParsedQuestion> parseTcExamXML(std::string_view document, const ImageMap& images,
                                                 WordNumberingEngine* numbering) {
  // Tables (by depth, a nested one stays in its cell) become paragraphs holding a token.
  std::map<std::string, std::string> tables;
  std::string doc;
  doc.reserve(document.size());
  std::size_t copied = 0;
  // Only top-level tables are swapped, so a nested table stays inside its outer table's HTML.
  for (std::string_view table : getTopLevelElements(document, "tbl")) {
    const std::size_t at = static_cast<std::size_t>(table.data() - document.data());
    doc.append(document.substr(copied, at - copied));
    // The token number is the count of tables so far, so tokens run 0, 1, 2 and never repeat.
    const std::string token = "[TC_TABLE_" + std::to_string(tables.size()) + "]";
    tables[token] = convertTableXmlToHtml(table, numbering);
    // The token sits in its own paragraph so the paragraph walk sees it; replaceTokens puts the
    // table's HTML back.
    doc += "<w:p><w:r><w:t>" + token + "</w:t></w:r></w:p>";
    copied = at + table.size();
  }
  doc.append(document.substr(copied));

  std::vector<tcExamParsedQuestion> out;
  std::optional<tcExamParsedQuestion> current;
  TcState state = TcState::kNone;
  std::string letter;
  kTcParagraph.ForEach(doc, [&](const Match& m) {
    const std::string html = text::Trim(replaceTokens(cleanXmlToHtml(m[0], &images, numbering), tables));
    const std::string line = TextOf(html);
    // Header lines are skipped wherever they appear, not only at the top.
    if (kTcHeader.Contains(line)) return;
    // A paragraph with no text stays only when it holds a picture or a table.
    if (line.empty() && !HasImage(html) && html.find("[TC_TABLE_") == std::string::npos) return;
    Match g;
    if (kTcQuestion.Find(line, g)) {
      if (current) out.push_back(std::move(*current));
      current.emplace();
      const int n = std::atoi(std::string(g[1]).c_str());
      // "Q:0)" (or no digits) takes the question's position: the third question becomes number 3.
      current->QuestionNumber = n == 0 ? static_cast<int>(out.size()) + 1 : n;
      current->IsCheckbox = line.find("[[TMF_CHECKBOX]]") != std::string::npos;
      const std::string rest(g[2]);
      std::string first;
      // The prefix is the line minus its rest: "Q:1) Ibu" strips "Q:1) ". A marker alone with a
      // picture strips the whole line's text and keeps the picture.
      if (!text::Trim(rest).empty()) {
        first = stripTcPrefixFromHtml(html, line, std::string_view(line).substr(0, line.size() - rest.size()));
      } else if (HasImage(html)) {
        first = stripTcPrefixFromHtml(html, line, line);
      }
      first = WithoutMarkers(first);
      if (!first.empty()) current->ContentLines.push_back(first);
      state = TcState::kQuestion;
      return;
    }
    // Paragraphs before the first question are dropped.
    if (!current) return;  // anything above the first question
    if (kTcOption.Find(line, g)) {
      letter = text::AsciiUpper(g[1]);
      auto& order = current->OptionOrder;
      // A repeated letter keeps its first position but its text is replaced by the later option.
      if (std::find(order.begin(), order.end(), letter) == order.end()) order.push_back(letter);
      const std::string rest(g[2]);
      // The option starts with its first line, or with an empty line that Wrapped later skips.
      current->Options[letter] = {text::Trim(rest).empty()
                                      ? std::string()
                                      : WithoutMarkers(stripTcPrefixFromHtml(
                                            html, line, std::string_view(line).substr(0, line.size() - rest.size())))};
      state = TcState::kOption;
      return;
    }
    if (kTcRight.Find(line, g)) {
      // The key is read from the plain text, so any formatting in it is lost; a later RIGHT line
      // replaces an earlier one.
      current->RightRaw = WithoutMarkers(g[1]);
      state = TcState::kAfterKey;
      return;
    }
    if (kTcExplanation.Contains(line)) {
      // Every explanation line is kept, and the lines that follow it too.
      const std::string part =
          WithoutMarkers(kTcExplanation.Replace(html, [](const Match& e) { return std::string(e[1]); }));
      // Explanation parts are joined with "<br>".
      if (!part.empty()) current->Explanation += (current->Explanation.empty() ? "" : "<br>") + part;
      state = TcState::kExplanation;
      return;
    }
    std::string cont = html;
    if (line.find("[[TMF_CHECKBOX]]") != std::string::npos) {
      current->IsCheckbox = true;
      cont = WithoutMarkers(cont);
      // A paragraph holding only markers and no picture just sets the flag and adds nothing.
      if (text::Trim(kTcMarkers.ReplaceLiteral(line, "")).empty() && !HasImage(cont)) return;
    }
    cont = WithoutMarkers(cont);
    switch (state) {
      case TcState::kQuestion:
      case TcState::kAfterKey:  // lines after the key still belong to the question
        current->ContentLines.push_back(cont);
        break;
      case TcState::kOption:
        current->Options[letter].push_back(cont);
        break;
      case TcState::kExplanation:
        if (!cont.empty()) current->Explanation += (current->Explanation.empty() ? "" : "<br>") + cont;
        break;
      case TcState::kNone:
        break;
    }
  });
  if (current) out.push_back(std::move(*current));
  return out;
}

TcImportResult ImportTcExam(database::DB& db, std::uint64_t bank_id, std::string_view document, const ImageMap& images,
                            WordNumberingEngine* numbering, const model::Clock& clock) {
  TcImportResult result;
  const auto parsed = parseTcExamXML(document, images, numbering);
  // A document with no question is refused before any database work.
  if (parsed.empty()) {
    result.error = "tidak ditemukan butir soal TCExam (Q:1, A:), RIGHT:) yang valid";
    return result;
  }
  const model::Time now = clock();
  // Tracks the question being saved, so an error names it.
  int failed_number = 0;
  try {
    db.Tx([&](pqxx::work& tx) {
      result.warnings.clear();  // a transaction tried again tells them once
      for (const auto& p : parsed) {
        failed_number = p.QuestionNumber;
        repository::word::NewQuestion q;
        q.bank_id = bank_id;
        q.content = Wrapped(p.ContentLines);
        // A question with no text still gets content: "<p>Soal No. 4</p>".
        if (q.content.empty()) q.content = "<p>Soal No. " + std::to_string(p.QuestionNumber) + "</p>";
        q.content = importing::CleanText(q.content);
        q.explanation = importing::CleanText(p.Explanation);
        q.weight = 1;
        q.difficulty = "sedang";
        auto keys = parseAnswerKeys(p.RightRaw);
        const std::size_t count = p.OptionOrder.size();
        // Four options with RIGHT "A, C" give two keys and so complex_multiple_choice; a single
        // option makes a short answer whose text is the answer.
        q.type = count == 0                          ? "essay"
                 : count == 1                        ? "short_answer"
                 : (p.IsCheckbox || keys.size() > 1) ? "complex_multiple_choice"
                                                     : "multiple_choice";
        std::vector<repository::word::NewOption> options;
        if (q.type == "short_answer") {
          std::string answer;
          for (const auto& l : p.Options.at(p.OptionOrder[0])) answer += (answer.empty() ? "" : " ") + l;
          // Invalid UTF-8 is replaced instead of making dump throw.
          q.answer_key = nlohmann::json::array({text::Trim(stripTagsExcept(answer, ""))})
                             .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        } else if (count > 1) {
          // The right option marked in a teacher's copy: the mark never
          // reaches students, and without a RIGHT line it names the key.
          std::map<std::string, std::string> texts;
          // Letters are upper-cased to match the key letters TakeOptionMark compares with.
          for (const auto& l : p.OptionOrder) texts[text::AsciiUpper(l)] = Wrapped(p.Options.at(l));
          // Without a key and without the checkbox flag only one marked option is taken, so the
          // multiple_choice type chosen above still fits when the mark becomes the key.
          if (const auto mark = TakeOptionMark(texts, keys, !keys.empty() || p.IsCheckbox)) {
            const bool made_key = keys.empty();
            if (made_key) keys = mark->letters;
            result.warnings.push_back({p.QuestionNumber, OptionMarkWarning(*mark, made_key)});
          }
          for (const auto& l : p.OptionOrder) {
            std::string t = texts[text::AsciiUpper(l)];
            if (t.empty()) t = "<p>Pilihan " + l + "</p>";
            // A key letter with no matching option marks nothing correct.
            const bool correct = std::find(keys.begin(), keys.end(), text::AsciiUpper(l)) != keys.end();
            options.push_back({importing::CleanText(t), "", correct, correct ? 1.0 : 0.0});
          }
        }
        // Any throw here rolls back the whole transaction, questions saved earlier included.
        repository::word::InsertQuestionWithOptions(tx, q, options, now);
      }
      // Reset so that a failure in the total update or the commit is not pinned on the last
      // question.
      failed_number = 0;
      repository::bank::AddTotalQuestions(tx, bank_id, static_cast<std::int64_t>(parsed.size()));
    });
  } catch (const std::exception& e) {
    result.error = failed_number != 0
                       ? "gagal menyimpan soal Q:" + std::to_string(failed_number) + ": " + response::ErrorText(e)
                       : response::ErrorText(e);
    return result;
  }
  // Counted only after the transaction has committed.
  result.saved = static_cast<int>(parsed.size());
  return result;
}

}  // namespace word
