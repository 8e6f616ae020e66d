// Word documents whose questions, marks and notes must land where the
// teacher put them, imported through HTTP against PostgreSQL: a question
// that lost its Word list number keeps its own key and never hands it to the
// question above; numbers typed "Soal 2." and "2 ."; a short answer without
// a type line; an essay's key kept as its rubric; highlights, colours,
// furigana, a drop cap, labels grouped with their picture and a merged
// table header stored as Word shows them; notes on key lines left out and a
// passage's note kept in the passage; a recording embedded as an object
// named in its question's warning. python-docx builds the packages (Word's
// own markup as raw XML); LibreOffice Writer writes the paper whose list
// number was lost.

#include <tuple>

#include "tests/integration/bank_fixture.h"
#include "tests/integration/word_fixture.h"

namespace {

using namespace banktest;
using wordtest::NoteRef;
using wordtest::Notes;
using wordtest::P;
using wordtest::R;
using wordtest::Xml;

// The tail of the warning for an unnumbered line that follows question 2's key. The case puts the
// question number, the line number and the quoted line text in front of it.
const std::string kUnnumbered =
    " tidak bernomor dan letaknya sesudah baris Kunci, Pembahasan, Tipe, Bobot atau Kesulitan soal 2, tetapi punya "
    "pilihan atau baris Kunci sendiri, jadi disimpan sebagai soal tersendiri (soal 3) dan kuncinya tidak dipakai "
    "untuk soal 2. Periksa soal ini dan beri nomor soalnya di dokumen";

// A Word group: the picture rIdPeta (3,000,000 x 2,000,000 EMU) with text boxes where the group places them.
std::string Group(const std::vector<std::tuple<std::string, int, int>>& labels) {
  // Label shapes are collected in order and placed after the picture inside the group.
  std::string shapes;
  for (const auto& [text, x, y] : labels) {
    // Each label is a 300,000 × 200,000 EMU text box with bold text at (x, y). The group's child
    // offset and extent equal its own offset and extent, so these offsets are positions on the
    // picture itself.
    shapes += "<wps:wsp><wps:cNvSpPr txBox=\"1\"/><wps:spPr><a:xfrm><a:off x=\"" + std::to_string(x) + "\" y=\"" +
              std::to_string(y) +
              "\"/><a:ext cx=\"300000\" cy=\"200000\"/></a:xfrm><a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom>"
              "</wps:spPr><wps:txbx><w:txbxContent>" +
              P(R(text, "<w:b/>")) + "</w:txbxContent></wps:txbx><wps:bodyPr/></wps:wsp>";
  }
  // The DrawingML branch holds the picture and the labels, while the VML fallback holds only the
  // picture. The labels therefore exist only in the Choice branch.
  return "<w:r><mc:AlternateContent><mc:Choice Requires=\"wpg\"><w:drawing><wp:inline distT=\"0\" distB=\"0\" "
         "distL=\"0\" distR=\"0\"><wp:extent cx=\"3000000\" cy=\"2000000\"/><wp:docPr id=\"5\" name=\"Peta\"/>"
         "<wp:cNvGraphicFramePr/><a:graphic xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\">"
         "<a:graphicData uri=\"http://schemas.microsoft.com/office/word/2010/wordprocessingGroup\"><wpg:wgp>"
         "<wpg:cNvGrpSpPr/><wpg:grpSpPr><a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"3000000\" cy=\"2000000\"/>"
         "<a:chOff x=\"0\" y=\"0\"/><a:chExt cx=\"3000000\" cy=\"2000000\"/></a:xfrm></wpg:grpSpPr><pic:pic "
         "xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"><pic:nvPicPr><pic:cNvPr id=\"6\" "
         "name=\"peta.png\"/><pic:cNvPicPr/></pic:nvPicPr><pic:blipFill><a:blip r:embed=\"rIdPeta\"/><a:stretch>"
         "<a:fillRect/></a:stretch></pic:blipFill><pic:spPr><a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"3000000\" "
         "cy=\"2000000\"/></a:xfrm><a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></pic:spPr></pic:pic>" +
         shapes +
         "</wpg:wgp></a:graphicData></a:graphic></wp:inline></w:drawing></mc:Choice><mc:Fallback><w:pict>"
         "<v:group style=\"width:236pt;height:157pt\"><v:shape style=\"width:236pt;height:157pt\"><v:imagedata "
         "r:id=\"rIdPeta\" o:title=\"\"/></v:shape></v:group></w:pict></mc:Fallback></mc:AlternateContent></w:r>";
}

// A table cell with its properties.
std::string Cell(const std::string& props, const std::string& text) {
  // Each cell is 2000 twips wide (dxa), followed by any extra properties such as gridSpan.
  return "<w:tc><w:tcPr><w:tcW w:w=\"2000\" w:type=\"dxa\"/>" + props + "</w:tcPr>" + P(R(text)) + "</w:tc>";
}

// The fixture builds typed.docx, marks.docx and notes.docx with Docx, and the paper that lost its
// number with WriterDocx, once for all tests in the suite.
class WordPlacement : public BankTest {
 protected:
  static void SetUpTestSuite() {
    StartBankServer();
    json specs;
    // The numbers are typed as "Soal 1." and "2 .". Question 2 has no options and no type line and
    // is expected as a short answer keyed ["Soekarno"]. Question 3's key runs onto a second
    // paragraph; both key paragraphs, joined by a space, and then the Pembahasan after <br> become
    // the essay's explanation, while its answer key stays [].
    specs["typed.docx"]["blocks"] = {
        "Soal 1. Ibu kota Indonesia adalah",
        "A. Bandung",
        "B. Jakarta",
        "Kunci: B",
        "2 . Proklamator kemerdekaan Indonesia adalah",
        "Kunci: Soekarno",
        "3. Jelaskan proses fotosintesis.",
        "Tipe: uraian",
        "Kunci: Tumbuhan membuat glukosa dari air dan karbon dioksida",
        "dengan bantuan cahaya matahari.",
        "Pembahasan: lihat bab 2.",
    };
    // Furigana as a w:ruby run: the reading is in w:rt at half-point size 12, and the base text is
    // in w:rubyBase. The expected content is an HTML ruby element with rp parentheses around rt.
    const std::string ruby =
        "<w:r><w:ruby><w:rubyPr><w:rubyAlign w:val=\"distributeSpace\"/><w:hps w:val=\"12\"/>"
        "<w:hpsRaise w:val=\"22\"/><w:hpsBaseText w:val=\"24\"/><w:lid w:val=\"ja-JP\"/>"
        "</w:rubyPr><w:rt>" +
        R("\xE3\x82\x8F\xE3\x81\x9F\xE3\x81\x97", "<w:sz w:val=\"12\"/>") + "</w:rt><w:rubyBase>" + R("\xE7\xA7\x81") +
        "</w:rubyBase></w:ruby></w:r>";
    // Highlighted and coloured runs, the ruby, a map grouped with two labels, a table whose header
    // cell spans two columns, and a drop cap "O" in its own framed paragraph followed by the rest
    // of its word.
    specs["marks.docx"]["blocks"] = {
        Xml(P(R("1. Lafaz yang diberi ") + R("warna kuning", "<w:highlight w:val=\"yellow\"/>") +
              R(" dibaca panjang, yang ") + R("dicetak merah", "<w:color w:val=\"FF0000\"/>") + R(" dibaca dengung."))),
        "A. mad",
        "B. gunnah",
        "Kunci: A",
        Xml(P(R("2. ") + ruby + R("\xE3\x81\xAF\xE5\xAD\xA6\xE7\x94\x9F\xE3\x81\xA7\xE3\x81\x99 artinya"))),
        "A. saya pelajar",
        "B. saya guru",
        "Kunci: A",
        Xml(P(R("3. Daerah bertanda Q pada peta adalah") + Group({{"P", 600000, 400000}, {"Q", 1500000, 1000000}}))),
        "A. dataran tinggi",
        "B. pantai",
        "Kunci: A",
        Xml(P(R("4. Perhatikan tabel berikut."))),
        Xml("<w:tbl><w:tblPr><w:tblStyle w:val=\"TableGrid\"/></w:tblPr><w:tblGrid><w:gridCol w:w=\"2000\"/>"
            "<w:gridCol w:w=\"2000\"/><w:gridCol w:w=\"2000\"/></w:tblGrid><w:tr><w:trPr><w:tblHeader/></w:trPr>" +
            Cell("<w:gridSpan w:val=\"2\"/>", "Nilai") + Cell("", "Keterangan") + "</w:tr><w:tr>" + Cell("", "10") +
            Cell("", "5.000") + Cell("", "lulus") + "</w:tr></w:tbl>"),
        "A. 10",
        "B. 5.000",
        "Kunci: B",
        "5. Bacalah cerita berikut.",
        Xml(P(R("O"),
              "<w:framePr w:dropCap=\"drop\" w:lines=\"3\" w:wrap=\"around\" w:vAnchor=\"text\" "
              "w:hAnchor=\"text\"/><w:spacing w:after=\"0\"/>")),
        Xml(P(R("nce upon a time there was a king."))),
        "Kata pertama cerita itu adalah",
        "A. Once",
        "B. Upon",
        "Kunci: A",
    };
    // The picture referenced as rIdPeta in Group gets a media part and a relationship with that
    // id, so the import can resolve it.
    specs["marks.docx"]["media"] = {{"word/media/peta.png", {40, 120, 200}}};
    specs["marks.docx"]["rels"] = {{{"Id", "rIdPeta"}, {"Target", "media/peta.png"}}};
    // A passage between [WACANA] and [SELESAI_WACANA] carries an endnote. Question 1 has a
    // footnote, its key line has a second footnote, and question 2's only content after its text
    // is an embedded OLE package drawn as an icon.
    specs["notes.docx"]["blocks"] = {
        "[WACANA]",
        Xml(P(R("Indonesia merdeka pada tahun 1945.") + NoteRef("endnote", 1))),
        "[SELESAI_WACANA]",
        Xml(P(R("1. Indonesia merdeka pada tahun") + NoteRef("footnote", 1))),
        "A. 1945",
        "B. 1949",
        Xml(P(R("Kunci: A") + NoteRef("footnote", 2))),
        "2. Dengarkan rekaman berikut.",
        Xml(P("<w:r><w:object w:dxaOrig=\"1440\" w:dyaOrig=\"1440\"><v:shape id=\"_x0000_i1025\" "
              "type=\"#_x0000_t75\" style=\"width:72pt;height:72pt\" o:ole=\"\"><v:imagedata r:id=\"rIdIkon\" "
              "o:title=\"\"/></v:shape><o:OLEObject Type=\"Embed\" ProgID=\"Package\" ShapeID=\"_x0000_i1025\" "
              "DrawAspect=\"Icon\" ObjectID=\"_1\" r:id=\"rIdOle\"/></w:object></w:r>")),
        "A. burung",
        "B. ayam",
        "Kunci: A",
    };
    // The second footnote belongs to the key line. The expected warning quotes it with its number
    // as "2 catatan guru, jangan dicetak", and it is not in the stored question.
    specs["notes.docx"]["notes"] = {
        {"footnotes", Notes("footnote", {"Sumber: buku sejarah kelas 5.", "catatan guru, jangan dicetak"})},
        {"endnotes", Notes("endnote", {"Dibacakan di Jakarta."})}};
    // The icon's image has a relationship so that rIdIkon resolves, yet no question is expected to
    // contain an <img>.
    specs["notes.docx"]["media"] = {{"word/media/ikon.png", {200, 200, 200}}};
    specs["notes.docx"]["rels"] = {{{"Id", "rIdIkon"}, {"Target", "media/ikon.png"}}};
    docs_ = new std::map<std::string, std::string>(wordtest::Docx(specs));

    // A paper numbered by one Word list whose third question lost its number
    // (Backspace at its start): the numbers shown are 1., 2., none, 3.
    std::string paper =
        Items({"Ibu kota Indonesia adalah"}, "q") + wordtest::Paras({"A. Bandung", "B. Jakarta", "Kunci: B"}) +
        Items({"Pulau terbesar di Indonesia adalah"}, "", "q") +
        wordtest::Paras({"A. Jawa", "B. Kalimantan", "C. Sumatra", "Kunci: B", "Ibu kota Jepang adalah", "A. Tokyo",
                         "B. Osaka", "C. Kyoto", "Kunci: A"}) +
        Items({"Gunung tertinggi di Jawa adalah"}, "", "q") + wordtest::Paras({"A. Semeru", "B. Merapi", "Kunci: A"});
    // The first list gets xml:id "q", and the next two lists continue it, so their items are
    // numbered 2. and 3. "Ibu kota Jepang adalah" is a plain paragraph between them and has no
    // number.
    writer_ = new std::map<std::string, std::string>(wordtest::WriterDocx({{"lost", wordtest::Fodt(paper)}}));
  }
  // Frees both maps before stopping the server.
  static void TearDownTestSuite() {
    delete docs_;
    delete writer_;
    StopServer();
  }

  // Items of the list style "Dec"; id names the list so that a later one goes on with it.
  static std::string Items(const std::vector<std::string>& items, const std::string& id,
                           const std::string& continues = "") {
    // xml:id is written only when id is given, and text:continue-list only when continues is
    // given. A continuing list carries on the numbering of "q" instead of starting again at 1.
    std::string out = "<text:list" + (id.empty() ? "" : " xml:id=\"" + id + "\"") + " text:style-name=\"Dec\"" +
                      (continues.empty() ? "" : " text:continue-list=\"" + continues + "\"") + ">";
    // Each item becomes one list item holding one paragraph.
    for (const auto& i : items) out += "<text:list-item><text:p>" + i + "</text:p></text:list-item>";
    return out + "</text:list>";
  }

  // The bank's questions, each as "type | content | options (a star marks the key) | answer key | explanation".
  static std::vector<std::string> Stored(std::uint64_t bank) {
    std::vector<std::string> out;
    // answer_key is cast to text, so its JSON form, such as [] or ["Soekarno"], is compared
    // exactly as the database writes it.
    for (const auto& q :
         Query("SELECT id, type, content, answer_key::text AS answer_key, explanation FROM questions WHERE "
               "bank_id = " +
               S(bank) + " ORDER BY id")) {
      // Options come from a separate query per question, joined in the same starred form used by
      // the cases.
      out.push_back(std::string(q["type"].c_str()) + " | " + q["content"].c_str() + " | " +
                    wordtest::OptionList(Options(q["id"].as<std::uint64_t>())) + " | " + q["answer_key"].c_str() +
                    " | " + q["explanation"].c_str());
    }
    return out;
  }

  static std::map<std::string, std::string>* docs_;
  static std::map<std::string, std::string>* writer_;
};

std::map<std::string, std::string>* WordPlacement::docs_ = nullptr;
std::map<std::string, std::string>* WordPlacement::writer_ = nullptr;

TEST_F(WordPlacement, EveryQuestionKeepsItsOwnKey) {
  const wordtest::ImportCase cases[] = {
      {"a Word list item that lost its number",
       writer_->at("lost"),
       {"multiple_choice | Ibu kota Indonesia adalah | Bandung, Jakarta * | [] | ",
        "multiple_choice | Pulau terbesar di Indonesia adalah | Jawa, Kalimantan *, Sumatra | [] | ",
        "multiple_choice | Ibu kota Jepang adalah | Tokyo *, Osaka, Kyoto | [] | ",
        "multiple_choice | Gunung tertinggi di Jawa adalah | Semeru *, Merapi | [] | "},
       {{3, 10, "Soal 3 (baris 10): baris \"Ibu kota Jepang adalah\"" + kUnnumbered}}},
      {"numbers typed otherwise, a short answer and an essay's key",
       docs_->at("typed.docx"),
       {"multiple_choice | Ibu kota Indonesia adalah | Bandung, Jakarta * | [] | ",
        "short_answer | Proklamator kemerdekaan Indonesia adalah |  | [\"Soekarno\"] | ",
        "essay | Jelaskan proses fotosintesis. |  | [] | Tumbuhan membuat glukosa dari air dan karbon dioksida "
        "dengan bantuan cahaya matahari.<br>lihat bab 2."},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Banks are named wp-0 and wp-1 from the case index, so each import starts empty.
    const auto bank = CreateBank(std::string("wp-") + std::to_string(&c - cases));
    ASSERT_NO_FATAL_FAILURE(
        wordtest::ExpectAnswered(wordtest::ImportDocx(Owner(), bank, c.docx), c.questions.size(), c.warnings));
    EXPECT_EQ(Stored(bank), c.questions);
  }
}

TEST_F(WordPlacement, WhatTheTeacherSeesIsStored) {
  const auto bank = CreateBank("wp-marks");
  // Five questions and no warnings are expected.
  ASSERT_NO_FATAL_FAILURE(
      wordtest::ExpectAnswered(wordtest::ImportDocx(Owner(), bank, docs_->at("marks.docx")), 5, {}));
  std::vector<std::string> contents;
  for (const auto& q : Query("SELECT content FROM questions WHERE bank_id = " + S(bank) + " ORDER BY id")) {
    contents.push_back(q["content"].c_str());
  }
  // This is an assertion, so the indexing below never goes past the end of contents.
  ASSERT_EQ(contents.size(), 5u);
  // A yellow highlight becomes a mark with background #ffff00, and colour FF0000 becomes a span
  // with lowercase #ff0000.
  EXPECT_EQ(contents[0],
            "Lafaz yang diberi <mark style=\"background-color:#ffff00\">warna kuning</mark> dibaca panjang, yang "
            "<span style=\"color:#ff0000\">dicetak merah</span> dibaca dengung.");
  EXPECT_EQ(contents[1],
            "<ruby>\xE7\xA7\x81<rp>(</rp><rt>\xE3\x82\x8F\xE3\x81\x9F\xE3\x81\x97</rt><rp>)</rp></ruby>\xE3\x81\xAF"
            "\xE5\xAD\xA6\xE7\x94\x9F\xE3\x81\xA7\xE3\x81\x99 artinya");
  // The labels over the map where the group puts them; the picture itself is in the bank's media.
  const std::string& map = contents[2];
  // Everything before the <img> tag is compared exactly; the tag itself and its attributes are not
  // checked.
  EXPECT_EQ(map.substr(0, map.find("<img")), "Daerah bertanda Q pada peta adalah<span class=\"cbt-figure\">") << map;
  // Each label's margins give its centre as a percentage of the picture's 3,000,000 EMU width, for
  // both axes. P at (600,000, 400,000) with half-size (150,000, 100,000) has its centre at
  // (750,000, 500,000), which gives 25.0% and 16.7%. Q's centre at (1,650,000, 1,100,000) gives
  // 55.0% and 36.7%.
  EXPECT_NE(map.find("class=\"cbt-img\"><span class=\"cbt-figure-label\" style=\"margin-left:25.0%; "
                     "margin-top:16.7%\"><b>P</b></span><span class=\"cbt-figure-label\" style=\"margin-left:55.0%; "
                     "margin-top:36.7%\"><b>Q</b></span></span>"),
            std::string::npos)
      << map;
  // gridSpan 2 on the header cell becomes colspan="2"; only the start of that row is checked.
  EXPECT_NE(contents[3].find("<tr><td colspan=\"2\" style=\"border:1px solid #94a3b8; padding:8px;\">Nilai</td>"),
            std::string::npos)
      << contents[3];
  // The drop cap paragraph "O" and the next paragraph join with no space or break into "Once",
  // while the other paragraphs stay separated by <br>.
  EXPECT_EQ(contents[4],
            "Bacalah cerita berikut.<br>Once upon a time there was a king.<br>Kata pertama cerita itu adalah");
}

TEST_F(WordPlacement, NotesAndObjectsStayWithWhatTheyBelongTo) {
  const auto bank = CreateBank("wp-notes");
  // A note found on a key line is reported with this text and left out of what is stored.
  const std::string left_out =
      "catatan \"2 catatan guru, jangan dicetak\" berada di baris Kunci, Tipe, Bobot, Kesulitan atau daftar kunci "
      "jawaban, jadi tidak disimpan agar tidak terlihat siswa";
  ASSERT_NO_FATAL_FAILURE(wordtest::ExpectAnswered(
      wordtest::ImportDocx(Owner(), bank, docs_->at("notes.docx")), 2,
      {{1, 7, "Soal 1 (baris 7): " + left_out},
       {2, 9,
        "Soal 2 (baris 9): objek sisipan \"Package\" (berkas yang disisipkan ke dokumen, misalnya rekaman suara atau "
        "video) tidak dapat disimpan, jadi tidak ikut terbaca dan ikonnya tidak ditampilkan; unggah berkasnya lewat "
        "editor soal (audio atau video)"}}));
  // Question 1 keeps footnote 1 after its text. Question 2 keeps only its sentence and options,
  // without the object.
  EXPECT_EQ(Stored(bank),
            (std::vector<std::string>{
                "multiple_choice | Indonesia merdeka pada tahun<sup>1</sup><br><sup>1</sup> Sumber: buku sejarah "
                "kelas 5. | 1945 *, 1949 | [] | ",
                "multiple_choice | Dengarkan rekaman berikut. | burung *, ayam | [] | "}));
  // The passage's endnote stays in the passage as its own <p>, marked i, and no question receives
  // it.
  EXPECT_EQ(One("SELECT content FROM question_passages WHERE bank_id = " + S(bank)),
            "<p>Indonesia merdeka pada tahun 1945.<sup>i</sup></p><p><sup>i</sup> Dibacakan di Jakarta.</p>");
  // The icon of the recording is not one of the bank's pictures.
  EXPECT_EQ(One("SELECT count(*) FROM questions WHERE bank_id = " + S(bank) + " AND content LIKE '%<img%'"), "0");
}

}  // namespace
