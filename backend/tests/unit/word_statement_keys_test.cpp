// The keys the bank's Word export writes for true/false and agree/disagree
// statements, for weighted choices and for matching pairs, read from lines as
// a teacher may also type them: the rows each question becomes and what the
// teacher is told.

#include <gtest/gtest.h>

#include "internal/service/word/line_grammar.h"

namespace {

using namespace word;

// The one question of the lines, as rows ("text = label *" per option,
// "(points)" when it has any) and the warnings of its draft.
struct KeyedQuestion {
  // The question type that DraftRows reports, such as "true_false", "weighted_choice" or
  // "matching", whether or not the lines had a type line.
  std::string type;
  // One string per row, in row order, built by ReadKeyed; for example option text "bantu" with no
  // pair, not correct and score 4 becomes "bantu (4)".
  std::vector<std::string> options;
  // The WarningSentence of each DraftWarnings entry, in order; empty when the draft drew no
  // warning.
  std::vector<std::string> told;
};

// Reads the lines with empty second arguments and a callback that returns 1 for any input and
// leaves its second parameter untouched, then flattens the single draft into comparable strings.
KeyedQuestion ReadKeyed(const std::vector<std::string>& lines) {
  const ReadResult read =
      ReadQuestionLines(lines, {}, [](const std::string&, std::string&) { return std::optional<std::uint64_t>(1); });
  // Every case is written as one question; a different count fails the test but lets it go on, and
  // the guard below then returns an empty KeyedQuestion instead of reading a draft that is not
  // there.
  EXPECT_EQ(read.drafts.size(), 1u);
  KeyedQuestion out;
  if (read.drafts.empty()) return out;
  const QuestionRows rows = DraftRows(read.drafts[0], {});
  out.type = rows.type;
  for (const auto& o : rows.options) {
    char points[32] = "";
    // %g drops trailing zeros, so 4 prints " (4)", 2.5 " (2.5)" and -1 " (-1)"; a zero score adds
    // nothing, which is why "diam" with C=0 comes back bare.
    if (o.score != 0) std::snprintf(points, sizeof points, " (%g)", o.score);
    // The order is text, then " = " and the pair only when pair_text is non-empty, then " *" for a
    // correct row, then points; a correct statement paired with "Benar" gives "Air itu basah =
    // Benar *".
    out.options.push_back(o.option_text + (o.pair_text.empty() ? "" : " = " + o.pair_text) +
                          (o.is_correct ? " *" : "") + points);
  }
  for (const auto& w : DraftWarnings(read.drafts[0])) out.told.push_back(WarningSentence(w));
  return out;
}

// The expected rows show the key's effect: statements whose letters the key lists carry the first
// label with a star, the rest the second label; a "-" key or a missing key leaves every statement
// on the second label, and only the missing key, a letter outside the options or an all-zero
// weighting adds a warning.
TEST(WordStatementKeys, StatementsAndPointsComeBackWithTheirKeys) {
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    KeyedQuestion want;
  } cases[] = {
      {"true/false statements, the true ones' letters",
       {"1. Tentukan benar atau salah", "A. Air itu basah", "B. Api itu dingin", "C. Es itu dingin", "Kunci: A, C",
        "Tipe: true_false"},
       {"true_false", {"Air itu basah = Benar *", "Api itu dingin = Salah", "Es itu dingin = Benar *"}, {}}},
      {"the type line first, a key of one letter",
       {"1. Tentukan", "Tipe: benar_salah", "A. Air itu basah", "B. Api itu dingin", "Kunci: B"},
       {"true_false", {"Air itu basah = Salah", "Api itu dingin = Benar *"}, {}}},
      {"none true",
       {"1. Tentukan", "A. satu", "B. dua", "Kunci: -", "Tipe: true_false"},
       {"true_false", {"satu = Salah", "dua = Salah"}, {}}},
      {"agree/disagree statements",
       {"1. Sikapmu", "A. Datang tepat waktu", "B. Menyontek", "Kunci: A", "Tipe: agree_disagree"},
       {"agree_disagree", {"Datang tepat waktu = Setuju *", "Menyontek = Tidak Setuju"}, {}}},
      {"the two answer words stay one claim",
       {"1. Air itu basah", "A. Benar", "B. Salah", "Kunci: Benar", "Tipe: true_false"},
       {"true_false", {"BENAR *", "SALAH"}, {}}},
      {"a key naming no statement",
       {"1. Tentukan", "A. satu", "B. dua", "Kunci: A, D", "Tipe: true_false"},
       {"true_false",
        {"satu = Benar *", "dua = Salah"},
        {"Soal 1 (baris 4): kunci D tidak ada di pernyataan A\xE2\x80\x93"
         "B; tulis huruf pernyataan yang benar, misalnya Kunci: A, C"}}},
      {"statements without a key",
       {"1. Tentukan", "Tipe: true_false", "A. satu", "B. dua"},
       {"true_false",
        {"satu = Salah", "dua = Salah"},
        {"Soal 1 (baris 1): tidak ada baris Kunci, jadi setiap pernyataan disimpan Salah (tulis huruf pernyataan "
         "yang benar, misalnya Kunci: A, C)"}}},
      {"a weighted choice's points as the export writes them",
       {"1. Sikap terbaik", "A. bantu", "B. nasihati", "C. diam", "Kunci: A=4, B=2.5, C=0", "Tipe: weighted_choice"},
       {"weighted_choice", {"bantu (4)", "nasihati (2.5)", "diam"}, {}}},
      {"points with a decimal comma, the type line first",
       {"1. Sikap terbaik", "Tipe: pg_berbobot", "A. bantu", "B. nasihati", "Kunci: A=2,5; B = 1"},
       {"weighted_choice", {"bantu (2.5)", "nasihati (1)"}, {}}},
      {"points for an option that is not there",
       {"1. Sikap", "A. bantu", "B. diam", "Kunci: A=3, E=1", "Tipe: weighted_choice"},
       {"weighted_choice",
        {"bantu (3)", "diam"},
        {"Soal 1 (baris 4): poin untuk E tidak ada di pilihan A\xE2\x80\x93"
         "B"}}},
      {"a negative point, as the export writes it",
       {"1. Sikap", "A. bantu", "B. diam", "C. mengejek", "Kunci: A=4, B=0, C=-1", "Tipe: weighted_choice"},
       {"weighted_choice", {"bantu (4)", "diam", "mengejek (-1)"}, {}}},
      {"a negative point with a decimal comma",
       {"1. Sikap", "A. bantu", "B. mengejek", "Kunci: A=2; B = -0,5", "Tipe: weighted_choice"},
       {"weighted_choice", {"bantu (2)", "mengejek (-0.5)"}, {}}},
      {"no option scores",
       {"1. Sikap", "A. bantu", "B. diam", "Kunci: A=0, B=0", "Tipe: weighted_choice"},
       {"weighted_choice",
        {"bantu", "diam"},
        {"Soal 1 (baris 4): tidak ada pilihan yang berpoin lebih dari 0, jadi setiap jawaban bernilai 0"}}},
  };
  // SCOPED_TRACE tags any failure with the case's description, and the three separate checks let
  // one case report every field that differs.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const KeyedQuestion got = ReadKeyed(c.lines);
    EXPECT_EQ(got.type, c.want.type);
    EXPECT_EQ(got.options, c.want.options);
    EXPECT_EQ(got.told, c.want.told);
  }
}

// Matching pairs split at their separator: the first "::" without a
// backslash before it, so a "::" the export writes inside a side ("\::")
// stays in it; hand-written pairs with one "::" read as they always did.
TEST(WordStatementKeys, MatchingPairsSplitAtTheirSeparator) {
  struct Case {
    const char* what;
    std::string line;
    // A row with no left text, as in ":: London" or "- :: std\::endl", is expected unstarred, with
    // an empty text before " = ".
    std::string want;  // "left = right *"
  } cases[] = {
      {"one separator", "Indonesia :: Jakarta", "Indonesia = Jakarta *"},
      {"no blanks, a label", "A. Jepang::Tokyo", "Jepang = Tokyo *"},
      {"a right-hand answer alone", ":: London", " = London"},
      {"a \"::\" in the right side, as older exports wrote it", "Rasio :: 1::2", "Rasio = 1::2 *"},
      {"the export's \"::\" in the left side", "std\\::cout :: menulis ke layar", "std::cout = menulis ke layar *"},
      {"on both sides", "a\\::b\\::c :: d\\::e", "a::b::c = d::e *"},
      {"three colons", "a\\:::b :: c", "a:::b = c *"},
      {"a side ending with \"::\"", "std\\:: :: ruang nama", "std:: = ruang nama *"},
      {"a backslash of the text itself", "a\\\\::b :: x", "a\\::b = x *"},
      {"a distractor", "- :: std\\::endl", " = std::endl"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // No type line is given, so the "::" lines alone are expected to make the question a matching
    // one; the trailing "Kenya :: Nairobi" pair checks that the row under test does not change how
    // the next row splits.
    const KeyedQuestion got = ReadKeyed({"1. Jodohkan", c.line, "Kenya :: Nairobi"});
    EXPECT_EQ(got.type, "matching");
    EXPECT_EQ(got.options, (std::vector<std::string>{c.want, "Kenya = Nairobi *"}));
    // None of these lines, escaped or not, should produce a warning.
    EXPECT_EQ(got.told, std::vector<std::string>{});
  }
}

}  // namespace
