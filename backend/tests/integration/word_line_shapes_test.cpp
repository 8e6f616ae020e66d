// Shapes of question papers through the Word import route against
// PostgreSQL, each a small .docx made by python-docx: a sorting question
// written as the template writes one and the question after it, options
// typed with Arabic letters or numbered by Word's lists in Arabic letters and
// an Arabic letter key, keys with a decimal comma, an answer section above
// the questions, a lettered part heading under a key line, and an
// agree/disagree label table keyed TIDAK SETUJU.

#include "tests/integration/bank_fixture.h"
#include "tests/integration/word_fixture.h"

namespace {

using namespace banktest;

// Arabic option letters and words (UTF-8).
const std::string kAlif = "\xD8\xA3", kBa = "\xD8\xA8", kJim = "\xD8\xAC", kDal = "\xD8\xAF";
const std::string kTa = "\xD8\xAA", kHaTatweel = "\xD9\x87\xD9\x80";

// A list of one level in the given format, as Word defines it (list n, definition n).
std::vector<std::string> WordList(int n, const std::string& format, const std::string& text) {
  // Builds the numbering XML for one list: an abstract definition and a num entry sharing the id
  // n. Paragraphs that name numId n then get this format and label pattern, starting at 1, for
  // level 0 only.
  const std::string id = std::to_string(n);
  return {"<w:abstractNum w:abstractNumId=\"" + id +
              "\"><w:multiLevelType w:val=\"hybridMultilevel\"/><w:lvl w:ilvl=\"0\"><w:start w:val=\"1\"/>"
              "<w:numFmt w:val=\"" +
              format + "\"/><w:lvlText w:val=\"" + text +
              "\"/><w:lvlJc w:val=\"left\"/><w:pPr><w:ind w:left=\"720\" w:hanging=\"360\"/></w:pPr></w:lvl>"
              "</w:abstractNum>",
          "<w:num w:numId=\"" + id + "\"><w:abstractNumId w:val=\"" + id + "\"/></w:num>"};
}

// A paragraph of list n, right to left when asked.
json Item(int n, const std::string& text, bool rtl = false) {
  // The paragraph points at level 0 of list n, so its option letter comes from Word's numbering
  // rather than from its text. It is marked right to left when rtl is set.
  const std::string list = "<w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"" + std::to_string(n) + "\"/></w:numPr>";
  return wordtest::Xml(
      wordtest::P(wordtest::R(text), "<w:pStyle w:val=\"ListParagraph\"/>" + list + (rtl ? "<w:bidi/>" : "")));
}

// Every test in the suite uses one server and one set of packages built once. Each case imports
// into a fresh bank.
class WordLineShapes : public BankTest {
 protected:
  static void SetUpTestSuite() {
    StartBankServer();
    json specs;
    // The numbered lines "1. Telur" and the rest look like new questions. The test expects them to
    // become sorting options, with the "Tipe: mengurutkan" line ending question 2. Question 4 has
    // the tag but no type line, and question 5 must still start after it.
    specs["sorting.docx"]["blocks"] = {"1. Planet terbesar adalah",
                                       "A. Mars",
                                       "B. Jupiter",
                                       "Kunci: B",
                                       "2. [TIPE: MENGURUTKAN] Urutkan daur hidup kupu-kupu",
                                       "1. Telur",
                                       "2. Ulat",
                                       "3. Kepompong",
                                       "4. Kupu-kupu",
                                       "Tipe: mengurutkan",
                                       "3. Hewan pemakan tumbuhan disebut",
                                       "Kunci: herbivora",
                                       "Tipe: isian",
                                       "4. [TIPE: MENGURUTKAN] Urutkan dari yang terkecil",
                                       "1. 10",
                                       "2. 1",
                                       "3. 5",
                                       "5. Warna langit cerah adalah",
                                       "A. biru",
                                       "B. merah",
                                       "Kunci: A"};
    // Option letters are typed as text, once followed by "." and once by ")".
    specs["arabic.docx"]["blocks"] = {"1. Ibu kota Mesir adalah",
                                      kAlif + ". Damaskus",
                                      kBa + ". Kairo",
                                      kJim + ". Bagdad",
                                      kDal + ". Amman",
                                      "Kunci: " + kBa,
                                      "2. Sungai terpanjang adalah",
                                      kAlif + ") Amazon",
                                      kBa + ") Nil",
                                      "Kunci: " + kBa};
    // Options numbered by Word's own lists in Arabic letters: abjad (with
    // the fifth letter, written with a tatweel) and alphabetical order.
    json numbering = json::array();
    // There are three lists: 41 uses abjad labels with "%1.", 42 uses alphabetical labels with
    // "%1-", and 43 uses abjad labels with "%1)". The expected keys pick the third, third and
    // fifth options respectively.
    for (const auto& part :
         {WordList(41, "arabicAbjad", "%1."), WordList(42, "arabicAlpha", "%1-"), WordList(43, "arabicAbjad", "%1)")}) {
      for (const auto& xml : part) numbering.push_back(xml);
    }
    // The collected numbering definitions go to the fixture maker beside the blocks, so the Item
    // paragraphs can refer to lists 41 to 43.
    specs["arabic-list.docx"]["numbering"] = numbering;
    specs["arabic-list.docx"]["blocks"] = {"1. Ibu kota Mesir adalah",
                                           Item(41, "Damaskus", true),
                                           Item(41, "Kairo", true),
                                           Item(41, "Bagdad", true),
                                           Item(41, "Amman", true),
                                           "Kunci: " + kJim,
                                           "2. Gunung tertinggi di dunia adalah",
                                           Item(42, "Kilimanjaro"),
                                           Item(42, "Fuji"),
                                           Item(42, "Everest"),
                                           Item(42, "Elbrus"),
                                           "Kunci: " + kTa,
                                           "3. Planet kelima dari Matahari adalah",
                                           Item(43, "Merkurius"),
                                           Item(43, "Venus"),
                                           Item(43, "Bumi"),
                                           Item(43, "Mars"),
                                           Item(43, "Jupiter"),
                                           "Kunci: " + kHaTatweel};
    // "2,5" and "3,14" have no space after the comma and are kept as one answer each. "2, 5" is
    // split into two answers and is expected to raise a warning.
    specs["decimal.docx"]["blocks"] = {"1. Hasil 5 : 2 adalah", "Kunci: 2,5",      "2. Nilai pi dua angka desimal",
                                       "Kunci: 3,14",           "3. Dua bilangan", "Kunci: 2, 5"};
    // One key line holds two answers separated by a tab, and they are applied to questions
    // numbered later in the document.
    specs["answers-above.docx"]["blocks"] = {"KUNCI JAWABAN",
                                             "1. B\t2. C",
                                             "SOAL",
                                             "1. Ibu kota Indonesia adalah",
                                             "A. Bandung",
                                             "B. Jakarta",
                                             "2. Ibu kota Jepang adalah",
                                             "A. Osaka",
                                             "B. Kyoto",
                                             "C. Tokyo"};
    // "A. BAHASA INGGRIS" and "B. BAHASA MANDARIN" have the shape of options. The test expects
    // them as part headings, with question numbering starting again at 1 after each.
    specs["parts.docx"]["blocks"] = {"A. BAHASA INGGRIS",  "1. Cat artinya", "A. kucing", "B. anjing", "Kunci: A",
                                     "B. BAHASA MANDARIN", "1. Mao artinya", "A. anjing", "B. kucing", "Kunci: B"};
    // Both tables have the setuju type. Only KJ differs, so the test shows which of the two fixed
    // options each key marks.
    specs["agree-table.docx"]["blocks"] = {
        wordtest::LabelTable({{"TIPE", "setuju"}, {"TEKS", "Sekolah libur hari Minggu"}, {"KJ", "TIDAK SETUJU"}}),
        wordtest::LabelTable({{"TIPE", "setuju"}, {"TEKS", "Belajar itu penting"}, {"KJ", "SETUJU"}})};
    docs_ = new std::map<std::string, std::string>(wordtest::Docx(specs));
  }
  static void TearDownTestSuite() {
    delete docs_;
    StopServer();
  }

  // Each question as "type | content | option, option * | accepted answers".
  static std::vector<std::string> Stored(std::uint64_t bank) {
    std::vector<std::string> questions;
    // The type is cast to text so that c_str() yields its name, and rows are ordered by id to
    // match document order.
    for (const auto& q : Query("SELECT id, type::text AS type, content, answer_key::text AS answer_key FROM questions "
                               "WHERE bank_id = " +
                               S(bank) + " ORDER BY id")) {
      // A question with no options gives an empty middle field. That is why the short_answer rows
      // expect two spaces between the bars.
      questions.push_back(std::string(q["type"].c_str()) + " | " + q["content"].c_str() + " | " +
                          wordtest::OptionList(Options(q["id"].as<std::uint64_t>())) + " | " + q["answer_key"].c_str());
    }
    return questions;
  }

  static std::map<std::string, std::string>* docs_;
};

std::map<std::string, std::string>* WordLineShapes::docs_ = nullptr;

TEST_F(WordLineShapes, StoresEachShapeAsWritten) {
  // Each case holds a name, the package bytes, the expected Stored lines and the expected
  // warnings. A warning is given as its question number, line number and message, and an empty
  // list means none are expected.
  const wordtest::ImportCase cases[] = {
      {"a sorting question ends at its type line and never takes the next question or its key",
       docs_->at("sorting.docx"),
       {"multiple_choice | Planet terbesar adalah | Mars, Jupiter * | []",
        "sorting | Urutkan daur hidup kupu-kupu | Telur *, Ulat *, Kepompong *, Kupu-kupu * | []",
        "short_answer | Hewan pemakan tumbuhan disebut |  | [\"herbivora\"]",
        "sorting | Urutkan dari yang terkecil | 10 *, 1 *, 5 * | []",
        "multiple_choice | Warna langit cerah adalah | biru *, merah | []"},
       {}},
      {"options typed with Arabic letters, keyed with an Arabic letter",
       docs_->at("arabic.docx"),
       {"multiple_choice | Ibu kota Mesir adalah | Damaskus, Kairo *, Bagdad, Amman | []",
        "multiple_choice | Sungai terpanjang adalah | Amazon, Nil * | []"},
       {}},
      {"options numbered by Word lists in Arabic letters, keyed with an Arabic letter",
       docs_->at("arabic-list.docx"),
       {"multiple_choice | Ibu kota Mesir adalah | Damaskus, Kairo, Bagdad *, Amman | []",
        "multiple_choice | Gunung tertinggi di dunia adalah | Kilimanjaro, Fuji, Everest *, Elbrus | []",
        "multiple_choice | Planet kelima dari Matahari adalah | Merkurius, Venus, Bumi, Mars, Jupiter * | []"},
       {}},
      {"a decimal comma keeps one answer; digits split at a comma are told",
       docs_->at("decimal.docx"),
       {"short_answer | Hasil 5 : 2 adalah |  | [\"2,5\"]", "short_answer | Nilai pi dua angka desimal |  | [\"3,14\"]",
        "short_answer | Dua bilangan |  | [\"2\", \"5\"]"},
       {{3, 6,
         "Soal 3 (baris 6): kunci \"2, 5\" dibaca sebagai 2 jawaban (\"2\", \"5\"). Bila maksudnya satu bilangan "
         "desimal, tulis tanpa spasi sesudah koma (misalnya Kunci: 2,5); bila beberapa jawaban, pisahkan dengan titik "
         "koma (Kunci: 2; 5)"}}},
      {"an answer section above the questions",
       docs_->at("answers-above.docx"),
       {"multiple_choice | Ibu kota Indonesia adalah | Bandung, Jakarta * | []",
        "multiple_choice | Ibu kota Jepang adalah | Osaka, Kyoto, Tokyo * | []"},
       {}},
      {"a lettered part heading under a key line, numbers starting again",
       docs_->at("parts.docx"),
       {"multiple_choice | Cat artinya | kucing *, anjing | []",
        "multiple_choice | Mao artinya | anjing, kucing * | []"},
       {}},
      {"an agree/disagree label table keyed as written",
       docs_->at("agree-table.docx"),
       {"agree_disagree | Sekolah libur hari Minggu | SETUJU, TIDAK SETUJU * | []",
        "agree_disagree | Belajar itu penting | SETUJU *, TIDAK SETUJU | []"},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Subtracting the array start from &c gives the case index, which makes each bank name unique
    // within this test.
    const auto bank = CreateBank(std::string("wls-") + std::to_string(&c - cases));
    auto res = wordtest::ImportDocx(Owner(), bank, c.docx);
    // The import must succeed with the expected question count and warnings. A fatal failure
    // inside the helper ends the test before the Stored comparison.
    ASSERT_NO_FATAL_FAILURE(wordtest::ExpectAnswered(res, c.questions.size(), c.warnings));
    EXPECT_EQ(Stored(bank), c.questions);
  }
}

}  // namespace
