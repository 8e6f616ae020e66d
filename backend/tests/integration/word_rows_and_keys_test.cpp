// Word documents imported through HTTP against PostgreSQL: systems of
// equations, aligned steps, boxed equations and normal text in Office Math
// as Word writes them; options laid out side by side with tabs and blanks;
// key lines with dashes and other colons; whole papers (instructions, parts,
// answers marked in the text, answer lines and grids, types written out,
// essays with parts). python-docx builds the packages (a
// "\t" in its text is Word's own w:tab), raw XML carries the Office Math.

#include "internal/service/word/omml.h"
#include "tests/integration/bank_fixture.h"
#include "tests/integration/word_fixture.h"

namespace {

using namespace banktest;

using wordml::M;
using wordml::ME;
using wordtest::P;
using wordtest::R;
using wordtest::Xml;

// Office Math as Word writes it: control properties with the math font, runs
// with their own run properties.
const std::string kCtrl =
    "<m:ctrlPr><w:rPr><w:rFonts w:ascii=\"Cambria Math\" w:hAnsi=\"Cambria Math\"/><w:i/></w:rPr></m:ctrlPr>";
// Builds one Office Math run: the optional math run properties come first (`<m:nor/>` for normal
// text, `<m:sty m:val="p"/>` for upright), then Word's run properties with the math font. The text
// sits in an m:t with xml:space="preserve", so spaces at its ends are kept.
std::string MathRun(const std::string& text, const std::string& mrpr = "") {
  // An empty mrpr leaves out the m:rPr element entirely rather than writing an empty one. So
  // MathRun("x") has no m:rPr, while MathRun("Rp1.000", "<m:nor/>") gets
  // `<m:rPr><m:nor/></m:rPr>`.
  return "<m:r>" + (mrpr.empty() ? "" : "<m:rPr>" + mrpr + "</m:rPr>") +
         "<w:rPr><w:rFonts w:ascii=\"Cambria Math\" w:hAnsi=\"Cambria Math\"/></w:rPr><m:t xml:space=\"preserve\">" +
         text + "</m:t></m:r>";
}
// Each row goes through ME, so one row can join several runs. The aligned steps use this: a row's
// second run begins with the escaped "&amp;" alignment mark, as in MathRun("2x") +
// MathRun("&amp;=7-3").
std::string EqArr(const std::vector<std::string>& rows) {
  std::string out = "<m:eqArr><m:eqArrPr>" + kCtrl + "</m:eqArrPr>";
  for (const auto& r : rows) out += ME(r);
  return out + "</m:eqArr>";
}
// Word's "system of equations": a brace with no closing character around an equation array.
std::string System(const std::vector<std::string>& rows) {
  // The empty endChr is what makes this Word's one-sided brace. The variant in
  // FormulasDrawAsWordShowsThem gives only begChr.
  return "<m:d><m:dPr><m:begChr m:val=\"{\"/><m:endChr m:val=\"\"/>" + kCtrl + "</m:dPr>" + ME(EqArr(rows)) + "</m:d>";
}

// The packages are built once for the suite and kept in docs_. Each test imports them into fresh
// banks, so no test sees another's questions.
class WordRowsAndKeys : public BankTest {
 protected:
  // The server must be running before any test imports. Every package is built by one
  // wordtest::Docx call from specs, which maps a file name to its blocks. A plain string is one
  // paragraph, Xml(...) is a raw paragraph, and a json object with "table" is a table.
  static void SetUpTestSuite() {
    StartBankServer();
    json specs;
    // Three questions: a system inside the stem's sentence, aligned steps in an oMathPara between
    // two stem paragraphs, and normal-text runs plus a borderBox in both the stem and option A.
    specs["equations.docx"]["blocks"] = {
        Xml(P(R("1. Penyelesaian dari ") + M(System({MathRun("2x+y=7"), MathRun("x-y=2")})) + R(" adalah"))),
        "A. x = 3 dan y = 1",
        "B. x = 1 dan y = 3",
        "Kunci: A",
        "2. Perhatikan langkah penyelesaian berikut.",
        Xml(P("<m:oMathPara>" +
              M(EqArr({MathRun("2x+3") + MathRun("&amp;=7"), MathRun("2x") + MathRun("&amp;=7-3"),
                       MathRun("x") + MathRun("&amp;=2")})) +
              "</m:oMathPara>")),
        "Nilai x adalah",
        "A. 2",
        "B. 4",
        "Kunci: A",
        Xml(P(R("3. Harga satu buku ") + M(MathRun("Rp1.000", "<m:sty m:val=\"p\"/><m:nor/>")) +
              R(". Jika 4 buku dibeli, uangnya ") +
              M("<m:borderBox><m:borderBoxPr>" + kCtrl + "</m:borderBoxPr>" +
                ME(MathRun("4×") + MathRun("Rp1.000", "<m:nor/>")) + "</m:borderBox>"))),
        Xml(P(R("A. ") + M(MathRun("Rp4.000", "<m:nor/>")))),
        "B. Rp5.000",
        "Kunci: A",
    };
    // Five option layouts: two columns with a tab, four options on one tabbed line, Word's
    // tab-stop layout with italic runs, columns padded with spaces, and single spaces only. Only
    // the single-space line ("A. 6 B. 9 ...") is expected to stay whole and draw warnings.
    specs["options.docx"]["blocks"] = {
        "1. Bangun datar yang keempat sisinya sama panjang adalah",
        "A. segitiga\tC. persegi",
        "B. lingkaran\tD. trapesium",
        "Kunci: C",
        "2. Hasil dari 12 : 4 adalah",
        "A. 2\tB. 3\tC. 4\tD. 6",
        "Kunci: B",
        "3. Ibu kota provinsi Jawa Timur adalah",
        // Word's own layout: a tab stop in the paragraph, the tab in a run of
        // its own, the second column's name in italics.
        Xml(P(R("A. Jakarta") + "<w:r><w:tab/></w:r>" + R("C. ") + R("Surabaya", "<w:i/>"),
              "<w:tabs><w:tab w:val=\"left\" w:pos=\"4536\"/></w:tabs>")),
        Xml(P(R("B. Bandung") + "<w:r><w:tab/></w:r>" + R("D. ") + R("Semarang", "<w:i/>"),
              "<w:tabs><w:tab w:val=\"left\" w:pos=\"4536\"/></w:tabs>")),
        "Kunci: C",
        "4. Warna primer adalah",
        "A. merah     B. hijau     C. ungu     D. jingga",
        "Kunci: A",
        "5. Hasil dari 3 × 3 adalah",
        "A. 6 B. 9 C. 12 D. 15",
        "Kunci: B",
    };
    // Key lines with an en dash, a fullwidth colon, an em dash between no-break spaces, the label
    // "Jawaban =" naming two letters, and an arrow. Only the arrow line is expected to go unread.
    specs["keys.docx"]["blocks"] = {
        "1. Ibu kota Indonesia adalah",
        "A. Bandung",
        "B. Jakarta",
        "Kunci Jawaban \xE2\x80\x93 B",  // Word's AutoFormat turns " - " into an en dash
        "2. Pulau terbesar di Indonesia adalah",
        "A. Jawa",
        "B. Kalimantan",
        "Kunci\xEF\xBC\x9A"
        "B",  // a phone keyboard's colon
        "3. Danau terbesar di Indonesia adalah",
        "A. Toba",
        "B. Singkarak",
        "Kunci\xC2\xA0\xE2\x80\x94\xC2\xA0"
        "A",  // an em dash between no-break spaces
        "4. Bilangan prima adalah",
        "A. 2",
        "B. 4",
        "C. 5",
        Xml(P(R("Jawaban", "<w:b/>") + R(" = A, C"))),
        "5. Gunung tertinggi di Jawa adalah",
        "A. Semeru",
        "B. Merapi",
        "Kunci Jawaban \xE2\x86\x92 A",
    };
    // A whole paper: numbered instructions and the questions of each part as
    // Word lists (each part's list starts again at 1), part headings with
    // their instructions, answers marked in the text, a closing answer line.
    const auto item = [](int list, const std::string& text) {
      // A list paragraph: numPr puts it at level 0 of list `list`. Its text carries no number of
      // its own; the number comes from the numbering definitions below.
      return Xml(
          P(R(text), "<w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"" + std::to_string(list) + "\"/></w:numPr>"));
    };
    // Restarts level 0 at 1. Lists 91 and 92 share abstract definition 90 with list 90, so without
    // this override they would go on counting from where the instructions stopped.
    const std::string restart = "<w:lvlOverride w:ilvl=\"0\"><w:startOverride w:val=\"1\"/></w:lvlOverride>";
    // Abstract 90 numbers "1.", "2.", ... and abstract 91 numbers with lower-case letters. List 90
    // holds the instructions, 91 part I, 92 part II, and 93 (lettered) the essay parts in
    // types.docx.
    const json numbering = {
        "<w:abstractNum w:abstractNumId=\"90\"><w:lvl w:ilvl=\"0\"><w:start w:val=\"1\"/><w:numFmt "
        "w:val=\"decimal\"/><w:lvlText w:val=\"%1.\"/></w:lvl></w:abstractNum>",
        "<w:abstractNum w:abstractNumId=\"91\"><w:lvl w:ilvl=\"0\"><w:start w:val=\"1\"/><w:numFmt "
        "w:val=\"lowerLetter\"/><w:lvlText w:val=\"%1.\"/></w:lvl></w:abstractNum>",
        "<w:num w:numId=\"90\"><w:abstractNumId w:val=\"90\"/></w:num>",
        "<w:num w:numId=\"91\"><w:abstractNumId w:val=\"90\"/>" + restart + "</w:num>",
        "<w:num w:numId=\"92\"><w:abstractNumId w:val=\"90\"/>" + restart + "</w:num>",
        "<w:num w:numId=\"93\"><w:abstractNumId w:val=\"91\"/></w:num>"};
    // paper.docx and types.docx get the same definitions, so types.docx can use list 93.
    specs["paper.docx"]["numbering"] = numbering;
    // The answers are marked four ways: "(Jawaban: B)" in a stem, a tab then "Jawaban: D" after an
    // option, a leading star on "*C.", and the closing "Kunci Jawaban:" line. Questions 1 and 5
    // have no other mark, so their keys (A, A) can come only from the closing line.
    specs["paper.docx"]["blocks"] = {
        "PENILAIAN AKHIR SEMESTER GANJIL",
        "Petunjuk Umum:",
        item(90, "Tulislah nama dan nomor pesertamu pada lembar jawaban."),
        item(90, "Bacalah setiap soal dengan teliti."),
        item(90, "Periksa kembali jawabanmu sebelum diserahkan."),
        "I. PILIHAN GANDA",
        "Pilihlah satu jawaban yang paling tepat!",
        item(91, "Bagian sel yang mengatur seluruh kegiatan sel adalah"),
        "A. inti sel",
        "B. membran sel",
        "C. ribosom",
        "D. vakuola",
        item(91, "Ibu kota Indonesia adalah (Jawaban: B)"),
        "A. Bandung",
        "B. Jakarta",
        "C. Surabaya",
        "D. Medan",
        item(91, "Ibu kota Jawa Barat adalah"),
        "A. Semarang",
        "B. Surabaya",
        "C. Serang",
        "D. Bandung\tJawaban: D",
        item(91, "Ibu kota Banten adalah"),
        "A. Bandung",
        "B. Surabaya",
        "*C. Serang",
        "D. Medan",
        item(91, "Planet terbesar adalah"),
        "A. Yupiter",
        "B. Mars",
        "C. Bumi",
        "D. Venus",
        "II. ISIAN SINGKAT",
        "Isilah titik-titik dengan jawaban yang tepat!",
        item(92, "Satuan gaya dalam SI adalah"),
        "Tipe: isian",
        "Kunci: newton",
        item(92, "Satuan energi dalam SI adalah"),
        "Tipe: isian",
        "Kunci Jawaban: 1. A\t2. B\t3. D\t4. C\t5. A",
    };
    // An answer grid below the questions, a row of numbers above their letters.
    specs["grid.docx"]["blocks"] = {"1. Hewan pemakan tumbuhan disebut",
                                    "A. karnivora",
                                    "B. herbivora",
                                    "2. Hewan pemakan daging disebut",
                                    "A. karnivora",
                                    "B. herbivora",
                                    "3. Hewan pemakan segala disebut",
                                    "A. omnivora",
                                    "B. karnivora",
                                    "KUNCI JAWABAN",
                                    json{{"table", json::array({json::array({"1", "2"}), json::array({"B", "A"})})},
                                         {"table_style", "Table Grid"}}};
    // A complex choice with numbered options and its key by number; an
    // essay whose parts are a lettered Word list.
    specs["types.docx"]["numbering"] = numbering;
    // Options numbered "1)"..."4)" with "Kunci: 2 dan 4" are expected to mark 11 and 17. The
    // essay's parts are list 93 and are expected back in the content as "a. ", "b. ", "c. " lines.
    specs["types.docx"]["blocks"] = {
        "1. Bilangan prima di bawah ini adalah",
        "1) 9",
        "2) 11",
        "3) 15",
        "4) 17",
        "Tipe: pg_kompleks",
        "Kunci: 2 dan 4",
        "2. Sebuah persegi panjang berukuran 8 cm kali 6 cm. Tentukan:",
        item(93, "keliling persegi panjang itu;"),
        item(93, "luasnya;"),
        item(93, "panjang diagonalnya."),
        "Tipe: uraian",
    };
    // Freed in TearDownTestSuite. Until then every test reads the same built bytes by file name.
    docs_ = new std::map<std::string, std::string>(wordtest::Docx(specs));
  }
  // The packages are freed first, then the server is stopped.
  static void TearDownTestSuite() {
    delete docs_;
    StopServer();
  }

  // Posts the package bytes to the bank's import as the bank owner.
  static testsupport::HttpResponse Import(std::uint64_t bank, const std::string& bytes) {
    return wordtest::ImportDocx(Owner(), bank, bytes);
  }

  // Each question as "content | option, option *" (a star marks the key).
  static std::vector<std::string> Stored(std::uint64_t bank) {
    // Rows come back in id order, which the comparisons treat as the order of the questions in the
    // document.
    std::vector<std::string> questions;
    for (const auto& q : Query("SELECT id, content FROM questions WHERE bank_id = " + S(bank) + " ORDER BY id")) {
      // Options are read per question id; OptionList renders them in the "option, option *" form
      // the expectations use.
      const std::string options = wordtest::OptionList(Options(q["id"].as<std::uint64_t>()));
      questions.push_back(std::string(q["content"].c_str()) + " | " + options);
    }
    return questions;
  }

  // Owned by the fixture: set in SetUpTestSuite and deleted in TearDownTestSuite.
  static std::map<std::string, std::string>* docs_;
};

std::map<std::string, std::string>* WordRowsAndKeys::docs_ = nullptr;

// Each case imports into a bank of its own, then checks the response's counts and warnings before
// it compares the stored questions.
TEST_F(WordRowsAndKeys, StoresWhatWordShows) {
  // The shared tail of the warning for a line whose options cannot be split for certain. It is
  // appended after the quoted line.
  const std::string uncertain =
      " tidak dapat dipisah dengan pasti menjadi beberapa pilihan, jadi disimpan seluruhnya sebagai pilihan A. Bila "
      "baris ini memuat beberapa pilihan, pisahkan pilihannya dengan tab atau tulis setiap pilihan di barisnya sendiri";
  const wordtest::ImportCase cases[] = {
      {"systems of equations, aligned steps, a box and normal text",
       docs_->at("equations.docx"),
       {"Penyelesaian dari \\(\\begin{cases} 2x+y=7 \\\\ x-y=2 \\end{cases}\\) adalah | x = 3 dan y = 1 *, x = 1 "
        "dan y = 3",
        "Perhatikan langkah penyelesaian berikut.<br>\\(\\begin{aligned} 2x+3 &amp; =7 \\\\ 2x &amp; =7-3 \\\\ x "
        "&amp; =2 \\end{aligned}\\)<br>Nilai x adalah | 2 *, 4",
        "Harga satu buku \\(\\text{Rp1.000}\\). Jika 4 buku dibeli, uangnya \\(\\boxed{4\\times "
        "\\text{Rp1.000}}\\) | \\(\\text{Rp4.000}\\) *, Rp5.000"},
       {}},
      {"options side by side",
       docs_->at("options.docx"),
       {"Bangun datar yang keempat sisinya sama panjang adalah | segitiga, lingkaran, persegi *, trapesium",
        "Hasil dari 12 : 4 adalah | 2, 3 *, 4, 6",
        "Ibu kota provinsi Jawa Timur adalah | Jakarta, Bandung, <i>Surabaya</i> *, <i>Semarang</i>",
        "Warna primer adalah | merah *, hijau, ungu, jingga", "Hasil dari 3 × 3 adalah | 6 B. 9 C. 12 D. 15"},
       {{5, 15,
         "Soal 5 (baris 15): hanya ada satu pilihan jawaban (A), padahal soal pilihan ganda perlu sedikitnya dua "
         "pilihan"},
        {5, 16, "Soal 5 (baris 16): baris \"A. 6 B. 9 C. 12 D. 15\"" + uncertain},
        {5, 17, "Soal 5 (baris 17): kunci B tidak ada di pilihan A"}}},
      {"key lines with dashes and other colons",
       docs_->at("keys.docx"),
       {"Ibu kota Indonesia adalah | Bandung, Jakarta *", "Pulau terbesar di Indonesia adalah | Jawa, Kalimantan *",
        "Danau terbesar di Indonesia adalah | Toba *, Singkarak", "Bilangan prima adalah | 2 *, 4, 5 *",
        "Gunung tertinggi di Jawa adalah | Semeru, Merapi"},
       {{5, 18, "Soal 5 (baris 18): tidak ada baris Kunci, jadi tidak ada pilihan yang ditandai benar"},
        {5, 21,
         "Soal 5 (baris 21): baris \"Kunci Jawaban → A\" diawali label kunci, tetapi kuncinya tidak terbaca (tulis "
         "misalnya Kunci: B), jadi tidak disimpan"}}},
      {"a whole paper: instructions, parts numbered afresh, answers marked in the text, a closing answer line",
       docs_->at("paper.docx"),
       {"Bagian sel yang mengatur seluruh kegiatan sel adalah | inti sel *, membran sel, ribosom, vakuola",
        "Ibu kota Indonesia adalah | Bandung, Jakarta *, Surabaya, Medan",
        "Ibu kota Jawa Barat adalah | Semarang, Surabaya, Serang, Bandung *",
        "Ibu kota Banten adalah | Bandung, Surabaya, Serang *, Medan",
        "Planet terbesar adalah | Yupiter *, Mars, "
        "Bumi, Venus",
        "Satuan gaya dalam SI adalah | ", "Satuan energi dalam SI adalah | "},
       {{0, 3,
         "Baris 3: baris \"Tulislah nama dan nomor pesertamu pada lembar jawaban.\" dan 2 baris bernomor "
         "berikutnya di atas soal pertama dibaca sebagai petunjuk pengerjaan, bukan soal, jadi tidak diimpor"},
        {2, 38,
         "Soal 2 (bagian \"II. ISIAN SINGKAT\", baris 38): soal isian singkat tanpa kunci jawaban (baris Kunci:), "
         "jadi setiap jawaban siswa dinilai salah"}}},
      {"an answer grid below the questions",
       docs_->at("grid.docx"),
       {"Hewan pemakan tumbuhan disebut | karnivora, herbivora *",
        "Hewan pemakan daging disebut | karnivora *, "
        "herbivora",
        "Hewan pemakan segala disebut | omnivora, karnivora"},
       {{3, 7, "Soal 3 (baris 7): tidak ada baris Kunci, jadi tidak ada pilihan yang ditandai benar"}}},
      {"a complex choice with numbered options, an essay with lettered parts",
       docs_->at("types.docx"),
       {"Bilangan prima di bawah ini adalah | 9, 11 *, 15, 17 *",
        "Sebuah persegi panjang berukuran 8 cm kali 6 cm. Tentukan:<br>a. keliling persegi panjang itu;<br>b. "
        "luasnya;<br>c. panjang diagonalnya. | "},
       {}},
  };
  // The bank name includes the case's index (&c - cases), so each case gets a distinct bank.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto bank = CreateBank(std::string("wrk-") + std::to_string(&c - cases));
    auto res = Import(bank, c.docx);
    // ASSERT_NO_FATAL_FAILURE ends the case here if the response is wrong, instead of comparing
    // rows from a failed import.
    ASSERT_NO_FATAL_FAILURE(wordtest::ExpectAnswered(res, c.questions.size(), c.warnings));
    // For question 5 of options.docx, the whole line is stored as option A, and no star appears
    // because key B names no option.
    EXPECT_EQ(Stored(bank), c.questions);
  }
}

// The types the paper's questions are stored with: the explicit ones obeyed.
TEST_F(WordRowsAndKeys, StoresTheTypesThePaperNames) {
  // Types are joined with string_agg in id order. The paper's "Tipe: isian" lines are expected as
  // short_answer, and types.docx's pg_kompleks and uraian as complex_multiple_choice and essay.
  for (const auto& [doc, types] : std::vector<std::pair<std::string, std::string>>{
           {"paper.docx",
            "multiple_choice,multiple_choice,multiple_choice,multiple_choice,multiple_choice,short_"
            "answer,short_answer"},
           {"types.docx", "complex_multiple_choice,essay"}}) {
    SCOPED_TRACE(doc);
    // One bank per document, named after it.
    const auto bank = CreateBank("wrk-types-" + doc);
    ASSERT_EQ(Import(bank, docs_->at(doc)).status, 200);
    EXPECT_EQ(One("SELECT string_agg(type::text, ',' ORDER BY id) FROM questions WHERE bank_id = " + S(bank)), types);
  }
}

// The stored formulas through the client's MathJax: each converts without an
// error, and into the shape Word shows (rows stacked, a brace, a box, upright
// text).
TEST_F(WordRowsAndKeys, FormulasDrawAsWordShowsThem) {
  // Imports equations.docx and collects every formula in the stored stems, in id order.
  const auto bank = CreateBank("wrk-mathjax");
  ASSERT_EQ(Import(bank, docs_->at("equations.docx")).status, 200);
  std::vector<std::string> formulas;
  for (const auto& q : Query("SELECT content FROM questions WHERE bank_id = " + S(bank) + " ORDER BY id")) {
    for (auto& f : wordtest::FormulasOf(q["content"].c_str())) formulas.push_back(std::move(f));
  }
  // Four formulas: the system (question 1), the aligned steps (question 2), and the \text and
  // \boxed formulas of question 3's stem. The option's formula is in the options table, not in
  // content.
  ASSERT_EQ(formulas.size(), 4u);
  std::vector<std::string> mml;
  // Each line is expected to begin with "ok ". The rest is kept as the converted markup that the
  // checks below search.
  for (const auto& line : wordtest::MathJaxLines(formulas, true)) {
    EXPECT_EQ(line.substr(0, 3), "ok ") << line;
    // A line of three characters or fewer gives an empty string, because substr(3) would throw on
    // a shorter one. A failed conversion then fails the searches instead of ending the test.
    mml.push_back(line.size() > 3 ? line.substr(3) : "");
  }
  ASSERT_EQ(mml.size(), formulas.size());
  // Counts occurrences by searching again from one past each hit. For "<mtr>", which cannot
  // overlap itself, that is the plain number of table rows.
  auto count = [](const std::string& s, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t k = s.find(part); k != std::string::npos; k = s.find(part, k + 1)) ++n;
    return n;
  };
  // The system: two rows, left-aligned, after a brace.
  EXPECT_EQ(count(mml[0], "<mtr>"), 2u) << mml[0];
  // The brace must come out as an opening delimiter directly before a table whose two columns are
  // both left-aligned.
  EXPECT_NE(mml[0].find("<mo data-mjx-texclass=\"OPEN\">{</mo><mtable columnalign=\"left left\""), std::string::npos)
      << mml[0];
  // The steps: three rows aligned at "=", no "&" left as a character.
  EXPECT_EQ(count(mml[1], "<mtr>"), 3u) << mml[1];
  // Right then left alignment, as for steps aligned at the "&" mark.
  EXPECT_NE(mml[1].find("columnalign=\"right left\""), std::string::npos) << mml[1];
  // The escaped ampersand must be gone: the alignment mark became a column break and did not stay
  // as text.
  EXPECT_EQ(mml[1].find("&amp;"), std::string::npos) << mml[1];
  // Normal text upright, the box drawn.
  EXPECT_NE(mml[2].find("<mtext>Rp1.000</mtext>"), std::string::npos) << mml[2];
  // The second formula of question 3's stem is the box, with the normal-text price inside it.
  EXPECT_NE(mml[3].find("<menclose notation=\"box\">"), std::string::npos) << mml[3];
  EXPECT_NE(mml[3].find("<mtext>Rp1.000</mtext>"), std::string::npos) << mml[3];

  // The other forms the rows and normal text take convert without an error.
  std::vector<std::string> forms;
  // Five more shapes: an array with no brace, a system whose rows carry alignment marks, a brace
  // with only begChr, an "&" inside a fraction's numerator, and normal text holding characters
  // special to TeX.
  for (const std::string& x :
       {M(EqArr({MathRun("a+b"), MathRun("c")})),
        M(System({MathRun("x+y") + MathRun("&amp;=5"), MathRun("x") + MathRun("&amp;=2")})),
        M("<m:d><m:dPr><m:begChr m:val=\"{\"/></m:dPr>" + ME(EqArr({MathRun("1"), MathRun("2")})) + "</m:d>"),
        M(EqArr(
            {"<m:f><m:num>" + MathRun("a&amp;b") + "</m:num><m:den>" + MathRun("2") + "</m:den></m:f>", MathRun("c")})),
        M(MathRun("50% &amp; $5 #1 a_b {x} \\ 2^3 ~ 'a' `b`", "<m:nor/>"))}) {
    // Each shape is converted from OMML to LaTeX by the server's own parser, then its formulas are
    // pulled out.
    for (auto& f : wordtest::FormulasOf(word::parseOMMLToLaTeX(x))) forms.push_back(std::move(f));
  }
  // One formula for each of the five shapes.
  ASSERT_EQ(forms.size(), 5u);
  const std::vector<std::string> lines = wordtest::MathJaxLines(forms);
  // Without the second argument, a line is just "ok" on success. The failing LaTeX is printed
  // beside it.
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], "ok") << forms[i];
}

}  // namespace
