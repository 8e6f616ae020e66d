// Seat allocation on a school-sized event: 3,000 students in 90 classes of
// three levels, 90 rooms of 36 seats and 2 time slots. Measures one run of
// "serial" and of "paired_cross" (target: at most 1 s each) and the print
// data of the whole event as the cards endpoint serves it (target: at most
// 500 ms).
//
// The "statements" counter is the number of SQL statements one run sends
// (counted once per benchmark from libpq's protocol trace, outside the timed
// loop). Runs over half the classes and over all of them show that it does
// not grow with the students, apart from one insert per 1,000 allocations.
//
// Needs a PostgreSQL as the integration tests do (PGHOST, PGPORT, PGUSER):
//   build/bin/bench_seating

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "internal/database/migrate.h"
#include "internal/model/models.h"
#include "internal/service/schedule/allocation_service.h"
#include "tests/support/pg.h"

namespace {

constexpr int kClasses = 90;
constexpr int kStudents = 3000;
constexpr int kRooms = 90;

std::shared_ptr<database::DB> g_pool;  // one connection: the service's
std::shared_ptr<schedule::AllocationService> g_service;

void Seed(testsupport::TestDatabase& db) {
  database::AutoMigrate(db.db());
  db.Exec(
      "INSERT INTO exam_events (id, name, code, start_date, end_date, created_at, updated_at) VALUES "
      "(1, 'PAS', 'PAS', '2026-06-01', '2026-06-05', now(), now());"
      "INSERT INTO event_sessions (event_id, name, start_time, end_time, created_at, updated_at) VALUES "
      "(1, 'Sesi 1', '07:30:00', '09:30:00', now(), now()), (1, 'Sesi 2', '10:00:00', '12:00:00', now(), now());"
      "INSERT INTO rooms (event_id, name, code, capacity, display_columns, is_active, created_at, updated_at) "
      "SELECT 1, 'Ruang ' || lpad(i::text, 2, '0'), 'R-' || i, 36, 6, true, now(), now() "
      "FROM generate_series(1, " +
      std::to_string(kRooms) +
      ") AS i;"
      "INSERT INTO levels (id, code, name, created_at) VALUES (1, 'X', 'X', now()), (2, 'XI', 'XI', now()), "
      "(3, 'XII', 'XII', now());"
      "INSERT INTO groups (id, level_id, code, name, created_at) "
      "SELECT i, 1 + (i - 1) / 30, 'K' || i, 'Kelas ' || lpad(i::text, 2, '0'), now() FROM generate_series(1, " +
      std::to_string(kClasses) +
      ") AS i;"
      "INSERT INTO students (student_id, name, password_hash, password_plain, level_id, group_id, status, "
      "photo_path, created_at, updated_at) "
      "SELECT 'S' || lpad(i::text, 5, '0'), 'Siswa ' || md5(i::text), 'x', 'pw' || i, 1 + (i % " +
      std::to_string(kClasses) + ") / 30, 1 + i % " + std::to_string(kClasses) +
      ", 'active', 'uploads/students/' || i || '.jpg', now(), now() FROM generate_series(1, " +
      std::to_string(kStudents) + ") AS i;");
}

// Statements sent by one call of fn, read from libpq's trace of the pool's
// only connection.
long CountStatements(const std::function<void()>& fn) {
  std::FILE* trace = std::tmpfile();
  {
    auto conn = g_pool->Acquire();
    conn->trace(trace);
  }
  fn();
  {
    auto conn = g_pool->Acquire();
    conn->trace(nullptr);
  }
  std::rewind(trace);
  long statements = 0;
  char line[512];
  while (std::fgets(line, sizeof line, trace) != nullptr) {
    // Frontend messages: "<time>\tF\t<length>\tQuery|Parse\t...". A long line
    // continues in the next fgets; only line starts carry a message name.
    if (std::strstr(line, "\tF\t") != nullptr &&
        (std::strstr(line, "\tQuery\t") != nullptr || std::strstr(line, "\tParse\t") != nullptr)) {
      ++statements;
    }
  }
  std::fclose(trace);
  return statements;
}

schedule::AllocationGenerateRequest Request(const char* strategy, int classes) {
  schedule::AllocationGenerateRequest req;
  req.event_id = 1;
  req.strategy = strategy;
  for (int g = 1; g <= classes; ++g) req.group_ids.push_back(static_cast<std::uint64_t>(g));
  return req;
}

void RunStrategy(benchmark::State& state, const char* strategy) {
  const auto req = Request(strategy, static_cast<int>(state.range(0)));
  std::size_t seated = 0;
  g_service->ResetEvent(1);
  state.counters["statements"] = static_cast<double>(CountStatements([&] { seated = g_service->Generate(req).count; }));
  for (auto _ : state) {
    seated = g_service->Generate(req).count;
  }
  state.counters["students"] = static_cast<double>(seated);
}

void BM_Serial(benchmark::State& state) { RunStrategy(state, "serial"); }
void BM_PairedCross(benchmark::State& state) { RunStrategy(state, "paired_cross"); }

void BM_PrintCards(benchmark::State& state) {
  g_service->ResetEvent(1);
  g_service->Generate(Request("serial", kClasses));
  std::size_t bytes = 0;
  for (auto _ : state) {
    nlohmann::ordered_json data = nlohmann::ordered_json::array();
    for (const auto& a : g_service->GetPrintData(1, 0, 0, 1, "admin")) data.push_back(a);
    bytes = nlohmann::ordered_json{{"data", std::move(data)}}
                .dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
                .size();
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

BENCHMARK(BM_Serial)->Arg(kClasses / 2)->Arg(kClasses)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PairedCross)->Arg(kClasses / 2)->Arg(kClasses)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PrintCards)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  testsupport::TestDatabase db;
  Seed(db);
  // One connection, so that the trace sees every statement of a run.
  database::PoolOptions one;
  one.conninfo = database::ConnInfo(db.Config());
  one.max_open = 1;
  one.max_idle = 1;
  g_pool = std::make_shared<database::DB>(one);
  g_service = std::make_shared<schedule::AllocationService>(g_pool, [] { return std::uint64_t{1}; });
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g_service.reset();
  g_pool->CloseAll();
  g_pool.reset();
  return 0;
}
