// The staff dashboard through HTTP: what administrators, operators and
// teachers see, the score ranges, the running-today rule and the charts.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <regex>
#include <thread>

#include "internal/service/system/dashboard_service.h"
#include "tests/support/live_server.h"
#include "tests/support/sql.h"

namespace {

using json = nlohmann::json;
using testsupport::StaffToken;

std::string S(std::uint64_t v) { return std::to_string(v); }

class SystemDashboardTest : public testsupport::LiveServerTest {
 protected:
  static void SetUpTestSuite() {
    LiveServerTest::SetUpTestSuite();
    owner_ =
        Id("INSERT INTO users (name, email, password_hash, role, is_active) VALUES ('Pemilik', "
           "'dash-owner@sekolah.id', 'x', 'guru', true) RETURNING id");
    colleague_ =
        Id("INSERT INTO users (name, email, password_hash, role, is_active) VALUES ('Rekan', "
           "'dash-rekan@sekolah.id', 'x', 'guru', true) RETURNING id");
    bank_ = Id("INSERT INTO question_banks (owner_id, code, title, slug, is_active) VALUES (" + S(owner_) +
               ", 'DB1', 'Bank 1', 'db1', true) RETURNING id");
    db_->Exec("INSERT INTO cbt_bank_accesses (bank_id, user_id) VALUES (" + S(bank_) + ", " + S(colleague_) + ")");
    // Rows written here get the creation time the server's writes would give them.
    db_->Exec("INSERT INTO questions (bank_id, type, content, created_at) VALUES (" + S(bank_) +
              ", 'essay', 'a', now()), (" + S(bank_) + ", 'multiple_choice', 'b', now()), (" + S(bank_) +
              ", 'essay', 'c', now())");
    const std::string t0 = "(date_trunc('day', now() AT TIME ZONE 'Asia/Jakarta') AT TIME ZONE 'Asia/Jakarta')";
    auto sched = [&](const std::string& title, const std::string& start, const std::string& end, bool active = true,
                     bool archived = false) {
      return Id(
          "INSERT INTO schedules (title, session_name, start_datetime, end_datetime, duration_minutes, "
          "is_active, is_archived, created_by_id, created_at) VALUES ('" +
          title + "', 'Sesi 1', " + start + ", " + end + ", 90, " + (active ? "true" : "false") + ", " +
          (archived ? "true" : "false") + ", " + S(owner_) + ", now()) RETURNING id");
    };
    const std::string now_from = "now() - interval '1 hour'", now_to = "now() + interval '1 hour'";
    running_.push_back(sched("Sedang", now_from, now_to));
    running_.push_back(sched("Kemarin-Besok", t0 + " - interval '1 day'", t0 + " + interval '1 day 3 hours'"));
    running_.push_back(sched("Selesai Tadi", t0 + " + interval '1 minute'", t0 + " + interval '2 minutes'"));
    for (int i = 0; i < 3; ++i) running_.push_back(sched("Lain " + std::to_string(i), now_from, now_to));
    sched("Nonaktif", now_from, now_to, false);
    sched("Arsip", now_from, now_to, true, true);
    sched("Kemarin", t0 + " - interval '1 day'", t0 + " - interval '1 day' + interval '1 hour'");
    db_->Exec("INSERT INTO schedule_banks (schedule_id, bank_id) VALUES (" + S(running_[0]) + ", " + S(bank_) + ")");
    db_->Exec("INSERT INTO levels (code, name) VALUES ('DX', 'X')");
    int n = 0;
    auto student = [&] {
      return Id("INSERT INTO students (student_id, name, password_hash, password_plain, status) VALUES ('D" +
                std::to_string(++n) + "', 'Siswa', 'x', 'pw', 'active') RETURNING id");
    };
    for (const char* score : {"90", "84.5", "70", "55", "54.99", "84.99"}) {
      db_->Exec("INSERT INTO exam_sessions (schedule_id, student_id, status, total_score, finished_at) VALUES (" +
                S(running_[0]) + ", " + S(student()) + ", 'finished', " + score + ", now())");
    }
    db_->Exec("INSERT INTO exam_sessions (schedule_id, student_id, status) VALUES (" + S(running_[0]) + ", " +
              S(student()) + ", 'ongoing')");
  }
  static std::uint64_t Id(const std::string& sql) { return std::stoull(testsupport::One(*db_, sql)); }
  // A service of its own whose copies live 10 s by the clock *now.
  static std::unique_ptr<sysadmin::DashboardService> Service(std::chrono::steady_clock::time_point* now) {
    sysadmin::DashboardService::Options o;
    o.lifetime = std::chrono::seconds(10);
    o.steady_clock = [now] { return *now; };
    return std::make_unique<sysadmin::DashboardService>(db_->shared(), nullptr, nullptr, o);
  }
  static json Stats(const std::string& token) {
    auto r = Client(token).Get("/api/admin/dashboard/stats");
    EXPECT_EQ(r.status, 200) << r.body;
    auto j = r.Json();
    EXPECT_EQ(j["status"], "success");
    return j["data"];
  }
  static std::vector<long long> Counts(const json& list) {
    std::vector<long long> out;
    for (const auto& i : list) out.push_back(i["count"]);
    return out;
  }

  static inline std::uint64_t owner_ = 0, colleague_ = 0, bank_ = 0;
  static inline std::vector<std::uint64_t> running_;
};

TEST_F(SystemDashboardTest, AdministratorsAndOperatorsSeeTheWholeSchool) {
  const json admin = Stats(StaffToken("admin"));
  const json op = Stats(StaffToken("operator"));
  for (const char* part : {"stats", "chart_exams", "chart_participants", "chart_questions", "question_type_stats",
                           "score_range_stats", "active_exams"}) {
    EXPECT_EQ(admin[part], op[part]) << part;
  }
  const auto& s = admin["stats"];
  EXPECT_EQ(s["total_students"], 7);
  EXPECT_EQ(s["active_participants"], 1);
  EXPECT_EQ(s["total_banks"], 1);
  EXPECT_EQ(s["total_score"], 6);
  // Running now, spanning today, or ended earlier today; five of six listed.
  EXPECT_EQ(s["active_schedules"], 6);
  ASSERT_EQ(admin["active_exams"].size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(admin["active_exams"][i]["schedule_id"], running_[i]);
  const auto& first = admin["active_exams"][0];
  EXPECT_EQ(first["total_participants"], 7);
  EXPECT_EQ(first["active_students"], 1);
  EXPECT_EQ(first["finished_students"], 6);
  EXPECT_NEAR(first["progress_pct"].get<double>(), 600.0 / 7.0, 1e-9);
  EXPECT_EQ(first["duration_minutes"], 90);
  EXPECT_TRUE(std::regex_match(first["start_datetime"].get<std::string>(), std::regex(R"(\d\d:\d\d)")));
  EXPECT_EQ(admin["active_exams"][1]["progress_pct"], 0);

  // 90 | 84.5, 84.99 and 70 | 55 | 54.99: each bound belongs to the range above it.
  EXPECT_EQ(Counts(admin["score_range_stats"]), (std::vector<long long>{1, 3, 1, 1}));
  EXPECT_EQ(admin["score_range_stats"][0]["label"], "Sangat Baik (\u2265 85)");
  EXPECT_EQ(admin["score_range_stats"][3]["range"], "<55");

  // Seven days, today last.
  const std::string today = testsupport::One(*db_, "SELECT to_char(now() AT TIME ZONE 'Asia/Jakarta', 'DD Mon')");
  for (const char* chart : {"chart_exams", "chart_participants", "chart_questions"}) {
    ASSERT_EQ(admin[chart]["dates"].size(), 7u) << chart;
    EXPECT_EQ(admin[chart]["dates"][6], today) << chart;
  }
  EXPECT_EQ(admin["chart_exams"]["counts"][6], 9);
  EXPECT_EQ(admin["chart_participants"]["counts"][6], 6);
  EXPECT_EQ(admin["chart_questions"]["counts"][6], 3);
  EXPECT_EQ(admin["chart_exams"]["counts"][0], 0);

  std::map<std::string, std::pair<std::string, long long>> types;
  for (const auto& t : admin["question_type_stats"]) types[t["type"]] = {t["label"], t["count"]};
  EXPECT_EQ(types["essay"], (std::pair<std::string, long long>{"Esai / Uraian", 2}));
  EXPECT_EQ(types["multiple_choice"], (std::pair<std::string, long long>{"Pilihan Ganda", 1}));

  const auto& info = admin["system_info"];
  EXPECT_EQ(info["version"], "v1.2.2 Enterprise");
  EXPECT_EQ(info["server_timezone"], "Asia/Jakarta");
  EXPECT_FALSE(info["server_name"].get<std::string>().empty());
  EXPECT_EQ(info["update"]["has_update"], false);
  EXPECT_TRUE(admin["telemetry"]["history"].is_array());
}

TEST_F(SystemDashboardTest, TeachersSeeTheirBanksAndTheSchedulesOnThem) {
  // A teacher with nothing: only the number of students.
  const json none = Stats(StaffToken("guru"));
  EXPECT_EQ(none["stats"], (json{{"total_students", 7},
                                 {"active_participants", 0},
                                 {"total_banks", 0},
                                 {"active_schedules", 0},
                                 {"total_score", 0}}));
  EXPECT_TRUE(none["active_exams"].is_null());
  EXPECT_TRUE(none["question_type_stats"].is_null());
  EXPECT_EQ(Counts(none["score_range_stats"]), (std::vector<long long>{0, 0, 0, 0}));
  EXPECT_EQ(none["chart_exams"]["counts"], json({0, 0, 0, 0, 0, 0, 0}));

  // A collaborator on the bank sees the owner's schedule that draws on it.
  const json rekan = Stats(StaffToken("guru", colleague_));
  EXPECT_EQ(rekan["stats"]["total_banks"], 1);
  EXPECT_EQ(rekan["stats"]["active_schedules"], 1);
  ASSERT_EQ(rekan["active_exams"].size(), 1u);
  EXPECT_EQ(rekan["active_exams"][0]["schedule_id"], running_[0]);
  EXPECT_EQ(rekan["stats"]["total_score"], 6);
  EXPECT_EQ(rekan["chart_exams"]["counts"][6], 1);
  EXPECT_EQ(rekan["chart_questions"]["counts"][6], 3);

  // The owner created every schedule.
  const json owner = Stats(StaffToken("guru", owner_));
  EXPECT_EQ(owner["stats"]["active_schedules"], 6);
  EXPECT_EQ(owner["chart_exams"]["counts"][6], 9);
}

// Administrators and operators share one copy of the whole school's figures,
// a teacher has his own; copies are served while they are read again in the
// background, waited for only past five lifetimes, and a restore's drop has
// them read afresh.
TEST_F(SystemDashboardTest, FiguresAreCopiesSharedByTheWholeSchoolsReaders) {
  using namespace std::chrono_literals;
  auto now = std::chrono::steady_clock::time_point{} + 1h;
  auto service = Service(&now);
  const auto students = [&](std::uint64_t user, const char* role) {
    return service->GetDashboardData(user, role).stats.total_students;
  };
  // The other cases count this suite's students: the ones added here go again.
  struct Cleanup {
    ~Cleanup() { db_->Exec("DELETE FROM students WHERE student_id LIKE 'DSHARED%'"); }
  } cleanup;
  const auto add = [](int n) {
    db_->Exec("INSERT INTO students (student_id, name, password_hash, password_plain, status) VALUES ('DSHARED" +
              std::to_string(n) + "', 'Siswa', 'x', 'pw', 'active')");
  };

  const auto before = students(1, "admin");
  add(1);
  EXPECT_EQ(students(2, "operator"), before);
  EXPECT_EQ(students(owner_, "guru"), before + 1);  // his first read
  add(2);
  EXPECT_EQ(students(owner_, "guru"), before + 1);
  EXPECT_EQ(students(colleague_, "guru"), before + 2);
  now += 4s;  // younger than half the lifetime: nothing is read again
  EXPECT_EQ(students(1, "admin"), before);
  now += 47s;  // past five lifetimes: the reader waits for a fresh copy
  EXPECT_EQ(students(1, "admin"), before + 2);
  EXPECT_EQ(students(owner_, "guru"), before + 2);
  add(3);
  service->ForgetFigures();
  EXPECT_EQ(students(1, "admin"), before + 3);
  EXPECT_EQ(students(owner_, "guru"), before + 3);
}

// The question table moved away for as long as it lives: its counts fail.
struct QuestionsAway {
  explicit QuestionsAway(testsupport::TestDatabase& db) : db(db) {
    db.Exec("ALTER TABLE questions RENAME TO questions_away");
  }
  ~QuestionsAway() { db.Exec("ALTER TABLE IF EXISTS questions_away RENAME TO questions"); }
  testsupport::TestDatabase& db;
};

TEST_F(SystemDashboardTest, FiguresWithACountThatFailedAreAnsweredButNotKept) {
  using namespace std::chrono_literals;
  auto now = std::chrono::steady_clock::time_point{} + 1h;
  auto service = Service(&now);
  const auto types = [&] { return service->GetDashboardData(1, "admin").question_type_stats.size(); };
  {
    QuestionsAway away(*db_);
    const auto partial = service->GetDashboardData(1, "admin");
    EXPECT_TRUE(partial.question_type_stats.empty());
    EXPECT_GT(partial.stats.total_students, 0);  // the other counts are still answered
  }
  // The same moment: a kept copy would still show no question types.
  EXPECT_EQ(types(), 2u);
  QuestionsAway away(*db_);
  now += 6s;  // past half the lifetime: the reloads ahead fail and the good copy stays
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(types(), 2u) << "read " << i;
    std::this_thread::sleep_for(25ms);
  }
}

}  // namespace
