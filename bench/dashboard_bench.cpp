// The staff dashboard on the generated school, against the real server on a
// throwaway database (PGHOST/PGPORT/PGUSER as for the integration tests):
//
//   dashboard read   GET /api/admin/dashboard/stats        p99 <= 30 ms
//   telemetry        the route's own work (a copy of the    p99 <= 1 ms
//                    figures made JSON), timed in process;
//                    GET /api/admin/dashboard/telemetry is
//                    reported against the ping beside it
//   sampler          one sample every 4 s                  <= 0.5 % of one core
//
// while 50 staff (the administrator, 9 operators and 40 teachers, each scoped
// as the dashboard scopes them) have the dashboard open (each opened it in the
// 4 s before the measured minute; that first read is reported apart, as it
// waits for the figures to be counted): every 4 s each reads
// the telemetry, as the server card polls it, and the figures, as if every
// poll reloaded the page; and 2,000 students of a running exam sync every 5 s,
// every sync changing an answer. A probe beside them pings
// (GET /api/public/ping) every 50 ms on a connection of its own: its p99 is
// the ceiling each latency is set against, what the server answers at best
// under the same load on the same machine. The sampler's step is timed in this
// process on the same database (its processor time and its wall time, which
// includes PostgreSQL's part) while the load runs.
//
// The school is bench_backup's: 10,000 students, 300 staff, 2,000 questions,
// 500 schedules over the last 100 days and 200,000 finished sessions.
// --quick: 20,000 sessions, 20 s of load. --seconds N: N s of load (60).
// Run: build/bin/bench_dashboard [--quick] [--seconds N]. Exit code 1 when a
// target is missed.

#include <curl/curl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/ai/ai_load.h"
#include "bench/common/bench_support.h"
#include "internal/service/system/telemetry.h"
#include "tests/integration/exam_answers_fixture.h"
#include "tests/support/live_server.h"

namespace {

using aibench::Percentile;
using benchsupport::Clock;
using nlohmann::json;

std::size_t Collect(char* p, std::size_t size, std::size_t n, void* out) {
  static_cast<std::string*>(out)->append(p, size * n);
  return size * n;
}

// One GET on a kept-alive handle; → (ms, ok). The body lands in *body.
std::pair<double, bool> Get(CURL* h, const std::string& url, const std::string& token, std::string* body) {
  curl_slist* headers = nullptr;
  const std::string auth = "Authorization: Bearer " + token;
  if (!token.empty()) headers = curl_slist_append(headers, auth.c_str());
  body->clear();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, body);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, 30L);
  const auto start = Clock::now();
  const CURLcode rc = curl_easy_perform(h);
  const double ms = benchsupport::Ms(start, Clock::now());
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  return {ms, rc == CURLE_OK && status == 200};
}

struct Staff {
  std::string role;
  std::uint64_t id = 0;
};

// The administrator, 9 operators and 40 teachers of the school (every tenth
// of ids 1010-1308 is an operator; teachers 1011-1029 own a bank each).
std::vector<Staff> StaffOfTheSchool() {
  std::vector<Staff> out = {{"admin", 1009}};
  for (std::uint64_t id = 1020; out.size() < 10; id += 10) out.push_back({"operator", id});
  for (std::uint64_t id = 1011; out.size() < 50; ++id)
    if (id % 10 != 0) out.push_back({"guru", id});
  return out;
}

struct Latencies {
  std::mutex mu;
  std::vector<double> stats_all, stats_teacher, stats_first, telemetry, ping;
  int failed = 0;
  std::string first_stats;  // one answer, to show what was read
  struct Slow {
    double at_s, ms;
    std::string role;
  };
  std::vector<Slow> slow;  // dashboard reads over 100 ms: when, how long, whose
};

// Thread CPU time in ms.
double ThreadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false;
  int seconds = 60;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--quick") {
      quick = true;
      seconds = 20;
    } else if (a == "--seconds" && i + 1 < argc) {
      seconds = std::max(5, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "bench_dashboard [--quick] [--seconds N]\n");
      return 2;
    }
  }
  const int sessions = quick ? 20000 : 200000;
  const int kStudents = 2000;
  const auto kPoll = std::chrono::seconds(4);
  const auto kSync = std::chrono::seconds(5);
  curl_global_init(CURL_GLOBAL_DEFAULT);

  testsupport::TestDatabase db;
  if (!benchsupport::MakeSchema(db)) return 2;
  const auto work = benchsupport::fs::temp_directory_path() / ("zv-bench-dashboard-" + std::to_string(::getpid()));
  benchsupport::fs::create_directories(work);
  auto t0 = Clock::now();
  benchsupport::MakeSchool(db, work, sessions, 0);

  // The running exam: ten questions, the school's first 2,000 students each
  // with a session begun a minute ago.
  examtest::Rows rows(db);
  const auto bank = examtest::Id(db,
                                 "INSERT INTO question_banks (owner_id, subject_id, code, title, slug, "
                                 "complex_scoring_mode, is_active, created_at, updated_at) VALUES (1011, 1010, "
                                 "'LIVE', 'Bank Ujian Berjalan', 'bank-ujian-berjalan', 'strict', true, now(), now()) "
                                 "RETURNING id");
  std::vector<examtest::Question> questions;
  std::vector<std::uint64_t> sequence;
  for (int i = 0; i < 10; ++i) {
    questions.push_back(rows.Add(bank, "multiple_choice", 1,
                                 {{"A", "", true, 0}, {"B", "", false, 0}, {"C", "", false, 0}, {"D", "", false, 0}}));
    sequence.push_back(questions.back().id);
  }
  examtest::ScheduleSpec spec;
  spec.duration_minutes = 600;
  spec.ends_in_minutes = 600;
  const auto schedule = rows.Schedule(spec);
  db.Exec("INSERT INTO schedule_banks (schedule_id, bank_id, sequence) VALUES (" + std::to_string(schedule) + ", " +
          std::to_string(bank) + ", 1)");
  std::vector<std::pair<std::uint64_t, std::uint64_t>> live;  // (session, student)
  for (std::uint64_t student = 1; student <= kStudents; ++student)
    live.emplace_back(rows.Session(schedule, student, sequence, 1), student);
  db.Exec("ANALYZE");
  std::printf("running exam: %d students with a live session; school made in %.0f s\n", kStudents,
              benchsupport::Ms(t0, Clock::now()) / 1000);

  auto env = testsupport::ServerEnv(db.Host(), db.Port(), db.User(), db.name());
  env.erase("HTTP_WORKER_THREADS");  // the server's own defaults
  env.erase("DB_MAX_OPEN_CONNS");
  testsupport::ServerProcess server(env, work.string());
  if (!benchsupport::StartServer(server)) return 2;
  benchsupport::Vacuum(db, "exam_sessions");  // after the start's own migration
  const std::string base = server.base_url();

  // Each student syncs every 5 s, its two bodies in turn (so every sync
  // changes an answer and the flusher has rows to write).
  aibench::Traffic students(base);
  for (int turn = 0; turn < 2; ++turn) {
    for (const auto& [session, student] : live) {
      const auto& q = questions[student % questions.size()];
      const json body = {{"answers", json::array({examtest::Item(q.id, q.options[(student + turn) % 4])})}};
      students.AddSync("/api/student/exam/" + std::to_string(session) + "/sync", testsupport::StudentToken(student),
                       body.dump());
    }
  }
  const auto warmup = std::chrono::seconds(quick ? 5 : 10);
  const auto measure = std::chrono::seconds(seconds);
  aibench::TrafficResult syncs;
  std::thread syncing([&] {
    syncs = students.Run(std::chrono::duration_cast<std::chrono::milliseconds>(warmup + measure), 8, 0, 2 * kSync);
  });
  // The staff open the dashboard during the last poll interval of the
  // warm-up, each at a moment of his own: those first reads, each finding no
  // copy of his figures yet, are reported on their own; the measured minute
  // is the polling after them.
  const auto from = Clock::now() + warmup;
  const auto until = from + measure;
  Latencies lat;
  std::vector<std::thread> threads;
  std::mt19937_64 rng(20261215);
  for (const auto& s : StaffOfTheSchool()) {
    const auto offset = std::chrono::milliseconds(rng() % 4000);
    threads.emplace_back([&, s, offset] {
      const std::string token = testsupport::StaffToken(s.role, s.id);
      CURL* h = curl_easy_init();
      std::vector<double> stats, telemetry;
      double opened = -1;
      int failed = 0;
      std::string body, first;
      auto next = from - kPoll + offset;
      std::this_thread::sleep_until(next);
      while (Clock::now() < until) {
        const bool measured = next >= from;
        const auto read = Get(h, base + "/api/admin/dashboard/stats", token, &body);
        if (measured) {
          stats.push_back(read.first);
        } else {
          opened = read.first;
        }
        if (read.first > 100 && measured) {
          std::lock_guard lock(lat.mu);
          lat.slow.push_back({benchsupport::Ms(from, Clock::now()) / 1000, read.first, s.role});
        }
        failed += read.second ? 0 : 1;
        if (read.second && first.empty()) first = body;
        const auto poll = Get(h, base + "/api/admin/dashboard/telemetry", token, &body);
        if (measured) telemetry.push_back(poll.first);
        failed += poll.second ? 0 : 1;
        next += kPoll;
        std::this_thread::sleep_until(next);
      }
      curl_easy_cleanup(h);
      std::lock_guard lock(lat.mu);
      lat.stats_all.insert(lat.stats_all.end(), stats.begin(), stats.end());
      if (s.role == "guru") lat.stats_teacher.insert(lat.stats_teacher.end(), stats.begin(), stats.end());
      if (opened >= 0) lat.stats_first.push_back(opened);
      lat.telemetry.insert(lat.telemetry.end(), telemetry.begin(), telemetry.end());
      lat.failed += failed;
      if (s.role == "admin") lat.first_stats = first;
    });
  }
  std::this_thread::sleep_until(from);
  const std::string load0 = benchsupport::LoadAverage();
  threads.emplace_back([&] {
    CURL* h = curl_easy_init();
    std::vector<double> ping;
    int failed = 0;
    std::string body;
    while (Clock::now() < until) {
      auto [ms, ok] = Get(h, base + "/api/public/ping", "", &body);
      ping.push_back(ms);
      failed += ok ? 0 : 1;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    curl_easy_cleanup(h);
    std::lock_guard lock(lat.mu);
    lat.ping = std::move(ping);
    lat.failed += failed;
  });

  // The sampler's step, timed here on the same database while the load runs:
  // one sample every 4 s is what the server's sampler does.
  sysadmin::TelemetryCollector::Options topts;
  topts.disk_path = work.string();
  sysadmin::TelemetryCollector collector(db.shared(), topts);
  collector.SampleOnce();  // connections opened, files first read
  std::vector<double> sample_cpu, sample_wall, answer;
  while (Clock::now() + std::chrono::milliseconds(500) < until) {
    const double c0 = ThreadCpuMs();
    const auto w0 = Clock::now();
    collector.SampleOnce();
    sample_wall.push_back(benchsupport::Ms(w0, Clock::now()));
    sample_cpu.push_back(ThreadCpuMs() - c0);
    // The telemetry route's own work: the copy and its JSON text (this
    // collector's history is full, as a long-running server's is).
    const auto a0 = Clock::now();
    const std::string text = sysadmin::ToJson(collector.Current()).dump();
    answer.push_back(benchsupport::Ms(a0, Clock::now()));
    if (text.empty()) answer.back() = 1e9;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  collector.Stop();
  for (auto& t : threads) t.join();
  syncing.join();
  const std::string load1 = benchsupport::LoadAverage();
  server.Stop();

  // ---- report ----
  const double ceiling = Percentile(lat.ping, 0.99);
  bool ok = true;
  auto line = [&](const char* what, const std::vector<double>& v, double target) {
    const double p99 = Percentile(v, 0.99);
    const bool pass = target <= 0 || p99 <= target;
    ok = ok && pass;
    std::printf("%-36s %6zu  p50 %7.2f ms  p95 %7.2f ms  p99 %7.2f ms  = %5.1f x ping p99", what, v.size(),
                Percentile(v, 0.5), Percentile(v, 0.95), p99, ceiling > 0 ? p99 / ceiling : 0.0);
    if (target > 0) std::printf("   target p99 <= %g ms: %s", target, pass ? "ok" : "MISSED");
    std::printf("\n");
  };
  std::printf("\nload average %s at the start of the measured %d s, %s at its end; %u cores\n", load0.c_str(), seconds,
              load1.c_str(), std::thread::hardware_concurrency());
  std::printf("%-36s %6s\n", "", "count");
  line("dashboard read (50 staff)", lat.stats_all, 30);
  line("  of which teachers (40)", lat.stats_teacher, 0);
  line("first read of each, before it (50)", lat.stats_first, 0);
  line("telemetry (HTTP)", lat.telemetry, 0);
  line("telemetry: the route's own work", answer, 1);
  line("ping (the ceiling, same run)", lat.ping, 0);
  line("student sync (2,000 every 5 s)", syncs.sync, 0);
  std::printf("failed: staff and probe %d, student syncs %d\n", lat.failed, syncs.failed_sync);
  std::printf("dashboard reads over 100 ms: %zu", lat.slow.size());
  for (std::size_t i = 0; i < lat.slow.size() && i < 12; ++i)
    std::printf("%s %.1f s: %.0f ms (%s)", i ? "," : "", lat.slow[i].at_s, lat.slow[i].ms, lat.slow[i].role.c_str());
  std::printf("\n");
  ok = ok && lat.failed == 0 && syncs.failed_sync == 0;

  double cpu = 0, wall = 0;
  for (double v : sample_cpu) cpu += v;
  for (double v : sample_wall) wall += v;
  const double n = std::max<double>(1, static_cast<double>(sample_cpu.size()));
  cpu /= n;
  wall /= n;
  const double share = cpu / 4000 * 100, wall_share = wall / 4000 * 100;
  const bool sampler_ok = share <= 0.5;
  ok = ok && sampler_ok;
  std::printf(
      "sampler: %zu samples, %.3f ms processor time each (wall %.3f ms, PostgreSQL's count included) every 4 s = "
      "%.3f %% of one core (wall %.3f %%)   target <= 0.5 %%: %s\n",
      sample_cpu.size(), cpu, wall, share, wall_share, sampler_ok ? "ok" : "MISSED");

  const json stats = json::parse(lat.first_stats, nullptr, false);
  if (stats.is_object() && stats.contains("data")) {
    const json& d = stats["data"];
    std::printf("the administrator's dashboard: %s\n", d.value("stats", json::object()).dump().c_str());
  }
  std::error_code ec;
  benchsupport::fs::remove_all(work, ec);
  curl_global_cleanup();
  std::printf("%s\n", ok ? "all targets met" : "a target was missed");
  return ok ? 0 : 1;
}
