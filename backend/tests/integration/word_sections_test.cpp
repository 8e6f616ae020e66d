// Word documents in the layouts exam papers use, through HTTP against
// PostgreSQL: statements inside questions, headings between the parts of a
// paper, essays with only a type line, answer sections under a heading (as
// LibreOffice writes them), and a web page with no-break spaces and escaped
// characters turned into .docx by LibreOffice. The short answers read from
// that page are then answered by students through the exam.

#include <filesystem>
#include <fstream>
#include <tuple>

#include "tests/integration/bank_fixture.h"
#include "tests/integration/exam_answers_fixture.h"
#include "tests/integration/word_fixture.h"
#include "tests/support/exam_fixture.h"
#include "tests/support/live_server.h"

namespace {

using namespace banktest;
using wordtest::Paras;

// The flat ODT template with the list styles of these papers besides its
// own: "Paren" numbers 1), 2), ...; "Parens" (1), (2), ...; "Nest" numbers
// both of its levels 1., 2., ...
std::string Paper(const std::string& body) {
  // Raw ODF list styles, ending with the closing tag of automatic-styles. Substituting them for
  // that tag places them inside the template's own automatic styles.
  const std::string styles = R"ODT(  <text:list-style style:name="Paren">
   <text:list-level-style-number text:level="1" style:num-suffix=")" style:num-format="1"/>
  </text:list-style>
  <text:list-style style:name="Parens">
   <text:list-level-style-number text:level="1" style:num-prefix="(" style:num-suffix=")" style:num-format="1"/>
  </text:list-style>
  <text:list-style style:name="Nest">
   <text:list-level-style-number text:level="1" style:num-suffix="." style:num-format="1"/>
   <text:list-level-style-number text:level="2" style:num-suffix="." style:num-format="1"/>
  </text:list-style>
 </office:automatic-styles>)ODT";
  std::string doc = wordtest::Fodt(body);
  // The template must contain this exact closing text, with its single leading space. If it does
  // not, find returns npos and replace throws.
  const std::string end = " </office:automatic-styles>";
  doc.replace(doc.find(end), end.size(), styles);
  return doc;
}

// A list of paragraphs; id names it so that a later part can go on with it
// (continues), as the question list goes on after each question's options.
std::string Items(const std::string& style, const std::vector<std::string>& items, const std::string& id = "",
                  const std::string& continues = "") {
  // The xml:id attribute is written only when id is given, and text:continue-list only when
  // continues is given. For example, Items("Dec", {P("x")}, "", "q") gives `<text:list
  // text:style-name="Dec" text:continue-list="q">`, which goes on numbering list q.
  std::string out = "<text:list" + (id.empty() ? "" : " xml:id=\"" + id + "\"") + " text:style-name=\"" + style + "\"" +
                    (continues.empty() ? "" : " text:continue-list=\"" + continues + "\"") + ">";
  for (const auto& i : items) out += "<text:list-item>" + i + "</text:list-item>";
  return out + "</text:list>";
}
// A paragraph with no style; its text is inserted unescaped, so callers pass ready XML.
std::string P(const std::string& text) { return "<text:p>" + text + "</text:p>"; }

// A table of rows of cells.
std::string Table(const std::vector<std::vector<std::string>>& rows) {
  // The column count is taken from the first row, and rows.at(0) throws if rows is empty. Each
  // cell holds one string-valued paragraph.
  std::string out = "<table:table table:name=\"Kunci\"><table:table-column table:number-columns-repeated=\"" +
                    std::to_string(rows.at(0).size()) + "\"/>";
  for (const auto& row : rows) {
    out += "<table:table-row>";
    for (const auto& cell : row)
      out += "<table:table-cell office:value-type=\"string\">" + P(cell) + "</table:table-cell>";
    out += "</table:table-row>";
  }
  return out + "</table:table>";
}

// name -> .docx of LibreOffice Writer for files named with their extension
// (".fodt", ".html"), in one run with a profile of its own.
std::map<std::string, std::string> Converted(const std::map<std::string, std::string>& files) {
  // All files are converted in one OfficeConvert call, to the Word 2007 XML filter.
  std::map<std::string, std::string> out;
  auto converted = testsupport::OfficeConvert(files, "docx:MS Word 2007 XML");
  for (const auto& [name, text] : files) {
    // Output is keyed by stem, so "web-page.html" becomes "web-page" and "sections.fodt" becomes
    // "sections". The tests look the documents up by those keys.
    const std::string stem = std::filesystem::path(name).stem().string();
    // If a file has no output, operator[] yields an empty string; the expectation below reports it
    // and the suite goes on.
    out[stem] = converted[stem + ".docx"];
    EXPECT_FALSE(out[stem].empty()) << name << " did not come out of LibreOffice Writer";
  }
  return out;
}

// A web page pasted from a school site: no-break spaces after numbers,
// letters and labels, and keys with characters HTML escapes.
const char* kWebPage = R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Latihan Soal</title></head><body>
<h1>Latihan Soal Matematika</h1>
<p>1.&nbsp;Ibu kota Indonesia adalah</p>
<p>A.&nbsp;Bandung</p>
<p>B.&nbsp;Jakarta</p>
<p>C.&nbsp;Surabaya</p>
<p>D.&nbsp;Medan</p>
<p>Kunci&nbsp;:&nbsp;B</p>
<p>2.&nbsp;Bilangan prima genap adalah</p>
<p>A.&nbsp;1</p>
<p>B.&nbsp;2</p>
<p>C.&nbsp;3</p>
<p>D.&nbsp;4</p>
<p>Jawaban&nbsp;:&nbsp;B</p>
<p>3.&nbsp;Tanda untuk &quot;lebih dari&quot; adalah</p>
<p>Tipe: isian</p>
<p>Kunci: &gt;</p>
<p>4.&nbsp;Tuliskan pertidaksamaan untuk &quot;x lebih dari 3&quot;</p>
<p>Tipe: isian</p>
<p>Kunci: x &gt; 3</p>
<p>5.&nbsp;Singkatan dari penelitian dan pengembangan adalah</p>
<p>Tipe: isian</p>
<p>Kunci: Litbang, R&amp;D</p>
</body></html>
)HTML";

class WordSections : public BankTest {
 protected:
  // The server is started first. Every paper is converted together by Converted and kept in docs_
  // until TearDownTestSuite.
  static void SetUpTestSuite() {
    StartBankServer();
    std::map<std::string, std::string> files;
    // Statements "1)" in a list of their own, "(1)" after a question ending
    // with a colon, "1." in a list of their own and "1." a list level deeper.
    files["statements.fodt"] =
        Paper(Items("Dec", {P("Perhatikan pernyataan berikut.")}, "q") +
              Items("Paren", {P("Air mendidih pada suhu 100 derajat."), P("Es mencair menjadi air."),
                              P("Besi dipanaskan memuai."), P("Kertas dibakar menjadi abu.")}) +
              Paras({"Perubahan fisika ditunjukkan oleh nomor", "A. 1, 2 dan 3", "B. 1 dan 3", "C. 2 dan 4",
                     "D. 4 saja", "Kunci: A"}) +
              Items("Dec", {P("Perhatikan ciri-ciri berikut:")}, "", "q") +
              Items("Parens", {P("Bernapas dengan paru-paru."), P("Berdarah panas."), P("Menyusui anaknya.")}) +
              Paras({"Ciri-ciri tersebut dimiliki oleh", "A. ikan", "B. mamalia", "Kunci: B"}) +
              Items("Dec", {P("Perhatikan data berikut")}, "", "q") +
              Items("Dec", {P("Panjang 4 cm."), P("Lebar 3 cm."), P("Tinggi 2 cm."), P("Bentuk balok.")}) +
              Paras({"Volume bangun tersebut adalah", "A. 24 cm3", "B. 9 cm3", "Kunci: A"}) +
              Items("Dec", {P("Ibu kota Jawa Barat adalah")}, "", "q") + Paras({"A. Bandung", "B. Bogor", "Kunci: A"}));
    // The steps are a second-level list inside the first question's item, and the next question
    // continues list "n". They are expected as "1."-"3." lines in the first stem.
    files["nested.fodt"] =
        Paper(Items("Nest",
                    {P("Perhatikan langkah berikut") +
                     Items("Nest", {P("Menimbang bahan."), P("Mencampur bahan."), P("Memanggang adonan.")})},
                    "n") +
              Paras({"Langkah kedua adalah", "A. menimbang", "B. mencampur", "Kunci: B"}) +
              Items("Nest", {P("Gas yang dihasilkan fotosintesis adalah")}, "", "n") +
              Paras({"A. oksigen", "B. nitrogen", "Kunci: A"}));
    // Part headings after keys and type lines; essays each in a list of their own.
    files["sections.fodt"] =
        Paper(Items("Dec", {P("Ibu kota Indonesia adalah")}, "pg") +
              Paras({"A. Bandung", "B. Jakarta", "C. Surabaya", "D. Medan", "Kunci: B"}) +
              Items("Dec", {P("Pulau terbesar di Indonesia adalah")}, "", "pg") +
              Paras({"A. Jawa", "B. Kalimantan", "C. Sulawesi", "Kunci: B", "Pembahasan: Kalimantan lebih luas",
                     "daripada pulau lain.", "Uraian"}) +
              Items("Dec", {P("Hewan pemakan tumbuhan disebut")}, "", "pg") +
              Paras({"A. herbivora", "B. karnivora", "C. omnivora", "Kunci: A", "B. URAIAN"}) +
              Items("Dec", {P("Satuan massa adalah")}, "", "pg") +
              Paras({"A. kilogram", "B. meter", "Kunci: A", "II. ESAI", "Jawablah pertanyaan berikut dengan benar!"}) +
              Items("Dec", {P("Jelaskan proses fotosintesis.")}) + Paras({"Tipe: Uraian"}) +
              Items("Dec", {P("Sebutkan tiga contoh hewan herbivora.")}) + Paras({"Tipe: Uraian"}) +
              Items("Dec", {P("Mengapa bumi disebut planet biru?")}) + Paras({"Tipe: Uraian", "Bobot: 4"}));
    // Answer sections under a heading: a table, and entries with their explanations.
    files["answer-table.fodt"] =
        Paper(Items("Dec", {P("Warna daun adalah")}, "k") + Paras({"A. hijau", "B. merah", "Kunci: A"}) +
              Items("Dec", {P("Warna langit cerah adalah")}, "", "k") + Paras({"A. hijau", "B. biru", "Kunci: B"}) +
              Paras({"Kunci Jawaban:"}) + Table({{"No", "Kunci"}, {"1", "A"}, {"2", "B"}}));
    // Two answer sections follow the last key: one headed list whose entries begin with option
    // letters, and one of bare letters. Neither is expected to become a question or raise a
    // warning.
    files["answer-entries.fodt"] = Paper(
        Items("Dec", {P("Planet terdekat dengan matahari adalah")}, "e") +
        Paras({"A. Venus", "B. Merkurius", "C. Mars", "D. Bumi", "Kunci: B"}) +
        Items("Dec", {P("Planet terbesar adalah")}, "", "e") +
        Paras({"A. Yupiter", "B. Saturnus", "C. Uranus", "D. Neptunus", "Kunci: A", "Kunci Jawaban dan Pembahasan"}) +
        Items("Dec", {P("B. Merkurius paling dekat dengan matahari."), P("A. Yupiter planet paling besar.")}) +
        Paras({"KUNCI JAWABAN PAS GANJIL"}) + Items("Dec", {P("B"), P("A")}));
    files["web-page.html"] = kWebPage;
    // Freed in TearDownTestSuite.
    docs_ = new std::map<std::string, std::string>(Converted(files));
  }
  static void TearDownTestSuite() {
    delete docs_;
    StopServer();
  }

  // The weight is cast to float8 and the answer key to text, so the rows compare as plain strings
  // such as "[\"x > 3\"]".
  static pqxx::result Questions(std::uint64_t bank) {
    return Query(
        "SELECT id, type, content, explanation, weight::float8 AS weight, answer_key::text AS answer_key FROM "
        "questions WHERE bank_id = " +
        S(bank) + " ORDER BY id");
  }

  static std::map<std::string, std::string>* docs_;
};

std::map<std::string, std::string>* WordSections::docs_ = nullptr;

// Each question as "type | content | options (correct marked *) | answer key | explanation".
TEST_F(WordSections, ReadsPapersAsSchoolsWriteThem) {
  // The shared tail of the warning for a line that follows a question's Kunci, Tipe, Bobot or
  // Kesulitan line and so belongs to no question.
  const std::string nowhere =
      " tidak dimasukkan ke soal mana pun karena letaknya sesudah baris Kunci, Tipe, Bobot atau Kesulitan soal ini. "
      "Judul bagian seperti \"II. ESAI\" memang tidak perlu diimpor; bila teks ini bagian dari soal, tulis di atas "
      "pilihan dan baris Kunci: soal itu";
  struct Case {
    const char* name;
    std::vector<std::string> questions;
    wordtest::Warnings warnings;
  } cases[] = {
      {"statements",
       {"multiple_choice | Perhatikan pernyataan berikut.<br>1) Air mendidih pada suhu 100 derajat.<br>2) Es mencair "
        "menjadi air.<br>3) Besi dipanaskan memuai.<br>4) Kertas dibakar menjadi abu.<br>Perubahan fisika "
        "ditunjukkan oleh nomor | 1, 2 dan 3 *, 1 dan 3, 2 dan 4, 4 saja | [] | ",
        "multiple_choice | Perhatikan ciri-ciri berikut:<br>(1) Bernapas dengan paru-paru.<br>(2) Berdarah "
        "panas.<br>(3) Menyusui anaknya.<br>Ciri-ciri tersebut dimiliki oleh | ikan, mamalia * | [] | ",
        "multiple_choice | Perhatikan data berikut<br>1. Panjang 4 cm.<br>2. Lebar 3 cm.<br>3. Tinggi 2 cm.<br>4. "
        "Bentuk balok.<br>Volume bangun tersebut adalah | 24 cm3 *, 9 cm3 | [] | ",
        "multiple_choice | Ibu kota Jawa Barat adalah | Bandung *, Bogor | [] | "},
       {}},
      {"nested",
       {"multiple_choice | Perhatikan langkah berikut<br>1. Menimbang bahan.<br>2. Mencampur bahan.<br>3. "
        "Memanggang adonan.<br>Langkah kedua adalah | menimbang, mencampur * | [] | ",
        "multiple_choice | Gas yang dihasilkan fotosintesis adalah | oksigen *, nitrogen | [] | "},
       {}},
      {"sections",
       {"multiple_choice | Ibu kota Indonesia adalah | Bandung, Jakarta *, Surabaya, Medan | [] | ",
        "multiple_choice | Pulau terbesar di Indonesia adalah | Jawa, Kalimantan *, Sulawesi | [] | Kalimantan lebih "
        "luas daripada pulau lain.",
        "multiple_choice | Hewan pemakan tumbuhan disebut | herbivora *, karnivora, omnivora | [] | ",
        "multiple_choice | Satuan massa adalah | kilogram *, meter | [] | ",
        "essay | Jelaskan proses fotosintesis. |  | [] | ", "essay | Sebutkan tiga contoh hewan herbivora. |  | [] | ",
        "essay | Mengapa bumi disebut planet biru? |  | [] | "},
       {{2, 14, "Soal 2 (baris 14): baris \"Uraian\"" + nowhere}}},
      {"answer-table",
       {"multiple_choice | Warna daun adalah | hijau *, merah | [] | ",
        "multiple_choice | Warna langit cerah adalah | hijau, biru * | [] | "},
       {}},
      {"answer-entries",
       {"multiple_choice | Planet terdekat dengan matahari adalah | Venus, Merkurius *, Mars, Bumi | [] | ",
        "multiple_choice | Planet terbesar adalah | Yupiter *, Saturnus, Uranus, Neptunus | [] | "},
       {}},
      {"web-page",
       {"multiple_choice | Ibu kota Indonesia adalah | Bandung, Jakarta *, Surabaya, Medan | [] | ",
        "multiple_choice | Bilangan prima genap adalah | 1, 2 *, 3, 4 | [] | ",
        "short_answer | Tanda untuk \"lebih dari\" adalah |  | [\">\"] | ",
        "short_answer | Tuliskan pertidaksamaan untuk \"x lebih dari 3\" |  | [\"x > 3\"] | ",
        "short_answer | Singkatan dari penelitian dan pengembangan adalah |  | [\"Litbang\", \"R&D\"] | "},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Bank names come from the case names, which are distinct.
    const auto bank = CreateBank(std::string("ws-") + c.name);
    // The document is uploaded under the name "<case>.docx", built from the case name.
    auto res = Owner().PostMultipart("/api/admin/banks/" + S(bank) + "/import",
                                     {{"file", docs_->at(c.name), std::string(c.name) + ".docx"}});
    ASSERT_NO_FATAL_FAILURE(wordtest::ExpectAnswered(res, c.questions.size(), c.warnings));
    std::vector<std::string> questions;
    for (const auto& q : Questions(bank)) {
      const std::string options = wordtest::OptionList(Options(q["id"].as<std::uint64_t>()));
      // Row format: "type | content | options | answer key | explanation". An empty explanation
      // leaves the row ending in "| ".
      questions.push_back(std::string(q["type"].c_str()) + " | " + q["content"].c_str() + " | " + options + " | " +
                          q["answer_key"].c_str() + " | " + q["explanation"].c_str());
    }
    EXPECT_EQ(questions, c.questions);
  }
  // An essay keeps the weight its own line gives.
  const auto bank = CreateBank("ws-weights");
  ASSERT_EQ(Owner()
                .PostMultipart("/api/admin/banks/" + S(bank) + "/import", {{"file", docs_->at("sections"), "s.docx"}})
                .status,
            200);
  // The four multiple-choice questions are expected at 2 and the two essays without a Bobot line
  // at 5. The last essay's "Bobot: 4" is expected to give 4.
  EXPECT_EQ(One("SELECT string_agg(weight::float8::text, ',' ORDER BY id) FROM questions WHERE bank_id = " + S(bank)),
            "2,2,2,2,5,5,4");
}

// The short answers of the web page scored through the exam: a student who
// types the characters the teacher typed scores them; one who types their
// escaped forms does not.
TEST_F(WordSections, ShortAnswersWithEscapedCharactersScoreThroughTheExam) {
  // The exam fixture works on the suite's database and server.
  testsupport::ExamFixture fx(*db_, server_);
  const auto bank = CreateBank("ws-exam");
  auto res = Owner().PostMultipart("/api/admin/banks/" + S(bank) + "/import",
                                   {{"file", docs_->at("web-page"), "web-page.docx"}});
  ASSERT_EQ(res.status, 200) << res.body;
  // The exam draws the three short answers.
  Query("UPDATE question_banks SET question_config = '{\"short_answer\":{\"count\":3}}' WHERE id = " + S(bank));
  // One group and one schedule drawing from the bank; both students below join that group.
  const auto group = fx.Group("XI-ws");
  testsupport::ScheduleSpec spec;
  spec.banks = {bank};
  spec.groups = {group};
  const auto schedule = fx.Schedule(spec);

  // Answers are chosen by the question's stored answer key, not by its position, so the order in
  // which questions are drawn does not matter.
  struct Case {
    const char* student;
    std::map<std::string, std::string> typed;  // answer key -> what the student types
    double total;
  } cases[] = {
      {"WS-RIGHT", {{"[\">\"]", " > "}, {"[\"x > 3\"]", "X > 3"}, {"[\"Litbang\", \"R&D\"]", "r&d"}}, 100},
      {"WS-ESCAPED", {{"[\">\"]", "&gt;"}, {"[\"x > 3\"]", "x &gt; 3"}, {"[\"Litbang\", \"R&D\"]", "R&amp;D"}}, 0},
  };
  // Sessions are collected so that scoring is awaited once, after both students finish.
  std::vector<std::pair<const Case*, std::uint64_t>> sessions;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.student);
    const auto student = fx.Student(c.student, group);
    auto http = Client(testsupport::StudentToken(student));
    // The device id is sent both as a header and in the start request's body.
    http.SetHeader("X-Device-Id", std::string("DEV-") + c.student);
    auto start = http.Request(
        "POST", "/api/student/exam/start/" + S(schedule), json{{"device_id", std::string("DEV-") + c.student}}.dump(),
        {{"Content-Type", "application/json"}, {"User-Agent", "Mozilla/5.0 (X11; Linux x86_64) Chrome/120.0"}});
    ASSERT_EQ(start.status, 200) << start.body;
    // The session id from the start response builds the paths of every later call.
    const auto session = start.Json()["data"]["id"].get<std::uint64_t>();
    const std::string path = "/api/student/exam/" + S(session) + "/";
    auto init = http.Get(path + "init");
    ASSERT_EQ(init.status, 200) << init.body;
    json answers = json::array();
    const json drawn = init.Json()["data"]["questions"];
    for (const auto& q : drawn) {
      const auto id = q["id"].get<std::uint64_t>();
      // The key text read from the database must match one of the case's map keys exactly. The
      // assertion stops the case otherwise.
      const std::string key = One("SELECT answer_key::text FROM questions WHERE id = " + S(id));
      ASSERT_TRUE(c.typed.count(key)) << key;
      answers.push_back(examtest::Item(id, nullptr, c.typed.at(key)));
    }
    // Exactly three questions must have been drawn, as the bank's question config asks.
    ASSERT_EQ(answers.size(), 3u) << init.body;
    // The answers are synced, then the exam is finished. A failure in either stops this student's
    // case.
    auto sync = http.Post(path + "sync", json{{"answers", answers}});
    ASSERT_EQ(sync.status, 200) << sync.body;
    ASSERT_EQ(http.Post(path + "finish", json::object()).status, 200);
    sessions.emplace_back(&c, session);
  }
  // Results are read only once no pending scorings remain.
  ASSERT_TRUE(examtest::WaitFor([&] { return One("SELECT count(*) FROM pending_scorings") == "0"; }));
  for (const auto& [c, session] : sessions) {
    SCOPED_TRACE(c->student);
    // The student id is read back from the session, because the student variable from the first
    // loop is out of scope here.
    const auto student = std::stoull(One("SELECT student_id FROM exam_sessions WHERE id = " + S(session)));
    auto r = Client(testsupport::StudentToken(student)).Get("/api/student/exam/" + S(session) + "/result");
    ASSERT_EQ(r.status, 200) << r.body;
    // The total from the result endpoint must equal the case's expected score.
    EXPECT_DOUBLE_EQ(r.Json()["data"]["total_score"].get<double>(), c->total);
  }
}

}  // namespace
