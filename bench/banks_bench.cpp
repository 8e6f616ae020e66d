// Bank reads under load, against the real server on a real PostgreSQL
// (PGHOST/PGPORT/PGUSER as for the integration tests).
//
// Data: 1,000 banks; one of them holds 500 questions x 5 options and 20
// passages, another 10 questions x 5 options. Eight clients call each route
// together; the latencies of every request are gathered and p50/p95 printed
// beside the targets:
//   GET /api/admin/banks/:id            p95 <= 100 ms
//   GET /api/admin/banks/:id/questions  p95 <= 100 ms
//   GET /api/admin/banks/paginated      p95 <= 50 ms
// Statements per request are counted in PostgreSQL's statement log for the big
// and the small bank: they must not grow with the number of questions.
//
// Run: build/bin/bench_banks [requests per client, default 40]
// Exit code 1 when a target is missed.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <pqxx/pqxx>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/live_server.h"
#include "tests/support/pg.h"
#include "tests/support/server.h"

namespace {

// Runs three bank read routes under concurrent clients, checks latency percentiles, and checks
// that statements per request do not rise with bank size. Seed fills the database after the server
// has started. Measure runs kClients threads, each with its own HttpClient, and merges their times
// into one sorted list. StatementsPerRequest brackets ten requests between two marker queries and
// counts the statement lines logged between them. kClients is the only shared mutable value; main
// sets it from BENCH_CLIENTS before any thread starts.
int kClients = 8;

// Times are in ms over every request of one Measure call; failures counts non-200 replies, whose
// times are still part of the percentiles.
struct Result {
  double p50 = 0, p95 = 0, max = 0;
  int failures = 0;
};

Result Measure(const std::string& base, const std::string& token, const std::string& path, int per_client) {
  // Each thread writes only its own slot, so no lock is needed; the slots are read only after
  // every join.
  std::vector<std::vector<double>> times(kClients);
  std::vector<int> failures(kClients, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kClients; ++t) {
    // t is copied so each thread keeps its own index. The rest is captured by reference, which
    // holds because all threads are joined before Measure returns.
    threads.emplace_back([&, t] {
      testsupport::HttpClient client(base);
      client.SetToken(token);
      for (int i = 0; i < per_client; ++i) {
        const auto start = std::chrono::steady_clock::now();
        auto res = client.Get(path);
        const auto end = std::chrono::steady_clock::now();
        if (res.status != 200) ++failures[t];
        times[t].push_back(std::chrono::duration<double, std::milli>(end - start).count());
      }
    });
  }
  for (auto& th : threads) th.join();
  std::vector<double> all;
  Result r;
  for (int t = 0; t < kClients; ++t) {
    all.insert(all.end(), times[t].begin(), times[t].end());
    r.failures += failures[t];
  }
  std::sort(all.begin(), all.end());
  // Nearest rank, no interpolation: index floor(q x size), clamped to the last. For 8 x 40 = 320
  // samples, p95 is index 304, the 305th smallest. The list is never empty, because kClients and
  // per_client are at least 1 and the warm-up uses 2.
  auto at = [&](double q) { return all[std::min(all.size() - 1, static_cast<std::size_t>(q * all.size()))]; };
  r.p50 = at(0.50);
  r.p95 = at(0.95);
  r.max = all.back();
  return r;
}

// Statements per request: the database logs every statement it runs
// (log_statement = all for this database); the lines between two markers are
// counted. Needs the cluster's log file: $PG_LOG, or server.log in $PGHOST
// (as scripts/lib/pg.sh starts clusters). Returns -1 when there is none.
std::string LogPath() {
  // PG_LOG takes precedence over PGHOST. The empty result makes the ifstream in
  // StatementsPerRequest fail, which yields -1.
  if (const char* p = std::getenv("PG_LOG")) return p;
  if (const char* h = std::getenv("PGHOST")) return std::string(h) + "/server.log";
  return "";
}

double StatementsPerRequest(testsupport::TestDatabase& db, const std::string& base, const std::string& token,
                            const std::string& path) {
  constexpr int kRequests = 10;
  const std::string log = LogPath();
  std::ifstream probe(log);
  if (!probe) return -1;
  // The counter gives every call its own markers. Without it, a later call would stop at an
  // earlier call's end line, since the log is read from its start each time.
  static int marker = 0;
  const std::string begin = "zv-bench-begin-" + std::to_string(++marker);
  const std::string end = "zv-bench-end-" + std::to_string(marker);
  // The marker is run through the database's own connection, so it appears in the log as a
  // statement holding that text.
  auto mark = [&](const std::string& m) { db.Exec("SELECT '" + m + "'"); };
  mark(begin);
  testsupport::HttpClient client(base);
  client.SetToken(token);
  for (int i = 0; i < kRequests; ++i) client.Get(path);
  mark(end);
  // The wait gives the end marker's line time to reach the file. If it has not, the loop reads to
  // end of file and counts everything after the begin marker.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::ifstream in(log);
  std::string line;
  bool inside = false;
  long count = 0;
  while (std::getline(in, line)) {
    // The begin line itself is skipped and the end line stops the scan, so neither marker is
    // counted.
    if (line.find(begin) != std::string::npos) {
      inside = true;
      continue;
    }
    if (line.find(end) != std::string::npos) break;
    // Both extended-protocol "execute" lines and simple-protocol "statement:" lines are counted.
    // For example, 30 lines over 10 requests gives 3.0.
    if (inside &&
        (line.find("LOG:  execute") != std::string::npos || line.find("LOG:  statement:") != std::string::npos)) {
      ++count;
    }
  }
  return static_cast<double>(count) / kRequests;
}

// One Exec carries several statements. Banks are spread over 50 users and 20 subjects through
// min(id) offsets, and created_at falls one minute apart per bank, so every bank has a distinct
// creation time. Only B1 gets the 20 passages.
void Seed(testsupport::TestDatabase& db) {
  db.Exec(
      "INSERT INTO users (name, email, password_hash, role) "
      "SELECT 'Guru ' || g, 'guru' || g || '@sekolah.id', 'x', 'guru' FROM generate_series(1, 50) g;"
      "INSERT INTO subjects (code, name) SELECT 'S' || s, 'Mapel ' || s FROM generate_series(1, 20) s;"
      "INSERT INTO question_banks (owner_id, subject_id, code, title, slug, created_at, updated_at) "
      "SELECT (SELECT min(id) FROM users) + (b % 50), (SELECT min(id) FROM subjects) + (b % 20), 'B' || b, "
      "'Bank ' || b, 'bank-' || b, now() - b * interval '1 minute', now() FROM generate_series(1, 1000) b;"
      "INSERT INTO cbt_bank_accesses (bank_id, user_id) SELECT id, (SELECT min(id) FROM users) + (id % 7) "
      "FROM question_banks;"
      "INSERT INTO question_passages (bank_id, title, content) SELECT (SELECT id FROM question_banks WHERE code = "
      "'B1'), 'Wacana ' || p, repeat('<p>Teks bacaan yang cukup panjang.</p>', 20) FROM generate_series(1, 20) p;");
  for (const auto& [code, n] : {std::pair<const char*, int>{"B1", 500}, {"B2", 10}}) {
    const std::string bank = "(SELECT id FROM question_banks WHERE code = '" + std::string(code) + "')";
    db.Exec(
        "INSERT INTO questions (bank_id, passage_id, type, content, weight, explanation, answer_key, "
        "difficulty_level, created_at, updated_at) SELECT " +
        bank +
        ", CASE WHEN q % 5 = 0 THEN (SELECT min(id) FROM question_passages) + (q % 20) END, "
        "'multiple_choice', '<p>Soal nomor ' || q || ' dengan \\(x^2\\) dan teks yang lumayan panjang.</p>', 1, "
        "'<p>Pembahasan</p>', '[]', 'sedang', now(), now() FROM generate_series(1, " +
        std::to_string(n) +
        ") q;"
        "INSERT INTO question_options (question_id, option_text, is_correct, score, created_at, updated_at) "
        "SELECT q.id, '<p>Pilihan ' || o || '</p>', o = 1, 0, now(), now() FROM questions q, "
        "generate_series(1, 5) o WHERE q.bank_id = " +
        bank + " ORDER BY q.id, o;");
  }
  // The inserts above leave total_questions unset, so it is recomputed from the rows before
  // ANALYZE.
  db.Exec(
      "UPDATE question_banks b SET total_questions = (SELECT count(*) FROM questions q WHERE q.bank_id = b.id);"
      "ANALYZE;");
}

}  // namespace

int main(int argc, char** argv) {
  // atoi returns 0 for a non-number, which is raised to 1.
  const int per_client = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;
  if (const char* c = std::getenv("BENCH_CLIENTS")) kClients = std::max(1, std::atoi(c));
  testsupport::TestDatabase db;
  // The setting applies to sessions opened afterwards, so it is made before the server connects.
  testsupport::AdminExec("ALTER DATABASE " + db.name() + " SET log_statement = 'all'");
  testsupport::ServerProcess server(testsupport::ServerEnv(db.Host(), db.Port(), db.User(), db.name()));
  if (!server.Start()) {
    std::fprintf(stderr, "server did not start:\n%s\n%s\n", server.Stdout().c_str(), server.Stderr().c_str());
    return 2;
  }
  // Seeding follows Start because the tables exist only once the server has started on this
  // database.
  Seed(db);
  const std::string big = db.db().Run([](pqxx::nontransaction& n) {
    return std::string(n.exec("SELECT id FROM question_banks WHERE code = 'B1'")[0][0].c_str());
  });
  const std::string small = db.db().Run([](pqxx::nontransaction& n) {
    return std::string(n.exec("SELECT id FROM question_banks WHERE code = 'B2'")[0][0].c_str());
  });
  const std::string admin = testsupport::StaffToken("admin");
  // The teacher token belongs to the guru with the lowest id plus 3, so the paginated route is
  // measured under a scoped bank list.
  const std::string guru = testsupport::StaffToken("guru", db.db().Run([](pqxx::nontransaction& n) {
    return n.exec("SELECT min(id) + 3 FROM users WHERE role = 'guru'")[0][0].as<std::uint64_t>();
  }));
  const std::string base = server.base_url();

  struct Route {
    std::string name, path, token;
    double target_ms;
  };
  const std::vector<Route> routes = {
      {"GET /banks/:id (500 questions)", "/api/admin/banks/" + big, admin, 100},
      {"GET /banks/:id/questions (500 questions)", "/api/admin/banks/" + big + "/questions", admin, 100},
      {"GET /banks/paginated (admin, 1,000 banks)", "/api/admin/banks/paginated", admin, 50},
      {"GET /banks/paginated?search=Bank 9 (admin)", "/api/admin/banks/paginated?search=Bank%209&per_page=50", admin,
       50},
      {"GET /banks/paginated (guru, scoped)", "/api/admin/banks/paginated", guru, 50},
  };
  bool ok = true;
  std::printf("%d clients x %d requests per route\n", kClients, per_client);
  for (const auto& r : routes) {
    // Two requests per client are sent first and their times dropped.
    Measure(base, r.token, r.path, 2);  // warm-up
    const Result res = Measure(base, r.token, r.path, per_client);
    // A route passes only with p95 within target and no failed request.
    const bool pass = res.p95 <= r.target_ms && res.failures == 0;
    ok = ok && pass;
    std::printf("%-45s p50 %7.2f ms  p95 %7.2f ms  max %7.2f ms  (target p95 <= %.0f ms, failures %d) %s\n",
                r.name.c_str(), res.p50, res.p95, res.max, r.target_ms, res.failures, pass ? "ok" : "MISSED");
  }

  for (const auto& [name, suffix] :
       {std::pair<const char*, const char*>{"GET /banks/:id", ""}, {"GET /banks/:id/questions", "/questions"}}) {
    const double many = StatementsPerRequest(db, base, admin, "/api/admin/banks/" + big + suffix);
    const double few = StatementsPerRequest(db, base, admin, "/api/admin/banks/" + small + suffix);
    // Both counts read the same log, so -1 for the big bank means neither was measured.
    if (many < 0) {
      std::printf("%-45s statements per request: not measured (no log file; set PG_LOG)\n", name);
      continue;
    }
    // The big bank may not need more statements than the small one. For example, 3.0 against 3.0
    // passes, while 503.0 against 13.0 is reported as GROWS.
    const bool pass = many <= few;
    ok = ok && pass;
    std::printf("%-45s statements per request: 500 questions %.1f, 10 questions %.1f %s\n", name, many, few,
                pass ? "ok" : "GROWS");
  }
  return ok ? 0 : 1;
}
