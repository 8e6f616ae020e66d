// The result and ledger workbooks built from records in memory:
//   results: 1,000 sessions x 100 questions (target under 0.5 s);
//   ledger:  1,000 students x 30 schedules, matrix and workbook (under 0.5 s).
// Run: <build>/bin/bench_workbooks

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "internal/service/analytics/export_service.h"
#include "internal/service/analytics/ledger_service.h"

namespace {

analytics::ResultsInput ResultsOf(int sessions, int questions) {
  analytics::ResultsInput in;
  in.title = "Penilaian Akhir Semester Matematika";
  in.passing_grade = 75;
  in.bank_titles = {"Bank Matematika"};
  const char* types[] = {"multiple_choice", "complex_multiple_choice", "essay", "true_false", "short_answer"};
  std::uint64_t option_id = 1000;
  for (int q = 0; q < questions; ++q) {
    model::Question qu;
    qu.id = static_cast<std::uint64_t>(q + 1);
    qu.bank_id = 1;
    qu.type = types[q % 5];
    qu.weight = 1;
    qu.answer_key = R"(["Jakarta"])";
    for (int o = 0; o < 5; ++o) {
      model::QuestionOption opt;
      opt.id = option_id++;
      opt.option_text = "Pilihan " + std::to_string(o);
      opt.is_correct = o == 0;
      qu.options.push_back(opt);
    }
    in.questions.push_back(std::move(qu));
  }
  for (int s = 0; s < sessions; ++s) {
    repository::analytics::ExportSessionRow r;
    r.session_id = static_cast<std::uint64_t>(s + 1);
    r.has_student = true;
    r.student_code = "2025" + std::to_string(10000 + s);
    r.student_name = "Siswa Nomor " + std::to_string(s);
    r.group_name = "XII IPA " + std::to_string(s % 8);
    r.total_score = 100.0 - s * 0.05;
    r.status = "finished";
    r.started_at = model::Time{} + std::chrono::hours(500000);
    r.finished_at = *r.started_at + std::chrono::minutes(75);
    nlohmann::json answers = nlohmann::json::object();
    for (const auto& q : in.questions) {
      nlohmann::json e = {{"selected_option_id", nullptr}, {"essay_answer", nullptr}, {"score_obtained", 1}};
      if (q.type == "multiple_choice" || q.type == "true_false") e["selected_option_id"] = q.options[s % 5].id;
      if (q.type == "complex_multiple_choice") e["essay_answer"] = "[" + std::to_string(q.options[0].id) + "]";
      if (q.type == "essay") e["essay_answer"] = "Jawaban uraian siswa yang cukup panjang untuk dipotong";
      if (q.type == "short_answer") e["essay_answer"] = "jakarta";
      answers[std::to_string(q.id)] = e;
    }
    r.answers = answers.dump();
    in.sessions.push_back(std::move(r));
  }
  return in;
}

void BM_ResultsWorkbook(benchmark::State& state) {
  const auto in = ResultsOf(1000, 100);
  const auto now = model::Time{} + std::chrono::hours(500100);
  for (auto _ : state) benchmark::DoNotOptimize(analytics::WriteResultsWorkbook(in, now));
}
BENCHMARK(BM_ResultsWorkbook)->Unit(benchmark::kMillisecond)->Iterations(3);

analytics::LedgerInput LedgerOf(int students, int schedules) {
  analytics::LedgerInput in;
  for (int c = 0; c < schedules; ++c) {
    in.columns.push_back({static_cast<std::uint64_t>(c + 1), "Jadwal " + std::to_string(c), 75});
  }
  for (int s = 0; s < students; ++s) {
    in.students.push_back({static_cast<std::uint64_t>(s + 1), "Siswa " + std::to_string(100000 + s),
                           "NIS" + std::to_string(s), "XII " + std::to_string(s % 10)});
    for (int c = 0; c < schedules; ++c) {
      if ((s + c) % 7 == 0) continue;  // some never sat
      in.scores.push_back({static_cast<std::uint64_t>(s + 1), static_cast<std::uint64_t>(c + 1),
                           static_cast<double>((s * 31 + c * 17) % 101)});
    }
  }
  return in;
}

void BM_LedgerMatrixAndWorkbook(benchmark::State& state) {
  const auto in = LedgerOf(1000, 30);
  const auto now = model::Time{} + std::chrono::hours(500100);
  for (auto _ : state) {
    const auto m = analytics::BuildLedgerMatrix(in);
    benchmark::DoNotOptimize(analytics::WriteLedgerWorkbook(m, {"PTS", "", "XII"}, now));
  }
}
BENCHMARK(BM_LedgerMatrixAndWorkbook)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
