// The schedule screens on a seeded database (PGHOST/PGPORT/PGUSER of a
// throwaway cluster, as scripts/test starts one):
//   - the list page of 15 schedules with 3 banks, 10 classes and 360
//     participants each, as the handler answers it (list, statistics, JSON);
//     target p99 <= 300 ms. The same page over schedules of 36 participants
//     shows that the number of statements does not grow with participants.
//   - a create and an update enrolling 40 classes of 36 students; target <= 200 ms.
//
// Run: build/bin/bench_schedules --benchmark_min_time=2
// Counters: p99_ms (99th percentile of the iterations), statements (SQL
// statements one call sends, counted from the libpq protocol trace).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "internal/database/database.h"
#include "internal/database/migrate.h"
#include "internal/service/schedule/schedule_service.h"
#include "tests/support/pg.h"

namespace {

using Ids = std::vector<std::uint64_t>;

constexpr int kClasses = 40;
constexpr int kStudentsPerClass = 36;

struct World {
  std::unique_ptr<testsupport::TestDatabase> db;
  std::shared_ptr<database::DB> pool;  // one connection, so the trace sees every statement
  std::unique_ptr<schedule::ScheduleService> svc;
  std::uint64_t admin = 0;
  Ids classes, banks;
  std::uint64_t big_event = 0, small_event = 0;
  std::uint64_t update_target = 0;
};

World& Get() {
  static World* w = [] {
    auto* w = new World();
    w->db = std::make_unique<testsupport::TestDatabase>();
    database::AutoMigrate(w->db->db());
    auto cfg = w->db->Config();
    database::PoolOptions o;
    o.conninfo = database::ConnInfo(cfg);
    o.max_open = 1;
    o.max_idle = 1;
    w->pool = std::make_shared<database::DB>(o);
    w->svc = std::make_unique<schedule::ScheduleService>(w->pool, schedule::NoRescoring());

    w->db->Exec(
        "INSERT INTO users (name, email, password_hash, role) VALUES ('Admin', 'a@x.id', 'h', 'admin');"
        "INSERT INTO levels (code, name) VALUES ('X', 'Kelas 10');"
        "INSERT INTO exam_events (name, code, start_date, end_date) VALUES "
        "('Besar', 'B', '2030-01-01', '2030-01-31'), ('Kecil', 'K', '2030-01-01', '2030-01-31');"
        "INSERT INTO groups (level_id, code, name) SELECT (SELECT id FROM levels LIMIT 1), 'G' || i, 'Kelas ' || i "
        "FROM generate_series(1, " +
        std::to_string(kClasses) +
        ") i;"
        "INSERT INTO students (student_id, name, password_hash, password_plain, group_id, level_id, religion, status) "
        "SELECT 'S' || g.id || '-' || i, 'Siswa ' || i, 'h', 'pw', g.id, g.level_id, 'ISLAM', 'active' "
        "FROM groups g, generate_series(1, " +
        std::to_string(kStudentsPerClass) +
        ") i;"
        "INSERT INTO question_banks (owner_id, code, title, slug) SELECT (SELECT id FROM users LIMIT 1), "
        "'BK' || i, 'Bank ' || i, 'bank-' || i FROM generate_series(1, 45) i;");
    auto ids = [&](const std::string& sql) {
      Ids out;
      w->db->db().Run([&](pqxx::nontransaction& n) {
        for (const auto& row : n.exec(sql)) out.push_back(row[0].as<std::uint64_t>());
      });
      return out;
    };
    w->admin = ids("SELECT id FROM users")[0];
    w->classes = ids("SELECT id FROM groups ORDER BY id");
    w->banks = ids("SELECT id FROM question_banks ORDER BY id");
    const Ids events = ids("SELECT id FROM exam_events ORDER BY id");
    w->big_event = events[0];
    w->small_event = events[1];

    const schedule::Caller admin{w->admin, "admin"};
    for (int i = 0; i < 15; ++i) {
      for (auto [event, classes] : {std::pair{w->big_event, 10}, std::pair{w->small_event, 1}}) {
        schedule::ScheduleInput in;
        in.event_id = event;
        in.title = "Jadwal " + std::to_string(i);
        in.start_datetime = *model::ParseRFC3339("2030-01-05T07:30:00+07:00");
        in.end_datetime = *model::ParseRFC3339("2030-01-05T09:30:00+07:00");
        in.duration_minutes = 90;
        in.bank_ids = {w->banks[i * 3], w->banks[i * 3 + 1], w->banks[i * 3 + 2]};
        for (int c = 0; c < classes; ++c) in.group_ids.push_back(w->classes[(i + c) % kClasses]);
        w->svc->Create(admin, in);
      }
    }
    // Older schedules the page skips over.
    w->db->Exec(
        "INSERT INTO schedules (title, start_datetime, end_datetime, duration_minutes, created_at) "
        "SELECT 'Lama ' || i, now(), now(), 60, now() - interval '1 year' FROM generate_series(1, 300) i");
    return w;
  }();
  return *w;
}

schedule::ScheduleInput FortyClasses(const World& w, const std::string& religion = "") {
  schedule::ScheduleInput in;
  in.title = "Ujian Akbar";
  in.start_datetime = *model::ParseRFC3339("2030-02-05T07:30:00+07:00");
  in.end_datetime = *model::ParseRFC3339("2030-02-05T09:30:00+07:00");
  in.duration_minutes = 120;
  in.bank_ids = {w.banks[0], w.banks[1], w.banks[2]};
  in.group_ids = w.classes;
  in.target_religion = religion;
  return in;
}

// Counts the statements the frontend sends while fn runs.
template <class F>
long Statements(World& w, F&& fn) {
  char* buf = nullptr;
  std::size_t size = 0;
  std::FILE* trace = open_memstream(&buf, &size);
  {
    auto c = w.pool->Acquire();
    c->trace(trace);
  }
  fn();
  {
    auto c = w.pool->Acquire();
    c->trace(nullptr);
  }
  std::fclose(trace);
  const std::string text(buf, size);
  std::free(buf);
  // One Parse (extended protocol) or Query (simple protocol) message from the
  // frontend per statement.
  long n = 0;
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t to = text.find('\n', from);
    if (to == std::string::npos) to = text.size();
    const std::string_view line(text.data() + from, to - from);
    const bool frontend = line.rfind("F\t", 0) == 0 || line.find("\tF\t") != std::string_view::npos;
    if (frontend &&
        (line.find("\tParse\t") != std::string_view::npos || line.find("\tQuery\t") != std::string_view::npos))
      ++n;
    from = to + 1;
  }
  return n;
}

void ReportP99(benchmark::State& state, std::vector<double>& ms) {
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  state.counters["p99_ms"] = ms[std::min(ms.size() - 1, static_cast<std::size_t>(ms.size() * 0.99))];
}

// The list route's work: page, statistics and the JSON answer.
std::size_t ListAnswer(World& w, std::uint64_t event) {
  const schedule::Caller admin{w.admin, "admin"};
  schedule::ListFilter f;
  f.event_id = event;
  f.per_page = 15;
  auto page = w.svc->GetPaginated(admin, f);
  nlohmann::ordered_json data = nlohmann::ordered_json::object();
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& s : page.schedules) list.push_back(s);
  data["schedules"] = std::move(list);
  data["total"] = page.total;
  data["stats"] = w.svc->GetStats(admin).ToJSON();
  return data.dump().size();
}

void BM_ListPage(benchmark::State& state) {
  World& w = Get();
  const std::uint64_t event = state.range(0) == 360 ? w.big_event : w.small_event;
  std::vector<double> ms;
  std::size_t bytes = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    bytes = ListAnswer(w, event);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  ReportP99(state, ms);
  state.counters["statements"] = static_cast<double>(Statements(w, [&] { ListAnswer(w, event); }));
  state.counters["answer_kb"] = static_cast<double>(bytes) / 1024.0;
}
BENCHMARK(BM_ListPage)->ArgName("participants")->Arg(36)->Arg(360)->Unit(benchmark::kMillisecond);

void BM_CreateFortyClasses(benchmark::State& state) {
  World& w = Get();
  const schedule::Caller admin{w.admin, "admin"};
  std::vector<double> ms;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto s = w.svc->Create(admin, FortyClasses(w));
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    state.PauseTiming();
    w.svc->Delete(admin, s.id, true);
    state.ResumeTiming();
  }
  ReportP99(state, ms);
  state.counters["participants"] = kClasses * kStudentsPerClass;
}
BENCHMARK(BM_CreateFortyClasses)->Unit(benchmark::kMillisecond);

void BM_UpdateFortyClasses(benchmark::State& state) {
  World& w = Get();
  const schedule::Caller admin{w.admin, "admin"};
  if (w.update_target == 0) w.update_target = w.svc->Create(admin, FortyClasses(w)).id;
  std::vector<double> ms;
  bool flip = false;
  for (auto _ : state) {
    // Alternating religions: every update removes and enrols all 1,440 students.
    flip = !flip;
    const auto t0 = std::chrono::steady_clock::now();
    w.svc->Update(admin, w.update_target, FortyClasses(w, flip ? "" : "KRISTEN"));
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  ReportP99(state, ms);
}
BENCHMARK(BM_UpdateFortyClasses)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
