// The Word question import through HTTP against PostgreSQL, with real .docx
// packages made while the suite starts (python-docx and LibreOffice Writer)
// and hand-made packages that lie (bombs, unknown methods).

#include <set>
#include <tuple>

#include "tests/integration/bank_fixture.h"
#include "tests/integration/word_fixture.h"
#include "tests/support/raw_zip.h"

namespace {

using namespace banktest;
using wordtest::Formula;
using wordtest::kRelImage;
using wordtest::List;
using wordtest::Paras;

// A raw paragraph holding a drawing whose picture is the relationship id.
std::string DrawingParagraph(const std::string& before, const std::string& rel_id) {
  return "<w:p><w:r><w:t xml:space=\"preserve\">" + before +
         "</w:t></w:r><w:r><w:drawing><wp:inline><a:graphic "
         "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"><a:graphicData><pic:pic "
         "xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"><pic:blipFill><a:blip r:embed=\"" +
         rel_id + "\"/></pic:blipFill></pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing></w:r></w:p>";
}
// The runs of a raw paragraph written as "<w:p>runs</w:p>".
std::string Runs(const std::string& paragraph) { return paragraph.substr(5, paragraph.size() - 11); }
// A raw paragraph holding a picture as Word writes one: its name in the
// selection pane (wp:docPr), the blip's attributes (r:embed="..." or
// r:link="...") and what the picture's fill holds besides (a:srcRect for a crop).
std::string NamedDrawingParagraph(const std::string& before, const std::string& name, const std::string& blip,
                                  const std::string& fill = "") {
  return "<w:p><w:r><w:t xml:space=\"preserve\">" + before +
         "</w:t></w:r><w:r><w:drawing><wp:inline><wp:docPr id=\"1\" name=\"" + name +
         "\"/><a:graphic xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"><a:graphicData><pic:pic "
         "xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"><pic:nvPicPr><pic:cNvPr id=\"0\" "
         "name=\"" +
         name + ".png\"/></pic:nvPicPr><pic:blipFill><a:blip " + blip + "/>" + fill +
         "<a:stretch><a:fillRect/></a:stretch></pic:blipFill></pic:pic></a:graphicData></a:graphic></wp:inline></"
         "w:drawing></w:r></w:p>";
}
std::string RawP(const std::string& runs, const std::string& ppr = "") {
  return "<w:p>" + (ppr.empty() ? "" : "<w:pPr>" + ppr + "</w:pPr>") + runs + "</w:p>";
}
std::string RawR(const std::string& text, const std::string& rpr = "") {
  return "<w:r>" + (rpr.empty() ? "" : "<w:rPr>" + rpr + "</w:rPr>") + "<w:t xml:space=\"preserve\">" + text +
         "</w:t></w:r>";
}
std::string NumItem(int num_id, int level, const std::string& text) {
  return RawP(RawR(text), "<w:numPr><w:ilvl w:val=\"" + std::to_string(level) + "\"/><w:numId w:val=\"" +
                              std::to_string(num_id) + "\"/></w:numPr>");
}

// numId n -> abstract n, one level each.
std::string NumberingPart(const std::vector<std::pair<std::string, std::string>>& lists) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><w:numbering "
      "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">";
  for (std::size_t i = 0; i < lists.size(); ++i) {
    xml += "<w:abstractNum w:abstractNumId=\"" + std::to_string(i + 1) +
           "\"><w:lvl w:ilvl=\"0\"><w:start w:val=\"1\"/>" + "<w:numFmt w:val=\"" + lists[i].first +
           "\"/><w:lvlText w:val=\"" + lists[i].second + "\"/></w:lvl>" + "</w:abstractNum>";
  }
  for (std::size_t i = 0; i < lists.size(); ++i) {
    xml += "<w:num w:numId=\"" + std::to_string(i + 1) + "\"><w:abstractNumId w:val=\"" + std::to_string(i + 1) +
           "\"/></w:num>";
  }
  return xml + "</w:numbering>";
}

// Questions at level 0 (1., 2., ...) and options at level 1 (A., B., ...) of
// list 1; level 1 carries the restart rule given (empty: Word's default).
std::string TwoLevelNumbering(const std::string& restart) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><w:numbering "
         "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:abstractNum "
         "w:abstractNumId=\"1\"><w:lvl w:ilvl=\"0\"><w:start w:val=\"1\"/><w:numFmt w:val=\"decimal\"/><w:lvlText "
         "w:val=\"%1.\"/></w:lvl><w:lvl w:ilvl=\"1\"><w:start w:val=\"1\"/><w:numFmt w:val=\"upperLetter\"/>" +
         restart +
         "<w:lvlText w:val=\"%2.\"/></w:lvl></w:abstractNum><w:num w:numId=\"1\"><w:abstractNumId "
         "w:val=\"1\"/></w:num></w:numbering>";
}

// Ten questions as a teacher types them in Markdown for pandoc: a numbered
// list whose items hold the options ("A. 5") and the key as further
// paragraphs, four of them with formulas.
const char* kPandocQuestions = R"MD(Ulangan Harian Matematika

1.  Hasil dari $\frac{1}{2} + \frac{1}{4}$ adalah

    A. $\frac{3}{4}$

    B. $\frac{1}{8}$

    C. $\frac{2}{6}$

    Kunci: A

2.  Nilai $\sqrt{16}$ adalah

    A. 2

    B. 4

    C. 8

    Kunci: B

3.  Jika $x^2 = 9$ dan $x > 0$, maka nilai $x$ adalah

    A. 3

    B. 9

    Kunci: A

4.  Hasil $\sum_{i=1}^{3} i$ adalah

    A. 3

    B. 6

    Kunci: B

5.  Ibu kota Jawa Barat adalah

    A. Bogor

    B. Bandung

    Kunci: B

6.  Bilangan prima terkecil adalah

    A. 1

    B. 2

    C. 3

    Kunci: B

7.  Sudut siku-siku besarnya

    A. 90 derajat

    B. 180 derajat

    Kunci: A

8.  Jumlah sisi segitiga adalah

    A. 3

    B. 4

    Kunci: A

9.  Sepuluh dikali sepuluh adalah

    A. 100

    B. 1000

    Kunci: A

10. Setengah dari delapan adalah

    A. 2

    B. 4

    Kunci: B
)MD";

// Each question its own list (pandoc starts every one at 1, as written), the
// key outside it, and bars as formula delimiters: a determinant and a norm.
const char* kPandocBars = R"MD(1.  Nilai determinan $\begin{vmatrix} 2 & 1 \\ 4 & 3 \end{vmatrix}$ adalah

    A. 2

    B. 10

Kunci: A

1.  Panjang vektor $v$ adalah $\left\| v \right\|$, dengan $v = (3, 4)$. Nilainya

    A. 5

    B. 7

Kunci: A
)MD";

class WordImport : public BankTest {
 protected:
  static void SetUpTestSuite() {
    StartBankServer();
    json specs;
    specs["grammar.docx"]["blocks"] = {
        "SOAL PENILAIAN AKHIR SEMESTER",
        json{{"runs", {{{"t", "1. Ibu kota "}}, {{"t", "Indonesia"}, {"b", true}}, {{"t", " adalah"}, {"i", true}}}}},
        "A. Bandung",
        "B. Jakarta",
        "C. Surabaya",
        "Kunci: B",
        "Pembahasan: Jakarta adalah ibu kota.",
        "2. Pilih bilangan prima",
        "A. 2",
        "B. 4",
        "C. 5",
        "Kunci: A, C",
        "3. Air mendidih pada suhu 100 derajat Celsius",
        "Tipe: benar_salah",
        "Kunci: Benar",
        "4. Jelaskan proses fotosintesis",
        "Tipe: uraian",
        "[WACANA] Bacalah teks berikut",
        "Hutan hujan tropis menyimpan banyak air.",
        "[SELESAI_WACANA]",
        "5. Menurut teks, hutan menyimpan",
        "A. air",
        "B. pasir",
        "Kunci: A",
        "Bobot: 2,5",
        "Kesulitan: sulit",
        "[RESET_WACANA]",
        "6. Pasangkan ibu kota",
        "Indonesia :: Jakarta",
        ":: London",
        "7. Hasil OBSERVASI kelompok [TIPE: PG]",
        "A. satu",
        "B. dua",
        "Kunci: B",
        "8. Sebutkan ikon Jakarta",
        "Kunci: Monas, Monumen Nasional",
    };
    specs["pictures.docx"] = {
        {"blocks",
         {json{{"picture", "png"}, {"text", "1. Gambar apakah ini? "}}, "A. Merah", "B. Biru", "Kunci: A",
          json{{"picture", "gif"}, {"text", "2. Gambar tanpa ekstensi "}}, "A. ya", "Kunci: A",
          json{{"xml", DrawingParagraph("3. Gambar SVG ", "rIdSvg")}},
          json{{"xml", DrawingParagraph("4. Gambar dari luar ", "rIdOut")}},
          "5. Teks <img src=x onerror=alert(1)> berbahaya",
          json{{"xml", RawP(RawR("6. Rumus ") +
                            "<m:oMath><m:r><m:t>&lt;script&gt;alert(1)&lt;/script&gt;</m:t></m:r></m:oMath>")}}}},
        {"parts", {{"word/media/evil.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\" onload=\"alert(1)\"/>"}}},
        {"rename_parts", {{"word/media/image2.gif", "word/media/image2"}}},
        {"rels",
         {{{"Id", "rIdSvg"}, {"Type", kRelImage}, {"Target", "media/evil.svg"}},
          {{"Id", "rIdOut"}, {"Type", kRelImage}, {"Target", "http://example.com/x.png"}, {"TargetMode", "External"}}}},
    };
    // A picture cropped in Word (a label with the answer cut away), one
    // linked to a file on the teacher's computer, a GIF cropped, one left in
    // the package unused, and one whose only use was deleted with tracked changes.
    specs["picture-kinds.docx"] = {
        {"blocks",
         {json{{"xml", NamedDrawingParagraph("1. Daun apakah ini? ", "Gambar 1", "r:embed=\"rIdCrop\"",
                                             "<a:srcRect l=\"0\" t=\"0\" r=\"0\" b=\"25000\"/>")}},
          "A. Jambu", "B. Mangga", "Kunci: A",
          json{{"xml", NamedDrawingParagraph("2. Bunga apakah ini? ", "Foto Bunga &amp; Daun", "r:link=\"rIdLink\"")}},
          "A. Mawar", "B. Melati", "Kunci: B",
          json{{"xml",
                NamedDrawingParagraph("3. Gambar tanpa potongan ", "Gambar 3", "r:embed=\"rIdWhole\"", "<a:srcRect/>") +
                    NamedDrawingParagraph("dan GIF ", "Gambar GIF", "r:embed=\"rIdGif\"", "<a:srcRect l=\"10000\"/>")}},
          json{{"xml", "<w:p><w:del w:id=\"9\" w:author=\"Guru\">" +
                           Runs(NamedDrawingParagraph("lama ", "Lama", "r:embed=\"rIdUnused\"")) + "</w:del></w:p>"}},
          "A. ya", "B. tidak", "Kunci: A"}},
        {"media",
         {{"word/media/crop.png", {10, 120, 10}},
          {"word/media/whole.png", {10, 10, 120}},
          {"word/media/unused.png", {120, 10, 10}},
          {"word/media/cut.gif", "gif"}}},
        {"rels",
         {{{"Id", "rIdCrop"}, {"Type", kRelImage}, {"Target", "media/crop.png"}},
          {{"Id", "rIdWhole"}, {"Type", kRelImage}, {"Target", "media/whole.png"}},
          {{"Id", "rIdUnused"}, {"Type", kRelImage}, {"Target", "media/unused.png"}},
          {{"Id", "rIdGif"}, {"Type", kRelImage}, {"Target", "media/cut.gif"}},
          {{"Id", "rIdLink"},
           {"Type", kRelImage},
           {"Target", "file:///C:/Users/guru/foto.png"},
           {"TargetMode", "External"}}}},
    };
    // Lists numbered by the paragraphs' own properties, in formats LibreOffice does not write.
    // Question 50, so that the numbered items below it stay in its text.
    std::string numbered = RawP(RawR("50. Perhatikan daftar berikut:"));
    for (int i = 0; i < 2; ++i) numbered += NumItem(1, 0, "nol " + std::to_string(i));
    numbered += NumItem(3, 0, "titik");
    for (int i = 0; i < 28; ++i) numbered += NumItem(2, 0, "huruf");
    for (int i = 0; i < 4; ++i) numbered += NumItem(4, 0, "romawi");
    specs["numbering.docx"] = {{"blocks", {json{{"xml", numbered}}}},
                               {"parts",
                                {{"word/numbering.xml", NumberingPart({{"decimalZero", "%1."},
                                                                       {"lowerLetter", "(%1)"},
                                                                       {"bullet", "\xEF\x82\xB7"},
                                                                       {"upperRoman", "%1."}})}}}};
    specs["no-numbering.docx"] = {{"blocks",
                                   {json{{"xml", RawP(RawR("50. Tanpa bagian penomoran:")) + NumItem(9, 0, "satu") +
                                                     NumItem(9, 0, "dua") + NumItem(9, 1, "anak")}}}},
                                  {"drop_parts", {"word/numbering.xml"}}};
    // A table inside a cell stays in its table; w:bCs, w:iCs and w:br are not formatting.
    const std::string inner = "<w:tbl><w:tr><w:tc>" + RawP(RawR("dalam")) + "</w:tc></w:tr></w:tbl>";
    specs["tables.docx"]["blocks"] = {
        json{{"xml", RawP(RawR("1. Perhatikan tabel")) + "<w:tbl><w:tr><w:tc>" + RawP(RawR("luar", "<w:b/>")) + inner +
                         "</w:tc></w:tr><w:tr><w:tc>" + RawP(RawR("baris kedua")) + "</w:tc></w:tr></w:tbl>" +
                         RawP("<w:r><w:rPr><w:bCs/><w:iCs/></w:rPr><w:t>A. biasa</w:t><w:br/><w:t>lanjut</w:t></w:r>") +
                         RawP(RawR("B. ", "<w:b/>") + RawR("tebal", "<w:b/>")) + RawP(RawR("Kunci: A"))}}};
    specs["empty.docx"]["blocks"] = {"Judul saja", "Tanpa nomor soal"};
    specs["passage-only.docx"]["blocks"] = {"[WACANA] Bacaan tanpa soal", "Isi bacaan.", "[SELESAI_WACANA]"};
    specs["missing-option.docx"]["blocks"] = {"1. Soal pertama", "A. a", "B. b", "Kunci: B",
                                              "2. Soal kedua",   "A. x", "B. y", "Kunci: E"};
    specs["no-key.docx"]["blocks"] = {"1. Soal tanpa kunci", "A. a", "B. b"};
    specs["bad-weight.docx"]["blocks"] = {"1. Soal", "A. a", "B. b", "Kunci: A", "Bobot: dua"};
    // Options at a level that never starts again (w:lvlRestart 0): A., B. under
    // question 1, then C., D. under question 2, as Word shows them.
    specs["restart-never.docx"] = {
        {"blocks",
         {json{{"xml", NumItem(1, 0, "Soal pertama") + NumItem(1, 1, "merah") + NumItem(1, 1, "biru") +
                           RawP(RawR("Kunci: A")) + NumItem(1, 0, "Soal kedua") + NumItem(1, 1, "hijau") +
                           NumItem(1, 1, "kuning") + RawP(RawR("Kunci: C"))}}}},
        {"parts", {{"word/numbering.xml", TwoLevelNumbering("<w:lvlRestart w:val=\"0\"/>")}}}};
    // A package saved half-way: its main document ends in the middle of the XML.
    specs["cut.docx"] = {{"blocks",
                          {"1. Soal pertama", "A. a", "B. b", "Kunci: A", "2. Soal kedua", "A. c", "B. d", "Kunci: B",
                           "3. Soal ketiga", "A. e", "B. f", "Kunci: A"}},
                         {"cut_parts", {{"word/document.xml", 0.6}}}};
    // The type words the Word export writes, and tabs typed after numbers, letters and labels.
    specs["export-words.docx"]["blocks"] = {"1. Satu",
                                            "A. a",
                                            "B. b",
                                            "Kunci: B",
                                            "Tipe: multiple_choice",
                                            "2. Dua",
                                            "A. a",
                                            "B. b",
                                            "Kunci: A, B",
                                            "Tipe: complex_multiple_choice",
                                            "3. Tiga",
                                            "Kunci: Jakarta",
                                            "Tipe: short_answer",
                                            "4. Empat",
                                            "A. a",
                                            "B. b",
                                            "Kunci: A=3, B=0",
                                            "Tipe: weighted_choice",
                                            "5. Lima",
                                            "Kunci: SALAH",
                                            "Tipe: true_false"};
    specs["tabs.docx"]["blocks"] = {"1.\tSoal bertab", "A.\tsatu", "B.\tdua", "Kunci:\tB", "Pembahasan:\tkarena dua"};
    specs["bad-key.docx"]["blocks"] = {"1. Bumi itu bulat", "Tipe: benar_salah", "Kunci: A", "2. Soal baik", "A. x",
                                       "Kunci: A"};
    specs["bad-key-only.docx"]["blocks"] = {"1. Bumi itu bulat", "Tipe: benar_salah", "Kunci: A"};
    docs_ = new std::map<std::string, std::string>(wordtest::Docx(specs));

    // The way an office suite writes lists, a table with a list in a cell that
    // goes on after the table, and formulas. The second question's text goes
    // on after the list (the table and the paragraph after it) up to its
    // options and key: text after a key line would belong to no question.
    const std::string writer = wordtest::Fodt(
        List("Dec", {"<text:p>Soal <text:span text:style-name=\"B\">pertama</text:span> tentang pecahan " +
                         Formula("{1} over {2}") + "</text:p>" +
                         List("Dec", {"<text:p>setengah</text:p>", "<text:p>sepertiga</text:p>"}),
                     "<text:p>Soal kedua " + Formula("sqrt{x} + x^2 + sum from{i=1} to{n} i") + "</text:p>"}) +
        "<table:table table:name=\"T1\"><table:table-column table:number-columns-repeated=\"2\"/><table:table-row>"
        "<table:table-cell>" +
        List("Roman", {"<text:p>sel satu</text:p>", "<text:p>sel dua</text:p>"}) +
        "</table:table-cell><table:table-cell><text:p>kanan</text:p></table:table-cell></table:table-row>"
        "</table:table>" +
        List("Roman", {"<text:p>setelah tabel</text:p>"}, true) +
        List("Upper", {"<text:p>benar</text:p>", "<text:p>salah</text:p>"}) + Paras({"Kunci: A"}));
    // The commonest layout: questions as a numbered list, their options as the
    // list's second level (a., b., ...), the key as a paragraph after them.
    auto question = [](const std::string& text, const std::vector<std::string>& options, const std::string& after) {
      std::vector<std::string> items;
      for (const auto& o : options) items.push_back("<text:p>" + o + "</text:p>");
      return "<text:p>" + text + "</text:p>" + List("Dec", items) + after;
    };
    const std::string two_level = wordtest::Fodt(
        Paras({"Ulangan Harian IPS"}) +
        List("Dec", {question("Ibu kota Indonesia adalah", {"Bandung", "Jakarta", "Surabaya"},
                              "<text:p>Kunci: B</text:p><text:p>Pembahasan: Jakarta sejak 1945.</text:p>"),
                     question("Pulau terbesar di Indonesia adalah", {"Jawa", "Sumatra", "Kalimantan", "Papua"},
                              "<text:p>Kunci: C</text:p>"),
                     question("Mata uang Indonesia adalah", {"Ringgit", "Rupiah"}, "<text:p>Kunci: b</text:p>"),
                     question("Pilih dua provinsi di Pulau Jawa", {"Jawa Barat", "Bali", "Banten"},
                              "<text:p>Kunci: a, c</text:p>")}));
    // A list whose numbering starts at 5, the way a later section goes on.
    const std::string start_at = wordtest::Fodt(
        "<text:list text:style-name=\"Dec\"><text:list-item text:start-value=\"5\"><text:p>Soal kelima</text:p>"
        "</text:list-item><text:list-item><text:p>Soal keenam</text:p></text:list-item><text:list-item><text:p>Soal "
        "ketujuh</text:p></text:list-item></text:list>" +
        Paras({"A. satu", "B. dua", "Kunci: B"}));
    // Options and the key typed as a bulleted list.
    const std::string bullets = wordtest::Fodt(
        Paras({"1. Warna langit pada siang yang cerah"}) +
        List("Bullet", {"<text:p>A. biru</text:p>", "<text:p>B. merah</text:p>", "<text:p>Kunci: A</text:p>"}));
    // Numbering restarted for every question: each is a list of its own, and
    // every editor shows "1."; options as a list of their own or typed with a
    // tab, keys typed with a tab.
    const std::string per_question = wordtest::Fodt(
        Paras({"Ulangan Harian IPS"}) + List("Dec", {"<text:p>Ibu kota Jawa Tengah adalah</text:p>"}) +
        Paras({"A.<text:tab/>Semarang", "B.<text:tab/>Solo", "Kunci:<text:tab/>A"}) +
        List("Dec", {"<text:p>Gunung tertinggi di Pulau Jawa adalah</text:p>"}) +
        List("Upper", {"<text:p>Merapi</text:p>", "<text:p>Semeru</text:p>"}) + Paras({"Kunci: B"}) +
        List("Dec", {"<text:p>Danau terbesar di Indonesia adalah</text:p>"}) +
        Paras({"A. Toba", "B. Maninjau", "Kunci:<text:tab/>A", "1.<text:tab/>Sungai terpanjang di Indonesia adalah",
               "A.<text:tab/>Kapuas", "B.<text:tab/>Musi", "Kunci:<text:tab/>A"}));
    // Questions without keys, then an answer list as a numbered list.
    const std::string answer_list =
        wordtest::Fodt(Paras({"1. Hewan pemakan tumbuhan disebut", "A. herbivora", "B. karnivora",
                              "2. Hewan pemakan daging disebut", "A. herbivora", "B. karnivora", "", "KUNCI JAWABAN"}) +
                       List("Dec", {"<text:p>A</text:p>", "<text:p>B</text:p>"}));
    writer_ = new std::map<std::string, std::string>(wordtest::WriterDocx({{"writer", writer},
                                                                           {"two-level", two_level},
                                                                           {"start-at", start_at},
                                                                           {"bullets", bullets},
                                                                           {"per-question", per_question},
                                                                           {"answer-list", answer_list}}));
    pandoc_ = new std::map<std::string, std::string>(
        wordtest::PandocDocx({{"questions", kPandocQuestions}, {"bars", kPandocBars}}));
  }
  static void TearDownTestSuite() {
    delete docs_;
    delete writer_;
    delete pandoc_;
    StopServer();
  }

  static testsupport::HttpResponse Import(std::uint64_t bank, const std::string& bytes,
                                          testsupport::HttpClient client = Owner()) {
    return client.PostMultipart(
        "/api/admin/banks/" + S(bank) + "/import",
        {{"file", bytes, "soal.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"}});
  }
  static std::filesystem::path MediaDir(std::uint64_t bank) { return Work() / "uploads" / "banks" / S(bank) / "media"; }
  static std::size_t MediaCount(std::uint64_t bank) {
    std::error_code ec;
    std::size_t n = 0;
    for (auto it = std::filesystem::directory_iterator(MediaDir(bank), ec); !ec && it != decltype(it)(); ++it) ++n;
    return n;
  }
  // The bank's questions in id order: type, content, weight, answer_key, difficulty, passage_id.
  static pqxx::result Questions(std::uint64_t bank) {
    return Query(
        "SELECT id, type, content, weight::float8, answer_key::text, difficulty_level, passage_id, explanation "
        "FROM questions WHERE bank_id = " +
        S(bank) + " ORDER BY id");
  }
  static std::vector<std::string> OptionTexts(std::uint64_t question) {
    return wordtest::OptionLines(Options(question));
  }

  static std::map<std::string, std::string>* docs_;
  static std::map<std::string, std::string>* writer_;
  static std::map<std::string, std::string>* pandoc_;
};

std::map<std::string, std::string>* WordImport::docs_ = nullptr;
std::map<std::string, std::string>* WordImport::writer_ = nullptr;
std::map<std::string, std::string>* WordImport::pandoc_ = nullptr;

TEST_F(WordImport, RefusesBadPackagesAndWritesNothing) {
  const auto bank = CreateBank("wi-pkg");
  const auto foreign = CreateBank("wi-foreign", {}, stranger_);
  testsupport::RawZip bomb;
  bomb.AddRepeated("word/document.xml", 256ull << 20, 'a', {.declared_size = 100});
  testsupport::RawZip odd;
  odd.Add("word/document.xml", "<w:document/>", {.method = 98});
  testsupport::RawZip nodoc;
  nodoc.Add("word/other.xml", "<x/>");
  // A document that is fine, with a picture that inflates past its cap.
  testsupport::RawZip picture_bomb;
  picture_bomb.Add("word/document.xml", "<w:document><w:body>" + DrawingParagraph("1. Soal ", "rId1") + "</w:body>");
  picture_bomb.Add("word/_rels/document.xml.rels", std::string("<Relationships><Relationship Id=\"rId1\" Type=\"") +
                                                       kRelImage + "\" Target=\"media/image1.png\"/></Relationships>");
  picture_bomb.AddRepeated("word/media/image1.png", 64ull << 20, 'p', {.declared_size = 70});

  struct Case {
    const char* name;
    std::uint64_t bank;
    std::string bytes;
    long status;
    std::string message;
    bool file = true;
  } cases[] = {
      {"no file", bank, "", 400, "File dokumen Word (.docx) wajib diunggah", false},
      {"a text file named .docx", bank, "Ini bukan dokumen Word sama sekali, hanya teks biasa.", 400,
       "gagal membuka file Word. Pastikan file tidak corrupt dan berformat .docx"},
      {"no document part", bank, nodoc.Bytes(), 400, "file document.xml tidak ditemukan di dalam arsip .docx"},
      {"unknown compression method", bank, odd.Bytes(), 400,
       "gagal membuka file Word. Pastikan file tidak corrupt dan berformat .docx"},
      {"256 MB bomb", bank, bomb.Bytes(), 400,
       "File Word terlalu besar: isi berkas \"word/document.xml\" di dalam arsip melebihi batas 32 MB"},
      {"picture bomb", bank, picture_bomb.Bytes(), 400,
       "File Word terlalu besar: isi berkas \"word/media/image1.png\" di dalam arsip melebihi batas 16 MB"},
      {"a main document cut in the middle", bank, docs_->at("cut.docx"), 400,
       "Isi dokumen Word (word/document.xml) rusak atau terpotong, jadi tidak ada soal yang diimpor. Simpan ulang "
       "dokumen dari Word atau LibreOffice, lalu unggah lagi."},
      {"another teacher's bank", foreign, docs_->at("pictures.docx"), 403,
       "Anda tidak memiliki akses ke bank soal ini"},
      {"a bank that does not exist", 987654, docs_->at("pictures.docx"), 404, "bank soal tidak ditemukan"},
  };
  for (const auto& c : cases) {
    auto res = c.file ? Import(c.bank, c.bytes)
                      : Owner().PostMultipart("/api/admin/banks/" + S(c.bank) + "/import", {{"title", "x"}});
    EXPECT_EQ(res.status, c.status) << c.name << " " << res.body;
    EXPECT_EQ(res.Json()["message"], c.message) << c.name;
    EXPECT_EQ(res.Json()["status"], c.status == 404 ? "error" : "fail") << c.name;
    EXPECT_EQ(MediaCount(c.bank), 0u) << c.name;
  }
  EXPECT_EQ(One("SELECT count(*) FROM questions WHERE bank_id IN (" + S(bank) + "," + S(foreign) + ")"), "0");
  EXPECT_EQ(MediaCount(987654), 0u);
}

TEST_F(WordImport, ReadsTheLineGrammar) {
  const auto bank = CreateBank("wi-grammar");
  auto res = Import(bank, docs_->at("grammar.docx"));
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.Json()["message"], "File imported successfully");
  EXPECT_EQ(res.Json()["data"], json::parse(R"({"saved": 8, "warnings": []})"));
  const auto q = Questions(bank);
  ASSERT_EQ(q.size(), 8u);
  EXPECT_EQ(One("SELECT total_questions FROM question_banks WHERE id = " + S(bank)), "8");
  const std::vector<std::string> types = {
      "multiple_choice", "complex_multiple_choice", "true_false",  "essay", "multiple_choice",
      "matching",        "multiple_choice",         "short_answer"};
  for (std::size_t i = 0; i < types.size(); ++i) EXPECT_EQ(q[i]["type"].c_str(), types[i]) << i;

  // Split runs keep their formatting; the title line above question 1 is not part of it.
  EXPECT_EQ(std::string(q[0]["content"].c_str()), "Ibu kota <b>Indonesia</b><i> adalah</i>");
  EXPECT_EQ(OptionTexts(q[0]["id"].as<std::uint64_t>()),
            (std::vector<std::string>{"Bandung", "Jakarta *", "Surabaya"}));
  EXPECT_EQ(std::string(q[0]["explanation"].c_str()), "Jakarta adalah ibu kota.");
  EXPECT_EQ(std::string(q[0]["answer_key"].c_str()), "[]");
  EXPECT_EQ(OptionTexts(q[1]["id"].as<std::uint64_t>()), (std::vector<std::string>{"2 *", "4", "5 *"}));
  EXPECT_EQ(OptionTexts(q[2]["id"].as<std::uint64_t>()), (std::vector<std::string>{"BENAR *", "SALAH"}));
  EXPECT_EQ(q[3]["weight"].as<double>(), 5);
  // The passage and the question under it; the reset releases it.
  const std::string passage = q[4]["passage_id"].c_str();
  EXPECT_EQ(One("SELECT content FROM question_passages WHERE id = " + passage),
            "<p>Bacalah teks berikut</p><p>Hutan hujan tropis menyimpan banyak air.</p>");
  EXPECT_EQ(q[4]["weight"].as<double>(), 2.5);
  EXPECT_EQ(std::string(q[4]["difficulty_level"].c_str()), "sulit");
  EXPECT_TRUE(q[5]["passage_id"].is_null());
  EXPECT_EQ(OptionTexts(q[5]["id"].as<std::uint64_t>()),
            (std::vector<std::string>{"Indonesia = Jakarta *", " = London"}));
  // "OBSERVASI" holds "BS", but only the words inside the marker's brackets count.
  EXPECT_EQ(std::string(q[6]["content"].c_str()), "Hasil OBSERVASI kelompok");
  EXPECT_EQ(std::string(q[7]["answer_key"].c_str()), "[\"Monas\", \"Monumen Nasional\"]");
  EXPECT_EQ(Options(q[7]["id"].as<std::uint64_t>()).size(), 0u);
}

TEST_F(WordImport, SavesAllowedPicturesOnly) {
  const auto bank = CreateBank("wi-pictures");
  auto res = Import(bank, docs_->at("pictures.docx"));
  ASSERT_EQ(res.status, 200) << res.body;
  const auto q = Questions(bank);
  ASSERT_EQ(q.size(), 6u);
  // Two pictures, both of a kind the question editor takes; the SVG is not written.
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(MediaDir(bank))) names.insert(e.path().filename());
  ASSERT_EQ(names.size(), 2u);
  for (const auto& n : names) EXPECT_TRUE(n.rfind("import_img_", 0) == 0 && n.find(".svg") == std::string::npos) << n;
  EXPECT_EQ(names.count(*names.begin()), 1u);

  auto address_in = [&](int i) {
    const std::string content = q[i]["content"].c_str();
    const auto at = content.find("src=\"");
    return at == std::string::npos ? std::string() : content.substr(at + 5, content.find('"', at + 5) - at - 5);
  };
  const std::string png = address_in(0), gif = address_in(1);
  EXPECT_EQ(png.rfind("/uploads/banks/" + S(bank) + "/media/import_img_", 0), 0u) << q[0]["content"].c_str();
  EXPECT_EQ(png.substr(png.size() - 4), ".png");
  // A picture whose entry has no extension is stored under the kind its content has.
  EXPECT_EQ(gif.substr(gif.size() - 4), ".gif") << q[1]["content"].c_str();
  auto served = Client("").Get(png);
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(served.body.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));

  // The SVG and the outside link disappear like unknown drawings.
  EXPECT_EQ(std::string(q[2]["content"].c_str()), "Gambar SVG");
  EXPECT_EQ(std::string(q[3]["content"].c_str()), "Gambar dari luar");
  // Markup typed as text, and a formula holding a script, stay text.
  EXPECT_EQ(std::string(q[4]["content"].c_str()), "Teks &lt;img src=x onerror=alert(1)&gt; berbahaya");
  EXPECT_EQ(std::string(q[5]["content"].c_str()), "Rumus \\(&lt;script&gt;alert(1)&lt;/script&gt;\\)");

  // Every import names its pictures anew.
  ASSERT_EQ(Import(bank, docs_->at("pictures.docx")).status, 200);
  EXPECT_EQ(MediaCount(bank), 4u);
}

// A cropped PNG is stored cropped (the part cut away never reaches the
// bank); a cropped picture of another kind is named (it is stored whole), a
// linked one is named as a picture, and only the pictures the questions show
// reach the bank's media.
TEST_F(WordImport, CropsNamesLinkedPicturesAndStoresOnlyThoseShown) {
  const auto bank = CreateBank("wi-picture-kinds");
  auto res = Import(bank, docs_->at("picture-kinds.docx"));
  ASSERT_NO_FATAL_FAILURE(wordtest::ExpectAnswered(
      res, 3,
      {{2, 5,
        "Soal 2 (baris 5): gambar \"Foto Bunga & Daun\" hanya ditautkan ke file di komputer (Link to File), tidak "
        "disisipkan ke dokumen, jadi tidak ikut terbaca; sisipkan gambarnya lewat Insert > Pictures tanpa Link to "
        "File"},
       {3, 10,
        "Soal 3 (baris 10): gambar \"Gambar GIF\" dipotong (crop) di Word, tetapi tersimpan utuh: bagian yang "
        "dipotong ikut terlihat siswa. Potong gambarnya dengan aplikasi pengolah gambar, lalu sisipkan lagi"}}));
  const auto q = Questions(bank);
  ASSERT_EQ(q.size(), 3u);
  const std::string first = q[0]["content"].c_str();
  const auto at = first.find("src=\"");
  ASSERT_NE(at, std::string::npos) << first;
  const std::string address = first.substr(at + 5, first.find('"', at + 5) - at - 5);
  EXPECT_EQ(address.rfind("/uploads/banks/" + S(bank) + "/media/", 0), 0u) << address;
  // 48 x 32 with a quarter cut from the bottom: 48 x 24.
  const std::string cropped = Client("").Get(address).body;
  ASSERT_GE(cropped.size(), 24u);
  EXPECT_EQ(cropped.substr(16, 8), std::string("\0\0\0\x30\0\0\0\x18", 8));
  EXPECT_EQ(std::string(q[1]["content"].c_str()), "Bunga apakah ini?");
  // The cropped picture, the whole one and the GIF; not the picture whole, nor the unused one.
  EXPECT_EQ(MediaCount(bank), 3u);
}

TEST_F(WordImport, NumbersListsLikeWord) {
  const auto bank = CreateBank("wi-numbering");
  ASSERT_EQ(Import(bank, docs_->at("numbering.docx")).status, 200);
  const auto q = Questions(bank);
  ASSERT_EQ(q.size(), 1u);
  const std::string content = q[0]["content"].c_str();
  for (const char* part : {"01. nol 0", "02. nol 1", "\xE2\x80\xA2 titik", "(a) huruf", "(z) huruf", "(aa) huruf",
                           "(ab) huruf", "IV. romawi"}) {
    EXPECT_NE(content.find(part), std::string::npos) << part << " in " << content;
  }
  const auto bare = CreateBank("wi-no-numbering");
  ASSERT_EQ(Import(bare, docs_->at("no-numbering.docx")).status, 200);
  EXPECT_EQ(One("SELECT content FROM questions WHERE bank_id = " + S(bare)),
            "Tanpa bagian penomoran:<br>1. satu<br>2. dua<br>1. anak");
}

TEST_F(WordImport, KeepsNestedTablesAndFormatsByElement) {
  const auto bank = CreateBank("wi-tables");
  auto res = Import(bank, docs_->at("tables.docx"));
  ASSERT_EQ(res.status, 200) << res.body;
  const auto q = Questions(bank);
  ASSERT_EQ(q.size(), 1u);
  const std::string content = q[0]["content"].c_str();
  // The outer table holds the inner one and its own second row; nothing spills into the text.
  const auto first_table = content.find("<table");
  ASSERT_NE(first_table, std::string::npos) << content;
  EXPECT_NE(content.find("<table", first_table + 1), std::string::npos) << content;
  EXPECT_NE(content.find("<b>luar</b>"), std::string::npos) << content;
  EXPECT_LT(content.find("dalam"), content.find("baris kedua")) << content;
  EXPECT_LT(content.find("baris kedua"), content.rfind("</table>")) << content;
  EXPECT_EQ(content.substr(0, first_table).find("baris"), std::string::npos) << content;
  // w:bCs and w:iCs are not bold or italic; a break in a plain run is a line break only, kept inside the option;
  // the bold letter cut off leaves no empty tags behind.
  EXPECT_EQ(OptionTexts(q[0]["id"].as<std::uint64_t>()),
            (std::vector<std::string>{"biasa<br>lanjut *", "<b>tebal</b>"}));
}

TEST_F(WordImport, ReadsWhatAnOfficeSuiteWrites) {
  const auto bank = CreateBank("wi-writer");
  auto res = Import(bank, writer_->at("writer"));
  ASSERT_EQ(res.status, 200) << res.body;
  const auto q = Questions(bank);
  ASSERT_EQ(q.size(), 2u) << res.body;
  EXPECT_EQ(std::string(q[0]["content"].c_str()), "Soal <b>pertama</b> tentang pecahan \\(\\frac{1}{2}\\)");
  // Nested list items lettered a., b. are options (no key: the key line follows the list).
  EXPECT_EQ(OptionTexts(q[0]["id"].as<std::uint64_t>()), (std::vector<std::string>{"setengah", "sepertiga"}));
  const std::string second = q[1]["content"].c_str();
  EXPECT_NE(second.find("\\sqrt[]{x}"), std::string::npos) << second;
  EXPECT_NE(second.find("{x}^{2}"), std::string::npos) << second;
  EXPECT_NE(second.find("\\sum _{i=1}^{n}"), std::string::npos) << second;
  // The list in the table cell is numbered once and goes on after the table.
  EXPECT_NE(second.find("i) sel satu"), std::string::npos) << second;
  EXPECT_NE(second.find("ii) sel dua"), std::string::npos) << second;
  EXPECT_EQ(second.find("i) i) sel"), std::string::npos) << second;
  EXPECT_NE(second.find("iii) setelah tabel"), std::string::npos) << second;
  EXPECT_EQ(OptionTexts(q[1]["id"].as<std::uint64_t>()), (std::vector<std::string>{"benar *", "salah"}));
}

TEST_F(WordImport, ReportsWhatItCouldNotSave) {
  const auto bank = CreateBank("wi-errors");
  // Nothing that starts a question: refused, nothing written (the passage neither).
  for (const char* doc : {"empty.docx", "passage-only.docx"}) {
    auto res = Import(bank, docs_->at(doc));
    EXPECT_EQ(res.status, 400) << doc << " " << res.body;
    EXPECT_EQ(res.Json()["status"], "fail") << doc;
    const std::string message = res.Json()["message"];
    EXPECT_EQ(message.rfind("Tidak ditemukan soal bernomor di dokumen ini. Dokumen Word dapat ditulis dalam tiga "
                            "bentuk: (1) soal bernomor 1., 2., 3.",
                            0),
              0u)
        << message;
    for (const char* layout : {"Kunci:", "TIPE", "Q:1)", "RIGHT:"}) {
      EXPECT_NE(message.find(layout), std::string::npos) << layout << " in " << message;
    }
  }
  EXPECT_EQ(One("SELECT total_questions FROM question_banks WHERE id = " + S(bank)), "0");
  EXPECT_EQ(One("SELECT count(*) FROM question_passages WHERE bank_id = " + S(bank)), "0");

  // Some questions saved: a success that names, first, each question not saved.
  auto res = Import(bank, docs_->at("bad-key.docx"));
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.Json()["status"], "success");
  EXPECT_EQ(res.Json()["message"], "1 soal tersimpan, 1 soal tidak tersimpan (lihat peringatan)");
  EXPECT_EQ(res.Json()["data"]["saved"], 1);
  ASSERT_FALSE(res.Json()["data"]["warnings"].empty());
  EXPECT_EQ(res.Json()["data"]["warnings"][0],
            json({{"question", 1},
                  {"line", 1},
                  {"message",
                   "Soal 1 (baris 1): tidak tersimpan: kunci jawaban benar/salah \"A\" tidak dikenali (tulis Kunci: "
                   "Benar atau Kunci: Salah)"}}));
  EXPECT_EQ(One("SELECT count(*) FROM questions WHERE bank_id = " + S(bank)), "1");
  EXPECT_EQ(One("SELECT total_questions FROM question_banks WHERE id = " + S(bank)), "1");
  // None saved: refused with each reason.
  res = Import(bank, docs_->at("bad-key-only.docx"));
  EXPECT_EQ(res.status, 400) << res.body;
  EXPECT_EQ(res.Json()["message"],
            "Tidak ada soal yang tersimpan: Soal 1 (baris 1): tidak tersimpan: kunci jawaban benar/salah \"A\" tidak "
            "dikenali (tulis Kunci: Benar atau Kunci: Salah)");
  EXPECT_EQ(One("SELECT count(*) FROM questions WHERE bank_id = " + S(bank)), "1");

  // An import that saved nothing leaves no picture behind.
  const auto none = CreateBank("wi-none");
  json spec;
  spec["p.docx"]["blocks"] = {json{{"picture", "png"}, {"text", "Gambar tanpa soal "}}};
  ASSERT_EQ(Import(none, wordtest::Docx(spec).at("p.docx")).status, 400);
  EXPECT_EQ(MediaCount(none), 0u);
}

// The answer tells the count saved and, for each question a student could
// not answer right as saved, its number, line and what is wrong; the
// questions are saved as read.
TEST_F(WordImport, AnswersWhatItSavedAndWhatToLookAt) {
  struct Case {
    const char* doc;
    int saved;
    wordtest::Warnings warnings;
    std::vector<std::vector<std::string>> options;  // of each question, as stored
  } cases[] = {
      {"missing-option.docx",
       2,
       {{2, 8,
         "Soal 2 (baris 8): kunci E tidak ada di pilihan A\xE2\x80\x93"
         "B"}},
       {{"a", "b *"}, {"x", "y"}}},
      {"no-key.docx",
       1,
       {{1, 1, "Soal 1 (baris 1): tidak ada baris Kunci, jadi tidak ada pilihan yang ditandai benar"}},
       {{"a", "b"}}},
      {"bad-weight.docx",
       1,
       {{1, 5,
         "Soal 1 (baris 5): baris \"Bobot: dua\" tidak terbaca sebagai bobot (tulis angkanya, misalnya Bobot: 3), jadi "
         "tidak disimpan"}},
       {{"a *", "b"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.doc);
    const auto bank = CreateBank(std::string("wi-report-") + c.doc);
    auto res = Import(bank, docs_->at(c.doc));
    ASSERT_NO_FATAL_FAILURE(wordtest::ExpectAnswered(res, c.saved, c.warnings));
    EXPECT_EQ(res.Json()["message"], "File imported successfully");
    const auto q = Questions(bank);
    ASSERT_EQ(q.size(), c.options.size());
    for (std::size_t i = 0; i < q.size(); ++i) EXPECT_EQ(OptionTexts(q[i]["id"].as<std::uint64_t>()), c.options[i]);
  }
  // What could not be read after the key line goes into no text; the weight stays as it was.
  const auto bank = CreateBank("wi-report-weight");
  ASSERT_EQ(Import(bank, docs_->at("bad-weight.docx")).status, 200);
  const auto q = Questions(bank);
  EXPECT_EQ(std::string(q[0]["content"].c_str()), "Soal");
  EXPECT_EQ(q[0]["weight"].as<double>(), 2);
}

// Documents as editors write them: every question keeps its options and key.
TEST_F(WordImport, ReadsListsAsEditorsWriteThem) {
  struct Case {
    const char* name;
    std::string docx;
    std::vector<std::string> contents;
    std::vector<std::vector<std::string>> options;
  } cases[] = {
      {"LibreOffice: options as the second list level, the key after them (list id 0)",
       writer_->at("two-level"),
       {"Ibu kota Indonesia adalah", "Pulau terbesar di Indonesia adalah", "Mata uang Indonesia adalah",
        "Pilih dua provinsi di Pulau Jawa"},
       {{"Bandung", "Jakarta *", "Surabaya"},
        {"Jawa", "Sumatra", "Kalimantan *", "Papua"},
        {"Ringgit", "Rupiah *"},
        {"Jawa Barat *", "Bali", "Banten *"}}},
      {"LibreOffice: a list that starts at 5",
       writer_->at("start-at"),
       {"Soal kelima", "Soal keenam", "Soal ketujuh"},
       {{}, {}, {"satu", "dua *"}}},
      {"LibreOffice: options and key as a bulleted list",
       writer_->at("bullets"),
       {"Warna langit pada siang yang cerah"},
       {{"biru *", "merah"}}},
      {"Word: a level that never starts again",
       docs_->at("restart-never.docx"),
       {"Soal pertama", "Soal kedua"},
       {{"merah *", "biru"}, {"hijau *", "kuning"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto bank = CreateBank(std::string("wi-lists-") + std::to_string(&c - cases));
    auto res = Import(bank, c.docx);
    ASSERT_EQ(res.status, 200) << res.body;
    EXPECT_EQ(res.Json()["data"]["saved"], c.contents.size());
    const auto q = Questions(bank);
    ASSERT_EQ(q.size(), c.contents.size());
    for (std::size_t i = 0; i < q.size(); ++i) {
      EXPECT_EQ(std::string(q[i]["content"].c_str()), c.contents[i]) << i;
      EXPECT_EQ(OptionTexts(q[i]["id"].as<std::uint64_t>()), c.options[i]) << i;
    }
  }
  // The paragraph after the options is no question of its own, and no numbered text.
  const auto bank = CreateBank("wi-lists-explained");
  ASSERT_EQ(Import(bank, writer_->at("two-level")).status, 200);
  EXPECT_EQ(One("SELECT explanation FROM questions WHERE bank_id = " + S(bank) + " ORDER BY id LIMIT 1"),
            "Jakarta sejak 1945.");
}

// pandoc hangs every further paragraph of a list item (the options, the key)
// on a bullet level whose text is a blank: nothing shows, nothing is written.
TEST_F(WordImport, ReadsWhatPandocWrites) {
  const auto bank = CreateBank("wi-pandoc");
  auto res = Import(bank, pandoc_->at("questions"));
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.Json()["data"], json::parse(R"({"saved": 10, "warnings": []})"));
  const auto q = Questions(bank);
  ASSERT_EQ(q.size(), 10u);
  const std::vector<std::string> keys = {"A", "B", "A", "B", "B", "B", "A", "A", "A", "B"};
  for (std::size_t i = 0; i < q.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(std::string(q[i]["type"].c_str()), "multiple_choice");
    const auto options = Options(q[i]["id"].as<std::uint64_t>());
    ASSERT_GE(options.size(), 2u);
    std::string correct;
    for (std::size_t k = 0; k < options.size(); ++k) {
      if (options[k]["is_correct"].as<bool>()) correct += static_cast<char>('A' + k);
    }
    EXPECT_EQ(correct, keys[i]);
  }
  // Formulas as LaTeX, in the texts and the options.
  EXPECT_EQ(std::string(q[0]["content"].c_str()), "Hasil dari \\(\\frac{1}{2}+\\frac{1}{4}\\) adalah");
  EXPECT_EQ(OptionTexts(q[0]["id"].as<std::uint64_t>()),
            (std::vector<std::string>{"\\(\\frac{3}{4}\\) *", "\\(\\frac{1}{8}\\)", "\\(\\frac{2}{6}\\)"}));
  EXPECT_NE(std::string(q[1]["content"].c_str()).find("\\sqrt[]{16}"), std::string::npos) << q[1]["content"].c_str();
  EXPECT_NE(std::string(q[2]["content"].c_str()).find("{x}^{2}=9"), std::string::npos) << q[2]["content"].c_str();
  EXPECT_NE(std::string(q[3]["content"].c_str()).find("\\sum _{i=1}^{3}"), std::string::npos)
      << q[3]["content"].c_str();
  EXPECT_EQ(std::string(q[9]["content"].c_str()), "Setengah dari delapan adalah");
}

// The import's own look survives the cleaner; what could load or run does not.
TEST_F(WordImport, KeepsTheListeningBannerLook) {
  const auto bank = CreateBank("wi-banner");
  json spec;
  spec["audio.docx"]["blocks"] = {"1. Dengarkan percakapan berikut", "[AUDIO]", "A. ya", "B. tidak", "Kunci: A"};
  auto res = Import(bank, wordtest::Docx(spec).at("audio.docx"));
  ASSERT_EQ(res.status, 200) << res.body;
  const std::string content = One("SELECT content FROM questions WHERE bank_id = " + S(bank));
  EXPECT_EQ(content.rfind("<div style=\"background:#fef3c7; color:#92400e; padding:10px; border-radius:5px;", 0), 0u)
      << content;
  const json hostile = CreateQuestion(
      bank, {{"type", "essay"},
             {"content",
              "<div style=\"background:url(https://evil.example/x.png);color:red\">a</div><div "
              "style=\"background: expression(alert(1))\">b</div><img class=\"cbt-img fixed\" src=\"/a.png\">"}});
  EXPECT_EQ(One("SELECT content FROM questions WHERE id = " + S(hostile["id"].get<std::uint64_t>())),
            "<div style=\"color:red\">a</div><div>b</div><img class=\"cbt-img\" src=\"/a.png\">");
}

// Documents as teachers write them in other editors: every question keeps
// its own options and key, nothing lands in another question's text, tabs
// read as blanks, formula bars render; what the import cannot read is named.
// Each question as "type | content | options (" *" after a correct one)".
TEST_F(WordImport, ReadsListsTabsAnswerListsAndBarsAsEditorsWriteThem) {
  const wordtest::ImportCase cases[] = {
      {"LibreOffice: a list per question, tabs after numbers, letters and keys",
       writer_->at("per-question"),
       {"multiple_choice | Ibu kota Jawa Tengah adalah | Semarang *, Solo",
        "multiple_choice | Gunung tertinggi di Pulau Jawa adalah | Merapi, Semeru *",
        "multiple_choice | Danau terbesar di Indonesia adalah | Toba *, Maninjau",
        "multiple_choice | Sungai terpanjang di Indonesia adalah | Kapuas *, Musi"},
       {}},
      {"LibreOffice: an answer list at the end gives each question its key",
       writer_->at("answer-list"),
       {"multiple_choice | Hewan pemakan tumbuhan disebut | herbivora *, karnivora",
        "multiple_choice | Hewan pemakan daging disebut | herbivora, karnivora *"},
       {}},
      {"pandoc: a list per question, a determinant and a norm",
       pandoc_->at("bars"),
       {"multiple_choice | Nilai determinan \\(\\left| {\\begin{matrix} {2} &amp; {1} \\\\ {4} &amp; {3} "
        "\\end{matrix}} \\right|\\) adalah | 2 *, 10",
        "multiple_choice | Panjang vektor \\(v\\) adalah \\(\\left\\| {v} \\right\\|\\), dengan \\(v=\\left( {3,4} "
        "\\right)\\). Nilainya | 5 *, 7"},
       {}},
      {"python-docx: tabs after numbers, letters and labels",
       docs_->at("tabs.docx"),
       {"multiple_choice | Soal bertab | satu, dua *"},
       {}},
      {"python-docx: the type words of the Word export",
       docs_->at("export-words.docx"),
       {"multiple_choice | Satu | a, b *", "complex_multiple_choice | Dua | a *, b *", "short_answer | Tiga | ",
        "weighted_choice | Empat | a, b", "true_false | Lima | BENAR, SALAH *"},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto bank = CreateBank(std::string("wi-editors-") + std::to_string(&c - cases));
    auto res = Import(bank, c.docx);
    ASSERT_NO_FATAL_FAILURE(wordtest::ExpectAnswered(res, c.questions.size(), c.warnings));
    std::vector<std::string> questions;
    for (const auto& q : Questions(bank)) {
      std::string options;
      for (const auto& o : OptionTexts(q["id"].as<std::uint64_t>())) options += (options.empty() ? "" : ", ") + o;
      questions.push_back(std::string(q["type"].c_str()) + " | " + q["content"].c_str() + " | " + options);
    }
    EXPECT_EQ(questions, c.questions);
  }
  // The short answer of the export's words keeps its accepted answer; the
  // explanation typed after a tab has no blanks in front.
  auto bank = CreateBank("wi-editors-keys");
  ASSERT_EQ(Import(bank, docs_->at("export-words.docx")).status, 200);
  EXPECT_EQ(One("SELECT answer_key::text FROM questions WHERE bank_id = " + S(bank) + " AND type = 'short_answer'"),
            "[\"Jakarta\"]");
  bank = CreateBank("wi-editors-explained");
  ASSERT_EQ(Import(bank, docs_->at("tabs.docx")).status, 200);
  EXPECT_EQ(One("SELECT explanation FROM questions WHERE bank_id = " + S(bank)), "karena dua");
}

}  // namespace
