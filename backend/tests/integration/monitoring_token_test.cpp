// The exam token, the proctor code and announcements through the running
// server: formats, the life setting, reads without side effects, the start
// check after expiry and after a restart, parallel refreshes, who may refresh;
// announcement defaults, refusals, bounds, parallel sends, the sync's newest
// one and its text sent to a runner once.

#include <regex>
#include <set>
#include <thread>

#include "tests/integration/monitoring_fixture.h"

namespace {

using namespace montest;

class MonitoringTokenTest : public MonitoringTest {
 protected:
  static testsupport::HttpResponse GetToken(testsupport::HttpClient c = Admin()) {
    return c.Get("/api/admin/monitoring/token");
  }
  static testsupport::HttpResponse Refresh(testsupport::HttpClient c = Admin()) {
    return c.Post("/api/admin/monitoring/token/refresh", json::object());
  }
  // Lets the current token run out (the rows are the truth).
  static void Expire() {
    Exec("UPDATE app_settings SET value = '2000-01-01T00:00:00Z' WHERE key = 'cbt_active_token_expires_at'");
    fx_->ReloadSettings();
  }
  static void Restart() {
    delete server_;
    auto env = testsupport::ServerEnv(db_->Host(), db_->Port(), db_->User(), db_->name());
    env["EXAM_FLUSH_INTERVAL"] = "200ms";
    server_ = new testsupport::ServerProcess(env);
    ASSERT_TRUE(server_->Start()) << server_->Stdout() << server_->Stderr();
    fx_->SetServer(server_);
  }
  static testsupport::HttpResponse StartWith(std::uint64_t student, std::uint64_t schedule, const std::string& token) {
    fx_->Participant(schedule, student);
    return StudentClient(student).Request("POST", "/api/student/exam/start/" + S(schedule),
                                          json{{"device_id", "DEV-" + S(student)}, {"token", token}}.dump(),
                                          {{"Content-Type", "application/json"}, {"User-Agent", kUA}});
  }
  static std::uint64_t TokenSchedule() {
    testsupport::ScheduleSpec spec;
    spec.use_token = true;
    return GuruSchedule(GuruBank(), spec);
  }
  void TearDown() override {
    Expire();
    fx_->Setting("cbt_token_life", "15");
  }
};

const std::regex kTokenForm("^[A-HJKMNP-Z2-9]{6}$");
const std::regex kCodeForm("^[A-HJKMNP-Z2-9]{5}$");

TEST_F(MonitoringTokenTest, RefreshReadAndRefusals) {
  // The seeded token has no expiry: it counts as run out, and reading it
  // deletes nothing.
  const std::string seeded = One("SELECT value FROM app_settings WHERE key = 'cbt_active_token'");
  auto none = GetToken();
  ASSERT_EQ(none.status, 200) << none.body;
  EXPECT_EQ(none.Json()["message"], "Token fetched");
  EXPECT_EQ(none.Json()["data"]["token"], "");
  EXPECT_EQ(none.Json()["data"]["countdown"], 0);
  EXPECT_EQ(One("SELECT value FROM app_settings WHERE key = 'cbt_active_token'"), seeded);

  auto fresh = Refresh();
  ASSERT_EQ(fresh.status, 200) << fresh.body;
  EXPECT_EQ(fresh.Json()["message"], "Token generated");
  const std::string token = fresh.Json()["data"]["token"];
  EXPECT_TRUE(std::regex_match(token, kTokenForm)) << token;
  EXPECT_EQ(fresh.Json()["data"]["countdown"], 900);
  EXPECT_EQ(One("SELECT value FROM app_settings WHERE key = 'cbt_active_token'"), token);
  EXPECT_NEAR(Count("SELECT round(extract(epoch FROM value::timestamptz - now())) FROM app_settings "
                    "WHERE key = 'cbt_active_token_expires_at'"),
              900, 5);

  auto read = GetToken(Guru());
  ASSERT_EQ(read.status, 200) << read.body;
  EXPECT_EQ(read.Json()["data"]["token"], token);
  EXPECT_GT(read.Json()["data"]["countdown"].get<int>(), 890);
  EXPECT_LE(read.Json()["data"]["countdown"].get<int>(), 900);

  // While it lives no new one is drawn; teachers and operators never draw.
  auto again = Refresh();
  EXPECT_EQ(again.status, 500);
  EXPECT_EQ(again.Json(), Envelope("error", "token lama masih aktif, tunggu hingga waktu habis"));
  for (auto c : {Guru(), Operator()}) {
    auto r = Refresh(c);
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.Json(), Envelope("fail", "Access denied"));
    auto code = c.Post("/api/admin/monitoring/logout-code/refresh", json::object());
    EXPECT_EQ(code.status, 403);
  }
  EXPECT_EQ(One("SELECT value FROM app_settings WHERE key = 'cbt_active_token'"), token);

  // The expiry row is never shown by the settings screens.
  for (const char* path : {"/api/admin/master/settings", "/api/public/settings"}) {
    auto r = Admin().Get(path);
    ASSERT_EQ(r.status, 200) << path;
    EXPECT_EQ(r.body.find("cbt_active_token"), std::string::npos) << path;
  }
}

TEST_F(MonitoringTokenTest, TheLifeSetting) {
  const std::vector<std::pair<std::optional<std::string>, int>> cases = {
      {"abc", 900}, {"0", 900}, {"-5", 900}, {"", 900}, {std::nullopt, 900}, {"30", 1800}, {"1", 60}};
  for (const auto& [life, want] : cases) {
    Expire();
    if (life) {
      fx_->Setting("cbt_token_life", *life);
    } else {
      Exec("DELETE FROM app_settings WHERE key = 'cbt_token_life'");
    }
    auto r = Refresh();
    ASSERT_EQ(r.status, 200) << life.value_or("(missing)") << ": " << r.body;
    EXPECT_EQ(r.Json()["data"]["countdown"], want) << life.value_or("(missing)");
  }
}

TEST_F(MonitoringTokenTest, AnExpiredTokenIsRefusedAndKeptALiveOneSurvivesARestart) {
  const auto sch = TokenSchedule();
  // Run out: the read shows none and deletes nothing; the start refuses it.
  fx_->Token("ABCDEF", "-1 minute");
  auto r = GetToken();
  EXPECT_EQ(r.Json()["data"]["token"], "");
  EXPECT_EQ(r.Json()["data"]["countdown"], 0);
  EXPECT_EQ(One("SELECT value FROM app_settings WHERE key = 'cbt_active_token'"), "ABCDEF");
  auto refused = StartWith(NewStudent(class_a_), sch, "abcdef");
  EXPECT_EQ(refused.status, 403) << refused.body;
  EXPECT_EQ(refused.Json()["message"], "token salah atau kedaluwarsa");

  // A live token survives a restart with its countdown, and the start takes it.
  auto fresh = Refresh();
  ASSERT_EQ(fresh.status, 200) << fresh.body;
  const std::string token = fresh.Json()["data"]["token"];
  Restart();
  auto after = GetToken();
  ASSERT_EQ(after.status, 200) << after.body;
  EXPECT_EQ(after.Json()["data"]["token"], token);
  EXPECT_GT(after.Json()["data"]["countdown"].get<int>(), 800);
  auto started = StartWith(NewStudent(class_a_), sch, token);
  EXPECT_EQ(started.status, 200) << started.body;
}

TEST_F(MonitoringTokenTest, ParallelRefreshesLeaveOneToken) {
  Expire();
  std::vector<std::thread> threads;
  std::vector<testsupport::HttpResponse> answers(8);
  for (std::size_t i = 0; i < answers.size(); ++i) threads.emplace_back([&, i] { answers[i] = Refresh(); });
  for (auto& t : threads) t.join();
  std::set<std::string> tokens;
  int refused = 0;
  for (const auto& a : answers) {
    if (a.status == 200) {
      tokens.insert(a.Json()["data"]["token"].get<std::string>());
    } else {
      EXPECT_EQ(a.status, 500) << a.body;
      EXPECT_EQ(a.Json()["message"], "token lama masih aktif, tunggu hingga waktu habis");
      ++refused;
    }
  }
  ASSERT_EQ(tokens.size(), 1u);
  EXPECT_EQ(refused, 7);
  EXPECT_EQ(One("SELECT value FROM app_settings WHERE key = 'cbt_active_token'"), *tokens.begin());
  EXPECT_EQ(GetToken().Json()["data"]["token"], *tokens.begin());
}

TEST_F(MonitoringTokenTest, TheProctorCode) {
  auto r = Admin().Post("/api/admin/monitoring/logout-code/refresh", json::object());
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Json()["message"], "Kode logout diperbarui");
  const std::string code = r.Json()["data"]["logout_code"];
  EXPECT_TRUE(std::regex_match(code, kCodeForm)) << code;
  EXPECT_EQ(One("SELECT value FROM app_settings WHERE key = 'cbt_active_logout_code'"), code);
  const std::vector<std::pair<std::string, bool>> switches = {
      {"1", true}, {"true", true}, {"TRUE", false}, {"yes", false}, {"0", false}};
  for (const auto& [value, on] : switches) {
    fx_->Setting("cbt_logout_code_enabled", value);
    auto t = GetToken(Operator());
    EXPECT_EQ(t.Json()["data"]["logout_code_enabled"], on) << value;
    EXPECT_EQ(t.Json()["data"]["logout_code"], code);
  }
  fx_->Setting("cbt_logout_code_enabled", "0");
}

// ---- announcements ----

class MonitoringBroadcastTest : public MonitoringTest {
 protected:
  static std::string Path(std::uint64_t sch) { return "/api/admin/monitoring/schedule/" + S(sch) + "/broadcast"; }
};

TEST_F(MonitoringBroadcastTest, DefaultsRefusalsAndWithdrawal) {
  const auto sch = GuruSchedule(GuruBank());
  auto sent = Guru().Post(Path(sch), {{"title", "Perhatian"}, {"message", "Sisa waktu 10 menit"}});
  ASSERT_EQ(sent.status, 200) << sent.body;
  EXPECT_EQ(sent.Json()["message"], "Pengumuman berhasil disiarkan ke seluruh peserta ujian");
  const auto m = sent.Json()["data"];
  const auto ordered = nlohmann::ordered_json::parse(sent.body)["data"];
  std::vector<std::string> keys;
  for (auto it = ordered.begin(); it != ordered.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "schedule_id", "level", "display_type", "title", "message",
                                            "duration_seconds", "created_at", "expires_at"}));
  EXPECT_EQ(m["level"], "warning");
  EXPECT_EQ(m["display_type"], "banner");
  EXPECT_EQ(m["duration_seconds"], 15);
  EXPECT_EQ(m["schedule_id"], sch);
  EXPECT_EQ(m["id"].get<std::string>().rfind("bc_" + S(sch) + "_", 0), 0u);

  // Missing or empty title or message: the binding text; blanks only: the rule's.
  for (const json& body : {json{{"message", "x"}}, json{{"title", "x"}, {"message", ""}}, json::object()}) {
    auto r = Guru().Post(Path(sch), body);
    EXPECT_EQ(r.status, 400) << body.dump();
    EXPECT_EQ(r.Json(), Envelope("fail", "Judul dan isi pesan pengumuman wajib diisi")) << body.dump();
  }
  auto blank = Guru().Post(Path(sch), {{"title", "   "}, {"message", "x"}});
  EXPECT_EQ(blank.status, 400);
  EXPECT_EQ(blank.Json(), Envelope("error", "judul dan isi pengumuman tidak boleh kosong"));
  EXPECT_EQ(Guru().Post("/api/admin/monitoring/schedule/x/broadcast", {{"title", "a"}, {"message", "b"}}).Json(),
            Envelope("fail", "ID Jadwal tidak valid"));

  // Listed, then withdrawn; a withdrawal of an unknown id answers success.
  auto list = Guru().Get(Path(sch));
  ASSERT_EQ(list.status, 200);
  EXPECT_EQ(list.Json()["message"], "Active broadcasts fetched");
  ASSERT_EQ(list.Json()["data"].size(), 1u);
  auto del = Guru().Delete(Path(sch) + "/" + m["id"].get<std::string>());
  EXPECT_EQ(del.Json(), Envelope("success", "Pengumuman berhasil ditarik/dihapus"));
  EXPECT_TRUE(Guru().Get(Path(sch)).Json()["data"].empty());
  EXPECT_EQ(Guru().Delete(Path(sch) + "/bc_0_0").status, 200);
}

TEST_F(MonitoringBroadcastTest, ParallelSendsAreAllKeptAndTheSyncCarriesTheNewest) {
  const auto sch = GuruSchedule(GuruBank());
  std::vector<std::thread> threads;
  for (int i = 0; i < 20; ++i) {
    threads.emplace_back([&, i] {
      auto r = Admin().Post(Path(sch),
                            {{"title", "Pesan " + std::to_string(i)}, {"message", "isi"}, {"duration_seconds", 600}});
      EXPECT_EQ(r.status, 200) << r.body;
    });
  }
  for (auto& t : threads) t.join();
  auto list = Admin().Get(Path(sch)).Json()["data"];
  ASSERT_EQ(list.size(), 20u);
  std::set<std::string> ids;
  for (const auto& m : list) ids.insert(m["id"].get<std::string>());
  EXPECT_EQ(ids.size(), 20u);

  // The runner's sync carries the newest one still running: a later one
  // that runs out first gives way to it.
  auto last = Admin().Post(Path(sch), {{"title", "Terbaru"},
                                       {"message", "baca"},
                                       {"level", "danger"},
                                       {"display_type", "modal"},
                                       {"duration_seconds", 60}});
  ASSERT_EQ(last.status, 200);
  const auto st = NewStudent(class_a_);
  const auto session = Begin(st, sch);
  auto sync = Sync(st, session, json::array());
  ASSERT_EQ(sync.status, 200) << sync.body;
  EXPECT_EQ(sync.Json()["data"]["broadcast"]["title"], "Terbaru");
  EXPECT_EQ(sync.Json()["data"]["broadcast"]["display_type"], "modal");
  Admin().Delete(Path(sch) + "/" + last.Json()["data"]["id"].get<std::string>());
  EXPECT_NE(Sync(st, session, json::array()).Json()["data"]["broadcast"]["title"], "Terbaru");
}

// An announcement is bounded: its texts (a sentence past each bound), its
// life (never past its exam) and the number running at once.
TEST_F(MonitoringBroadcastTest, TextsLifeAndNumberAreBounded) {
  const auto sch = GuruSchedule(GuruBank());  // ends in two hours
  const std::string wide(2000, 'i');
  std::string accented;
  for (int i = 0; i < 2000; ++i) accented += "\xC3\xA9";  // 2,000 characters of 2 bytes
  struct Case {
    const char* what;
    json body;
    std::string refusal;  // empty: taken
  };
  const std::vector<Case> cases = {
      {"a title of 201 characters",
       {{"title", std::string(201, 'j')}, {"message", "isi"}},
       "Judul pengumuman paling banyak 200 karakter"},
      {"a message of 2,001 characters",
       {{"title", "Info"}, {"message", wide + "i"}},
       "Isi pengumuman paling banyak 2000 karakter"},
      {"a message of a million characters",
       {{"title", "Info"}, {"message", std::string(1'000'000, 'x')}},
       "Isi pengumuman paling banyak 2000 karakter"},
      {"a level of 33 characters",
       {{"title", "Info"}, {"message", "isi"}, {"level", std::string(33, 'l')}},
       "Level dan jenis tampilan pengumuman paling banyak 32 karakter"},
      {"texts at their bounds", {{"title", std::string(200, 'j')}, {"message", wide}}, ""},
      {"2,000 characters of two bytes", {{"title", "Info"}, {"message", accented}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = Admin().Post(Path(sch), c.body);
    if (c.refusal.empty()) {
      EXPECT_EQ(r.status, 200) << r.body;
    } else {
      EXPECT_EQ(r.status, 400);
      EXPECT_EQ(r.Json(), Envelope("error", c.refusal));
    }
  }

  // A day asked: it ends with the exam. Its end is the schedule's (two hours
  // away) while no session runs later; a session started near a loose end
  // runs its whole duration (90 minutes), and so may an announcement.
  const auto day = [&](std::uint64_t schedule) {
    auto r = Admin().Post(Path(schedule), {{"title", "Lama"}, {"message", "isi"}, {"duration_seconds", 86400}});
    EXPECT_EQ(r.status, 200) << r.body;
    return r.Json()["data"]["duration_seconds"].get<long long>();
  };
  EXPECT_NEAR(day(sch), 7200, 10);
  testsupport::ScheduleSpec closing;
  closing.end = "now() + interval '10 minutes'";
  const auto near_end = GuruSchedule(GuruBank(), closing);
  EXPECT_NEAR(day(near_end), 600, 10);
  Begin(NewStudent(class_a_), near_end);
  EXPECT_NEAR(day(near_end), 5400, 10);
  // An exam that has ended takes none; nor does a schedule that is not there.
  testsupport::ScheduleSpec past;
  past.start = "now() - interval '3 hours'";
  past.end = "now() - interval '1 hour'";
  auto ended = Admin().Post(Path(GuruSchedule(GuruBank(), past)), {{"title", "Info"}, {"message", "isi"}});
  EXPECT_EQ(ended.status, 400);
  EXPECT_EQ(ended.Json(), Envelope("error", "Ujian pada jadwal ini sudah berakhir, pengumuman tidak dapat disiarkan"));
  EXPECT_EQ(Admin().Post(Path(999999), {{"title", "Info"}, {"message", "isi"}}).Json(),
            Envelope("error", "Jadwal tidak ditemukan"));

  // Fifty running at once on one schedule; the next waits for a withdrawal.
  const auto busy = GuruSchedule(GuruBank());
  for (int i = 0; i < 50; ++i)
    ASSERT_EQ(Admin().Post(Path(busy), {{"title", "P" + std::to_string(i)}, {"message", "isi"}}).status, 200) << i;
  auto full = Admin().Post(Path(busy), {{"title", "Lagi"}, {"message", "isi"}});
  EXPECT_EQ(full.status, 400);
  EXPECT_EQ(full.Json(), Envelope("error",
                                  "Jadwal ini sudah memiliki 50 pengumuman yang berjalan. Tarik pengumuman lama "
                                  "terlebih dahulu"));
  const auto first = Admin().Get(Path(busy)).Json()["data"][0]["id"].get<std::string>();
  ASSERT_EQ(Admin().Delete(Path(busy) + "/" + first).status, 200);
  EXPECT_EQ(Admin().Post(Path(busy), {{"title", "Lagi"}, {"message", "isi"}}).status, 200);
}

// The runner gets an announcement's text once: a sync or status check that
// names the announcement it holds is told its id alone while it runs.
TEST_F(MonitoringBroadcastTest, ARunnerGetsTheTextOnce) {
  const auto sch = GuruSchedule(GuruBank());
  const auto st = NewStudent(class_a_);
  const auto session = Begin(st, sch);
  const std::string status = "/api/student/exam/" + S(session) + "/status";
  const std::string text(2000, 'x');
  auto sent = Admin().Post(Path(sch), {{"title", "Perhatian"}, {"message", text}, {"duration_seconds", 600}});
  ASSERT_EQ(sent.status, 200) << sent.body;
  const auto id = sent.Json()["data"]["id"].get<std::string>();

  const auto first = StudentClient(st).Get(status).Json()["data"]["broadcast"];
  EXPECT_EQ(first, sent.Json()["data"]);
  // Held: the id alone, on the status check and on the sync.
  auto again = StudentClient(st).Get(status + "?broadcast=" + id);
  EXPECT_EQ(again.Json()["data"]["broadcast"], (json{{"id", id}}));
  EXPECT_LT(again.body.size(), 400u) << again.body;
  auto synced = StudentClient(st).Post("/api/student/exam/" + S(session) + "/sync?broadcast=" + id,
                                       json{{"answers", json::array()}});
  EXPECT_EQ(synced.Json()["data"]["broadcast"], (json{{"id", id}}));
  // Another one, or none held: the whole record.
  EXPECT_EQ(StudentClient(st).Get(status + "?broadcast=bc_0_0").Json()["data"]["broadcast"], sent.Json()["data"]);
  auto newer = Admin().Post(Path(sch), {{"title", "Baru"}, {"message", "isi"}});
  ASSERT_EQ(newer.status, 200);
  EXPECT_EQ(StudentClient(st).Get(status + "?broadcast=" + id).Json()["data"]["broadcast"], newer.Json()["data"]);
}

}  // namespace
