/*
 * Imports questions laid out as two-column Word tables, with a label in the first cell and its
 * content in the second. extractTablesFromXML turns each top-level table into its rows and a map
 * from upper-cased label to content, and keeps only tables whose labels it recognises as the exo
 * or the zen layout. ImportCbtTables hands each kept table to importExoTable or importZenTable,
 * which build the question, its options and its warnings from the labelled rows, and saves each
 * table in a statement of its own. IsCbtTableDocument is a quick test of the raw document XML for
 * such tables.
 */
#include "internal/service/word/label_tables.h"

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <pqxx/pqxx>

#include "internal/database/database.h"
#include "internal/repository/bank/bank_repository.h"
#include "internal/service/importing/import_limits.h"
#include "internal/service/word/numbering.h"
#include "internal/service/word/option_marks.h"
#include "internal/service/word/pattern.h"
#include "internal/utils/html/sanitize.h"
#include "internal/utils/response/response.h"
#include "internal/utils/text/text.h"

namespace word {

namespace {

using repository::word::NewOption;

// A row label that numbers the question text, such as "12", "3." or "4)", but not "1a".
const Pattern kNumberLabel("^\\d+[.)]?$");
const Pattern kCommaBlank(",\\s+");
const Pattern kBlankOrComma("[\\s,]+");
const Pattern kBlankCommaSemicolon("[\\s,;]+");

std::string Upper(std::string_view s) { return text::AsciiUpper(s); }
std::string Lower(std::string_view s) { return text::AsciiLower(s); }
bool Blank(std::string_view s) { return text::Trim(s).empty(); }

std::string JsonList(const std::vector<std::string>& items) {
  return nlohmann::json(items).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Empty pieces are kept: "a,,b" gives a, "" and b, and an empty string gives one empty piece.
std::vector<std::string> SplitAt(std::string_view s, char sep) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t at = s.find(sep, pos);
    out.emplace_back(s.substr(pos, at == std::string_view::npos ? std::string_view::npos : at - pos));
    if (at == std::string_view::npos) break;
    pos = at + 1;
  }
  return out;
}

// The texts between matches of sep; with no match the whole text is the only piece.
std::vector<std::string> SplitAt(std::string_view s, const Pattern& sep) {
  std::vector<std::string> out;
  std::size_t copied = 0;
  sep.ForEach(s, [&](const Match& m) {
    out.emplace_back(s.substr(copied, m.begin() - copied));
    copied = m.end();
  });
  out.emplace_back(s.substr(copied));
  return out;
}

std::vector<std::string> TrimmedNonEmpty(const std::vector<std::string>& parts) {
  std::vector<std::string> out;
  for (const auto& p : parts) {
    std::string t = text::Trim(p);
    if (!t.empty()) out.push_back(std::move(t));
  }
  return out;
}

// RawMap keys are upper-cased labels, so callers pass upper case. nullptr tells an absent row
// apart from an empty one.
const std::string* Value(const ParsedCbtTable& t, const std::string& label) {
  auto it = t.RawMap.find(label);
  return it == t.RawMap.end() ? nullptr : &it->second;
}
std::string ValueOr(const ParsedCbtTable& t, const std::string& label) {
  const std::string* v = Value(t, label);
  return v ? *v : std::string();
}

// Both texts go through importing::CleanText, which refuses an over-long text by throwing, and
// ImportCbtTables reports that per table; the score is always 0.
NewOption Option(std::string_view text, std::string_view pair, bool correct) {
  return NewOption{importing::CleanText(text), importing::CleanText(pair), correct, 0};
}

// B, Y and BENAR in any case make BENAR right; any other key, an empty one included, makes SALAH
// right without a warning.
void TrueFalse(const std::string& key, std::vector<NewOption>& out) {
  const std::string k = Upper(key);
  const bool is_true = k == "B" || k == "Y" || k == "BENAR";
  out.push_back(Option("BENAR", "", is_true));
  out.push_back(Option("SALAH", "", !is_true));
}

// A key cell as plain upper-case words: tags removed, blanks made one.
std::string KeyWords(std::string_view key) {
  std::string out;
  for (const std::string& w : TrimmedNonEmpty(SplitAt(Upper(stripTagsExcept(key, "")), kBlankOrComma))) {
    out += (out.empty() ? "" : " ") + w;
  }
  return out;
}

// The key read as written: TIDAK SETUJU (TS, TIDAK, B) makes TIDAK SETUJU
// right, SETUJU (S, A) and a key the table does not give make SETUJU right;
// the teacher is told of a key that is missing or not read.
void AgreeDisagree(const std::string& key, std::vector<NewOption>& out, std::vector<std::string>& warnings) {
  const std::string k = KeyWords(key);
  const bool disagree = k == "TIDAK SETUJU" || k == "TS" || k == "TIDAK" || k == "B" || k == "DISAGREE";
  const bool agree = k == "SETUJU" || k == "S" || k == "A" || k == "AGREE";
  if (!agree && !disagree) {
    warnings.push_back(k.empty() ? "tidak ada kunci (KJ), jadi SETUJU disimpan sebagai jawaban yang benar"
                                 : "kunci \"" + text::Trim(stripTagsExcept(key, "")) +
                                       "\" tidak dikenali, jadi SETUJU disimpan sebagai jawaban yang benar (tulis "
                                       "SETUJU atau TIDAK SETUJU)");
  }
  // SETUJU is right whenever the key is not a disagree word, which covers the empty and unread
  // keys warned of above.
  out.push_back(Option("SETUJU", "", !disagree));
  out.push_back(Option("TIDAK SETUJU", "", disagree));
}

// Tells of key letters that name no option of the table (none right then, or fewer than meant).
void CheckKeyLetters(const std::vector<std::string>& keys, const ParsedCbtTable& t,
                     std::vector<std::string>& warnings) {
  // present lists the non-blank rows A-F only for the message. A key counts as missing when its
  // upper-cased row is absent or blank, and it is named as written.
  std::string missing, present;
  for (const char* letter : {"A", "B", "C", "D", "E", "F"}) {
    const std::string* v = Value(t, letter);
    if (v != nullptr && !Blank(*v)) present += (present.empty() ? "" : ", ") + std::string(letter);
  }
  for (const auto& k : keys) {
    const std::string* v = Value(t, Upper(k));
    if (v == nullptr || Blank(*v)) missing += (missing.empty() ? "" : ", ") + k;
  }
  if (keys.empty()) {
    warnings.push_back("tidak ada kunci (KJ), jadi tidak ada pilihan yang ditandai benar");
  } else if (!missing.empty()) {
    warnings.push_back("kunci " + missing + " tidak ada di pilihan " + (present.empty() ? "-" : present) +
                       ", jadi tidak ditandai benar");
  }
}

bool Contains(const std::vector<std::string>& list, const std::string& x) {
  return std::find(list.begin(), list.end(), x) != list.end();
}

// The options of a choice question from rows A..F, right as the key's
// letters say. The right option marked in a teacher's copy (bold, underline,
// highlight, colour, a tick) loses the mark, so that students cannot see it;
// without a key the marked option is the key. A key cell wins over a mark.
void ChoiceOptions(const ParsedCbtTable& t, std::vector<std::string> keys, bool several, TableQuestion& tq) {
  std::map<std::string, std::string> texts;
  for (const char* letter : {"A", "B", "C", "D", "E", "F"}) {
    const std::string* v = Value(t, letter);
    if (v != nullptr && !Blank(*v)) texts[letter] = *v;
  }
  const auto mark = TakeOptionMark(texts, keys, several);
  // A mark supplies the key only when the table gives none; its letters then come from the options
  // themselves, so they are not checked.
  const bool made_key = mark && keys.empty();
  if (made_key) {
    keys = mark->letters;
  } else {
    CheckKeyLetters(keys, t, tq.warnings);
  }
  if (mark) tq.warnings.push_back(OptionMarkWarning(*mark, made_key));
  // texts is ordered by letter, so options are stored A to F whatever the row order; rows with
  // blank text were never added.
  for (const auto& [letter, html] : texts) tq.options.push_back(Option(html, "", Contains(keys, letter)));
}

}  // namespace

// Needs a table and one of the label texts as a whole element text, compared in upper case.
// ">Tipe<" counts and "Tipe soal" does not, while ">TS </" allows one blank after TS.
bool IsCbtTableDocument(std::string_view document) {
  if (document.find("<w:tbl") == std::string_view::npos) return false;
  const std::string upper = Upper(document);
  for (const char* label : {">TIPE<", ">TEKS<", ">TS<", ">TS </"}) {
    if (upper.find(label) != std::string::npos) return true;
  }
  return false;
}

// Rows without cells are skipped, and a one-cell row gets empty content. A repeated label replaces
// the earlier one in RawMap, while Rows keeps both. The first cell is reduced to plain text; the
// second stays the HTML that cleanXmlToHtml makes with the image map and numbering.
std::vector<ParsedCbtTable> extractTablesFromXML(std::string_view document, const ImageMap& images,
                                                 WordNumberingEngine* numbering) {
  std::vector<ParsedCbtTable> out;
  for (std::string_view tbl : getTopLevelElements(document, "tbl")) {
    ParsedCbtTable t;
    for (std::string_view tr : getTopLevelElements(tbl, "tr")) {
      const auto cells = getTopLevelElements(tr, "tc");
      if (cells.empty()) continue;
      ParsedTableCell row;
      row.Label = text::Trim(stripTagsExcept(cleanXmlToHtml(cells[0], &images, numbering), ""));
      if (cells.size() > 1) row.Content = cleanXmlToHtml(cells[1], &images, numbering);
      t.RawMap[Upper(row.Label)] = row.Content;
      t.Rows.push_back(std::move(row));
    }
    if (t.Rows.empty()) continue;
    // TS as the first label wins; otherwise any TIPE or TEKS row marks a zen table. A table with
    // neither is dropped.
    if (Upper(t.Rows[0].Label) == "TS") {
      t.Format = "exo";
    } else {
      for (const auto& r : t.Rows) {
        const std::string l = Upper(r.Label);
        if (l == "TIPE" || l == "TEKS") t.Format = "zen";
      }
    }
    if (!t.Format.empty()) out.push_back(std::move(t));
  }
  return out;
}

// Splits a pool of matching answers at the first kind of separator present, in this order: |, ;, a
// line break (br and the end of p, div or li count as one), a comma followed by blanks, and then a
// bare comma.
std::vector<std::string> parseCbtMatchingChoices(std::string_view cell_html, const std::set<std::string>& used) {
  std::string s(cell_html);
  for (const char* br : {"<br>", "<br/>", "<br />", "</p>", "</div>", "</li>"}) s = ReplaceAllText(s, br, "\n");
  s = text::Trim(stripTagsExcept(s, ""));
  if (s.empty()) return {};
  if (s.find('|') != std::string::npos) return TrimmedNonEmpty(SplitAt(s, '|'));
  if (s.find(';') != std::string::npos) return TrimmedNonEmpty(SplitAt(s, ';'));
  if (s.find('\n') != std::string::npos) return TrimmedNonEmpty(SplitAt(s, '\n'));
  if (kCommaBlank.Contains(s)) return TrimmedNonEmpty(SplitAt(s, kCommaBlank));
  std::vector<std::string> pieces = TrimmedNonEmpty(SplitAt(s, ','));
  // A bare-comma split stands when any of its pieces is itself an answer already used.
  for (const auto& p : pieces) {
    if (used.count(p)) return pieces;
  }
  if (pieces.size() >= 2) {
    // Decimal numbers written with a comma: "1,5,2,5" is 1,5 and 2,5 when 1,5 is an answer.
    bool decimals = false;
    // Pairs are tried from the start only. With used {"1,5"}, "1,5,2,5" gives the pieces 1, 5, 2,
    // 5; the first pair 1,5 is used, so the result is 1,5 and 2,5. An odd last piece stays alone.
    for (std::size_t i = 0; i + 1 < pieces.size(); i += 2)
      decimals = decimals || used.count(pieces[i] + "," + pieces[i + 1]);
    if (decimals) {
      std::vector<std::string> joined;
      for (std::size_t i = 0; i < pieces.size(); i += 2) {
        joined.push_back(i + 1 < pieces.size() ? pieces[i] + "," + pieces[i + 1] : pieces[i]);
      }
      return TrimmedNonEmpty(joined);
    }
  }
  return pieces;
}

// The question text is the first numbered row's content, or else the content of the row after ABS.
// TS picks the type and KJ holds the key. A code not listed below leaves a multiple-choice
// question with no options, weight 1 and difficulty sedang.
TableQuestion importExoTable(std::uint64_t bank_id, const ParsedCbtTable& t) {
  TableQuestion tq;
  auto& q = tq.question;
  q.bank_id = bank_id;
  const std::string code = Upper(text::Trim(ValueOr(t, "TS")));
  q.chapter = text::Trim(ValueOr(t, "KD"));
  const std::string key = text::Trim(ValueOr(t, "KJ"));
  // Rows with these labels are never read as sorting items or as matching answers.
  auto special = [](const std::string& label) {
    const std::string l = Upper(label);
    return l == "TS" || l == "KD" || l == "KJ" || l == "ABS" || kNumberLabel.Contains(l);
  };

  std::string content;
  bool numbered = false;
  for (const auto& r : t.Rows) {
    if (kNumberLabel.Contains(r.Label)) {
      content = r.Content;
      numbered = true;
      break;
    }
  }
  // A numbered row with empty content also falls back to ABS; with neither, the content is empty.
  if (!numbered || content.empty()) {
    content.clear();
    for (std::size_t i = 0; i < t.Rows.size(); ++i) {
      if (Upper(t.Rows[i].Label) == "ABS") {
        if (i + 1 < t.Rows.size()) content = t.Rows[i + 1].Content;
        break;
      }
    }
  }
  q.content = importing::CleanText(content);
  q.weight = 1;
  q.difficulty = "sedang";
  q.type = "multiple_choice";
  auto& opts = tq.options;

  if (code == "PG") {
    // The whole key cell is one key: "a" gives A, and several words stay one key joined by a
    // blank.
    ChoiceOptions(t, TrimmedNonEmpty({KeyWords(key)}), false, tq);
  } else if (code == "PGX") {
    q.type = "complex_multiple_choice";
    // The key is split at commas only, so "a, c" gives A and C.
    ChoiceOptions(t, TrimmedNonEmpty(SplitAt(Upper(key), ',')), true, tq);
  } else if (code == "BNR") {
    q.type = "true_false";
    TrueFalse(key, opts);
  } else if (code == "STJ") {
    q.type = "agree_disagree";
    AgreeDisagree(key, opts, tq.warnings);
  } else if (code == "URT") {
    q.type = "sorting";
    for (const auto& r : t.Rows) {
      // Every other non-blank row, in table order, is an item and is marked correct.
      if (!special(r.Label) && !Blank(r.Content)) opts.push_back(Option(text::Trim(r.Content), "", true));
    }
  } else if (code == "JD" || code == "JDX") {
    q.type = "matching";
    // Pairs of row labels in the key ("A1-A2, B1-B2"), in the key's order; a
    // later pair with the same left label replaces the earlier one.
    std::vector<std::pair<std::string, std::string>> pairs;
    // A piece needs exactly one '-': "A1-A2" pairs rows A1 and A2, while "A1" or "A-1-2" is
    // skipped.
    for (const auto& piece : SplitAt(key, ',')) {
      const auto parts = SplitAt(piece, '-');
      if (parts.size() != 2) continue;
      const std::string left = Upper(text::Trim(parts[0])), right = Upper(text::Trim(parts[1]));
      auto same = std::find_if(pairs.begin(), pairs.end(), [&](const auto& p) { return p.first == left; });
      if (same != pairs.end()) {
        same->second = right;
      } else {
        pairs.emplace_back(left, right);
      }
    }
    std::set<std::string> used;
    for (const auto& [left, right] : pairs) {
      const std::string* l = Value(t, left);
      const std::string* r = Value(t, right);
      // A pair whose row is missing or empty is dropped, and its labels stay free to become
      // distractors.
      if (l == nullptr || r == nullptr || l->empty() || r->empty()) continue;
      opts.push_back(Option(*l, *r, true));
      used.insert(left);
      used.insert(right);
    }
    // Rows outside the kept pairs become answers with no left side, stored as not correct.
    for (const auto& r : t.Rows) {
      const std::string l = Upper(r.Label);
      if (special(r.Label) || used.count(l) || Blank(r.Content)) continue;
      opts.push_back(Option("", text::Trim(r.Content), false));
    }
  } else if (code == "ESY") {
    q.type = "essay";
    q.weight = 5;
  } else if (code == "SKT") {
    // The key is split at each comma and each piece trimmed, so "4, empat" gives ["4","empat"].
    q.type = "short_answer";
    std::vector<std::string> keys;
    for (const auto& p : SplitAt(key, ',')) keys.push_back(text::Trim(p));
    q.answer_key = JsonList(keys);
  }
  return tq;
}

// The lower-cased TIPE cell picks the type from the aliases below, while TEKS, PEMBAHASAN, BAB,
// MATERI and TINGKAT_KESULITAN fill the question. An unknown TIPE leaves a multiple-choice
// question with no options.
TableQuestion importZenTable(std::uint64_t bank_id, const ParsedCbtTable& t) {
  TableQuestion tq;
  auto& q = tq.question;
  q.bank_id = bank_id;
  const std::string word = Lower(text::Trim(ValueOr(t, "TIPE")));
  q.content = importing::CleanText(ValueOr(t, "TEKS"));
  const std::string key = text::Trim(ValueOr(t, "KJ"));
  q.explanation = importing::CleanText(ValueOr(t, "PEMBAHASAN"));
  q.chapter = ValueOr(t, "BAB");
  q.material = ValueOr(t, "MATERI");
  q.difficulty = Lower(text::Trim(ValueOr(t, "TINGKAT_KESULITAN")));
  if (q.difficulty.empty()) q.difficulty = "sedang";
  q.weight = 1;
  {
    // A decimal number with a decimal point; "2,5" or -1 read as 1.
    const std::string w = text::Trim(ValueOr(t, "BOBOT"));
    // strtod must consume the whole cell and give more than 0. "2.5" gives 2.5, while "2,5" stops
    // at the comma and "-1" is not positive, so both keep 1.
    char* end = nullptr;
    const double v = w.empty() ? 0 : std::strtod(w.c_str(), &end);
    if (!w.empty() && end == w.c_str() + w.size() && v > 0) q.weight = v;
  }
  auto reserved = [](const std::string& label) {
    static const std::set<std::string> kReserved = {
        "TIPE", "BAB", "KJ", "PARSIAL", "TEKS", "PEMBAHASAN", "MATERI", "TINGKAT_KESULITAN", "BOBOT"};
    return kReserved.count(Upper(label)) > 0;
  };
  auto is = [&](std::initializer_list<const char*> words) {
    for (const char* w : words) {
      if (word == w) return true;
    }
    return false;
  };
  auto& opts = tq.options;
  q.type = "multiple_choice";

  if (is({"pg", "pilihan ganda", "pilihan_ganda"})) {
    ChoiceOptions(t, TrimmedNonEmpty({KeyWords(key)}), false, tq);
  } else if (is({"pgk", "kompleks", "pg kompleks", "pg_kompleks"})) {
    q.type = "complex_multiple_choice";
    ChoiceOptions(t, TrimmedNonEmpty(SplitAt(Upper(key), kBlankOrComma)), true, tq);
  } else if (is({"matriks"})) {
    q.type = "complex_multiple_choice";
    // Statements run from P1 to P20, each right when its KJn cell is Benar, Y or True in any case.
    // Blank Pn rows are skipped, and rows past P20 are not read.
    for (int n = 1; n <= 20; ++n) {
      const std::string* p = Value(t, "P" + std::to_string(n));
      if (p == nullptr || Blank(*p)) continue;
      const std::string* k = Value(t, "KJ" + std::to_string(n));
      const bool correct = k != nullptr && (text::EqualsAsciiFold(*k, "Benar") || text::EqualsAsciiFold(*k, "Y") ||
                                            text::EqualsAsciiFold(*k, "True"));
      opts.push_back(Option(*p, "", correct));
    }
  } else if (is({"bs", "tf", "b-s", "benar salah", "benar/salah", "benar_salah"})) {
    q.type = "true_false";
    TrueFalse(key, opts);
  } else if (is({"stj", "setuju", "agree_disagree"})) {
    q.type = "agree_disagree";
    AgreeDisagree(key, opts, tq.warnings);
  } else if (is({"urt", "urutan", "sorting", "mengurutkan"})) {
    q.type = "sorting";
    for (const auto& r : t.Rows) {
      if (!reserved(r.Label) && !Blank(r.Content)) opts.push_back(Option(text::Trim(r.Content), "", true));
    }
  } else if (is({"jdh", "jdx", "jodoh", "matching", "menjodohkan"})) {
    q.type = "matching";
    std::set<std::string> used_labels;
    // Without '-' in the key, Pn is the left side and KJn its answer. Each answer goes into used
    // both with tags stripped and as written, so the PILIHAN pool can skip it in either form.
    if (key.find('-') == std::string::npos) {
      std::set<std::string> used;
      for (int n = 1; n <= 20; ++n) {
        const std::string* p = Value(t, "P" + std::to_string(n));
        if (p == nullptr || Blank(*p)) continue;
        const std::string right = ValueOr(t, "KJ" + std::to_string(n));
        used.insert(text::Trim(stripTagsExcept(right, "")));
        used.insert(text::Trim(right));
        opts.push_back(Option(*p, right, true));
      }
      if (const std::string* pool = Value(t, "PILIHAN"); pool != nullptr && !Blank(*pool)) {
        for (const auto& choice : parseCbtMatchingChoices(*pool, used)) {
          const std::string c = text::Trim(choice);
          // Pool entries already given as an answer are not repeated as distractors.
          if (!c.empty() && !used.count(c)) opts.push_back(Option("", c, false));
        }
      }
    } else {
      // With '-', the key lists label pairs split at blanks, commas or semicolons, such as "P1-Q1;
      // P2-Q2". A pair with content on only one side is kept, with the other side empty.
      for (const auto& piece : SplitAt(key, kBlankCommaSemicolon)) {
        const auto parts = SplitAt(piece, '-');
        if (parts.size() != 2) continue;
        const std::string left = Upper(text::Trim(parts[0])), right = Upper(text::Trim(parts[1]));
        const std::string* l = Value(t, left);
        const std::string* r = Value(t, right);
        if ((l == nullptr || l->empty()) && (r == nullptr || r->empty())) continue;
        opts.push_back(Option(l ? *l : "", r ? *r : "", true));
        used_labels.insert(left);
        used_labels.insert(right);
      }
      // Non-reserved rows outside the pairs become distractors.
      for (const auto& r : t.Rows) {
        if (reserved(r.Label) || used_labels.count(Upper(r.Label)) || Blank(r.Content)) continue;
        opts.push_back(Option("", text::Trim(r.Content), false));
      }
    }
  } else if (is({"isian", "short", "short_answer", "isian singkat", "isian_singkat"})) {
    q.type = "short_answer";
    // An empty key is an empty list: every reader of the column expects a list.
    q.answer_key = JsonList(TrimmedNonEmpty(SplitAt(key, '|')));
  } else if (is({"essay", "uraian"})) {
    q.type = "essay";
    // Only a weight of 1 becomes 5, whether BOBOT was absent or written as 1.
    if (q.weight == 1) q.weight = 5;
  }
  return tq;
}

// Tables are saved one by one. A table that throws while it is read or saved is named as "Tabel
// #n", and the next one is tried. Warnings carry the table's 1-based index among the recognised
// tables.
CbtImportResult ImportCbtTables(database::DB& db, std::uint64_t bank_id, std::string_view document,
                                const ImageMap& images, WordNumberingEngine* numbering, const model::Clock& clock) {
  CbtImportResult result;
  const auto tables = extractTablesFromXML(document, images, numbering);
  if (tables.empty()) {
    result.error = "tidak ditemukan tabel soal yang valid";
    return result;
  }
  std::vector<std::string> errors;
  for (std::size_t i = 0; i < tables.size(); ++i) {
    try {
      // Cleaning refuses a text past its bounds: the table is named like a failed save.
      const TableQuestion tq =
          tables[i].Format == "exo" ? importExoTable(bank_id, tables[i]) : importZenTable(bank_id, tables[i]);
      // The question with its options in one statement: a failing table leaves nothing.
      db.Run([&](pqxx::nontransaction& n) {
        repository::word::InsertQuestionWithOptions(n, tq.question, tq.options, clock());
      });
      ++result.saved;
      for (const auto& w : tq.warnings) result.warnings.push_back({static_cast<int>(i + 1), w});
    } catch (const std::exception& e) {
      errors.push_back("Tabel #" + std::to_string(i + 1) + ": " + response::ErrorText(e));
    }
  }
  // When anything was saved, the result carries no error, and the messages of failed tables are
  // not passed on.
  if (result.saved > 0) {
    try {
      // The bank total grows by the number saved, in one more statement.
      db.Run([&](pqxx::nontransaction& n) { repository::bank::AddTotalQuestions(n, bank_id, result.saved); });
    } catch (const std::exception&) {
      // The counter is a convenience; the questions stand.
    }
    return result;
  }
  // Reached only when every table failed, so errors is not empty; its entries are joined with ";
  // ".
  std::string joined;
  for (const auto& e : errors) joined += (joined.empty() ? "" : "; ") + e;
  result.error = "gagal mengimpor: " + joined;
  return result;
}

}  // namespace word
