// The bank's Word export and the question template through HTTP against
// PostgreSQL: the document's lines, the download headers, refusals, the file
// opened by LibreOffice Writer (one conversion run for the suite) and read
// back by the import.

#include <re2/re2.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "internal/utils/text/text.h"
#include "internal/utils/zip/reader.h"
#include "tests/integration/bank_fixture.h"
#include "tests/integration/word_fixture.h"
#include "tests/support/files.h"

namespace {

using namespace banktest;

constexpr const char* kDocx = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";

// The text lines of a .docx's main document (w:t of each w:p), read with python-docx.
std::vector<std::string> DocxLines(const std::string& bytes) {
  const std::string out = Python("import sys, io, json, docx\nd = docx.Document(io.BytesIO(bytes.fromhex('" + [&] {
    std::string hex;
    static const char* digits = "0123456789abcdef";
    for (unsigned char ch : bytes) {
      hex.push_back(digits[ch >> 4]);
      hex.push_back(digits[ch & 15]);
    }
    return hex;
  }() + "')))\nopen(sys.argv[1], 'w').write(json.dumps([p.text.strip('\\n') for p in d.paragraphs]))\n");
  std::vector<std::string> lines;
  for (const auto& l : json::parse(out)) lines.push_back(l.get<std::string>());
  return lines;
}

class WordExport : public BankTest {
 protected:
  static void SetUpTestSuite() {
    StartBankServer();
    bank_ = MakeBank();
    template_ = new std::string(Client(Token(owner_, "guru")).Get("/api/admin/banks/template").body);
    export_ = new std::string(Owner().Get("/api/admin/banks/" + S(bank_) + "/export").body);
    types_export_ = new std::string(TypesExport());
    // One LibreOffice run for every file.
    converted_ = new std::map<std::string, std::string>(
        Convert({{"export", *export_}, {"template", *template_}, {"types", *types_export_}}));
  }
  static void TearDownTestSuite() {
    delete template_;
    delete export_;
    delete types_export_;
    delete converted_;
    StopServer();
  }

  // LibreOffice Writer's plain text of each .docx.
  static std::map<std::string, std::string> Convert(const std::map<std::string, std::string>& files) {
    std::map<std::string, std::string> in, out;
    for (const auto& [name, bytes] : files) in[name + ".docx"] = bytes;
    auto converted = testsupport::OfficeConvert(in, "txt:Text (encoded):UTF8");
    for (const auto& [name, bytes] : files) out[name] = converted[name + ".txt"];
    return out;
  }

  static std::uint64_t Question(std::uint64_t bank, const std::string& type, const std::string& content,
                                std::optional<std::uint64_t> passage,
                                const std::vector<std::pair<std::string, bool>>& options,
                                const std::string& answer_key = "[]") {
    const std::string id =
        One("INSERT INTO questions (bank_id, passage_id, type, content, weight, answer_key, created_at, updated_at) "
            "VALUES (" +
            S(bank) + ", " + (passage ? S(*passage) : "NULL") + ", '" + type + "', " +
            db_->db().Run([&](pqxx::nontransaction& n) { return n.quote(content); }) + ", 1, '" + answer_key +
            "', now(), now()) RETURNING id");
    for (const auto& [text, correct] : options) {
      Query("INSERT INTO question_options (question_id, option_text, is_correct) VALUES (" + id + ", " +
            db_->db().Run([&](pqxx::nontransaction& n) { return n.quote(text); }) + ", " +
            (correct ? "true" : "false") + ")");
    }
    return std::stoull(id);
  }

  // A bank with every case the export has to write.
  static std::uint64_t MakeBank() {
    const auto bank = CreateBank("we-main", {{"title", "Ujian Akhir IPA"}});
    const auto passage =
        std::stoull(One("INSERT INTO question_passages (bank_id, title, content) VALUES (" + S(bank) +
                        ", 'Bacaan', '<p>Hutan hujan tropis.</p><p>Menyimpan banyak air.</p>') RETURNING id"));
    Question(bank, "multiple_choice", "<p>Menurut bacaan, hutan menyimpan</p>", passage,
             {{"<p>pasir</p>", false}, {"<p>air</p>", true}, {"<p>batu</p>", false}});
    Question(bank, "essay", "<p>Jelaskan <b>fotosintesis</b>.<br>Singkat saja.</p>", std::nullopt, {});
    Question(bank, "complex_multiple_choice", "<p>Pilih bilangan prima</p>", passage,
             {{"<p>2</p>", true}, {"<p>4</p>", false}, {"<p>5</p>", true}});
    Question(bank, "true_false", "<p>Air mendidih pada 100 derajat</p>", std::nullopt,
             {{"BENAR", true}, {"SALAH", false}});
    Question(bank, "true_false", "<p>Api itu dingin</p>", std::nullopt, {{"BENAR", false}, {"SALAH", true}});
    Question(bank, "short_answer", "<p>Sebutkan nama lama Jakarta</p>", std::nullopt, {},
             "[\"Batavia\", \" Jayakarta \", \"\"]");
    Question(bank, "sorting", "<p>Urutkan metamorfosis</p>", std::nullopt,
             {{"<p>Telur</p>", true}, {"<p>Ulat</p>", true}, {"<p>Kepompong</p>", true}});
    Question(bank, "multiple_choice", "<p>Nilai a &lt; b &amp; c</p>", std::nullopt,
             {{"<p>benar</p>", true}, {"<p><img src=\"/x.png\"></p>", false}, {"<p>salah</p>", false}});
    std::vector<std::pair<std::string, bool>> twelve;
    for (int i = 0; i < 12; ++i) twelve.push_back({"<p>pilihan " + std::to_string(i + 1) + "</p>", i == 11});
    Question(bank, "multiple_choice", "<p>Dua belas pilihan</p>", std::nullopt, twelve);
    return bank;
  }

  // The export of a bank holding every case of kTypeCases.
  static std::string TypesExport();

  static std::uint64_t bank_;
  static std::string* template_;
  static std::string* export_;
  static std::string* types_export_;
  static std::map<std::string, std::string>* converted_;
};

std::uint64_t WordExport::bank_ = 0;
std::string* WordExport::template_ = nullptr;
std::string* WordExport::export_ = nullptr;
std::string* WordExport::types_export_ = nullptr;
std::map<std::string, std::string>* WordExport::converted_ = nullptr;

TEST_F(WordExport, WritesTheBankInTheLineGrammar) {
  auto res = Owner().Get("/api/admin/banks/" + S(bank_) + "/export");
  ASSERT_EQ(res.status, 200);
  EXPECT_EQ(res.headers["content-type"], kDocx);
  // Named after the bank.
  EXPECT_EQ(res.headers["content-disposition"],
            "attachment; filename=\"Ujian Akhir IPA.docx\"; filename*=UTF-8''Ujian%20Akhir%20IPA.docx");
  EXPECT_EQ(res.headers["content-length"], std::to_string(res.body.size()));
  const std::vector<std::string> expected = {
      "BANK SOAL: UJIAN AKHIR IPA",
      "",
      "[WACANA]",
      "Hutan hujan tropis.",
      "Menyimpan banyak air.",
      "[SELESAI_WACANA]",
      "",
      "1. Menurut bacaan, hutan menyimpan",
      "A. pasir",
      "B. air",
      "C. batu",
      "Kunci: B",
      "Tipe: multiple_choice",
      "",
      "[RESET_WACANA]",
      "",
      "2. Jelaskan fotosintesis.\nSingkat saja.",  // a line break of the text is Word's own
      "Kunci: -",
      "Tipe: essay",
      "",
      // The passage was written before: a later question of it gets no block.
      "3. Pilih bilangan prima",
      "A. 2",
      "B. 4",
      "C. 5",
      "Kunci: A, C",
      "Tipe: pg_kompleks",
      "",
      "[RESET_WACANA]",
      "",
      "4. Air mendidih pada 100 derajat",
      "A. BENAR",
      "B. SALAH",
      "Kunci: BENAR",
      "Tipe: true_false",
      "",
      "5. Api itu dingin",
      "A. BENAR",
      "B. SALAH",
      "Kunci: SALAH",
      "Tipe: true_false",
      "",
      "6. Sebutkan nama lama Jakarta",
      "Kunci: Batavia, Jayakarta",  // the accepted answers, blank ones left out
      "Tipe: isian",
      "",
      "7. Urutkan metamorfosis",
      "A. Telur",
      "B. Ulat",
      "C. Kepompong",
      "Kunci: A, B, C",
      "Tipe: sorting",
      "",
      "8. Nilai a < b & c",
      "A. benar",
      "C. salah",  // a picture-only option writes no line but uses its letter
      "Kunci: A",
      "Tipe: multiple_choice",
      "",
  };
  auto lines = DocxLines(res.body);
  ASSERT_GE(lines.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(lines[i], expected[i]) << "line " << i;
  // Twelve options: A to J, then Z, Z.
  const std::vector<std::string> tail(lines.begin() + static_cast<long>(expected.size()), lines.end());
  ASSERT_EQ(tail.size(), 16u);  // text, twelve options, key, type, spacing
  EXPECT_EQ(tail[1], "A. pilihan 1");
  EXPECT_EQ(tail[10], "J. pilihan 10");
  EXPECT_EQ(tail[11], "Z. pilihan 11");
  EXPECT_EQ(tail[12], "Z. pilihan 12");
  EXPECT_EQ(tail[13], "Kunci: Z");
  // The package: the template's parts in order, without its pictures, with a new main document and
  // relationships to the styles and fonts only.
  auto zr = zipfile::Reader::OpenMemory(res.body);
  auto tpl = zipfile::Reader::OpenMemory(*template_);
  std::vector<std::string> names, expected_names;
  for (const auto& e : zr.Entries()) names.push_back(e.name);
  for (const auto& e : tpl.Entries()) {
    if (e.name.rfind("word/media/", 0) != 0) expected_names.push_back(e.name);
  }
  EXPECT_EQ(names, expected_names);
  const std::string rels = zr.Read(*zr.Find("word/_rels/document.xml.rels"));
  EXPECT_NE(rels.find("Target=\"styles.xml\""), std::string::npos);
  EXPECT_NE(rels.find("Target=\"fontTable.xml\""), std::string::npos);
  EXPECT_EQ(rels.find("image"), std::string::npos);
  EXPECT_EQ(zr.Read(*zr.Find("word/styles.xml")), tpl.Read(*tpl.Find("word/styles.xml")));
}

TEST_F(WordExport, EmptyMissingAndForeignBanks) {
  const auto empty = CreateBank("we-empty", {{"title", "Kosong"}});
  auto res = Owner().Get("/api/admin/banks/" + S(empty) + "/export");
  ASSERT_EQ(res.status, 200);
  EXPECT_EQ(DocxLines(res.body), (std::vector<std::string>{"BANK SOAL: KOSONG", ""}));

  res = Admin().Get("/api/admin/banks/987654/export");
  EXPECT_EQ(res.status, 404);
  EXPECT_EQ(res.Json()["status"], "error");
  EXPECT_EQ(res.Json()["message"], "bank soal tidak ditemukan");
  EXPECT_EQ(res.headers.count("content-disposition"), 0u);

  res = Stranger().Get("/api/admin/banks/" + S(bank_) + "/export");
  EXPECT_EQ(res.status, 403);
  EXPECT_EQ(res.Json()["message"], "Anda tidak memiliki akses ke bank soal ini");
  EXPECT_EQ(Admin().Get("/api/admin/banks/abc/export").Json()["message"], "ID Bank Soal tidak valid");
}

TEST_F(WordExport, OpensInWriterAndReadsBackKeepingOrderTypesAndKeys) {
  const std::string& text = converted_->at("export");
  for (const char* line : {"BANK SOAL: UJIAN AKHIR IPA", "1. Menurut bacaan, hutan menyimpan", "Kunci: A, C",
                           "8. Nilai a < b & c", "Z. pilihan 12"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }

  const auto copy = CreateBank("we-copy");
  auto res =
      Owner().PostMultipart("/api/admin/banks/" + S(copy) + "/import", {{"file", *export_, "question-bank.docx"}});
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.Json()["data"]["saved"], 9);
  // Every type word the export writes reads back without a warning.
  const json report = res.Json();
  for (const auto& w : report["data"]["warnings"]) {
    EXPECT_EQ(w["message"].get<std::string>().find("tipe"), std::string::npos) << w.dump();
  }
  auto original = Query("SELECT id, type FROM questions WHERE bank_id = " + S(bank_) + " ORDER BY id");
  auto back = Query("SELECT id, type, content, passage_id FROM questions WHERE bank_id = " + S(copy) + " ORDER BY id");
  ASSERT_EQ(back.size(), original.size());
  auto correct = [&](std::uint64_t q) {
    std::string out;
    for (const auto& o : Options(q)) out += o["is_correct"].as<bool>() ? "1" : "0";
    return out;
  };
  for (std::size_t i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(std::string(back[i]["type"].c_str()), std::string(original[i]["type"].c_str()));
    if (i != 7) {
      EXPECT_EQ(correct(back[i]["id"].as<std::uint64_t>()), correct(original[i]["id"].as<std::uint64_t>()));
    }
  }
  EXPECT_FALSE(back[0]["passage_id"].is_null());
  EXPECT_TRUE(back[1]["passage_id"].is_null());
  EXPECT_EQ(std::string(back[7]["content"].c_str()), "Nilai a &lt; b &amp; c");
  // The short answer keeps its accepted answers.
  EXPECT_EQ(One("SELECT answer_key::text FROM questions WHERE id = " + S(back[5]["id"].as<std::uint64_t>())),
            "[\"Batavia\", \"Jayakarta\"]");
  // The sorting items come back in their order.
  std::vector<std::string> items;
  for (const auto& o : Options(back[6]["id"].as<std::uint64_t>())) items.push_back(o["option_text"].c_str());
  EXPECT_EQ(items, (std::vector<std::string>{"Telur", "Ulat", "Kepompong"}));
}

// The bank of every type, with what a text-only export used to lose or
// change: superscripts and subscripts (9 × 10⁹, 10⁻³, H₂SO₄), tables
// (10 | 5.000) and merged cells, a negative point, "::" inside matching
// pairs and in question, option and key lines, highlights and text colours,
// readings (ruby), an option that is a table alone; a list, which comes back
// as lines of text, and a picture with labels laid over it, whose labels
// come back as text.
struct ExportTypeRow {
  std::string text, pair;
  bool correct = false;
  double score = 0;
};
struct ExportTypeCase {
  std::string type, content;
  std::vector<ExportTypeRow> options;
  std::string answer_key = "[]";
  std::string passage;       // the question's passage, "" for none
  std::string content_back;  // the text that comes back when it differs from content
};
const std::string kWordExportTable =
    "<table><tbody><tr><th>Harga (Rp)</th><th>Jumlah</th></tr><tr><td>10</td><td>5.000</td></tr>"
    "<tr><td>2<sup>3</sup></td><td>H<sub>2</sub>O</td></tr></tbody></table>";
// Merged cells: a header across two columns, a cell down two rows, a highlight in a cell.
const std::string kMergedTable =
    "<table><tbody><tr><th colspan=\"2\">Nilai</th><th rowspan=\"2\">Ket</th></tr><tr><td>UH</td><td><mark "
    "style=\"background-color:#00ff00\">UAS</mark></td></tr><tr><td>80</td><td>90</td><td>lulus</td></tr></tbody>"
    "</table>";
const ExportTypeCase kTypeCases[] = {
    // A list's items are lines of their own, never the next question (this is question 1).
    {"multiple_choice",
     "Urutan yang benar:<ol><li>satu</li><li>dua</li></ol>",
     {{"ya", "", true}, {"tidak"}},
     "[]",
     "",
     "Urutan yang benar:<br>(1) satu<br>(2) dua"},
    {"multiple_choice",
     "Dua muatan berjarak 10<sup>-3</sup> m, k = 9 × 10<sup>9</sup> N m<sup>2</sup>/C<sup>2</sup>. Gayanya",
     {{"9 × 10<sup>9</sup> N"}, {"9 × 10<sup>15</sup> N", "", true}, {"H<sub>2</sub>SO<sub>4</sub>"}}},
    {"multiple_choice",
     "Perhatikan tabel berikut." + kWordExportTable + "Berapa <b>jumlah</b> seluruhnya?",
     {{"5.010"}, {"50.000", "", true}}},
    {"multiple_choice", "Tabel mana yang benar?", {{kWordExportTable, "", true}, {"Tidak ada"}}},
    {"complex_multiple_choice",
     "Senyawa asam",
     {{"H<sub>2</sub>SO<sub>4</sub>", "", true}, {"NaOH"}, {"HNO<sub>3</sub>", "", true}, {"<i>x</i><sup>2</sup>"}}},
    {"true_false",
     "Tentukan benar atau salah",
     {{"Air mendidih pada 10<sup>2</sup> derajat Celsius", "Benar", true},
      {"Matahari terbit dari barat", "Salah"},
      {"Rumus air H<sub>2</sub>O", "Benar", true},
      {"Es itu panas", "Salah"}}},
    {"true_false", "Api itu panas", {{"BENAR", "", true}, {"SALAH"}}},
    {"agree_disagree",
     "Sikapmu terhadap pernyataan berikut",
     {{"Membuang sampah pada tempatnya", "Setuju", true},
      {"Menyontek saat ujian", "Tidak Setuju"},
      {"Datang tepat waktu", "Setuju", true}}},
    {"agree_disagree", "Belajar setiap hari itu baik", {{"SETUJU"}, {"TIDAK SETUJU", "", true}}},
    {"weighted_choice",
     "Sikap terbaik saat teman kesulitan",
     {{"Membantu", "", false, 4},
      {"Menasihati", "", false, 2.5},
      {"Diam", "", false, 0},
      {"Menertawakan", "", false, -1}}},
    {"sorting",
     "Urutkan dari yang terkecil",
     {{"10<sup>-3</sup>", "", true},
      {"10<sup>0</sup>", "", true},
      {"10<sup>2</sup>", "", true},
      {"10<sup>9</sup>", "", true}}},
    {"matching",
     "Jodohkan perintah C++ dengan gunanya",
     {{"std::cout", "menulis ke layar", true},
      {"std::cin", "membaca dari papan ketik", true},
      {"Jawa Barat", "Bandung", true},
      {"Rasio 1::2", "a::b::c", true},
      {"H<sub>2</sub>O", "air", true},
      {"", "std::endl"}}},
    {"short_answer", "Nama lama Jakarta", {}, R"(["Batavia", "Jayakarta"])"},
    {"essay",
     "Jelaskan isi tabel berikut." + kWordExportTable,
     {},
     "[]",
     "Bacaan <b>tabel</b>:" + kWordExportTable + "Selesai."},
    // Readings over their bases (furigana, pinyin) in a question, an option, a pair and a passage.
    {"multiple_choice",
     "<ruby>\xE7\xA7\x81<rp>(</rp><rt>\xE3\x82\x8F\xE3\x81\x9F\xE3\x81\x97</rt><rp>)</rp></ruby>\xE3\x81\xAF"
     "<ruby><b>\xE5\xAD\xA6\xE7\x94\x9F</b><rp>(</rp><rt>\xE3\x81\x8C\xE3\x81\x8F\xE3\x81\x9B\xE3\x81\x84</rt><rp>)"
     "</rp></ruby>\xE3\x81\xA7\xE3\x81\x99. Artinya",
     {{"Saya <ruby>\xE5\xAD\xA6\xE7\x94\x9F<rp>(</rp><rt>\xE3\x81\x8C\xE3\x81\x8F\xE3\x81\x9B\xE3\x81\x84</rt><rp>)"
       "</rp></ruby>",
       "", true},
      {"Saya guru"}},
     "[]",
     "<p><ruby>\xE8\xB0\xA2\xE8\xB0\xA2<rp>(</rp><rt>xi\xC3\xA8xie</rt><rp>)</rp></ruby> artinya terima kasih.</p>"},
    {"matching",
     "Jodohkan",
     {{"<ruby>\xE7\x8A\xAC<rp>(</rp><rt>\xE3\x81\x84\xE3\x81\xAC</rt><rp>)</rp></ruby>", "anjing", true},
      {"<ruby>\xE7\x8C\xAB<rp>(</rp><rt>\xE3\x81\xAD\xE3\x81\x93</rt><rp>)</rp></ruby>", "kucing", true}}},
    // Highlights and text colours the question talks about, in a question, options and a passage.
    {"multiple_choice",
     "Lafaz yang diberi <mark style=\"background-color:#ffff00\">warna kuning</mark> dan yang <span "
     "style=\"color:#ff0000\"><b>dicetak merah</b></span> adalah",
     {{"<mark style=\"background-color:#c0ffc0\">hijau muda</mark>", "", true},
      {"<span style=\"color:#1f3864\">biru tua</span>"}},
     "[]",
     "<p>Bacaan dengan <mark style=\"background-color:#ffff00\">stabilo</mark> dan <span "
     "style=\"color:#c00000\">merah</span>.</p>"},
    // Merged cells in a question, an option and a passage.
    {"multiple_choice",
     "Perhatikan tabel." + kMergedTable + "Siapa yang lulus?",
     {{kMergedTable, "", true}, {"Tidak ada"}},
     "[]",
     "Rekap nilai:" + kMergedTable},
    // A picture with labels laid over it: the picture stays behind, its labels come back as text.
    {"multiple_choice",
     "Perhatikan peta.<span class=\"cbt-figure\"><img src=\"/uploads/banks/1/media/peta.png\"><span "
     "class=\"cbt-figure-label\" style=\"margin-left:30.0%;margin-top:20.0%\">P</span><span "
     "class=\"cbt-figure-label\" style=\"margin-left:60.0%;margin-top:10.0%\">Q</span></span>Daerah yang ditandai Q "
     "adalah",
     {{"dataran tinggi", "", true}, {"pantai"}},
     "[]",
     "",
     "Perhatikan peta. P Q Daerah yang ditandai Q adalah"},
    // "::" that is no matching pair, in a question line, an option line and a short answer's key.
    {"multiple_choice", "Jika a::b = 2::3 dan b = 6, maka a", {{"4", "", true}, {"std::cout::9"}, {"a\\::b"}}},
    {"short_answer", "Perintah C++ untuk menulis ke layar", {}, R"(["std::cout", "std::cout::write"])"},
};

// What a stored text shows: its tags without attributes but a mark's or a
// span's style and a cell's spans, without the table's own wrappers (div,
// tbody) and the breaks beside a table, header cells as cells (Word has no
// header cells), without blanks at its ends.
std::string ShownHtml(std::string html) {
  static const RE2 tag("(<(/?[a-z0-9]+)([^>]*)>)");
  static const RE2 kept("\\s((?:colspan|rowspan|style)=\"[^\"]*\")");
  std::string out;
  re2::StringPiece rest(html), whole, name, attrs;
  while (true) {
    const char* before = rest.data();
    if (!RE2::FindAndConsume(&rest, tag, &whole, &name, &attrs)) break;
    out.append(before, whole.data() - before);
    out += "<" + std::string(name);
    const bool styled = name == "mark" || name == "span", cell = name == "td" || name == "th";
    re2::StringPiece a(attrs);
    for (std::string attr; RE2::FindAndConsume(&a, kept, &attr);) {
      if (attr.starts_with("style=") ? styled : cell) out += " " + attr;
    }
    out += ">";
  }
  out.append(rest.data(), rest.size());
  html = std::move(out);
  static const RE2 header("<(/?)th([ >])");
  RE2::GlobalReplace(&html, header, "<\\1td\\2");
  for (const char* wrapper : {"<div>", "</div>", "<tbody>", "</tbody>", "<p>", "</p>"}) {
    for (std::size_t at; (at = html.find(wrapper)) != std::string::npos;) html.erase(at, std::strlen(wrapper));
  }
  static const RE2 breaks("(?:<br>\\s*)*(<table>|</table>)(?:\\s*<br>)*");
  RE2::GlobalReplace(&html, breaks, "\\1");
  return text::Trim(html);
}

std::string WordExport::TypesExport() {
  const auto bank = CreateBank("we-types", {{"title", "Semua Tipe: IPA/IPS 7"}});
  auto quote = [&](const std::string& t) { return db_->db().Run([&](pqxx::nontransaction& n) { return n.quote(t); }); };
  for (const auto& c : kTypeCases) {
    const std::string passage = c.passage.empty()
                                    ? "NULL"
                                    : One("INSERT INTO question_passages (bank_id, title, content) VALUES (" + S(bank) +
                                          ", 'Bacaan', " + quote(c.passage) + ") RETURNING id");
    const std::string id =
        One("INSERT INTO questions (bank_id, passage_id, type, content, weight, answer_key, created_at, updated_at) "
            "VALUES (" +
            S(bank) + ", " + passage + ", '" + c.type + "', " + quote(c.content) + ", 3, '" + c.answer_key +
            "', now(), now()) RETURNING id");
    for (const auto& o : c.options) {
      Query("INSERT INTO question_options (question_id, option_text, pair_text, is_correct, score) VALUES (" + id +
            ", " + quote(o.text) + ", " + quote(o.pair) + ", " + (o.correct ? "true" : "false") + ", " +
            std::to_string(o.score) + ")");
    }
  }
  auto res = Owner().Get("/api/admin/banks/" + S(bank) + "/export");
  EXPECT_EQ(res.status, 200) << res.body;
  // The characters file systems refuse become blanks.
  EXPECT_EQ(res.headers["content-disposition"],
            "attachment; filename=\"Semua Tipe IPA IPS 7.docx\"; filename*=UTF-8''Semua%20Tipe%20IPA%20IPS%207.docx");
  return res.body;
}

// Every type the bank stores, exported and imported into another bank, comes
// back with its key and its values: options with their right marks,
// true/false and agree/disagree statements with their labels, a weighted
// choice's points (a negative one too), sorting items in order, matching
// pairs with their right-hand sides (a "::" inside them kept) and a
// distractor, a short answer's accepted answers, superscripts, subscripts and
// tables in texts, options and passages; without a warning. LibreOffice opens
// the file and shows the table's cells apart.
TEST_F(WordExport, EveryTypeComesBackWithItsKey) {
  const std::string& docx = *types_export_;
  const std::string& shown = converted_->at("types");
  EXPECT_NE(shown.find("Harga (Rp)"), std::string::npos) << shown;
  EXPECT_NE(shown.find("\n5.000\n"), std::string::npos) << shown;  // a cell of its own
  EXPECT_NE(shown.find("Kunci: A=4, B=2.5, C=0, D=-1"), std::string::npos) << shown;
  EXPECT_NE(shown.find("std\\::cout :: menulis ke layar"), std::string::npos) << shown;
  // Readings are Word's ruby: Writer shows the base.
  EXPECT_NE(shown.find("Saya \xE5\xAD\xA6\xE7\x94\x9F"), std::string::npos) << shown;

  const auto copy = CreateBank("we-types-copy");
  auto back = Owner().PostMultipart("/api/admin/banks/" + S(copy) + "/import", {{"file", docx, "semua.docx"}});
  ASSERT_EQ(back.status, 200) << back.body;
  EXPECT_EQ(back.Json()["data"], json({{"saved", std::size(kTypeCases)}, {"warnings", json::array()}}));
  auto questions = Query(
      "SELECT q.id, q.type, q.content, q.answer_key::text, coalesce(p.content, '') FROM questions q LEFT JOIN "
      "question_passages p ON p.id = q.passage_id WHERE q.bank_id = " +
      S(copy) + " ORDER BY q.id");
  ASSERT_EQ(questions.size(), std::size(kTypeCases));
  for (std::size_t i = 0; i < std::size(kTypeCases); ++i) {
    const ExportTypeCase& c = kTypeCases[i];
    SCOPED_TRACE(c.type + ": " + c.content);
    EXPECT_EQ(std::string(questions[i][1].c_str()), c.type);
    EXPECT_EQ(ShownHtml(questions[i][2].c_str()), ShownHtml(c.content_back.empty() ? c.content : c.content_back));
    EXPECT_EQ(std::string(questions[i][3].c_str()), c.answer_key);
    EXPECT_EQ(ShownHtml(questions[i][4].c_str()), ShownHtml(c.passage));
    std::vector<std::string> got, want;
    // No text comes back with a blank at an end (an option that is a table alone once did).
    for (int col : {2, 4}) EXPECT_EQ(text::Trim(questions[i][col].c_str()), questions[i][col].c_str());
    for (const auto& o : Query("SELECT option_text, pair_text, is_correct, score::float8 FROM question_options WHERE "
                               "question_id = " +
                               std::string(questions[i][0].c_str()) + " ORDER BY id")) {
      for (int col : {0, 1}) EXPECT_EQ(text::Trim(o[col].c_str()), o[col].c_str());
      got.push_back(ShownHtml(o[0].c_str()) + " | " + ShownHtml(o[1].c_str()) + " | " + (o[2].as<bool>() ? "*" : "") +
                    " | " + std::to_string(o[3].as<double>()));
    }
    for (const auto& o : c.options) {
      want.push_back(ShownHtml(o.text) + " | " + ShownHtml(o.pair) + " | " + (o.correct ? "*" : "") + " | " +
                     std::to_string(o.score));
    }
    // A two-word true/false or agree/disagree question comes back as the import writes one.
    if (c.options.size() == 2 && c.options[0].pair.empty() && c.type == "agree_disagree") {
      want = {"SETUJU |  |  | 0.000000", "TIDAK SETUJU |  | * | 0.000000"};
    }
    EXPECT_EQ(got, want);
  }
}

// Accepted answers with a decimal comma come back whole: the key line
// separates them with ";" then.
TEST_F(WordExport, ShortAnswersWithACommaComeBackWhole) {
  const auto bank = CreateBank("we-comma");
  Question(bank, "short_answer", "<p>Nilai pi</p>", std::nullopt, {}, R"(["3,14", "22/7"])");
  Question(bank, "short_answer", "<p>Harga</p>", std::nullopt, {}, R"(["Rp 1.500,00"])");
  Question(bank, "short_answer", "<p>Ibu kota</p>", std::nullopt, {}, R"(["Jakarta", "DKI"])");
  const std::string docx = Owner().Get("/api/admin/banks/" + S(bank) + "/export").body;
  const auto lines = DocxLines(docx);
  for (const char* line : {"Kunci: 3,14; 22/7", "Kunci: Rp 1.500,00;", "Kunci: Jakarta, DKI"})
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;

  const auto copy = CreateBank("we-comma-copy");
  auto res = Owner().PostMultipart("/api/admin/banks/" + S(copy) + "/import", {{"file", docx, "koma.docx"}});
  ASSERT_EQ(res.status, 200) << res.body;
  auto keys = Query("SELECT answer_key::text FROM questions WHERE bank_id = " + S(copy) + " ORDER BY id");
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_EQ(std::string(keys[0][0].c_str()), R"(["3,14", "22/7"])");
  EXPECT_EQ(std::string(keys[1][0].c_str()), R"(["Rp 1.500,00"])");
  EXPECT_EQ(std::string(keys[2][0].c_str()), R"(["Jakarta", "DKI"])");
}

// An essay's rubric (its explanation, which essay grading reads) is written
// as its key below its type line and comes back through the import; a
// rubric whose lines would read as questions of their own is left out, as
// the export dialog says, and never becomes questions.
TEST_F(WordExport, EssayRubricComesBack) {
  const auto bank = CreateBank("we-rubric");
  const auto set_rubric = [&](std::uint64_t id, const std::string& html) {
    db_->db().Run([&](pqxx::nontransaction& n) {
      n.exec("UPDATE questions SET explanation = " + n.quote(html) + " WHERE id = " + S(id));
    });
  };
  set_rubric(Question(bank, "essay", "<p>Jelaskan fotosintesis.</p>", std::nullopt, {}),
             "<p>Tumbuhan membuat <b>makanan</b> dari cahaya.</p><p>a. menyebut klorofil (2 poin)</p>");
  set_rubric(Question(bank, "essay", "<p>Sebutkan tahap mitosis.</p>", std::nullopt, {}),
             "<p>Jawaban:</p><p>1. profase</p><p>2. metafase</p>");
  Question(bank, "essay", "<p>Tanpa rubrik.</p>", std::nullopt, {});
  const std::string docx = Owner().Get("/api/admin/banks/" + S(bank) + "/export").body;
  const auto lines = DocxLines(docx);
  const std::vector<std::string> want = {"BANK SOAL: BANK WE-RUBRIC",
                                         "",
                                         "1. Jelaskan fotosintesis.",
                                         "Tipe: essay",
                                         "Kunci: Tumbuhan membuat makanan dari cahaya.",
                                         "a. menyebut klorofil (2 poin)",
                                         "",
                                         "2. Sebutkan tahap mitosis.",
                                         "Kunci: -",
                                         "Tipe: essay",
                                         "",
                                         "3. Tanpa rubrik.",
                                         "Kunci: -",
                                         "Tipe: essay",
                                         ""};
  EXPECT_EQ(lines, want);

  const auto copy = CreateBank("we-rubric-copy");
  auto back = Owner().PostMultipart("/api/admin/banks/" + S(copy) + "/import", {{"file", docx, "rubrik.docx"}});
  ASSERT_EQ(back.status, 200) << back.body;
  EXPECT_EQ(back.Json()["data"], json({{"saved", 3}, {"warnings", json::array()}}));
  const auto rows =
      Query("SELECT type::text, coalesce(explanation, '') FROM questions WHERE bank_id = " + S(copy) + " ORDER BY id");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(std::string(rows[0][0].c_str()), "essay");
  EXPECT_EQ(std::string(rows[0][1].c_str()),
            "Tumbuhan membuat <b>makanan</b> dari cahaya.<br>a. menyebut klorofil (2 poin)");
  EXPECT_EQ(std::string(rows[1][1].c_str()), "");
  EXPECT_EQ(std::string(rows[2][1].c_str()), "");
}

TEST_F(WordExport, TemplateDownloadsOpensAndImportsEverySampleType) {
  auto res = Client(Token(operator_, "operator")).Get("/api/admin/banks/template");
  ASSERT_EQ(res.status, 200);
  EXPECT_EQ(res.headers["content-type"], kDocx);
  EXPECT_EQ(res.headers["content-disposition"],
            "attachment; filename=\"Template_Soal_ZV-Quvela.docx\"; filename*=UTF-8''Template_Soal_ZV-Quvela.docx");
  EXPECT_EQ(res.body, *template_);  // the same bytes every time
  const std::string& text = converted_->at("template");
  EXPECT_NE(text.find("TEMPLATE RESMI BANK SOAL ZV-QUVELA"), std::string::npos);
  EXPECT_NE(text.find("16. Dengarkan rekaman berikut"), std::string::npos);

  const auto bank = CreateBank("we-template");
  res = Owner().PostMultipart("/api/admin/banks/" + S(bank) + "/import", {{"file", *template_, "template.docx"}});
  ASSERT_EQ(res.status, 200) << res.body;
  // The sample reads without a single warning.
  EXPECT_EQ(res.Json()["data"], json::parse(R"({"saved": 16, "warnings": []})"));
  auto q = Query("SELECT type, content, weight::float8 FROM questions WHERE bank_id = " + S(bank) + " ORDER BY id");
  ASSERT_EQ(q.size(), 16u);
  const std::vector<std::string> types = {"multiple_choice",
                                          "multiple_choice",
                                          "complex_multiple_choice",
                                          "multiple_choice",
                                          "complex_multiple_choice",
                                          "true_false",
                                          "true_false",
                                          "essay",
                                          "essay",
                                          "multiple_choice",
                                          "matching",
                                          "sorting",
                                          "agree_disagree",
                                          "short_answer",
                                          "multiple_choice",
                                          "multiple_choice"};
  std::set<std::string> kinds;
  for (std::size_t i = 0; i < types.size(); ++i) {
    EXPECT_EQ(std::string(q[i][0].c_str()), types[i]) << i;
    kinds.insert(q[i][0].c_str());
  }
  EXPECT_EQ(kinds.size(), 8u);
  EXPECT_NE(std::string(q[15][1].c_str()).find("SOAL LISTENING"), std::string::npos);
  EXPECT_NE(std::string(q[15][1].c_str()).find("background:#fef3c7"), std::string::npos) << q[15][1].c_str();
  EXPECT_EQ(q[7][2].as<double>(), 5);
  // Its nine pictures are of a kind the bank takes; the passage's and the options' are in the texts.
  EXPECT_EQ(One("SELECT count(*) FROM question_options o JOIN questions q ON q.id = o.question_id WHERE q.bank_id = " +
                S(bank) + " AND o.option_text LIKE '<img%'"),
            "5");
  EXPECT_NE(One("SELECT content FROM question_passages WHERE bank_id = " + S(bank)).find("<img"), std::string::npos);
}

}  // namespace
