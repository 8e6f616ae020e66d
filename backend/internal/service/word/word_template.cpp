/*
 * Builds a sample .docx in memory that shows the question-import format, and serves it as a cached
 * byte string. Nine PNG pictures are drawn pixel by pixel and packed with zlib, and the Sample
 * builder assembles the document body paragraph by paragraph. The other package parts are fixed
 * strings or small generated XML. Build writes every part into a zip in a temporary file and reads
 * it back, and WordTemplate runs Build once. Picture n is stored as imageN.png, linked as
 * relationship rIdImgN and drawn by Drawing(n).
 */
#include "internal/service/word/word_template.h"

#include <zlib.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "internal/service/word/omml.h"
#include "internal/utils/tempfile/temp_file.h"
#include "internal/utils/zip/writer.h"

namespace word {

namespace {

// The WordprocessingML main namespace, bound to the w: prefix on the document root and on every
// part made by WordPart.
constexpr const char* kW = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
// Goes in front of each XML part; the fixed strings below lack it and receive it in Build.
constexpr const char* kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

// ---- pictures, drawn in code ----

using Rgb = std::array<unsigned char, 3>;

// Appends one PNG chunk: the data's length as four big-endian bytes, then the four-byte type and
// the data, then a CRC-32 over type and data but not the length, as the PNG format lays out.
void PngChunk(std::string& out, const char* kind, const std::string& data) {
  auto be32 = [&](std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<char>((v >> s) & 0xff));
  };
  be32(static_cast<std::uint32_t>(data.size()));
  // Exactly four characters of kind are taken, so the type must be a four-letter chunk name.
  const std::string body = std::string(kind, 4) + data;
  out += body;
  // zlib's crc32 started from 0 gives the plain CRC-32 of the bytes.
  be32(static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
}

// Encodes a w-by-h 8-bit RGB image, asking pixel for the colour at each (x, y), row by row from
// the top. Each row starts with filter byte 0, so raw holds h * (1 + 3w) bytes: 64 * 193 = 12352
// for a 64x64 picture. All of it goes into one IDAT chunk.
std::string Png(int w, int h, const std::function<Rgb(int, int)>& pixel) {
  std::string raw;
  for (int y = 0; y < h; ++y) {
    raw.push_back('\0');
    for (int x = 0; x < w; ++x) {
      const Rgb c = pixel(x, y);
      raw.append(reinterpret_cast<const char*>(c.data()), 3);
    }
  }
  // compressBound gives the worst case; compress2 at level 9 writes the real length back into
  // size, and the buffer is then cut to that length.
  uLongf size = compressBound(raw.size());
  std::string packed(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()), raw.size(),
                9) != Z_OK) {
    // A failed compression throws instead of returning a broken picture.
    throw std::runtime_error("gagal membuat gambar template");
  }
  packed.resize(size);
  std::string ihdr;
  // IHDR begins with the width and then the height, four big-endian bytes each.
  for (int v : {w, h}) {
    for (int s = 24; s >= 0; s -= 8) ihdr.push_back(static_cast<char>((v >> s) & 0xff));
  }
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB
  // The fixed eight-byte PNG signature, followed by the header, the data and an empty end chunk.
  std::string out("\x89PNG\r\n\x1a\n", 8);
  PngChunk(out, "IHDR", ihdr);
  PngChunk(out, "IDAT", packed);
  PngChunk(out, "IEND", "");
  return out;
}

// The colours every picture below draws from.
const Rgb kWhite{255, 255, 255}, kGreen{34, 160, 90}, kBlue{37, 99, 235}, kRed{220, 38, 38}, kYellow{234, 179, 8},
    kGrey{100, 116, 139}, kSea{186, 230, 253}, kLand{134, 197, 105};

// The nine pictures of the sample: a map, shapes for the choices, a plant, a speaker.
std::vector<std::string> Pictures() {
  // Order matters: Build stores out[i] as image(i+1).png and DocumentRels links it as rIdImg(i+1),
  // so the numbers given to Drawing and WithPicture are one more than the index here.
  std::vector<std::string> out;
  // 1: an island on the sea.
  out.push_back(Png(160, 90, [](int x, int y) {
    // An ellipse centred at (80, 45) with half-axes of 70 and 18 pixels. A pixel is land when its
    // scaled offsets give dx² + dy² ≤ 1: (150, 45) gives dx = 1 and dy = 0, right on the shore.
    const double dx = (x - 80) / 70.0, dy = (y - 45) / 18.0;
    return dx * dx + dy * dy <= 1 ? kLand : kSea;
  }));
  // 2: a triangle.
  out.push_back(
      Png(120, 90, [](int x, int y) { return y > 10 && std::abs(x - 60) < (y - 10) * 0.75 ? kBlue : kWhite; }));
  // 3-7: squares and circles, green and not.
  const std::array<std::pair<bool, Rgb>, 5> choices = {
      {{false, kRed}, {true, kGreen}, {false, kBlue}, {true, kGreen}, {false, kYellow}}};
  // The five option pictures of question 5. The second and fourth are green circles, images 4 and
  // 6, which sit on options B and D, the ones the sample's key names.
  for (const auto& [circle, color] : choices) {
    // The structured bindings are copied into init-captures, since a C++17 lambda cannot capture
    // them by name.
    out.push_back(Png(64, 64, [circle = circle, color = color](int x, int y) {
      const int dx = x - 32, dy = y - 32;
      // A circle of radius 26, or a square of half-side 24, around the centre (32, 32) of the
      // 64-pixel picture.
      const bool in = circle ? dx * dx + dy * dy <= 26 * 26 : std::abs(dx) <= 24 && std::abs(dy) <= 24;
      return in ? color : kWhite;
    }));
  }
  // 8: a plant: stem, leaves, pot.
  out.push_back(Png(90, 120, [](int x, int y) {
    // The tests run top-down and the first hit wins, so the pot and stem are drawn over the
    // leaves. The pot fills the rows below 90, its half-width under 22 and shrinking by one every
    // four rows (under 15 at row 119).
    if (y > 90 && std::abs(x - 45) < 22 - (y - 90) / 4) return kGrey;
    // The stem is a five-pixel column at x 43..47, from row 31 to row 90.
    if (y > 30 && y <= 90 && std::abs(x - 45) <= 2) return kGreen;
    // Two leaves, each an ellipse with half-axes of 14 by 7, centred at (30, 50) and (60, 40).
    const double l1 = std::pow((x - 30) / 14.0, 2) + std::pow((y - 50) / 7.0, 2);
    const double l2 = std::pow((x - 60) / 14.0, 2) + std::pow((y - 40) / 7.0, 2);
    return l1 <= 1 || l2 <= 1 ? kLand : kWhite;
  }));
  // 9: a speaker with sound waves.
  out.push_back(Png(96, 64, [](int x, int y) {
    // The body is a rectangle at x 16..29, 21 rows high; from x 30 to 43 the cone grows one row up
    // and one row down per column.
    const int dy = std::abs(y - 32);
    if (x >= 16 && x < 30 && dy <= 10) return kGrey;
    if (x >= 30 && x < 44 && dy <= 10 + (x - 30)) return kGrey;
    // Two rings by distance from (44, 32), with radii 14..18 and 24..28, drawn only right of x 48
    // so they open away from the cone.
    const double r = std::hypot(x - 44.0, y - 32.0);
    const bool wave = x > 48 && ((r > 14 && r < 18) || (r > 24 && r < 28));
    return wave ? kBlue : kWhite;
  }));
  return out;
}

// ---- the sample document ----

std::string Esc(std::string_view s) { return EscapeXmlText(s); }

// One run with an explicit size in half-points and optional bold. xml:space="preserve" keeps
// leading and trailing spaces, such as the space after "A. " before a picture; the text is
// escaped, so it may hold <, & or quotes.
std::string Run(std::string_view text, bool bold, int half_points) {
  return "<w:r><w:rPr>" + std::string(bold ? "<w:b/>" : "") + "<w:sz w:val=\"" + std::to_string(half_points) +
         "\"/></w:rPr><w:t xml:space=\"preserve\">" + Esc(text) + "</w:t></w:r>";
}

// An inline picture n with an extent of cx by cy EMU. n serves as the docPr and cNvPr id and in
// the names, and r:embed "rIdImg<n>" must match a relationship in DocumentRels. The a and pic
// namespaces are declared inline, but wp and r only on the root that Sample::Document writes, so
// this markup is complete only inside that root. The size appears in both wp:extent and a:ext.
std::string Drawing(int n, int cx, int cy) {
  const std::string id = std::to_string(n);
  return "<w:r><w:drawing><wp:inline distT=\"0\" distB=\"0\" distL=\"0\" distR=\"0\"><wp:extent cx=\"" +
         std::to_string(cx) + "\" cy=\"" + std::to_string(cy) + "\"/><wp:docPr id=\"" + id + "\" name=\"Gambar " + id +
         "\"/><a:graphic xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"><a:graphicData "
         "uri=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"><pic:pic "
         "xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"><pic:nvPicPr><pic:cNvPr id=\"" +
         id + "\" name=\"image" + id + ".png\"/><pic:cNvPicPr/></pic:nvPicPr><pic:blipFill><a:blip r:embed=\"rIdImg" +
         id +
         "\"/><a:stretch><a:fillRect/></a:stretch></pic:blipFill><pic:spPr><a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext "
         "cx=\"" +
         std::to_string(cx) + "\" cy=\"" + std::to_string(cy) +
         "\"/></a:xfrm><a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></pic:spPr></pic:pic></a:graphicData>"
         "</a:graphic></wp:inline></w:drawing></w:r>";
}

// Collects the body as whole paragraphs: every method appends one or more w:p elements to body_
// and returns *this, so calls chain in reading order, and Document wraps the result.
class Sample {
 public:
  // The size is in half-points: 22 is 11 pt, the same size styles.xml sets as the default.
  Sample& Line(std::string_view text, bool bold = false, int size = 22) {
    body_ += "<w:p>" + Run(text, bold, size) + "</w:p>";
    return *this;
  }
  Sample& Bold(std::string_view text) { return Line(text, true); }
  // A line of text followed by a picture (cx, cy in EMU).
  Sample& WithPicture(std::string_view text, int picture, int cx = 1371600, int cy = 1028700) {
    // With empty text, the paragraph holds only the picture, as the passage's map does.
    body_ += "<w:p>" + (text.empty() ? std::string() : Run(text, false, 22)) + Drawing(picture, cx, cy) + "</w:p>";
    return *this;
  }
  Sample& Lines(std::initializer_list<std::string_view> lines) {
    for (auto l : lines) Line(l);
    return *this;
  }
  Sample& Space() {
    // A blank line between questions: a paragraph whose only run is a break.
    body_ += "<w:p><w:r><w:br/></w:r></w:p>";
    return *this;
  }
  // Declares w, r and wp on the root for Drawing's markup, and ends with an A4 page in twips
  // (11906 by 16838) with margins of 1440 twips, one inch.
  std::string Document() const {
    return std::string(kDecl) + "<w:document xmlns:w=\"" + kW +
           "\" xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
           "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\"><w:body>" +
           body_ +
           "<w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/><w:pgMar w:top=\"1440\" w:right=\"1440\" "
           "w:bottom=\"1440\" w:left=\"1440\" w:header=\"708\" w:footer=\"708\" w:gutter=\"0\"/></w:sectPr>"
           "</w:body></w:document>";
  }

 private:
  std::string body_;
};

// The body follows the rules its own instruction line states: a number and a period start a
// question, A. to E. its options, and the key, type, weight and explanation lines follow them;
// bracketed markers open, close and reset a passage. The picture sizes keep the pixel ratios:
// 2743200 by 1543050 EMU is 16:9 like the 160x90 map, and 857250 by 1143000 is 3:4 like the 90x120
// plant.
std::string SampleDocument() {
  Sample s;
  s.Line("TEMPLATE RESMI BANK SOAL ZV-QUVELA", true, 28)
      .Line(
          "Mendukung 9 jenis soal: pilihan ganda, pilihan ganda kompleks, benar/salah, setuju/tidak setuju, isian "
          "singkat, uraian, mengurutkan, menjodohkan dan soal mendengarkan (listening).")
      .Line(
          "Petunjuk: tulis nomor soal diikuti titik, lalu pilihan A. sampai E. Baris Kunci, Tipe, Bobot dan "
          "Pembahasan ditulis masing-masing pada baris sendiri setelah pilihan jawaban. Bacaan diapit penanda WACANA "
          "dan SELESAI_WACANA dalam kurung siku; penanda RESET_WACANA mengakhiri pemakaian bacaan.")
      .Space()
      .Bold("[WACANA]")
      .WithPicture("", 1, 2743200, 1543050)
      .Line(
          "Perhatikan peta pulau di atas. Kota-kota besar di pulau itu terhubung oleh jalan tol dan rel kereta api, "
          "sedangkan pelabuhan-pelabuhannya melayani kapal antarpulau.")
      .Bold("[SELESAI_WACANA]")
      .Space()
      .Lines({"1. Menurut bacaan, kota-kota besar di pulau itu terhubung oleh ...", "A. jalan tol dan rel kereta api",
              "B. sungai", "C. kapal antarpulau", "D. pesawat terbang", "E. jalan setapak", "Kunci: A", "Bobot: 2",
              "Pembahasan: Bacaan menyebut jalan tol dan rel kereta api."})
      .Space()
      .Lines({"2. Pelabuhan di pulau itu melayani ...", "A. kereta api", "B. kapal antarpulau", "C. bus kota",
              "D. sepeda motor", "E. pesawat terbang", "Kunci: B", "Bobot: 2",
              "Pembahasan: Pelabuhan melayani kapal antarpulau."})
      .Space()
      .Lines({"3. Pilih dua sarana yang disebut dalam bacaan.", "A. jalan tol", "B. bandara", "C. pelabuhan",
              "D. terminal", "E. jembatan layang", "Kunci: A, C", "Tipe: pg_kompleks", "Bobot: 3",
              "Pembahasan: Bacaan menyebut jalan tol dan pelabuhan."})
      .Space()
      .Bold("[RESET_WACANA]")
      .Space()
      .WithPicture("4. Bangun datar pada gambar berikut adalah ... ", 2)
      .Lines({"A. persegi", "B. lingkaran", "C. segitiga", "D. trapesium", "E. jajargenjang", "Kunci: C", "Bobot: 2",
              "Pembahasan: Bangun bersisi tiga disebut segitiga."})
      .Space()
      .Line("5. Pilih semua gambar yang berbentuk lingkaran hijau.");
  // Each letter ends in a space that Run preserves, so an option reads "A. " followed by its
  // picture.
  const char* letters[] = {"A. ", "B. ", "C. ", "D. ", "E. "};
  // Pictures 3 to 7, each half an inch square (914400 EMU to the inch).
  for (int i = 0; i < 5; ++i) s.WithPicture(letters[i], 3 + i, 457200, 457200);
  s.Lines({"Kunci: B, D", "Tipe: pg_kompleks", "Bobot: 3", "Pembahasan: Gambar B dan D berbentuk lingkaran hijau."})
      .Space()
      .Lines({"6. Air murni membeku pada suhu 0 derajat Celsius.", "Kunci: Benar", "Tipe: benar_salah", "Bobot: 1",
              "Pembahasan: Titik beku air murni adalah 0 derajat Celsius."})
      .Space()
      .Lines({"7. Matahari terbit dari arah barat.", "Kunci: Salah", "Tipe: benar_salah", "Bobot: 1",
              "Pembahasan: Matahari terbit dari arah timur."})
      .Space()
      .Lines({"8. Jelaskan proses terjadinya hujan!", "Tipe: uraian", "Bobot: 5",
              "Pembahasan: Penguapan, pengembunan menjadi awan, lalu titik air jatuh sebagai hujan."})
      .Space()
      .WithPicture("9. Jelaskan fungsi akar dan daun tumbuhan pada gambar berikut! ", 8, 857250, 1143000)
      .Lines({"Tipe: uraian", "Bobot: 5", "Pembahasan: Akar menyerap air dan unsur hara, daun tempat fotosintesis."})
      .Space()
      .Lines({"10. Hasil dari 12 × 3 adalah ...", "A. 15", "B. 36", "C. 4", "D. 9", "E. 39", "Kunci: B", "Bobot: 2",
              "Pembahasan: 12 × 3 = 36."})
      .Space()
      .Bold("[RESET_WACANA] CONTOH JENIS SOAL LAINNYA")
      .Space()
      .Lines({"11. Pasangkan nama negara dengan ibu kotanya!", "Indonesia :: Jakarta", "Jepang :: Tokyo",
              "Thailand :: Bangkok", ":: London", "Tipe: menjodohkan", "Bobot: 4",
              "Pembahasan: London adalah pengecoh, ibu kota Inggris."})
      .Space()
      .Lines({"12. [TIPE: MENGURUTKAN] Urutkan tahapan metamorfosis kupu-kupu!", "1. Telur", "2. Ulat", "3. Kepompong",
              "4. Kupu-kupu", "Tipe: mengurutkan", "Bobot: 4", "Pembahasan: Telur, ulat, kepompong, lalu kupu-kupu."})
      .Space()
      .Lines({"13. Siswa wajib membuang sampah pada tempatnya.", "Kunci: Setuju", "Tipe: setuju", "Bobot: 1",
              "Pembahasan: Membuang sampah pada tempatnya menjaga kebersihan."})
      .Space()
      .Lines({"14. Sebutkan ibu kota Provinsi Jawa Barat!", "Kunci: Bandung, Kota Bandung", "Tipe: isian", "Bobot: 2",
              "Pembahasan: Ibu kota Jawa Barat adalah Bandung."})
      .Space()
      .Lines({"15. ما هي عاصمة إندونيسيا؟", "A. جاكرتا", "B. باندونغ", "C. سورابايا", "D. ميدان", "E. مكاسر",
              "Kunci: A", "Bobot: 2", "Pembahasan: Ibu kota Indonesia adalah Jakarta."})
      .Space()
      .WithPicture("16. Dengarkan rekaman berikut, lalu pilih jawaban yang tepat. ", 9, 685800, 457200)
      .Lines({"[AUDIO]", "A. pagi hari", "B. siang hari", "C. sore hari", "D. malam hari", "Kunci: A", "Bobot: 2",
              "Pembahasan: Rekaman audio diunggah kemudian lewat editor soal."});
  // Document adds the root namespaces and the page section around the collected paragraphs.
  return s.Document();
}

// ---- the other parts ----

const char* kContentTypes =
    R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="png" ContentType="image/png"/><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/><Override PartName="/word/numbering.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.numbering+xml"/><Override PartName="/word/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml"/><Override PartName="/word/settings.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.settings+xml"/><Override PartName="/word/webSettings.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.webSettings+xml"/><Override PartName="/word/fontTable.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.fontTable+xml"/><Override PartName="/word/theme/theme1.xml" ContentType="application/vnd.openxmlformats-officedocument.theme+xml"/><Override PartName="/docProps/core.xml" ContentType="application/vnd.openxmlformats-package.core-properties+xml"/><Override PartName="/docProps/app.xml" ContentType="application/vnd.openxmlformats-officedocument.extended-properties+xml"/></Types>)";

// The package-level relationships: rId1 marks word/document.xml as the main part, and the other
// two point to the property parts; the ids are local to this file.
const char* kPackageRels =
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/><Relationship Id="rId2" Type="http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties" Target="docProps/core.xml"/><Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/extended-properties" Target="docProps/app.xml"/></Relationships>)";

// The relationships of word/document.xml: rId1 to rId6 for its companion parts, then rIdImg1 to
// rIdImg9 for the pictures. The count of nine must match both Pictures() and the r:embed ids
// Drawing writes; a drawing without its relationship here points nowhere.
std::string DocumentRels() {
  const std::string base = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
  std::string out = std::string(kDecl) +
                    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                    "<Relationship Id=\"rId1\" Type=\"" +
                    base + "numbering\" Target=\"numbering.xml\"/><Relationship Id=\"rId2\" Type=\"" + base +
                    "styles\" Target=\"styles.xml\"/><Relationship Id=\"rId3\" Type=\"" + base +
                    "settings\" Target=\"settings.xml\"/><Relationship Id=\"rId4\" Type=\"" + base +
                    "webSettings\" Target=\"webSettings.xml\"/><Relationship Id=\"rId5\" Type=\"" + base +
                    "fontTable\" Target=\"fontTable.xml\"/><Relationship Id=\"rId6\" Type=\"" + base +
                    "theme\" Target=\"theme/theme1.xml\"/>";
  for (int i = 1; i <= 9; ++i) {
    out += "<Relationship Id=\"rIdImg" + std::to_string(i) + "\" Type=\"" + base + "image\" Target=\"media/image" +
           std::to_string(i) + ".png\"/>";
  }
  return out + "</Relationships>";
}

// The theme part, with colour, font and format schemes; its fill, line, effect and background
// lists hold three entries each.
const char* kTheme =
    R"(<a:theme xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" name="Tema ZV-Quvela"><a:themeElements><a:clrScheme name="ZV-Quvela"><a:dk1><a:sysClr val="windowText" lastClr="000000"/></a:dk1><a:lt1><a:sysClr val="window" lastClr="FFFFFF"/></a:lt1><a:dk2><a:srgbClr val="1F2937"/></a:dk2><a:lt2><a:srgbClr val="F1F5F9"/></a:lt2><a:accent1><a:srgbClr val="2563EB"/></a:accent1><a:accent2><a:srgbClr val="16A34A"/></a:accent2><a:accent3><a:srgbClr val="EAB308"/></a:accent3><a:accent4><a:srgbClr val="DC2626"/></a:accent4><a:accent5><a:srgbClr val="7C3AED"/></a:accent5><a:accent6><a:srgbClr val="0891B2"/></a:accent6><a:hlink><a:srgbClr val="2563EB"/></a:hlink><a:folHlink><a:srgbClr val="7C3AED"/></a:folHlink></a:clrScheme><a:fontScheme name="ZV-Quvela"><a:majorFont><a:latin typeface="Calibri Light"/><a:ea typeface=""/><a:cs typeface=""/></a:majorFont><a:minorFont><a:latin typeface="Calibri"/><a:ea typeface=""/><a:cs typeface=""/></a:minorFont></a:fontScheme><a:fmtScheme name="ZV-Quvela"><a:fillStyleLst><a:solidFill><a:schemeClr val="phClr"/></a:solidFill><a:solidFill><a:schemeClr val="phClr"/></a:solidFill><a:solidFill><a:schemeClr val="phClr"/></a:solidFill></a:fillStyleLst><a:lnStyleLst><a:ln w="6350"><a:solidFill><a:schemeClr val="phClr"/></a:solidFill></a:ln><a:ln w="12700"><a:solidFill><a:schemeClr val="phClr"/></a:solidFill></a:ln><a:ln w="19050"><a:solidFill><a:schemeClr val="phClr"/></a:solidFill></a:ln></a:lnStyleLst><a:effectStyleLst><a:effectStyle><a:effectLst/></a:effectStyle><a:effectStyle><a:effectLst/></a:effectStyle><a:effectStyle><a:effectLst/></a:effectStyle></a:effectStyleLst><a:bgFillStyleLst><a:solidFill><a:schemeClr val="phClr"/></a:solidFill><a:solidFill><a:schemeClr val="phClr"/></a:solidFill><a:solidFill><a:schemeClr val="phClr"/></a:solidFill></a:bgFillStyleLst></a:fmtScheme></a:themeElements></a:theme>)";

// Wraps inner in a root element w:<root> after the XML declaration. Only the w namespace is
// declared, so inner may use no other prefix.
std::string WordPart(const char* root, const std::string& inner) {
  return std::string(kDecl) + "<w:" + root + " xmlns:w=\"" + kW + "\">" + inner + "</w:" + root + ">";
}

// The document defaults give every run Calibri at 22 half-points in Indonesian, and every
// paragraph 60 twips of space after and 276/240 line spacing. Normal, DefaultParagraphFont,
// TableNormal and NoList are the defaults of their types; TableNormal sets only the indent and
// cell margins and draws no borders.
std::string Styles() {
  return WordPart(
      "styles",
      "<w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:ascii=\"Calibri\" w:hAnsi=\"Calibri\" w:cs=\"Arial\"/>"
      "<w:sz w:val=\"22\"/><w:lang w:val=\"id-ID\"/></w:rPr></w:rPrDefault><w:pPrDefault><w:pPr><w:spacing "
      "w:after=\"60\" w:line=\"276\" w:lineRule=\"auto\"/></w:pPr></w:pPrDefault></w:docDefaults>"
      "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:name "
      "w:val=\"Normal\"/><w:qFormat/></w:style>"
      "<w:style w:type=\"character\" w:default=\"1\" w:styleId=\"DefaultParagraphFont\"><w:name w:val=\"Default "
      "Paragraph Font\"/><w:uiPriority w:val=\"1\"/><w:semiHidden/></w:style>"
      "<w:style w:type=\"table\" w:default=\"1\" w:styleId=\"TableNormal\"><w:name w:val=\"Normal "
      "Table\"/><w:semiHidden/>"
      "<w:tblPr><w:tblInd w:w=\"0\" w:type=\"dxa\"/><w:tblCellMar><w:top w:w=\"0\" w:type=\"dxa\"/><w:left w:w=\"108\" "
      "w:type=\"dxa\"/><w:bottom w:w=\"0\" w:type=\"dxa\"/><w:right w:w=\"108\" w:type=\"dxa\"/></w:tblCellMar>"
      "</w:tblPr></w:style>"
      "<w:style w:type=\"numbering\" w:default=\"1\" w:styleId=\"NoList\"><w:name w:val=\"No List\"/><w:semiHidden/>"
      "</w:style>");
}

// One single-level decimal list whose level text "%1." writes 1., 2. and so on; w:num 1 points at
// abstract list 0. The sample's question numbers are typed as text in the runs and are not taken
// from this list.
std::string Numbering() {
  return WordPart("numbering",
                  "<w:abstractNum w:abstractNumId=\"0\"><w:multiLevelType w:val=\"singleLevel\"/><w:lvl w:ilvl=\"0\">"
                  "<w:start w:val=\"1\"/><w:numFmt w:val=\"decimal\"/><w:lvlText w:val=\"%1.\"/><w:lvlJc "
                  "w:val=\"left\"/><w:pPr><w:ind w:left=\"360\" w:hanging=\"360\"/></w:pPr></w:lvl></w:abstractNum>"
                  "<w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num>");
}

// Lists four fonts; Times New Roman is marked as the roman family and the other three as swiss.
std::string FontTable() {
  std::string fonts;
  for (const char* f : {"Calibri", "Times New Roman", "Arial", "Calibri Light"}) {
    fonts += "<w:font w:name=\"" + std::string(f) + "\"><w:family w:val=\"" +
             (std::string(f) == "Times New Roman" ? "roman" : "swiss") + "\"/><w:pitch w:val=\"variable\"/></w:font>";
  }
  return WordPart("fonts", fonts);
}

// Fixed title, subject, author and timestamps, so this part is the same on every build.
const char* kCore =
    R"(<cp:coreProperties xmlns:cp="http://schemas.openxmlformats.org/package/2006/metadata/core-properties" xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:dcterms="http://purl.org/dc/terms/" xmlns:dcmitype="http://purl.org/dc/dcmitype/" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"><dc:title>Template Soal ZV-Quvela</dc:title><dc:subject>Contoh format impor soal dari Word</dc:subject><dc:creator>Tim ZV-Quvela</dc:creator><cp:lastModifiedBy>Tim ZV-Quvela</cp:lastModifiedBy><dcterms:created xsi:type="dcterms:W3CDTF">2025-01-01T00:00:00Z</dcterms:created><dcterms:modified xsi:type="dcterms:W3CDTF">2025-01-01T00:00:00Z</dcterms:modified></cp:coreProperties>)";

// Extended properties naming only the application and the company.
const char* kApp =
    R"(<Properties xmlns="http://schemas.openxmlformats.org/officeDocument/2006/extended-properties"><Application>ZV-Quvela</Application><Company>ZV-Quvela</Company></Properties>)";

// Draws the pictures first, then writes every part into a zip in a temporary file at compression
// level 9, giving every entry the same options so each carries one fixed date instead of the build
// time. The writer lives in its own block, so it is finished and destroyed before the file is read
// back whole.
std::string Build() {
  const auto pictures = Pictures();
  tempfile::TempFile file = tempfile::TempFile::Create("word-template");
  {
    zipfile::EntryOptions opts;
    opts.dos_date = 0x5A21;  // 2025-01-01
    zipfile::Writer zw(file.path(), 9);
    // Every part written here needs a content type in kContentTypes, either by extension (png,
    // rels, xml) or by an Override that names its path.
    zw.AddBytes("[Content_Types].xml", std::string(kDecl) + kContentTypes, opts);
    zw.AddBytes("_rels/.rels", std::string(kDecl) + kPackageRels, opts);
    zw.AddBytes(kTemplateDocument, SampleDocument(), opts);
    zw.AddBytes(kTemplateDocumentRels, DocumentRels(), opts);
    // Picture i is stored as image(i+1).png, the name DocumentRels links as rIdImg(i+1).
    for (std::size_t i = 0; i < pictures.size(); ++i) {
      zw.AddBytes(std::string(kTemplateMediaFolder) + "image" + std::to_string(i + 1) + ".png", pictures[i], opts);
    }
    zw.AddBytes("word/theme/theme1.xml", std::string(kDecl) + kTheme, opts);
    zw.AddBytes("word/settings.xml",
                WordPart("settings",
                         "<w:zoom w:percent=\"100\"/><w:defaultTabStop w:val=\"720\"/>"
                         "<w:characterSpacingControl w:val=\"doNotCompress\"/><w:compat/>"),
                opts);
    zw.AddBytes("word/numbering.xml", Numbering(), opts);
    zw.AddBytes("word/styles.xml", Styles(), opts);
    zw.AddBytes("word/webSettings.xml", WordPart("webSettings", ""), opts);
    zw.AddBytes("word/fontTable.xml", FontTable(), opts);
    zw.AddBytes("docProps/core.xml", std::string(kDecl) + kCore, opts);
    zw.AddBytes("docProps/app.xml", std::string(kDecl) + kApp, opts);
    zw.Finish();
  }
  // Reads the finished archive whole, in binary mode so that no byte is altered.
  std::ifstream in(file.path(), std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

// Builds the template on the first call only. std::call_once makes concurrent first calls wait for
// that one build, and every call returns a reference to the same string. If Build throws, the flag
// stays unset and the next call tries again.
const std::string& WordTemplate() {
  static std::once_flag once;
  static std::string bytes;
  std::call_once(once, [] { bytes = Build(); });
  return bytes;
}

}  // namespace word
