// The item-analysis workbook through HTTP against a real database: its layout
// laid over the analysis the screen shows, read back with openpyxl and opened
// in LibreOffice; file names; refusals, reach and privileges.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "internal/utils/xlsx/reader.h"
#include "tests/integration/analytics_fixture.h"
#include "tests/integration/workbook_check.h"

namespace {

using analyticstest::json;

// Fixture for the workbook exports: builds the item-analysis export path and sets a schedule's
// title.
class AnalyticsWorkbooks : public analyticstest::AnalyticsTest {
 protected:
  static std::string ItemsPath(std::uint64_t sch) {
    return "/api/admin/analytics/item-analysis/" + std::to_string(sch) + "/export";
  }
  // The title drives the workbook head and the download file name. Quote turns it into an SQL
  // literal.
  static void Title(std::uint64_t sch, const std::string& title) {
    db_->Exec("UPDATE schedules SET title = " + examtest::Quote(title) + " WHERE id = " + std::to_string(sch));
  }
};

// Formats one double with a printf pattern, e.g. Fixed(0.5, "%.2f") gives "0.50" and Fixed(90,
// "%.1f%%") gives "90.0%", to build the exact text a cell must hold.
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
  // Brackets, the colon and the slash become underscores in the file name, while the head cell A2
  // keeps the title unchanged.
  Title(sch, "PTS [Kelas 12]: IPA/IPS");
  // Ten finished sessions: nine choose A, one B; true/false mixed; essay graded.
  for (int i = 0; i < 10; ++i) {
    // Totals run 0, 10, …, 90, so the head shows 90.0 as the maximum and 0.0 as the minimum.
    auto s = Finished(sch, rows_->Student("Siswa " + std::to_string(i), cls), {mc.id, tf.id, essay.id}, 10.0 * i);
    // Session 0 picks B and scores 0, and the other nine pick A and score 1. Nine of ten give the
    // key 90.0% and B 10.0%.
    SetAnswer(s, mc.id, Entry(mc.options[i == 0 ? 1 : 0], nullptr, i == 0 ? 0 : 1));
    // Even sessions pick Benar and score 1; odd ones pick Salah and score 0.
    SetAnswer(s, tf.id, Entry(tf.options[i % 2], nullptr, i % 2 == 0 ? 1 : 0));
    // Five full marks of 10 and five partial scores of 4.
    SetAnswer(s, essay.id, Entry(nullptr, "jawaban", i < 5 ? 10 : 4));
  }

  auto c = Admin();
  // The on-screen analysis supplies every expected figure, so the workbook is checked against what
  // the screen shows rather than against fixed numbers.
  const json analysis = c.Get("/api/admin/analytics/item-analysis/" + std::to_string(sch)).Json()["data"];
  ASSERT_EQ(analysis["items"].size(), 3u);
  auto res = c.Get(ItemsPath(sch));
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.headers["content-type"], "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
  // The quoted name has the unsafe characters replaced, and filename* carries the same name
  // percent-encoded in UTF-8, with blanks as %20.
  EXPECT_EQ(res.headers["content-disposition"],
            "attachment; filename=\"ANALISIS_BUTIR_PTS _Kelas 12__ IPA_IPS.xlsx\"; "
            "filename*=UTF-8''ANALISIS_BUTIR_PTS%20_Kelas%2012__%20IPA_IPS.xlsx");

  // Describe turns the workbook into json keyed by sheet, each sheet with its cells, styles,
  // merged ranges, row heights and column widths.
  const json d = workbooktest::Describe(res.body);
  EXPECT_EQ(d["sheets"], (json{"Analisis Butir Soal"}));
  const json& s = d["Analisis Butir Soal"];
  const json& cells = s["cells"];
  const json& st = s["styles"];
  const json& stats = analysis["stats"];
  EXPECT_EQ(cells["A1"], "ANALISIS BUTIR SOAL & DAYA PEMBEDA PSIKOMETRIK");
  EXPECT_EQ(cells["A2"], "Jadwal Ujian: PTS [Kelas 12]: IPA/IPS");
  // Only avg_score is taken from the server. The count, maximum and minimum follow from the ten
  // sessions above.
  EXPECT_EQ(cells["A3"], "Peserta Selesai: 10 Siswa | Nilai Rata-rata: " +
                             Fixed(stats["avg_score"].get<double>(), "%.2f") + " | Skor Maks: 90.0 | Skor Min: 0.0");
  const std::string a4 = cells["A4"];
  // Only the start is fixed, because the rest depends on how many items land in each group; rfind
  // at position 0 tests the prefix.
  EXPECT_EQ(a4.rfind("\xF0\x9F\x93\x8A REKAPITULASI: Total Soal: 3 Butir | \xE2\x9C\x85 Diterima Baik: ", 0), 0u) << a4;
  EXPECT_EQ(s["merged"], (json{"A4:N4"}));
  EXPECT_EQ(st["A4"]["fill"], "F0FDFA");
  EXPECT_EQ(st["A4"]["border_color"], "99F6E4");
  EXPECT_EQ(s["heights"]["4"], 24);
  EXPECT_EQ(s["heights"]["6"], 26);
  EXPECT_EQ(s["heights"]["7"], 22);
  EXPECT_EQ(cells["A6"], "No");
  EXPECT_EQ(cells["N6"], "Opsi E (%)");
  // The header row carries one full style: bold white 10-point text on a fill, centred both ways,
  // wrapped, with a thin border.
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

  // Row 7 is the multiple-choice item, row 8 the true/false item and row 9 the essay, following
  // the analysis order.
  const std::string row_types[] = {"Pilihan Ganda (PG)", "Benar / Salah (SBK)", "Uraian / Esai"};
  for (int i = 0; i < 3; ++i) {
    const json& item = analysis["items"][i];
    const std::string r = std::to_string(7 + i);
    EXPECT_EQ(cells["A" + r], i + 1);
    EXPECT_EQ(cells["B" + r], row_types[i]) << r;
    // D shows the correct count over the ten takers, e.g. "9/10" for the first item.
    EXPECT_EQ(cells["D" + r], std::to_string(item["correct_count"].get<int>()) + "/10");
    EXPECT_EQ(cells["E" + r], Fixed(item["difficulty_index"].get<double>(), "%.2f"));
    EXPECT_EQ(cells["F" + r], item["difficulty_label"]);
    const double di = item["discrimination_index"].get<double>();
    EXPECT_EQ(cells["G" + r], Fixed(di, "%.2f"));
    // The band depends on the discrimination index: one fill from 0.3 up, another from 0.2 to
    // below 0.3, a third below 0.2. For example, 0.25 gets FEF9C3, and the same fill covers G, H
    // and I.
    const std::string want_fill = di >= 0.3 ? "DCFCE7" : di >= 0.2 ? "FEF9C3" : "FEE2E2";
    for (const char* col : {"G", "H", "I"}) EXPECT_EQ(st[col + r]["fill"], want_fill) << col << r;
    EXPECT_EQ(cells["I" + r], item["recommendation"]);
  }
  // The preview: tags gone, entities decoded, cut to at most 85 bytes and "...".
  const std::string preview = cells["C7"];
  EXPECT_EQ(preview.rfind("Ibu kota & pusat pemerintahan", 0), 0u) << preview;
  EXPECT_EQ(preview.substr(preview.size() - 3), "...");
  // Bounds rather than an exact size: the cut keeps at most 85 bytes and "..." adds three, so the
  // preview is at most 88.
  EXPECT_LE(preview.size(), 88u);
  EXPECT_GE(preview.size(), 84u);
  EXPECT_EQ(preview.find('<'), std::string::npos);
  // Options: the key with its sign, the never-chosen distractors under 5 % of
  // ten takers weak, the sixth option left out.
  EXPECT_EQ(cells["J7"], "90.0% \xF0\x9F\x94\x91");
  // The key's cell has a fill of its own.
  EXPECT_EQ(st["J7"]["fill"], "FEF08A");
  EXPECT_EQ(cells["K7"], "10.0%");
  EXPECT_EQ(st["K7"]["fill"], nullptr);
  // Option C, chosen by none of the ten takers, is marked weak with its own fill and text colour,
  // while K7 at 10.0% has no fill.
  EXPECT_EQ(cells["L7"], "0.0% \xE2\x9A\xA0\xEF\xB8\x8F");
  EXPECT_EQ(st["L7"]["fill"], "FFEDD5");
  EXPECT_EQ(st["L7"]["color"], "9A3412");
  EXPECT_EQ(cells["N7"], "0.0% \xE2\x9A\xA0\xEF\xB8\x8F");
  // Only the five option columns J to N exist, so the sixth option, F, has no cell in O.
  EXPECT_FALSE(cells.contains("O7"));
  // Two options: "-" in L, M and N.
  for (const char* col : {"L", "M", "N"}) EXPECT_EQ(cells[std::string(col) + "8"], "-") << col;
  // An essay: the score distribution.
  const json& dist = analysis["items"][2]["score_distribution"];
  EXPECT_EQ(cells["J9"], "Sempurna: " + std::to_string(dist["full_score_count"].get<int>()));
  EXPECT_EQ(cells["K9"], "Parsial: " + std::to_string(dist["partial_score_count"].get<int>()));
  EXPECT_EQ(cells["L9"], "Nol: " + std::to_string(dist["zero_score_count"].get<int>()));
  // The essay's average is printed with one decimal, and N9 shows the weight as "Bobot: 10.0".
  EXPECT_EQ(cells["M9"], Fixed(dist["average_score"].get<double>(), "Rerata: %.1f"));
  EXPECT_EQ(cells["N9"], "Bobot: 10.0");

  // Converts the workbook with LibreOffice to text per sheet, checking that the file opens there
  // and that the key texts survive.
  const auto csv = workbooktest::LibreOfficeSheets(res.body, {"Analisis Butir Soal"});
  ASSERT_EQ(csv.count("Analisis Butir Soal"), 1u);
  for (const char* expect :
       {"ANALISIS BUTIR SOAL", "\xF0\x9F\x93\x8A REKAPITULASI", "90.0% \xF0\x9F\x94\x91", "Uraian / Esai"}) {
    EXPECT_NE(csv.at("Analisis Butir Soal").find(expect), std::string::npos) << expect;
  }
}

// Every question type: the figure of each option row on the screen (the
// analysis' `share`) is the one its workbook cell prints (read back with the
// server's own reader); rows of statement, matching and sorting questions
// show the share that got them right, never the share that answered them.
TEST_F(AnalyticsWorkbooks, EveryQuestionTypeShowsTheSameOptionFiguresOnScreenAndInTheWorkbook) {
  auto bank = rows_->Bank();
  using Ids = std::vector<std::uint64_t>;
  auto mc = rows_->Add(bank, "multiple_choice", 1, {{"A", "", true}, {"B"}});
  // Complex choice with two keys and weighted choice with point options and no key. The true/false
  // statements in st carry their right verdict as pair text, ad holds agree/disagree rows, mt
  // matching pairs, and so sorting items in X, Y, Z order.
  auto cx = rows_->Add(bank, "complex_multiple_choice", 2, {{"A", "", true}, {"B", "", true}, {"C"}});
  auto wc = rows_->Add(bank, "weighted_choice", 5, {{"A", "", false, 3}, {"B", "", false, 5}});
  auto tf = rows_->Add(bank, "true_false", 1, {{"Benar", "", true}, {"Salah"}});
  auto st = rows_->Add(bank, "true_false", 2, {{"P1", "benar", true}, {"P2", "salah"}});
  auto ad = rows_->Add(bank, "agree_disagree", 2, {{"Q1", "setuju"}, {"Q2", "tidak setuju"}});
  auto mt = rows_->Add(bank, "matching", 2, {{"L1", "R1"}, {"L2", "R2"}});
  auto so = rows_->Add(bank, "sorting", 3, {{"X"}, {"Y"}, {"Z"}});
  auto sa = rows_->Add(bank, "short_answer", 1, {}, R"(["Jakarta"])");
  auto es = rows_->Add(bank, "essay", 10, {});
  auto sch = Schedule({bank});
  const Ids all = {mc.id, cx.id, wc.id, tf.id, st.id, ad.id, mt.id, so.id, sa.id, es.id};
  // Writes an id list as a JSON array; used for the complex-choice and sorting answers.
  auto ids = [](const Ids& v) { return json(v).dump(); };
  // Maps each option id to its given text and leaves out empty strings, so "" stands for a row
  // left unanswered.
  auto rows = [](const Ids& opts, const std::vector<std::string>& given) {
    json o = json::object();
    for (std::size_t k = 0; k < given.size(); ++k) {
      if (!given[k].empty()) o[std::to_string(opts[k])] = given[k];
    }
    return o.dump();
  };
  const auto& X = so.options;
  // One participant's answers to each question with options; the short answer and the essay are
  // set in the loop.
  struct Answers {
    std::uint64_t mc, tf, wc;
    Ids cx;
    std::vector<std::string> st, ad, mt;
    Ids so;
  } given[] = {
      {mc.options[0],
       tf.options[0],
       wc.options[0],
       {cx.options[0], cx.options[1]},
       {"benar", "salah"},
       {"setuju", "setuju"},
       {"R1", "R2"},
       {X[0], X[1], X[2]}},
      {mc.options[0],
       tf.options[1],
       wc.options[1],
       {cx.options[0]},
       {"salah", "Salah"},
       {"Setuju", "tidak setuju"},
       {"R2", "R1"},
       {X[1], X[0], X[2]}},
      {mc.options[1],
       tf.options[0],
       wc.options[1],
       {cx.options[2]},
       {"b", "benar"},
       {"tidak setuju", ""},
       {"R1", ""},
       {X[0], X[1], X[2]}},
      {mc.options[0],
       tf.options[0],
       wc.options[1],
       {cx.options[0], cx.options[1]},
       {"benar", "s"},
       {"", ""},
       {"<b>r1</b>", ""},
       {X[2], X[1], X[0]}},
  };
  // Counts participants, giving each their own name and a total of 0, 25, 50 or 75.
  int n = 0;
  // Worked shares over four takers: X is first for participants 1 and 3, giving 50; Y is second
  // for 1, 3 and 4, giving 75; Z is third for 1, 2 and 3, giving 75. P1 expects benar and receives
  // "benar", "salah", "b" and "benar", three right, 75.
  for (const auto& g : given) {
    auto s = Finished(sch, rows_->Student("Peserta " + std::to_string(n)), all, 25.0 * n);
    ++n;
    SetAnswer(s, mc.id, Entry(g.mc));
    SetAnswer(s, tf.id, Entry(g.tf));
    SetAnswer(s, wc.id, Entry(g.wc));
    SetAnswer(s, cx.id, Entry(nullptr, ids(g.cx)));
    SetAnswer(s, st.id, Entry(nullptr, rows(st.options, g.st)));
    SetAnswer(s, ad.id, Entry(nullptr, rows(ad.options, g.ad)));
    SetAnswer(s, mt.id, Entry(nullptr, rows(mt.options, g.mt)));
    SetAnswer(s, so.id, Entry(nullptr, ids(g.so)));
    // n has already been incremented, so the short-answer scores run 1, 0, 1, 0.
    SetAnswer(s, sa.id, Entry(nullptr, "Jakarta", n % 2));
    // Essay scores of 2.5, 5, 7.5 and 10 on a weight of 10.
    SetAnswer(s, es.id, Entry(nullptr, "jawaban", 2.5 * n));
  }

  // The figures each row shows, by question.
  const std::map<std::uint64_t, std::vector<double>> want = {
      {mc.id, {75, 25}},      // chose the option
      {cx.id, {75, 50, 25}},  //
      {wc.id, {25, 75}},      //
      {tf.id, {75, 25}},      //
      {st.id, {75, 75}},      // got the statement right ("b", "s" and case count)
      {ad.id, {50, 25}},      //
      {mt.id, {75, 25}},      // chose the right pair (tags and case aside)
      {so.id, {50, 75, 75}},  // put it in its place
      {sa.id, {}},            // no options: the score distribution
      {es.id, {}},
  };
  auto c = Admin();
  const json items = c.Get("/api/admin/analytics/item-analysis/" + std::to_string(sch)).Json()["data"]["items"];
  ASSERT_EQ(items.size(), want.size());
  auto res = c.Get(ItemsPath(sch));
  ASSERT_EQ(res.status, 200) << res.body;
  // The server's own reader gives 0-based rows of strings: row 6 is sheet row 7, and column 9 is
  // J.
  const xlsx::Rows sheet = xlsx::Reader::Open(res.body).ReadSheet(0);
  // Out-of-range cells read as "", so a missing cell fails the comparison instead of the read.
  auto cell = [&](std::size_t row, std::size_t col) {
    return row < sheet.size() && col < sheet[row].size() ? sheet[row][col] : std::string();
  };
  for (std::size_t i = 0; i < items.size(); ++i) {
    const json& item = items[i];
    SCOPED_TRACE(item["type"].get<std::string>());
    const std::size_t row = 6 + i;
    const auto& shares = want.at(item["question_id"].get<std::uint64_t>());
    const json options = item.value("options", json::array());
    ASSERT_EQ(options.size(), shares.size());
    for (std::size_t k = 0; k < options.size(); ++k) {
      const double share = options[k]["share"].get<double>();
      EXPECT_DOUBLE_EQ(share, shares[k]) << k;
      // The printed text is the share with one decimal and a percent sign, plus the key sign when
      // the option is correct; e.g. a share of 75 gives "75.0%".
      EXPECT_EQ(cell(row, 9 + k), Fixed(share, "%.1f%%") + (options[k]["is_correct"] ? " \xF0\x9F\x94\x91" : "")) << k;
    }
    // Items with options fill their unused option columns, up to five, with "-". Items without
    // options are checked below instead.
    for (std::size_t k = options.size(); k < 5 && !options.empty(); ++k) EXPECT_EQ(cell(row, 9 + k), "-") << k;
    // Short answer and essay have no options, so J, K and L carry the full, partial and zero
    // counts.
    if (options.empty()) {
      const json& d = item["score_distribution"];
      EXPECT_EQ(cell(row, 9), "Sempurna: " + std::to_string(d["full_score_count"].get<int>()));
      EXPECT_EQ(cell(row, 10), "Parsial: " + std::to_string(d["partial_score_count"].get<int>()));
      EXPECT_EQ(cell(row, 11), "Nol: " + std::to_string(d["zero_score_count"].get<int>()));
    }
  }
}

TEST_F(AnalyticsWorkbooks, EveryFigureOfAnItemCountsOverTheSessionsThatHeldIt) {
  auto bank = rows_->Bank();
  auto all = rows_->Add(bank, "multiple_choice", 1, {{"A", "", true}, {"B"}});
  auto some = rows_->Add(bank, "multiple_choice", 1, {{"A", "", true}, {"B"}});
  auto sch = Schedule({bank});
  // Four participants; the second question was drawn for two of them, who
  // both got it right.
  for (int i = 0; i < 4; ++i) {
    std::vector<std::uint64_t> drawn = {all.id};
    // Only the first two sessions draw the second question, and both answer its key and score 1.
    if (i < 2) drawn.push_back(some.id);
    auto ses = Finished(sch, rows_->Student("Peserta " + std::to_string(i)), drawn, 50.0 * i);
    // The first question is answered right only by sessions 0 and 2, giving 2 of 4.
    SetAnswer(ses, all.id, Entry(all.options[i % 2], nullptr, i % 2 == 0 ? 1 : 0));
    if (i < 2) SetAnswer(ses, some.id, Entry(some.options[0], nullptr, 1));
  }
  auto c = Admin();
  auto res = c.Get("/api/admin/analytics/item-analysis/" + std::to_string(sch));
  ASSERT_EQ(res.status, 200) << res.body;
  const json items = res.Json()["data"]["items"];
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(res.Json()["data"]["stats"]["total_participants"], 4);
  struct Want {
    int correct, takers;
    double p, key_share;
    std::string cell;
  } want[] = {{2, 4, 0.5, 50, "2/4"}, {2, 2, 1.0, 100, "2/2 dari 4 peserta"}};
  const json sheet = workbooktest::Describe(c.Get(ItemsPath(sch)).body)["Analisis Butir Soal"]["cells"];
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(items[i]["correct_count"], want[i].correct);
    EXPECT_EQ(items[i]["total_takers"], want[i].takers);
    // The difficulty is correct over takers: 2/4 = 0.5 for the first question and 2/2 = 1.0 for
    // the second.
    EXPECT_DOUBLE_EQ(items[i]["difficulty_index"].get<double>(), want[i].p);
    EXPECT_DOUBLE_EQ(items[i]["options"][0]["percentage"].get<double>(), want[i].key_share);
    const std::string r = std::to_string(7 + i);
    EXPECT_EQ(sheet["D" + r], want[i].cell);
    EXPECT_EQ(sheet["E" + r], Fixed(want[i].p, "%.2f"));
    EXPECT_EQ(sheet["J" + r], Fixed(want[i].key_share, "%.1f%%") + " \xF0\x9F\x94\x91");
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
    // All nine sessions choose the key, which leaves B at 0.0%.
    auto ses = Finished(sch, rows_->Student("Sembilan " + std::to_string(i)), {mc.id}, 100);
    SetAnswer(ses, mc.id, Entry(mc.options[0], nullptr, 1));
  }
  s = workbooktest::Describe(c.Get(ItemsPath(sch)).body)["Analisis Butir Soal"];
  // With ten takers a 0.0% option is marked weak (see ItemAnalysisLaysOutTheAnalysis); with nine,
  // the same figure stays plain and has no fill.
  EXPECT_EQ(s["cells"]["K7"], "0.0%");
  EXPECT_EQ(s["styles"]["K7"]["fill"], nullptr);
}

TEST_F(AnalyticsWorkbooks, ItemAnalysisFileNamesRefusalsReachAndPrivilege) {
  auto owner = User("guru");
  auto bank = rows_->Bank();
  // The owner's reach comes through the bank, as in the results tests.
  db_->Exec("UPDATE question_banks SET owner_id = " + std::to_string(owner) + " WHERE id = " + std::to_string(bank));
  rows_->Add(bank, "multiple_choice", 1, {{"A", "", true}});
  auto sch = Schedule({bank});
  auto c = Admin();

  // Each title with the Content-Disposition it must produce. The colon, slash, brackets, asterisk,
  // question mark and backslash each become "_" while blanks stay. CR and LF become blanks, so the
  // title cannot open a new header line.
  struct Name {
    std::string title, disposition;
  } names[] = {
      {"Ujian: 1/2 [A]*?\\",
       "attachment; filename=\"ANALISIS_BUTIR_Ujian_ 1_2 _A____.xlsx\"; "
       "filename*=UTF-8''ANALISIS_BUTIR_Ujian_%201_2%20_A____.xlsx"},
      {"Baris\r\nSet-Cookie: a=b",
       "attachment; filename=\"ANALISIS_BUTIR_Baris  Set-Cookie_ a=b.xlsx\"; "
       "filename*=UTF-8''ANALISIS_BUTIR_Baris%20%20Set-Cookie_%20a%3Db.xlsx"},
      // 28 bytes and a two-byte letter fill the 30 bytes; with 29 the letter is left out whole.
      {"Penilaian Akhir Semester Gan\xC3\xA9x",
       "attachment; filename=\"ANALISIS_BUTIR_Penilaian Akhir Semester Gan\xC3\xA9.xlsx\"; "
       "filename*=UTF-8''ANALISIS_BUTIR_Penilaian%20Akhir%20Semester%20Gan%C3%A9.xlsx"},
      {"Penilaian Akhir Semester Gana\xC3\xA9",
       "attachment; filename=\"ANALISIS_BUTIR_Penilaian Akhir Semester Gana.xlsx\"; "
       "filename*=UTF-8''ANALISIS_BUTIR_Penilaian%20Akhir%20Semester%20Gana.xlsx"},
      // A quote in the title stays inside the quoted name: no second filename.
      {"Akhir\"; filename=x.exe",
       "attachment; filename=\"ANALISIS_BUTIR_Akhir\\\"; filename=x.exe.xlsx\"; "
       "filename*=UTF-8''ANALISIS_BUTIR_Akhir%22%3B%20filename%3Dx.exe.xlsx"},
  };
  // Retitles the one schedule for each case and exports again.
  for (const auto& n : names) {
    Title(sch, n.title);
    auto r = c.Get(ItemsPath(sch));
    EXPECT_EQ(r.status, 200) << n.title;
    EXPECT_EQ(r.headers["content-disposition"], n.disposition) << n.title;
  }

  // A non-numeric id is refused with 400. A missing or negative number gets a 500 "record not
  // found" under the export prefix.
  auto bad = c.Get("/api/admin/analytics/item-analysis/abc/export");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.Json(), (json{{"status", "fail"}, {"message", "ID Jadwal tidak valid"}}));
  const json missing = {{"status", "error"}, {"message", "Gagal membuat file Excel: record not found"}};
  for (const std::string id : {"987654", "-5"}) {
    auto r = c.Get("/api/admin/analytics/item-analysis/" + id + "/export");
    EXPECT_EQ(r.status, 500) << id;
    EXPECT_EQ(r.Json(), missing) << id;
  }
  // A teacher is refused a schedule outside his reach.
  EXPECT_EQ(Staff("guru", owner).Get(ItemsPath(sch)).status, 200);
  // A second teacher who owns no bank of the schedule is refused.
  auto stranger = Staff("guru", User("guru")).Get(ItemsPath(sch));
  EXPECT_EQ(stranger.status, 403);
  EXPECT_EQ(stranger.Json(), (json{{"status", "fail"}, {"message", "Access denied"}}));
  // Finished sessions but no bank: the analysis' own error.
  auto bare = Schedule({});
  Finished(bare, rows_->Student("Tanpa Bank"), {}, 0);
  auto nb = c.Get(ItemsPath(bare));
  EXPECT_EQ(nb.status, 500);
  EXPECT_EQ(nb.Json()["message"], "Gagal membuat file Excel: jadwal tidak memiliki bank soal yang dialokasikan");

  // Only the item_analysis key is turned off, and the owner who got 200 above is now refused.
  Privileges("guru", R"({"analytics.item_analysis": false})");
  auto denied = Staff("guru", owner).Get(ItemsPath(sch));
  EXPECT_EQ(denied.status, 403);
  EXPECT_EQ(denied.Json(), (json{{"status", "fail"}, {"message", "Access denied"}}));
  ResetPrivileges();
}

TEST_F(AnalyticsWorkbooks, ResultsRankEverySessionAndJudgeEveryAnswer) {
  auto cls = rows_->Class("XII IPA 1");
  auto bank = rows_->Bank();
  auto q1 = rows_->Add(bank, "multiple_choice", 2, {{"A", "", true}, {"B"}});
  auto q2 = rows_->Add(bank, "complex_multiple_choice", 3, {{"A", "", true}, {"B", "", true}, {"C"}});
  auto q3 = rows_->Add(bank, "essay", 10, {});
  auto q4 = rows_->Add(bank, "short_answer", 1, {}, R"(["Jakarta", ""])");
  auto q5 = rows_->Add(bank, "true_false", 1, {{"P1", "benar", true}, {"P2", "salah", false}});
  auto q6 = rows_->Add(bank, "sorting", 1, {{"X"}, {"Y"}, {"Z"}});
  // q7 weighs 0, q8 and q9 are voided below, and q10 is a weighted choice with no key.
  auto q7 = rows_->Add(bank, "multiple_choice", 0, {{"A", "", true}});
  auto q8 = rows_->Add(bank, "multiple_choice", 1, {{"A", "", true}});
  auto q9 = rows_->Add(bank, "multiple_choice", 1, {{"A", "", true}});
  auto q10 = rows_->Add(bank, "weighted_choice", 5, {{"A", "", false, 3}, {"B", "", false, 5}});
  auto sch = Schedule({bank});
  Title(sch, "Ujian Akhir");
  // q8 is dropped and q9 counts as a bonus; a passing grade of 75 makes Ani's 80 a pass.
  db_->Exec("UPDATE schedules SET passing_grade = 75, voided_questions = '[{\"question_id\": " + std::to_string(q8.id) +
            ", \"policy\": \"drop\"}, {\"question_id\": " + std::to_string(q9.id) +
            ", \"policy\": \"bonus\"}]' WHERE id = " + std::to_string(sch));
  const std::vector<std::uint64_t> all = {q1.id, q2.id, q3.id, q4.id, q5.id, q6.id, q7.id, q8.id, q9.id, q10.id};

  auto ani = Finished(sch, rows_->Student("Ani", cls), all, 80);
  // Started 75 minutes 5 seconds before the finish, which both sheets print as "75m 05s".
  db_->Exec("UPDATE exam_sessions SET started_at = finished_at - interval '75 minutes 5 seconds' WHERE id = " +
            std::to_string(ani));
  SetAnswer(ani, q1.id, Entry(q1.options[0]));
  // Only one of the two complex keys is picked: wrong under the strict rule, with the partial fill
  // in the matrix.
  SetAnswer(ani, q2.id, Entry(nullptr, "[" + std::to_string(q2.options[0]) + "]"));
  // 26 letters graded 5 of 10 count as partial, and the matrix cell cuts them to 25 letters and
  // "...".
  SetAnswer(ani, q3.id, Entry(nullptr, "abcdefghijklmnopqrstuvwxyz", 5));
  // The blanks and lower case still match "Jakarta", and the key's empty second piece does not
  // show in the key cell.
  SetAnswer(ani, q4.id, Entry(nullptr, " jakarta "));
  // "Benar" is right for P1, but "b" is wrong for P2, which expects salah. One of two statements
  // is right, so the item is partial, shown as "B,B".
  SetAnswer(
      ani, q5.id,
      Entry(nullptr, json({{std::to_string(q5.options[0]), "Benar"}, {std::to_string(q5.options[1]), "b"}}).dump()));
  // The order Z, X, Y, shown as the letters "C,A,B", is wrong.
  SetAnswer(ani, q6.id, Entry(nullptr, json({q6.options[2], q6.options[0], q6.options[1]}).dump()));
  SetAnswer(ani, q7.id, Entry(q7.options[0]));
  SetAnswer(ani, q8.id, Entry(q8.options[0]));
  // An empty entry for the bonus question still counts as right, as it does for everyone, and
  // shows "-" in the matrix.
  SetAnswer(ani, q9.id, Entry(nullptr));
  SetAnswer(ani, q10.id, Entry(q10.options[1]));
  // Running again (reopened), its old total, equal to the passing grade, still
  // stored: no score and no pass status beside its current counts.
  auto budi = rows_->Session(sch, rows_->Student("Budi"), all, 5, "ongoing");
  // The answers are cleared, then q1 gets one empty entry, so Budi has nine unanswered plus the
  // bonus one right.
  db_->Exec("UPDATE exam_sessions SET total_score = 75, answers = '{}' WHERE id = " + std::to_string(budi));
  SetAnswer(budi, q1.id, Entry(nullptr));

  auto res = Admin().Get("/api/admin/analytics/results/" + std::to_string(sch) + "/export");
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.headers["content-disposition"],
            "attachment; filename=\"HASIL_UJIAN_Ujian Akhir.xlsx\"; filename*=UTF-8''HASIL_UJIAN_Ujian%20Akhir.xlsx");
  const json d = workbooktest::Describe(res.body);
  EXPECT_EQ(d["sheets"], (json{"Hasil Ujian", "Matriks Jawaban"}));

  const json& h = d["Hasil Ujian"];
  EXPECT_EQ(h["cells"]["A1"], "REKAPITULASI HASIL & PERINGKAT UJIAN");
  EXPECT_EQ(h["cells"]["A2"], "Jadwal Ujian: Ujian Akhir");
  // A3 ends with the print date, so only its prefix is checked.
  EXPECT_EQ(std::string(h["cells"]["A3"]).rfind("KKM: 75.0 | Total Peserta: 2 Siswa | Tanggal Cetak: ", 0), 0u);
  // How equal totals are ranked.
  EXPECT_EQ(h["cells"]["A4"],
            "Peringkat: nilai akhir tertinggi lebih dulu; nilai sama diurutkan menurut waktu selesai (yang lebih dulu "
            "selesai di atas). Peserta yang masih mengerjakan belum diberi peringkat.");
  EXPECT_EQ(h["cells"]["H5"], "Benar");
  EXPECT_EQ(h["cells"]["J5"], "Sebagian Benar");
  EXPECT_EQ(h["cells"]["K5"], "Tidak Dijawab");
  EXPECT_EQ(h["cells"]["N5"], "Durasi");
  EXPECT_EQ(h["styles"]["A5"]["size"], 11);
  EXPECT_EQ(h["widths"]["D"], 32);
  // The counts judge each question of the session by the points scoring
  // gives it: Ani has 5 right (the dropped one by its answer, the bonus one
  // for everyone), 3 wrong (a strict complex choice half right, the sorting,
  // the question worth nothing) and 2 partly right (the essay graded 5 of 10,
  // one statement of two); Budi the bonus one right and 9 unanswered.
  const std::vector<std::pair<std::string, json>> first = {{"A6", 1},         {"B6", 1},
                                                           {"D6", "Ani"},     {"E6", "XII IPA 1"},
                                                           {"F6", 80},        {"G6", "LULUS"},
                                                           {"H6", 5},         {"I6", 3},
                                                           {"J6", 2},         {"K6", 0},
                                                           {"L6", "SELESAI"}, {"N6", "75m 05s"},
                                                           {"B7", "-"},       {"D7", "Budi"},
                                                           {"E7", "-"},       {"F7", "-"},
                                                           {"G7", "-"},       {"H7", 1},
                                                           {"I7", 0},         {"J7", 0},
                                                           {"K7", 9},         {"L7", "MENGERJAKAN"},
                                                           {"M7", "-"},       {"N7", "-"}};
  // Checks every expected cell of both rows.
  for (const auto& [cell, v] : first) EXPECT_EQ(h["cells"][cell], v) << cell;
  // The answer sheet of the results screen counts alike.
  const json review = Admin().Get("/api/admin/analytics/results/session/" + std::to_string(ani)).Json()["data"];
  // The review route counts the same 5, 2, 3 and 0 as H6 to K6.
  EXPECT_EQ(review["counts"], (json{{"correct", 5}, {"partial", 2}, {"wrong", 3}, {"unanswered", 0}}));
  EXPECT_EQ(h["styles"]["G6"]["color"], "15803D");
  EXPECT_EQ(h["styles"]["F6"]["border_color"], "E2E8F0");

  const json& m = d["Matriks Jawaban"];
  // The master key row's label spans A7 to G7.
  EXPECT_EQ(m["merged"], (json{"A7:G7"}));
  EXPECT_EQ(m["cells"]["B3"], "Ujian Akhir");
  EXPECT_EQ(m["cells"]["A7"], "KUNCI JAWABAN MASTER");
  // Every label in Indonesian.
  EXPECT_EQ(m["cells"]["F6"], "Nilai Maks");
  EXPECT_EQ(m["cells"]["D6"], "Kelas / Rombel");
  EXPECT_EQ(m["cells"]["A2"], "Rombel");
  EXPECT_EQ(m["cells"]["B2"], "Semua rombel");
  // E holds the total: Ani's 80, and Budi's "-" while he is still running. F holds the maximum,
  // which is 100 under classical scoring.
  EXPECT_EQ(m["cells"]["E8"], 80);
  EXPECT_EQ(m["cells"]["E9"], "-");
  EXPECT_EQ(m["cells"]["F8"], 100);
  EXPECT_EQ(m["cells"]["G8"], "75m 05s");
  // One column per question, H to Q in sequence order: the type code in row 5, the number in row
  // 6, the key in row 7, Ani's answer in row 8 and its fill. The fills follow the judgement:
  // DCFCE7 for right, FEF3C7 for partial, FEE2E2 for wrong, F8FAFC for empty.
  struct Col {
    std::string col, code, key, answer, fill;
  } cols[] = {
      {"H", "PG", "A", "A", "DCFCE7"},
      {"I", "PGX", "A,B", "A", "FEF3C7"},
      {"J", "UR", "RUBRIK", "abcdefghijklmnopqrstuvwxy...", "FEF3C7"},
      {"K", "IS", "Jakarta", " jakarta ", "DCFCE7"},
      {"L", "BS", "B,S", "B,B", "FEF3C7"},
      {"M", "URUT", "URUT", "C,A,B", "FEE2E2"},
      {"N", "PG", "A", "A", "FEE2E2"},  // weight 0: never right
      {"O", "PG", "A", "[DROP]", "FEE2E2"},
      {"P", "PG", "A", "-", "F8FAFC"},  // bonus, an empty entry
      {"Q", "PGB", "-", "B", "DCFCE7"},
  };
  for (const auto& c : cols) {
    EXPECT_EQ(m["cells"][c.col + "5"], c.code) << c.col;
    // The number is the column's offset from H plus one, so H is 1 and Q is 10.
    EXPECT_EQ(m["cells"][c.col + "6"], c.col[0] - 'H' + 1) << c.col;
    EXPECT_EQ(m["cells"][c.col + "7"], c.key) << c.col;
    EXPECT_EQ(m["cells"][c.col + "8"], c.answer) << c.col;
    EXPECT_EQ(m["styles"][c.col + "8"]["fill"], c.fill) << c.col;
  }
  EXPECT_EQ(m["styles"]["H7"]["fill"], "FEF08A");
  // Budi's empty entry for q1 and his missing entry for q2 both show "-", and I9 has the
  // empty-answer fill.
  EXPECT_EQ(m["cells"]["H9"], "-");
  EXPECT_EQ(m["cells"]["I9"], "-");
  EXPECT_EQ(m["styles"]["I9"]["fill"], "F8FAFC");

  const auto csv = workbooktest::LibreOfficeSheets(res.body, {"Hasil Ujian", "Matriks Jawaban"});
  ASSERT_EQ(csv.size(), 2u);
  for (const char* expect : {"REKAPITULASI HASIL", "Ani", "LULUS", "75m 05s"}) {
    EXPECT_NE(csv.at("Hasil Ujian").find(expect), std::string::npos) << expect;
  }
  EXPECT_NE(csv.at("Matriks Jawaban").find("KUNCI JAWABAN MASTER"), std::string::npos);

  // An item-response-theory schedule reports its scale's top as the maximum.
  db_->Exec("UPDATE schedules SET scoring_system = 'irt_2pl', irt_scale = 'utbk_800' WHERE id = " +
            std::to_string(sch));
  const json irt =
      workbooktest::Describe(Admin().Get("/api/admin/analytics/results/" + std::to_string(sch) + "/export").body);
  EXPECT_EQ(irt["Matriks Jawaban"]["cells"]["F8"], 800);
}

// Equal totals: the earlier finisher ranks first, then the lower session
// id; ranks are never shared and a running session has none. The list and
// the workbook (read back with the server's own reader) give every student
// the same rank.
TEST_F(AnalyticsWorkbooks, TiedTotalsRankAlikeOnTheListAndInTheWorkbook) {
  auto cls = rows_->Class("XI Seri");
  auto bank = rows_->Bank();
  auto q = rows_->Add(bank, "multiple_choice", 1, {{"A", "", true}});
  auto sch = Schedule({bank});
  // Each taker's total, finish expression, status and expected rank, with null meaning no rank.
  // Tia must come before Eka so that her session id exists when Eka's finish copies it.
  struct Taker {
    std::string name;
    double total;
    std::string finished_at, status;
    json rank;
  } takers[] = {
      {"Tia", 80, "now() - interval '1 hour'", "finished", 3},
      {"Ari", 90, "now() - interval '3 hours'", "finished", 1},
      {"Nur", 80, "now() - interval '2 hours'", "finished", 2},
      {"Eka", 80, "", "finished", 4},  // the same finish as Tia, a higher id
      {"Ody", 80, "", "ongoing", nullptr},
      {"Uli", 0, "", "not_started", 5},
  };
  // Holds Tia's session id once it is created; an empty finish text turns into a subquery that
  // reads her finish.
  std::uint64_t tia = 0;
  std::map<std::string, json> expected;
  for (const auto& t : takers) {
    const auto student = rows_->Student(t.name, cls);
    std::uint64_t s = 0;
    if (t.status == "finished") {
      s = Finished(sch, student, {q.id}, t.total,
                   t.finished_at.empty()
                       ? "(SELECT finished_at FROM exam_sessions WHERE id = " + std::to_string(tia) + ")"
                       : t.finished_at);
    } else {
      // Non-finished sessions are made by Session and then given a stored total. Uli's not_started
      // session still ranks 5th, while Ody's ongoing one gets no rank.
      s = rows_->Session(sch, student, {q.id}, 5, t.status);
      db_->Exec("UPDATE exam_sessions SET total_score = " + std::to_string(t.total) +
                " WHERE id = " + std::to_string(s));
    }
    if (t.name == "Tia") tia = s;
    expected[t.name] = t.rank;
  }

  const json list = Admin().Get("/api/admin/analytics/results/" + std::to_string(sch)).Json()["data"];
  std::map<std::string, json> on_list;
  // Ranks are gathered by name, so this check does not depend on list order; the order is compared
  // separately below.
  for (const auto& row : list) on_list[row["student_name"]] = row["rank"];
  EXPECT_EQ(on_list, expected);

  auto res = Admin().Get("/api/admin/analytics/results/" + std::to_string(sch) + "/export");
  ASSERT_EQ(res.status, 200) << res.body;
  const xlsx::Rows sheet = xlsx::Reader::Open(res.body).ReadSheet(0);
  std::map<std::string, json> in_book;
  std::vector<std::string> book_order, list_order;
  // Row 5 of the 0-based read is sheet row 6, the first data row. Column 1 holds the rank and
  // column 3 the name, with "-" meaning no rank.
  for (std::size_t r = 5; r < sheet.size(); ++r) {
    const auto& row = sheet[r];
    ASSERT_GT(row.size(), 3u);
    in_book[row[3]] = row[1] == "-" ? json() : json(std::stoi(row[1]));
    book_order.push_back(row[3]);
  }
  for (const auto& row : list) list_order.push_back(row["student_name"]);
  EXPECT_EQ(in_book, expected);
  EXPECT_EQ(book_order, list_order);
  // Ari on 90 comes first, then Nur, Tia and Eka on 80 by finish and then by id, then Ody running,
  // and Uli last.
  EXPECT_EQ(book_order, (std::vector<std::string>{"Ari", "Nur", "Tia", "Eka", "Ody", "Uli"}));
}

TEST_F(AnalyticsWorkbooks, ResultsWithoutSessionsRefusalsAndReach) {
  auto owner = User("guru");
  // A bank with no questions, owned by the teacher.
  auto bank = rows_->Bank();
  db_->Exec("UPDATE question_banks SET owner_id = " + std::to_string(owner) + " WHERE id = " + std::to_string(bank));
  auto sch = Schedule({bank});
  const std::string path = "/api/admin/analytics/results/" + std::to_string(sch) + "/export";
  auto res = Staff("guru", owner).Get(path);
  ASSERT_EQ(res.status, 200) << res.body;
  const json d = workbooktest::Describe(res.body);
  // Offset 12 places the count right after the opening KKM part of A3.
  EXPECT_EQ(std::string(d["Hasil Ujian"]["cells"]["A3"]).find("Total Peserta: 0 Siswa"), 12u);
  // No sessions means no data row from row 6 on, and no questions means no question columns from H
  // in the matrix.
  EXPECT_FALSE(d["Hasil Ujian"]["cells"].contains("A6"));
  EXPECT_EQ(d["Matriks Jawaban"]["cells"]["A7"], "KUNCI JAWABAN MASTER");
  EXPECT_FALSE(d["Matriks Jawaban"]["cells"].contains("H5"));

  auto bad = Admin().Get("/api/admin/analytics/results/abc/export");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.Json(), (json{{"status", "fail"}, {"message", "ID Jadwal tidak valid"}}));
  const json missing = {{"status", "error"}, {"message", "Gagal membuat file Excel: record not found"}};
  // A negative id passes the id check and ends as "record not found", just like the missing one.
  for (auto r : {Admin().Get("/api/admin/analytics/results/987654/export"),
                 Admin().Get("/api/admin/analytics/results/-3/export")}) {
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.Json(), missing);
  }
  auto stranger = Staff("guru", User("guru")).Get(path);
  EXPECT_EQ(stranger.status, 403);
  EXPECT_EQ(stranger.Json(), (json{{"status", "fail"}, {"message", "Access denied"}}));
  // Turning off view_results alone refuses the results export.
  Privileges("guru", R"({"analytics.view_results": false})");
  auto denied = Staff("guru", owner).Get(path);
  EXPECT_EQ(denied.status, 403);
  EXPECT_EQ(denied.Json(), (json{{"status", "fail"}, {"message", "Access denied"}}));
  ResetPrivileges();
}

}  // namespace
