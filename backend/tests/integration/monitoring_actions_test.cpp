// Proctor actions through the running server: texts, bad ids, missing rows and
// the statuses before and after; resets against saves and flushes; every
// action reaching the runner's next status check and sync; stops that finish
// and score.

#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <thread>

#include "tests/integration/monitoring_fixture.h"

namespace {

using namespace montest;
using namespace std::chrono_literals;

// The same text answers every rejected extend-time request: minutes missing, zero, negative, or
// sent as a string.
constexpr const char* kMinutesText = "Parameter menit tambahan harus lebih dari 0";

class MonitoringActionsTest : public MonitoringTest {
 protected:
  // Posts the body as raw text with a JSON content type, so cases can send nothing or an
  // unreadable "{not json".
  static testsupport::HttpResponse Post(const std::string& path, const std::string& body = "") {
    return Admin().Request("POST", "/api/admin/monitoring" + path, body, {{"Content-Type", "application/json"}});
  }
  // concat_ws drops NULL arguments instead of leaving an empty field, so NULL-able columns are
  // checked through "IS NULL". In "ongoing|t|||t|0" the two empty fields prove device_id and
  // user_agent hold empty strings, not NULL.
  static std::string Row(std::uint64_t session, const std::string& columns) {
    return One("SELECT concat_ws('|', " + columns + ") FROM exam_sessions WHERE id = " + S(session));
  }
  static long long Violations(std::uint64_t session) {
    return Count("SELECT count(*) FROM exam_violations WHERE session_id = " + S(session));
  }
  // One INSERT per violation, each of type 'tab_blur' and stamped now().
  static void AddViolations(std::uint64_t session, int n) {
    for (int i = 0; i < n; ++i)
      Exec("INSERT INTO exam_violations (session_id, type, timestamp) VALUES (" + S(session) + ", 'tab_blur', now())");
  }
  // Waits until the SQL's count reaches `want` (scoring runs in the background).
  static bool WaitFor(const std::string& sql, long long want, std::chrono::seconds limit = 30s) {
    // Polls every 100 ms. A last check after the deadline still counts a result that lands during
    // the final sleep. Only an exact match passes, so overshooting want also fails.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (Count(sql) == want) return true;
      std::this_thread::sleep_for(100ms);
    }
    return Count(sql) == want;
  }
};

// Each case sets one session to a starting status, posts one action, then compares the answer and
// the row's columns.
TEST_F(MonitoringActionsTest, EdgeCasesOfOneSession) {
  const auto sch = GuruSchedule(GuruBank());
  // Gives every row a start time and a device binding, so unblocks and resets have something to
  // clear and the checks can see it cleared.
  const std::string bound = "started_at, device_id, user_agent, ip_address";
  const std::string bound_values = "now() - interval '5 minutes', 'PC-7', 'UA', '10.0.0.7'";
  struct Case {
    std::string name;
    std::string status;   // of the session before
    std::string action;   // path after /session/<id>
    std::string body;     // request body
    int http;             // status answered
    std::string message;  // message answered
    std::string columns;  // checked afterwards
    std::string want;     // their values, joined by "|"
    std::function<void(std::uint64_t)> prepare = nullptr;
    std::function<void(std::uint64_t)> check = nullptr;
  };
  // "extra time adds" checks 3 + 7 = 10. "extra time over NULL" treats NULL as 0, giving 7.
  // Blocking a session that is not started, already blocked, or finished answers success but keeps
  // its status.
  const std::vector<Case> cases = {
      {"block not started", "not_started", "/block", "", 200, "Siswa berhasil diblokir / dikunci", "status",
       "not_started"},
      {"block blocked", "blocked", "/block", "", 200, "Siswa berhasil diblokir / dikunci", "status", "blocked"},
      {"block finished", "finished", "/block", "", 200, "Siswa berhasil diblokir / dikunci", "status", "finished"},
      {"block running", "ongoing", "/block", "", 200, "Siswa berhasil diblokir / dikunci", "status", "blocked"},
      {"unblock blocked", "blocked", "/unblock", "", 200, "Siswa berhasil diizinkan login kembali",
       "status, finished_at IS NULL, device_id, user_agent, ip_address IS NULL, extra_time", "ongoing|t|||t|0",
       [](std::uint64_t s) { AddViolations(s, 3); }, [](std::uint64_t s) { EXPECT_EQ(Violations(s), 0); }},
      // A finished session has no block left to lift: refused, nothing changes.
      {"unblock finished", "finished", "/unblock", "", 422,
       "Ujian siswa ini sudah selesai, jadi blokirnya tidak dapat dibuka lagi. Pilih \"Buka kembali\" dan isi menit "
       "tambahan bila ia perlu melanjutkan ujian.",
       "status, finished_at IS NOT NULL, device_id", "finished|t|PC-7",
       [](std::uint64_t s) {
         // finished_at makes the row a complete finished session. The refused unblock must leave
         // it and the three violations untouched.
         Exec("UPDATE exam_sessions SET finished_at = now() WHERE id = " + S(s));
         AddViolations(s, 3);
       },
       [](std::uint64_t s) { EXPECT_EQ(Violations(s), 3); }},
      {"reset device", "ongoing", "/reset-device", "", 200, "Device reset successfully",
       "status, device_id, user_agent, ip_address IS NULL, started_at IS NOT NULL", "ongoing|||t|t",
       [](std::uint64_t s) { AddViolations(s, 1); }, [](std::uint64_t s) { EXPECT_EQ(Violations(s), 1); }},
      {"reset without body keeps answers", "not_started", "/reset", "", 200,
       "Sesi ujian berhasil dibuka kembali (jawaban tetap)", "status, answers::text, question_sequence::text",
       "ongoing|{\"5\": {\"is_doubtful\": true}}|[5]",
       [](std::uint64_t s) {
         // Stores an answer with only a doubt flag and a one-question sequence. A reset without
         // body must keep both; the expected text uses jsonb's own spacing.
         Exec(
             "UPDATE exam_sessions SET answers = '{\"5\":{\"is_doubtful\":true}}', question_sequence = '[5]' WHERE id "
             "= " +
             S(s));
         // Two violations that the reset must delete even though the answers stay.
         AddViolations(s, 2);
       },
       [](std::uint64_t s) { EXPECT_EQ(Violations(s), 0); }},
      {"reset with an unreadable body", "blocked", "/reset", "{not json", 200,
       "Sesi ujian berhasil dibuka kembali (jawaban tetap)", "status, finished_at IS NULL, device_id", "ongoing|t|"},
      {"reset clearing answers", "finished", "/reset", R"({"clear_answers": true})", 200,
       "Sesi ujian berhasil di-reset total (jawaban dihapus)",
       "status, answers::text, question_sequence::text, total_score, extra_time, started_at IS NULL, "
       "finished_at IS NULL, device_id, ip_address IS NULL",
       "not_started|{}|[]|0.00|0|t|t||t",
       [](std::uint64_t s) {
         // Score 80, extra time 5 and a finish time. The clearing reset must bring these back to
         // 0.00, 0 and NULL.
         Exec(
             "UPDATE exam_sessions SET answers = '{\"5\":{}}', question_sequence = '[5]', total_score = 80, "
             "extra_time = 5, finished_at = now() WHERE id = " +
             S(s));
       }},
      {"force stop of a finished session", "finished", "/force-stop", "", 500, "session already finished", "status",
       "finished"},
      {"extra time without minutes", "ongoing", "/extend-time", "{}", 400, kMinutesText, "extra_time", "0"},
      {"extra time of 0", "ongoing", "/extend-time", R"({"additional_minutes": 0})", 400, kMinutesText, "extra_time",
       "0"},
      {"extra time negative", "ongoing", "/extend-time", R"({"additional_minutes": -3})", 400, kMinutesText,
       "extra_time", "0"},
      {"extra time as text", "ongoing", "/extend-time", R"({"additional_minutes": "5"})", 400, kMinutesText,
       "extra_time", "0"},
      {"extra time adds", "ongoing", "/extend-time", R"({"additional_minutes": 7})", 200,
       "Waktu ujian berhasil ditambahkan", "extra_time", "10",
       [](std::uint64_t s) { Exec("UPDATE exam_sessions SET extra_time = 3 WHERE id = " + S(s)); }},
      {"extra time over NULL", "ongoing", "/extend-time", R"({"additional_minutes": 7})", 200,
       "Waktu ujian berhasil ditambahkan", "extra_time", "7",
       [](std::uint64_t s) { Exec("UPDATE exam_sessions SET extra_time = NULL WHERE id = " + S(s)); }},
      {"extra time of a finished session", "finished", "/extend-time", R"({"additional_minutes": 7})", 422,
       "Ujian siswa ini sudah selesai, jadi waktunya tidak dapat ditambah. Pilih \"Buka kembali\" dan isi menit "
       "tambahan bila ia perlu melanjutkan ujian.",
       "extra_time", "3", [](std::uint64_t s) { Exec("UPDATE exam_sessions SET extra_time = 3 WHERE id = " + S(s)); }},
  };
  // Every case gets a new student in class_a_ and its own session, so no case sees another's rows
  // or violations.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto session = RowSession(sch, NewStudent(class_a_), c.status, bound, bound_values);
    if (c.prepare) c.prepare(session);
    auto r = Post("/session/" + S(session) + c.action, c.body);
    EXPECT_EQ(r.status, c.http) << r.body;
    EXPECT_EQ(r.Json()["message"], c.message);
    // The envelope status follows the HTTP code: 200 gives "success", below 500 gives "fail",
    // otherwise "error". For example, 422 gives "fail" and 500 gives "error".
    EXPECT_EQ(r.Json()["status"], c.http == 200 ? "success" : c.http < 500 ? "fail" : "error");
    EXPECT_FALSE(r.Json().contains("data"));
    EXPECT_EQ(Row(session, c.columns), c.want);
    if (c.check) c.check(session);
  }
}

// Checks bad ids and missing rows; each answer must equal the whole expected envelope, with no
// extra keys.
TEST_F(MonitoringActionsTest, BadIdsAndMissingRows) {
  struct Case {
    std::string path, body;
    int http;
    std::string envelope, message;
  };
  const std::vector<Case> cases = {
      {"/session/abc/block", "", 400, "fail", "ID Sesi Ujian tidak valid"},
      {"/session/-1/unblock", "", 400, "fail", "ID Sesi Ujian tidak valid"},
      {"/session/1.5/reset", "", 400, "fail", "ID Sesi Ujian tidak valid"},
      {"/session/x/extend-time", R"({"additional_minutes": 5})", 400, "fail", "ID Sesi tidak valid"},
      {"/schedule/x/reset-all", "", 400, "fail", "ID Jadwal tidak valid"},
      {"/schedule/x/stop-all", "", 400, "fail", "ID Jadwal tidak valid"},
      {"/schedule/x/extend-time-all", R"({"additional_minutes": 5})", 400, "fail", "ID Jadwal tidak valid"},
      {"/schedule/x/violations/reset", "", 400, "fail", "ID Jadwal tidak valid"},
      // Missing rows: the lookups fail, block and extra time change nothing.
      {"/session/999999/unblock", "", 500, "error", "record not found"},
      {"/session/999999/reset-device", "", 500, "error", "record not found"},
      {"/session/999999/reset", "", 500, "error", "record not found"},
      {"/session/999999/force-stop", "", 500, "error", "record not found"},
      {"/session/999999/block", "", 200, "success", "Siswa berhasil diblokir / dikunci"},
      {"/session/999999/extend-time", R"({"additional_minutes": 5})", 200, "success",
       "Waktu ujian berhasil ditambahkan"},
      // Schedules without sessions.
      {"/schedule/999999/reset-all", "", 200, "success", "Semua sesi berhasil dibuka kunci (jawaban tetap aman)"},
      {"/schedule/999999/stop-all", "", 200, "success", "All active sessions stopped"},
      {"/schedule/999999/violations/reset", "", 200, "success", "Log pelanggaran jadwal berhasil dibersihkan"},
      // Bulk reset: an empty list passes, a missing one is refused.
      {"/bulk-reset", R"({"session_ids": []})", 200, "success", "Bulk reset successfully"},
  };
  // Actions over many sessions count them, none here.
  const json none = {{"total", 0}, {"done", 0}, {"failed", 0}};
  // Only these three paths answer with a data object of counts; every other answer is the bare
  // envelope.
  const std::set<std::string> counted = {"/schedule/999999/reset-all", "/schedule/999999/stop-all", "/bulk-reset"};
  for (const auto& c : cases) {
    auto r = Post(c.path, c.body);
    EXPECT_EQ(r.status, c.http) << c.path << ": " << r.body;
    json want = Envelope(c.envelope.c_str(), c.message);
    if (counted.count(c.path)) want["data"] = none;
    EXPECT_EQ(r.Json(), want) << c.path;
  }
  // The body has no session_ids, so it is refused with 400 "fail", unlike the empty list above.
  auto missing = Post("/bulk-reset", R"({"clear_answers": true})");
  EXPECT_EQ(missing.status, 400) << missing.body;
  EXPECT_EQ(missing.Json()["status"], "fail");
}

TEST_F(MonitoringActionsTest, ScheduleWideResetsStopsAndExtraTime) {
  const auto sch = GuruSchedule(GuruBank());
  const std::string dev = "started_at, device_id, ip_address";
  const std::string dev_values = "now(), 'PC', '10.0.0.1'";
  // Four sessions across two classes, one per status, so each schedule-wide action can be checked
  // against each status.
  const auto fresh = RowSession(sch, NewStudent(class_a_), "not_started");
  const auto blocked = RowSession(sch, NewStudent(class_a_), "blocked", dev, dev_values);
  const auto finished =
      RowSession(sch, NewStudent(class_b_), "finished", dev + ", finished_at", dev_values + ", now()");
  const auto running = RowSession(sch, NewStudent(class_b_), "ongoing", dev, dev_values);
  AddViolations(running, 2);

  // Extra time for everyone reaches the running sessions, blocked ones
  // included.
  auto ext = Post("/schedule/" + S(sch) + "/extend-time-all", R"({"additional_minutes": 10})");
  // Only blocked and running sessions gain the 10 minutes; the not-started and finished sessions
  // stay at 0.
  ASSERT_EQ(ext.status, 200) << ext.body;
  EXPECT_EQ(ext.Json()["message"], "Waktu ujian berhasil ditambahkan ke seluruh peserta aktif");
  for (auto [s, want] : {std::pair{fresh, "0"}, {blocked, "10"}, {finished, "0"}, {running, "10"}})
    EXPECT_EQ(Row(s, "extra_time"), want) << s;
  // An empty object carries no minutes, so the request is refused with 400.
  EXPECT_EQ(Post("/schedule/" + S(sch) + "/extend-time-all", "{}").status, 400);

  // Reopening all: not started stays, blocked and finished reopen, every
  // running one loses its device binding; violations go.
  auto reopen = Post("/schedule/" + S(sch) + "/reset-all", R"({"clear_answers": false})");
  ASSERT_EQ(reopen.status, 200) << reopen.body;
  EXPECT_EQ(reopen.Json()["message"], "Semua sesi berhasil dibuka kunci (jawaban tetap aman)");
  EXPECT_EQ(Row(fresh, "status"), "not_started");
  for (auto s : {blocked, finished, running}) {
    EXPECT_EQ(Row(s, "status, finished_at IS NULL, device_id, ip_address IS NULL"), "ongoing|t||t") << s;
  }
  // The two violations of the running session are deleted by the reopening.
  EXPECT_EQ(Violations(running), 0);

  // Stopping all finishes every running or blocked session.
  Exec("UPDATE exam_sessions SET status = 'blocked' WHERE id = " + S(blocked));
  auto stop = Post("/schedule/" + S(sch) + "/stop-all");
  ASSERT_EQ(stop.status, 200) << stop.body;
  EXPECT_EQ(stop.Json()["message"], "All active sessions stopped");
  EXPECT_EQ(stop.Json()["data"], (json{{"total", 3}, {"done", 3}, {"failed", 0}}));
  for (auto s : {blocked, finished, running}) EXPECT_EQ(Status(s), "finished") << s;
  EXPECT_EQ(Status(fresh), "not_started");

  // The full reset of all.
  auto wipe = Post("/schedule/" + S(sch) + "/reset-all", R"({"clear_answers": true})");
  ASSERT_EQ(wipe.status, 200) << wipe.body;
  EXPECT_EQ(wipe.Json()["message"], "Semua sesi berhasil di-reset total (jawaban dihapus)");
  // 4 covers every session of the schedule, the never-started one included: the clearing reset
  // leaves each one unstarted and blank.
  EXPECT_EQ(Count("SELECT count(*) FROM exam_sessions WHERE schedule_id = " + S(sch) +
                  " AND status = 'not_started' AND answers = '{}' AND started_at IS NULL AND finished_at IS NULL"),
            4);

  // The violation log of the schedule.
  AddViolations(fresh, 2);
  auto clean = Post("/schedule/" + S(sch) + "/violations/reset");
  EXPECT_EQ(clean.status, 200) << clean.body;
  EXPECT_EQ(Violations(fresh), 0);
}

// The violations go with a reset or an unblock: when they cannot be deleted
// the action is not done and says so, and a reopening of many sessions
// changes all of them or none (device bindings included).
TEST_F(MonitoringActionsTest, AResetWhoseViolationsCannotBeDeletedIsNotDone) {
  const auto sch = GuruSchedule(GuruBank());
  const std::string dev = "started_at, device_id, ip_address";
  const std::string dev_values = "now(), 'PC', '10.0.0.1'";
  const auto blocked = RowSession(sch, NewStudent(class_a_), "blocked", dev, dev_values);
  const auto finished =
      RowSession(sch, NewStudent(class_b_), "finished", dev + ", finished_at", dev_values + ", now()");
  const auto running = RowSession(sch, NewStudent(class_b_), "ongoing", dev, dev_values);
  // Only the blocked session has violations, yet every action below must still fail.
  AddViolations(blocked, 3);
  const auto rows = [&] {
    return Row(blocked, "status, device_id") + " " + Row(finished, "status, device_id") + " " +
           Row(running, "status, device_id");
  };
  const std::string before = rows();
  ASSERT_EQ(before, "blocked|PC finished|PC ongoing|PC");

  // A statement-level BEFORE DELETE trigger fires even when no row matches. Every DELETE on
  // exam_violations raises, including those for sessions without violations, so all three sessions
  // in reset-all fail.
  Exec(R"(CREATE FUNCTION zz_keep_violations() RETURNS trigger LANGUAGE plpgsql AS $$
          BEGIN RAISE EXCEPTION 'pelanggaran tidak dapat dihapus'; END $$;
          CREATE TRIGGER zz_keep_violations BEFORE DELETE ON exam_violations
          FOR EACH STATEMENT EXECUTE FUNCTION zz_keep_violations())");
  // The destructor drops the trigger and function when the test leaves scope, even after failed
  // checks, so later tests in the suite can delete violations again.
  struct Drop {
    ~Drop() { Exec("DROP TRIGGER zz_keep_violations ON exam_violations; DROP FUNCTION zz_keep_violations()"); }
  } drop;

  EXPECT_EQ(Post("/session/" + S(blocked) + "/unblock").status, 500);
  EXPECT_EQ(Post("/session/" + S(blocked) + "/reset", R"({"clear_answers": false})").status, 500);
  EXPECT_EQ(Post("/session/" + S(finished) + "/reset", R"({"clear_answers": true})").status, 500);
  // Reset-all must report 0 done and 3 failed, with a message starting with that count.
  const auto all = Post("/schedule/" + S(sch) + "/reset-all", R"({"clear_answers": false})");
  EXPECT_EQ(all.status, 500) << all.body;
  EXPECT_EQ(all.Json()["data"]["done"], 0);
  EXPECT_EQ(all.Json()["data"]["failed"], 3);
  EXPECT_EQ(all.Json()["message"].get<std::string>().rfind("Buka Kembali Semua belum selesai: 0 dari 3 sesi", 0), 0u)
      << all.body;
  // A clearing bulk reset of two sessions must also change neither of them.
  const auto bulk =
      Post("/bulk-reset", R"({"session_ids": [)" + S(blocked) + "," + S(running) + R"(], "clear_answers": true})");
  EXPECT_EQ(bulk.status, 500) << bulk.body;
  EXPECT_EQ(bulk.Json()["data"]["done"], 0);
  // Nothing changed half way: statuses, device bindings, violations.
  EXPECT_EQ(rows(), before);
  // The three violations of the blocked session survive every failed attempt.
  EXPECT_EQ(Violations(blocked), 3);
}

// Every action is in the very next answer the runner gets, whether a sync or
// the status check it sends between syncs.
TEST_F(MonitoringActionsTest, EveryActionReachesTheNextStatusCheckAndSync) {
  const auto sch = GuruSchedule(GuruBank());
  const auto st = NewStudent(class_a_);
  Ids qs;
  // Begin fills qs with the drawn question ids; two are expected from GuruBank().
  const auto session = Begin(st, sch, &qs);
  ASSERT_EQ(qs.size(), 2u);
  const std::string path = "/api/student/exam/" + S(session) + "/status";
  // Each check is the runner's own status request, sent with the student's token.
  auto check = [&] {
    auto r = StudentClient(st).Get(path);
    EXPECT_EQ(r.status, 200) << r.body;
    return r.Json();
  };
  auto first = check();
  EXPECT_EQ(first["message"], "Status fetched");
  EXPECT_EQ(first["data"]["status"], "ongoing");
  EXPECT_TRUE(first["data"]["broadcast"].is_null());
  EXPECT_TRUE(first["data"]["server_time"].is_string());
  const auto before = first["data"]["remaining_seconds"].get<long long>();

  ASSERT_EQ(Post("/session/" + S(session) + "/extend-time", R"({"additional_minutes": 10})").status, 200);
  // 10 minutes is 600 s; the 3 s slack absorbs time passing between the checks. Example: before
  // 3000 requires at least 3597.
  EXPECT_GE(check()["data"]["remaining_seconds"].get<long long>(), before + 600 - 3);
  // A sync with no answers must carry the same extended remaining time.
  auto synced = Sync(st, session, json::array());
  ASSERT_EQ(synced.status, 200) << synced.body;
  EXPECT_GE(synced.Json()["data"]["remaining_seconds"].get<long long>(), before + 600 - 3);

  ASSERT_EQ(Post("/session/" + S(session) + "/block").status, 200);
  EXPECT_EQ(check()["data"]["status"], "blocked");
  EXPECT_EQ(Sync(st, session, json::array()).Json()["data"]["status"], "blocked");
  ASSERT_EQ(Post("/session/" + S(session) + "/unblock").status, 200);
  EXPECT_EQ(check()["data"]["status"], "ongoing");

  // An announcement, then its withdrawal: gone while the server's time is
  // still before its end, which tells the runner it was withdrawn.
  auto sent = Post("/schedule/" + S(sch) + "/broadcast",
                   R"({"title": "Perhatian", "message": "Sisa 10 menit", "duration_seconds": 60})");
  ASSERT_EQ(sent.status, 200) << sent.body;
  const auto shown = check()["data"];
  ASSERT_TRUE(shown["broadcast"].is_object()) << shown.dump();
  EXPECT_EQ(shown["broadcast"]["id"], sent.Json()["data"]["id"]);
  const auto id = sent.Json()["data"]["id"].get<std::string>();
  // The broadcast id returned by the send is used to delete it.
  ASSERT_EQ(Admin().Delete("/api/admin/monitoring/schedule/" + S(sch) + "/broadcast/" + id).status, 200);
  const auto gone = check()["data"];
  EXPECT_TRUE(gone["broadcast"].is_null());
  // The server's time must still be before expires_at; the broadcast vanished because it was
  // withdrawn, not because it expired.
  EXPECT_LT(gone["server_time"].get<std::string>(), shown["broadcast"]["expires_at"].get<std::string>());

  // A stop and a clearing reset, on two sessions.
  ASSERT_EQ(Post("/session/" + S(session) + "/force-stop").status, 200);
  EXPECT_EQ(check()["data"]["status"], "finished");
  const auto other = NewStudent(class_a_);
  const auto again = Begin(other, sch);
  // A second student's session gets the clearing reset, so its status check must show
  // "not_started".
  ASSERT_EQ(Post("/session/" + S(again) + "/reset", R"({"clear_answers": true})").status, 200);
  auto reset = StudentClient(other).Get("/api/student/exam/" + S(again) + "/status");
  EXPECT_EQ(reset.Json()["data"]["status"], "not_started") << reset.body;

  // Another student's session is refused; a bad id is a bad request.
  EXPECT_EQ(StudentClient(other).Get(path).status, 403);
  EXPECT_EQ(StudentClient(st).Get("/api/student/exam/x/status").status, 400);
}

TEST_F(MonitoringActionsTest, AClearingResetDuringSavesNeverBringsAnswersBack) {
  // Four questions, so the saver thread rotates over four different answers.
  const auto sch = GuruSchedule(GuruBank(4));
  const auto st = NewStudent(class_a_);
  Ids qs;
  const auto session = Begin(st, sch, &qs);
  ASSERT_EQ(qs.size(), 4u);
  // Kept to prove the next start writes a different started_at.
  const std::string started = One("SELECT started_at::text FROM exam_sessions WHERE id = " + S(session));

  // The student keeps saving while the proctor wipes the session; flushes run
  // every 200 ms meanwhile.
  std::atomic<bool> stop{false};
  // Every ~20 ms the thread sends one answer, using the first option, cycling over the questions;
  // sync results are ignored.
  std::thread saver([&] {
    int i = 0;
    while (!stop) {
      const auto q = qs[static_cast<std::size_t>(i++) % qs.size()];
      Sync(st, session, json::array({Answer(q, Options(q)[0])}));
      std::this_thread::sleep_for(20ms);
    }
  });
  // Saves run 400 ms before the reset and 700 ms after it, so some saves race the wipe.
  std::this_thread::sleep_for(400ms);
  auto r = Post("/session/" + S(session) + "/reset", R"({"clear_answers": true})");
  std::this_thread::sleep_for(700ms);
  stop = true;
  saver.join();
  // Checked only after join: an ASSERT failing earlier would leave a joinable thread, and its
  // destructor would terminate the program.
  ASSERT_EQ(r.status, 200) << r.body;
  std::this_thread::sleep_for(600ms);  // three more flushes
  EXPECT_EQ(Row(session, "status, answers::text, question_sequence::text, started_at IS NULL"), "not_started|{}|[]|t");

  // The next start opens it again and the first load draws anew, blank; the
  // runner sees a new start time and drops its local copy.
  Ids again;
  // Begin reopens the same session id and draws four questions again.
  EXPECT_EQ(Begin(st, sch, &again), session);
  EXPECT_EQ(again.size(), 4u);
  EXPECT_NE(One("SELECT started_at::text FROM exam_sessions WHERE id = " + S(session)), started);
  // Counts answers that hold a selected option; the wiped session must have none after the new
  // start.
  EXPECT_EQ(Count("SELECT count(*) FROM exam_sessions s, jsonb_each(s.answers) e WHERE s.id = " + S(session) +
                  " AND e.value->>'selected_option_id' IS NOT NULL"),
            0);
}

TEST_F(MonitoringActionsTest, StopsFinishAndScore) {
  const auto sch = GuruSchedule(GuruBank());
  // A blocked session stopped by the proctor is finished and scored.
  const auto st = NewStudent(class_a_);
  Ids qs;
  const auto session = Begin(st, sch, &qs);
  json answers = json::array();
  // Every question gets its first option; the wait below expects a total_score of exactly 100 for
  // these answers.
  for (auto q : qs) answers.push_back(Answer(q, Options(q)[0]));
  ASSERT_EQ(Sync(st, session, answers).status, 200);
  ASSERT_EQ(Post("/session/" + S(session) + "/block").status, 200);
  EXPECT_EQ(Status(session), "blocked");
  auto stop = Post("/session/" + S(session) + "/force-stop");
  ASSERT_EQ(stop.status, 200) << stop.body;
  EXPECT_EQ(stop.Json(), Envelope("success", "Session force stopped"));
  EXPECT_EQ(Status(session), "finished");
  // The stop answers before scoring completes, so the score is polled.
  EXPECT_TRUE(WaitFor("SELECT count(*) FROM exam_sessions WHERE id = " + S(session) + " AND total_score = 100", 1));
}

// The proctor's stop landed on the row but its answer was lost with the
// connection (the row is finished, memory is not): the repeat says it is
// finished and the runner hears of the stop at its next check.
TEST_F(MonitoringActionsTest, AStopRepeatedAfterItsCommitLandedEndsTheSessionInMemoryToo) {
  const auto sch = GuruSchedule(GuruBank());
  const auto st = NewStudent(class_a_);
  const auto session = Begin(st, sch);
  // The sync puts the session into the server's running state before the row alone is changed
  // underneath it.
  ASSERT_EQ(Sync(st, session, json::array()).status, 200);
  Exec("UPDATE exam_sessions SET status = 'finished', finished_at = now(), exit_mode = 'proctor' WHERE id = " +
       S(session));
  auto again = Post("/session/" + S(session) + "/force-stop");
  // The repeat fails with 500 "session already finished", yet the next status check must still
  // report the session finished.
  EXPECT_EQ(again.status, 500) << again.body;
  EXPECT_EQ(again.Json()["message"], "session already finished");
  auto check = StudentClient(st).Get("/api/student/exam/" + S(session) + "/status");
  ASSERT_EQ(check.status, 200) << check.body;
  EXPECT_EQ(check.Json()["data"]["status"], "finished") << check.body;
}

TEST_F(MonitoringActionsTest, StopAllFinishesAndScoresTwoHundredRunningSessions) {
  const auto sch = GuruSchedule(GuruBank());
  // RunningStudents must report all 200 sessions started before the stop.
  ASSERT_EQ(RunningStudents(sch, 200), 200);
  EXPECT_EQ(Count("SELECT count(*) FROM exam_sessions WHERE schedule_id = " + S(sch) + " AND status = 'ongoing'"), 200);

  auto r = Post("/schedule/" + S(sch) + "/stop-all");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Count("SELECT count(*) FROM exam_sessions WHERE schedule_id = " + S(sch) + " AND status = 'finished'"),
            200);
  // Scoring 200 sessions in the background gets a 60 s limit instead of the default 30 s.
  EXPECT_TRUE(
      WaitFor("SELECT count(*) FROM exam_sessions WHERE schedule_id = " + S(sch) + " AND total_score = 100", 200, 60s));
}

// Unsaved answers: the flusher writes only once an hour here.
class MonitoringResetWriteBackTest : public MonitoringTest {
 protected:
  // StartSuite gets "1h", so synced answers stay unwritten to the row unless an action writes them
  // back.
  static void SetUpTestSuite() { StartSuite("1h"); }
};

TEST_F(MonitoringResetWriteBackTest, BulkAndScheduleResetsWithoutClearingKeepUnsavedAnswers) {
  const auto sch = GuruSchedule(GuruBank());
  // The same check runs for a bulk reset and for reset-all, each with a new student.
  for (const bool bulk : {true, false}) {
    SCOPED_TRACE(bulk ? "bulk reset" : "reset all");
    const auto st = NewStudent(class_a_);
    Ids qs;
    const auto session = Begin(st, sch, &qs);
    // The second option is used, so the written value can be told apart from a default first
    // choice.
    const auto option = Options(qs[0])[1];
    ASSERT_EQ(Sync(st, session, json::array({Answer(qs[0], option)})).status, 200);
    EXPECT_EQ(
        One("SELECT answers->'" + S(qs[0]) + "'->>'selected_option_id' FROM exam_sessions WHERE id = " + S(session)),
        "<null>")
        << "not written yet";

    // The bulk reset names just this session; reset-all gets an empty object, so answers are kept.
    auto r = bulk ? Admin().Post("/api/admin/monitoring/bulk-reset", {{"session_ids", {session}}})
                  : Admin().Post("/api/admin/monitoring/schedule/" + S(sch) + "/reset-all", json::object());
    ASSERT_EQ(r.status, 200) << r.body;
    // The reset itself wrote the unsaved answer into the row before reopening it.
    EXPECT_EQ(
        One("SELECT answers->'" + S(qs[0]) + "'->>'selected_option_id' FROM exam_sessions WHERE id = " + S(session)),
        S(option));
    // The runner goes on from the row: the answer is still there.
    auto next = Sync(st, session, json::array());
    EXPECT_EQ(next.Json()["data"]["status"], "ongoing");
    // The init answer must still contain the chosen option id.
    auto init = StudentClient(st).Get("/api/student/exam/" + S(session) + "/init");
    ASSERT_EQ(init.status, 200) << init.body;
    EXPECT_NE(init.body.find(S(option)), std::string::npos);
  }
}

}  // namespace
