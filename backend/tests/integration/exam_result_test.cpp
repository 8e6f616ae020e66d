// The student's result and explanation through the running server.

#include "tests/integration/exam_answers_fixture.h"

namespace {

using examtest::ExamServerTest;
using examtest::json;
using examtest::Question;

// The helpers write rows straight into the database, so each test sets up a result without running
// the exam or scoring.
class ExamResult : public ExamServerTest {
 protected:
  // A finished session of a new schedule, with its total written as scoring
  // would have written it.
  static std::uint64_t Finished(const examtest::ScheduleSpec& spec, std::uint64_t student,
                                const std::vector<std::uint64_t>& sequence, double total) {
    auto session = rows_->Session(rows_->Schedule(spec), student, sequence, 90, "finished");
    // The total and finished_at are written by hand, so the result route reads a fixed total that
    // no scoring has produced.
    db_->Exec("UPDATE exam_sessions SET total_score = " + std::to_string(total) +
              ", finished_at = now() WHERE id = " + std::to_string(session));
    return session;
  }
  static void SetAnswer(std::uint64_t session, std::uint64_t question, const json& entry) {
    // jsonb_set replaces only the entry keyed by the question id and leaves the other answers as
    // they are. The entry is dumped, quoted as an SQL literal and cast to jsonb.
    db_->Exec("UPDATE exam_sessions SET answers = jsonb_set(answers, '{" + std::to_string(question) + "}', " +
              examtest::Quote(entry.dump()) + "::jsonb) WHERE id = " + std::to_string(session));
  }
  // Builds one answer entry with the four keys the answers column holds. By default it has no
  // essay text and a score of 0.
  static json Entry(json option, json essay = nullptr, double score = 0) {
    return {{"selected_option_id", option}, {"essay_answer", essay}, {"is_doubtful", false}, {"score_obtained", score}};
  }
};

TEST_F(ExamResult, PassedMidAndTheCounts) {
  auto group = rows_->Class("XII IPA 1");
  auto student = rows_->Student("Ani", group);
  auto bank = rows_->Bank();
  Question mc1 = rows_->Add(bank, "multiple_choice", 1, {{"A", "", true}, {"B", ""}});
  Question mc2 = rows_->Add(bank, "multiple_choice", 1, {{"A", "", true}, {"B", ""}});
  Question tf = rows_->Add(bank, "true_false", 1, {{"Benar", ""}, {"Salah", "", true}});
  Question cx = rows_->Add(bank, "complex_multiple_choice", 1, {{"A", "", true}, {"B", ""}});
  Question mc3 = rows_->Add(bank, "multiple_choice", 1, {{"A", "", true}});
  Question essay = rows_->Add(bank, "essay", 1, {});
  std::vector<std::uint64_t> seq = {mc1.id, mc2.id, tf.id, cx.id, mc3.id, essay.id};

  struct Case {
    double total;
    bool passed, mid;
  };
  // With the passing grade at 75, 75 passes and 62 and 54 fail, so the pass check includes the
  // grade itself. 62 sets mid and 54 does not.
  for (const Case& c : {Case{62, false, true}, Case{54, false, false}, Case{75, true, false}}) {
    auto session = Finished({}, student, seq, c.total);
    SetAnswer(session, mc1.id, Entry(mc1.options[0]));                                     // right
    SetAnswer(session, mc2.id, Entry(mc2.options[1]));                                     // wrong
    SetAnswer(session, tf.id, Entry(tf.options[0]));                                       // wrong
    // A complex choice is answered through essay_answer as the JSON array text of the chosen
    // option ids, with selected_option_id left null.
    SetAnswer(session, cx.id, Entry(nullptr, "[" + std::to_string(cx.options[0]) + "]"));  // right
    // mc3 and the essay stay blank: unanswered.
    auto r = Student(student).Get(Path(session, "result"));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.Json()["message"], "Result fetched");
    auto d = r.Json()["data"];
    EXPECT_EQ(d["participant_name"], "Ani");
    EXPECT_EQ(d["class_name"], "XII IPA 1");
    // The student belongs to a single class, so class_name and group_name both come back with that
    // class's name.
    EXPECT_EQ(d["group_name"], "XII IPA 1");
    EXPECT_EQ(d["total_score"], c.total);
    EXPECT_EQ(d["passing_grade"], 75);
    EXPECT_EQ(d["passed"], c.passed) << c.total;
    EXPECT_EQ(d["mid"], c.mid) << c.total;
    EXPECT_EQ(d["total_questions"], 6);
    // Every type counts (the complex choice too), and the four counts add up
    // to the questions.
    EXPECT_EQ(d["correct_answers"], 2);
    // Right: mc1 and cx. Wrong: mc2 and tf. Unanswered: mc3 and the essay. That gives 2 + 2 + 0 +
    // 2 = 6, the length of the sequence.
    EXPECT_EQ(d["wrong_answers"], 2);
    EXPECT_EQ(d["partial_answers"], 0);
    EXPECT_EQ(d["unanswered"], 2);
    EXPECT_EQ(d["has_essay"], true);
    EXPECT_EQ(d["show_result"], true);
    // The default schedule spec leaves explanations switched off.
    EXPECT_EQ(d["show_explanation"], false);
  }
}

TEST_F(ExamResult, DurationHiddenScoresAndOtherStudents) {
  auto student = rows_->Student("Budi");
  examtest::ScheduleSpec hidden;
  hidden.show_result = false;
  // An empty sequence, so the result reports zero questions.
  auto session = Finished(hidden, student, {}, 88);
  db_->Exec(
      "UPDATE exam_sessions SET started_at = '2026-01-05 08:00:00+07', finished_at = '2026-01-05 09:30:30+07' "
      "WHERE id = " +
      std::to_string(session));
  auto r = Student(student).Get(Path(session, "result"));
  ASSERT_EQ(r.status, 200) << r.body;
  auto d = r.Json()["data"];
  // The stored start and finish are 90 minutes 30 seconds apart, and the duration comes back in
  // minutes as 90.5.
  EXPECT_EQ(d["duration"], 90.5);
  // A student with no class gets "-" as the class name.
  EXPECT_EQ(d["class_name"], "-");
  EXPECT_EQ(d["total_questions"], 0);
  EXPECT_EQ(d["show_result"], false);
  // With show_result off, the score keys are left out of the data completely, not sent as null.
  for (const char* hidden_key :
       {"total_score", "passed", "mid", "correct_answers", "wrong_answers", "partial_answers", "unanswered"})
    EXPECT_FALSE(d.contains(hidden_key)) << hidden_key;

  // Another student's session is refused with 403, not reported as missing.
  EXPECT_EQ(Student(rows_->Student("Lain")).Get(Path(session, "result")).status, 403);
  auto missing = Student(student).Get(Path(987654, "result"));
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.Json()["message"], "Hasil ujian tidak ditemukan");
  // An id that is not a number is rejected with 400 before any lookup.
  EXPECT_EQ(Student(student).Get("/api/student/exam/abc/result").status, 400);
}

// The runner opens the result page the moment the finish answers: the page
// shows the score, not a total that scoring has yet to write.
TEST_F(ExamResult, ReadRightAfterTheFinishShowsTheScore) {
  auto student = rows_->Student("Dewi");
  auto bank = rows_->Bank();
  std::vector<Question> qs;
  std::vector<std::uint64_t> seq;
  for (int i = 0; i < 4; ++i) {
    qs.push_back(rows_->Add(bank, "multiple_choice", 1, {{"A", "", true}, {"B", ""}}));
    seq.push_back(qs.back().id);
  }
  auto schedule = rows_->Schedule();
  // Five fresh sessions, so a result read that sometimes beats the score write has more than one
  // chance to show up.
  for (int round = 0; round < 5; ++round) {
    auto session = rows_->Session(schedule, student, seq);
    // Three right of four: 75.
    json finish =
        examtest::Sync({examtest::Item(qs[0].id, qs[0].options[0]), examtest::Item(qs[1].id, qs[1].options[0]),
                        examtest::Item(qs[2].id, qs[2].options[0]), examtest::Item(qs[3].id, qs[3].options[1])});
    auto http = Student(student);
    ASSERT_EQ(http.Post(Path(session, "finish"), finish).status, 200);
    auto r = http.Get(Path(session, "result"));
    ASSERT_EQ(r.status, 200) << r.body;
    // Three right answers of weight 1 out of four gives 3 / 4 = 75, which also meets the passing
    // grade of 75.
    EXPECT_EQ(r.Json()["data"]["total_score"], 75) << "round " << round;
    EXPECT_EQ(r.Json()["data"]["passed"], true);
  }
}

TEST_F(ExamResult, ExplanationShowsKeysOnlyWhenAllowedAndFinished) {
  auto student = rows_->Student("Citra");
  auto bank = rows_->Bank();
  // The multiple choice question has weight 2 and B is its key. The weighted question's options
  // carry 0, 2 and 5 points.
  Question mc = rows_->Add(bank, "multiple_choice", 2, {{"A", ""}, {"B", "", true}});
  Question wc = rows_->Add(bank, "weighted_choice", 1, {{"x", "", false, 0}, {"y", "", false, 2}, {"z", "", false, 5}});
  Question dropped = rows_->Add(bank, "essay", 4, {});

  examtest::ScheduleSpec open;
  open.show_explanation = true;
  // A negative value puts the schedule's end in the past, which opens the explanation.
  open.ends_in_minutes = -1;  // the schedule's period is over
  // The voided list is stored as JSON text, with a drop policy and a reason for the essay.
  open.voided = json::array({{{"question_id", dropped.id},
                              {"policy", "drop"},
                              {"reason", "Kunci salah"},
                              {"voided_at", "2026-01-05T07:30:00+07:00"}}})
                    .dump();
  auto session = Finished(open, student, {mc.id, wc.id, dropped.id}, 50);
  // Option B is right but its stored score stays 0, so the explanation has to work out the 2
  // itself.
  SetAnswer(session, mc.id, Entry(mc.options[1]));  // not scored yet: 0 stored
  SetAnswer(session, wc.id, Entry(wc.options[1]));
  SetAnswer(session, dropped.id,
            {{"selected_option_id", nullptr},
             {"essay_answer", "esai"},
             {"is_doubtful", false},
             {"score_obtained", 3},
             {"ai_feedback", "cukup"},
             {"matched_points", {"p1"}}});

  auto result = Student(student).Get(Path(session, "result"));
  EXPECT_EQ(result.Json()["data"]["show_explanation"], true);
  auto r = Student(student).Get(Path(session, "explanation"));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Json()["message"], "Explanation fetched");
  auto qs = r.Json()["data"]["questions"];
  ASSERT_EQ(qs.size(), 3u);
  EXPECT_EQ(qs[0]["id"], mc.id);
  // The stored score is 0, but the choice is right, so the full weight of 2 is shown.
  EXPECT_EQ(qs[0]["score_obtained"], 2) << "a correct choice not scored yet shows the weight";
  EXPECT_EQ(qs[0]["options"][1]["is_correct"], true);
  EXPECT_EQ(qs[0]["selected_option_id"], mc.options[1]);
  EXPECT_EQ(qs[0]["explanation"], "Pembahasan");
  // The weighted question's weight is its largest option score (5), and the chosen option y gives
  // 2.
  EXPECT_EQ(qs[1]["weight"], 5);
  EXPECT_EQ(qs[1]["score_obtained"], 2);
  EXPECT_EQ(qs[2]["is_voided"], true);
  EXPECT_EQ(qs[2]["void_policy"], "drop");
  EXPECT_EQ(qs[2]["void_reason"], "Kunci salah");
  EXPECT_EQ(qs[2]["ai_feedback"], "cukup");
  EXPECT_EQ(qs[2]["matched_points"], json::array({"p1"}));
  // The entry has no missed_points key, so the field comes back null.
  EXPECT_TRUE(qs[2]["missed_points"].is_null());
  // A question that is not voided reports an empty policy string, not null.
  EXPECT_EQ(qs[0]["void_policy"], "");
  // Each question's outcome follows the points scoring gives it: the right
  // choice, 2 of 5 for the weighted one, the dropped essay by its grade (3 of 4).
  EXPECT_EQ(qs[0]["outcome"], "correct");
  EXPECT_EQ(qs[1]["outcome"], "partial");
  // The dropped essay stays partial because its stored grade of 3 is below its weight of 4.
  EXPECT_EQ(qs[2]["outcome"], "partial");

  // Refused: before the period ends, explanations switched off, a running
  // session, another student's; an empty sequence gives null questions.
  examtest::ScheduleSpec running_period = open;
  running_period.ends_in_minutes = 60;
  examtest::ScheduleSpec off = open;
  off.show_explanation = false;
  // These copy the open spec and change one thing each: a period still running, or explanations
  // off. The third case is a session that never finished.
  auto before_end = Finished(running_period, student, {mc.id}, 0);
  auto switched_off = Finished(off, student, {mc.id}, 0);
  auto unfinished = rows_->Session(rows_->Schedule(open), student, {mc.id});
  for (auto id : {before_end, switched_off, unfinished}) {
    auto refused = Student(student).Get(Path(id, "explanation"));
    EXPECT_EQ(refused.status, 404) << id;
    EXPECT_EQ(refused.Json()["message"], "Pembahasan tidak ditemukan");
  }
  // Before the period ends, the result already says there is no explanation, even though the
  // schedule allows one.
  EXPECT_EQ(Student(student).Get(Path(before_end, "result")).Json()["data"]["show_explanation"], false);
  EXPECT_EQ(Student(rows_->Student("Lain")).Get(Path(session, "explanation")).status, 403);
  auto empty = Finished(open, student, {}, 0);
  auto e = Student(student).Get(Path(empty, "explanation"));
  ASSERT_EQ(e.status, 200);
  // A finished session with an empty sequence is still served, but its questions come back as
  // null, not as an empty array.
  EXPECT_TRUE(e.Json()["data"]["questions"].is_null());
}

}  // namespace

// A result the database cannot give right now is the server's failure, not a
// missing result: the student must not read that the exam is gone.
TEST(ExamResultFailures, DatabaseAwayIsAServerErrorNotAMissingResult) {
  // Has its own database and server process, because the database is cut off partway through.
  testsupport::TestDatabase db;
  testsupport::ServerProcess server(examtest::ExamEnv(db));
  ASSERT_TRUE(server.Start()) << server.Stdout();
  examtest::Rows rows(db);
  auto student = rows.Student("Citra");
  auto session = rows.Session(rows.Schedule(), student, {}, 90, "finished");
  testsupport::HttpClient http(server.base_url());
  http.SetToken(testsupport::StudentToken(student));
  const std::string path = "/api/student/exam/" + std::to_string(session) + "/result";
  ASSERT_EQ(http.Get(path).status, 200);

  // New connections to the test database are refused, and every open one except the admin's own is
  // ended, so the server's connections all drop.
  testsupport::AdminExec("ALTER DATABASE " + db.name() + " ALLOW_CONNECTIONS false");
  testsupport::AdminExec("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '" + db.name() +
                         "' AND pid <> pg_backend_pid()");
  auto away = http.Get(path);
  // The lost database must come back as 503, not as the 404 sentence for a missing result.
  EXPECT_EQ(away.status, 503) << away.body;
  EXPECT_NE(away.Json().value("message", ""), "Hasil ujian tidak ditemukan");

  testsupport::AdminExec("ALTER DATABASE " + db.name() + " ALLOW_CONNECTIONS true");
  // Once connections are allowed again, the server has to recover without a restart, so the test
  // polls until the result reads 200.
  EXPECT_TRUE(examtest::WaitFor([&] { return http.Get(path).status == 200; }));
  // Still 404 with its sentence for a session that does not exist.
  auto missing = http.Get("/api/student/exam/987654/result");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.Json()["message"], "Hasil ujian tidak ditemukan");
}
