// The label-table and TCExam readers on tables and paragraphs in memory (the
// documents themselves go through the import route in the integration tests).

#include <gtest/gtest.h>

#include "internal/service/word/label_tables.h"
#include "internal/service/word/tcexam.h"

namespace {

using namespace word;

// Rows keep each label as written, in order, while RawMap keys the content by the label in upper
// case, so a lower-case "abs" row is found as "ABS". A repeated label adds a second row but
// replaces the map entry.
ParsedCbtTable Table(const std::string& format, const std::vector<std::pair<std::string, std::string>>& rows) {
  ParsedCbtTable t;
  t.Format = format;
  for (const auto& [label, content] : rows) {
    t.Rows.push_back({label, content});
    std::string upper = label;
    // The cast through unsigned char keeps std::toupper defined for bytes above 127, such as those
    // of UTF-8 text.
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    t.RawMap[upper] = content;
  }
  return t;
}

// Each option is flattened to one string, "text", then " = pair" for matching, then " *" when
// correct, so one vector comparison checks text, pairing and correctness together.
std::vector<std::string> Options(const TableQuestion& q) {
  std::vector<std::string> out;
  for (const auto& o : q.options) {
    out.push_back(o.text + (o.pair.empty() ? "" : " = " + o.pair) + (o.correct ? " *" : ""));
  }
  return out;
}

// The first row is the type code. Codes are read in any case ("pg" and "PG"). A key of "A." marks
// nothing, and a blank option D is dropped. The sorting rows X1..X3 are trimmed, with the empty X3
// left out and the rest all correct. In the matching case a C2 without a C1 becomes an unpaired "
// = London", and the stray "x" in the key is ignored. A type code wrapped in markup still gives
// multiple_choice but with no options.
TEST(LabelTables, ExoCodes) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> rows;
    const char* type;
    std::vector<std::string> options;
    // For choice types the key stays "[]". A short-answer key is split at commas into a JSON list,
    // so an empty key here gives [""] where the other layout gives [].
    const char* answer_key;
    double weight;
  } cases[] = {
      {{{"TS", "pg"}, {"KD", "3.1"}, {"1", "Soal"}, {"A", "satu"}, {"B", "dua"}, {"KJ", "b"}},
       "multiple_choice",
       {"satu", "dua *"},
       "[]",
       1},
      {{{"TS", "PG"}, {"1", "Soal"}, {"A", "satu"}, {"B", "dua"}, {"KJ", "A."}},
       "multiple_choice",
       {"satu", "dua"},
       "[]",
       1},
      {{{"TS", "PGX"}, {"1", "Soal"}, {"A", "a"}, {"B", "b"}, {"C", "c"}, {"D", " "}, {"KJ", "a, c"}},
       "complex_multiple_choice",
       {"a *", "b", "c *"},
       "[]",
       1},
      {{{"TS", "BNR"}, {"1", "Soal"}, {"KJ", "Y"}}, "true_false", {"BENAR *", "SALAH"}, "[]", 1},
      {{{"TS", "STJ"}, {"1", "Soal"}, {"KJ", "x"}}, "agree_disagree", {"SETUJU *", "TIDAK SETUJU"}, "[]", 1},
      {{{"TS", "URT"}, {"1", "Urutkan"}, {"KJ", ""}, {"X1", " pertama "}, {"X2", "kedua"}, {"X3", ""}},
       "sorting",
       {"pertama *", "kedua *"},
       "[]",
       1},
      {{{"TS", "JDX"},
        {"1", "Pasangkan"},
        {"A1", "Indonesia"},
        {"A2", "Jakarta"},
        {"B1", "Jepang"},
        {"B2", "Tokyo"},
        {"C2", "London"},
        {"KJ", "a1-a2, B1-B2, x"}},
       "matching",
       {"Indonesia = Jakarta *", "Jepang = Tokyo *", " = London"},
       "[]",
       1},
      {{{"TS", "ESY"}, {"1", "Jelaskan"}}, "essay", {}, "[]", 5},
      {{{"TS", "SKT"}, {"1", "Sebutkan"}, {"KJ", "x, y"}}, "short_answer", {}, "[\"x\",\"y\"]", 1},
      {{{"TS", "SKT"}, {"1", "Sebutkan"}, {"KJ", ""}}, "short_answer", {}, "[\"\"]", 1},
      {{{"TS", "<b>PG</b>"}, {"1", "Soal"}, {"A", "a"}}, "multiple_choice", {}, "[]", 1},
  };
  // The type code in the first row labels each failure.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rows[0].second);
    const TableQuestion q = importExoTable(7, Table("exo", c.rows));
    EXPECT_EQ(q.question.type, c.type);
    EXPECT_EQ(Options(q), c.options);
    EXPECT_EQ(q.question.answer_key, c.answer_key);
    EXPECT_EQ(q.question.weight, c.weight);
    // The bank id passed to the importer is copied to the question unchanged.
    EXPECT_EQ(q.question.bank_id, 7u);
  }
  // The question text: a numbered row, else the row after ABS, else nothing.
  EXPECT_EQ(importExoTable(1, Table("exo", {{"TS", "PG"}, {"KD", " 3.1 "}, {"12)", "Soal <b>dua belas</b>"}}))
                .question.content,
            "Soal <b>dua belas</b>");
  // The KD value is trimmed before it becomes the chapter.
  EXPECT_EQ(importExoTable(1, Table("exo", {{"TS", "PG"}, {"KD", " 3.1 "}})).question.chapter, "3.1");
  // The label "abs" is written in lower case and is still found, because the helper keys RawMap in
  // upper case.
  EXPECT_EQ(importExoTable(1, Table("exo", {{"TS", "PG"}, {"abs", "x"}, {"Q", "Soal sesudah ABS"}})).question.content,
            "Soal sesudah ABS");
  EXPECT_EQ(importExoTable(1, Table("exo", {{"TS", "PG"}, {"Q", "tanpa"}})).question.content, "");
}

// Keys read as written: an agree/disagree key names the right answer word,
// and a key that names no option (or cannot be read) is told.
TEST(LabelTables, KeysReadAsWrittenAndToldWhenNot) {
  // Keys are matched after markup is stripped and spaces are folded, so "TIDAK  SETUJU", "ts" and
  // a bold "b" all name an option. A key cell beats any mark on an option, and the option's bold
  // is then kept. Without a key, a bold, underlined or ticked option becomes the key and loses the
  // mark. A complex key with one letter too many marks the letters that exist and warns about the
  // rest.
  struct Case {
    const char* name;
    const char* format;
    std::vector<std::pair<std::string, std::string>> rows;
    std::vector<std::string> options;
    std::vector<std::string> warnings;
  } cases[] = {
      {"exo agree/disagree, TIDAK SETUJU",
       "exo",
       {{"TS", "STJ"}, {"1", "Soal"}, {"KJ", "TIDAK  SETUJU"}},
       {"SETUJU", "TIDAK SETUJU *"},
       {}},
      {"zen agree/disagree, TS",
       "zen",
       {{"TIPE", "setuju"}, {"TEKS", "Soal"}, {"KJ", "ts"}},
       {"SETUJU", "TIDAK SETUJU *"},
       {}},
      {"exo agree/disagree, Setuju",
       "exo",
       {{"TS", "STJ"}, {"1", "Soal"}, {"KJ", "<b>Setuju</b>"}},
       {"SETUJU *", "TIDAK SETUJU"},
       {}},
      {"agree/disagree, a key not read",
       "exo",
       {{"TS", "STJ"}, {"1", "Soal"}, {"KJ", "mungkin"}},
       {"SETUJU *", "TIDAK SETUJU"},
       {"kunci \"mungkin\" tidak dikenali, jadi SETUJU disimpan sebagai jawaban yang benar (tulis SETUJU atau TIDAK "
        "SETUJU)"}},
      {"agree/disagree without a key",
       "zen",
       {{"TIPE", "stj"}, {"TEKS", "Soal"}},
       {"SETUJU *", "TIDAK SETUJU"},
       {"tidak ada kunci (KJ), jadi SETUJU disimpan sebagai jawaban yang benar"}},
      {"a choice key naming no option",
       "exo",
       {{"TS", "PG"}, {"1", "Soal"}, {"A", "satu"}, {"B", "dua"}, {"KJ", "E"}},
       {"satu", "dua"},
       {"kunci E tidak ada di pilihan A, B, jadi tidak ditandai benar"}},
      {"a bold choice key",
       "zen",
       {{"TIPE", "pg"}, {"TEKS", "Soal"}, {"A", "satu"}, {"B", "dua"}, {"KJ", "<b>b</b>"}},
       {"satu", "dua *"},
       {}},
      {"the right option bold under a key",
       "zen",
       {{"TIPE", "pg"}, {"TEKS", "Soal"}, {"A", "satu"}, {"B", "<b>dua</b>"}, {"C", "tiga"}, {"KJ", "B"}},
       {"satu", "dua *", "tiga"},
       {"pilihan B ditandai (huruf tebal) sama dengan kuncinya; tanda itu dihapus dari teks pilihan agar tidak "
        "terlihat siswa"}},
      {"the right option underlined without a key",
       "exo",
       {{"TS", "PG"}, {"1", "Soal"}, {"A", "satu"}, {"B", "dua"}, {"C", "<u>tiga</u>"}},
       {"satu", "dua", "tiga *"},
       {"tidak ada baris Kunci; pilihan C yang ditandai (garis bawah) dipakai sebagai kunci, dan tanda itu dihapus "
        "dari teks pilihan agar tidak terlihat siswa. Periksa kuncinya"}},
      {"two options with a tick, a complex choice without a key",
       "exo",
       {{"TS", "PGX"}, {"1", "Soal"}, {"A", "satu \xE2\x9C\x93"}, {"B", "dua"}, {"C", "tiga \xE2\x9C\x93"}},
       {"satu *", "dua", "tiga *"},
       {"tidak ada baris Kunci; pilihan A, C yang ditandai (tanda centang) dipakai sebagai kunci, dan tanda itu "
        "dihapus dari teks pilihan agar tidak terlihat siswa. Periksa kuncinya"}},
      {"a key cell wins over a bold option",
       "zen",
       {{"TIPE", "pg"}, {"TEKS", "Soal"}, {"A", "satu"}, {"B", "<b>dua</b>"}, {"KJ", "A"}},
       {"satu *", "<b>dua</b>"},
       {}},
      {"a complex choice key with one letter too many",
       "zen",
       {{"TIPE", "pgk"}, {"TEKS", "Soal"}, {"A", "satu"}, {"B", "dua"}, {"KJ", "a, f"}},
       {"satu *", "dua"},
       {"kunci F tidak ada di pilihan A, B, jadi tidak ditandai benar"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ParsedCbtTable t = Table(c.format, c.rows);
    // The format string picks the importer: "exo" goes to importExoTable and any other value to
    // importZenTable.
    const TableQuestion q = std::string(c.format) == "exo" ? importExoTable(1, t) : importZenTable(1, t);
    EXPECT_EQ(Options(q), c.options);
    // The warnings are compared whole and in order, so their wording is part of what is tested.
    EXPECT_EQ(q.warnings, c.warnings);
  }
}

TEST(LabelTables, ZenTypesWeightsAndPools) {
  auto zen = [](std::vector<std::pair<std::string, std::string>> rows) {
    return importZenTable(3, Table("zen", rows));
  };
  // Weights: 1 on an essay is 5, 3 stays 3; a decimal comma or a negative weight read as 1.
  EXPECT_EQ(zen({{"TIPE", "Essay"}, {"TEKS", "x"}, {"BOBOT", "1"}}).question.weight, 5);
  // An essay written as "uraian" with no BOBOT row also gets weight 5.
  EXPECT_EQ(zen({{"TIPE", "uraian"}, {"TEKS", "x"}}).question.weight, 5);
  EXPECT_EQ(zen({{"TIPE", "essay"}, {"TEKS", "x"}, {"BOBOT", "3"}}).question.weight, 3);
  // The comma case is read as 1, while 2.5 with a point is kept exactly.
  EXPECT_EQ(zen({{"TIPE", "pg"}, {"TEKS", "x"}, {"BOBOT", "2,5"}}).question.weight, 1);
  EXPECT_EQ(zen({{"TIPE", "pg"}, {"TEKS", "x"}, {"BOBOT", "-1"}}).question.weight, 1);
  EXPECT_EQ(zen({{"TIPE", "pg"}, {"TEKS", "x"}, {"BOBOT", "2.5"}}).question.weight, 2.5);
  // Short answers: "a|b|" is two answers; an empty key is an empty list.
  EXPECT_EQ(zen({{"TIPE", "isian"}, {"TEKS", "x"}, {"KJ", "a|b|"}}).question.answer_key, "[\"a\",\"b\"]");
  EXPECT_EQ(zen({{"TIPE", "isian singkat"}, {"TEKS", "x"}, {"KJ", ""}}).question.answer_key, "[]");
  // true_false is no type word of this layout.
  const auto tf = zen({{"TIPE", "true_false"}, {"TEKS", "x"}, {"A", "a"}});
  EXPECT_EQ(tf.question.type, "multiple_choice");
  EXPECT_TRUE(tf.options.empty());
  EXPECT_EQ(Options(zen({{"TIPE", "b-s"}, {"TEKS", "x"}, {"KJ", "benar"}})),
            (std::vector<std::string>{"BENAR *", "SALAH"}));
  // A complex-choice key may separate its letters with spaces alone.
  EXPECT_EQ(Options(zen({{"TIPE", "PG Kompleks"}, {"TEKS", "x"}, {"A", "a"}, {"B", "b"}, {"C", "c"}, {"KJ", "a c"}})),
            (std::vector<std::string>{"a *", "b", "c *"}));
  // Matrix statements are ordered by the number in their label, not by row order, and each KJn of
  // Benar marks statement n correct.
  EXPECT_EQ(
      Options(
          zen({{"TIPE", "matriks"}, {"TEKS", "x"}, {"P2", "dua"}, {"P1", "satu"}, {"KJ1", "Benar"}, {"KJ2", "Salah"}})),
      (std::vector<std::string>{"satu *", "dua"}));
  // Numbered rows of an ordering question are read in order, each marked correct, and BOBOT does
  // not make them options.
  EXPECT_EQ(Options(zen({{"TIPE", "urutan"}, {"TEKS", "x"}, {"BOBOT", "2"}, {"1", "a"}, {"2", "b"}})),
            (std::vector<std::string>{"a *", "b *"}));
  const auto meta = zen({{"TIPE", "pg"},
                         {"TEKS", "x"},
                         {"PEMBAHASAN", "karena"},
                         {"BAB", "Bab 1"},
                         {"MATERI", "Gaya"},
                         {"TINGKAT_KESULITAN", " Sulit "}});
  EXPECT_EQ(meta.question.explanation, "karena");
  EXPECT_EQ(meta.question.chapter, "Bab 1");
  EXPECT_EQ(meta.question.material, "Gaya");
  // Difficulty is trimmed and lower-cased, so " Sulit " becomes "sulit".
  EXPECT_EQ(meta.question.difficulty, "sulit");

  // Matching by numbered rows with a pool of answers, three ways of writing it.
  for (const char* pool : {"Tokyo|London|Roma", "Tokyo; London; Roma", "Tokyo<br>London<br>Roma"}) {
    // Pool entries that no pair uses become unpaired distractors after the pairs, and Tokyo
    // appears once even though it is both a key and a pool entry.
    EXPECT_EQ(
        Options(zen({{"TIPE", "menjodohkan"}, {"TEKS", "x"}, {"P1", "Jepang"}, {"KJ1", "Tokyo"}, {"PILIHAN", pool}})),
        (std::vector<std::string>{"Jepang = Tokyo *", " = London", " = Roma"}))
        << pool;
  }
  // Matching by labels in the key.
  EXPECT_EQ(
      Options(
          zen({{"TIPE", "jodoh"}, {"TEKS", "x"}, {"L1", "Jepang"}, {"R1", "Tokyo"}, {"R2", "Paris"}, {"KJ", "L1-R1"}})),
      (std::vector<std::string>{"Jepang = Tokyo *", " = Paris"}));
}

// The second argument lists known answers. A comma followed by a space always separates entries.
// When a known answer holds a comma, bare commas are read as decimal commas. Otherwise every comma
// splits, so "1,5,2,5,3,5" with the known answer "2" gives 6 pieces.
TEST(LabelTables, AnswerPoolsWithDecimalCommas) {
  EXPECT_EQ(parseCbtMatchingChoices("1,5, 2,5, 3,5", {}), (std::vector<std::string>{"1,5", "2,5", "3,5"}));
  EXPECT_EQ(parseCbtMatchingChoices("1,5,2,5,3,5", {"1,5"}), (std::vector<std::string>{"1,5", "2,5", "3,5"}));
  EXPECT_EQ(parseCbtMatchingChoices("1,5,2,5,3,5", {"2"}).size(), 6u);
  // Paragraph tags also separate entries, and entries with no text left after the tags are removed
  // are dropped.
  EXPECT_EQ(parseCbtMatchingChoices("<p>a</p><p>b</p>", {}), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(parseCbtMatchingChoices(" <b></b> ", {}).empty());
}

TEST(LabelTables, RecognisesTheDocument) {
  // The label is matched case-insensitively and after trimming, and it must fill its w:t and
  // appear in a document containing w:tbl.
  EXPECT_TRUE(IsCbtTableDocument("<w:tbl><w:t>Tipe</w:t>"));
  EXPECT_TRUE(IsCbtTableDocument("<w:tbl><w:t>TS </w:t>"));
  EXPECT_FALSE(IsCbtTableDocument("<w:p><w:t>TIPE</w:t>"));         // no table
  EXPECT_FALSE(IsCbtTableDocument("<w:tbl><w:t>Tipe soal</w:t>"));  // not the label alone
}

TEST(TcExam, KeysAndMarkers) {
  struct Case {
    const char* raw;
    std::vector<std::string> keys;
  } cases[] = {{"B", {"B"}},
               {": b", {"B"}},
               {"A, B; d", {"A", "B", "D"}},
               {"AB", {"A", "B"}},
               {"OPSI-B", {"O", "P", "S", "I", "B"}},
               {"a a", {"A"}},
               {"", {}}};
  // Keys are upper-cased and every letter counts, even inside a word such as OPSI. Separators and
  // a leading colon are skipped, and a repeated letter is kept once.
  for (const auto& c : cases) EXPECT_EQ(parseAnswerKeys(c.raw), c.keys) << c.raw;
  // The prefix is found in the plain text and cut from the HTML up to where it ends. The closing
  // tag of the bold around it is left behind.
  EXPECT_EQ(stripTcPrefixFromHtml("&emsp;<b>Q:1)</b> Ibu kota?", "Q:1) Ibu kota?", "Q:1)"), "</b> Ibu kota?");
  // When the prefix does not occur, the HTML is returned unchanged.
  EXPECT_EQ(stripTcPrefixFromHtml("A:) satu", "A:) satu", "B:)"), "A:) satu");
  // A question marker alone is not enough. It must come with a RIGHT: line or a MODULE:= line, and
  // the spaced form "q : 2 )" is accepted.
  EXPECT_TRUE(IsTcExamDocument("<w:t>Q:1) soal</w:t><w:t>RIGHT: A</w:t>"));
  EXPECT_TRUE(IsTcExamDocument("<w:t>MODULE:=x</w:t><w:t>q : 2 )</w:t>"));
  EXPECT_FALSE(IsTcExamDocument("<w:t>Q:1) soal</w:t>"));
  // A document that also has a table with a TS label is not read as this format.
  EXPECT_FALSE(IsTcExamDocument("<w:tbl><w:t>TS</w:t><w:t>Q:1) RIGHT: A</w:t>"));
}

std::string Para(const std::string& text) {
  return "<w:p><w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r></w:p>";
}

TEST(TcExam, ParagraphStateMachine) {
  // Lines before the first Q:, such as MODULE and the general instructions, belong to no question.
  // A line after RIGHT: is still question text. The leading "1. " and the checkbox marker are
  // removed from the second question's text.
  const std::string doc = Para("MODULE:=IPA") + Para("Petunjuk umum") + Para("Q:1) Ibu kota Indonesia?") +
                          Para("A:) Bandung") + Para("B:) Jakarta") + Para("lanjutan B") + Para("A:) Bogor") +
                          Para("F:) bukan opsi") + Para("RIGHT: B") + Para("setelah kunci") +
                          Para("PEMBAHASAN: Jakarta ibu kota") + Para("baris kedua pembahasan") +
                          Para("PENJELASAN: tambahan") + Para("1. Q:0) [[TMF_CHECKBOX]] Pilih dua") + Para("A:) x") +
                          Para("B:) y") + Para("RIGHT: A") + Para("Q:3) Satu opsi") + Para("A:) Jawaban <b>satu</b>") +
                          Para("Q:4) Tanpa opsi") + "<w:tbl><w:tr><w:tc>" + Para("sel") + "</w:tc></w:tr></w:tbl>";
  // The whole document is parsed in one pass, and the table that closes it is attached to the last
  // question.
  const auto qs = parseTcExamXML(doc, {}, nullptr);
  ASSERT_EQ(qs.size(), 4u);
  EXPECT_EQ(qs[0].QuestionNumber, 1);
  EXPECT_EQ(qs[0].ContentLines, (std::vector<std::string>{"Ibu kota Indonesia?", "setelah kunci"}));
  EXPECT_EQ(qs[0].OptionOrder, (std::vector<std::string>{"A", "B"}));
  // A second A replaces the first and keeps its place; F is no option letter.
  EXPECT_EQ(qs[0].Options.at("A"), (std::vector<std::string>{"Bogor", "F:) bukan opsi"}));
  EXPECT_EQ(qs[0].Options.at("B"), (std::vector<std::string>{"Jakarta", "lanjutan B"}));
  EXPECT_EQ(qs[0].RightRaw, "B");
  // PEMBAHASAN, its continuation line and PENJELASAN are joined into one explanation with <br>.
  EXPECT_EQ(qs[0].Explanation, "Jakarta ibu kota<br>baris kedua pembahasan<br>tambahan");
  EXPECT_EQ(qs[1].QuestionNumber, 2);  // number 0: its position
  EXPECT_TRUE(qs[1].IsCheckbox);
  EXPECT_EQ(qs[1].ContentLines, (std::vector<std::string>{"Pilih dua"}));
  EXPECT_EQ(qs[2].Options.at("A"), (std::vector<std::string>{"Jawaban <b>satu</b>"}));
  EXPECT_TRUE(qs[3].OptionOrder.empty());
  ASSERT_EQ(qs[3].ContentLines.size(), 2u);  // the table after it is part of its text
  // The table is kept as HTML wrapped in a table-responsive div and added as the next content
  // line.
  EXPECT_EQ(qs[3].ContentLines[1].rfind("<div class=\"table-responsive\"", 0), 0u);
}

}  // namespace
