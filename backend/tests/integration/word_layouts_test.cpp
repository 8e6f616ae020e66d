// The label-table (exo, zen) and TCExam layouts of the Word import, through
// HTTP against PostgreSQL, with real .docx packages made by the fixture maker.

#include "internal/service/word/word_import_service.h"
#include "tests/integration/bank_fixture.h"
#include "tests/integration/word_fixture.h"
#include "tests/support/files.h"

namespace {

using namespace banktest;

// Every test in the suite shares one server and one set of generated .docx packages. Each test
// creates its own bank, so the questions one import stores never appear in another test's queries.
class WordLayouts : public BankTest {
 protected:
  // Runs once before any test. It starts the server, describes each document as an ordered list of
  // blocks under its file name, then builds every package in one call. The tests index stored
  // questions by this block order, so reordering a list changes which row each assertion reads.
  static void SetUpTestSuite() {
    StartBankServer();
    json specs;
    // In the exo layout each question is a label table. The TS row holds a type code, the numbered
    // row holds the stem and KD becomes the chapter. The leading plain paragraph is expected to
    // store nothing, since the test counts eight questions. The C2 row has no A-side partner, so
    // the test expects it as " = London" with no star.
    specs["exo.docx"]["blocks"] = {
        "SOAL TEMPLATE EXO",
        wordtest::LabelTable({{"TS", "PGX"},
                              {"KD", "3.1"},
                              {"KJ", "a, c"},
                              {"1", "Pilih dua"},
                              {"A", "satu"},
                              {"B", "dua"},
                              {"C", "tiga"}}),
        wordtest::LabelTable({{"TS", "SKT"}, {"KJ", "x, y"}, {"2", "Sebutkan dua huruf"}}),
        wordtest::LabelTable({{"TS", "ESY"}, {"KJ", ""}, {"3", "Jelaskan"}}),
        wordtest::LabelTable({{"TS", "PG"}, {"KJ", "B"}, {"4", "Soal PG"}, {"A", "a"}, {"B", "b"}}),
        wordtest::LabelTable({{"TS", "BNR"}, {"KJ", "B"}, {"5", "Bumi bulat"}}),
        wordtest::LabelTable({{"TS", "STJ"}, {"6", "Setuju?"}}),
        wordtest::LabelTable({{"TS", "URT"}, {"7", "Urutkan"}, {"X1", "satu"}, {"X2", "dua"}}),
        wordtest::LabelTable({{"TS", "JD"},
                              {"KJ", "A1-A2, B1-B2"},
                              {"8", "Pasangkan"},
                              {"A1", "Indonesia"},
                              {"A2", "Jakarta"},
                              {"B1", "Jepang"},
                              {"B2", "Tokyo"},
                              {"C2", "London"}}),
    };
    // In the zen layout the rows are TIPE, TEKS, BOBOT and KJ. The three menjodohkan tables differ
    // only in how the PILIHAN pool is written and keyed: comma-space separated, comma-only with
    // the key 1,5 in the pool, and comma-only with the whole-number key 2. That shows how the
    // reader splits a pool depending on the key.
    specs["zen.docx"]["blocks"] = {
        wordtest::LabelTable({{"TIPE", "essay"}, {"TEKS", "Jelaskan satu"}, {"BOBOT", "1"}}),
        wordtest::LabelTable({{"TIPE", "uraian"}, {"TEKS", "Jelaskan dua"}, {"BOBOT", "3"}}),
        wordtest::LabelTable({{"TIPE", "isian"}, {"TEKS", "Dua jawaban"}, {"KJ", "a|b|"}}),
        wordtest::LabelTable({{"TIPE", "isian"}, {"TEKS", "Tanpa kunci"}, {"KJ", ""}}),
        wordtest::LabelTable({{"TIPE", "menjodohkan"},
                              {"TEKS", "Pool koma spasi"},
                              {"P1", "setengah"},
                              {"KJ1", "0,5"},
                              {"PILIHAN", "1,5, 2,5, 3,5"}}),
        wordtest::LabelTable({{"TIPE", "menjodohkan"},
                              {"TEKS", "Pool desimal"},
                              {"P1", "satu setengah"},
                              {"KJ1", "1,5"},
                              {"PILIHAN", "1,5,2,5,3,5"}}),
        wordtest::LabelTable(
            {{"TIPE", "menjodohkan"}, {"TEKS", "Pool koma"}, {"P1", "dua"}, {"KJ1", "2"}, {"PILIHAN", "1,5,2,5,3,5"}}),
    };
    // The second table is expected to fail by itself. The test checks that neither it nor its
    // option rows remain, while the first and third tables are still stored.
    specs["second-fails.docx"]["blocks"] = {
        wordtest::LabelTable({{"TIPE", "pg"}, {"TEKS", "Pertama"}, {"A", "a"}, {"B", "b"}, {"KJ", "A"}}),
        wordtest::LabelTable({{"TIPE", "pg"}, {"TEKS", "Kedua gagal"}, {"A", "a"}, {"TINGKAT_KESULITAN", "gampang"}}),
        wordtest::LabelTable({{"TIPE", "essay"}, {"TEKS", "Ketiga"}}),
    };
    // "TIPE" alone in a text node and a table that is no question table.
    specs["tipe-tcexam.docx"]["blocks"] = {
        "TIPE",    wordtest::LabelTable({{"Nama", "Budi"}}), "Q:1) Ibu kota Jawa Barat?", "A:) Bandung", "B:) Bogor",
        "RIGHT: A"};
    // This has the same shape as tipe-tcexam.docx, but the question is written in the
    // numbered-line grammar, so the test expects this document to import.
    specs["tipe-grammar.docx"]["blocks"] = {
        "TIPE",    wordtest::LabelTable({{"Nama", "Budi"}}), "1. Ibu kota Jawa Timur?", "A. Surabaya", "B. Malang",
        "Kunci: A"};
    // Questions 2 to 5 each probe how the type is chosen: a checkbox marker, a two-letter key, one
    // option only, and no options with key "-". The plain line after the last key is expected to
    // stay in question 5's content.
    specs["tcexam.docx"]["blocks"] = {
        "MODULE:=IPA",
        "TOPIC:=Umum",
        "Q:1) Ibu kota Indonesia?",
        "A:) Bandung",
        "B:) Jakarta",
        "C:) Surabaya",
        "RIGHT: B",
        "PEMBAHASAN: Jakarta adalah ibu kota.",
        "Sejak tahun 1945.",
        "Q:2) [[TMF_CHECKBOX]] Pilih satu saja",
        "A:) x",
        "B:) y",
        "RIGHT: A",
        "Q:3) Pilih dua",
        "A:) p",
        "B:) q",
        "C:) r",
        "RIGHT: AB",
        "Q:4) Satu opsi",
        "A:) Jawaban tunggal",
        "RIGHT: A",
        "Q:5) Tanpa opsi",
        "RIGHT: -",
        "catatan setelah kunci",
    };
    // The map is allocated on the heap so it outlives SetUpTestSuite. Its keys are the file names
    // above and its values are the package bytes that Import posts.
    docs_ = new std::map<std::string, std::string>(wordtest::Docx(specs));
  }
  static void TearDownTestSuite() {
    // The packages are freed here, so docs_ must not be read by anything that runs after teardown.
    delete docs_;
    StopServer();
  }

  // Posts one package as the bank owner in the multipart field "file", with the file name kept. A
  // name not built in SetUpTestSuite makes at() throw.
  static testsupport::HttpResponse Import(std::uint64_t bank, const std::string& name) {
    return Owner().PostMultipart("/api/admin/banks/" + S(bank) + "/import", {{"file", docs_->at(name), name}});
  }
  static pqxx::result Questions(std::uint64_t bank) {
    // Weight is cast to float8 and answer_key to text, so the tests compare plain doubles and JSON
    // text. Ordering by id makes row i the i-th stored question, in the order of the document's
    // blocks.
    return Query(
        "SELECT id, type, content, weight::float8 AS weight, answer_key::text AS answer_key, chapter, explanation "
        "FROM questions WHERE bank_id = " +
        S(bank) + " ORDER BY id");
  }
  // Returns the stored options of one question as lines, where a trailing " *" marks an option the
  // tests expect to be correct.
  static std::vector<std::string> OptionTexts(const pqxx::row& q) {
    return wordtest::OptionLines(Options(q["id"].as<std::uint64_t>()));
  }

  static std::map<std::string, std::string>* docs_;
};

// Stays null until SetUpTestSuite runs, so reading it in a test outside this suite would
// dereference null.
std::map<std::string, std::string>* WordLayouts::docs_ = nullptr;

TEST_F(WordLayouts, ExoTablesEveryTypeCode) {
  const auto bank = CreateBank("wl-exo");
  auto res = Import(bank, "exo.docx");
  ASSERT_EQ(res.status, 200) << res.body;
  const auto q = Questions(bank);
  ASSERT_EQ(q.size(), 8u);
  // The bank's total_questions counter must agree with the number of rows actually inserted.
  EXPECT_EQ(One("SELECT total_questions FROM question_banks WHERE id = " + S(bank)), "8");
  const std::vector<std::string> types = {
      "complex_multiple_choice", "short_answer", "essay",   "multiple_choice", "true_false",
      "agree_disagree",          "sorting",      "matching"};
  for (std::size_t i = 0; i < types.size(); ++i) EXPECT_EQ(q[i]["type"].c_str(), types[i]) << i;
  EXPECT_EQ(OptionTexts(q[0]), (std::vector<std::string>{"satu *", "dua", "tiga *"}));
  EXPECT_EQ(std::string(q[0]["content"].c_str()), "Pilih dua");
  EXPECT_EQ(std::string(q[0]["chapter"].c_str()), "3.1");
  EXPECT_EQ(std::string(q[1]["answer_key"].c_str()), "[\"x\", \"y\"]");
  // The ESY table has no weight row and an empty KJ, and its stored weight is expected to be 5.
  EXPECT_EQ(q[2]["weight"].as<double>(), 5);
  EXPECT_EQ(OptionTexts(q[3]), (std::vector<std::string>{"a", "b *"}));
  // The BNR and STJ tables have no option rows. Their two options come from the type, and the B
  // key selects BENAR.
  EXPECT_EQ(OptionTexts(q[4]), (std::vector<std::string>{"BENAR *", "SALAH"}));
  EXPECT_EQ(OptionTexts(q[5]), (std::vector<std::string>{"SETUJU *", "TIDAK SETUJU"}));
  EXPECT_EQ(OptionTexts(q[6]), (std::vector<std::string>{"satu *", "dua *"}));
  // A1 pairs with A2 and B1 with B2, as keyed. C2 has no left side, so it is stored as an
  // unmatched right-hand entry.
  EXPECT_EQ(OptionTexts(q[7]), (std::vector<std::string>{"Indonesia = Jakarta *", "Jepang = Tokyo *", " = London"}));
}

TEST_F(WordLayouts, ZenTablesWeightsKeysAndPools) {
  const auto bank = CreateBank("wl-zen");
  auto res = Import(bank, "zen.docx");
  ASSERT_EQ(res.status, 200) << res.body;
  const auto q = Questions(bank);
  ASSERT_EQ(q.size(), 7u);
  EXPECT_EQ(q[0]["weight"].as<double>(), 5);
  EXPECT_EQ(q[1]["weight"].as<double>(), 3);
  // The key "a|b|" ends with an empty piece, and only the two non-empty answers are kept.
  EXPECT_EQ(std::string(q[2]["answer_key"].c_str()), "[\"a\", \"b\"]");
  EXPECT_EQ(std::string(q[3]["answer_key"].c_str()), "[]");  // never null
  // The key 0,5 is not in the pool, so it is added as a fourth option in front of the three pool
  // values.
  EXPECT_EQ(OptionTexts(q[4]), (std::vector<std::string>{"setengah = 0,5 *", " = 1,5", " = 2,5", " = 3,5"}));
  // The key 1,5 is already in the pool, so it is not repeated and three options remain.
  EXPECT_EQ(OptionTexts(q[5]), (std::vector<std::string>{"satu setengah = 1,5 *", " = 2,5", " = 3,5"}));
  EXPECT_EQ(OptionTexts(q[6]).size(), 6u);  // "2" is an answer: the pool is six whole numbers
}

TEST_F(WordLayouts, AFailingTableLeavesNothingAndTheOthersStay) {
  const auto bank = CreateBank("wl-fail");
  auto res = Import(bank, "second-fails.docx");
  ASSERT_EQ(res.status, 200) << res.body;
  const auto q = Questions(bank);
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(std::string(q[0]["content"].c_str()), "Pertama");
  EXPECT_EQ(std::string(q[1]["content"].c_str()), "Ketiga");
  // Two option rows are expected in total: the first question's A and B, since the essay has none.
  // This shows the failed table left no options behind.
  EXPECT_EQ(One("SELECT count(*) FROM question_options o JOIN questions q ON q.id = o.question_id WHERE q.bank_id = " +
                S(bank)),
            "2");
  EXPECT_EQ(One("SELECT total_questions FROM question_banks WHERE id = " + S(bank)), "2");
}

// The blocks are identical in both documents except for how the question itself is written.
TEST_F(WordLayouts, TipeWithoutQuestionTablesFallsThrough) {
  // The label-table reader finds no question table; the TCExam test refuses a
  // document with a table and a TIPE label; the line grammar reads it.
  for (const char* name : {"tipe-tcexam.docx", "tipe-grammar.docx"}) {
    const auto bank = CreateBank(std::string("wl-") + name);
    // This document's outcome is an error, and the bank must stay empty.
    if (std::string(name) == "tipe-tcexam.docx") {
      // TCExam markers are no questions of the line grammar: no reader finds one.
      EXPECT_EQ(Import(bank, name).status, 400) << name;
      EXPECT_EQ(Questions(bank).size(), 0u);
      continue;
    }
    // The grammar document imports its one question, keyed A.
    ASSERT_EQ(Import(bank, name).status, 200) << name;
    const auto q = Questions(bank);
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(std::string(q[0]["content"].c_str()), "Ibu kota Jawa Timur?");
    EXPECT_EQ(OptionTexts(q[0]), (std::vector<std::string>{"Surabaya *", "Malang"}));
  }
}

TEST_F(WordLayouts, TcExamMarkers) {
  const auto bank = CreateBank("wl-tcexam");
  auto res = Import(bank, "tcexam.docx");
  ASSERT_EQ(res.status, 200) << res.body;
  const auto q = Questions(bank);
  ASSERT_EQ(q.size(), 5u);
  EXPECT_EQ(One("SELECT total_questions FROM question_banks WHERE id = " + S(bank)), "5");
  EXPECT_EQ(std::string(q[0]["type"].c_str()), "multiple_choice");
  // TCExam option text is stored wrapped in paragraph tags, unlike the label-table layouts.
  EXPECT_EQ(OptionTexts(q[0]), (std::vector<std::string>{"<p>Bandung</p>", "<p>Jakarta</p> *", "<p>Surabaya</p>"}));
  // The second option by id is Jakarta, the RIGHT letter, and it must carry a score of 1.
  EXPECT_EQ(Query("SELECT score::float8 FROM question_options WHERE question_id = " +
                  S(q[0]["id"].as<std::uint64_t>()) + " ORDER BY id")[1][0]
                .as<double>(),
            1);
  // Both explanation lines are kept.
  EXPECT_EQ(std::string(q[0]["explanation"].c_str()), "Jakarta adalah ibu kota.<br>Sejak tahun 1945.");
  EXPECT_EQ(std::string(q[1]["type"].c_str()), "complex_multiple_choice");  // the checkbox marker
  EXPECT_EQ(std::string(q[1]["content"].c_str()), "<p>Pilih satu saja</p>");
  EXPECT_EQ(std::string(q[2]["type"].c_str()), "complex_multiple_choice");  // "AB"
  EXPECT_EQ(OptionTexts(q[2]), (std::vector<std::string>{"<p>p</p> *", "<p>q</p> *", "<p>r</p>"}));
  EXPECT_EQ(std::string(q[3]["type"].c_str()), "short_answer");
  EXPECT_EQ(std::string(q[3]["answer_key"].c_str()), "[\"Jawaban tunggal\"]");
  // With only one option, the option becomes the accepted answer and no option rows are stored.
  EXPECT_EQ(Options(q[3]["id"].as<std::uint64_t>()).size(), 0u);
  EXPECT_EQ(std::string(q[4]["type"].c_str()), "essay");
  // A line after the key stays with its question.
  EXPECT_EQ(std::string(q[4]["content"].c_str()), "<p>Tanpa opsi</p><p>catatan setelah kunci</p>");
}

// This calls the service directly with a bank id that has no row, so the failure happens while
// saving rather than at the HTTP route.
TEST_F(WordLayouts, TcExamRollsBackWhenTheBankIsGone) {
  // In process, past the route's own check of the bank: the reader's one
  // transaction leaves nothing behind.
  testsupport::ScopedWorkDir work("wl-tc-missing");
  word::WordImportService service(db_->shared());
  // The test assumes no bank has this id in the test database.
  const std::uint64_t missing = 987650;
  try {
    service.ImportQuestions(missing, docs_->at("tcexam.docx"));
    ADD_FAILURE() << "imported into a bank that does not exist";
  } catch (const std::runtime_error& e) {
    // Calling rfind with start position 0 returning 0 checks that the message begins with this
    // prefix. The message names Q:1, the first question the reader tried to save.
    EXPECT_EQ(std::string(e.what()).rfind("gagal import format TCExam/TMF: gagal menyimpan soal Q:1: ", 0), 0u)
        << e.what();
  }
  EXPECT_EQ(One("SELECT count(*) FROM questions WHERE bank_id = " + S(missing)), "0");
  // This scans the whole table: any option whose question row is missing counts, not only options
  // from this import.
  EXPECT_EQ(One("SELECT count(*) FROM question_options o LEFT JOIN questions q ON q.id = o.question_id "
                "WHERE q.id IS NULL"),
            "0");
}

}  // namespace
