// What a student was told is saved survives a stop, a crash and a database
// outage; one server per database.

#include <signal.h>

#include <pqxx/pqxx>

#include "internal/database/database.h"
#include "tests/integration/exam_answers_fixture.h"

namespace {

using examtest::Item;
using examtest::json;
using examtest::Rows;
using examtest::Sync;
using examtest::WaitFor;
using testsupport::Count;
using testsupport::HttpClient;
using testsupport::One;
using testsupport::ServerProcess;
using testsupport::TestDatabase;

std::string Path(std::uint64_t session, const std::string& what) {
  return "/api/student/exam/" + std::to_string(session) + "/" + what;
}

HttpClient Student(ServerProcess& server, std::uint64_t id) {
  HttpClient c(server.base_url());
  c.SetToken(testsupport::StudentToken(id));
  return c;
}

struct Exam {
  std::uint64_t student = 0, session = 0;
  examtest::Question mc, essay;
};

Exam NewExam(Rows& rows) {
  Exam e;
  auto bank = rows.Bank();
  e.mc = rows.Add(bank, "multiple_choice", 1, {{"A", ""}, {"B", "", true}});
  e.essay = rows.Add(bank, "essay", 1, {});
  auto schedule = rows.Schedule();
  e.student = rows.Student("Siswa");
  e.session = rows.Session(schedule, e.student, {e.mc.id, e.essay.id});
  return e;
}

// Scored: no pending row left, and the total of the multiple-choice point out
// of two questions.
// Reads with a connection of its own: the pool's were cut with the outage.
std::string FreshOne(TestDatabase& db, const std::string& sql) {
  pqxx::connection conn(database::ConnInfo(db.Config()));
  pqxx::nontransaction n(conn);
  auto r = n.exec(sql);
  return r.empty() || r[0][0].is_null() ? "<null>" : r[0][0].c_str();
}

bool Scored(TestDatabase& db, std::uint64_t session) {
  return Count(db, "SELECT count(*) FROM pending_scorings WHERE session_id = " + std::to_string(session)) == 0 &&
         One(db, "SELECT total_score::text FROM exam_sessions WHERE id = " + std::to_string(session)) == "50.00";
}

TEST(ExamDurability, StopWritesWhatOnlyMemoryHeld) {
  TestDatabase db;
  // The flusher would wait an hour: only the stop can write the answers.
  ServerProcess server(examtest::ExamEnv(db, {{"EXAM_FLUSH_INTERVAL", "1h"}}));
  ASSERT_TRUE(server.Start()) << server.Stdout();
  Rows rows(db);
  auto e = NewExam(rows);
  auto http = Student(server, e.student);
  auto r = http.Post(Path(e.session, "sync"),
                     Sync({Item(e.mc.id, e.mc.options[1]), Item(e.essay.id, nullptr, "tersimpan di memori")}));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_TRUE(rows.Answers(e.session)[std::to_string(e.essay.id)]["essay_answer"].is_null());
  // A reload of the runner shows what the server holds, not the older row.
  auto init = http.Get(Path(e.session, "init"));
  ASSERT_EQ(init.status, 200) << init.body;
  bool shown = false;
  const json payload = init.Json();
  for (const auto& q : payload["data"]["questions"])
    if (q["id"] == e.essay.id) shown = q["essay_answer"] == "tersimpan di memori";
  EXPECT_TRUE(shown) << init.body;

  ASSERT_EQ(server.Stop(SIGTERM), 0) << server.Stdout();
  EXPECT_EQ(rows.Answers(e.session)[std::to_string(e.essay.id)]["essay_answer"], "tersimpan di memori");
  EXPECT_EQ(rows.Answers(e.session)[std::to_string(e.mc.id)]["selected_option_id"], e.mc.options[1]);

  // After the restart the session goes on from its row.
  ASSERT_TRUE(server.Start()) << server.Stdout();
  r = http.Post(Path(e.session, "finish"), json::object());
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_TRUE(WaitFor([&] { return Scored(db, e.session); }));
}

TEST(ExamDurability, AFinishAcknowledgedBeforeACrashIsScoredAfterTheRestart) {
  TestDatabase db;
  ServerProcess server(examtest::ExamEnv(db));
  ASSERT_TRUE(server.Start()) << server.Stdout();
  Rows rows(db);
  auto e = NewExam(rows);
  auto http = Student(server, e.student);
  ASSERT_EQ(http.Post(Path(e.session, "finish"), Sync({Item(e.mc.id, e.mc.options[1])})).status, 200);
  ASSERT_EQ(server.Stop(SIGKILL), 128 + SIGKILL);
  EXPECT_EQ(rows.Status(e.session), "finished");
  EXPECT_EQ(rows.Answers(e.session)[std::to_string(e.mc.id)]["selected_option_id"], e.mc.options[1]);

  // A finish whose scoring the crash cut off: its row waits in pending_scorings.
  auto unscored = NewExam(rows);
  db.Exec("UPDATE exam_sessions SET status = 'finished', finished_at = now(), answers = jsonb_set(answers, '{" +
          std::to_string(unscored.mc.id) + ",selected_option_id}', '" + std::to_string(unscored.mc.options[1]) +
          "') WHERE id = " + std::to_string(unscored.session));
  db.Exec("INSERT INTO pending_scorings (session_id) VALUES (" + std::to_string(unscored.session) + ")");
  // And a pending row of a session a proctor reopened since: not scored.
  auto reopened = NewExam(rows);
  db.Exec("INSERT INTO pending_scorings (session_id) VALUES (" + std::to_string(reopened.session) + ")");

  ASSERT_TRUE(server.Start()) << server.Stdout();
  EXPECT_TRUE(WaitFor([&] { return Scored(db, e.session); }));
  EXPECT_TRUE(WaitFor([&] { return Scored(db, unscored.session); }));
  EXPECT_TRUE(WaitFor([&] { return Count(db, "SELECT count(*) FROM pending_scorings") == 0; }));
  EXPECT_EQ(One(db, "SELECT total_score::text FROM exam_sessions WHERE id = " + std::to_string(reopened.session)),
            "0.00");
}

TEST(ExamDurability, DatabaseAwayFinishFailsAndEveryAnswerArrivesLater) {
  TestDatabase db;
  ServerProcess server(examtest::ExamEnv(db));
  ASSERT_TRUE(server.Start()) << server.Stdout();
  Rows rows(db);
  auto e = NewExam(rows);
  auto http = Student(server, e.student);
  ASSERT_EQ(http.Post(Path(e.session, "sync"), Sync({Item(e.mc.id, e.mc.options[0])})).status, 200);

  // PostgreSQL goes away for this database.
  testsupport::AdminExec("ALTER DATABASE " + db.name() + " ALLOW_CONNECTIONS false");
  testsupport::AdminExec("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '" + db.name() +
                         "' AND pid <> pg_backend_pid()");
  // Warm syncs go on from memory; the finish cannot commit and says so.
  auto r = http.Post(Path(e.session, "sync"), Sync({Item(e.essay.id, nullptr, "saat database mati")}));
  EXPECT_EQ(r.status, 200) << r.body;
  r = http.Post(Path(e.session, "finish"), Sync({Item(e.mc.id, e.mc.options[1], nullptr, false, 1)}));
  EXPECT_EQ(r.status, 503) << r.body;

  testsupport::AdminExec("ALTER DATABASE " + db.name() + " ALLOW_CONNECTIONS true");
  // The runner retries its finish until it goes through.
  bool finished = WaitFor([&] { return http.Post(Path(e.session, "finish"), json::object()).status == 200; },
                          std::chrono::seconds(15));
  ASSERT_TRUE(finished);
  auto stored =
      json::parse(FreshOne(db, "SELECT answers::text FROM exam_sessions WHERE id = " + std::to_string(e.session)));
  EXPECT_EQ(stored[std::to_string(e.mc.id)]["selected_option_id"], e.mc.options[1]);
  EXPECT_EQ(stored[std::to_string(e.essay.id)]["essay_answer"], "saat database mati");
  EXPECT_EQ(FreshOne(db, "SELECT status FROM exam_sessions WHERE id = " + std::to_string(e.session)), "finished");
  EXPECT_TRUE(WaitFor(
      [&] {
        return FreshOne(db, "SELECT count(*) FROM pending_scorings") == "0" &&
               FreshOne(db, "SELECT total_score::text FROM exam_sessions WHERE id = " + std::to_string(e.session)) ==
                   "50.00";
      },
      std::chrono::seconds(15)));
}

TEST(ExamDurability, AnAnswerAcknowledgedBeforeACrashComesBackWithTheDevicesCopy) {
  TestDatabase db;
  // The flusher would wait an hour: what the server acknowledged is in its
  // memory only when it is killed.
  ServerProcess server(examtest::ExamEnv(db, {{"EXAM_FLUSH_INTERVAL", "1h"}}));
  ASSERT_TRUE(server.Start()) << server.Stdout();
  Rows rows(db);
  // Two students of one room; each device's copy holds its answers with
  // their revisions.
  auto resent = NewExam(rows), stopped = NewExam(rows);
  db.Exec("UPDATE exam_sessions SET schedule_id = (SELECT schedule_id FROM exam_sessions WHERE id = " +
          std::to_string(resent.session) + ") WHERE id = " + std::to_string(stopped.session));
  auto copy = [](const Exam& e) {
    json c = Sync({Item(e.mc.id, e.mc.options[1]), Item(e.essay.id, nullptr, "jawaban sebelum mati")});
    for (auto& item : c["answers"]) item["revision"] = 1;
    return c;
  };
  std::string instance;
  for (const Exam* e : {&resent, &stopped}) {
    auto r = Student(server, e->student).Post(Path(e->session, "sync"), copy(*e));
    ASSERT_EQ(r.status, 200) << r.body;
    instance = r.Json()["data"]["server_instance"];
  }
  EXPECT_EQ(instance.size(), 16u);

  ASSERT_EQ(server.Stop(SIGKILL), 128 + SIGKILL);
  ASSERT_TRUE(server.Start()) << server.Stdout();
  for (const Exam* e : {&resent, &stopped})
    EXPECT_TRUE(rows.Answers(e->session)[std::to_string(e->mc.id)]["selected_option_id"].is_null()) << "lost";

  // The runner's next status check names another start of the server: the
  // runner sends its whole copy, and the server holds every answer again, as
  // a change of device (the runner's load) and the live score show at once.
  auto http = Student(server, resent.student);
  auto r = http.Get(Path(resent.session, "status"));
  ASSERT_EQ(r.status, 200) << r.body;
  const json restarted = r.Json()["data"]["server_instance"];
  EXPECT_NE(restarted, instance);
  ASSERT_EQ(http.Post(Path(resent.session, "sync"), copy(resent)).status, 200);
  r = http.Get(Path(resent.session, "init"));
  ASSERT_EQ(r.status, 200) << r.body;
  const json payload = r.Json();
  EXPECT_EQ(payload["data"]["server_instance"], restarted);
  for (const auto& q : payload["data"]["questions"]) {
    if (q["id"] == resent.essay.id) {
      EXPECT_EQ(q["essay_answer"], "jawaban sebelum mati");
    }
    if (q["id"] == resent.mc.id) {
      EXPECT_EQ(q["revision"], 1);
    }
  }

  // The other runner has not heard of the restart when the proctor stops the
  // room ("Hentikan Semua"); it sends its whole copy as it sees the stop.
  testsupport::HttpClient admin(server.base_url());
  admin.SetToken(testsupport::StaffToken("admin", std::stoull(One(db, "SELECT min(id) FROM users"))));
  r = admin.Post("/api/admin/monitoring/schedule/" +
                     One(db, "SELECT schedule_id FROM exam_sessions WHERE id = " + std::to_string(resent.session)) +
                     "/stop-all",
                 json::object());
  ASSERT_EQ(r.status, 200) << r.body;
  r = Student(server, stopped.student).Post(Path(stopped.session, "sync"), copy(stopped));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Json()["data"]["late_copy"], (json{{"stored", 2}, {"unchanged", 0}}));

  // Every answer stored and scored.
  for (const Exam* e : {&resent, &stopped}) {
    EXPECT_TRUE(WaitFor([&] { return Scored(db, e->session); })) << rows.Answers(e->session).dump();
    EXPECT_EQ(rows.Answers(e->session)[std::to_string(e->essay.id)]["essay_answer"], "jawaban sebelum mati");
  }
}

TEST(ExamDurability, ASecondServerOnTheSameDatabaseStops) {
  TestDatabase db;
  ServerProcess first(examtest::ExamEnv(db));
  ASSERT_TRUE(first.Start()) << first.Stdout();
  ServerProcess second(examtest::ExamEnv(db));
  EXPECT_FALSE(second.Start(std::chrono::seconds(20)));
  EXPECT_FALSE(second.Running());
  EXPECT_EQ(second.Stop(), 1);
  auto out = second.Stdout();
  EXPECT_NE(out.find("Server lain sedang memakai database ini. Hentikan server itu terlebih dahulu."),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("Memeriksa migrasi database"), std::string::npos) << "stops before the migration";
  // Once the first has stopped, the next one starts.
  ASSERT_EQ(first.Stop(SIGTERM), 0);
  ServerProcess third(examtest::ExamEnv(db));
  EXPECT_TRUE(third.Start()) << third.Stdout();
}

}  // namespace
