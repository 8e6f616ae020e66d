// The item-analysis workbook through HTTP against a real database: its layout
// laid over the analysis the screen shows, read back with openpyxl and opened
// in LibreOffice; file names; refusals, reach and privileges.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/integration/analytics_fixture.h"
#include "tests/integration/workbook_check.h"

namespace {

using analyticstest::json;

class AnalyticsWorkbooks : public analyticstest::AnalyticsTest {
 protected:
  static std::string ItemsPath(std::uint64_t sch) {
    return "/api/admin/analytics/item-analysis/" + std::to_string(sch) + "/export";
  }
  static void Title(std::uint64_t sch, const std::string& title) {
    db_->Exec("UPDATE schedules SET title = " + examtest::Quote(title) + " WHERE id = " + std::to_string(sch));
  }
};

std::string Fixed(double v, const char* fmt) {
  char buf[64];
  std::snprintf(buf, sizeof buf, fmt, v);
  return buf;
}

TEST_F(AnalyticsWorkbooks, ItemAnalysisLaysOutTheAnalysis) {
  auto cls = rows_->Class("XII IPA");
  auto bank = rows_->Bank();
  // Six options: only five are shown; option F and E are never chosen.
  auto mc = rows_->Add(bank, "multiple_choice", 1, {{"A", "", true}, {"B"}, {"C"}, {"D"}, {"E"}, {"F"}}, "[]",
                       "<p>Ibu kota &amp; pusat <b>pemerintahan</b>&nbsp;Indonesia adalah kota yang terletak di pulau "
                       "Jawa bagian barat laut</p>");
  auto tf = rows_->Add(bank, "true_false", 1, {{"Benar", "", true}, {"Salah"}});
  auto essay = rows_->Add(bank, "essay", 10, {});
  auto sch = Schedule({bank});
  Title(sch, "PTS [Kelas 12]: IPA/IPS");
  // Ten finished sessions: nine choose A, one B; true/false mixed; essay graded.
  for (int i = 0; i < 10; ++i) {
    auto s = Finished(sch, rows_->Student("Siswa " + std::to_string(i), cls), {mc.id, tf.id, essay.id}, 10.0 * i);
    SetAnswer(s, mc.id, Entry(mc.options[i == 0 ? 1 : 0], nullptr, i == 0 ? 0 : 1));
    SetAnswer(s, tf.id, Entry(tf.options[i % 2], nullptr, i % 2 == 0 ? 1 : 0));
    SetAnswer(s, essay.id, Entry(nullptr, "jawaban", i < 5 ? 10 : 4));
  }

  auto c = Admin();
  const json analysis = c.Get("/api/admin/analytics/item-analysis/" + std::to_string(sch)).Json()["data"];
  ASSERT_EQ(analysis["items"].size(), 3u);
  auto res = c.Get(ItemsPath(sch));
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.headers["content-type"], "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
  EXPECT_EQ(res.headers["content-disposition"], "attachment; filename=ANALISIS_BUTIR_PTS _Kelas 12__ IPA_IPS.xlsx");

  const json d = workbooktest::Describe(res.body);
  EXPECT_EQ(d["sheets"], (json{"Analisis Butir Soal"}));
  const json& s = d["Analisis Butir Soal"];
  const json& cells = s["cells"];
  const json& st = s["styles"];
  const json& stats = analysis["stats"];
  EXPECT_EQ(cells["A1"], "ANALISIS BUTIR SOAL & DAYA PEMBEDA PSIKOMETRIK");
  EXPECT_EQ(cells["A2"], "Jadwal Ujian: PTS [Kelas 12]: IPA/IPS");
  EXPECT_EQ(cells["A3"], "Peserta Selesai: 10 Siswa | Nilai Rata-rata: " +
                             Fixed(stats["avg_score"].get<double>(), "%.2f") + " | Skor Maks: 90.0 | Skor Min: 0.0");
  const std::string a4 = cells["A4"];
  EXPECT_EQ(a4.rfind("\xF0\x9F\x93\x8A REKAPITULASI: Total Soal: 3 Butir | \xE2\x9C\x85 Diterima Baik: ", 0), 0u) << a4;
  EXPECT_EQ(s["merged"], (json{"A4:N4"}));
  EXPECT_EQ(st["A4"]["fill"], "F0FDFA");
  EXPECT_EQ(st["A4"]["border_color"], "99F6E4");
  EXPECT_EQ(s["heights"]["4"], 24);
  EXPECT_EQ(s["heights"]["6"], 26);
  EXPECT_EQ(s["heights"]["7"], 22);
  EXPECT_EQ(cells["A6"], "No");
  EXPECT_EQ(cells["N6"], "Opsi E (%)");
  EXPECT_EQ(st["A6"], (json{{"bold", true},
                            {"size", 10},
                            {"color", "FFFFFF"},
                            {"fill", "0F766E"},
                            {"h", "center"},
                            {"v", "center"},
                            {"wrap", true},
                            {"border", "thin"},
                            {"border_color", "CBD5E1"}}));
  EXPECT_EQ(s["widths"], (json{{"A", 6},
                               {"B", 22},
                               {"C", 48},
                               {"D", 13},
                               {"E", 18},
                               {"F", 16},
                               {"G", 18},
                               {"H", 18},
                               {"I", 24},
                               {"J", 14},
                               {"K", 14},
                               {"L", 14},
                               {"M", 14},
                               {"N", 14}}));
  // "data" keeps the default font: no size or colour of its own.
  EXPECT_EQ(st["B7"]["v"], "center");
  EXPECT_EQ(st["B7"]["h"], nullptr);
  EXPECT_EQ(st["B7"]["size"], 11);
  EXPECT_EQ(st["B7"]["border_color"], "E2E8F0");

  const std::string row_types[] = {"Pilihan Ganda (PG)", "Benar / Salah (SBK)", "Uraian / Essay"};
  for (int i = 0; i < 3; ++i) {
    const json& item = analysis["items"][i];
    const std::string r = std::to_string(7 + i);
    EXPECT_EQ(cells["A" + r], i + 1);
    EXPECT_EQ(cells["B" + r], row_types[i]) << r;
    EXPECT_EQ(cells["D" + r], std::to_string(item["correct_count"].get<int>()) + "/10");
    EXPECT_EQ(cells["E" + r], Fixed(item["difficulty_index"].get<double>(), "%.2f"));
    EXPECT_EQ(cells["F" + r], item["difficulty_label"]);
    const double di = item["discrimination_index"].get<double>();
    EXPECT_EQ(cells["G" + r], Fixed(di, "%.2f"));
    const std::string want_fill = di >= 0.3 ? "DCFCE7" : di >= 0.2 ? "FEF9C3" : "FEE2E2";
    for (const char* col : {"G", "H", "I"}) EXPECT_EQ(st[col + r]["fill"], want_fill) << col << r;
    EXPECT_EQ(cells["I" + r], item["recommendation"]);
  }
  // The preview: tags gone, entities decoded, cut to at most 85 bytes and "...".
  const std::string preview = cells["C7"];
  EXPECT_EQ(preview.rfind("Ibu kota & pusat pemerintahan", 0), 0u) << preview;
  EXPECT_EQ(preview.substr(preview.size() - 3), "...");
  EXPECT_LE(preview.size(), 88u);
  EXPECT_GE(preview.size(), 84u);
  EXPECT_EQ(preview.find('<'), std::string::npos);
  // Options: the key with its sign, the never-chosen distractors under 5 % of
  // ten takers weak, the sixth option left out.
  EXPECT_EQ(cells["J7"], "90.0% \xF0\x9F\x94\x91");
  EXPECT_EQ(st["J7"]["fill"], "FEF08A");
  EXPECT_EQ(cells["K7"], "10.0%");
  EXPECT_EQ(st["K7"]["fill"], nullptr);
  EXPECT_EQ(cells["L7"], "0.0% \xE2\x9A\xA0\xEF\xB8\x8F");
  EXPECT_EQ(st["L7"]["fill"], "FFEDD5");
  EXPECT_EQ(st["L7"]["color"], "9A3412");
  EXPECT_EQ(cells["N7"], "0.0% \xE2\x9A\xA0\xEF\xB8\x8F");
  EXPECT_FALSE(cells.contains("O7"));
  // Two options: "-" in L, M and N.
  for (const char* col : {"L", "M", "N"}) EXPECT_EQ(cells[std::string(col) + "8"], "-") << col;
  // An essay: the score distribution.
  const json& dist = analysis["items"][2]["score_distribution"];
  EXPECT_EQ(cells["J9"], "Sempurna: " + std::to_string(dist["full_score_count"].get<int>()));
  EXPECT_EQ(cells["K9"], "Parsial: " + std::to_string(dist["partial_score_count"].get<int>()));
  EXPECT_EQ(cells["L9"], "Nol: " + std::to_string(dist["zero_score_count"].get<int>()));
  EXPECT_EQ(cells["M9"], Fixed(dist["average_score"].get<double>(), "Rerata: %.1f"));
  EXPECT_EQ(cells["N9"], "Bobot: 10.0");

  const auto csv = workbooktest::LibreOfficeSheets(res.body, {"Analisis Butir Soal"});
  ASSERT_EQ(csv.count("Analisis Butir Soal"), 1u);
  for (const char* expect :
       {"ANALISIS BUTIR SOAL", "\xF0\x9F\x93\x8A REKAPITULASI", "90.0% \xF0\x9F\x94\x91", "Uraian / Essay"}) {
    EXPECT_NE(csv.at("Analisis Butir Soal").find(expect), std::string::npos) << expect;
  }
}

TEST_F(AnalyticsWorkbooks, ItemAnalysisWithNineTakersAndWithoutSessions) {
  auto bank = rows_->Bank();
  auto mc = rows_->Add(bank, "multiple_choice", 1, {{"A", "", true}, {"B"}});
  auto sch = Schedule({bank});
  auto c = Admin();
  // No finished session: head and header only.
  json s = workbooktest::Describe(c.Get(ItemsPath(sch)).body)["Analisis Butir Soal"];
  EXPECT_EQ(std::string(s["cells"]["A3"]).rfind("Peserta Selesai: 0 Siswa |", 0), 0u);
  EXPECT_EQ(s["cells"]["A6"], "No");
  EXPECT_FALSE(s["cells"].contains("A7"));

  // Nine takers: a never-chosen option is not marked weak.
  for (int i = 0; i < 9; ++i) {
    auto ses = Finished(sch, rows_->Student("Sembilan " + std::to_string(i)), {mc.id}, 100);
    SetAnswer(ses, mc.id, Entry(mc.options[0], nullptr, 1));
  }
  s = workbooktest::Describe(c.Get(ItemsPath(sch)).body)["Analisis Butir Soal"];
  EXPECT_EQ(s["cells"]["K7"], "0.0%");
  EXPECT_EQ(s["styles"]["K7"]["fill"], nullptr);
}

TEST_F(AnalyticsWorkbooks, ItemAnalysisFileNamesRefusalsReachAndPrivilege) {
  auto owner = User("guru");
  auto bank = rows_->Bank();
  db_->Exec("UPDATE question_banks SET owner_id = " + std::to_string(owner) + " WHERE id = " + std::to_string(bank));
  rows_->Add(bank, "multiple_choice", 1, {{"A", "", true}});
  auto sch = Schedule({bank});
  auto c = Admin();

  struct Name {
    std::string title, disposition;
  } names[] = {
      {"Ujian: 1/2 [A]*?\\", "attachment; filename=ANALISIS_BUTIR_Ujian_ 1_2 _A____.xlsx"},
      {"Baris\r\nSet-Cookie: a=b", "attachment; filename=ANALISIS_BUTIR_Baris  Set-Cookie_ a=b.xlsx"},
      // 28 bytes and a two-byte letter fill the 30 bytes; with 29 the letter is left out whole.
      {"Penilaian Akhir Semester Gan\xC3\xA9x",
       "attachment; filename=ANALISIS_BUTIR_Penilaian Akhir Semester Gan\xC3\xA9.xlsx; "
       "filename*=UTF-8''ANALISIS_BUTIR_Penilaian%20Akhir%20Semester%20Gan%C3%A9.xlsx"},
      {"Penilaian Akhir Semester Gana\xC3\xA9",
       "attachment; filename=ANALISIS_BUTIR_Penilaian Akhir Semester Gana.xlsx"},
  };
  for (const auto& n : names) {
    Title(sch, n.title);
    auto r = c.Get(ItemsPath(sch));
    EXPECT_EQ(r.status, 200) << n.title;
    EXPECT_EQ(r.headers["content-disposition"], n.disposition) << n.title;
  }

  auto bad = c.Get("/api/admin/analytics/item-analysis/abc/export");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.Json(), (json{{"status", "fail"}, {"message", "ID Jadwal tidak valid"}}));
  const json missing = {{"status", "error"}, {"message", "Gagal membuat file Excel: record not found"}};
  for (const std::string id : {"987654", "-5"}) {
    auto r = c.Get("/api/admin/analytics/item-analysis/" + id + "/export");
    EXPECT_EQ(r.status, 500) << id;
    EXPECT_EQ(r.Json(), missing) << id;
  }
  // A teacher meets a schedule outside his reach as a missing one.
  EXPECT_EQ(Staff("guru", owner).Get(ItemsPath(sch)).status, 200);
  auto stranger = Staff("guru", User("guru")).Get(ItemsPath(sch));
  EXPECT_EQ(stranger.status, 500);
  EXPECT_EQ(stranger.Json(), missing);
  // Finished sessions but no bank: the analysis' own error.
  auto bare = Schedule({});
  Finished(bare, rows_->Student("Tanpa Bank"), {}, 0);
  auto nb = c.Get(ItemsPath(bare));
  EXPECT_EQ(nb.status, 500);
  EXPECT_EQ(nb.Json()["message"], "Gagal membuat file Excel: jadwal tidak memiliki bank soal yang dialokasikan");

  Privileges("guru", R"({"analytics.item_analysis": false})");
  auto denied = Staff("guru", owner).Get(ItemsPath(sch));
  EXPECT_EQ(denied.status, 403);
  EXPECT_EQ(denied.Json(), (json{{"status", "fail"}, {"message", "Access denied"}}));
  ResetPrivileges();
}

}  // namespace
