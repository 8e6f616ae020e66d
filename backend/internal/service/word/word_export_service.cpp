#include "internal/service/word/word_export_service.h"

#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <pqxx/pqxx>
#include <set>
#include <vector>

#include "internal/database/database.h"
#include "internal/model/models.h"
#include "internal/repository/bank/bank_repository.h"
#include "internal/repository/bank/passage_repository.h"
#include "internal/repository/bank/question_repository.h"
#include "internal/service/bank/bank_access.h"
#include "internal/service/bank/caller.h"
#include "internal/service/errors.h"
#include "internal/service/word/alt_chunks.h"
#include "internal/service/word/line_grammar.h"
#include "internal/service/word/pattern.h"
#include "internal/service/word/word_template.h"
#include "internal/utils/html/entities.h"
#include "internal/utils/tempfile/temp_file.h"
#include "internal/utils/text/text.h"
#include "internal/utils/zip/reader.h"
#include "internal/utils/zip/writer.h"

namespace word {

namespace {

const Pattern kExportTag("<[^>]*>");

constexpr int kTitleSize = 28;
constexpr int kLineSize = 22;

void Spacing(std::string& doc) { doc += "<w:p><w:r><w:br/></w:r></w:p>"; }

// A run of plain text in the paragraph's own formatting.
std::string PlainRun(std::string_view text) {
  return "<w:r><w:t xml:space=\"preserve\">" + escapeXML(text) + "</w:t></w:r>";
}

// Whether a tag stays inside a run's text: a run, its properties and its
// text elements. Any other (a paragraph, a break, a tab, a cell, a reading's
// parts) ends the text of a line.
bool RunTag(std::string_view tag) {
  const std::size_t at = tag.starts_with("</") ? 2 : 1;
  std::size_t end = at;
  while (end < tag.size() && tag[end] != ' ' && tag[end] != '/' && tag[end] != '>') ++end;
  const std::string_view name = tag.substr(at, end - at);
  for (const std::string_view run : {"w:r", "w:rPr", "w:t", "w:b", "w:i", "w:strike", "w:color", "w:sz", "w:highlight",
                                     "w:u", "w:shd", "w:vertAlign"}) {
    if (name == run) return true;
  }
  return false;
}

// Every "::" of a text written "\::", as the import reads a "::" of the
// text itself (see PairMark): no line of a question, option or passage reads
// as a matching pair, and a pair splits at its own " :: ". Colons in runs
// side by side are one text; a tag that ends a line's text ends it.
std::string EscapePairMarks(std::string_view xml) {
  std::string out;
  out.reserve(xml.size());
  std::size_t colon = std::string::npos;  // where in out the text so far ends with a ':' not yet paired
  for (std::size_t pos = 0; pos < xml.size();) {
    if (xml[pos] == '<') {
      const std::size_t gt = xml.find('>', pos);
      const std::size_t end = gt == std::string_view::npos ? xml.size() : gt + 1;
      if (!RunTag(xml.substr(pos, end - pos))) colon = std::string::npos;
      out.append(xml, pos, end - pos);
      pos = end;
      continue;
    }
    const char c = xml[pos++];
    if (c == ':' && colon != std::string::npos) {
      out.insert(colon, "\\");
      colon = std::string::npos;
    } else {
      colon = c == ':' ? out.size() : std::string::npos;
    }
    out += c;
  }
  return out;
}

// A stored HTML text as Word paragraphs and tables: bold, italic, underline,
// strike-through, superscript and subscript, text colours and backgrounds
// (highlights of Word's palette, else shading) as run formatting, readings
// as Word's ruby (the import reads them back as the same tags), line breaks
// as Word's, tables as Word tables with their cells (and merged cells) kept
// apart, list items with "(1) " or "• " (never a question's or an option's
// number), "::" as "\::". Pictures and media are left out; the labels laid
// over a picture stay as text, apart from the text around them.
std::string WordXml(std::string_view html) {
  std::vector<std::string> drops;
  std::string xml = HtmlChunkToWordXml(html, drops, ListNumbers::kBracketed);
  for (std::size_t at = xml.find("<zv:drop"); at != std::string::npos; at = xml.find("<zv:drop", at)) {
    const std::size_t end = xml.find("/>", at);
    xml.erase(at, end == std::string::npos ? std::string::npos : end + 2 - at);
  }
  return EscapePairMarks(xml);
}

// Where the element that begins at xml[pos] with open ends, after its close
// tag: elements of its kind inside it nest (a table in a cell, the runs of a
// reading in its run); the end of xml when it does not close.
std::size_t ElementEnd(std::string_view xml, std::size_t pos, std::string_view open, std::string_view close) {
  for (std::size_t depth = 0, at = pos;;) {
    const std::size_t o = xml.find(open, at), c = xml.find(close, at);
    if (c == std::string_view::npos) return xml.size();
    if (o < c) {
      ++depth;
      at = o + open.size();
    } else if (--depth == 0) {
      return c + close.size();
    } else {
      at = c + close.size();
    }
  }
}

// The paragraphs and tables of WordXml's output, in order, without the
// paragraphs that show no text (a picture left out, a break alone).
std::vector<std::string_view> Blocks(std::string_view xml) {
  std::vector<std::string_view> out;
  for (std::size_t pos = 0; pos < xml.size();) {
    std::size_t end;
    if (xml.substr(pos).starts_with("<w:tbl>")) {
      end = ElementEnd(xml, pos, "<w:tbl>", "</w:tbl>");
    } else {
      end = xml.find("</w:p>", pos);
      end = end == std::string_view::npos ? xml.size() : end + 6;
    }
    const std::string_view block = xml.substr(pos, end - pos);
    if (ShowsText(block)) out.push_back(block);
    pos = end;
  }
  return out;
}

// Writes a stored text as its paragraphs and tables, the first paragraph
// beginning with lead ("3. ", "B. "); a text that begins with a table gets
// the lead on a line of its own. A text that shows nothing writes nothing.
void WriteText(std::string& doc, std::string_view html, std::string_view lead) {
  const std::string xml = WordXml(html);
  const auto blocks = Blocks(xml);
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const std::string_view b = blocks[i];
    if (i == 0 && !lead.empty()) {
      if (b.starts_with("<w:p>")) {
        doc += "<w:p>" + PlainRun(lead);
        doc += b.substr(5);
        continue;
      }
      doc += "<w:p>" + PlainRun(text::Trim(lead)) + "</w:p>";
    }
    doc += b;
  }
}

// The runs of a stored text on one line: its line breaks, paragraphs and
// table cells each become a blank.
std::string OneLineRuns(std::string_view html) {
  const std::string xml = WordXml(html);
  const std::string blank = PlainRun(" ");
  std::string out;
  bool shown = false;  // a run with text was written since the last blank
  for (std::size_t pos = 0;;) {
    const std::size_t run = xml.find("<w:r>", pos), para = xml.find("</w:p>", pos);
    if (run == std::string::npos) break;
    if (para < run && shown) {
      out += blank;
      shown = false;
    }
    const std::size_t end = ElementEnd(xml, run, "<w:r>", "</w:r>");
    const std::string_view r = std::string_view(xml).substr(run, end - run);
    if (ShowsText(r)) {
      out += r;
      shown = true;
    } else if (shown) {
      out += blank;  // a line break
      shown = false;
    }
    pos = end;
  }
  return out;
}

// The lines the import reads from a stored text: its paragraphs and line breaks.
std::vector<std::string> TextLines(std::string_view html) {
  std::string s(html);
  for (const char* end : {"<br>", "<br/>", "<br />", "</p>", "</div>", "</li>", "</h1>", "</h2>", "</h3>"}) {
    s = ReplaceAllText(s, end, "\n");
  }
  std::vector<std::string> out;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t nl = s.find('\n', pos);
    std::string line = text::Trim(s.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos));
    if (!PlainLine(line).empty()) out.push_back(std::move(line));
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
  return out;
}

// A text's plain letters without any blank, to compare what the import reads back.
std::string Squashed(std::string_view html) {
  std::string plain = PlainLine(html);
  std::erase(plain, ' ');
  return plain;
}

// Whether an essay's rubric (its explanation, which essay grading reads),
// written on its key line below its type line, reads back whole as that
// essay's rubric: a line the import reads as something else (a numbered line
// starts a question, a label line is a label) or a table keeps it out of the
// document, as the export dialog says.
bool RubricReadsBack(std::string_view html) {
  if (html.find("<table") != std::string_view::npos) return false;
  const std::vector<std::string> lines = TextLines(html);
  if (lines.empty()) return false;
  std::vector<std::string> doc = {"1. Soal", "Tipe: essay", "Kunci: " + lines.front()};
  doc.insert(doc.end(), lines.begin() + 1, lines.end());
  const ReadResult read =
      ReadQuestionLines(doc, {}, [](const std::string&, std::string&) { return std::optional<std::uint64_t>(); });
  return read.drafts.size() == 1 && read.errors.empty() && read.warnings.empty() &&
         read.drafts.front().type == "essay" && Squashed(read.drafts.front().explanation) == Squashed(html);
}

const char* TypeWord(const std::string& type) {
  if (type == "complex_multiple_choice") return "pg_kompleks";
  if (type == "short_answer") return "isian";
  return nullptr;
}

// A short answer's accepted answers (a JSON list of texts) as one key line
// value that the import reads back as the same list: "Batavia, Jayakarta";
// "3,14; 22/7" when an answer carries a comma (and "3,14;" for one such
// answer alone), since the import then splits at ";". Empty and blank
// answers are left out.
std::string AcceptedAnswers(std::string_view answer_key) {
  const auto list = nlohmann::json::parse(answer_key, nullptr, false);
  std::vector<std::string> answers;
  if (!list.is_array()) return {};
  bool comma = false, semicolon = false;
  for (const auto& a : list) {
    std::string t = text::Trim(a.is_string() ? a.get<std::string>() : a.is_number() ? a.dump() : std::string());
    if (t.empty()) continue;
    comma = comma || t.find(',') != std::string::npos;
    semicolon = semicolon || t.find(';') != std::string::npos;
    answers.push_back(std::move(t));
  }
  // An answer holding a semicolon cannot be written apart from the others
  // (the import would split at it): such keys keep the usual comma.
  const bool by_semicolon = comma && !semicolon;
  std::string out;
  for (const auto& t : answers) out += (out.empty() ? "" : by_semicolon ? "; " : ", ") + t;
  if (by_semicolon && answers.size() == 1) out += ";";
  return out;
}

// A number as the import reads it back: whole numbers without a fraction,
// others with "." and at most two places (what the bank stores).
std::string Points(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  std::string out = buf;
  while (out.back() == '0') out.pop_back();
  if (out.back() == '.') out.pop_back();
  return out == "-0" ? "0" : out;
}

// Whether a question keeps the two-option form of a true/false or
// agree/disagree question (the options are the two answer words, one of them
// right) rather than statements each judged on its own. The right word, in capitals, goes to right.
bool AnswerPair(const model::Question& q, const char* yes, const char* no, std::string& right) {
  if (q.options.size() != 2) return false;
  std::string words[2];
  int correct = -1, count = 0;
  for (int i = 0; i < 2; ++i) {
    words[i] = text::AsciiUpper(cleanHtmlToText(q.options[i].option_text));
    if (q.options[i].is_correct) {
      correct = i;
      ++count;
    }
  }
  const bool pair = (words[0] == yes && words[1] == no) || (words[0] == no && words[1] == yes);
  if (!pair || count != 1) return false;
  right = words[correct];
  return true;
}

struct BankContent {
  std::string title;
  std::vector<model::Question> questions;  // by id, options by id
  std::map<std::uint64_t, model::QuestionPassage> passages;
};

}  // namespace

std::string escapeXML(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else if (u < 0x20 && c != '\t' && c != '\n' && c != '\r') {
      continue;  // not allowed in XML text: a document holding one would not open
    } else {
      out += c;
    }
  }
  return out;
}

std::string cleanHtmlToText(std::string_view html) {
  if (html.empty()) return {};
  std::string s(html);
  for (const char* br : {"<br>", "<br/>", "<br />", "</p>"}) s = ReplaceAllText(s, br, "\n");
  s = ReplaceAllText(s, "<p>", "");
  s = kExportTag.ReplaceLiteral(s, "");
  return text::Trim(html::DecodeEntities(s));
}

void addRun(std::string& doc, std::string_view text, bool bold, int half_points) {
  doc += "<w:p><w:r><w:rPr>";
  if (bold) doc += "<w:b/>";
  doc += "<w:sz w:val=\"" + std::to_string(half_points) + "\"/></w:rPr><w:t xml:space=\"preserve\">";
  doc += escapeXML(text);
  doc += "</w:t></w:r></w:p>";
}

WordExportService::WordExportService(std::shared_ptr<database::DB> db) : db_(std::move(db)) {}

std::string ExportFileName(std::string_view title, std::uint64_t bank_id) {
  std::string name;
  for (const char c : text::ValidUtf8(title)) {
    const bool refused = static_cast<unsigned char>(c) < 0x20 || c == 0x7F ||
                         std::string_view("/\\:*?\"<>|").find(c) != std::string_view::npos;
    const char put = refused ? ' ' : c;
    if (put == ' ' && (name.empty() || name.back() == ' ')) continue;
    name += put;
  }
  name = text::Trim(text::FirstChars(text::Trim(name), 100));
  // A name of dots alone is no file name.
  if (name.find_first_not_of('.') == std::string::npos) name = "Bank Soal " + std::to_string(bank_id);
  return name + ".docx";
}

WordExport WordExportService::ExportBank(const bank::Caller& caller, std::uint64_t bank_id) {
  BankContent bank = db_->Tx([&](pqxx::work& tx) {
    const bank::BankReach reach = bank::CheckBankAccess(tx, caller.id, caller.role, bank_id);
    if (reach == bank::BankReach::Missing) throw service::NotFound("bank soal tidak ditemukan");
    if (reach == bank::BankReach::Refused) throw service::Forbidden(bank::kNoBankAccess);
    const auto row = repository::bank::FindBank(tx, bank_id);
    if (!row) throw service::NotFound("bank soal tidak ditemukan");
    BankContent b;
    b.title = row->title;
    b.questions = repository::bank::QuestionsOfBank(tx, bank_id);
    std::vector<std::uint64_t> ids;
    std::map<std::uint64_t, std::size_t> index;
    std::set<std::uint64_t> passage_ids;
    for (std::size_t i = 0; i < b.questions.size(); ++i) {
      ids.push_back(b.questions[i].id);
      index[b.questions[i].id] = i;
      if (b.questions[i].passage_id) passage_ids.insert(*b.questions[i].passage_id);
    }
    // Options by id: their order is a sorting question's key and every choice's letter.
    for (auto& o : repository::bank::OptionsOfQuestions(tx, ids)) {
      b.questions[index[o.question_id]].options.push_back(std::move(o));
    }
    for (const auto id : passage_ids) {
      if (auto p = repository::bank::FindPassage(tx, id)) b.passages[id] = std::move(*p);
    }
    return b;
  });

  const std::string& package = WordTemplate();
  if (package.empty()) throw std::runtime_error("template dasar ZV-Quvela tidak ditemukan, mohon rebuild aplikasi");
  std::optional<zipfile::Reader> tpl;
  try {
    tpl.emplace(zipfile::Reader::OpenMemory(package));
  } catch (const zipfile::Error&) {
    throw std::runtime_error("gagal membaca template docx");
  }

  std::string doc =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<w:document "
      "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>";
  addRun(doc, "BANK SOAL: " + text::AsciiUpper(bank.title), true, kTitleSize);
  Spacing(doc);
  std::set<std::uint64_t> written;
  bool previous_had_passage = false;
  int n = 0;
  for (const auto& q : bank.questions) {
    ++n;
    if (q.passage_id) {
      if (!written.count(*q.passage_id)) {
        written.insert(*q.passage_id);
        addRun(doc, "[WACANA]", true, kLineSize);
        auto p = bank.passages.find(*q.passage_id);
        if (p != bank.passages.end()) WriteText(doc, p->second.content, "");
        addRun(doc, "[SELESAI_WACANA]", true, kLineSize);
        Spacing(doc);
      }
    } else if (previous_had_passage) {
      addRun(doc, "[RESET_WACANA]", true, kLineSize);
      Spacing(doc);
    }
    previous_had_passage = q.passage_id.has_value();

    WriteText(doc, q.content, std::to_string(n) + ". ");
    std::vector<std::string> correct;
    std::string weights;  // a weighted choice's points per option: "A=4, B=2, C=0"
    static const char* kLetters[] = {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J"};
    if (q.type == "matching") {
      // One pair a line, "left :: right"; a right-hand answer alone ("- :: right") is a distractor.
      for (const auto& o : q.options) {
        std::string left = OneLineRuns(o.option_text);
        const std::string right = OneLineRuns(o.pair_text);
        if (left.empty() && right.empty()) continue;
        if (left.empty()) left = PlainRun("-");
        doc += "<w:p>" + left + PlainRun(" :: ") + right + "</w:p>";
      }
    }
    for (std::size_t i = 0; i < q.options.size() && q.type != "matching"; ++i) {
      const std::string letter = i < 10 ? kLetters[i] : "Z";
      WriteText(doc, q.options[i].option_text, letter + ". ");
      if (q.options[i].is_correct) correct.push_back(letter);
      weights += (weights.empty() ? "" : ", ") + letter + "=" + Points(q.options[i].score);
    }
    std::string key, pair_word;
    bool rubric = false;  // an essay's rubric is its key, written below its type line
    if (q.type == "short_answer") {
      // The accepted answers, which the import reads back as the same list
      // once the type line names a short answer; none gives an empty key.
      key = ReplaceAllText(AcceptedAnswers(q.answer_key), "::", "\\::");
    } else if (q.type == "true_false" && AnswerPair(q, "BENAR", "SALAH", pair_word)) {
      key = pair_word;
    } else if (q.type == "agree_disagree" && AnswerPair(q, "SETUJU", "TIDAK SETUJU", pair_word)) {
      key = pair_word;
    } else if (q.type == "weighted_choice" && !weights.empty()) {
      key = weights;
    } else if (q.type == "essay" && RubricReadsBack(q.explanation)) {
      rubric = true;
    } else if (!correct.empty()) {
      // A choice's right options, a sorting's items, the statements of a
      // true/false or agree/disagree question that are true (agreed with).
      for (const auto& l : correct) key += (key.empty() ? "" : ", ") + l;
    } else {
      key = "-";
    }
    const char* word = TypeWord(q.type);
    if (rubric) {
      addRun(doc, "Tipe: " + q.type, true, kLineSize);
      WriteText(doc, q.explanation, "Kunci: ");
    } else {
      // A matching question's key is its pairs.
      if (q.type != "matching") addRun(doc, "Kunci: " + key, true, kLineSize);
      addRun(doc, "Tipe: " + (word ? std::string(word) : q.type), true, kLineSize);
    }
    Spacing(doc);
  }
  doc += "<w:sectPr/></w:body></w:document>";

  const std::string rels =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<Relationships "
      "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId1\" "
      "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" Target=\"styles.xml\"/>"
      "<Relationship Id=\"rId2\" "
      "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/fontTable\" "
      "Target=\"fontTable.xml\"/></Relationships>";

  // Written whole into a temporary file: a failure here is an error answer, not a cut download.
  auto out = std::make_shared<tempfile::TempFile>(tempfile::TempFile::Create("word-export"));
  zipfile::Writer zw(out->path());
  for (const zipfile::Entry& e : tpl->Entries()) {
    if (e.name == kTemplateDocument) {
      zw.AddBytes(e.name, doc);
    } else if (e.name.rfind(kTemplateMediaFolder, 0) == 0) {
      continue;
    } else if (e.name == kTemplateDocumentRels) {
      zw.AddBytes(e.name, rels);
    } else {
      zw.AddBytes(e.name, tpl->Read(e));
    }
  }
  zw.Finish();
  return {out, ExportFileName(bank.title, bank_id)};
}

}  // namespace word
