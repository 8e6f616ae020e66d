// Word documents written the way Microsoft Word writes them, imported through
// HTTP against PostgreSQL: tracked changes, fields, symbols, text boxes,
// footnotes, equations and numbering that comes from paragraph styles. The
// packages are made while the suite starts: python-docx builds them and its
// low-level XML carries Word's own markup for what python-docx does not
// write itself; LibreOffice Writer writes the outline numbering.

#include <fstream>
#include <sstream>
#include <tuple>

#include "internal/service/word/omml.h"
#include "tests/integration/bank_fixture.h"
#include "tests/integration/word_fixture.h"

namespace {

using namespace banktest;

// Revision attributes shared by every tracked deletion, insertion, move and deleted paragraph mark
// below. All of them reuse the same w:id, so the expected results depend only on the kind of
// revision and never on revision ids being unique.
const std::string kRev = " w:id=\"1\" w:author=\"Guru\" w:date=\"2024-05-02T08:00:00Z\"";

using wordtest::P;
using wordtest::R;
using wordtest::Xml;
// Deleted text sits in w:delText inside w:del, the form Word uses. xml:space="preserve" keeps
// leading and trailing spaces such as " Jawablah dengan teliti.", so the accepted result shows
// whether deleted text and its spaces are both dropped.
std::string Del(const std::string& text) {
  return "<w:del" + kRev + "><w:r><w:delText xml:space=\"preserve\">" + text + "</w:delText></w:r></w:del>";
}
// An insertion wraps an ordinary run from R, so its text is plain w:t and must appear in the
// accepted result, as with "8" in "15 + 8".
std::string Ins(const std::string& text) { return "<w:ins" + kRev + ">" + R(text) + "</w:ins>"; }
// Run properties carrying w:del. Passed as the paragraph-properties argument of P, they mark the
// paragraph's own mark as deleted, so accepting the change joins the paragraph to the next one.
// For example, "2. Ibu kota provinsi" and " Jawa Barat adalah" are expected as the single content
// "Ibu kota provinsi Jawa Barat adalah".
const std::string kDeletedMark = "<w:rPr><w:del" + kRev + "/></w:rPr>";
// A complex field as Word writes it: begin, instruction text, separate, the displayed result
// styled as Hyperlink, then end. The expected content keeps only the result, such as "Candi
// Borobudur", and never the instruction text between begin and separate.
std::string Field(const std::string& code, const std::string& result) {
  return "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText xml:space=\"preserve\">" + code +
         "</w:instrText></w:r><w:r><w:fldChar w:fldCharType=\"separate\"/></w:r>" +
         R(result, "<w:rStyle w:val=\"Hyperlink\"/>") + "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r>";
}
// A w:sym run names a font and a hexadecimal character code instead of carrying text. Symbol is
// the default font; the tests pass Wingdings once to get a symbol that the import reports in a
// warning and leaves out of the text.
std::string Sym(const std::string& code, const std::string& font = "Symbol") {
  return "<w:r><w:sym w:font=\"" + font + "\" w:char=\"" + code + "\"/></w:r>";
}
// Word's non-breaking hyphen element carries no text of its own. The expected results show it read
// as "-" in "f(-2)" and in the option "-4".
const std::string kNoBreakHyphen = "<w:r><w:noBreakHyphen/></w:r>";

// A text box as Word 2010 and later write it: a DrawingML shape for those
// who read it, and the same text in VML for those who do not.
std::string TextBox(const std::string& paragraphs) {
  // Both branches of mc:AlternateContent carry the same paragraphs. A reader that took the Choice
  // and also walked the Fallback would print the text twice, but the expected result has the text
  // box once, inline where its run stands.
  return "<w:r><mc:AlternateContent><mc:Choice Requires=\"wps\"><w:drawing><wp:anchor distT=\"0\" distB=\"0\" "
         "distL=\"114300\" distR=\"114300\" simplePos=\"0\" relativeHeight=\"251659264\" behindDoc=\"0\" "
         "locked=\"0\" layoutInCell=\"1\" allowOverlap=\"1\"><wp:simplePos x=\"0\" y=\"0\"/><wp:positionH "
         "relativeFrom=\"column\"><wp:posOffset>0</wp:posOffset></wp:positionH><wp:positionV "
         "relativeFrom=\"paragraph\"><wp:posOffset>0</wp:posOffset></wp:positionV><wp:extent cx=\"2743200\" "
         "cy=\"914400\"/><wp:effectExtent l=\"0\" t=\"0\" r=\"0\" b=\"0\"/><wp:wrapSquare wrapText=\"bothSides\"/>"
         "<wp:docPr id=\"1\" name=\"Text Box 1\"/><wp:cNvGraphicFramePr/><a:graphic "
         "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"><a:graphicData "
         "uri=\"http://schemas.microsoft.com/office/word/2010/wordprocessingShape\"><wps:wsp><wps:cNvSpPr "
         "txBox=\"1\"/><wps:spPr><a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"2743200\" cy=\"914400\"/></a:xfrm>"
         "<a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></wps:spPr><wps:txbx><w:txbxContent>" +
         paragraphs +
         "</w:txbxContent></wps:txbx><wps:bodyPr rot=\"0\" vert=\"horz\" wrap=\"square\"/></wps:wsp>"
         "</a:graphicData></a:graphic></wp:anchor></w:drawing></mc:Choice><mc:Fallback><w:pict><v:shapetype "
         "id=\"_x0000_t202\" coordsize=\"21600,21600\" o:spt=\"202\" path=\"m,l,21600r21600,l21600,xe\"><v:stroke "
         "joinstyle=\"miter\"/><v:path gradientshapeok=\"t\" o:connecttype=\"rect\"/></v:shapetype><v:shape "
         "id=\"Text Box 1\" o:spid=\"_x0000_s1026\" type=\"#_x0000_t202\" style=\"position:absolute;width:216pt;"
         "height:72pt\"><v:textbox><w:txbxContent>" +
         paragraphs + "</w:txbxContent></v:textbox></v:shape></w:pict></mc:Fallback></mc:AlternateContent></w:r>";
}
// A chart: a drawing without picture or text.
const std::string kChart =
    "<w:r><w:drawing><wp:inline distT=\"0\" distB=\"0\" distL=\"0\" distR=\"0\"><wp:extent cx=\"5486400\" "
    "cy=\"3200400\"/><wp:docPr id=\"2\" name=\"Chart 2\"/><a:graphic "
    "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"><a:graphicData "
    "uri=\"http://schemas.openxmlformats.org/drawingml/2006/chart\"><c:chart "
    "xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\" r:id=\"rId90\"/></a:graphicData>"
    "</a:graphic></wp:inline></w:drawing></w:r>";

using wordtest::NoteRef;
using wordtest::Notes;

using wordml::M;
using wordml::ME;
// An Office Math run. upright adds m:sty p, which marks names such as "lim" and "sin" as plain
// text; the expected LaTeX writes them as \lim and \sin rather than as italic letters.
std::string MR(const std::string& text, bool upright = false) {
  return "<m:r>" + std::string(upright ? "<m:rPr><m:sty m:val=\"p\"/></m:rPr>" : "") + "<m:t>" + text + "</m:t></m:r>";
}

// The fixture builds every package once for the suite. Each test only reads docs_ and writer_ and
// creates its own bank, so cases never share stored questions.
class WordMarkup : public BankTest {
 protected:
  // The server is started before the packages are built. The packages are byte strings keyed by
  // name: wordtest::Docx makes them from the JSON specs, and WriterDocx makes them from flat ODT
  // text.
  static void SetUpTestSuite() {
    StartBankServer();
    // specs maps a file name to its parts. "blocks" lists body paragraphs in order, each either
    // plain text or raw XML wrapped by Xml. The other keys used here, "notes", "numbering" and
    // "style_numpr", add note bodies, numbering definitions and numbering properties on named
    // styles.
    json specs;
    // Each kind of revision appears once: deleted and inserted text, an option deleted together
    // with its paragraph mark, an unchanged key rewritten as a delete plus an insert, a key
    // changed from C to A, and a question moved away with w:moveFrom. The expected result drops
    // "D. 85", "C. Makassar" and the moved question, keys question 2 on A, and ignores the comment
    // anchor on that key line.
    specs["tracked.docx"]["blocks"] = {
        Xml(P(R("1. Hasil dari 15 + ") + Del("7") + Ins("8") + R(" adalah"))),
        "A. 23",
        "B. 24",
        "C. 93",
        Xml(P(Del("D. 85"), kDeletedMark)),
        Xml(P(R("Kunci: ") + Del("A") + Ins("A"))),
        Xml(P(R("2. Ibu kota provinsi"), kDeletedMark)),
        Xml(P(R(" Jawa Barat adalah") + Del(" Jawablah dengan teliti."))),
        "A. Bandung",
        "B. Semarang",
        Xml(P(Del("C. Makassar"), kDeletedMark)),
        Xml(P(R("Kunci: ") + Del("C") + Ins("A") + "<w:commentRangeStart w:id=\"0\"/>" +
              "<w:r><w:commentReference w:id=\"0\"/></w:r>")),
        Xml(P("<w:moveFrom" + kRev + ">" + R("3. Sungai terpanjang di Indonesia adalah") + "</w:moveFrom>",
              kDeletedMark)),
        "3. Danau terbesar di Indonesia adalah",
        "A. Toba",
        "B. Maninjau",
        "Kunci: A",
    };
    // The question holds a hyperlink field. A SEQ field sits in a Caption-styled paragraph, which
    // becomes a second content line after <br>. An option holds a w:fldSimple PAGE field whose
    // stored result "1" stays inside "(hal. 1)".
    specs["fields.docx"]["blocks"] = {
        Xml(P(R("1. Letak ") +
              Field(" HYPERLINK \"https://id.wikipedia.org/wiki/Borobudur\" \\t \"_blank\" ", "Candi Borobudur") +
              R(" ada di provinsi"))),
        Xml(P(R("Gambar ") + Field(" SEQ Gambar \\* ARABIC ", "1") + R(". Peta Pulau Jawa"),
              "<w:pStyle w:val=\"Caption\"/>")),
        "A. Jawa Tengah",
        Xml(P(R("B. Jawa Timur (hal. ") + "<w:fldSimple w:instr=\" PAGE \">" + R("1") + "</w:fldSimple>" + R(")"))),
        "Kunci: A",
    };
    // Symbol runs appear in questions and in options, and non-breaking hyphens appear in a
    // question and in an option. The third question ends with a Wingdings symbol; the case expects
    // it left out, with a warning for question 3 at baris 9, which is the ninth block counted from
    // one.
    specs["symbols.docx"]["blocks"] = {
        Xml(P(R("1. Hasil dari 12 ") + Sym("F0B4") + R(" 4 adalah"))),
        "A. 48",
        "B. 16",
        "Kunci: A",
        Xml(P(R("2. Jika f(x) = 2x, nilai f(") + kNoBreakHyphen + R("2) adalah"))),
        Xml(P(R("A. ") + kNoBreakHyphen + R("4"))),
        "B. 4",
        "Kunci: A",
        Xml(P(R("3. Penyelesaian dari 2x ") + Sym("F0B3") + R(" 6 adalah ") + Sym("F0FC", "Wingdings"))),
        Xml(P(R("A. x ") + Sym("F0B3") + R(" 3"))),
        Xml(P(R("B. x ") + Sym("F0A3") + R(" 3"))),
        Xml(P(R("C. ") + Sym("F070") + R(" rad = 180") + Sym("F0B0") + R(", ") + Sym("F0D6") + R("9 = 3, 5 ") +
              Sym("F02D") + R(" 2"))),
        "Kunci: A",
    };
    // The first text box holds a bold title and a sentence, and the case expects them joined by
    // <br> into the question. The second text box holds a two-by-two table and an empty paragraph,
    // and the table is expected as HTML. Question 3 has a paragraph holding only the chart; the
    // case expects the chart left out and named in a warning.
    specs["textbox.docx"]["blocks"] = {
        Xml(P(R("1. Bacalah pengumuman berikut.") +
              TextBox(P(R("PENGUMUMAN", "<w:b/>")) + P(R("Kerja bakti hari Sabtu pukul 07.00."))))),
        "Kapan kerja bakti dilaksanakan?",
        "A. Sabtu",
        "B. Minggu",
        "Kunci: A",
        Xml(P(R("2. Perhatikan data suhu berikut.") +
              TextBox("<w:tbl><w:tblPr><w:tblStyle w:val=\"TableGrid\"/><w:tblW w:w=\"0\" "
                      "w:type=\"auto\"/></w:tblPr><w:tr><w:tc>" +
                      P(R("Kota")) + "</w:tc><w:tc>" + P(R("Suhu")) + "</w:tc></w:tr><w:tr><w:tc>" + P(R("Bogor")) +
                      "</w:tc><w:tc>" + P(R("24")) + "</w:tc></w:tr></w:tbl>" + P("")))),
        "A. Bogor",
        "B. Jakarta",
        "Kunci: A",
        "3. Grafik berikut menunjukkan hasil panen.",
        Xml(P(kChart)),
        "A. naik",
        "B. turun",
        "Kunci: A",
    };
    // Footnote and endnote references appear in the question and in two options. In the expected
    // output each note follows the text that refers to it: footnotes are marked 1 and 2 and the
    // endnote is marked i, each joined by <br> with its own marker.
    specs["footnote.docx"]["blocks"] = {
        Xml(P(R("1. Jumlah penduduk Indonesia tahun 2023 sekitar") + NoteRef("footnote", 1))),
        Xml(P(R("A. 278 juta") + NoteRef("endnote", 1))),
        Xml(P(R("B. 150 juta") + NoteRef("footnote", 2))),
        "Kunci: A",
    };
    // Note bodies are listed in order, so NoteRef("footnote", 2) refers to the second footnote,
    // "Angka sensus 1975.", which the expected result places after "150 juta".
    specs["footnote.docx"]["notes"] = {
        {"footnotes", Notes("footnote", {"Sumber: BPS 2023.", "Angka sensus 1975."})},
        {"endnotes", Notes("endnote", {"Catatan guru."})},
    };
    // Three equations built with M and ME. The first is an n-ary with limits 0 and 2 over 3x² dx.
    // The second has an accent and a top bar over AB. The third has a limit under an upright "lim"
    // applied to a fraction with an upright "sin". The expected content keeps each equation in
    // place as LaTeX between \( and \).
    specs["equations.docx"]["blocks"] = {
        Xml(P(R("1. Nilai ") +
              M("<m:nary><m:naryPr><m:limLoc m:val=\"subSup\"/><m:ctrlPr><w:rPr><w:rFonts w:ascii=\"Cambria "
                "Math\" w:hAnsi=\"Cambria Math\"/><w:i/></w:rPr></m:ctrlPr></m:naryPr><m:sub>" +
                MR("0") + "</m:sub><m:sup>" + MR("2") + "</m:sup>" +
                ME(MR("3") + "<m:sSup><m:sSupPr><m:ctrlPr/></m:sSupPr>" + ME(MR("x")) + "<m:sup>" + MR("2") +
                   "</m:sup></m:sSup>" + MR("dx")) +
                "</m:nary>") +
              R(" adalah"))),
        "A. 8",
        "B. 6",
        "Kunci: A",
        Xml(P(R("2. Vektor ") +
              M("<m:acc><m:accPr><m:chr m:val=\"\xE2\x83\x97\"/><m:ctrlPr/></m:accPr>" + ME(MR("AB")) + "</m:acc>") +
              R(" dan ruas garis ") +
              M("<m:bar><m:barPr><m:pos m:val=\"top\"/><m:ctrlPr/></m:barPr>" + ME(MR("AB")) + "</m:bar>") +
              R(" sama panjang."))),
        "A. benar",
        "B. salah",
        "Kunci: A",
        Xml(P(R("3. Nilai ") +
              M("<m:func><m:funcPr><m:ctrlPr/></m:funcPr><m:fName><m:limLow><m:limLowPr><m:ctrlPr/></m:limLowPr>" +
                ME(MR("lim", true)) + "<m:lim>" + MR("x→0") + "</m:lim></m:limLow></m:fName>" +
                ME("<m:f><m:num><m:func><m:fName>" + MR("sin", true) + "</m:fName>" + ME(MR("x")) +
                   "</m:func></m:num><m:den>" + MR("x") + "</m:den></m:f>") +
                "</m:func>") +
              R(" adalah"))),
        "A. 1",
        "B. 0",
        "Kunci: A",
    };
    // Questions in Heading 2, numbered by a multilevel list linked to the
    // heading styles (the level found through the style's link).
    specs["headings.docx"]["numbering"] = {
        "<w:abstractNum w:abstractNumId=\"20\"><w:multiLevelType w:val=\"multilevel\"/><w:lvl w:ilvl=\"0\"><w:start "
        "w:val=\"1\"/><w:numFmt w:val=\"upperRoman\"/><w:pStyle w:val=\"Heading1\"/><w:lvlText w:val=\"%1.\"/>"
        "</w:lvl><w:lvl w:ilvl=\"1\"><w:start w:val=\"1\"/><w:numFmt w:val=\"decimal\"/><w:lvlRestart "
        "w:val=\"0\"/><w:pStyle w:val=\"Heading2\"/><w:lvlText w:val=\"%2.\"/></w:lvl></w:abstractNum>",
        "<w:num w:numId=\"20\"><w:abstractNumId w:val=\"20\"/></w:num>"};
    // Heading 1 and Heading 2 both point at numId 20, whose levels 0 and 1 name those same styles
    // through w:pStyle. The paragraphs carry no numbering of their own, so a number reaches them
    // only through their style. The expected result stores the three Heading 2 texts without
    // numbers and does not store "Geografi" as a question.
    specs["headings.docx"]["style_numpr"] = {{"Heading 1", "<w:numPr><w:numId w:val=\"20\"/></w:numPr>"},
                                             {"Heading 2", "<w:numPr><w:numId w:val=\"20\"/></w:numPr>"}};
    // A block given as a JSON object with "style" and "text" is a paragraph in that named style,
    // written without raw XML.
    specs["headings.docx"]["blocks"] = {
        json{{"style", "Heading 1"}, {"text", "Geografi"}},
        json{{"style", "Heading 2"}, {"text", "Ibu kota Indonesia adalah"}},
        "A. Jakarta",
        "B. Bandung",
        "Kunci: A",
        json{{"style", "Heading 2"}, {"text", "Pulau terbesar di Indonesia adalah"}},
        "A. Jawa",
        "B. Kalimantan",
        "Kunci: B",
        json{{"style", "Heading 2"}, {"text", "Proklamasi dibacakan pada tahun"}},
        "A. 1945",
        "B. 1949",
        "Kunci: A",
    };
    // "List Number" from the style gallery, as python-docx writes it; the
    // key in the same style with numbering switched off on the paragraph.
    specs["list-number.docx"]["blocks"] = {
        json{{"style", "List Number"}, {"text", "Hewan pemakan tumbuhan disebut"}},
        "A. herbivora",
        "B. karnivora",
        Xml(P(R("Kunci: A"), "<w:pStyle w:val=\"ListNumber\"/><w:numPr><w:numId w:val=\"0\"/></w:numPr>")),
        json{{"style", "List Number"}, {"text", "Hewan pemakan daging disebut"}},
        "A. herbivora",
        "B. karnivora",
        "Kunci: B",
    };
    // The map is heap-allocated so that static SetUpTestSuite can fill it; TearDownTestSuite frees
    // it.
    docs_ = new std::map<std::string, std::string>(wordtest::Docx(specs));

    // LibreOffice's outline numbering: headings numbered by the outline, the
    // paragraphs themselves without list properties.
    const std::string outline =
        R"FODT(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.text">
 <office:styles>
  <style:style style:name="Heading" style:family="paragraph"/>
  <style:style style:name="Heading_20_1" style:display-name="Heading 1" style:family="paragraph"
   style:parent-style-name="Heading" style:default-outline-level="1"/>
  <text:outline-style style:name="Outline">
   <text:outline-level-style text:level="1" style:num-format="1" style:num-suffix="."/>
  </text:outline-style>
 </office:styles>
 <office:body><office:text>
  <text:p>ULANGAN HARIAN</text:p>
  <text:h text:style-name="Heading_20_1" text:outline-level="1">Ibu kota Indonesia adalah</text:h>
  <text:p>A. Jakarta</text:p><text:p>B. Bandung</text:p><text:p>Kunci: A</text:p>
  <text:h text:style-name="Heading_20_1" text:outline-level="1">Pulau terbesar di Indonesia adalah</text:h>
  <text:p>A. Jawa</text:p><text:p>B. Kalimantan</text:p><text:p>Kunci: B</text:p>
 </office:text></office:body></office:document>)FODT";
    // WriterDocx returns packages under the names it is given, and the case looks this one up as
    // "outline". The title paragraph "ULANGAN HARIAN" before the first heading is not expected as
    // a question.
    writer_ = new std::map<std::string, std::string>(wordtest::WriterDocx({{"outline", outline}}));
  }
  // Frees both maps before stopping the server that SetUpTestSuite started.
  static void TearDownTestSuite() {
    delete docs_;
    delete writer_;
    StopServer();
  }

  // Imports as the bank's owner. Callers check the response either through ExpectAnswered or by
  // its status alone.
  static testsupport::HttpResponse Import(std::uint64_t bank, const std::string& bytes) {
    return wordtest::ImportDocx(Owner(), bank, bytes);
  }

  // The pointers are static because the packages are built once in the static SetUpTestSuite and
  // shared by every test in the suite; they stay null until it runs.
  static std::map<std::string, std::string>* docs_;
  static std::map<std::string, std::string>* writer_;
};

std::map<std::string, std::string>* WordMarkup::docs_ = nullptr;
std::map<std::string, std::string>* WordMarkup::writer_ = nullptr;

// Each question as "content | option, option *" (a star marks the key).
TEST_F(WordMarkup, ReadsWhatWordShows) {
  // Each case holds a name, the package bytes, the expected questions in stored order, and the
  // expected warnings as question number, line and message. An empty brace means no warning is
  // expected.
  const wordtest::ImportCase cases[] = {
      {"tracked changes read as accepted",
       docs_->at("tracked.docx"),
       {"Hasil dari 15 + 8 adalah | 23 *, 24, 93", "Ibu kota provinsi Jawa Barat adalah | Bandung *, Semarang",
        "Danau terbesar di Indonesia adalah | Toba *, Maninjau"},
       {}},
      {"fields: only their results",
       docs_->at("fields.docx"),
       {"Letak Candi Borobudur ada di provinsi<br>Gambar 1. Peta Pulau Jawa | Jawa Tengah *, Jawa Timur (hal. 1)"},
       {}},
      {"symbols and non-breaking hyphens",
       docs_->at("symbols.docx"),
       {"Hasil dari 12 × 4 adalah | 48 *, 16", "Jika f(x) = 2x, nilai f(-2) adalah | -4 *, 4",
        "Penyelesaian dari 2x ≥ 6 adalah | x ≥ 3 *, x ≤ 3, π rad = 180°, √9 = 3, 5 − 2"},
       {{3, 9,
         "Soal 3 (baris 9): simbol dari font Wingdings (kode F0FC) tidak dapat dibaca dan tidak ikut terbaca; "
         "ketik ulang dengan font biasa"}}},
      {"text boxes read once where they stand; a chart named",
       docs_->at("textbox.docx"),
       {"Bacalah pengumuman berikut.<br><b>PENGUMUMAN</b><br>Kerja bakti hari Sabtu pukul 07.00.<br>Kapan kerja "
        "bakti dilaksanakan? | Sabtu *, Minggu",
        "Perhatikan data suhu berikut.<br><div class=\"table-responsive\" style=\"overflow-x:auto; margin:10px "
        "0;\"><table border=\"1\" cellpadding=\"5\" style=\"border-collapse:collapse; width:100%; border:1px solid "
        "#cbd5e1;\"><tbody><tr><td style=\"border:1px solid #94a3b8; padding:8px;\">Kota</td><td style=\"border:1px "
        "solid #94a3b8; padding:8px;\">Suhu</td></tr><tr><td style=\"border:1px solid #94a3b8; "
        "padding:8px;\">Bogor</td><td style=\"border:1px solid #94a3b8; padding:8px;\">24</td></tr></tbody></table>"
        "</div> | Bogor *, Jakarta",
        "Grafik berikut menunjukkan hasil panen. | naik *, turun"},
       {{3, 15, "Soal 3 (baris 15): grafik (chart) tidak ikut terbaca; sisipkan sebagai gambar"}}},
      {"footnotes and endnotes at the end of what refers to them",
       docs_->at("footnote.docx"),
       {"Jumlah penduduk Indonesia tahun 2023 sekitar<sup>1</sup><br><sup>1</sup> Sumber: BPS 2023. | 278 "
        "juta<sup>i</sup><br><sup>i</sup> Catatan guru. *, 150 juta<sup>2</sup><br><sup>2</sup> Angka sensus 1975."},
       {}},
      {"equations",
       docs_->at("equations.docx"),
       {"Nilai \\(\\int _{0}^{2}{3{x}^{2}dx}\\) adalah | 8 *, 6",
        "Vektor \\(\\vec{AB}\\) dan ruas garis \\(\\overline{AB}\\) sama panjang. | benar *, salah",
        "Nilai \\(\\lim _{x\\to 0}{\\frac{\\sin {x}}{x}}\\) adalah | 1 *, 0"},
       {}},
      {"Heading 2 numbered by a linked multilevel list",
       docs_->at("headings.docx"),
       {"Ibu kota Indonesia adalah | Jakarta *, Bandung", "Pulau terbesar di Indonesia adalah | Jawa, Kalimantan *",
        "Proklamasi dibacakan pada tahun | 1945 *, 1949"},
       {}},
      {"the List Number style",
       docs_->at("list-number.docx"),
       {"Hewan pemakan tumbuhan disebut | herbivora *, karnivora",
        "Hewan pemakan daging disebut | herbivora, karnivora *"},
       {}},
      {"LibreOffice's outline numbering",
       writer_->at("outline"),
       {"Ibu kota Indonesia adalah | Jakarta *, Bandung", "Pulau terbesar di Indonesia adalah | Jawa, Kalimantan *"},
       {}},
  };
  // SCOPED_TRACE adds the case name to any failure reported inside this iteration.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The index of the case, taken from its address in the array, names a fresh bank, wm-0, wm-1
    // and so on, so each case's rows stay apart.
    const auto bank = CreateBank(std::string("wm-") + std::to_string(&c - cases));
    auto res = Import(bank, c.docx);
    // A fatal failure in ExpectAnswered ends the whole test, so stored rows are never compared
    // after an import that went wrong.
    ASSERT_NO_FATAL_FAILURE(wordtest::ExpectAnswered(res, c.questions.size(), c.warnings));
    std::vector<std::string> questions;
    // Rows are read in id order and joined as "content | options" to match the case strings, where
    // a star marks the key option.
    for (const auto& q : Query("SELECT id, content FROM questions WHERE bank_id = " + S(bank) + " ORDER BY id")) {
      const std::string options = wordtest::OptionList(Options(q["id"].as<std::uint64_t>()));
      questions.push_back(std::string(q["content"].c_str()) + " | " + options);
    }
    EXPECT_EQ(questions, c.questions);
  }
}

// Every formula form the reader writes converts in the client's MathJax
// without an error: the forms of the Office Math structures and what the
// import stored for the equations document.
TEST_F(WordMarkup, FormulasRenderInTheClientsMathJax) {
  // ZV_SOURCE_DIR is a macro giving the source tree. The test fails rather than skips when the
  // client's MathJax package is not installed.
  const std::string web = std::string(ZV_SOURCE_DIR) + "/web";
  if (!std::filesystem::exists(web + "/node_modules/mathjax-full")) {
    FAIL() << "the client's npm packages are missing: run scripts/build-web --deps-only";
  }
  std::vector<std::string> omml;
  // An accent over AB. An empty chr leaves out m:accPr entirely, which covers an accent with no
  // character given.
  auto acc = [](const std::string& chr) {
    return M("<m:acc>" + (chr.empty() ? "" : "<m:accPr><m:chr m:val=\"" + chr + "\"/></m:accPr>") + ME(MR("AB")) +
             "</m:acc>");
  };
  // Besides the escaped characters, the list includes "~", "^", "x" and the empty string, so a
  // plain or missing character is also tried.
  for (const char* chr : {"",
                          "\xE2\x83\x97",
                          "\xCC\x82",
                          "\xCC\x83",
                          "\xCC\x84",
                          "\xCC\x85",
                          "\xCC\x87",
                          "\xCC\x88",
                          "\xCC\x8C",
                          "\xCC\x86",
                          "\xCC\x81",
                          "\xCC\x80",
                          "\xE2\x83\x96",
                          "\xE2\x83\xA1",
                          "\xE2\x83\x9B",
                          "~",
                          "^",
                          "\xE2\x86\x92",
                          "\xE2\x80\xA2",
                          "x"}) {
    omml.push_back(acc(chr));
  }
  // Each operator is tried over the limits i=1 and n. The empty string leaves out m:naryPr, and
  // "x" is a character that is not an operator.
  for (const char* chr : {"", "∑", "∫", "∏", "∐", "∬", "∭", "∮", "⋃", "⋂", "⋁", "⋀", "⨁", "⨂", "⨀", "⨄", "∯", "x"}) {
    omml.push_back(M("<m:nary>" +
                     std::string(*chr ? "<m:naryPr><m:chr m:val=\"" + std::string(chr) + "\"/></m:naryPr>" : "") +
                     "<m:sub>" + MR("i=1") + "</m:sub><m:sup>" + MR("n") + "</m:sup>" + ME(MR("x")) + "</m:nary>"));
  }
  // Each bar position, including none, is paired with every group-character choice, so the same
  // m:pos is tried in both structures: 3 positions give 3 bars and 3 × 5 = 15 group characters.
  for (const char* pos : {"", "top", "bot"}) {
    const std::string p = *pos ? "<m:pos m:val=\"" + std::string(pos) + "\"/>" : "";
    omml.push_back(M("<m:bar><m:barPr>" + p + "</m:barPr>" + ME(MR("AB")) + "</m:bar>"));
    for (const char* chr : {"", "⏟", "⏞", "→", "←"}) {
      omml.push_back(M("<m:groupChr><m:groupChrPr>" + (*chr ? "<m:chr m:val=\"" + std::string(chr) + "\"/>" : "") + p +
                       "</m:groupChrPr>" + ME(MR("a+b")) + "</m:groupChr>"));
    }
  }
  // Each name is tried on its own and with the limit "x→∞" below it. "f" is a name outside the
  // usual function list.
  for (const char* name : {"sin",  "cos",  "tan", "cot", "sec", "csc", "arcsin", "arccos", "arctan", "sinh", "cosh",
                           "tanh", "coth", "log", "ln",  "lg",  "exp", "max",    "min",    "sup",    "inf",  "det",
                           "gcd",  "deg",  "dim", "ker", "arg", "hom", "liminf", "limsup", "Pr",     "sgn",  "f"}) {
    omml.push_back(M("<m:func><m:fName>" + MR(name, true) + "</m:fName>" + ME(MR("x")) + "</m:func>"));
    omml.push_back(M("<m:func><m:fName><m:limLow>" + ME(MR(name, true)) + "<m:lim>" + MR("x→∞") +
                     "</m:lim></m:limLow></m:fName>" + ME(MR("x")) + "</m:func>"));
  }
  // An upper limit, then a run full of characters that mean something in LaTeX or XML, including
  // the escaped & and <. MathJax accepting the result shows that the converter escaped or replaced
  // them.
  omml.push_back(M("<m:limUpp>" + ME(MR("x")) + "<m:lim>" + MR("n") + "</m:lim></m:limUpp>"));
  // The characters are written literally here, unlike the escaped accent list above.
  omml.push_back(M(MR("50% # &amp; $ &lt; α≤β≥γ ≠ ∞ → ⇒ ° ∠ ⊥ ∂ ∇ · ÷ × ± √")));

  std::vector<std::string> formulas;
  // take collects every formula that FormulasOf finds in a text, from both the converted snippets
  // and the stored contents, so that MathJax checks them all in one run.
  auto take = [&](const std::string& text) {
    for (auto& f : wordtest::FormulasOf(text)) formulas.push_back(std::move(f));
  };
  // Each snippet must convert to text that contains an opening \( delimiter; the failure message
  // shows the snippet.
  for (const auto& x : omml) {
    const std::string latex = word::parseOMMLToLaTeX(x);
    EXPECT_NE(latex.find("\\("), std::string::npos) << x;
    take(latex);
  }
  const auto bank = CreateBank("wm-mathjax");
  // The equations document is also imported, so the formulas exactly as they were stored in
  // questions pass through MathJax too.
  ASSERT_EQ(Import(bank, docs_->at("equations.docx")).status, 200);
  for (const auto& q : Query("SELECT content FROM questions WHERE bank_id = " + S(bank))) take(q["content"].c_str());

  // MathJaxLines gives one line per formula, and "ok" means that formula converted. Lines and
  // formulas are matched by position.
  const std::vector<std::string> lines = wordtest::MathJaxLines(formulas);
  for (std::size_t i = 0; i < lines.size() && i < formulas.size(); ++i) EXPECT_EQ(lines[i], "ok") << formulas[i];
}

}  // namespace
