// The AI layer under load, against the real server, a real PostgreSQL
// (PGHOST/PGPORT/PGUSER as for the integration tests) and the fake provider
// (in this process, so its send times and the client's receive times are
// read from one clock).
//
//   relay      200 streams at once, a chunk every 100 ms each: the time from
//              the fake sending a chunk to the client reading it, p99 <= 5 ms
//   isolation  students sync and staff read a list, first without AI traffic,
//              then beside 200 slow streams (30 s each) and 100 blocking calls
//              on a slow provider: sync p99 < 50 ms, list p99 <= 1.2 x the run
//              without AI
//   memory     the server's resident memory with 200 open streams over its
//              memory without them, per stream: <= 64 KB
//
// Run: build/bin/bench_ai   (BENCH_QUICK=1 for shorter phases)
// Exit code 1 when a target is missed.

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ai_load.h"
#include "tests/integration/exam_answers_fixture.h"
#include "tests/support/fake_ai.h"
#include "tests/support/live_server.h"

namespace {

using namespace std::chrono_literals;
using aibench::Percentile;

struct Fixture {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> sessions;  // (session, student)
  std::vector<std::uint64_t> questions, options;
  std::uint64_t streamer = 1, waiter = 0;  // admins whose selections pick the stream and the blocking model
};

Fixture Seed(testsupport::TestDatabase& db, int students) {
  Fixture f;
  examtest::Rows rows(db);
  auto bank = rows.Bank();
  for (int i = 0; i < 10; ++i) {
    auto q = rows.Add(bank, "multiple_choice", 1, {{"A", "", true}, {"B"}, {"C"}, {"D"}});
    f.questions.push_back(q.id);
    f.options.push_back(q.options[1]);
  }
  examtest::ScheduleSpec spec;
  spec.ends_in_minutes = 600;
  auto schedule = rows.Schedule(spec);
  db.Exec("INSERT INTO schedule_banks (schedule_id, bank_id, sequence) VALUES (" + std::to_string(schedule) + ", " +
          std::to_string(bank) + ", 1)");
  for (int i = 0; i < students; ++i) {
    auto student = rows.Student("Siswa " + std::to_string(i));
    f.sessions.emplace_back(rows.Session(schedule, student, f.questions, 1), student);
  }
  f.waiter = examtest::Id(
      db,
      "INSERT INTO users (name, email, password_hash, role) VALUES ('Admin 2', 'a2@b.c', 'x', 'admin') RETURNING id");
  db.Exec("INSERT INTO user_api_keys (user_id, provider, api_key) VALUES (1, 'openai', 'sk-bench')");
  const auto stream_model =
      examtest::Id(db,
                   "INSERT INTO ai_models (provider, code, name, is_active) VALUES ('openai', 'stream', 'S', true) "
                   "RETURNING id");
  const auto wait_model =
      examtest::Id(db,
                   "INSERT INTO ai_models (provider, code, name, is_active) VALUES ('openai', 'wait', 'W', true) "
                   "RETURNING id");
  db.Exec("INSERT INTO user_ai_settings (user_id, active_model_ids) VALUES (1, '" + std::to_string(stream_model) +
          "'), (" + std::to_string(f.waiter) + ", '" + std::to_string(wait_model) + "')");
  db.Exec("ANALYZE");
  return f;
}

struct Pace {
  int chunks = 0;
  int every_ms = 0;
  int blocking_ms = 0;
};

}  // namespace

int main() {
  const bool quick = std::getenv("BENCH_QUICK") != nullptr;
  const auto phase = quick ? 6s : 15s;
  curl_global_init(CURL_GLOBAL_DEFAULT);

  // The fake: "stream" answers in chunks at the pace set for the phase,
  // "wait" answers a blocking call after a long wait.
  std::atomic<int> chunks{30}, every{1000}, blocking{30000};
  testsupport::FakeAiProvider fake([&](const testsupport::FakeAiRequest& r) {
    testsupport::FakeAiReply reply;
    if (r.model == "wait") {
      reply.delay_ms = blocking;
      reply.content = "selesai";
      return reply;
    }
    reply.delay_ms = every;
    reply.chunks.assign(static_cast<std::size_t>(chunks.load()), "t={{t}};");
    return reply;
  });

  testsupport::TestDatabase db;
  auto env = testsupport::ServerEnv(db.Host(), db.Port(), db.User(), db.name());
  for (auto& [k, v] : fake.Env()) env[k] = v;
  testsupport::ServerProcess server(env);
  if (!server.Start()) {
    std::fprintf(stderr, "server did not start:\n%s\n%s\n", server.Stdout().c_str(), server.Stderr().c_str());
    return 2;
  }
  const int kStudents = 200;
  Fixture fx = Seed(db, kStudents);
  const std::string base = server.base_url();

  aibench::Traffic traffic(base);
  for (const auto& [session, student] : fx.sessions) {
    nlohmann::json body = {{"answers", nlohmann::json::array({examtest::Item(fx.questions[0], fx.options[0])})}};
    traffic.AddSync("/api/student/exam/" + std::to_string(session) + "/sync", testsupport::StudentToken(student),
                    body.dump());
  }
  traffic.SetList("/api/admin/master/students?page=1&per_page=15", testsupport::StaffToken("admin", 1));

  bool ok = true;
  auto verdict = [&](bool pass) {
    ok = ok && pass;
    return pass ? "ok" : "MISSED";
  };

  // Warm-up, then the run without AI traffic.
  traffic.Run(3s);
  const auto calm = traffic.Run(phase);

  // Memory: the server at rest, then with 200 slow streams open.
  const std::string gen_body = R"({"topic":"Tata surya","question_count":1})";
  const std::string admin = testsupport::StaffToken("admin", 1);
  std::this_thread::sleep_for(1s);
  const long rest_kb = aibench::RssKb(server.pid());
  chunks = 40;
  every = 1000;
  aibench::Streams slow(base, "/api/admin/ai/generate", admin, gen_body, 200);
  slow.Start();
  slow.WaitOpen(200, 20s);
  std::this_thread::sleep_for(3s);
  const long open_kb = aibench::RssKb(server.pid());
  const double per_stream_kb = static_cast<double>(open_kb - rest_kb) / 200.0;

  // Isolation: the slow streams plus 100 blocking calls that wait on the provider.
  aibench::Waiters waiters(base, "/api/admin/banks/questions/generate-explanation",
                           testsupport::StaffToken("admin", fx.waiter), R"({"question":"Jelaskan gravitasi"})", 100);
  waiters.Start();
  std::this_thread::sleep_for(2s);
  const int in_flight = fake.active();
  const auto busy = traffic.Run(phase);
  slow.Stop();
  waiters.Stop();

  // Relay overhead: 200 streams, a stamped chunk every 100 ms, read through
  // the server; and the same 200 streams read straight from the fake, in the
  // same minute: the machine's own delay, the ceiling of this measurement.
  chunks = quick ? 30 : 60;
  every = 100;
  aibench::Streams direct(fake.base_url(), "/v1/chat/completions", "sk-bench",
                          R"({"model":"stream","stream":true,"messages":[]})", 200);
  direct.Start();
  direct.WaitDone(60s);
  const auto ceiling = direct.Delays();
  aibench::Streams fast(base, "/api/admin/ai/generate", admin, gen_body, 200);
  fast.Start();
  fast.WaitDone(60s);
  auto relay = fast.Delays();

  std::printf("AI benchmark: %d students syncing, staff reading the students list\n\n", kStudents);
  std::printf("%-52s %10s %10s  %s\n", "", "p50 ms", "p99 ms", "target");
  std::printf("%-52s %10.2f %10.2f\n", "student sync, no AI traffic", Percentile(calm.sync, 0.5),
              Percentile(calm.sync, 0.99));
  std::printf("%-52s %10.2f %10.2f  p99 < 50 ms: %s\n", "student sync, 200 streams + 100 waiting calls",
              Percentile(busy.sync, 0.5), Percentile(busy.sync, 0.99),
              verdict(!busy.sync.empty() && Percentile(busy.sync, 0.99) < 50));
  const double list_ratio = Percentile(busy.list, 0.99) / std::max(0.001, Percentile(calm.list, 0.99));
  std::printf("%-52s %10.2f %10.2f\n", "staff list, no AI traffic", Percentile(calm.list, 0.5),
              Percentile(calm.list, 0.99));
  std::printf("%-52s %10.2f %10.2f  p99 <= 1.2 x no AI: %.2f x %s\n", "staff list, 200 streams + 100 waiting calls",
              Percentile(busy.list, 0.5), Percentile(busy.list, 0.99), list_ratio, verdict(list_ratio <= 1.2));
  std::printf("%-52s %10.2f %10.2f\n", "ceiling: fake sends -> client reads, no server", Percentile(ceiling, 0.5),
              Percentile(ceiling, 0.99));
  const double added = Percentile(relay, 0.99) - Percentile(ceiling, 0.99);
  std::printf("%-52s %10.2f %10.2f  p99 added by the server <= 5 ms: %.2f ms %s\n",
              "relay: fake sends -> server -> client reads", Percentile(relay, 0.5), Percentile(relay, 0.99), added,
              verdict(relay.size() > 1000 && added <= 5));
  std::printf("\nrequests: sync %zu / %zu (failed %d / %d), list %zu / %zu (failed %d / %d)\n", calm.sync.size(),
              busy.sync.size(), calm.failed_sync, busy.failed_sync, calm.list.size(), busy.list.size(),
              calm.failed_list, busy.failed_list);
  std::printf("provider requests in flight during the busy run: %d (200 streams + 100 waiting calls)\n", in_flight);
  std::printf("streams relayed: %zu chunks; opened %d / 200 slow, %d / 200 fast\n", relay.size(), slow.Opened(),
              fast.Opened());
  std::printf("server memory: %ld KB at rest, %ld KB with 200 open streams: %.1f KB a stream (<= 64 KB: %s)\n", rest_kb,
              open_kb, per_stream_kb, verdict(per_stream_kb <= 64));
  ok = ok && busy.failed_sync == 0 && calm.failed_sync == 0 && in_flight >= 290;
  curl_global_cleanup();
  return ok ? 0 : 1;
}
