// Classical scoring through the running server: one-question schedules,
// answered through the sync, finished, scored by the pool and read through the
// student's result.

#include <functional>
#include <optional>

#include "internal/service/exam/option_ids.h"
#include "tests/integration/exam_answers_fixture.h"

namespace {

using examtest::ExamServerTest;
using examtest::Item;
using examtest::json;
using examtest::Opt;
using examtest::Question;
using examtest::Sync;
using examtest::WaitFor;
using testsupport::Count;

// Scores one-question exams end to end through the running server. Each Case builds a bank in its
// scoring mode and adds one question with its options and key. It can void that question through
// the schedule, then opens a session for a fresh student, sends the case's Answer through sync and
// finishes the session. Scoring runs off the request, so the test first waits for pending_scorings
// to drain. Only then does it read each student's result and compare total_score with the expected
// total.
class ExamScoring : public ExamServerTest {};

// The sync item of a question of a session.
using Answer = std::function<json(const Question&, std::uint64_t session)>;

// Cases name options by position; the lambda maps that position to the question's real option id.
Answer Choose(std::size_t i) {
  return [i](const Question& q, std::uint64_t) { return Item(q.id, q.options[i]); };
}
// Question id only: the blank answer.
Answer Nothing() {
  return [](const Question& q, std::uint64_t) { return Item(q.id); };
}
Answer Type(std::string text) {
  return [text](const Question& q, std::uint64_t) { return Item(q.id, nullptr, text); };
}
// A JSON list of the options at these places.
Answer Ids(std::vector<std::size_t> at) {
  return [at](const Question& q, std::uint64_t) {
    json list = json::array();
    for (auto i : at) list.push_back(q.options[i]);
    return Item(q.id, nullptr, list.dump());
  };
}
// A sorting order as the runner sends it: the session's opaque option ids
// (the test server signs with the staff secret).
Answer Order(std::vector<std::size_t> at) {
  return [at](const Question& q, std::uint64_t session) {
    // Static, so one encoder serves every Order answer; Encode takes the session id, which is why
    // Answer is given the session at all.
    static const exam::OpaqueOptionIDs ids("test-staff-secret");
    json list = json::array();
    for (auto i : at) list.push_back(ids.Encode(session, q.options[i]));
    return Item(q.id, nullptr, list.dump());
  };
}
// A JSON object from the options at these places to texts.
Answer Texts(std::vector<std::pair<std::size_t, std::string>> at) {
  return [at](const Question& q, std::uint64_t) {
    json obj = json::object();
    // JSON object keys must be strings, so each option id is written in decimal.
    for (const auto& [i, t] : at) obj[std::to_string(q.options[i])] = t;
    return Item(q.id, nullptr, obj.dump());
  };
}

// key is the stored answer key, a JSON array of accepted texts for short answers; mode is the
// bank's scoring mode; a set void_policy voids the question through the schedule.
struct Case {
  const char* name;
  std::string type;
  double weight;
  std::vector<Opt> opts;
  Answer answer;
  double total;
  std::string key = "[]";
  std::string mode = "strict";
  std::optional<std::string> void_policy = std::nullopt;
};

TEST_F(ExamScoring, OneQuestionSchedulesThroughTheResult) {
  const std::vector<Opt> abc = {{"A", "", true}, {"B", ""}, {"C", "", true}};
  const std::vector<Opt> mc = {{"A", ""}, {"B", "", true}, {"C", ""}};
  // Worked totals: weights 0, 2 and 5 with the 2 chosen give 2/5 = 40. With A and C correct,
  // partial mode gives 50 for A alone, 0 for A with the wrong B, and 50 for A sent three times, so
  // repeats count once. The statements give s1 "B" against "benar" right, s2 and s4 right (the
  // last ignoring case) and s3 wrong: 3 of 4 = 75. Weight never shows: a right answer at weight 2
  // still reads 100.
  const std::vector<Case> cases = {
      {"multiple choice, correct", "multiple_choice", 2, mc, Choose(1), 100},
      {"multiple choice, wrong", "multiple_choice", 2, mc, Choose(0), 0},
      {"multiple choice, blank", "multiple_choice", 2, mc, Nothing(), 0},
      {"weighted choice 0/2/5, the 2",
       "weighted_choice",
       1,
       {{"x", "", false, 0}, {"y", "", false, 2}, {"z", "", false, 5}},
       Choose(1),
       40},
      {"strict complex {C, A}", "complex_multiple_choice", 3, abc, Ids({2, 0}), 100},
      {"strict complex {A}", "complex_multiple_choice", 3, abc, Ids({0}), 0},
      {"partial complex {A}", "complex_multiple_choice", 3, abc, Ids({0}), 50, "[]", "partial"},
      {"partial complex {A, B}", "complex_multiple_choice", 3, abc, Ids({0, 1}), 0, "[]", "partial"},
      {"partial complex [A, A, A]", "complex_multiple_choice", 3, abc, Ids({0, 0, 0}), 50, "[]", "partial"},
      {"complex, wrong-typed entry", "complex_multiple_choice", 3, abc, Type("not a list"), 0},
      {"statements, three of four, B for benar",
       "true_false",
       4,
       {{"s1", "benar"}, {"s2", "salah"}, {"s3", "benar"}, {"s4", "salah"}},
       Texts({{0, "B"}, {1, "salah"}, {2, "salah"}, {3, "Salah"}}),
       75},
      {"short answer, capitals and blanks", "short_answer", 1, {}, Type("  JAKARTA  "), 100, R"(["jakarta"])"},
      {"short answer, trailing-comma key against a blank", "short_answer", 1, {}, Type(" "), 0, R"(["jakarta", ""])"},
      {"short answer, \u00C9COLE = \u00E9cole", "short_answer", 1, {}, Type("\u00C9COLE"), 100, R"(["\u00e9cole"])"},
      {"short answer, STRASSE is not stra\u00DFe", "short_answer", 1, {}, Type("STRASSE"), 0, R"(["stra\u00dfe"])"},
      {"matching: distractors, a one-field row, tags and entities",
       "matching",
       2,
       {{"Jakarta", "Indonesia"}, {"Tokyo :: Jepang", ""}, {"[PENGECOH]", "Mars"}, {"-", "Bulan"}},
       Texts({{0, "<b>INDONESIA</b>&nbsp;"}, {1, "jepang"}}),
       100},
      {"sorting in creation order",
       "sorting",
       1,
       {{"1", "", true}, {"2", "", true}, {"3", "", true}},
       Order({0, 1, 2}),
       100},
      {"sorting out of order", "sorting", 1, {{"1", "", true}, {"2", "", true}, {"3", "", true}}, Order({1, 0, 2}), 0},
      {"sorting sent with stored ids (never handed out) is not taken, nothing stored",
       "sorting",
       1,
       {{"1", "", true}, {"2", "", true}},
       Ids({0, 1}),
       0},
      {"voided drop", "multiple_choice", 1, mc, Choose(1), 0, "[]", "strict", "drop"},
      {"voided bonus, left blank", "multiple_choice", 1, mc, Nothing(), 100, "[]", "strict", "bonus"},
      {"voided all_valid, answered wrongly", "multiple_choice", 1, mc, Choose(0), 100, "[]", "strict", "all_valid"},
      {"voided all_valid, blank", "multiple_choice", 1, mc, Nothing(), 0, "[]", "strict", "all_valid"},
      {"voided with an unknown policy counts as usual", "multiple_choice", 1, mc, Choose(0), 0, "[]", "strict",
       "nullify"},
  };

  // Pointers into cases stay valid because the vector is const and never resized.
  std::vector<std::pair<const Case*, std::uint64_t>> sessions;
  for (const auto& c : cases) {
    auto bank = rows_->Bank(c.mode);
    Question q = rows_->Add(bank, c.type, c.weight, c.opts, c.key);
    examtest::ScheduleSpec spec;
    // Voiding lives in the schedule. Under drop, even a right answer scores 0. Under bonus, a
    // blank gets 100. Under all_valid, any answer gets 100 but a blank gets 0. An unrecognised
    // policy such as "nullify" leaves scoring as usual.
    if (c.void_policy) {
      spec.voided = json::array({{{"question_id", q.id},
                                  {"policy", *c.void_policy},
                                  {"reason", "r"},
                                  {"voided_at", "2026-01-05T07:30:00+07:00"}}})
                        .dump();
    }
    auto student = rows_->Student(c.name);
    auto session = rows_->Session(rows_->Schedule(spec), student, {q.id});
    auto http = Student(student);
    // The answer is built only now, since Order needs the new session id.
    auto r = http.Post(Path(session, "sync"), Sync({c.answer(q, session)}));
    ASSERT_EQ(r.status, 200) << c.name << r.body;
    ASSERT_EQ(http.Post(Path(session, "finish"), json::object()).status, 200) << c.name;
    sessions.emplace_back(&c, session);
  }
  // Finish queues scoring; results are read only once pending_scorings is empty, or an unscored
  // session could be read.
  ASSERT_TRUE(WaitFor([&] { return Count(*db_, "SELECT count(*) FROM pending_scorings") == 0; }));
  for (const auto& [c, session] : sessions) {
    auto student = std::stoull(
        testsupport::One(*db_, "SELECT student_id FROM exam_sessions WHERE id = " + std::to_string(session)));
    auto r = Student(student).Get(Path(session, "result"));
    ASSERT_EQ(r.status, 200) << c->name << r.body;
    EXPECT_DOUBLE_EQ(r.Json()["data"]["total_score"].get<double>(), c->total) << c->name;
  }
}

}  // namespace
