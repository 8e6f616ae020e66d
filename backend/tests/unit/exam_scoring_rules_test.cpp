/*
 * Pins the scoring rules on questions built in memory: each test turns options into a
 * model::Question, scores one- or many-question exams through ScoreAnswers and reads the total as
 * a percentage of the summed weights, rounded to two places. Outcome tests check that JudgeOutcome
 * and CountOutcomes agree with those points, including voided, deleted and unanswered questions.
 * The LiveSession tests load a stored answers column and a sequence, then apply device copies and
 * question saves, and check what is written, what is named back as not taken and when the session
 * counts as dirty. The revision and epoch carried by each answer decide which of two copies of one
 * answer is kept.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>

#include "internal/service/exam/live_sessions.h"
#include "internal/service/exam/scoring_rules.h"

namespace {

using exam::AnswerMap;
using exam::AnswerState;
using exam::QuestionMap;
using exam::VoidedMap;

// Options are written as {id, text, pair, correct, score}.
struct Opt {
  // Option fields in the order the cases write them; correct and score default to false and 0, so
  // most options name only id, text and pair.
  std::uint64_t id;
  std::string text;
  std::string pair;
  bool correct = false;
  double score = 0;
};

// Builds a question. A bank holding complex_scoring_mode is attached only when a mode is given,
// and every question passes through NormalizeMatchingRows before use, so cases see matching rows
// in the form that call leaves them.
model::Question Q(std::uint64_t id, const std::string& type, double weight, std::vector<Opt> opts,
                  const std::string& key = "[]", const std::string& mode = "") {
  model::Question q;
  q.id = id;
  q.type = type;
  q.weight = weight;
  q.answer_key = key;
  for (const auto& o : opts) {
    model::QuestionOption m;
    m.id = o.id;
    m.question_id = id;
    m.option_text = o.text;
    m.pair_text = o.pair;
    m.is_correct = o.correct;
    m.score = o.score;
    q.options.push_back(m);
  }
  if (!mode.empty()) {
    q.bank = std::make_shared<model::QuestionBank>();
    q.bank->complex_scoring_mode = mode;
  }
  exam::NormalizeMatchingRows(q);
  return q;
}

AnswerState Pick(std::uint64_t option) {
  AnswerState a;
  a.selected_option_id = option;
  return a;
}

// An answer given as text, with a score and a grader as a graded answer would carry them; whether
// a score is kept depends on the grader being set.
AnswerState Text(const std::string& t, double score = 0, const std::string& graded_by = "") {
  AnswerState a;
  a.essay_answer = t;
  a.score_obtained = score;
  a.graded_by = graded_by;
  return a;
}

// The total of a one-question exam.
double Total(const model::Question& q, const AnswerState& a, const VoidedMap& voided = {}) {
  // ScoreAnswers writes points into this local map, so the caller's answer is left unchanged.
  AnswerMap answers{{q.id, a}};
  QuestionMap questions{{q.id, q}};
  return exam::ScoreAnswers(answers, {q.id}, questions, voided);
}

// One exam of one question with its expected total.
struct Case {
  const char* name;
  model::Question q;
  AnswerState a;
  double total;
};

TEST(ExamScoringRules, OneQuestionExams) {
  const auto mc = Q(1, "multiple_choice", 2, {{11, "A", ""}, {12, "B", "", true}});
  // Option scores are 0, 2 and 5: choosing 22 earns 2 of the best 5, which is 40.
  const auto weighted =
      Q(2, "weighted_choice", 1, {{21, "x", "", false, 0}, {22, "y", "", false, 2}, {23, "z", "", false, 5}});
  // Correct options 31 (A) and 33 (C); 32 (B) is wrong.
  const std::vector<Opt> abc = {{31, "A", "", true}, {32, "B", ""}, {33, "C", "", true}};
  // Strict and partial differ only in the bank's scoring mode.
  const auto strict = Q(3, "complex_multiple_choice", 4, abc, "[]", "strict");
  const auto partial = Q(3, "complex_multiple_choice", 4, abc, "[]", "partial");
  // Each statement carries its verdict as pair text, in either case.
  const auto statements =
      Q(4, "true_false", 4, {{41, "s1", "Benar"}, {42, "s2", "salah"}, {43, "s3", "benar"}, {44, "s4", "salah"}});
  const auto single_tf = Q(5, "true_false", 1, {{51, "Benar", "", true}, {52, "Salah", ""}});
  const auto short_q = Q(6, "short_answer", 2, {}, R"(["jakarta"])");
  // The key's second piece is empty.
  const auto trailing = Q(6, "short_answer", 2, {}, R"(["jakarta", ""])");
  const auto ecole = Q(6, "short_answer", 1, {}, R"(["école"])");
  const auto strasse = Q(6, "short_answer", 1, {}, R"(["straße"])");
  const auto essay = Q(7, "essay", 10, {});
  // All three options are correct; the right order is creation order.
  const auto sorting = Q(8, "sorting", 3, {{81, "1", "", true}, {82, "2", "", true}, {83, "3", "", true}});
  // Row 92 is split at its separator and rows 93 to 95 are distractors, so three rows are scored:
  // Jakarta, Tokyo and Paris.
  const auto matching = Q(9, "matching", 3,
                          {{91, "Jakarta", "Indonesia"},
                           {92, "Tokyo :: Jepang", ""},
                           {93, "[PENGECOH]", "Mars"},
                           {94, "-", "Bulan"},
                           {95, "\u2014", "Venus"},
                           {96, "Paris", "Prancis"}});

  // Totals are percentages of the weight. Partial complex scores 1 of 2 correct as 50 and any
  // wrong pick as 0, while strict needs exactly the correct set, order and repeats aside; a stray
  // non-id in the list is ignored.
  const std::vector<Case> cases = {
      {"multiple choice, correct option", mc, Pick(12), 100},
      {"multiple choice, wrong option", mc, Pick(11), 0},
      {"multiple choice, nothing chosen", mc, AnswerState{}, 0},
      {"weighted choice out of the highest option score", weighted, Pick(22), 40},
      {"weighted choice, unknown option", weighted, Pick(99), 0},
      {"strict complex, both in another order", strict, Text("[33, 31]"), 100},
      {"strict complex, one of two", strict, Text("[31]"), 0},
      {"strict complex, a repeated id counts once", strict, Text("[31, 31, 33]"), 100},
      {"partial complex, one of two", partial, Text("[31]"), 50},
      {"partial complex, a wrong one spoils it", partial, Text("[31, 32]"), 0},
      {"partial complex, [A, A, A] is A once", partial, Text("[31, 31, 31]"), 50},
      {"complex, answer that is not a list", partial, Text("31"), 0},
      {"complex, list with a stray value", partial, Text(R"([31, "x", 33])"), 100},
      {"statements, three of four right (B for benar)", statements,
       Text(R"({"41": "B", "42": "false", "43": "salah", "44": "S"})"), 75},
      {"statements, verdicts as another JSON kind are blank", statements, Text(R"({"41": true, "42": 1})"), 0},
      {"single true/false", single_tf, Pick(51), 100},
      {"short answer with capitals and blanks", short_q, Text("  JAKARTA \u00A0"), 100},
      {"short answer, teacher's grade kept", short_q, Text("Bandung", 1.5, "manual"), 75},
      {"short answer, score without a grader is not kept", short_q, Text("Bandung", 2), 0},
      {"short answer, trailing comma key against a blank", trailing, Text("   "), 0},
      {"short answer, no answer against an empty key piece", trailing, AnswerState{}, 0},
      {"short answer, \u00C9COLE = \u00E9cole", ecole, Text("\u00C9COLE"), 100},
      {"short answer, STRASSE is not stra\u00DFe", strasse, Text("STRASSE"), 0},
      {"essay graded above its weight counts the weight", essay, Text("...", 12, "manual"), 100},
      {"essay graded 5 of 10", essay, Text("...", 5, "manual"), 50},
      {"essay with a negative grade", essay, Text("...", -3, "manual"), 0},
      {"sorting in creation order", sorting, Text("[81, 82, 83]"), 100},
      {"sorting out of order", sorting, Text("[82, 81, 83]"), 0},
      {"sorting, short list", sorting, Text("[81, 82]"), 0},
      {"matching, distractors skipped, split row, tags and entities", matching,
       Text(R"({"91": "<b>indonesia</b>&nbsp;", "92": "Jepang", "96": "Inggris"})"), 66.67},
      {"matching, an object of the wrong kind", matching, Text("[1,2]"), 0},
  };
  // Statements: B for Benar, "false" for salah and S for salah match, but "salah" against benar
  // does not, so 3 of 4 gives 75. Matching: the tags and entity around indonesia are cleaned,
  // Jepang matches and Inggris does not, so 2 of 3 rows gives 66.67.
  for (const auto& c : cases) {
    // Short answers: a manual 1.5 of 2 is kept as 75, 2 points without a grader are rescored
    // against the key to 0, and a blank answer does not match an empty key piece. Accented
    // capitals fold to the key, but STRASSE does not meet the sharp s. Essays are capped at their
    // weight and floored at 0.
    EXPECT_DOUBLE_EQ(Total(c.q, c.a), c.total) << c.name;
  }
}

TEST(ExamScoringRules, ShortAnswerAutomaticMatchIsNotKeptWhenTheKeyChanges) {
  // Scored against the old key the answer earned its point, written without a
  // grader; with the key fixed it takes the point back. A grade stays.
  auto fixed = Q(6, "short_answer", 1, {}, R"(["surabaya"])");
  EXPECT_DOUBLE_EQ(Total(fixed, Text("jakarta", 1)), 0);
  EXPECT_DOUBLE_EQ(Total(fixed, Text("jakarta", 1, "ai")), 100);
}

TEST(ExamScoringRules, VoidedQuestions) {
  auto mc = Q(1, "multiple_choice", 2, {{11, "A", ""}, {12, "B", "", true}});
  auto policy = [](const std::string& p) {
    VoidedMap v;
    v[1].question_id = 1;
    v[1].policy = p;
    return v;
  };
  // Drop removes the question, and with nothing left the total is 0 even for the right answer.
  EXPECT_DOUBLE_EQ(Total(mc, Pick(12), policy("drop")), 0);
  // Bonus, and an empty policy, give full marks without an answer.
  EXPECT_DOUBLE_EQ(Total(mc, AnswerState{}, policy("bonus")), 100);
  EXPECT_DOUBLE_EQ(Total(mc, AnswerState{}, policy("")), 100);
  // all_valid is read without regard to case: any answer gets full marks, but a text of spaces
  // only is blank and gets none.
  EXPECT_DOUBLE_EQ(Total(mc, Pick(11), policy("ALL_VALID")), 100);
  EXPECT_DOUBLE_EQ(Total(mc, Text("  "), policy("all_valid")), 0);
  EXPECT_DOUBLE_EQ(Total(mc, Pick(11), policy("whatever")), 0) << "an unknown policy is not voided";
  EXPECT_DOUBLE_EQ(Total(mc, Pick(12), policy("whatever")), 100);

  // A voided question keeps the points it had.
  AnswerMap answers{{1, Pick(11)}};
  answers[1].score_obtained = 7;
  QuestionMap questions{{1, mc}};
  exam::ScoreAnswers(answers, {1}, questions, policy("bonus"));
  EXPECT_DOUBLE_EQ(answers[1].score_obtained, 7);
}

TEST(ExamScoringRules, SessionTotals) {
  QuestionMap questions;
  // 800 questions of weight 1, one right: 0.13 (half away from zero).
  AnswerMap answers;
  std::vector<std::uint64_t> seq;
  for (std::uint64_t id = 1; id <= 800; ++id) {
    questions[id] = Q(id, "multiple_choice", 1, {{id * 10, "A", "", true}, {id * 10 + 1, "B", ""}});
    answers[id] = Pick(id == 1 ? 10 : id * 10 + 1);
    seq.push_back(id);
  }
  EXPECT_DOUBLE_EQ(exam::ScoreAnswers(answers, seq, questions, {}), 0.13);
  // ScoreAnswers also writes each question's points into its entry: 1 for the right one and 0 for
  // the others.
  EXPECT_DOUBLE_EQ(answers[1].score_obtained, 1);
  EXPECT_DOUBLE_EQ(answers[2].score_obtained, 0);

  // 2 of 3: 66.67. A sequence question without an entry counts as blank; an
  // entry outside the sequence is not scored; a deleted question is skipped.
  QuestionMap three;
  for (std::uint64_t id = 1; id <= 3; ++id) three[id] = Q(id, "multiple_choice", 1, {{id * 10, "A", "", true}});
  AnswerMap two{{1, Pick(10)}, {3, Pick(30)}, {9, Pick(90)}};
  // Traced: 3 and 1 are right, 2 is blank and 77 is absent from the questions and skipped, so 2 of
  // 3 weights gives 66.67.
  EXPECT_DOUBLE_EQ(exam::ScoreAnswers(two, {3, 1, 2, 77}, three, {}), 66.67);
  EXPECT_EQ(two.count(2), 0u) << "no entry is added";
  // Entry 9 lies outside the sequence, and its score reads 0.
  EXPECT_DOUBLE_EQ(two[9].score_obtained, 0);

  // Weight 0 and an essay graded 5: the total is the points themselves.
  QuestionMap zero{{1, Q(1, "essay", 0, {})}};
  AnswerMap graded{{1, Text("x", 5, "manual")}};
  // With a total weight of 0, the essay's grade of 5 is the total.
  EXPECT_DOUBLE_EQ(exam::ScoreAnswers(graded, {1}, zero, {}), 5);

  // Nothing answered at all: 0, and the object stays empty.
  AnswerMap none;
  EXPECT_DOUBLE_EQ(exam::ScoreAnswers(none, {1}, zero, {}), 0);
  EXPECT_TRUE(none.empty());

  // The provisional score reads the same way and changes nothing.
  AnswerMap live{{1, Pick(10)}};
  // One right of the three sequence questions is 33.33; with 4 as the last argument the same point
  // reads as 25, one in four.
  EXPECT_DOUBLE_EQ(exam::CalculateProvisionalScoreInMemory(live, {1, 2, 3}, three, {}, 0), 33.33);
  EXPECT_DOUBLE_EQ(exam::CalculateProvisionalScoreInMemory(live, {1, 2, 3}, three, {}, 4), 25);
  EXPECT_DOUBLE_EQ(live[1].score_obtained, 0);
}

TEST(ExamScoringRules, TextComparison) {
  EXPECT_EQ(exam::cleanHtmlText(""), "");
  // Entities are replaced one kind after the other, &amp; before &lt;.
  EXPECT_EQ(exam::cleanHtmlText("  <p>a<br/>b</p>&nbsp;&amp;lt; c "), "a b < c");
  EXPECT_EQ(exam::cleanHtmlText("x < y"), "x < y") << "a bracket without its end is text";
  // Quote and apostrophe entities are replaced too.
  EXPECT_EQ(exam::cleanHtmlText("&quot;hi&#39;"), "\"hi'");
  // Pair texts are compared after cleaning, without regard to case and with runs of spaces
  // collapsed; different words still differ.
  EXPECT_TRUE(exam::matchPairText("<b>Indonesia</b>&nbsp;", "indonesia"));
  EXPECT_TRUE(exam::matchPairText("\u00C9cole  normale", "\u00E9COLE NORMALE"));
  EXPECT_FALSE(exam::matchPairText("Jepang", "Japan"));
  // Lists are compared as multisets: repeats must match in number, with order aside.
  EXPECT_TRUE(exam::equalSlicesUnordered({3, 1, 1}, {1, 3, 1}));
  EXPECT_FALSE(exam::equalSlicesUnordered({1, 3}, {1, 3, 3}));
  // 0.125 is exact in binary, so this is a true half and rounds away from zero on either side.
  EXPECT_EQ(exam::RoundHalfAway(0.125, 2), 0.13);
  EXPECT_EQ(exam::RoundHalfAway(-0.125, 2), -0.13);
}

// The outcome of each question agrees with the points scoring gives it.
TEST(ExamScoringRules, OutcomesFollowThePoints) {
  using exam::Outcome;
  auto policy = [](const std::string& p) {  // voids question 1
    VoidedMap v;
    v[1].question_id = 1;
    v[1].policy = p;
    return v;
  };
  const auto mc = Q(1, "multiple_choice", 2, {{11, "A", ""}, {12, "B", "", true}});
  const auto pgk =
      Q(2, "complex_multiple_choice", 4, {{21, "A", "", true}, {22, "B", "", true}, {23, "C", ""}}, "[]", "partial");
  const auto bs = Q(3, "true_false", 2, {{31, "Langit biru", "benar"}, {32, "Es panas", "salah"}});
  const auto essay = Q(4, "essay", 10, {});
  const auto free = Q(5, "essay", 0, {});
  const auto match = Q(6, "matching", 3, {{61, "Jepang", "Tokyo"}, {62, "Prancis", "Paris"}, {63, "-", "Roma"}});
  struct Row {
    const char* name;
    const model::Question* q;
    std::optional<AnswerState> a;
    VoidedMap voided;
    Outcome want;
  };
  // Partial means some but not all points: half a partial selection, one statement of two, an
  // essay graded 5 of 10. An emptied selection or blank statements count as unanswered, not wrong.
  const Row rows[] = {
      {"right choice", &mc, Pick(12), {}, Outcome::kCorrect},
      {"wrong choice", &mc, Pick(11), {}, Outcome::kWrong},
      {"blank entry", &mc, AnswerState{}, {}, Outcome::kUnanswered},
      {"no entry", &mc, std::nullopt, {}, Outcome::kUnanswered},
      {"half of a partial-mode selection", &pgk, Text("[21]"), {}, Outcome::kPartial},
      {"emptied selection", &pgk, Text("[]"), {}, Outcome::kUnanswered},
      {"one statement of two", &bs, Text(R"({"31":"benar","32":"benar"})"), {}, Outcome::kPartial},
      {"both statements", &bs, Text(R"({"31":"B","32":"s"})"), {}, Outcome::kCorrect},
      {"statements left blank", &bs, Text(R"({"31":"","32":" "})"), {}, Outcome::kUnanswered},
      {"two of two rows (the distractor does not count)",
       &match,
       Text(R"({"61":"Tokyo","62":"<b>paris</b>"})"),
       {},
       Outcome::kCorrect},
      {"an essay not graded yet", &essay, Text("Jawaban saya"), {}, Outcome::kWrong},
      {"an essay graded 5 of 10", &essay, Text("Jawaban saya", 5), {}, Outcome::kPartial},
      {"an essay graded above its weight", &essay, Text("Jawaban saya", 12), {}, Outcome::kCorrect},
      {"a question worth nothing, graded", &free, Text("x", 3), {}, Outcome::kCorrect},
      {"a question worth nothing, blank", &free, Text("  "), {}, Outcome::kUnanswered},
      {"bonus for a blank answer", &mc, AnswerState{}, policy("bonus"), Outcome::kCorrect},
      {"all valid, blank", &mc, AnswerState{}, policy("all_valid"), Outcome::kUnanswered},
      {"all valid, a wrong choice", &mc, Pick(11), policy("all_valid"), Outcome::kCorrect},
      {"dropped: judged by the answer", &mc, Pick(11), policy("drop"), Outcome::kWrong},
      {"a deleted question with an answer", nullptr, Pick(11), {}, Outcome::kWrong},
      {"a deleted question without one", nullptr, AnswerState{}, {}, Outcome::kUnanswered},
  };
  for (const auto& r : rows) {
    const std::uint64_t id = r.q ? r.q->id : 1;
    // An ungraded essay is wrong, not unanswered, and a worthless question counts as correct once
    // graded. all_valid leaves a blank unanswered while bonus makes it correct, and a drop is
    // judged by the answer. A deleted question is wrong with an answer and unanswered without one.
    EXPECT_EQ(exam::JudgeOutcome(r.q, r.a ? &*r.a : nullptr, r.voided, id), r.want) << r.name;
  }
}

// Eight questions of several types with seven answered right and one left
// blank count 7 right and 1 unanswered (never "2 right" from the choice types
// alone), and the counts add up to the questions of the session.
TEST(ExamScoringRules, CountsAddUpToTheSessionsQuestions) {
  QuestionMap questions;
  AnswerMap answers;
  // Records the question and, when given, its answer; the answer is keyed before q is moved into
  // the map.
  auto add = [&](model::Question q, std::optional<AnswerState> a) {
    if (a) answers[q.id] = *a;
    questions[q.id] = std::move(q);
  };
  add(Q(1, "multiple_choice", 1, {{11, "A", "", true}, {12, "B", ""}}), Pick(11));
  add(Q(2, "complex_multiple_choice", 1, {{21, "A", "", true}, {22, "B", "", true}}), Text("[22,21]"));
  add(Q(3, "true_false", 1, {{31, "X", "benar"}, {32, "Y", "salah"}}), Text(R"({"31":"benar","32":"salah"})"));
  add(Q(4, "agree_disagree", 1, {{41, "Setuju", "", true}, {42, "Tidak", ""}}), Pick(41));
  add(Q(5, "short_answer", 1, {}, R"(["jupiter"])"), Text(" Jupiter "));
  add(Q(6, "sorting", 1, {{61, "a", ""}, {62, "b", ""}}), Text("[61,62]"));
  add(Q(7, "matching", 1, {{71, "L", "R"}}), Text(R"({"71":"R"})"));
  // The weighted choice is left without an answer: it is the one unanswered question.
  add(Q(8, "weighted_choice", 1, {{81, "x", "", false, 0}, {82, "y", "", false, 3}}), AnswerState{});
  answers[99] = Pick(1);  // an entry outside the sequence is not one of its questions

  // Question 1 appears twice but is counted once, giving 8.
  const std::vector<std::uint64_t> sequence{8, 7, 6, 5, 4, 3, 2, 1, 1};
  auto c = exam::CountOutcomes(answers, sequence, questions, {});
  EXPECT_EQ(c.correct, 7);
  EXPECT_EQ(c.partial, 0);
  EXPECT_EQ(c.wrong, 0);
  EXPECT_EQ(c.unanswered, 1);
  EXPECT_EQ(c.Total(), 8);

  // Without a sequence the entries are the questions.
  answers.erase(99);
  // With an empty sequence, the answer keys become the questions counted.
  auto keys = exam::CountOutcomes(answers, {}, questions, {});
  EXPECT_EQ(keys.Total(), 8);
  EXPECT_EQ(keys.correct, 7);
  EXPECT_EQ(keys.unanswered, 1);
}

TEST(ExamLiveSession, CompactAnswersWriteTheStoredForm) {
  exam::LiveSession s;
  // A stored object with a graded entry, a blank one, one outside the sequence.
  s.Load(exam::LiveStatus::kOngoing, 0, 0,
         R"({"5": {"selected_option_id": null, "essay_answer": "jawab", "is_doubtful": true,
              "score_obtained": 3, "ai_feedback": "baik", "graded_by": "ai"},
             "7": {"selected_option_id": 70, "essay_answer": null, "is_doubtful": false, "score_obtained": 0},
             "99": {"selected_option_id": 1, "essay_answer": null, "is_doubtful": false, "score_obtained": 0}})",
         "[7, 5, 6]", {});
  // The sequence is read from its column in stored order.
  EXPECT_EQ(s.Sequence(), (std::vector<std::uint64_t>{7, 5, 6}));
  AnswerMap before = s.ToAnswerMap();
  // The written column reads back as the held map, and loading alone leaves the session clean.
  EXPECT_EQ(exam::ParseAnswers(s.AnswersJson()), before);
  EXPECT_EQ(before.at(5).ai_feedback, "baik");
  EXPECT_EQ(before.count(6), 1u) << "a sequence question gets a blank entry";
  EXPECT_EQ(before.count(99), 1u) << "entries outside the sequence are kept as stored";
  EXPECT_FALSE(s.Dirty());

  // A save replaces its entry whole: grading keys and score go. Questions
  // outside the sequence are ignored; NUL characters never reach the row.
  std::vector<exam::AnswerInput> items(2);
  items[0].question_id = 5;
  // Sixteen bytes with a NUL before the final x; the stored text drops the NUL and keeps the other
  // control character.
  items[0].essay_text = std::string("baru \"kutip\"\n\u0001\0x", 16);
  items[0].revision = 1;
  items[1].question_id = 99;
  items[1].option_id = 3;
  items[1].revision = 1;
  // Only question 5 is read; 99 is outside the sequence, so its stored choice 1 stays.
  EXPECT_EQ(s.Apply(items).read, 1u);
  EXPECT_TRUE(s.Dirty());
  AnswerMap after = exam::ParseAnswers(s.AnswersJson());
  EXPECT_EQ(after.at(5).essay_answer, std::string("baru \"kutip\"\n\u0001x"));
  EXPECT_TRUE(after.at(5).ai_feedback.empty());
  EXPECT_EQ(after.at(5).score_obtained, 0);
  EXPECT_FALSE(after.at(5).is_doubtful);
  EXPECT_EQ(after.at(7).selected_option_id, 70u);
  EXPECT_EQ(after.at(99).selected_option_id, 1u);
  EXPECT_EQ(after, s.ToAnswerMap());
  auto j = nlohmann::json::parse(s.AnswersJson());
  // nlohmann::json keeps object keys sorted, so this entry's keys print alphabetically; the blank
  // entry made for 6 is written too.
  EXPECT_EQ(j["6"].dump(), R"({"essay_answer":null,"is_doubtful":false,"score_obtained":0,"selected_option_id":null})");

  // MarkClean with the current version clears Dirty.
  s.MarkClean(s.Version());
  EXPECT_FALSE(s.Dirty());
  // Finishing at the current version ends the session and empties its sequence and the copy it
  // hands out.
  s.Finished(s.Version());
  EXPECT_EQ(s.Status(), exam::LiveStatus::kFinished);
  EXPECT_TRUE(s.Sequence().empty());
  EXPECT_TRUE(s.TakeCopy().answers.empty());
}

TEST(ExamLiveSession, OnlyAChangedEntryIsAChangeForTheFlusher) {
  exam::LiveSession s;
  s.Load(exam::LiveStatus::kOngoing, 0, 0,
         R"({"5": {"selected_option_id": 50, "essay_answer": null, "is_doubtful": false, "score_obtained": 2}})",
         "[5, 6]", {});
  std::vector<exam::AnswerInput> copy(2);
  copy[0].question_id = 5;
  copy[0].option_id = 50;
  copy[0].revision = 1;
  copy[1].question_id = 6;
  copy[1].essay_text = "jawab";
  copy[1].revision = 1;
  // The stored entry with its score is replaced even with the same choice.
  EXPECT_EQ(s.Apply(copy).read, 2u);
  EXPECT_TRUE(s.Dirty());
  s.MarkClean(s.Version());
  // The version after the write; an identical copy must leave it unchanged.
  const std::uint64_t written = s.Version();

  // The whole copy again: still counted as kept, but nothing changed.
  EXPECT_EQ(s.Apply(copy).read, 2u);
  EXPECT_FALSE(s.Dirty());
  EXPECT_EQ(s.Version(), written);

  // Each field of an entry counts: the choice, the text, its absence, the doubt.
  const std::vector<std::function<void(exam::AnswerInput&)>> changes = {
      [](exam::AnswerInput& a) { a.option_id = 51; }, [](exam::AnswerInput& a) { a.essay_text = "lain"; },
      [](exam::AnswerInput& a) { a.essay_text.reset(); }, [](exam::AnswerInput& a) { a.is_doubtful = true; }};
  std::uint64_t revision = 1;
  // Raises the revision of every item so each copy is newer than the one held and is not refused
  // as stale.
  auto newer = [&](std::vector<exam::AnswerInput> items) {
    ++revision;
    for (auto& in : items) in.revision = revision;
    return items;
  };
  for (std::size_t k = 0; k < changes.size(); ++k) {
    auto changed = copy;
    // The first change touches question 5's choice; the others touch question 6's text and doubt.
    changes[k](changed[k == 0 ? 0 : 1]);
    s.Apply(newer(changed));
    EXPECT_TRUE(s.Dirty()) << k;
    // The original copy at a newer revision restores the entry before the next change is tried.
    s.Apply(newer(copy));
    s.MarkClean(s.Version());
  }
  // After every change is undone, question 6 holds its first text again.
  EXPECT_EQ(exam::ParseAnswers(s.AnswersJson()).at(6).essay_answer, "jawab");
}

TEST(ExamLiveSession, AnswersNamingOptionsKeepTheOptionsTheQuestionHas) {
  exam::LiveSession s;
  // Session id 9, which the decoder below checks.
  s.id = 9;
  // Question 6 sorts options 61-63, question 7 matches options 71-72, question
  // 8 is of another type.
  s.Load(exam::LiveStatus::kOngoing, 0, 0, "{}", "[6, 7, 8]", {{6, {61, 62, 63}, false}, {7, {71, 72}, true}});
  // The runner's ids are the stored ones plus 1000 for this stand-in.
  exam::SortingIds ids(
      [](std::uint64_t session, const std::vector<std::uint64_t>& opaque, const std::vector<std::uint64_t>& options) {
        // The decoder keeps, in the order sent, only ids that are options of the question once
        // 1000 is taken off; the encoder adds 1000.
        EXPECT_EQ(session, 9u);
        std::vector<std::uint64_t> out;
        for (auto o : opaque)
          if (std::find(options.begin(), options.end(), o - 1000) != options.end()) out.push_back(o - 1000);
        return out;
      },
      [](std::uint64_t, std::uint64_t option) { return option + 1000; });
  // A text answer item for question q at a given revision.
  auto text = [](std::uint64_t q, const std::string& t, std::uint64_t revision) {
    exam::AnswerInput in;
    in.question_id = q;
    in.essay_text = t;
    in.revision = revision;
    return in;
  };
  std::vector<exam::NotTaken> named;
  // The sorting ids come back as [63,61,62]; the matching keys are stored ids and stay as sent;
  // question 8 names no options.
  EXPECT_EQ(s.Apply({text(6, "[1063, 1061, 1062]", 1), text(7, R"({"71":"R1","72":"R2"})", 1), text(8, "[1063]", 1)},
                    ids, &named)
                .read,
            3u);
  EXPECT_TRUE(named.empty());
  auto stored = s.ToAnswerMap();
  EXPECT_EQ(stored.at(6).essay_answer, std::string("[63,61,62]"));
  EXPECT_EQ(stored.at(7).essay_answer, std::string(R"({"71":"R1","72":"R2"})"));
  EXPECT_EQ(stored.at(8).essay_answer, std::string("[1063]")) << "not a question naming options: kept as sent";

  // A teacher corrected the questions meanwhile (the session read again):
  // ids they no longer have are left out; an answer left with none is not
  // taken; every other item is.
  s.Load(exam::LiveStatus::kOngoing, 0, 0, s.AnswersJson(), "[6, 7, 8]", {{6, {61, 62}, false}, {7, {71}, true}});
  struct Case {
    const char* name;
    exam::AnswerInput in;
    std::optional<exam::NotTaken::Reason> reason;  // none: taken as sent
    std::string held;                              // the question's stored answer afterwards
    std::string shown;                             // the answer named to the runner
  };
  // Traced: [1062, 9999, 1061] decodes to 62 and 61, so 9999 is trimmed. Stored ids never decode,
  // so that order is unreadable and the held [62,61] stays, shown back in runner ids.
  const std::vector<Case> cases = {
      {"an order with an id the question lost", text(6, "[1062, 9999, 1061]", 2), exam::NotTaken::Reason::kTrimmed,
       "[62,61]", "[1062,1061]"},
      {"an order of the stored ids (never handed out)", text(6, "[63, 61, 62]", 3), exam::NotTaken::Reason::kUnreadable,
       "[62,61]", "[1062,1061]"},
      {"no list of ids", text(6, "[\"1061\"]", 4), exam::NotTaken::Reason::kUnreadable, "[62,61]", "[1062,1061]"},
      {"pairs of an option the question lost", text(7, R"({"71":"X","79":"Y"})", 2), exam::NotTaken::Reason::kTrimmed,
       R"({"71":"X"})", R"({"71":"X"})"},
      {"pairs of options it never had", text(7, R"({"79":"Y"})", 3), exam::NotTaken::Reason::kUnreadable,
       R"({"71":"X"})", R"({"71":"X"})"},
      {"taking every option back is an order too", text(6, "[]", 5), std::nullopt, "[]", ""},
  };
  // Revisions start above those already held, so each case's choice on question 8 is newer.
  std::uint64_t later = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    exam::AnswerInput other;
    other.question_id = 8;
    other.revision = ++later;
    // A choice on question 8 rides along with each case, showing that an item left out does not
    // stop the others.
    other.option_id = 80 + later;
    named.clear();
    const auto taken = s.Apply({c.in, other}, ids, &named);
    EXPECT_EQ(s.ToAnswerMap().at(8).selected_option_id, other.option_id) << "the other item is taken";
    EXPECT_EQ(s.ToAnswerMap().at(c.in.question_id).essay_answer, c.held);
    if (!c.reason) {
      EXPECT_TRUE(named.empty());
      continue;
    }
    ASSERT_EQ(named.size(), 1u);
    EXPECT_EQ(named[0].question_id, c.in.question_id);
    EXPECT_EQ(named[0].reason, *c.reason);
    ASSERT_TRUE(named[0].held);
    EXPECT_EQ(named[0].held->essay_answer, c.shown);
    // Only unreadable items count in the unreadable total; trimmed items are still taken.
    EXPECT_EQ(taken.unreadable, *c.reason == exam::NotTaken::Reason::kUnreadable ? 1u : 0u);
  }
}

TEST(ExamLiveSession, AQuestionSavedMeanwhileCountsItsOldIdsAsTheNewOnes) {
  exam::LiveSession s;
  s.id = 9;
  // Question 6 sorts 61-63, question 7 matches 71-72, question 8 is a choice.
  s.Load(exam::LiveStatus::kOngoing, 0, 0, "{}", "[6, 7, 8]", {{6, {61, 62, 63}, false}, {7, {71, 72}, true}});
  exam::SortingIds ids(
      [](std::uint64_t, const std::vector<std::uint64_t>& opaque, const std::vector<std::uint64_t>& options) {
        std::vector<std::uint64_t> out;
        for (auto o : opaque)
          if (std::find(options.begin(), options.end(), o - 1000) != options.end()) out.push_back(o - 1000);
        return out;
      },
      [](std::uint64_t, std::uint64_t option) { return option + 1000; });
  auto in = [](std::uint64_t q, std::optional<std::uint64_t> option, std::optional<std::string> text,
               std::uint64_t revision) {
    exam::AnswerInput a;
    a.question_id = q;
    a.option_id = option;
    a.essay_text = std::move(text);
    a.revision = revision;
    return a;
  };
  s.Apply({in(6, std::nullopt, "[1061, 1062, 1063]", 1), in(7, std::nullopt, R"({"71":"R1","72":"R2"})", 1),
           in(8, 81, std::nullopt, 1)},
          ids);
  const auto version = s.Version();

  // Saved: in each question an option moved and got a new id.
  s.TakeQuestion({6, "sorting", {61, 63, 64}, {{62, 64}}});
  s.TakeQuestion({7, "matching", {71, 73}, {{72, 73}}});
  s.TakeQuestion({8, "multiple_choice", {82, 83}, {{81, 83}}});
  s.TakeQuestion({99, "multiple_choice", {991}, {{990, 991}}});  // not the session's: nothing
  EXPECT_GT(s.Version(), version) << "the answers held moved to the new ids: written again";
  auto held = s.ToAnswerMap();
  // The held answers moved: 62 to 64 in the order, key 72 to 73, choice 81 to 83.
  EXPECT_EQ(held.at(6).essay_answer, std::string("[61,64,63]"));
  EXPECT_EQ(held.at(7).essay_answer, std::string(R"({"71":"R1","73":"R2"})"));
  EXPECT_EQ(held.at(8).selected_option_id, std::optional<std::uint64_t>(83));
  EXPECT_FALSE(held.count(99));

  // A page loaded before sends the corrected answers in the ids it knows, a
  // page loaded after in the new ones: each is taken whole.
  struct Case {
    const char* name;
    exam::AnswerInput item;
    std::optional<std::string> text;
    std::optional<std::uint64_t> option;
  };
  // Old ids map forward: [1061,1063,1062] is stored as 61,63,64; pairs naming both 72 and 73 keep
  // the value sent under 73; a choice of 81 becomes 83.
  const std::vector<Case> cases = {
      {"an order in old ids", in(6, std::nullopt, "[1061, 1063, 1062]", 2), "[61,63,64]", std::nullopt},
      {"an order in new ids", in(6, std::nullopt, "[1064, 1061, 1063]", 3), "[64,61,63]", std::nullopt},
      {"pairs in old ids", in(7, std::nullopt, R"({"71":"B","72":"A"})", 2), R"({"71":"B","73":"A"})", std::nullopt},
      {"pairs naming an option twice keep the new id's", in(7, std::nullopt, R"({"72":"A","73":"C"})", 3),
       R"({"73":"C"})", std::nullopt},
      {"a choice of an option that stayed", in(8, 82, std::nullopt, 2), std::nullopt, 82},
      {"a choice of the old id", in(8, 81, std::nullopt, 3), std::nullopt, 83},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<exam::NotTaken> named;
    // Each item is newer than the held answer, so it is stored whole and nothing is named back.
    EXPECT_EQ(s.Apply({c.item}, ids, &named).stored, 1u);
    EXPECT_TRUE(named.empty());
    held = s.ToAnswerMap();
    EXPECT_EQ(held.at(c.item.question_id).essay_answer, c.text);
    EXPECT_EQ(held.at(c.item.question_id).selected_option_id, c.option);
  }

  // Saved again: the option's first id leads to its last.
  s.TakeQuestion({8, "multiple_choice", {82, 84}, {{83, 84}}});
  // The chain from 83 to 84 is followed, so the held 83 becomes 84.
  EXPECT_EQ(s.ToAnswerMap().at(8).selected_option_id, std::optional<std::uint64_t>(84));
  EXPECT_EQ(s.Apply({in(8, 82, std::nullopt, 4)}, ids).stored, 1u);
  // 81 maps through 83 to 84, replacing the 82 just chosen.
  EXPECT_EQ(s.Apply({in(8, 81, std::nullopt, 5)}, ids).stored, 1u);
  EXPECT_EQ(s.ToAnswerMap().at(8).selected_option_id, std::optional<std::uint64_t>(84));
}

TEST(ExamLiveSession, TheAnswerGivenLastWinsAcrossLoads) {
  using Reason = exam::NotTaken::Reason;
  // Question 5 holds option 50 given in load 4 (revision 2); question 6 holds
  // nothing yet.
  const std::string stored =
      R"({"5": {"selected_option_id": 50, "essay_answer": null, "is_doubtful": false, "score_obtained": 0,
               "revision": 2, "epoch": 4},
          "6": {"selected_option_id": null, "essay_answer": null, "is_doubtful": false, "score_obtained": 0}})";
  // An option item carrying its revision and the epoch of the load it was given in.
  auto at = [](std::uint64_t q, std::uint64_t option, std::uint64_t revision, std::uint64_t epoch) {
    exam::AnswerInput in;
    in.question_id = q;
    in.option_id = option;
    in.revision = revision;
    in.epoch = epoch;
    return in;
  };
  struct Case {
    const char* name;
    exam::AnswerInput in;
    std::uint64_t restored;  // the session's restore epoch
    bool taken;
  };
  // Epoch is compared before revision: a later epoch wins at any revision, and within one epoch a
  // later revision wins, while equal epoch and revision is not later. A blank question with no
  // time accepts an earlier load unless a restore epoch is set, since then every held answer
  // counts as given at that epoch.
  const std::vector<Case> cases = {
      {"a later load's first change beats many changes of an earlier one", at(5, 51, 1, 5), 0, true},
      {"an earlier load's many changes lose", at(5, 51, 9, 3), 0, false},
      {"the same load: the later revision wins", at(5, 51, 3, 4), 0, true},
      {"the same time with another answer is not later", at(5, 51, 2, 4), 0, false},
      {"an earlier load still fills a question no one answered", at(6, 60, 7, 1), 0, true},
      {"an answer given before a restore loses to the restore's", at(5, 51, 9, 6), 7, false},
      {"...also on a question the restore left blank", at(6, 60, 9, 6), 7, false},
      {"an answer of a load after the restore wins", at(5, 51, 1, 8), 7, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    exam::LiveSession s;
    s.restored_epoch = c.restored;
    s.Load(exam::LiveStatus::kOngoing, 0, 0, stored, "[5, 6]", {});
    const AnswerMap before = s.ToAnswerMap();
    std::vector<exam::NotTaken> named;
    // Default sorting ids; these items name no options.
    const auto taken = s.Apply({c.in}, {}, &named);
    const AnswerMap after = exam::ParseAnswers(s.AnswersJson());
    EXPECT_EQ(after, s.ToAnswerMap()) << "the time is kept in the stored form";
    if (c.taken) {
      EXPECT_EQ(taken.stored, 1u);
      EXPECT_TRUE(named.empty());
      EXPECT_EQ(after.at(c.in.question_id).selected_option_id, c.in.option_id);
      EXPECT_EQ(after.at(c.in.question_id).epoch, c.in.epoch);
      EXPECT_EQ(after.at(c.in.question_id).revision, c.in.revision);
      continue;
    }
    EXPECT_EQ(taken.stored, 0u);
    EXPECT_EQ(after.at(c.in.question_id).selected_option_id, before.at(c.in.question_id).selected_option_id);
    ASSERT_EQ(named.size(), 1u);
    EXPECT_EQ(named[0].reason, Reason::kNewer);
    ASSERT_TRUE(named[0].held);
    EXPECT_EQ(named[0].held->selected_option_id, before.at(c.in.question_id).selected_option_id);
    // The held answer is reported with the later of its own epoch and the restore epoch: 4 or 7
    // for question 5, and 0 or 7 for question 6.
    EXPECT_EQ(named[0].held->epoch, std::max<std::uint64_t>(c.restored, c.in.question_id == 5 ? 4 : 0));
  }
}

TEST(ExamLiveSession, TheDevicesLatestAnswerWins) {
  using Outside = exam::LiveSession::Outside;
  // Question 5 holds option 50 at the device's revision 3; question 6 holds
  // nothing yet; question 7 was taken back (blank) at revision 2.
  const std::string stored =
      R"({"5": {"selected_option_id": 50, "essay_answer": null, "is_doubtful": false, "score_obtained": 0,
               "revision": 3},
          "6": {"selected_option_id": null, "essay_answer": null, "is_doubtful": false, "score_obtained": 0},
          "7": {"selected_option_id": null, "essay_answer": null, "is_doubtful": false, "score_obtained": 0,
               "revision": 2}})";
  // An option item with a revision but no epoch.
  auto item = [](std::uint64_t q, std::optional<std::uint64_t> option, std::uint64_t revision) {
    exam::AnswerInput in;
    in.question_id = q;
    in.option_id = option;
    in.revision = revision;
    return in;
  };
  struct Case {
    const char* name;
    exam::AnswerInput in;
    std::size_t stored, unchanged, raised;
    std::optional<std::uint64_t> option;  // the item's question afterwards
    std::uint64_t revision;
  };
  // stored counts replacements, unchanged counts held answers that refused the item, and raised
  // counts equal answers whose revision alone moved up; an older copy of the same answer, or an
  // undated blank, counts in none. Revision 0 is undated: it fills a blank untouched question but
  // never replaces a held answer or one taken back at a revision.
  const std::vector<Case> cases = {
      {"a newer change replaces", item(5, 51, 4), 1, 0, 0, 51, 4},
      {"a newer change may take the choice back", item(5, std::nullopt, 4), 1, 0, 0, std::nullopt, 4},
      {"the same revision with another answer is not newer", item(5, 51, 3), 0, 1, 0, 50, 3},
      {"a stale retry changes nothing", item(5, 51, 2), 0, 1, 0, 50, 3},
      {"an older change of the same answer is no news", item(5, 50, 1), 0, 0, 0, 50, 3},
      {"a later change back to the same answer is written with its revision", item(5, 50, 6), 0, 0, 1, 50, 6},
      {"undated (revision 0): an answer held stays, and its revision", item(5, 51, 0), 0, 1, 0, 50, 3},
      {"undated blank (a question the device never touched) erases nothing", item(5, std::nullopt, 0), 0, 0, 0, 50, 3},
      {"undated fills a question no device answered", item(6, 60, 0), 1, 0, 0, 60, 0},
      {"undated never brings back an answer a device took back", item(7, 70, 0), 0, 1, 0, std::nullopt, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both outside modes must count alike when every item is in the session, and counting without
    // applying must leave the session as loaded.
    for (const Outside outside : {Outside::kSkipped, Outside::kRefused}) {
      for (bool apply : {false, true}) {
        exam::LiveSession s;
        s.Load(exam::LiveStatus::kOngoing, 0, 0, stored, "[5, 6, 7]", {});
        const AnswerMap before = s.ToAnswerMap();
        const auto taken = s.Take({c.in}, {}, outside, apply);
        EXPECT_FALSE(taken.outside);
        EXPECT_EQ(taken.stored, c.stored);
        EXPECT_EQ(taken.unchanged, c.unchanged);
        EXPECT_EQ(taken.raised, c.raised);
        EXPECT_EQ(s.Dirty(), apply && (c.stored > 0 || c.raised > 0)) << "a raised revision is written too";
        const AnswerMap held = exam::ParseAnswers(s.AnswersJson());
        EXPECT_EQ(held, s.ToAnswerMap()) << "the revision is kept in the stored form";
        if (!apply) {
          EXPECT_EQ(held, before) << "counting changes nothing";
          continue;
        }
        EXPECT_EQ(held.at(c.in.question_id).selected_option_id, c.option);
        EXPECT_EQ(held.at(c.in.question_id).revision, c.revision);
      }
    }
  }

  // A question outside the session: left out of a sync, and refusing a late
  // copy whole.
  exam::LiveSession s;
  s.Load(exam::LiveStatus::kOngoing, 0, 0, stored, "[5, 6, 7]", {});
  // Refusing: one outside item sets outside and the copy is not applied at all, so question 6
  // stays blank and the session clean.
  auto taken = s.Take({item(6, 60, 1), item(99, 1, 1)}, {}, Outside::kRefused);
  EXPECT_TRUE(taken.outside);
  EXPECT_FALSE(s.ToAnswerMap().at(6).selected_option_id.has_value());
  EXPECT_FALSE(s.Dirty());
  std::vector<exam::NotTaken> named;
  // Skipping: question 6 is stored, and the outside item is named with reason kOutside and no held
  // answer.
  taken = s.Take({item(6, 60, 1), item(99, 1, 1)}, {}, Outside::kSkipped, true, &named);
  EXPECT_FALSE(taken.outside);
  EXPECT_EQ(taken.stored, 1u);
  EXPECT_EQ(s.ToAnswerMap().at(6).selected_option_id, 60u);
  ASSERT_EQ(named.size(), 1u) << "a sync names what it did not take";
  EXPECT_EQ(named[0].question_id, 99u);
  EXPECT_EQ(named[0].reason, exam::NotTaken::Reason::kOutside);
  EXPECT_FALSE(named[0].held);
}

}  // namespace
