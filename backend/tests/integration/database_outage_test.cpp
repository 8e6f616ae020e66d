// The database away and back, behind a relay the tests cut (the test
// PostgreSQL itself runs on for the other suites):
// - the pool: connections the server closed are never handed out, a BEGIN on
//   a connection that broke unseen is begun again once on a fresh one (and
//   nothing that may have run is), and while the database is away checkouts
//   are refused at once with one attempt per interval;
// - the account check: states read again within seconds, all in one
//   statement; the last known state while the database cannot answer;
// - the server: warm syncs and status checks answered while the database is
//   away, every other answer one sentence with no database text and no crash
//   record, answers in their rows within seconds of its return, a restart
//   costing no failed request;
// - refusals and bad parameters answered 4xx.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

#include "internal/database/database.h"
#include "internal/database/migrate.h"
#include "internal/service/ai/gateway_service.h"
#include "internal/service/auth/account_state.h"
#include "internal/utils/response/response.h"
#include "tests/support/db_proxy.h"
#include "tests/support/exam_fixture.h"
#include "tests/support/live_server.h"
#include "tests/support/pg.h"
#include "tests/support/relayed_server.h"
#include "tests/support/server.h"
#include "tests/support/sql.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

using testsupport::WaitFor;

std::size_t Occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A pool and the account states on the test database through the relay, on
// a clock the tests move.
class PoolOutage : public ::testing::Test {
 protected:
  std::unique_ptr<database::DB> MakePool(int max_open, int max_idle) {
    config::DBConfig cfg = db_.Config();
    cfg.Host = "127.0.0.1";
    cfg.Port = std::to_string(proxy_.port());
    database::PoolOptions o;
    o.conninfo = database::ConnInfo(cfg);
    o.max_open = max_open;
    o.max_idle = max_idle;
    o.trim_interval = 0ms;
    o.retry_interval = 1s;
    o.clock = [this] { return steady_.load(); };
    o.on_availability = [this](bool available, const std::string& detail) {
      std::lock_guard lock(mu_);
      told_.emplace_back(available, detail);
    };
    return std::make_unique<database::DB>(o);
  }
  // Opens n connections at once and gives them back: n idle connections.
  static void Fill(database::DB& pool, int n) {
    std::vector<database::DB::Conn> held;
    for (int i = 0; i < n; ++i) held.push_back(pool.Acquire());
  }
  void Advance(std::chrono::nanoseconds d) {
    steady_.store(steady_.load() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(d));
    wall_.store(wall_.load() + std::chrono::duration_cast<model::Time::duration>(d));
  }
  std::vector<std::pair<bool, std::string>> Told() {
    std::lock_guard lock(mu_);
    return told_;
  }
  // Whether the statement fails because the database is away.
  template <class F>
  static bool FailsAsAway(F&& f) {
    try {
      f();
    } catch (const std::exception& e) {
      return database::IsUnavailable(e);
    }
    return false;
  }

  testsupport::TestDatabase db_;
  testsupport::DatabaseProxy proxy_{db_.Host(), db_.Port()};
  std::atomic<std::chrono::steady_clock::time_point> steady_{std::chrono::steady_clock::time_point{} + 1000h};
  std::atomic<model::Time> wall_{model::Now()};
  std::mutex mu_;
  std::vector<std::pair<bool, std::string>> told_;
};

TEST_F(PoolOutage, ConnectionsTheServerClosedAreNeverHandedOut) {
  auto pool = MakePool(4, 4);
  Fill(*pool, 4);
  ASSERT_EQ(pool->Stats().idle, 4);
  ASSERT_EQ(proxy_.accepted(), 4);
  // A restart closes every session the server had.
  proxy_.Restart();
  for (int i = 0; i < 6; ++i) {
    if (i % 2 == 0) {
      EXPECT_EQ(pool->Run([](pqxx::nontransaction& n) { return n.exec("SELECT 1")[0][0].as<int>(); }), 1) << i;
    } else {
      EXPECT_EQ(pool->Tx([](pqxx::work& w) { return w.exec("SELECT 2")[0][0].as<int>(); }), 2) << i;
    }
  }
  // The four dead ones were seen at the first checkout; one new connection
  // served all six.
  const auto s = pool->Stats();
  EXPECT_EQ(s.found_dead, 4u);
  EXPECT_EQ(proxy_.accepted(), 5);
  EXPECT_EQ(s.retried, 0u);
  EXPECT_TRUE(Told().empty());  // a restart is no outage
}

TEST_F(PoolOutage, OnlyABeginThatRanNothingIsTriedAgain) {
  db_.Exec("CREATE TABLE marks (n int)");
  auto pool = MakePool(2, 2);
  Fill(*pool, 2);
  // Both idle connections die where nothing can see it: the first BEGIN
  // fails, and the transaction runs once on a newly opened connection, not on
  // the other dead one.
  proxy_.BreakSilently();
  pool->Tx([](pqxx::work& w) { w.exec("INSERT INTO marks VALUES (1)"); });
  EXPECT_EQ(testsupport::Count(db_, "SELECT count(*) FROM marks"), 1);
  EXPECT_EQ(pool->Stats().retried, 1u);

  // A connection that breaks after a statement went out is not tried again:
  // the statement may have run.
  EXPECT_TRUE(FailsAsAway([&] {
    pool->Tx([&](pqxx::work& w) {
      w.exec("INSERT INTO marks VALUES (2)");
      proxy_.BreakSilently();
      w.exec("INSERT INTO marks VALUES (3)");
    });
  }));
  Fill(*pool, 1);
  proxy_.BreakSilently();
  EXPECT_TRUE(FailsAsAway([&] { pool->Run([](pqxx::nontransaction& n) { n.exec("INSERT INTO marks VALUES (4)"); }); }));
  EXPECT_EQ(pool->Stats().retried, 1u);
  EXPECT_EQ(testsupport::Count(db_, "SELECT count(*) FROM marks"), 1);
}

TEST_F(PoolOutage, WhileTheDatabaseIsAwayCheckoutsAreRefusedAtOnce) {
  auto pool = MakePool(4, 0);
  const auto ping = [&] { pool->Run([](pqxx::nontransaction& n) { n.exec("SELECT 1"); }); };
  proxy_.Down();
  EXPECT_TRUE(FailsAsAway(ping));
  EXPECT_EQ(proxy_.accepted(), 1);
  ASSERT_EQ(Told().size(), 1u);
  EXPECT_FALSE(Told()[0].first);
  EXPECT_NE(Told()[0].second, "");  // the reason, for the console
  EXPECT_FALSE(pool->Stats().available);

  // Within the interval nobody waits for another attempt.
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(FailsAsAway(ping));
  EXPECT_EQ(proxy_.accepted(), 1);
  Advance(1s);
  EXPECT_TRUE(FailsAsAway(ping));
  EXPECT_EQ(proxy_.accepted(), 2);
  EXPECT_EQ(Told().size(), 1u);  // told once per outage

  proxy_.Up();
  EXPECT_TRUE(FailsAsAway(ping));  // the interval has not passed yet
  Advance(1s);
  ping();
  ASSERT_EQ(Told().size(), 2u);
  EXPECT_TRUE(Told()[1].first);
  EXPECT_TRUE(pool->Stats().available);
}

class AccountStatesOutage : public PoolOutage {
 protected:
  void SetUp() override {
    database::AutoMigrate(db_.db());
    for (const char* code : {"S1", "S2", "S3"})
      ids_.push_back(std::stoull(testsupport::One(
          db_, std::string("INSERT INTO students (student_id, name, password_hash, password_plain, status) VALUES ('") +
                   code + "', 'Siswa', 'x', 'x', 'active') RETURNING id")));
    pool_ = MakePool(4, 4);
    states_ = auth::AccountStates::Students(std::shared_ptr<database::DB>(pool_.get(), [](database::DB*) {}), 5s,
                                            [this] { return wall_.load(); });
  }
  bool Active(std::size_t i) {
    auto s = states_->Get(ids_[i]);
    return s && s->active;
  }
  void SetStatus(std::size_t i, const std::string& status) {
    db_.Exec("UPDATE students SET status = '" + status + "' WHERE id = " + std::to_string(ids_[i]));
  }

  std::vector<std::uint64_t> ids_;
  std::unique_ptr<database::DB> pool_;
  std::shared_ptr<auth::AccountStates> states_;
};

TEST_F(AccountStatesOutage, StatesAreReadAgainWithinSecondsAllInOneStatement) {
  for (std::size_t i = 0; i < 3; ++i) ASSERT_TRUE(Active(i));
  // Blocked and deleted behind the server's back.
  SetStatus(1, "blocked");
  db_.Exec("DELETE FROM students WHERE id = " + std::to_string(ids_[2]));
  Advance(4s);
  const auto before = pool_->Stats().checkouts;
  for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(Active(i)) << i;
  EXPECT_EQ(pool_->Stats().checkouts, before);  // from memory
  Advance(2s);
  EXPECT_TRUE(Active(0));
  EXPECT_FALSE(Active(1));
  EXPECT_FALSE(states_->Get(ids_[2]).has_value());
  EXPECT_EQ(pool_->Stats().checkouts, before + 1);  // the three in one statement
}

TEST_F(AccountStatesOutage, TheLastKnownStateStandsWhileTheDatabaseCannotAnswer) {
  ASSERT_TRUE(Active(0));
  ASSERT_TRUE(Active(1));
  proxy_.Down();
  SetStatus(0, "blocked");  // not seen until the database answers again
  Advance(30s);
  EXPECT_TRUE(Active(0));
  // A change through the server drops what is known, but while nothing can
  // be read the last state stands.
  auth::AccountStates::StudentsChanged();
  EXPECT_TRUE(Active(1));
  // An account never read cannot be checked.
  EXPECT_TRUE(FailsAsAway([&] { states_->Get(ids_[2]); }));

  proxy_.Up();
  Advance(2s);
  EXPECT_FALSE(Active(0));
  EXPECT_TRUE(Active(1));
  EXPECT_TRUE(Active(2));
}

// One real server whose database goes through the relay.
class ExamOutage : public testsupport::RelayedServerTest<ExamOutage> {
 protected:
  void SetUp() override { proxy_->Up(); }

  static testsupport::HttpClient Student(std::uint64_t id) {
    testsupport::HttpClient c(server_->base_url());
    c.SetToken(testsupport::StudentToken(id));
    return c;
  }
  static testsupport::HttpClient Admin() {
    testsupport::HttpClient c(server_->base_url());
    c.SetToken(testsupport::StaffToken("admin"));
    return c;
  }
  // A running session of a new student over three questions.
  struct Exam {
    std::uint64_t student = 0, session = 0;
    std::vector<std::uint64_t> questions, options;
  };
  static Exam MakeExam(const std::string& code) {
    Exam e;
    const auto bank = fx_->Bank();
    for (int i = 0; i < 3; ++i) {
      e.questions.push_back(fx_->Question(bank, "multiple_choice", "Soal", {{"A", "", true}, {"B"}}));
      e.options.push_back(
          fx_->Id("SELECT min(id) FROM question_options WHERE question_id = " + std::to_string(e.questions.back())));
    }
    testsupport::ScheduleSpec spec;
    spec.banks = {bank};
    const auto schedule = fx_->Schedule(spec);
    e.student = fx_->Student(code, std::nullopt);
    json sequence = e.questions;
    e.session = fx_->Session(schedule, e.student, "ongoing", "started_at, question_sequence",
                             "now(), " + testsupport::ExamFixture::Quote(sequence.dump()) + "::jsonb");
    return e;
  }
  static std::string Path(const Exam& e, const std::string& what) {
    return "/api/student/exam/" + std::to_string(e.session) + "/" + what;
  }
  static json Sync(const Exam& e, int i) {
    return {{"answers", {{{"question_id", e.questions[i]}, {"option_id", e.options[i]}, {"is_doubtful", false}}}}};
  }
  static json Stored(const Exam& e) {
    return json::parse(
        testsupport::One(*db_, "SELECT answers::text FROM exam_sessions WHERE id = " + std::to_string(e.session)));
  }
  static bool Holds(const Exam& e, int i) {
    const json a = Stored(e);
    const auto it = a.find(std::to_string(e.questions[i]));
    return it != a.end() && (*it)["selected_option_id"] == e.options[i];
  }
  static std::string CrashLog() {
    std::ifstream in(server_->workdir() + "/storage/logs/crash.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(ExamOutage, TheExamGoesOnWhileTheDatabaseIsAway) {
  const Exam e = MakeExam("OUT1");
  auto student = Student(e.student);
  ASSERT_EQ(student.Post(Path(e, "sync"), Sync(e, 0)).status, 200);
  ASSERT_TRUE(WaitFor([&] { return Holds(e, 0); }, 10s));

  proxy_->Down();
  for (int i : {1, 2}) {
    auto r = student.Post(Path(e, "sync"), Sync(e, i));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.Json()["message"], "Answers synced");
  }
  // The flusher finds the database away; the student goes on.
  ASSERT_TRUE(WaitFor([] { return server_->Stdout().find("Jawaban ujian belum tersimpan") != std::string::npos; }, 10s))
      << server_->Stdout();
  auto r = student.Post(Path(e, "sync"), Sync(e, 2));
  ASSERT_EQ(r.status, 200) << r.body;
  r = student.Get(Path(e, "status"));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Json()["data"]["status"], "ongoing");

  // What needs the database says so in one sentence: no host, port, driver
  // text or statement, 503 with a time to come back.
  const Exam cold = MakeExam("OUT2");  // written behind the relay: the server never saw it
  auto other = Student(cold.student);
  auto admin = Admin();
  const std::vector<std::pair<std::string, testsupport::HttpResponse>> answers = {
      {"dashboard", student.Get("/api/student/dashboard/schedules?type=all")},
      {"a student not seen yet", other.Post(Path(cold, "sync"), Sync(cold, 0))},
      {"a staff list", admin.Get("/api/admin/master/students")},
      {"a login", testsupport::HttpClient(server_->base_url())
                      .Post("/api/auth/student/login", {{"student_id", "OUT2"}, {"password", "rahasia"}})},
  };
  const std::string port = std::to_string(proxy_->port());
  for (const auto& [name, a] : answers) {
    EXPECT_EQ(a.status, 503) << name << " " << a.body;
    EXPECT_EQ(a.headers.count("retry-after"), 1u) << name;
    EXPECT_EQ(a.Json()["message"], response::kDatabaseUnavailable) << name;
    for (const char* leak : {"127.0.0.1", "connection", "server closed", "SQLSTATE", "ERROR", "pqxx"})
      EXPECT_EQ(a.body.find(leak), std::string::npos) << name << ": " << a.body;
    EXPECT_EQ(a.body.find(port), std::string::npos) << name << ": " << a.body;
  }
  EXPECT_EQ(CrashLog(), "");
  EXPECT_EQ(Occurrences(server_->Stdout(), "Database tidak dapat dihubungi"), 1u) << server_->Stdout();

  // Back: the answers given meanwhile reach the row within seconds.
  proxy_->Up();
  const auto back = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitFor([&] { return Holds(e, 1) && Holds(e, 2); }, 10s)) << Stored(e);
  EXPECT_LT(std::chrono::steady_clock::now() - back, 4s);
  EXPECT_TRUE(WaitFor([] { return server_->Stdout().find("Database terhubung kembali") != std::string::npos; }, 5s));
  EXPECT_EQ(student.Get("/api/student/dashboard/schedules?type=all").status, 200);
}

TEST_F(ExamOutage, ARestartCostsNoRequest) {
  auto admin = Admin();
  // Several pooled connections, then the database restarts under them.
  std::vector<std::thread> burst;
  for (int i = 0; i < 8; ++i) burst.emplace_back([&] { admin.Get("/api/admin/master/students"); });
  for (auto& t : burst) t.join();
  proxy_->Restart();
  for (int i = 0; i < 12; ++i) {
    auto r = admin.Get("/api/admin/master/students");
    EXPECT_EQ(r.status, 200) << i << " " << r.body;
  }
  EXPECT_EQ(CrashLog(), "");
}

TEST_F(ExamOutage, BadParametersAndRefusalsAre4xxWithASentence) {
  testsupport::ScheduleSpec spec;
  spec.banks = {fx_->Bank()};
  const auto unfinished = fx_->Schedule(spec);
  struct Case {
    std::string name, method, path;
    json body;
    int status;
    std::string message;  // "" not checked
  };
  const std::vector<Case> cases = {
      {"text for a subject id", "GET", "/api/admin/banks/paginated?subject_id=abc", nullptr, 400,
       "Filter Mata Pelajaran harus berupa ID (angka)"},
      {"text for an owner id", "GET", "/api/admin/banks/paginated?owner_id=1%27", nullptr, 400,
       "Filter Pemilik harus berupa ID (angka)"},
      {"an empty room list",
       "POST",
       "/api/admin/master/rooms/bulk",
       {{"rooms", json::array()}},
       400,
       "tidak ada data ruangan untuk disimpan"},
      {"answer options without an AI model",
       "POST",
       "/api/admin/banks/questions/generate-options",
       {{"content", "2+2?"}},
       403,
       ai::kNotConfigured},
      {"a diagnostic without finished sessions", "GET",
       "/api/admin/ai/schedules/" + std::to_string(unfinished) + "/diagnostic", nullptr, 422,
       "gagal menganalisis data butir soal: belum ada peserta yang menyelesaikan ujian"},
      {"an update server that does not answer", "GET", "/api/admin/system/check-update", nullptr, 502, ""},
  };
  auto admin = Admin();
  for (const auto& k : cases) {
    auto r = k.method == "GET" ? admin.Get(k.path) : admin.Post(k.path, k.body);
    EXPECT_EQ(r.status, k.status) << k.name << " " << r.body;
    const json j = r.Json();
    const std::string said = j.contains("message") ? j["message"].get<std::string>() : j["error"].get<std::string>();
    if (!k.message.empty()) EXPECT_EQ(said, k.message) << k.name;
    EXPECT_FALSE(said.empty()) << k.name;
    EXPECT_EQ(r.body.find("SQLSTATE"), std::string::npos) << k.name << " " << r.body;
  }
}

}  // namespace
