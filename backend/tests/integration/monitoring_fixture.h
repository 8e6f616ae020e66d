#pragma once
// Shared pieces of the monitoring tests: one running server on a fresh
// database per suite, staff of each role (the teacher who owns the bank, a
// colleague, an operator limited to one class), exam rows written through the
// exam fixture, and students driven through the runner's routes (start, first
// load, sync, finish).

#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/db_proxy.h"
#include "tests/support/exam_fixture.h"
#include "tests/support/live_server.h"
#include "tests/support/sql.h"

namespace montest {

using nlohmann::json;
using Ids = std::vector<std::uint64_t>;

constexpr const char* kUA = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Chrome/120.0 Safari/537.36";

class MonitoringTest : public testsupport::LiveServerTest {
 protected:
  // The live answers reach the rows every 200 ms by default, so flushes run
  // during the tests' actions.
  static void SetUpTestSuite() { StartSuite("200ms"); }
  // relay: the server reaches the database through proxy_, which a test can cut.
  static void StartSuite(const std::string& flush_interval, const std::map<std::string, std::string>& extra = {},
                         bool relay = false) {
    db_ = new testsupport::TestDatabase();
    if (relay) proxy_ = new testsupport::DatabaseProxy(db_->Host(), db_->Port());
    auto env = relay ? testsupport::ServerEnv("127.0.0.1", std::to_string(proxy_->port()), db_->User(), db_->name())
                     : testsupport::ServerEnv(db_->Host(), db_->Port(), db_->User(), db_->name());
    env["EXAM_FLUSH_INTERVAL"] = flush_interval;
    for (const auto& [k, v] : extra) env[k] = v;
    server_ = new testsupport::ServerProcess(env);
    ASSERT_TRUE(server_->Start()) << server_->Stdout() << server_->Stderr();
    fx_ = new testsupport::ExamFixture(*db_, server_);
    admin_id_ = User("Admin Pantau", "admin");
    guru_id_ = User("Bu Guru", "guru");
    colleague_id_ = User("Pak Rekan", "guru");
    operator_id_ = User("Operator Kelas", "operator");
    class_a_ = fx_->Group("XII-A");
    class_b_ = fx_->Group("XII-B");
    fx_->Exec("INSERT INTO user_groups (user_id, group_id) VALUES (" + std::to_string(operator_id_) + ", " +
              std::to_string(class_a_) + ")");
    GrantMonitoring();
  }
  // Teachers and operators hold every monitoring key in these tests, so a
  // refusal is the reach, not the privilege.
  static void GrantMonitoring() {
    for (const char* role : {"guru", "operator"}) {
      auto r = Admin().Put(std::string("/api/admin/master/privilege/") + role, {{"config",
                                                                                 {{"monitoring", true},
                                                                                  {"monitoring.reset_session", true},
                                                                                  {"monitoring.extend_time", true},
                                                                                  {"monitoring.force_stop", true},
                                                                                  {"monitoring.broadcast", true},
                                                                                  {"monitoring.live_score", true}}}});
      EXPECT_EQ(r.status, 200) << r.body;
    }
  }
  static void TearDownTestSuite() {
    delete fx_;
    fx_ = nullptr;
    LiveServerTest::TearDownTestSuite();
    delete proxy_;
    proxy_ = nullptr;
  }

  // ---- staff ----
  static std::uint64_t User(const std::string& name, const std::string& role) {
    static int n = 0;
    return Id("INSERT INTO users (name, email, password_hash, role, is_active) VALUES (" +
              testsupport::ExamFixture::Quote(name) + ", 'mon" + std::to_string(++n) + "-" + role +
              "@sekolah.id', 'x', '" + role + "', true) RETURNING id");
  }
  static testsupport::HttpClient As(std::uint64_t id, const std::string& role) {
    return Client(testsupport::StaffToken(role, id));
  }
  static testsupport::HttpClient Admin() { return As(admin_id_, "admin"); }
  static testsupport::HttpClient Guru() { return As(guru_id_, "guru"); }
  static testsupport::HttpClient Colleague() { return As(colleague_id_, "guru"); }
  static testsupport::HttpClient Operator() { return As(operator_id_, "operator"); }

  // ---- SQL ----
  static void Exec(const std::string& sql) { fx_->Exec(sql); }
  static std::string One(const std::string& sql) { return testsupport::One(*db_, sql); }
  static long long Count(const std::string& sql) { return testsupport::Count(*db_, sql); }
  static std::uint64_t Id(const std::string& sql) { return std::stoull(One(sql)); }
  static std::string S(std::uint64_t v) { return std::to_string(v); }
  static std::string Status(std::uint64_t session) {
    return One("SELECT status FROM exam_sessions WHERE id = " + S(session));
  }

  // ---- exam rows ----
  // A bank of the teacher with n multiple-choice questions (first option right).
  static std::uint64_t GuruBank(int n = 2) {
    auto bank = fx_->Bank();
    Exec("UPDATE question_banks SET owner_id = " + S(guru_id_) + " WHERE id = " + S(bank));
    fx_->Questions(bank, "multiple_choice", n);
    return bank;
  }
  // A running schedule of the teacher's bank for both classes.
  static std::uint64_t GuruSchedule(std::uint64_t bank, testsupport::ScheduleSpec spec = {}) {
    spec.banks = {bank};
    spec.groups = {class_a_, class_b_};
    return fx_->Schedule(spec);
  }
  static std::uint64_t NewStudent(std::uint64_t cls, const std::string& name = "") {
    static std::atomic<int> n{0};  // tests add students from several threads
    const std::string code = "MS" + std::to_string(++n);
    return fx_->Student(code, cls, "", name.empty() ? "Siswa " + code : name);
  }
  // An enrolled student's session written directly with a status.
  static std::uint64_t RowSession(std::uint64_t schedule, std::uint64_t student, const std::string& status,
                                  const std::string& columns = "", const std::string& values = "") {
    fx_->Participant(schedule, student);
    return fx_->Session(schedule, student, status, columns, values);
  }

  // ---- a student through the runner ----
  // The student's client names the device Begin starts the exam from.
  static testsupport::HttpClient StudentClient(std::uint64_t student) {
    auto c = Client(testsupport::StudentToken(student));
    c.SetHeader("X-Device-Id", "DEV-" + S(student));
    return c;
  }
  // Starts and loads the exam; returns the session id and fills the drawn question ids.
  static std::uint64_t Begin(std::uint64_t student, std::uint64_t schedule, Ids* questions = nullptr,
                             const std::string& ua = kUA) {
    fx_->Participant(schedule, student);
    auto c = StudentClient(student);
    auto r =
        c.Request("POST", "/api/student/exam/start/" + S(schedule), json{{"device_id", "DEV-" + S(student)}}.dump(),
                  {{"Content-Type", "application/json"}, {"User-Agent", ua}});
    EXPECT_EQ(r.status, 200) << r.body;
    if (r.status != 200) return 0;
    const std::uint64_t session = r.Json()["data"]["id"].get<std::uint64_t>();
    auto init = c.Get("/api/student/exam/" + S(session) + "/init");
    EXPECT_EQ(init.status, 200) << init.body;
    if (questions) {
      questions->clear();
      const json body = init.Json();
      for (const auto& q : body["data"]["questions"]) questions->push_back(q["id"].get<std::uint64_t>());
    }
    return session;
  }
  // Options of a question in creation order.
  static Ids Options(std::uint64_t question) {
    Ids out;
    for (const auto& row : testsupport::Query(
             *db_, "SELECT id FROM question_options WHERE question_id = " + S(question) + " ORDER BY id"))
      out.push_back(row[0].as<std::uint64_t>());
    return out;
  }
  static testsupport::HttpResponse Sync(std::uint64_t student, std::uint64_t session, const json& answers) {
    return StudentClient(student).Post("/api/student/exam/" + S(session) + "/sync", json{{"answers", answers}});
  }
  static json Answer(std::uint64_t question, std::uint64_t option) {
    return json{{"question_id", question}, {"option_id", option}, {"essay_text", nullptr}, {"is_doubtful", false}};
  }

  // 8 threads start students of class B on the schedule, each answering every
  // question with its first (right) option; returns how many were synced.
  static int RunningStudents(std::uint64_t schedule, int n) {
    std::vector<std::thread> workers;
    std::atomic<int> ready{0};
    for (int w = 0; w < 8; ++w) {
      workers.emplace_back([&] {
        for (int i = 0; i < n / 8; ++i) {
          const auto st = NewStudent(class_b_);
          Ids qs;
          const auto session = Begin(st, schedule, &qs);
          json answers = json::array();
          for (auto q : qs) answers.push_back(Answer(q, Options(q)[0]));
          if (session && Sync(st, session, answers).status == 200) ++ready;
        }
      });
    }
    for (auto& t : workers) t.join();
    return ready.load();
  }

  static json Envelope(const char* status, const std::string& message) {
    return json{{"status", status}, {"message", message}};
  }

  static inline testsupport::ExamFixture* fx_ = nullptr;
  static inline testsupport::DatabaseProxy* proxy_ = nullptr;
  static inline std::uint64_t admin_id_ = 0, guru_id_ = 0, colleague_id_ = 0, operator_id_ = 0;
  static inline std::uint64_t class_a_ = 0, class_b_ = 0;
};

}  // namespace montest
