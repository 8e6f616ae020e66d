// Scoring one exam session of 50 questions of every type, as the scoring
// workers do it between the read and the write of the row: parse the stored
// answers, score, write the answers text back. Beside it the per-session work
// of a sync (50 items applied to the live state) and of a flush (its text).
//
// Run: build/bin/bench_scoring --benchmark_min_time=0.5

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "internal/service/exam/live_sessions.h"
#include "internal/service/exam/scoring_rules.h"

namespace {

constexpr int kQuestions = 50;
const char* const kTypes[] = {
    "multiple_choice", "complex_multiple_choice", "true_false",      "short_answer",  "matching", "sorting",
    "essay",           "weighted_choice",         "multiple_choice", "agree_disagree"};

struct Exam {
  exam::QuestionMap questions;
  std::vector<std::uint64_t> sequence;
  std::string answers_json;
  std::vector<exam::AnswerInput> sync;
};

const Exam& TheExam() {
  static const Exam e = [] {
    Exam x;
    nlohmann::json answers = nlohmann::json::object();
    for (int i = 0; i < kQuestions; ++i) {
      const std::uint64_t id = 1000 + i;
      model::Question q;
      q.id = id;
      q.type = kTypes[i % 10];
      q.weight = 2;
      q.answer_key = R"(["fotosintesis", "Fotosintesis tumbuhan"])";
      q.bank = std::make_shared<model::QuestionBank>();
      q.bank->complex_scoring_mode = i % 2 ? "partial" : "strict";
      for (int k = 0; k < 5; ++k) {
        model::QuestionOption o;
        o.id = id * 10 + k;
        o.option_text = "<p>Pilihan <b>" + std::to_string(k) + "</b> dengan teks yang cukup panjang</p>";
        o.pair_text = q.type == "matching" ? "Pasangan " + std::to_string(k) : (q.type == "true_false" ? "benar" : "");
        o.is_correct = k % 2 == 0;
        o.score = k;
        q.options.push_back(o);
      }
      nlohmann::json a = {
          {"selected_option_id", nullptr}, {"essay_answer", nullptr}, {"is_doubtful", false}, {"score_obtained", 0}};
      exam::AnswerInput in;
      in.question_id = id;
      if (q.type == "complex_multiple_choice" || q.type == "sorting") {
        a["essay_answer"] = nlohmann::json::array({id * 10, id * 10 + 2, id * 10 + 4}).dump();
      } else if (q.type == "matching" || q.type == "true_false" || q.type == "agree_disagree") {
        nlohmann::json obj;
        for (int k = 0; k < 5; ++k) obj[std::to_string(id * 10 + k)] = "<b>pasangan " + std::to_string(k) + "</b>";
        a["essay_answer"] = obj.dump();
      } else if (q.type == "short_answer" || q.type == "essay") {
        a["essay_answer"] = "  Fotosintesis  Tumbuhan ";
      } else {
        a["selected_option_id"] = id * 10 + 2;
      }
      if (!a["essay_answer"].is_null()) in.essay_text = a["essay_answer"].get<std::string>();
      if (!a["selected_option_id"].is_null()) in.option_id = a["selected_option_id"].get<std::uint64_t>();
      answers[std::to_string(id)] = a;
      exam::NormalizeMatchingRows(q);
      x.questions.emplace(id, std::move(q));
      x.sequence.push_back(id);
      x.sync.push_back(in);
    }
    x.answers_json = answers.dump();
    return x;
  }();
  return e;
}

void BM_ScoreOneSession(benchmark::State& state) {
  const Exam& e = TheExam();
  exam::VoidedMap voided;
  for (auto _ : state) {
    exam::AnswerMap answers = exam::ParseAnswers(e.answers_json);
    double total = exam::ScoreAnswers(answers, e.sequence, e.questions, voided);
    std::string out = exam::DumpAnswers(answers);
    benchmark::DoNotOptimize(total);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ScoreOneSession)->ThreadRange(1, 8)->UseRealTime();

void BM_SyncAndFlushTextOfOneSession(benchmark::State& state) {
  const Exam& e = TheExam();
  exam::LiveSession s;
  s.Load(exam::LiveStatus::kOngoing, 0, 0, e.answers_json, nlohmann::json(e.sequence).dump(), {});
  for (auto _ : state) {
    s.Apply(e.sync);
    std::string text = s.AnswersJson();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SyncAndFlushTextOfOneSession);

}  // namespace

BENCHMARK_MAIN();
