// Draw plus runner payload of one exam session of 50 questions, from a pool
// shared by the schedule (the work of one first load, without the database).
// Run: build/bin/bench_exam_draw --benchmark_min_time=0.2

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "internal/service/exam/exam_records.h"
#include "internal/service/exam/option_ids.h"
#include "internal/service/exam/question_draw.h"
#include "internal/service/exam/runner_payload.h"

namespace {

// Three banks of 100 questions: multiple choice (five options, some on
// passages), matching, sorting, true/false statements and essays. The
// configuration asks for 50 of them.
std::shared_ptr<const exam::QuestionPool> MakePool() {
  // The question and option counters are shared by every call of add, so ids never repeat across
  // banks: questions count up from 1000, options from 50000.
  auto pool = std::make_shared<exam::QuestionPool>();
  std::uint64_t qid = 1000, oid = 50000;
  const std::string text(160, 'x');
  auto add = [&](std::uint64_t bank, const std::string& type, int n, int options, bool passages) {
    std::vector<exam::QuestionRow> rows;
    for (int i = 0; i < n; ++i) {
      exam::QuestionRow q;
      q.id = qid++;
      q.bank_id = bank;
      q.type = type;
      q.content = "<p>" + text + "</p>";
      // With passages, questions come in groups of four: i = 0..2 use passage 900, i = 3 has none,
      // i = 4..6 use 901, and so on.
      q.passage_id = passages && i % 4 != 3 ? 900 + static_cast<std::uint64_t>(i / 4) : 0;
      for (int k = 0; k < options; ++k) {
        // Matching options carry a pair after " :: ", and true/false options get "Benar" as their
        // pair text; the other types leave the pair empty.
        q.options.push_back({oid++, q.id, "Pilihan " + std::to_string(k) + (type == "matching" ? " :: Pasangan" : ""),
                             type == "true_false" ? "Benar" : ""});
      }
      rows.push_back(std::move(q));
    }
    std::vector<exam::PassageRow> passages_rows;
    if (passages) {
      // n / 4 + 1 passages cover every id 900 + i / 4 the questions use; for n = 100 that is 26
      // passages, 900 to 925.
      for (int p = 0; p < n / 4 + 1; ++p)
        passages_rows.push_back({900 + static_cast<std::uint64_t>(p), "Bacaan", text});
    }
    pool->Add(std::move(rows), std::move(passages_rows));
  };
  add(1, "multiple_choice", 100, 5, true);
  // Bank 2 holds three types of 30, 30 and 40 questions, so every bank has 100 in the pool.
  add(2, "matching", 30, 4, false);
  add(2, "sorting", 30, 4, false);
  add(2, "true_false", 40, 4, false);
  add(3, "essay", 100, 0, false);
  // The configurations ask for 30 + 15 + 5 = 50 questions, the count the benchmark's "questions"
  // counter reports.
  pool->banks.push_back(exam::ReadBankConfig({1, "standard", R"({"multiple_choice":{"count":30}})"}));
  pool->banks.push_back(exam::ReadBankConfig(
      {2, "standard", R"({"matching":{"count":5},"sorting":{"count":5},"true_false":{"count":5}})"}));
  pool->banks.push_back(exam::ReadBankConfig({3, "standard", R"({"essay":{"count":5}})"}));
  return pool;
}

void BM_DrawAndPayload50(benchmark::State& state) {
  auto pool = MakePool();
  // A fixed secret keeps the opaque option ids the same in every run.
  exam::OpaqueOptionIDs ids("bench-secret");
  std::uint64_t session = 1;
  std::size_t bytes = 0;
  for (auto _ : state) {
    // Seeding with the session number gives each iteration a draw of its own, and the same series
    // of draws in every run.
    random_order::Engine rng(session);
    auto seq = exam::DrawQuestionSequence(*pool, true, "[]", rng);
    auto answers = exam::BlankAnswers(seq);
    // The answers and the sequence as text, as they would be stored, are counted in the bytes
    // beside the payload.
    auto stored = exam::DumpAnswers(answers) + exam::DumpQuestionSequence(seq);
    exam::PayloadContext ctx{session, true, &ids};
    auto list = exam::RunnerQuestions(
        seq, [&](std::uint64_t id) { return pool->Question(id); }, [&](std::uint64_t id) { return pool->Passage(id); },
        answers, ctx);
    auto body = list.dump();
    // Both texts go into the byte total, so SetBytesProcessed gives the throughput of everything
    // one first load produces.
    bytes += body.size() + stored.size();
    benchmark::DoNotOptimize(body);
    ++session;
  }
  state.counters["questions"] = 50;
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_DrawAndPayload50);

// The payload alone (every later load of a session).
void BM_Payload50(benchmark::State& state) {
  auto pool = MakePool();
  exam::OpaqueOptionIDs ids("bench-secret");
  random_order::Engine rng(7);
  // The draw happens once, outside the timed loop, so each iteration times only building the
  // payload and its JSON text.
  auto seq = exam::DrawQuestionSequence(*pool, true, "[]", rng);
  auto answers = exam::BlankAnswers(seq);
  exam::PayloadContext ctx{7, true, &ids};
  for (auto _ : state) {
    auto list = exam::RunnerQuestions(
        seq, [&](std::uint64_t id) { return pool->Question(id); }, [&](std::uint64_t id) { return pool->Passage(id); },
        answers, ctx);
    benchmark::DoNotOptimize(list.dump());
  }
}
BENCHMARK(BM_Payload50);

}  // namespace

BENCHMARK_MAIN();
