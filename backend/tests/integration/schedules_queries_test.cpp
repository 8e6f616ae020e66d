// Reading exam schedules through the running server: the list with its paging,
// filters and statistics, one schedule, the form choices and the questions a
// schedule draws on.

#include "tests/integration/schedules_fixture.h"

namespace {

using namespace schedtest;

// Suite fixture: one bank owned by the admin, one class and one student in that class, made once
// per suite and shared by every test below, so a change a test makes to them, such as linking the
// bank to a subject, is seen by the tests after it.
class ScheduleQueryTest : public ScheduleTest {
 protected:
  // Runs the base suite set-up before anything else, so admin_id_ is read only after that set-up
  // has run.
  static void SetUpTestSuite() {
    ScheduleTest::SetUpTestSuite();
    bank_ = Bank(admin_id_, "Bahasa");
    class_ = Class("QR-A");
    // The student sits in the class that later schedules target through Body({bank_}, {class_}),
    // which is how such a schedule ends up with exactly one participant.
    student_ = Student("QR1", class_);
  }
  // The query is appended as given, so callers pass the leading "?" themselves or an empty string.
  // The checks are non-fatal EXPECTs, so the data object holding schedules, total, page, per_page
  // and stats is returned even when the status or message is wrong.
  static json List(testsupport::HttpClient c, const std::string& query) {
    auto r = c.Get("/api/admin/schedules" + query);
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.Json()["message"], "Jadwal berhasil dimuat");
    return r.Json()["data"];
  }
  // Keeps the titles in the order the server sent them, so a comparison also checks the order.
  static std::vector<std::string> Titles(const json& data) {
    std::vector<std::string> out;
    for (const auto& s : data["schedules"]) out.push_back(s["title"]);
    return out;
  }
  // n schedules titled prefix01.., created one second apart (newest last).
  static void Many(const std::string& prefix, int n) {
    // lpad pads i to two digits, so i = 5 gives "Paging 05". From 100 upward lpad cuts the number
    // to its first two characters and titles would repeat. created_at is 2020-01-01 plus i
    // seconds, so the highest number is the newest row. The prefix is pasted into the SQL
    // unescaped and must not contain a quote.
    Exec(
        "INSERT INTO schedules (title, start_datetime, end_datetime, duration_minutes, created_at) "
        "SELECT '" +
        prefix +
        "' || lpad(i::text, 2, '0'), now(), now(), 60, "
        "'2020-01-01'::timestamptz + i * interval '1 second' FROM generate_series(1, " +
        std::to_string(n) + ") i");
  }

  // Ids of the suite-wide rows, set once in SetUpTestSuite and read by every test.
  static inline std::uint64_t bank_, class_, student_;
};

TEST_F(ScheduleQueryTest, PagingSearchAndArchive) {
  // Twenty-five matching schedules; "Paging 25" is the newest.
  Many("Paging ", 25);
  // page and per_page are json so the expected echo can be 0 or negative, exactly as the server
  // returns them.
  struct Case {
    const char* name;
    std::string query;
    std::size_t rows;
    std::string first;
    json page, per_page;
  };
  // The list is newest first, and without paging a page holds 15 rows. Page 2 of 10 skips 25..16
  // and starts at "Paging 15". Page 3 holds the last five, 05..01. A negative page or per_page is
  // echoed back but lists like the default. "GING%201" decodes to "GING 1", which matches "Paging
  // 10" to "Paging 19" regardless of case, so 10 rows starting at 19.
  const std::vector<Case> cases = {
      {"no paging", "?search=paging", 15, "Paging 25", 0, 0},
      {"zeros", "?search=paging&page=0&per_page=0", 15, "Paging 25", 0, 0},
      {"page 2 of 10", "?search=paging&page=2&per_page=10", 10, "Paging 15", 2, 10},
      {"last page", "?search=PAGING&page=3&per_page=10", 5, "Paging 05", 3, 10},
      {"negative page starts at the top", "?search=Paging&page=-3&per_page=-1", 15, "Paging 25", -3, -1},
      {"upper case search", "?search=GING%201", 10, "Paging 19", 0, 0},
  };
  for (const auto& c : cases) {
    const json data = List(Admin(), c.query);
    // ASSERT stops the case before indexing [0] of an empty list.
    ASSERT_EQ(data["schedules"].size(), c.rows) << c.name;
    EXPECT_EQ(data["schedules"][0]["title"], c.first) << c.name;
    EXPECT_EQ(data["page"], c.page) << c.name;
    EXPECT_EQ(data["per_page"], c.per_page) << c.name;
    EXPECT_TRUE(data.contains("stats")) << c.name;
  }
  // total counts every match, not just the page: 25 here against 15 rows shown.
  EXPECT_EQ(List(Admin(), "?search=paging")["total"], 25);
  EXPECT_EQ(List(Admin(), "?search=ging%201")["total"], 10);

  // Archived ones only on the archived tab.
  Exec("UPDATE schedules SET is_archived = true WHERE title IN ('Paging 25', 'Paging 24')");
  // With 25 and 24 archived, the default tab counts 23 and now starts at "Paging 23".
  auto data = List(Admin(), "?search=paging");
  EXPECT_EQ(data["total"], 23);
  EXPECT_EQ(data["schedules"][0]["title"], "Paging 23");
  // The archived tab holds only the two archived rows, still newest first.
  data = List(Admin(), "?search=paging&is_archived=true");
  EXPECT_EQ(Titles(data), (std::vector<std::string>{"Paging 25", "Paging 24"}));

  // A non-number page, a fractional per_page, "ya" for a boolean and a negative event_id are each
  // refused with 400. A negative page is accepted above, but a negative event_id is not. rfind at
  // position 0 checks that the message begins with the prefix.
  for (const char* bad : {"?page=abc", "?per_page=1.5", "?is_archived=ya", "?event_id=-1"}) {
    auto r = Admin().Get(std::string("/api/admin/schedules") + bad);
    EXPECT_EQ(r.status, 400) << bad;
    EXPECT_EQ(r.Json()["status"], "fail");
    EXPECT_EQ(r.Json()["message"].get<std::string>().rfind("Parameter tidak valid: ", 0), 0u) << r.body;
  }
}

TEST_F(ScheduleQueryTest, StatisticsFollowTheWindow) {
  // Child rows go first so deleting the schedules is not refused by links to them. Afterwards only
  // the five schedules below exist.
  Exec(
      "DELETE FROM exam_sessions; DELETE FROM exam_participants; DELETE FROM schedule_banks; "
      "DELETE FROM schedule_groups; DELETE FROM schedules;");
  // Times relative to the server's clock.
  Exec(
      "INSERT INTO schedules (title, start_datetime, end_datetime, duration_minutes, is_active, is_archived) VALUES "
      "('Stat berjalan nonaktif', now() - interval '1 hour', now() + interval '1 hour', 60, false, false),"
      "('Stat berjalan aktif', now() - interval '1 hour', now() + interval '1 hour', 60, true, false),"
      "('Stat nanti', now() + interval '1 day', now() + interval '2 day', 60, true, false),"
      "('Stat lalu', now() - interval '2 day', now() - interval '1 day', 60, false, false),"
      "('Stat arsip berjalan', now() - interval '1 hour', now() + interval '1 hour', 60, false, true)");
  auto r = Admin().Get("/api/admin/schedules/stats");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Json()["message"], "Stats berhasil dimuat");
  // Trace: total 4 leaves out the archived row. active 2 are the two with is_active true. ongoing
  // 2 are the unarchived rows whose window contains now, whatever their active flag. upcoming 1 is
  // "Stat nanti" and past 1 is "Stat lalu". The archived running row is counted only under
  // archived.
  const json want = {{"total", 4}, {"active", 2}, {"archived", 1}, {"ongoing", 2}, {"upcoming", 1}, {"past", 1}};
  EXPECT_EQ(r.Json()["data"], want);
  EXPECT_EQ(r.Json()["data"].dump(), want.dump()) << "keys in their order";
  // The list endpoint carries the same statistics as the stats endpoint.
  EXPECT_EQ(List(Admin(), "")["stats"], want);
  // A guru sees none of them: no creator, no bank.
  const json none = {{"total", 0}, {"active", 0}, {"archived", 0}, {"ongoing", 0}, {"upcoming", 0}, {"past", 0}};
  // Even the statistics are limited to what the caller can reach, so a guru gets zeros rather than
  // an error.
  EXPECT_EQ(Guru().Get("/api/admin/schedules/stats").Json()["data"], none);
}

TEST_F(ScheduleQueryTest, RelationsWithoutPasswords) {
  Exec("INSERT INTO exam_events (name, code, start_date, end_date) VALUES ('PAS', 'PAS1', '2030-01-01', '2030-01-10')");
  const auto event = Id("SELECT id FROM exam_events WHERE code = 'PAS1'");
  // The subject is created through the API. The bank is then pointed at it with SQL, so the
  // single-schedule view has a subject name to show.
  const auto subject = Created(Admin().Post("/api/admin/master/subjects",
                                            {{"code", "BIN"}, {"name", "Bahasa Indonesia"}, {"category", "Wajib"}}));
  Exec("UPDATE question_banks SET subject_id = " + std::to_string(subject) + " WHERE id = " + std::to_string(bank_));
  // The schedule targets the suite class, so the suite student becomes its one participant. It is
  // tied to the PAS event.
  json body = Body({bank_}, {class_}, "Relasi");
  body["event_id"] = event;
  const auto id = Schedule(Admin(), body);

  // Search and event filter together narrow the list to the one schedule made here.
  const json list = List(Admin(), "?search=Relasi&event_id=" + std::to_string(event));
  ASSERT_EQ(list["schedules"].size(), 1u);
  const json s = list["schedules"][0];
  EXPECT_EQ(s["event"]["name"], "PAS");
  EXPECT_EQ(s["created_by"]["id"], admin_id_);
  // The creator is embedded without its password hash.
  EXPECT_FALSE(s["created_by"].contains("password_hash"));
  EXPECT_EQ(s["schedule_banks"][0]["bank"]["title"], "Bahasa");
  // Bank sequence starts at 1 for the first bank in the body.
  EXPECT_EQ(s["schedule_banks"][0]["sequence"], 1);
  EXPECT_EQ(s["schedule_groups"][0]["group"]["name"], "QR-A");
  ASSERT_EQ(s["participants"].size(), 1u);
  EXPECT_EQ(s["participants"][0]["student"]["student_id"], "QR1");
  // An event id with no schedules gives a total of 0, not an error.
  EXPECT_EQ(List(Admin(), "?search=Relasi&event_id=999")["total"], 0);

  // The detail view nests deeper than the list: the bank's subject and the group's level. Its
  // participants carry no student object, unlike the list's.
  auto r = Admin().Get(Path(id));
  ASSERT_EQ(r.status, 200) << r.body;
  const json one = r.Json()["data"];
  EXPECT_EQ(one["schedule_banks"][0]["bank"]["subject"]["name"], "Bahasa Indonesia");
  EXPECT_EQ(one["schedule_groups"][0]["group"]["level"]["name"], "Tingkat");
  ASSERT_EQ(one["participants"].size(), 1u);
  EXPECT_FALSE(one["participants"][0].contains("student"));
  // Checks the whole list body and the whole detail body, not just the creator, for any "password"
  // text.
  EXPECT_EQ(list.dump().find("password"), std::string::npos);
  EXPECT_EQ(r.body.find("password"), std::string::npos);

  // Path ids: text is refused, numbers beyond any row are missing.
  EXPECT_EQ(Admin().Get("/api/admin/schedules/x").Json(), Envelope("fail", "ID tidak valid"));
  // 4294967296 is 2^32. The detail route takes it as a number and answers 404 because no row has
  // it.
  r = Admin().Get("/api/admin/schedules/4294967296");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.Json(), Envelope("error", "Jadwal tidak ditemukan"));
  // The void-question route refuses the same number as an invalid schedule id with 400, before it
  // looks up any row.
  r = Admin().Post("/api/admin/schedules/4294967296/void-question", {{"question_id", 1}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.Json(), Envelope("error", "ID jadwal tidak valid"));
  // A negative question id in the path is refused.
  r = Admin().Delete(Path(id, "/void-question/-1"));
  EXPECT_EQ(r.Json(), Envelope("error", "ID soal tidak valid"));
  // question_id 0 counts as missing.
  r = Admin().Post(Path(id, "/void-question"), {{"question_id", 0}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.Json(), Envelope("fail", "QuestionID wajib diisi"));
  // An id that passes the checks but has no row comes back as 422 with the lookup error wrapped in
  // the message.
  r = Admin().Post("/api/admin/schedules/4000000/void-question", {{"question_id", 1}});
  EXPECT_EQ(r.status, 422);
  EXPECT_EQ(r.Json(), Envelope("error", "jadwal tidak ditemukan: record not found"));
}

TEST_F(ScheduleQueryTest, FormDataPerRole) {
  // Titles start with "Aa" so these banks sort ahead of the suite's "Bahasa" in title order. Among
  // the guru's own banks, one is inactive and one is soft-deleted.
  const auto mine = Bank(guru_id_, "Aaa Milik Guru");
  Bank(guru_id_, "Aab Nonaktif", false);
  const auto gone = Bank(guru_id_, "Aac Terhapus");
  Exec("UPDATE question_banks SET deleted_at = now() WHERE id = " + std::to_string(gone));
  const auto shared = Bank(colleague_id_, "Aad Dibagikan");
  // Shares the colleague's bank with the guru through an access row.
  Exec("INSERT INTO cbt_bank_accesses (bank_id, user_id) VALUES (" + std::to_string(shared) + ", " +
       std::to_string(guru_id_) + ")");
  // Two active events inserted in reverse name order, plus one inactive event.
  Exec(
      "INSERT INTO exam_events (name, code, start_date, end_date, is_active) VALUES "
      "('Zeta', 'Z', '2030-01-01', '2030-01-02', true), ('Alpha', 'A', '2030-01-01', '2030-01-02', true), "
      "('Mati', 'M', '2030-01-01', '2030-01-02', false)");

  auto ids = [](const json& list) {
    std::vector<std::uint64_t> out;
    for (const auto& b : list) out.push_back(b["id"]);
    return out;
  };
  auto r = Guru().Get("/api/admin/schedules/form-data");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Json()["message"], "Form data berhasil dimuat");
  json data = r.Json()["data"];
  // The guru gets only his own active, undeleted bank. The shared bank does not appear in the form
  // data.
  EXPECT_EQ(ids(data["banks"]), Ids{mine}) << "only his own active banks";
  // The whole serialized entry is compared, so no extra key may appear. The code is copied from
  // the response because the fixture generates it. passing_grade 75 and zero questions are the
  // defaults of a new bank.
  EXPECT_EQ(data["banks"][0].dump(), json({{"id", mine},
                                           {"title", "Aaa Milik Guru"},
                                           {"code", data["banks"][0]["code"]},
                                           {"total_questions", 0},
                                           {"passing_grade", 75}})
                                         .dump());
  EXPECT_FALSE(data["server_timezone"].get<std::string>().empty());
  std::vector<std::string> events;
  // Only the three events made here are kept, because other tests in the suite may add events of
  // their own. The result shows that only active events are listed and that they are sorted by
  // name.
  for (const auto& e : data["events"]) {
    if (e["name"] == "Alpha" || e["name"] == "Zeta" || e["name"] == "Mati") events.push_back(e["name"]);
  }
  EXPECT_EQ(events, (std::vector<std::string>{"Alpha", "Zeta"}));
  bool has_class = false;
  // Groups carry their level's name beside their own.
  for (const auto& g : data["groups"]) has_class = has_class || (g["name"] == "QR-A" && g["level_name"] == "Tingkat");
  EXPECT_TRUE(has_class);

  // Admin and operator both get every active, undeleted bank in title order. The first three are
  // therefore Aaa, Aad and Bahasa; the inactive and deleted banks are skipped.
  for (auto c : {Admin(), Operator()}) {
    data = c.Get("/api/admin/schedules/form-data").Json()["data"];
    const auto all = ids(data["banks"]);
    ASSERT_GE(all.size(), 3u) << "every active bank that is not deleted";
    EXPECT_EQ(all[0], mine);
    EXPECT_EQ(all[1], shared);
    EXPECT_EQ(all[2], bank_);
  }
}

TEST_F(ScheduleQueryTest, QuestionsOfASchedule) {
  // A second bank with one question that the schedule does not link.
  const auto other = Bank(admin_id_, "Cadangan");
  const auto q1 = Question(bank_, "Soal satu");
  const auto q2 = Question(bank_, "Soal dua");
  const auto q3 = Question(other, "Soal lain");
  const auto id = Schedule(Admin(), Body({bank_}, {class_}, "Dengan soal"));
  auto r = Admin().Get(Path(id, "/questions"));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Json()["message"], "Daftar butir soal jadwal berhasil dimuat");
  json list = r.Json()["data"];
  // Only the linked bank's two questions appear, in creation order. The bank is embedded in each
  // question.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["id"], q1);
  EXPECT_EQ(list[1]["id"], q2);
  EXPECT_EQ(list[0]["options"].size(), 2u);
  EXPECT_EQ(list[0]["bank"]["id"], bank_);

  // Without bank links: the banks behind the first drawn exam session.
  Exec("DELETE FROM schedule_banks WHERE schedule_id = " + std::to_string(id));
  // With the links gone and no sessions yet, the answer is an empty array, not an error.
  EXPECT_EQ(Admin().Get(Path(id, "/questions")).Json()["data"], json::array());
  // The first session's sequence is empty and the second's is an object, so neither gives
  // questions. The third lists q3, whose bank supplies the result.
  Session(id, student_, "finished", "[]");
  Session(id, student_, "finished", "{\"x\": 1}");
  Session(id, student_, "finished", "[" + std::to_string(q3) + "]");
  list = Admin().Get(Path(id, "/questions")).Json()["data"];
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["id"], q3);

  // A missing schedule gives 500 here, where the void route gave 422 for the same message.
  r = Admin().Get("/api/admin/schedules/3999999/questions");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.Json(), Envelope("error", "jadwal tidak ditemukan: record not found"));
  // 2^32 is refused as an invalid id on this route too.
  r = Admin().Get("/api/admin/schedules/4294967296/questions");
  EXPECT_EQ(r.Json(), Envelope("error", "ID jadwal tidak valid"));
}

TEST_F(ScheduleQueryTest, RecalculationCountsWhatTheRescorerReports) {
  const auto id = Schedule(Admin(), Body({bank_}, {class_}, "Hitung ulang"));
  auto r = Admin().Post(Path(id, "/recalculate-scores"), json::object());
  ASSERT_EQ(r.status, 200) << r.body;
  // With no sessions, the message still reports success, with a count of 0.
  EXPECT_EQ(r.Json()["message"], "Berhasil mengkalkulasi ulang 0 sesi ujian");
  EXPECT_EQ(r.Json()["data"]["recalculated_count"], 0);
}

}  // namespace
