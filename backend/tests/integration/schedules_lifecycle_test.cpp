// Exam schedules through the running server: create and update with their
// defaults and refusals, enrolment of participants, switching, archiving,
// deleting and duplicating.

#include "tests/integration/schedules_fixture.h"

namespace {

using namespace schedtest;

// Adds one admin-owned bank, two classes and a set of students whose religion, status and class
// cover each enrolment case.
class ScheduleLifecycleTest : public ScheduleTest {
 protected:
  static void SetUpTestSuite() {
    ScheduleTest::SetUpTestSuite();
    bank_ = Bank(admin_id_, "Matematika");
    class_a_ = Class("LC-A");
    class_b_ = Class("LC-B");
    // Religions are "Islam", "Kristen", empty, and lowercase "islam" in the other class, so the
    // matching of case and of empty religion can be observed.
    a1_ = Student("LCA1", class_a_, "Islam");
    a2_ = Student("LCA2", class_a_, "Kristen");
    a_none_ = Student("LCA3", class_a_, "");
    b1_ = Student("LCB1", class_b_, "islam");
    b_blocked_ = Student("LCB2", class_b_, "Islam");
    // Block needs the id that Student returned, so it comes after.
    Block(b_blocked_);
    // This student is inserted straight into the table with no level or group, so he belongs to no
    // class.
    classless_ =
        Id("INSERT INTO students (student_id, name, password_hash, password_plain, status, religion) VALUES "
           "('LCX', 'Tanpa Kelas', '', 'pw', 'active', 'Islam') RETURNING id");
  }
  static std::string Col(std::uint64_t id, const std::string& column) {
    // The column comes back as database text, so booleans compare as "f"/"t" and numbers with
    // their scale, e.g. "75.00".
    return One("SELECT " + column + " FROM schedules WHERE id = " + std::to_string(id));
  }

  static inline std::uint64_t bank_, class_a_, class_b_, a1_, a2_, a_none_, b1_, b_blocked_, classless_;
};

TEST_F(ScheduleLifecycleTest, CreateDefaultsAndAnswer) {
  json body = Body({bank_}, {class_a_});
  // passing_grade 0 and max_attempts 0 are replaced by defaults (75 and 1, checked below), while
  // false flags are kept.
  body["passing_grade"] = 0;
  body["max_attempts"] = 0;
  body["random_questions"] = false;
  body["random_options"] = false;
  body["prevent_cheating"] = false;
  body["must_answer_all"] = false;
  body["show_result"] = true;
  // Surrounding spaces are trimmed and the value is upper-cased, so it is stored as "ISLAM".
  body["target_religion"] = "  islam ";
  // The type order is stored re-serialized, with a space after the comma, so it is compared as
  // text.
  body["type_order"] = "[\"essay\",\"multiple_choice\"]";
  auto r = Admin().Post("/api/admin/schedules", body);
  ASSERT_EQ(r.status, 201) << r.body;
  const json res = r.Json();
  EXPECT_EQ(res["status"], "success");
  EXPECT_EQ(res["message"], "Jadwal ujian berhasil dibuat");
  const json s = res["data"];
  EXPECT_EQ(s["passing_grade"], 75);
  EXPECT_EQ(s["max_attempts"], 1);
  EXPECT_EQ(s["session_name"], "Sesi 1");
  EXPECT_EQ(s["target_type"], "group");
  EXPECT_EQ(s["target_religion"], "ISLAM");
  EXPECT_EQ(s["scoring_system"], "classical");
  EXPECT_EQ(s["irt_scale"], "standard_100");
  EXPECT_EQ(s["type_order"], "[\"essay\", \"multiple_choice\"]");
  EXPECT_EQ(s["voided_questions"], "[]");
  EXPECT_EQ(s["created_by_id"], admin_id_);
  for (const char* f : {"random_questions", "random_options", "prevent_cheating", "must_answer_all"})
    EXPECT_EQ(s[f], false) << f << " is stored as sent";
  EXPECT_EQ(s["show_result"], true);
  for (const char* f : {"is_active", "is_archived", "use_token"}) EXPECT_EQ(s[f], false) << f;
  // Bank links are not in the answer; they are read from schedule_banks instead.
  EXPECT_FALSE(s.contains("schedule_banks"));

  const auto id = s["id"].get<std::uint64_t>();
  EXPECT_EQ(Column("SELECT bank_id FROM schedule_banks WHERE schedule_id = " + std::to_string(id)), Ids{bank_});
  // Religion "ISLAM" enrols the Muslim student only (not the empty religion).
  EXPECT_EQ(Participants(id), Ids{a1_});
  EXPECT_EQ(One("SELECT status FROM exam_participants WHERE schedule_id = " + std::to_string(id)), "not_started");

  // An update stores false as sent and an empty session name as empty; a
  // duplicate keeps the false flags.
  body["random_questions"] = false;
  // On create, a missing session name became "Sesi 1"; on update, an empty one is stored as empty.
  body["session_name"] = "";
  r = Admin().Put(Path(id), body);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Json(), Envelope("success", "Jadwal berhasil diperbarui"));
  EXPECT_EQ(Col(id, "random_questions"), "f");
  EXPECT_EQ(Col(id, "prevent_cheating"), "f");
  EXPECT_EQ(Col(id, "session_name"), "");
  // The body still sends passing_grade 0, so the update applies the same default of 75.
  EXPECT_EQ(Col(id, "passing_grade"), "75.00");
  r = Admin().Post(Path(id, "/duplicate"), json::object());
  ASSERT_EQ(r.status, 201) << r.body;
  const auto copy = r.Json()["data"]["id"].get<std::uint64_t>();
  EXPECT_EQ(Col(copy, "random_questions"), "f");
  EXPECT_EQ(Col(copy, "must_answer_all"), "f");
  // The source's session name is now empty, yet the copy gets "Sesi 1" again.
  EXPECT_EQ(Col(copy, "session_name"), "Sesi 1");
}

TEST_F(ScheduleLifecycleTest, CreateRefusals) {
  struct Case {
    const char* name;
    // patch is merged over the valid default body; want null means only the status is checked.
    json patch;
    long status;
    json want;
  };
  const json target_student = {{"target_type", "student"}, {"student_ids", json::array()}};
  const std::vector<Case> cases = {
      {"end before start",
       {{"end_datetime", "2030-01-05T07:29:59+07:00"}},
       500,
       Envelope("error", "end_datetime harus setelah start_datetime")},
      {"no students for a student target", target_student, 500,
       Envelope("error", "pilih setidaknya satu siswa untuk target peserta spesifik")},
      {"no class for a class target",
       {{"group_ids", json::array()}},
       500,
       Envelope("error", "pilih setidaknya satu rombel / kelas")},
      {"any other target needs classes",
       {{"target_type", "kelas"}, {"group_ids", json::array()}},
       500,
       Envelope("error", "pilih setidaknya satu rombel / kelas")},
      {"short title", {{"title", "ab"}}, 400, nullptr},
      {"no bank", {{"bank_ids", json::array()}}, 400, nullptr},
      {"a date that is not RFC 3339",
       {{"start_datetime", "05-01-2030 07:30"}, {"title", ""}},
       400,
       Envelope("fail", "Format data untuk 'start_datetime' tidak sesuai (diharapkan tanggal dan waktu RFC 3339)")},
      {"a class that does not exist",
       {{"group_ids", {999999}}},
       500,
       Envelope("error", "Kelas yang dipilih pada jadwal tidak ditemukan di database.")},
      {"a bank that does not exist",
       {{"bank_ids", {999999}}},
       500,
       Envelope("error", "Data referensi yang dipilih tidak valid atau tidak ditemukan di sistem.")},
  };
  const auto before = Count("SELECT count(*) FROM schedules");
  for (const auto& c : cases) {
    // A per-case title keeps the cases apart; json::update overwrites the top-level keys the patch
    // carries.
    json body = Body({bank_}, {class_a_}, std::string("Refusal ") + c.name);
    body.update(c.patch);
    auto r = Admin().Post("/api/admin/schedules", body);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
    if (!c.want.is_null()) {
      EXPECT_EQ(r.Json(), c.want) << c.name;
    }
  }
  EXPECT_EQ(Count("SELECT count(*) FROM schedules"), before) << "no refused create stores anything";

  // Equal start and end pass.
  json equal = Body({bank_}, {class_a_}, "Waktu sama");
  equal["end_datetime"] = equal["start_datetime"];
  EXPECT_NE(Schedule(Admin(), equal), 0u);
  // A token of a user id 0 (no account) cannot create.
  auto r = Client(testsupport::StaffToken("admin", 0)).Post("/api/admin/schedules", Body({bank_}, {class_a_}));
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(r.Json(), Envelope("fail", "Akun tidak aktif atau tidak ditemukan. Silakan login kembali."));
}

TEST_F(ScheduleLifecycleTest, EnrolmentByReligionAndByStudent) {
  json all = Body({bank_}, {class_a_, class_b_}, "Semua agama");
  // "all" is stored upper-cased and enrols every active student of both classes, including the
  // empty religion and lowercase "islam"; only the blocked student is left out.
  all["target_religion"] = "all";
  const auto id = Schedule(Admin(), all);
  EXPECT_EQ(Col(id, "target_religion"), "ALL");
  EXPECT_EQ(Participants(id), (Ids{a1_, a2_, a_none_, b1_})) << "every active student, blocked one left out";

  // Target "student": the blocked student's class is linked but he is not
  // enrolled; the classless student is enrolled and adds no class.
  json single = Body({bank_}, {}, "Siswa tertentu");
  single["target_type"] = "student";
  single["student_ids"] = {b_blocked_, classless_};
  // The classless student's religion is Islam, yet he is enrolled under "KRISTEN", so the religion
  // filter does not apply to hand-picked students. The blocked one is dropped by his status.
  single["target_religion"] = "KRISTEN";
  const auto sid = Schedule(Admin(), single);
  EXPECT_EQ(Participants(sid), Ids{classless_});
  EXPECT_EQ(Column("SELECT group_id FROM schedule_groups WHERE schedule_id = " + std::to_string(sid)), Ids{class_b_});

  // An update with a new list removes the missing student and adds the new one.
  single["student_ids"] = {a1_, b1_};
  // The update sends the whole body again with only the student list changed.
  auto r = Admin().Put(Path(sid), single);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Participants(sid), (Ids{a1_, b1_}));
  // Class links are recomputed from the new students: a1_ gives class A and b1_ gives class B.
  EXPECT_EQ(
      Column("SELECT group_id FROM schedule_groups WHERE schedule_id = " + std::to_string(sid) + " ORDER BY group_id"),
      (Ids{class_a_, class_b_}));
}

TEST_F(ScheduleLifecycleTest, UpdateKeepsParticipantsWhoSatTheExam) {
  const auto id = Schedule(Admin(), Body({bank_}, {class_a_, class_b_}, "Tetap tercatat"));
  ASSERT_EQ(Participants(id), (Ids{a1_, a2_, a_none_, b1_}));
  // A finished session marks b1_ as having sat the exam.
  Session(id, b1_, "finished");

  // Class B leaves the schedule: its student with an exam session stays.
  auto r = Admin().Put(Path(id), Body({bank_}, {class_a_}, "Tetap tercatat"));
  ASSERT_EQ(r.status, 200) << r.body;
  // b1_ stays enrolled although class B is no longer linked.
  EXPECT_EQ(Participants(id), (Ids{a1_, a2_, a_none_, b1_}));
  EXPECT_EQ(Column("SELECT group_id FROM schedule_groups WHERE schedule_id = " + std::to_string(id)), Ids{class_a_});

  // A narrower religion drops the unstarted ones that no longer match.
  json islam = Body({bank_}, {class_a_}, "Tetap tercatat");
  // a2_ (Kristen) and a_none_ (empty) are dropped; a1_ matches; b1_ stays because of his session,
  // even though his class is gone.
  islam["target_religion"] = "Islam";
  r = Admin().Put(Path(id), islam);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Participants(id), (Ids{a1_, b1_}));
}

TEST_F(ScheduleLifecycleTest, SwitchArchiveAndRestore) {
  const auto id = Schedule(Admin(), Body({bank_}, {class_a_}, "Saklar"));
  struct Step {
    const char* name;
    std::string method, path;
    json body;
    long status;
    json want;
  };
  // The steps run in order against one schedule, and each relies on the state the previous one
  // left. Switching on twice gives the same answer, and an empty toggle body switches off.
  const std::vector<Step> steps = {
      {"switch on",
       "POST",
       "/toggle-active",
       {{"is_active", true}},
       200,
       Envelope("success", "Jadwal berhasil diaktifkan")},
      {"switch on again",
       "POST",
       "/toggle-active",
       {{"is_active", true}},
       200,
       Envelope("success", "Jadwal berhasil diaktifkan")},
      {"an empty body switches off", "POST", "/toggle-active", json::object(), 200,
       Envelope("success", "Jadwal berhasil dinonaktifkan")},
      {"archive", "POST", "/archive", nullptr, 200, Envelope("success", "Jadwal berhasil diarsipkan")},
      {"archive again", "POST", "/archive", nullptr, 200, Envelope("success", "Jadwal berhasil diarsipkan")},
      {"toggle while archived",
       "POST",
       "/toggle-active",
       {{"is_active", true}},
       422,
       Envelope("error", "jadwal yang diarsipkan tidak dapat diaktifkan/dinonaktifkan")},
      {"update while archived", "PUT", "", Body({bank_}, {class_a_}, "Saklar"), 500,
       Envelope("error", "jadwal yang diarsipkan tidak dapat diperbarui. Restore terlebih dahulu")},
      {"restore", "POST", "/restore", nullptr, 200, Envelope("success", "Jadwal berhasil dipulihkan dari arsip")},
  };
  // This is filled at the "archive" step and compared at "archive again".
  std::string first_archived_at;
  for (const auto& s : steps) {
    const std::string body = s.body.is_null() ? "" : s.body.dump();
    auto r = Admin().Request(s.method, Path(id, s.path), body, {{"Content-Type", "application/json"}});
    EXPECT_EQ(r.status, s.status) << s.name << ": " << r.body;
    EXPECT_EQ(r.Json(), s.want) << s.name;
    if (std::string(s.name) == "archive") first_archived_at = Col(id, "archived_at");
    if (std::string(s.name) == "archive again") {
      EXPECT_EQ(Col(id, "archived_at"), first_archived_at) << "a second archive keeps the first time";
      EXPECT_EQ(Col(id, "is_active"), "f");
      EXPECT_EQ(Col(id, "archived_by_id"), std::to_string(admin_id_));
    }
  }
  // After restore the schedule is not archived, stays off, and archived_at is cleared; One's text
  // for NULL is "<null>".
  EXPECT_EQ(Col(id, "is_archived"), "f");
  EXPECT_EQ(Col(id, "is_active"), "f") << "a restored schedule stays switched off";
  EXPECT_EQ(Col(id, "archived_at"), "<null>");

  // Bulk archive overwrites the time of an archived schedule and counts it.
  Admin().Post(Path(id, "/archive"), json::object());
  // archived_at is backdated to a fixed old time, so the bulk archive's overwrite shows up as a
  // changed year.
  Exec("UPDATE schedules SET archived_at = '2001-01-01T00:00:00Z' WHERE id = " + std::to_string(id));
  // The missing id 999999 is skipped, so the count is 1.
  auto r = Admin().Post("/api/admin/schedules/bulk-archive", {{"schedule_ids", {id, 999999}}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Json()["message"], "1 jadwal berhasil diarsipkan");
  EXPECT_EQ(r.Json()["data"]["archived_count"], 1);
  EXPECT_NE(Col(id, "archived_at").substr(0, 4), "2001");
  r = Admin().Post("/api/admin/schedules/bulk-restore", {{"schedule_ids", {id}}});
  EXPECT_EQ(r.Json()["data"]["restored_count"], 1) << r.body;
  // An empty id list is refused with 400.
  r = Admin().Post("/api/admin/schedules/bulk-restore", {{"schedule_ids", json::array()}});
  EXPECT_EQ(r.status, 400) << r.body;
}

TEST_F(ScheduleLifecycleTest, OngoingSessionsAndHistoryGuardDeletion) {
  const auto id = Schedule(Admin(), Body({bank_}, {class_a_}, "Sedang berjalan"));
  Admin().Post(Path(id, "/toggle-active"), {{"is_active", true}});
  // An ongoing session makes the guards below refuse both switching off and deleting.
  const auto live = Session(id, a1_, "ongoing");

  auto r = Admin().Post(Path(id, "/toggle-active"), {{"is_active", false}});
  EXPECT_EQ(r.status, 422);
  EXPECT_EQ(r.Json(), Envelope("error", "tidak dapat menonaktifkan jadwal: ada 1 sesi ujian yang sedang berlangsung"));
  // Even the forced form is refused while a session is ongoing.
  for (const char* q : {"", "?force=1"}) {
    r = Admin().Delete(Path(id) + q);
    EXPECT_EQ(r.status, 422) << q;
    EXPECT_EQ(r.Json(),
              Envelope("error", "tidak dapat menghapus jadwal: ada 1 peserta yang sedang aktif mengerjakan ujian"));
  }

  // Finished: history needs the forced form.
  Exec("UPDATE exam_sessions SET status = 'finished' WHERE id = " + std::to_string(live));
  // Two finished sessions make the "2" history records the message reports; a violation is added
  // to the first session.
  Session(id, a2_, "finished");
  Exec("INSERT INTO exam_violations (session_id, type) VALUES (" + std::to_string(live) + ", 'blur')");
  // "yes" and "TRUE" do not count as force; "1" here and "true" in the bulk delete below do.
  for (const char* q : {"", "?force=yes", "?force=TRUE"}) {
    r = Admin().Delete(Path(id) + q);
    EXPECT_EQ(r.status, 422) << q;
    EXPECT_EQ(r.Json()["message"],
              "jadwal ini memiliki 2 data riwayat pengerjaan siswa. Untuk keamanan data nilai, jadwal tidak dapat "
              "dihapus secara langsung. Anda dapat Mengarsipkan jadwal ini atau gunakan opsi Hapus Paksa (Force "
              "Delete)");
  }
  r = Admin().Delete(Path(id) + "?force=1");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Json(), Envelope("success", "Jadwal berhasil dihapus permanen"));
  const std::string sid = std::to_string(id);
  // The forced delete removes links, participants and sessions, and on the next line the
  // violations of those sessions.
  for (const char* table : {"schedule_banks", "schedule_groups", "exam_participants", "exam_sessions"})
    EXPECT_EQ(Count(std::string("SELECT count(*) FROM ") + table + " WHERE schedule_id = " + sid), 0) << table;
  EXPECT_EQ(Count("SELECT count(*) FROM exam_violations WHERE session_id = " + std::to_string(live)), 0);
  EXPECT_EQ(Count("SELECT count(*) FROM schedules WHERE id = " + sid), 0);

  // A missing id, a negative one, and text.
  EXPECT_EQ(Admin().Delete(Path(id)).status, 200);
  EXPECT_EQ(Admin().Delete("/api/admin/schedules/-4").status, 200);
  r = Admin().Delete("/api/admin/schedules/abc");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.Json(), Envelope("fail", "ID tidak valid"));
  r = Admin().Put("/api/admin/schedules/-4", Body({bank_}, {class_a_}));
  // A missing id gives a different status per route: delete 200, update 500, toggle 422.
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.Json(), Envelope("error", "record not found"));
  r = Admin().Post("/api/admin/schedules/777777/toggle-active", {{"is_active", true}});
  EXPECT_EQ(r.status, 422);
  EXPECT_EQ(r.Json(), Envelope("error", "record not found"));
}

TEST_F(ScheduleLifecycleTest, BulkDeleteIsAllOrNothing) {
  const auto first = Schedule(Admin(), Body({bank_}, {class_a_}, "Bulk satu"));
  const auto busy = Schedule(Admin(), Body({bank_}, {class_a_}, "Bulk dua"));
  const auto third = Schedule(Admin(), Body({bank_}, {class_a_}, "Bulk tiga"));
  Session(busy, a1_, "ongoing");
  // One ongoing session in the list refuses all three schedules.
  auto r = Admin().Post("/api/admin/schedules/bulk-delete", {{"schedule_ids", {first, busy, third}}});
  EXPECT_EQ(r.status, 422);
  EXPECT_EQ(r.Json(),
            Envelope("error", "tidak dapat menghapus jadwal: ada 1 peserta yang sedang aktif mengerjakan ujian"));
  EXPECT_EQ(Count("SELECT count(*) FROM schedules WHERE id IN (" + std::to_string(first) + "," + std::to_string(busy) +
                  "," + std::to_string(third) + ")"),
            3)
      << "a refusal deletes none";

  Exec("UPDATE exam_sessions SET status = 'finished' WHERE schedule_id = " + std::to_string(busy));
  r = Admin().Post("/api/admin/schedules/bulk-delete", {{"schedule_ids", {first, busy, third}}});
  EXPECT_EQ(r.status, 422) << "history without force";
  // The unknown id 888888 is skipped and only the three real schedules are counted.
  r = Admin().Post("/api/admin/schedules/bulk-delete?force=true", {{"schedule_ids", {first, busy, third, 888888}}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Json()["message"], "3 jadwal berhasil dihapus");
  EXPECT_EQ(r.Json()["data"]["deleted_count"], 3) << "the missing id is not counted";
  EXPECT_EQ(Count("SELECT count(*) FROM exam_sessions WHERE schedule_id = " + std::to_string(busy)), 0);
}

TEST_F(ScheduleLifecycleTest, DuplicateTitlesAndScoring) {
  struct Case {
    const char* name;
    std::string title;
    std::string want;
  };
  // "[Salin] " adds 8 bytes, so 255 'x' become 8 + 242 = 250 bytes: the copy's title is cut to 250
  // bytes.
  const std::string ascii(255, 'x');
  std::string multi = "a";  // "[Salin] a" (9 bytes) + 130 × "é" (2 bytes): byte 250 splits a character
  for (int i = 0; i < 130; ++i) multi += "\xC3\xA9";
  const std::vector<Case> cases = {
      {"255 ASCII bytes", ascii, "[Salin] " + std::string(242, 'x')},
      {"multi-byte title cut on a character", multi, "[Salin] " + multi.substr(0, 241)},
      {"short title", "UTS", "[Salin] UTS"},
  };
  for (const auto& c : cases) {
    const auto id = Schedule(Admin(), Body({bank_}, {class_a_}, "Sumber"));
    // A fresh source per case keeps the cases independent. The title and scoring fields are set
    // directly, so the copy's reset to the defaults below can be seen.
    Exec("UPDATE schedules SET title = '" + c.title +
         "', scoring_system = 'irt_2pl', irt_scale = 'utbk_800', voided_questions = '[{\"question_id\": 1}]', "
         "target_type = 'student' WHERE id = " +
         std::to_string(id));
    auto r = Admin().Post(Path(id, "/duplicate"), json::object());
    ASSERT_EQ(r.status, 201) << c.name << ": " << r.body;
    EXPECT_EQ(r.Json()["message"], "Jadwal berhasil diduplikasi");
    const json copy = r.Json()["data"];
    EXPECT_EQ(copy["title"], c.want) << c.name;
    EXPECT_LE(copy["title"].get<std::string>().size(), 250u);
    EXPECT_EQ(copy["scoring_system"], "classical");
    EXPECT_EQ(copy["irt_scale"], "standard_100");
    EXPECT_EQ(copy["target_type"], "group");
    EXPECT_EQ(copy["voided_questions"], "[]");
    EXPECT_EQ(copy["is_active"], false);
    EXPECT_EQ(copy["created_by_id"], admin_id_);
    const auto cid = copy["id"].get<std::uint64_t>();
    // The source's target type was "student", yet the copy targets its classes and enrols class
    // A's active students.
    EXPECT_EQ(Participants(cid), (Ids{a1_, a2_, a_none_})) << "enrolled by the copied classes";
  }
  auto r = Admin().Post("/api/admin/schedules/x1/duplicate", json::object());
  // A non-numeric id on this route gets its own wording, different from the delete route's "ID
  // tidak valid".
  EXPECT_EQ(r.Json(), Envelope("fail", "ID Jadwal tidak valid"));
  r = Admin().Post("/api/admin/schedules/999999/duplicate", json::object());
  EXPECT_EQ(r.status, 500);
  // A missing source is a 500 whose message wraps "record not found".
  EXPECT_EQ(r.Json(), Envelope("error", "jadwal asal tidak ditemukan: record not found"));
}

}  // namespace
