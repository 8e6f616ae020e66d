// Equation arrays, boxes and normal text in Office Math; options written side
// by side on one line; key lines whatever dash or colon separates label and
// value, and key-label lines that never land inside an option.

#include <gtest/gtest.h>

#include "internal/service/word/line_grammar.h"
#include "internal/service/word/omml.h"

namespace {

using namespace word;

// Builds Office Math XML by hand and checks the LaTeX that parseOMMLToLaTeX makes of it. It then
// runs question lines through ReadQuestionLines to check how options written side by side are
// split and how key lines are read. The helpers M, MR, Nor, E, Rows and Brace each wrap a string
// in one OMML element, so every case reads as nested calls. Read and Outcomes flatten a read into
// plain strings: one "A=.. | keys" line per draft and the warning sentences. Read-level warnings
// come first, then each draft's own, so tests compare whole vectors.
std::string M(const std::string& inner) { return "<m:oMath>" + inner + "</m:oMath>"; }
// A math run holding one text element. The text goes in unescaped, so cases write &amp; themselves
// wherever the XML needs it.
std::string MR(const std::string& t) { return "<m:r><m:t>" + t + "</m:t></m:r>"; }
// A math run marked as normal text. With val empty, m:nor carries no m:val attribute; passing "0"
// switches it off, and the last case expects plain formula text. xml:space="preserve" keeps a
// leading blank, as in " m/s" becoming \text{ m/s}.
std::string Nor(const std::string& t, const std::string& val = "") {
  return "<m:r><m:rPr><m:nor" + (val.empty() ? "" : " m:val=\"" + val + "\"") +
         "/></m:rPr><w:rPr><w:rFonts w:ascii=\"Cambria Math\"/></w:rPr><m:t xml:space=\"preserve\">" + t +
         "</m:t></m:r>";
}
std::string E(const std::string& inner) { return "<m:e>" + inner + "</m:e>"; }
// An m:eqArr with one m:e per row, after an empty properties block.
std::string Rows(const std::vector<std::string>& rows) {
  std::string out = "<m:eqArr><m:eqArrPr><m:ctrlPr/></m:eqArrPr>";
  for (const auto& r : rows) out += E(r);
  return out + "</m:eqArr>";
}
// An m:d delimiter opening with "{". end is the closing character, empty by default. Empty, around
// only rows, it is read as a cases system; with "}" the same rows stay an array inside \left\{ ...
// \right\}.
std::string Brace(const std::string& inner, const std::string& end = "") {
  return "<m:d><m:dPr><m:begChr m:val=\"{\"/><m:endChr m:val=\"" + end + "\"/><m:ctrlPr/></m:dPr>" + inner + "</m:d>";
}

// The expected outputs fix the choice of environment. A brace with no closing character around
// rows alone gives cases. Rows with &amp; alignment points give aligned, wrapped in \left\{ ...
// \right. when braced. Any other rows give a centred array. An &amp; inside a fraction is escaped
// as \&amp; instead of being taken as an alignment point.
TEST(OfficeMathRows, ArraysBoxesAndNormalText) {
  struct Case {
    const char* what;
    std::string xml;
    std::string latex;
  } cases[] = {
      {"a system of equations: a brace without a closing character around rows",
       M(Brace(E(Rows({MR("2x+y=7"), MR("x-y=2")})))), "\\(\\begin{cases} 2x+y=7 \\\\ x-y=2 \\end{cases}\\)"},
      {"steps aligned at their alignment points",
       M(Rows({MR("2x+3") + MR("&amp;=7"), MR("2x&amp;=4"), MR("x&amp;=2")})),
       "\\(\\begin{aligned} 2x+3 &amp; =7 \\\\ 2x &amp; =4 \\\\ x &amp; =2 \\end{aligned}\\)"},
      {"an aligned system keeps its brace", M(Brace(E(Rows({MR("x+y&amp;=5"), MR("x&amp;=2")})))),
       "\\(\\left\\{ {\\begin{aligned} x+y &amp; =5 \\\\ x &amp; =2 \\end{aligned}} \\right.\\)"},
      {"rows without brace or alignment are centred", M(Rows({MR("a"), MR("b+c")})),
       "\\(\\begin{array}{c} a \\\\ b+c \\end{array}\\)"},
      {"a brace closed on the other side too is no system", M(Brace(E(Rows({MR("a"), MR("b")})), "}")),
       "\\(\\left\\{ {\\begin{array}{c} a \\\\ b \\end{array}} \\right\\}\\)"},
      {"text after the rows inside the brace", M(Brace(E(Rows({MR("a"), MR("b")}) + MR("x")))),
       "\\(\\left\\{ {\\begin{array}{c} a \\\\ b \\end{array}x} \\right.\\)"},
      {"an ampersand inside a fraction of a row is a character",
       M(Rows({"<m:f><m:num>" + MR("a&amp;b") + "</m:num><m:den>" + MR("c") + "</m:den></m:f>", MR("d")})),
       "\\(\\begin{array}{c} \\frac{a\\&amp;b}{c} \\\\ d \\end{array}\\)"},
      {"rows of a system holding fractions and symbols",
       M(Brace(E(
           Rows({"<m:f><m:num>" + MR("x") + "</m:num><m:den>" + MR("2") + "</m:den></m:f>" + MR("+y=3"), MR("x≥0")})))),
       "\\(\\begin{cases} \\frac{x}{2}+y=3 \\\\ x\\ge 0 \\end{cases}\\)"},
      {"a boxed equation",
       M("<m:borderBox><m:borderBoxPr><m:ctrlPr/></m:borderBoxPr>" + E(MR("x=4")) + "</m:borderBox>"),
       "\\(\\boxed{x=4}\\)"},
      {"normal text is upright", M(MR("h=") + Nor("Rp1.000") + MR("×5")), "\\(h=\\text{Rp1.000}\\times 5\\)"},
      {"normal text keeps its blanks", M(MR("v=10") + Nor(" m/s")), "\\(v=10\\text{ m/s}\\)"},
      {"characters the text macros read are escaped", M(Nor("50% &amp; $5 #1 a_b {x} \\ 2^3 ~")),
       "\\(\\text{50\\% \\&amp; \\$5 \\#1 a\\_b \\{x\\} \\\\ 2\\unicode{x5E}3 \\unicode{x7E}}\\)"},
      {"normal text switched off is formula text", M(Nor("ab", "0")), "\\(ab\\)"},
  };
  // c.what is streamed on failure, since the array has no other label.
  for (const auto& c : cases) EXPECT_EQ(parseOMMLToLaTeX(c.xml), c.latex) << c.what;
}

// The callback ignores both its arguments and returns 1 on every call. The empty braces are the
// table map, so no case here resolves a table.
ReadResult Read(const std::vector<std::string>& lines) {
  return ReadQuestionLines(lines, {}, [](const std::string&, std::string&) { return std::optional<std::uint64_t>(1); });
}

// Each question as "A=.. B=.. | keys", and every sentence the teacher is told.
struct Outcome {
  std::vector<std::string> questions;
  std::vector<std::string> told;
};
// Options are joined as letter=text in the order the draft yields them, which is letter order in
// every case below. The keys are joined with blanks, and the two halves with " | ". An empty key
// leaves a trailing " | ", as the unreadable-key cases expect.
Outcome Outcomes(const std::vector<std::string>& lines) {
  Outcome o;
  const ReadResult r = Read(lines);
  // Warnings of the whole read are pushed before any draft's own, which fixes the order of each
  // expected told vector.
  for (const auto& w : r.warnings) o.told.push_back(WarningSentence(w));
  for (const auto& d : r.drafts) {
    std::string options, keys;
    for (const auto& [k, v] : d.options) options += (options.empty() ? "" : " ") + k + "=" + v;
    for (const auto& k : d.answer_key) keys += (keys.empty() ? "" : " ") + k;
    o.questions.push_back(options + " | " + keys);
    // Checks each draft on its own, after the read, for example too few options or a key letter
    // absent from the options.
    for (const auto& w : DraftWarnings(d)) o.told.push_back(WarningSentence(w));
  }
  return o;
}

TEST(WordGrammarSideBySide, OptionsOnOneLineBecomeOptionsInLetterOrder) {
  // Two &emsp; entities stand for a tab in these lines. The tab-inside-an-option case shows that
  // they stay in the option's text when no label follows them.
  const std::string tab = "&emsp;&emsp;";
  // The UTF-8 bytes of a no-break space; one case mixes them with &nbsp; entities on a single
  // line.
  const std::string nbsp = "\xC2\xA0";
  // The tail shared by every warning about a line that is not split. The expected sentence is the
  // quoted line followed by this text.
  const std::string uncertain =
      " tidak dapat dipisah dengan pasti menjadi beberapa pilihan, jadi disimpan seluruhnya sebagai pilihan A. Bila "
      "baris ini memuat beberapa pilihan, pisahkan pilihannya dengan tab atau tulis setiap pilihan di barisnya sendiri";
  // One side-by-side case: input lines, the single question expected, and every sentence told.
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::string question;
    std::vector<std::string> told;
  } cases[] = {
      {"two columns: A and C, then B and D",
       {"1. Bangun datar", "A. segitiga" + tab + "C. persegi", "B. lingkaran" + tab + "D. trapesium", "Kunci: C"},
       "A=segitiga B=lingkaran C=persegi D=trapesium | C",
       {}},
      {"four on one line, tabs between",
       {"1. Hasil 2 + 2", "A. 3" + tab + "B. 4" + tab + tab + "C. 5" + tab + "D. 6", "Kunci: B"},
       "A=3 B=4 C=5 D=6 | B",
       {}},
      {"runs of blanks and of no-break spaces",
       {"1. Warna", "A. merah    B. biru", "C. hijau" + nbsp + nbsp + "D. kuning&nbsp;&nbsp;E. ungu", "Kunci: E"},
       "A=merah B=biru C=hijau D=kuning E=ungu | E",
       {}},
      {"a tab character in the text", {"1. Soal", "A. satu\tB. dua", "Kunci: B"}, "A=satu B=dua | B", {}},
      {"five in two columns, small letters, brackets",
       {"1. Huruf", "a) satu" + tab + "d) empat", "b) dua" + tab + "e) lima", "c) tiga", "Kunci: D"},
       "A=satu B=dua C=tiga D=empat E=lima | D",
       {}},
      {"formatting open across a cut is closed and opened again",
       {"1. Nama ilmiah", "A. <i>Felis catus" + tab + "C. Canis lupus</i>", "B. <b>Bos taurus</b>" + tab + "D. Ovis",
        "Kunci: A"},
       "A=<i>Felis catus</i> B=<b>Bos taurus</b> C=<i>Canis lupus</i> D=Ovis | A",
       {}},
      {"a capital letter and a dot inside an option's text is no cut",
       {"1. Tokoh", "A. Ir. Soekarno", "B. Drs. Moh. Hatta", "C. B.J. Habibie" + tab + "D. K.H. Dewantara", "Kunci: C"},
       "A=Ir. Soekarno B=Drs. Moh. Hatta C=B.J. Habibie D=K.H. Dewantara | C",
       {}},
      {"a tab inside an option's text without a label",
       {"1. Panjang", "A. 10" + tab + "cm", "B. 20 cm", "Kunci: A"},
       "A=10&emsp;&emsp;cm B=20 cm | A",
       {}},
      {"options after single blanks are not cut, and the line is named",
       {"1. Hasil 3 × 3", "A. 6 B. 9 C. 12 D. 15", "Kunci: B"},
       "A=6 B. 9 C. 12 D. 15 | B",
       {"Soal 1 (baris 2): baris \"A. 6 B. 9 C. 12 D. 15\"" + uncertain,
        "Soal 1 (baris 1): hanya ada satu pilihan jawaban (A), padahal soal pilihan ganda perlu sedikitnya dua "
        "pilihan",
        "Soal 1 (baris 3): kunci B tidak ada di pilihan A"}},
      {"a label out of order after a tab is not cut",
       {"1. Soal", "A. satu" + tab + "A. dua", "B. tiga", "Kunci: A"},
       "A=satu&emsp;&emsp;A. dua B=tiga | A",
       {"Soal 1 (baris 2): baris \"A. satu A. dua\"" + uncertain}},
  };
  // Every case must yield exactly one question, and the told sentences must match in order.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = Outcomes(c.lines);
    EXPECT_EQ(o.questions, std::vector<std::string>{c.question});
    EXPECT_EQ(o.told, c.told);
  }
  // Each option keeps the line it came from, for messages.
  const ReadResult r = Read({"1. Soal", "A. a" + tab + "C. c", "B. b" + tab + "C. d", "Kunci: A"});
  // The third input line repeats the C label. The first C comes from the second line, where it sat
  // after a tab.
  ASSERT_EQ(r.drafts.size(), 1u);
  EXPECT_EQ(r.drafts[0].option_lines, (std::map<std::string, int>{{"A", 2}, {"B", 3}, {"C", 3}}));
  // Exactly one warning, for the replaced C. Key A exists among the options, so nothing else is
  // told.
  ASSERT_EQ(r.warnings.size(), 1u);
  EXPECT_EQ(
      WarningSentence(r.warnings[0]),
      "Soal 1 (baris 3): pilihan C sudah ada di baris 2; teksnya diganti dengan baris ini. Bila baris ini pilihan "
      "soal berikutnya, tulis dulu baris Kunci: soal ini atau beri soal berikutnya nomor yang lebih besar");
}

// Each case appends one line after a question with options A to D, so that line is the sixth. The
// no_key sentence is what the draft reports when no key line was read.
TEST(WordGrammarKeyLines, AnyDashOrColonAndNeverInsideAnOption) {
  const std::string nbsp = "\xC2\xA0";
  const std::vector<std::string> options = {"1. Soal", "A. a", "B. b", "C. c", "D. d"};
  const std::string no_key = "Soal 1 (baris 1): tidak ada baris Kunci, jadi tidak ada pilihan yang ditandai benar";
  // An empty key shows as a trailing " | ". Blanks decide between cases: "Kunci - B" is a key,
  // "Kunci-B" gets its own warning, and a label word inside other text ("kunci rumah") is appended
  // to option D's text.
  struct Case {
    std::string line;
    std::string question;
    std::vector<std::string> told;
  } cases[] = {
      {"Kunci Jawaban \xE2\x80\x93 A", "A=a B=b C=c D=d | A", {}},  // en dash
      {"Kunci\xEF\xBC\x9A"
       "B",
       "A=a B=b C=c D=d | B",
       {}},                                                 // full-width colon
      {"Kunci \xE2\x80\x94 C", "A=a B=b C=c D=d | C", {}},  // em dash
      {"Kunci" + nbsp + "\xE2\x80\x93" + nbsp + "D", "A=a B=b C=c D=d | D", {}},
      {"Jawaban = A, C", "A=a B=b C=c D=d | A C", {}},
      {"Kunci - B", "A=a B=b C=c D=d | B", {}},
      {"KUNCI -C", "A=a B=b C=c D=d | C", {}},
      {"Kunci \xE2\x88\x92 D", "A=a B=b C=c D=d | D", {}},  // minus sign
      {"Key \xEF\xB9\x95 A", "A=a B=b C=c D=d | A", {}},    // small colon
      // Key-label lines whose value cannot be read go nowhere.
      {"Kunci Jawaban \xE2\x86\x92 B",
       "A=a B=b C=c D=d | ",
       {"Soal 1 (baris 6): baris \"Kunci Jawaban → B\" diawali label kunci, tetapi kuncinya tidak terbaca (tulis "
        "misalnya Kunci: B), jadi tidak disimpan",
        no_key}},
      {"Kunci jawabannya B",
       "A=a B=b C=c D=d | ",
       {"Soal 1 (baris 6): baris \"Kunci jawabannya B\" diawali label kunci, tetapi kuncinya tidak terbaca (tulis "
        "misalnya Kunci: B), jadi tidak disimpan",
        no_key}},
      {"Kunci-B",
       "A=a B=b C=c D=d | ",
       {"Soal 1 (baris 6): baris \"Kunci-B\" tidak terbaca sebagai kunci (tulis Kunci: B), jadi tidak disimpan",
        no_key}},
      // A word beginning like a label is the option's text.
      {"Jawaban-jawaban lain salah", "A=a B=b C=c D=d Jawaban-jawaban lain salah | ", {no_key}},
      {"kunci rumah", "A=a B=b C=c D=d kunci rumah | ", {no_key}},
  };
  // The appended line itself names the trace, since these cases carry no name.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    std::vector<std::string> lines = options;
    lines.push_back(c.line);
    const Outcome o = Outcomes(lines);
    EXPECT_EQ(o.questions, std::vector<std::string>{c.question});
    EXPECT_EQ(o.told, c.told);
  }
}

// Three separate reads. A heading after a dash still opens an answer section; a dash key ends its
// question; and a dash key is kept as text for a short-answer question.
TEST(WordGrammarKeyLines, AnswerSectionsAndKeysAfterADash) {
  // A titled heading after a dash still opens an answer section, whose
  // entries are checked against the questions' own keys.
  Outcome o =
      Outcomes({"1. Soal", "A. a", "B. b", "Kunci: A", "KUNCI JAWABAN \xE2\x80\x93 PAS GANJIL", "1. A", "2. B"});
  // Entry 1 of the section names question 1, which has a key of its own. Only entry 2, with no
  // choice question to match, is told.
  EXPECT_EQ(o.questions, std::vector<std::string>{"A=a B=b | A"});
  EXPECT_EQ(o.told,
            std::vector<std::string>{"Baris 5: daftar kunci jawaban \"KUNCI JAWABAN – PAS GANJIL\": kunci "
                                     "nomor 2 tidak cocok dengan soal berpilihan mana pun, jadi tidak dipakai"});
  // A key of a letter after a dash is the key, whatever follows it.
  o = Outcomes({"1. Soal", "A. a", "B. b", "Kunci \xE2\x80\x93 B", "2. Jelaskan", "3. Sebutkan"});
  // Three questions: the dash key ends the first, and the two numbered lines after it start new
  // questions instead of running on into the key.
  ASSERT_EQ(o.questions.size(), 3u);
  EXPECT_EQ(o.questions[0], "A=a B=b | B");
  // A short answer's key after a dash.
  const ReadResult r = Read({"1. Ibu kota Indonesia", "Tipe: isian", "Kunci Jawaban \xE2\x80\x93 Jakarta"});
  ASSERT_EQ(r.drafts.size(), 1u);
  // The Tipe line makes this a short answer, so the whole value after the dash is kept as one key
  // rather than read as letters.
  EXPECT_EQ(r.drafts[0].answer_key, std::vector<std::string>{"Jakarta"});
}

}  // namespace
