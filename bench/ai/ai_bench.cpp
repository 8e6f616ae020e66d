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
//   assistant  100 staff chatting at once against a slow model while students
//              sync (p99 < 50 ms), memory per open chat stream (<= 64 KB), the
//              histories of 1,000 users (<= 50 MB of the server's memory,
//              beside the bytes of text the histories hold), and a chat turn
//              with an action beside one without (the action's own work,
//              p99 <= 50 ms)
//
// Run: build/bin/bench_ai   (BENCH_QUICK=1 for shorter phases;
//      BENCH_ONLY=assistant for the assistant's phase alone)
// Exit code 1 when a target is missed.

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ai_load.h"
#include "tests/integration/exam_answers_fixture.h"
#include "tests/support/fake_ai.h"
#include "tests/support/live_server.h"
#include "tests/support/sql.h"

namespace {

using namespace std::chrono_literals;
using aibench::Percentile;

struct Fixture {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> sessions;  // (session, student)
  std::vector<std::uint64_t> questions, options;
  std::uint64_t streamer = 1, waiter = 0;  // admins whose selections pick the stream and the blocking model
};

// An active model of the loopback provider; its code picks the fake's behaviour.
std::uint64_t AddModel(testsupport::TestDatabase& db, const std::string& code, const std::string& name) {
  return examtest::Id(db, "INSERT INTO ai_models (provider, code, name, is_active) VALUES ('openai', '" + code +
                              "', '" + name + "', true) RETURNING id");
}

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
  const auto stream_model = AddModel(db, "stream", "S");
  const auto wait_model = AddModel(db, "wait", "W");
  db.Exec("INSERT INTO user_ai_settings (user_id, active_model_ids) VALUES (1, '" + std::to_string(stream_model) +
          "'), (" + std::to_string(f.waiter) + ", '" + std::to_string(wait_model) + "')");
  db.Exec("ANALYZE");
  return f;
}

// Rows for the results measurements: a schedule of `sessions` finished
// sessions over `questions` multiple-choice questions (about 60 % answered
// right), the totals below 75 for the first `failing` sessions, the students
// in ten classes; or, with `essays`, that many essay answers per session.
std::uint64_t SeedResults(testsupport::TestDatabase& db, const std::string& tag, int sessions, int questions,
                          int failing, int essays) {
  examtest::Rows rows(db);
  const auto bank =
      examtest::Id(db,
                   "INSERT INTO question_banks (owner_id, code, title, slug) VALUES ((SELECT min(id) FROM "
                   "users), 'RB" +
                       tag + "', 'Bank " + tag + "', 'rb-" + tag + "') RETURNING id");
  const std::string b = std::to_string(bank);
  db.Exec("INSERT INTO questions (bank_id, type, content, weight, answer_key) SELECT " + b +
          ", 'multiple_choice', 'Soal ' || g, 1, '[]' FROM generate_series(1, " + std::to_string(questions) +
          ") g; INSERT INTO questions (bank_id, type, content, weight, answer_key, explanation) SELECT " + b +
          ", 'essay', 'Jelaskan ' || g, 10, '[]', 'Rubrik' FROM generate_series(1, " + std::to_string(essays) + ") g");
  examtest::ScheduleSpec spec;
  spec.ends_in_minutes = -10;
  auto schedule = rows.Schedule(spec);
  const std::string sch = std::to_string(schedule);
  db.Exec("INSERT INTO schedule_banks (schedule_id, bank_id, sequence) VALUES (" + sch + ", " + b + ", 1)");
  db.Exec("INSERT INTO levels (code, name) VALUES ('LV" + tag + "', 'Tingkat " + tag + "') ON CONFLICT DO NOTHING");
  db.Exec("INSERT INTO groups (level_id, code, name) SELECT (SELECT id FROM levels WHERE code = 'LV" + tag + "'), 'G" +
          tag + "' || g, 'Kelas " + tag + "' || g FROM generate_series(1, 10) g");
  db.Exec("INSERT INTO students (student_id, name, password_hash, password_plain, group_id) SELECT '" + tag +
          "' || g, 'Siswa ' || g, 'x', 'x', (SELECT min(id) FROM groups WHERE code LIKE 'G" + tag +
          "%') + g % 10 FROM generate_series(1, " + std::to_string(sessions) + ") g");
  db.Exec(
      "INSERT INTO exam_sessions (schedule_id, student_id, status, started_at, finished_at, total_score, answers, "
      "question_sequence) SELECT " +
      sch +
      ", s.id, 'finished', now() - interval '2 hours', now() - interval '1 hour', "
      "CASE WHEN row_number() OVER (ORDER BY s.id) <= " +
      std::to_string(failing) +
      " THEN 40 ELSE 85 END, "
      "(SELECT jsonb_object_agg(q.id::text, jsonb_build_object('selected_option_id', null, 'essay_answer', "
      "CASE WHEN q.type = 'essay' THEN 'Jawaban siswa ' || s.id END, 'is_doubtful', false, 'score_obtained', "
      "CASE WHEN q.type = 'essay' THEN 0 WHEN (q.id + s.id) % 5 < 3 THEN 1 ELSE 0 END)) FROM questions q "
      "WHERE q.bank_id = " +
      b + "), (SELECT jsonb_agg(q.id ORDER BY q.id) FROM questions q WHERE q.bank_id = " + b +
      ") FROM students s WHERE s.student_id LIKE '" + tag + "%'");
  db.Exec("ANALYZE");
  return schedule;
}

double Millis(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main() {
  const bool quick = std::getenv("BENCH_QUICK") != nullptr;
  const char* only = std::getenv("BENCH_ONLY");
  const bool all = only == nullptr || std::string(only) != "assistant";
  const auto window = quick ? 4s : 8s;
  const int rounds = quick ? 2 : 3;
  curl_global_init(CURL_GLOBAL_DEFAULT);

  // The fake: "stream" answers in chunks at the pace set for the phase,
  // "wait" answers a blocking call after a long wait, "grade" grades an
  // essay in 200 ms, "report" writes a diagnostic at once.
  std::atomic<int> chunks{30}, every{1000}, blocking{30000};
  testsupport::FakeAiProvider fake([&](const testsupport::FakeAiRequest& r) {
    testsupport::FakeAiReply reply;
    if (r.model == "wait") {
      reply.delay_ms = blocking;
      reply.content = "selesai";
    } else if (r.model == "grade") {
      reply.delay_ms = 200;
      reply.content = R"({"score": 7, "reason": "Cukup", "matched_points": ["a"], "missed_points": ["b"]})";
    } else if (r.model == "chat-slow") {
      reply.delay_ms = 1000;
      reply.chunks.assign(30, "Baik, saya bantu. ");
    } else if (r.model == "chat-fast") {
      reply.content =
          std::string(1500, 'a') + (r.user.find("aksi") != std::string::npos
                                        ? "\n```json:action\n{\"action\": \"extend_time\", "
                                          "\"parameters\": {\"student_id\": \"Siswa 7\", \"minutes\": 1}}\n```"
                                        : "");
    } else if (r.model == "report") {
      reply.content = R"({"executive_summary": "Ringkasan", "weak_topics": ["Soal 1"]})";
    } else {
      reply.delay_ms = every;
      reply.chunks.assign(static_cast<std::size_t>(chunks.load()), "t={{t}};");
    }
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

  // Isolation, in rounds so the machine's own drift falls on both sides:
  // students and staff without AI traffic, then beside 200 slow streams and
  // 100 calls waiting on a slow provider; memory from the first round.
  const std::string gen_body = R"({"topic":"Tata surya","question_count":1})";
  const std::string admin = testsupport::StaffToken("admin", 1);
  traffic.Run(3s);  // warm-up
  aibench::TrafficResult calm, busy;
  long rest_kb = 0, open_kb = 0;
  double per_stream_kb = 0;
  int in_flight = 0;
  std::vector<double> relay, ceiling;
  aibench::TrafficResult during;
  double batch_s = 0;
  std::vector<std::string> batch_body;
  std::string graded;
  testsupport::HttpResponse first;
  std::vector<double> diag_ms, remedial_ms;
  if (all) {
    chunks = 40;
    every = 1000;
    for (int round = 0; round < rounds; ++round) {
      auto c = traffic.Run(window);
      calm.sync.insert(calm.sync.end(), c.sync.begin(), c.sync.end());
      calm.list.insert(calm.list.end(), c.list.begin(), c.list.end());
      calm.failed_sync += c.failed_sync;
      calm.failed_list += c.failed_list;
      if (round == 0) rest_kb = aibench::RssKb(server.pid());
      aibench::Streams slow(base, "/api/admin/ai/generate", admin, gen_body, 200);
      slow.Start();
      slow.WaitOpen(200, 20s);
      if (round == 0) {
        std::this_thread::sleep_for(2s);
        open_kb = aibench::RssKb(server.pid());
      }
      aibench::Waiters waiters(base, "/api/admin/banks/questions/generate-explanation",
                               testsupport::StaffToken("admin", fx.waiter), R"({"question":"Jelaskan gravitasi"})",
                               100);
      waiters.Start();
      std::this_thread::sleep_for(1s);
      in_flight = std::min(in_flight == 0 ? 1000 : in_flight, fake.active());
      auto b = traffic.Run(window);
      busy.sync.insert(busy.sync.end(), b.sync.begin(), b.sync.end());
      busy.list.insert(busy.list.end(), b.list.begin(), b.list.end());
      busy.failed_sync += b.failed_sync;
      busy.failed_list += b.failed_list;
      slow.Stop();
      waiters.Stop();
      std::this_thread::sleep_for(1s);
    }
    per_stream_kb = static_cast<double>(open_kb - rest_kb) / 200.0;

    // Relay overhead: 200 streams, a stamped chunk every 100 ms, read through
    // the server; and the same streams read straight from the fake (the
    // machine's own delay, the ceiling of this measurement), in turns.
    chunks = 30;
    every = 100;
    for (int round = 0; round < 2; ++round) {
      aibench::Streams direct(fake.base_url(), "/v1/chat/completions", "sk-bench",
                              R"({"model":"stream","stream":true,"messages":[]})", 200);
      direct.Start();
      direct.WaitDone(60s);
      auto d = direct.Delays();
      ceiling.insert(ceiling.end(), d.begin(), d.end());
      aibench::Streams fast(base, "/api/admin/ai/generate", admin, gen_body, 200);
      fast.Start();
      fast.WaitDone(60s);
      auto f = fast.Delays();
      relay.insert(relay.end(), f.begin(), f.end());
    }

    // Results: a batch of 600 essays graded at 200 ms each while students sync.
    const auto grader = AddModel(db, "grade", "G");
    const auto reporter = AddModel(db, "report", "R");
    const auto essays = SeedResults(db, "E", 200, 0, 0, 3);
    db.Exec("UPDATE user_ai_settings SET active_model_ids = '" + std::to_string(grader) + "' WHERE user_id = 1");
    aibench::Posts batch(base, "/api/admin/analytics/grading/" + std::to_string(essays) + "/ai-batch", admin, "{}", 1);
    const auto batch_start = std::chrono::steady_clock::now();
    batch.Start();
    during = traffic.Run(quick ? 10s : 30s);
    batch.WaitDone(300s);
    batch_s = Millis(std::chrono::steady_clock::now() - batch_start) / 1000.0;
    batch_body = batch.Bodies();
    graded =
        testsupport::One(db, "SELECT count(*) FROM exam_sessions s, jsonb_each(s.answers) e WHERE s.schedule_id = " +
                                 std::to_string(essays) + " AND e.value->>'graded_by' = 'ai'");

    // The diagnostic's own database work (a cached report: no model asked) on
    // 1,000 sessions x 40 questions, and the remedial exam for 300 failing students.
    const auto big = SeedResults(db, "D", 1000, 40, 300, 0);
    db.Exec("UPDATE user_ai_settings SET active_model_ids = '" + std::to_string(reporter) + "' WHERE user_id = 1");
    testsupport::HttpClient client(base);
    client.SetToken(admin);
    const std::string diag = "/api/admin/ai/schedules/" + std::to_string(big) + "/diagnostic";
    first = client.Get(diag);
    for (int i = 0; i < 5; ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      const auto res = client.Get(diag);
      diag_ms.push_back(Millis(std::chrono::steady_clock::now() - t0));
      if (res.status != 200) diag_ms.back() = 1e9;
    }
    const nlohmann::json remedial_body = {
        {"start_datetime", "2031-05-01T08:00"},
        {"end_datetime", "2031-05-01T10:00"},
        {"questions", nlohmann::json::parse(R"([{"content":"<p>Soal remedial</p>","type":"multiple_choice","weight":1,
         "options":[{"option_text":"A","is_correct":true},{"option_text":"B"},{"option_text":"C"},{"option_text":"D"}]},
         {"content":"Jelaskan","type":"essay","weight":2}])")}};
    for (int i = 0; i < 3; ++i) {
      const auto source = SeedResults(db, "R" + std::to_string(i), 300, 5, 300, 0);
      const auto t0 = std::chrono::steady_clock::now();
      const auto res =
          client.Post("/api/admin/ai/schedules/" + std::to_string(source) + "/create-remedial-exam", remedial_body);
      remedial_ms.push_back(res.status == 201 ? Millis(std::chrono::steady_clock::now() - t0) : 1e9);
    }
  }  // all phases
  if (!all) calm = traffic.Run(window);

  // The assistant: 100 staff chatting at once with a slow model (a chunk a
  // second) while students sync; memory per open chat stream; then the
  // histories of 1,000 users; then turns with and without an action.
  const auto chat_slow = AddModel(db, "chat-slow", "C");
  const auto chat_fast = AddModel(db, "chat-fast", "F");
  std::vector<std::uint64_t> staff;
  db.Exec(
      "INSERT INTO users (name, email, password_hash, role) SELECT 'Guru ' || g, 'g' || g || '@b.c', 'x', 'admin' "
      "FROM generate_series(1, 1000) g");
  for (const auto& r : testsupport::Query(db, "SELECT id FROM users WHERE email LIKE 'g%@b.c' ORDER BY id"))
    staff.push_back(r[0].as<std::uint64_t>());
  db.Exec("INSERT INTO user_ai_settings (user_id, active_model_ids) SELECT id, '" + std::to_string(chat_slow) +
          "' FROM users WHERE email LIKE 'g%@b.c' ON CONFLICT (user_id) DO UPDATE SET active_model_ids = "
          "EXCLUDED.active_model_ids");
  std::vector<std::unique_ptr<aibench::Posts>> chats;
  const std::string chat_body =
      R"({"message":"Bagaimana cara menambah waktu ujian?","context":{"path":"/admin/monitoring"}})";
  auto open_chats = [&](int n) {
    for (int i = 0; i < n; ++i) {
      chats.push_back(std::make_unique<aibench::Posts>(base, "/api/admin/ai/copilot/chat",
                                                       testsupport::StaffToken("admin", staff[i]), chat_body, 1));
      chats.back()->Start();
    }
    for (auto& c : chats) c->WaitOpen(1, 20s);
    std::this_thread::sleep_for(2s);
  };
  // A few chats first set up what the server sets up once (threads, the
  // model's connections), so the measured 100 count the streams alone; only
  // a few, so that the memory they leave free does not hide the 100's.
  open_chats(10);
  for (auto& c : chats) c->Stop();
  chats.clear();
  std::this_thread::sleep_for(1s);
  const long chat_rest_kb = aibench::RssKb(server.pid());
  open_chats(100);
  const long chat_open_kb = aibench::RssKb(server.pid());
  auto chatting = traffic.Run(window);
  for (auto& c : chats) c->Stop();
  chats.clear();
  const double per_chat_kb = static_cast<double>(chat_open_kb - chat_rest_kb) / 100.0;

  // Histories: each of 1,000 users holds a full conversation (13 entries of
  // long messages and answers, the bound in bytes reached).
  db.Exec("UPDATE user_ai_settings SET active_model_ids = '" + std::to_string(chat_fast) +
          "' WHERE user_id IN (SELECT id FROM users WHERE email LIKE 'g%@b.c')");
  const long hist_rest_kb = aibench::RssKb(server.pid());
  {
    const std::string long_message = std::string(3000, 'm');
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 8; ++w)
      workers.emplace_back([&] {
        for (std::size_t i; (i = next++) < staff.size();) {
          testsupport::HttpClient c(base);
          c.SetToken(testsupport::StaffToken("admin", staff[i]));
          for (int k = 0; k < 7; ++k) c.Post("/api/admin/ai/copilot/chat", {{"message", long_message}});
        }
      });
    for (auto& t : workers) t.join();
  }
  const long hist_kb = aibench::RssKb(server.pid()) - hist_rest_kb;
  // What the histories themselves hold: the texts and ids of every entry, as
  // the history route lists them (the floor of the figure above).
  double stored_bytes = 0;
  std::size_t entries = 0;
  for (const auto id : staff) {
    testsupport::HttpClient c(base);
    c.SetToken(testsupport::StaffToken("admin", id));
    auto r = c.Get("/api/admin/ai/copilot/history");
    if (r.status != 200) {
      ok = false;
      continue;
    }
    const auto body = r.Json();
    for (const auto& m : body["data"]["messages"]) {
      stored_bytes += static_cast<double>(m["content"].get<std::string>().size() + m["id"].get<std::string>().size());
      ++entries;
    }
  }
  const double stored_mb = stored_bytes / (1024.0 * 1024.0);

  // Turns with an action (extra time for one student's running session)
  // beside turns without one, one at a time: the difference is the action.
  std::vector<double> plain_ms, action_ms;
  {
    testsupport::HttpClient c(base);
    c.SetToken(admin);
    db.Exec("UPDATE user_ai_settings SET active_model_ids = '" + std::to_string(chat_fast) + "' WHERE user_id = 1");
    for (int i = 0; i < 60; ++i) {
      for (bool act : {false, true}) {
        const auto t0 = std::chrono::steady_clock::now();
        auto r = c.Post("/api/admin/ai/copilot/chat", {{"message", act ? "tolong aksi" : "tolong jelaskan"}});
        const double ms = Millis(std::chrono::steady_clock::now() - t0);
        if (r.status != 200 || (act && r.body.find("action_result") == std::string::npos)) ok = false;
        (act ? action_ms : plain_ms).push_back(ms);
      }
    }
  }

  std::printf("AI benchmark: %d students syncing once a second, staff reading the students list\n\n", kStudents);
  std::printf("%-55s %9s %9s  %s\n", "", "p50 ms", "p99 ms", "target");
  std::printf("%-55s %9.2f %9.2f\n", "student sync, no AI traffic", Percentile(calm.sync, 0.5),
              Percentile(calm.sync, 0.99));
  if (all) {
    std::printf("%-55s %9.2f %9.2f  p99 < 50 ms: %s\n", "student sync, 200 streams + 100 waiting calls",
                Percentile(busy.sync, 0.5), Percentile(busy.sync, 0.99),
                verdict(!busy.sync.empty() && Percentile(busy.sync, 0.99) < 50));
    const double list_ratio = Percentile(busy.list, 0.99) / std::max(0.001, Percentile(calm.list, 0.99));
    std::printf("%-55s %9.2f %9.2f\n", "staff list, no AI traffic", Percentile(calm.list, 0.5),
                Percentile(calm.list, 0.99));
    std::printf("%-55s %9.2f %9.2f  p99 <= 1.2 x no AI: %.2f x %s\n", "staff list, 200 streams + 100 waiting calls",
                Percentile(busy.list, 0.5), Percentile(busy.list, 0.99), list_ratio, verdict(list_ratio <= 1.2));
    std::printf("%-55s %9.2f %9.2f\n", "ceiling: fake sends -> client reads, no server", Percentile(ceiling, 0.5),
                Percentile(ceiling, 0.99));
    const double added = Percentile(relay, 0.99) - Percentile(ceiling, 0.99);
    std::printf("%-55s %9.2f %9.2f  p99 added <= 5 ms: %.2f ms %s\n", "relay: fake sends -> server -> client reads",
                Percentile(relay, 0.5), Percentile(relay, 0.99), added, verdict(relay.size() > 1000 && added <= 5));
    std::printf("%-55s %9.2f %9.2f  p99 < 50 ms: %s\n", "student sync during the 600-essay batch",
                Percentile(during.sync, 0.5), Percentile(during.sync, 0.99),
                verdict(!during.sync.empty() && Percentile(during.sync, 0.99) < 50));
  }
  std::printf("%-55s %9.2f %9.2f  p99 < 50 ms: %s (%.2f x no AI)\n", "student sync beside 100 staff chatting",
              Percentile(chatting.sync, 0.5), Percentile(chatting.sync, 0.99),
              verdict(!chatting.sync.empty() && Percentile(chatting.sync, 0.99) < 50),
              Percentile(chatting.sync, 0.99) / std::max(0.001, Percentile(calm.sync, 0.99)));
  std::printf("%-55s %9.2f %9.2f\n", "chat turn, no action (fake answers at once)", Percentile(plain_ms, 0.5),
              Percentile(plain_ms, 0.99));
  const double action_p99 = Percentile(action_ms, 0.99) - Percentile(plain_ms, 0.99);
  std::printf("%-55s %9.2f %9.2f  action's own p99 <= 50 ms: %.2f ms %s\n", "chat turn with extend_time",
              Percentile(action_ms, 0.5), Percentile(action_ms, 0.99), action_p99, verdict(action_p99 <= 50));
  const double hist_mb = static_cast<double>(hist_kb) / 1024.0;
  std::printf("\nassistant memory: %.1f KB per open chat stream (<= 64 KB: %.2f x, %s)\n", per_chat_kb,
              per_chat_kb / 64.0, verdict(per_chat_kb <= 64));
  std::printf(
      "histories of 1,000 users: server memory grew %.1f MB (<= 50 MB: %.2f x, %s); the histories hold %.1f MB "
      "of text in %zu entries (%.2f x of it)\n",
      hist_mb, hist_mb / 50.0, verdict(hist_kb <= 50 * 1024), stored_mb, entries, hist_mb / std::max(0.001, stored_mb));
  if (!all) {
    curl_global_cleanup();
    return ok ? 0 : 1;
  }
  std::printf("\nai-batch of 600 essays at 200 ms each: %.1f s, %s graded (<= 1.1 x 40 s = 44 s: %s)\n", batch_s,
              graded.c_str(), verdict(batch_s <= 44 && graded == "600" && batch_body.size() == 1));
  std::printf(
      "diagnostic of 1,000 sessions x 40 questions, database work (cached report): p50 %.1f ms, max %.1f ms "
      "(<= 300 ms: %s; first answer %ld)\n",
      Percentile(diag_ms, 0.5), Percentile(diag_ms, 1.0),
      verdict(first.status == 200 && Percentile(diag_ms, 1.0) <= 300), first.status);
  std::printf("remedial exam for 300 failing students: %.1f / %.1f / %.1f ms (<= 200 ms: %s)\n", remedial_ms[0],
              remedial_ms[1], remedial_ms[2], verdict(Percentile(remedial_ms, 1.0) <= 200));
  std::printf("\nrequests: sync %zu / %zu (failed %d / %d), list %zu / %zu (failed %d / %d)\n", calm.sync.size(),
              busy.sync.size(), calm.failed_sync, busy.failed_sync, calm.list.size(), busy.list.size(),
              calm.failed_list, busy.failed_list);
  std::printf("provider requests in flight during the busy runs: at least %d (200 streams + 100 waiting calls)\n",
              in_flight);
  std::printf("streams relayed: %zu chunks (ceiling %zu)\n", relay.size(), ceiling.size());
  std::printf("server memory: %ld KB at rest, %ld KB with 200 open streams: %.1f KB a stream (<= 64 KB: %s)\n", rest_kb,
              open_kb, per_stream_kb, verdict(per_stream_kb <= 64));
  ok = ok && busy.failed_sync == 0 && calm.failed_sync == 0 && in_flight >= 290;
  curl_global_cleanup();
  return ok ? 0 : 1;
}
