// The reset's checks and scopes with their emergency snapshot, and a student
// in the middle of an exam while the data is restored or reset.

#include <sys/stat.h>

#include <map>
#include <thread>
#include <vector>

#include "internal/service/auth/token.h"
#include "internal/service/auth/token_epoch.h"
#include "internal/utils/rate/sliding_windows.h"
#include "tests/integration/backup_fixture.h"
#include "tests/integration/exam_answers_fixture.h"

namespace {

using namespace backuptest;
using namespace peopletest;

constexpr const char* kConfirm = "PWUWH LELP RTZ XTMLTPWW";

class BackupResetTest : public PeopleTest {
 protected:
  // The live answers reach the database only when something writes them.
  static void SetUpTestSuite() { StartServer({{"EXAM_FLUSH_INTERVAL", "1h"}}); }
  static void TearDownTestSuite() { StopServer(); }

  static testsupport::HttpResponse Reset(const std::string& scope, const std::string& password = "admin-test-password",
                                         const std::string& confirm = kConfirm) {
    return Admin().Post("/api/admin/backup/reset",
                        {{"scope", scope}, {"password", password}, {"confirm_text", confirm}});
  }
  static std::vector<fs::path> Snapshots() {
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::directory_iterator it(Work() / "storage/backups/snapshots", ec), end; !ec && it != end; ++it)
      out.push_back(it->path());
    return out;
  }
  static json Fail400(const std::string& message) { return {{"status", "fail"}, {"message", message}}; }
};

// At start the server refuses tokens issued up to the moment its data began
// (the seeded administrator's creation), to the millisecond.
TEST_F(BackupResetTest, TokensUpToTheDataBeginningAreRefused) {
  const model::Time began = *model::ParseDBTime(One("SELECT created_at FROM users WHERE id = 1"));
  const std::int64_t began_second = auth::UnixMillis(began) / 1000;
  auto token_at = [](const json& claims) {
    json full = claims;
    full["sub"] = 1;
    full["role"] = "admin";
    full["exp"] = auth::UnixMillis(model::Now()) / 1000 + 3600;
    return auth::SignHS256(full, "test-staff-secret");
  };
  auto iat = [](model::Time t) { return json{{"iat", static_cast<double>(auth::UnixMillis(t)) / 1000.0}}; };
  struct Case {
    const char* name;
    json claims;
    long status;
  };
  const Case cases[] = {
      {"a millisecond before", iat(began - std::chrono::milliseconds(1)), 401},
      {"in its millisecond", iat(began), 401},
      {"whole seconds, its second", {{"iat", began_second}}, 401},
      {"a millisecond after", iat(began + std::chrono::milliseconds(1)), 200},
      {"whole seconds, the next second", {{"iat", began_second + 1}}, 200},
  };
  for (const auto& c : cases) {
    auto res = Client(token_at(c.claims)).Get("/api/admin/master/settings");
    EXPECT_EQ(res.status, c.status) << c.name << " " << res.body;
    if (c.status == 401) EXPECT_EQ(res.Json()["message"], "Invalid or expired token") << c.name;
  }
}

TEST_F(BackupResetTest, RefusalsClearNothing) {
  db_->Exec("INSERT INTO exam_events (id, name, start_date, end_date) VALUES (500, 'E', '2025-01-01', '2025-01-02')");
  struct Case {
    const char* name;
    json body;
    long status;
    json answer;
  };
  const Case cases[] = {
      {"confirmation in lower case",
       {{"scope", "exam_transactions"},
        {"password", "admin-test-password"},
        {"confirm_text", "pwuwh lelp rtz xtmltpww"}},
       400,
       Fail400("teks konfirmasi tidak sesuai. Harap ketik 'PWUWH LELP RTZ XTMLTPWW'")},
      {"wrong password",
       {{"scope", "exam_transactions"}, {"password", "salah"}, {"confirm_text", kConfirm}},
       400,
       Fail400("password verifikasi Administrator salah. Gunakan password akun aktif Anda")},
      {"a scope in another letter case",
       {{"scope", "Factory_Reset"}, {"password", "admin-test-password"}, {"confirm_text", kConfirm}},
       400,
       Fail400("Cakupan reset tidak dikenal")},
      {"no password",
       {{"scope", "exam_transactions"}, {"confirm_text", kConfirm}},
       400,
       Fail400("Password wajib diisi")},
  };
  for (const auto& c : cases) {
    auto res = Admin().Post("/api/admin/backup/reset", c.body);
    EXPECT_EQ(res.status, c.status) << c.name << " " << res.body;
    EXPECT_EQ(res.Json(), c.answer) << c.name;
  }
  EXPECT_TRUE(Snapshots().empty());
  EXPECT_EQ(One("SELECT count(*) FROM exam_events WHERE id = 500"), "1");

  // A snapshot that cannot be written refuses the reset.
  fs::create_directories(Work() / "storage/backups");
  WriteAll(Work() / "storage/backups/snapshots", "bukan folder");
  auto res = Reset("exam_transactions");
  EXPECT_EQ(res.status, 400);
  EXPECT_TRUE(
      res.Json()["message"].get<std::string>().starts_with("Reset dibatalkan: cadangan darurat tidak dapat ditulis"))
      << res.body;
  EXPECT_EQ(One("SELECT count(*) FROM exam_events WHERE id = 500"), "1");
  fs::remove(Work() / "storage/backups/snapshots");
}

// Wrong reset passwords count as failed logins of the account (one count
// with its logins), so a stolen session gets no more guesses than the login.
TEST_F(BackupResetTest, WrongPasswordsAreThrottledLikeStaffLogins) {
  const std::uint64_t id = MakeUser("Kepala", "kepala@sekolah.id", "admin", crypto::HashPassword("kepala-rahasia"));
  const std::string token = Token(id, "admin");
  db_->Exec("INSERT INTO exam_events (id, name, start_date, end_date) VALUES (501, 'E', '2025-01-01', '2025-01-02')");
  const std::size_t snapshots = Snapshots().size();
  // Requests from an address (the tests stand in for a trusted proxy).
  auto send = [&](const std::string& path, const json& body, const std::string& from, bool with_token) {
    std::map<std::string, std::string> headers = {{"Content-Type", "application/json"}, {"X-Forwarded-For", from}};
    if (with_token) headers["Authorization"] = "Bearer " + token;
    return testsupport::HttpClient(server_->base_url()).Request("POST", path, body.dump(), headers);
  };
  auto reset = [&](const std::string& password, const std::string& from = "10.9.0.1") {
    return send("/api/admin/backup/reset",
                {{"scope", "exam_transactions"}, {"password", password}, {"confirm_text", kConfirm}}, from, true);
  };
  auto login = [&](const std::string& password, const std::string& from = "10.9.0.1") {
    return send("/api/auth/admin/login", {{"email", "kepala@sekolah.id"}, {"password", password}}, from, false);
  };

  // Two failed logins (elsewhere) and three failed re-checks make the five
  // of the minute that hold the account.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(login("salah", "10.9.1." + std::to_string(i)).status, 401) << i;
  for (int i = 0; i < 3; ++i) {
    auto res = reset("salah");
    EXPECT_EQ(res.status, 400) << i << " " << res.body;
    EXPECT_EQ(res.Json(), Fail400("password verifikasi Administrator salah. Gunakan password akun aktif Anda"));
  }
  // Held now, the right password too, and nothing is written or cleared.
  for (const char* password : {"salah", "kepala-rahasia"}) {
    auto held = reset(password);
    EXPECT_EQ(held.status, 429) << password << " " << held.body;
    const int retry = std::stoi(held.headers["retry-after"]);
    EXPECT_GE(retry, 1);
    EXPECT_LE(retry, 60);
    EXPECT_EQ(held.Json(), (json{{"status", "fail"},
                                 {"message", "Terlalu banyak percobaan password yang salah. Silakan coba lagi dalam " +
                                                 rate::WaitText(std::chrono::seconds(retry)) + "."}}));
  }
  EXPECT_EQ(One("SELECT count(*) FROM exam_events WHERE id = 501"), "1");
  EXPECT_EQ(Snapshots().size(), snapshots);
  // The account's logins wait as well, from any device without its mark.
  EXPECT_EQ(login("kepala-rahasia").status, 429);
  EXPECT_EQ(login("kepala-rahasia", "10.9.0.2").status, 429);
  db_->Exec("DELETE FROM exam_events WHERE id = 501");
}

// Wrong reset passwords sent at once get no more checks than the five of the
// window: each counts before its password is checked.
TEST_F(BackupResetTest, ABurstOfWrongPasswordsGetsNoMoreChecksThanTheLimit) {
  const std::uint64_t id = MakeUser("Wakil", "wakil@sekolah.id", "admin", crypto::HashPassword("wakil-rahasia"));
  const std::string token = Token(id, "admin");
  db_->Exec("INSERT INTO exam_events (id, name, start_date, end_date) VALUES (502, 'E', '2025-01-01', '2025-01-02')");
  std::vector<long> statuses(30);
  std::vector<std::thread> ts;
  for (std::size_t i = 0; i < statuses.size(); ++i) {
    ts.emplace_back([&, i] {
      statuses[i] =
          testsupport::HttpClient(server_->base_url())
              .Request("POST", "/api/admin/backup/reset",
                       json{{"scope", "exam_transactions"}, {"password", "salah"}, {"confirm_text", kConfirm}}.dump(),
                       {{"Content-Type", "application/json"},
                        {"X-Forwarded-For", "10.9.5.1"},
                        {"Authorization", "Bearer " + token}})
              .status;
    });
  }
  for (auto& t : ts) t.join();
  std::map<long, int> got;
  for (long s : statuses) ++got[s];
  EXPECT_LE(got[400], 5);
  EXPECT_GE(got[400], 1);
  EXPECT_EQ(got[400] + got[429], 30);
  EXPECT_EQ(One("SELECT count(*) FROM exam_events WHERE id = 502"), "1");
  db_->Exec("DELETE FROM exam_events WHERE id = 502");
}

TEST_F(BackupResetTest, ScopesAndTheirSnapshots) {
  db_->Exec("DELETE FROM exam_events WHERE id = 500");
  db_->Exec(SchoolSQL());
  WriteMedia(Work());
  WriteAll(Work() / "uploads/branding/logo_1.png", Png());

  // The exam history: rooms go with their events; banks, students and accounts stay.
  auto res = Reset("exam_transactions", "admin-test-password", std::string("  ") + kConfirm + " ");
  ASSERT_EQ(res.status, 200) << res.body;
  auto data = res.Json()["data"];
  EXPECT_EQ(res.Json()["message"], "Seluruh riwayat sesi ujian dan jadwal berhasil dibersihkan.");
  EXPECT_EQ(data["scope"], "exam_transactions");
  const std::string snapshot = data["backup_snapshot"];
  EXPECT_TRUE(snapshot.starts_with("emergency_snapshot_20") && snapshot.ends_with(".zorva")) << snapshot;
  const fs::path file = Work() / "storage/backups/snapshots" / snapshot;
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string doc = DataJson(ReadAll(file));
  EXPECT_NE(doc.find("\"cbt_exam_sessions\": ["), std::string::npos);
  // The document and every uploaded file: bank media, the logo, the photo, the branding logo.
  std::vector<std::string> names;
  for (const auto& [name, bytes] : Entries(ReadAll(file))) names.push_back(name);
  EXPECT_EQ(names,
            (std::vector<std::string>{"data.json", "uploads/banks/100/media/a.png", "uploads/banks/100/media/sound.mp3",
                                      "uploads/banks/7/media/z.jpg", "uploads/branding/logo_1.png",
                                      "uploads/images/institutions/a.png", "uploads/photos/students/b.jpg"}));
  for (const char* gone : {"exam_sessions", "schedules", "exam_events", "rooms", "pending_scorings", "exam_violations"})
    EXPECT_EQ(One(std::string("SELECT count(*) FROM ") + gone), "0") << gone;
  for (const char* kept : {"question_banks", "students", "users", "subjects"})
    EXPECT_NE(One(std::string("SELECT count(*) FROM ") + kept), "0") << kept;
  EXPECT_TRUE(fs::exists(Work() / "uploads/banks/100/media/a.png"));
  EXPECT_EQ(One("INSERT INTO exam_events (name, start_date, end_date) VALUES ('E', '2025-01-01', '2025-01-02') "
                "RETURNING id"),
            "2");

  // With the banks: their media folder goes, other uploads stay.
  res = Reset("exam_and_banks");
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.Json()["message"], "Seluruh riwayat ujian dan bank soal berhasil dibersihkan.");
  EXPECT_EQ(One("SELECT count(*) FROM question_banks"), "0");
  EXPECT_NE(One("SELECT count(*) FROM students"), "0");
  EXPECT_FALSE(fs::exists(Work() / "uploads/banks"));
  EXPECT_TRUE(fs::exists(Work() / "uploads/branding/logo_1.png"));
  EXPECT_TRUE(Snapshots().size() >= 1);
}

// A student in the middle of an exam while the data is restored or reset.
class BackupLiveExamTest : public examtest::ExamServerTest {
 protected:
  static void SetUpTestSuite() {
    db_ = new testsupport::TestDatabase();
    server_ = new testsupport::ServerProcess(examtest::ExamEnv(*db_, {{"EXAM_FLUSH_INTERVAL", "1h"}}));
    ASSERT_TRUE(server_->Start()) << server_->Stdout() << server_->Stderr();
    rows_ = new examtest::Rows(*db_, server_);
  }
  static testsupport::HttpClient Admin() {
    auto res =
        testsupport::HttpClient(server_->base_url())
            .Post("/api/auth/admin/login", {{"email", "admin@sekolah.local"}, {"password", "admin-test-password"}});
    testsupport::HttpClient c(server_->base_url());
    c.SetToken(res.Json()["data"]["token"]);
    return c;
  }
  static std::string Chosen(std::uint64_t session, std::uint64_t question) {
    return testsupport::One(*db_,
                            "SELECT answers -> '" + std::to_string(question) +
                                "' ->> 'selected_option_id' FROM exam_sessions WHERE id = " + std::to_string(session));
  }
};

TEST_F(BackupLiveExamTest, AcknowledgedAnswersAreKeptAndStaleCopiesDropped) {
  auto bank = rows_->Bank();
  auto q = rows_->Add(bank, "multiple_choice", 1, {{"A", ""}, {"B", "", true}});
  auto schedule = rows_->Schedule();
  auto student = rows_->Student("Siswa");
  auto session = rows_->Session(schedule, student, {q.id});
  auto http = Student(student);
  auto admin = Admin();

  // Answer A, acknowledged and held in memory only; the backup writes it first.
  ASSERT_EQ(
      http.Post(Path(session, "sync"), examtest::Sync({examtest::Item(q.id, q.options[0], nullptr, false, 1)})).status,
      200);
  EXPECT_EQ(Chosen(session, q.id), "<null>");
  auto backup = admin.Get("/api/admin/backup/export");
  ASSERT_EQ(backup.status, 200);
  EXPECT_EQ(Chosen(session, q.id), std::to_string(q.options[0]));

  // Then B, acknowledged; the older backup comes back: the row shows A, and
  // no stale copy of B is written over it later.
  ASSERT_EQ(
      http.Post(Path(session, "sync"), examtest::Sync({examtest::Item(q.id, q.options[1], nullptr, false, 2)})).status,
      200);
  auto restored = admin.PostMultipart("/api/admin/backup/import", {{"backup_file", backup.body, "b.zorva"}});
  ASSERT_EQ(restored.status, 200) << restored.body;
  EXPECT_EQ(Chosen(session, q.id), std::to_string(q.options[0]));
  ASSERT_EQ(admin.Get("/api/admin/backup/export?module=evaluation").status, 200);  // writes whatever memory holds
  EXPECT_EQ(Chosen(session, q.id), std::to_string(q.options[0]));
  // The phone's copy of B, given before the restore, does not win over it.
  auto resent =
      http.Post(Path(session, "sync"), examtest::Sync({examtest::Item(q.id, q.options[1], nullptr, false, 2)}));
  ASSERT_EQ(resent.status, 200) << resent.body;
  EXPECT_EQ(resent.Json()["data"]["not_taken"][0]["answer"]["option_id"], q.options[0]);
  auto init = http.Get(Path(session, "init"));
  ASSERT_EQ(init.status, 200) << init.body;

  // B again from the runner loaded since, then a reset of the exam history:
  // B is in its snapshot.
  json again = examtest::Item(q.id, q.options[1], nullptr, false, 1);
  again["epoch"] = init.Json()["data"]["session"]["epoch"];
  ASSERT_EQ(http.Post(Path(session, "sync"), examtest::Sync({again})).Json()["message"], "Answers synced");
  auto reset =
      admin.Post("/api/admin/backup/reset",
                 {{"scope", "exam_transactions"}, {"password", "admin-test-password"}, {"confirm_text", kConfirm}});
  ASSERT_EQ(reset.status, 200) << reset.body;
  const fs::path snapshot = fs::path(server_->workdir()) / "storage/backups/snapshots" /
                            reset.Json()["data"]["backup_snapshot"].get<std::string>();
  const json doc = json::parse(DataJson(ReadAll(snapshot)));
  const json answers = json::parse(doc["cbt_exam_sessions"][0]["answers"].get<std::string>());
  EXPECT_EQ(answers[std::to_string(q.id)]["selected_option_id"], q.options[1]);
  EXPECT_EQ(testsupport::One(*db_, "SELECT count(*) FROM exam_sessions"), "0");
  // The session is gone for the student's browser too.
  EXPECT_NE(http.Post(Path(session, "sync"), examtest::Sync({examtest::Item(q.id, q.options[0])})).status, 200);
}

}  // namespace
