// The item response theory engine's pure parts: the scales, the posterior
// mean and the response of each question type.

#include <gtest/gtest.h>

#include <cmath>

#include "internal/service/exam/irt_engine.h"

namespace {

using exam::AnswerState;

TEST(IrtScale, EveryScaleAtItsPointsAndBounds) {
  struct Case {
    std::string scale;
    double theta, score;
  };
  const std::vector<Case> cases = {
      {"standard_100", 0, 50}, {"standard_100", 1, 66.67}, {"standard_100", -3.5, 0}, {"", 1, 66.67},
      {"whatever", 3.5, 100},  {"utbk_800", 0, 500},       {"UTBK_800", 1, 600},      {"utbk_800", -3.5, 200},
      {"anbk_1000", 0, 500},   {"anbk_1000", 1, 625},      {"anbk_1000", -3.5, 62.5}, {"standard_100", 0.003, 50.05},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(exam::IrtScaleScore(c.scale, c.theta), c.score) << c.scale << c.theta;
}

// 81 nodes span −4 to 4 in steps of 0.1; the same estimate must come out even when every
// log-likelihood is lowered far enough to underflow exp.
TEST(IrtTheta, LoweringEveryNodeAlikeChangesNothing) {
  std::vector<double> ll(81), low(81);
  for (int k = 0; k < 81; ++k) {
    double theta = k * 0.1 - 4;
    ll[k] = -2 * (theta - 0.8) * (theta - 0.8);
    low[k] = ll[k] - 1000;  // exp of this underflows to 0 at every node
  }
  const double theta = exam::IrtEapTheta(ll);
  EXPECT_GT(theta, 0.5);
  EXPECT_DOUBLE_EQ(exam::IrtEapTheta(low), theta);
  // A flat likelihood leaves only the prior, whose mean is zero.
  EXPECT_NEAR(exam::IrtEapTheta(std::vector<double>(81, 0.0)), 0.0, 1e-12) << "the prior alone is centred";
  std::vector<double> far(81);
  // A likelihood rising steeply toward +4 piles the posterior at the top node, and the result is
  // clamped to 3.5.
  for (int k = 0; k < 81; ++k) far[k] = 400.0 * (k * 0.1 - 4);
  EXPECT_DOUBLE_EQ(exam::IrtEapTheta(far), 3.5) << "clamped";
}

model::QuestionOption Opt(std::uint64_t id, std::string text, std::string pair = "", bool correct = false,
                          double score = 0) {
  model::QuestionOption o;
  o.id = id;
  o.option_text = std::move(text);
  o.pair_text = std::move(pair);
  o.is_correct = correct;
  o.score = score;
  return o;
}

// Every built question has id 1 and an empty key list by default.
model::Question Q(std::string type, double weight, std::vector<model::QuestionOption> options, std::string key = "[]") {
  model::Question q;
  q.id = 1;
  q.type = std::move(type);
  q.weight = weight;
  q.options = std::move(options);
  q.answer_key = std::move(key);
  return q;
}

// Text-form answers, including matching pairs, id lists and short answers, all travel in
// essay_answer; score_obtained is the grade.
AnswerState Essay(std::string text, double score = 0) {
  AnswerState a;
  a.essay_answer = std::move(text);
  a.score_obtained = score;
  return a;
}

AnswerState Pick(std::uint64_t id) {
  AnswerState a;
  a.selected_option_id = id;
  return a;
}

TEST(IrtResponse, EachTypeFromZeroToOne) {
  auto matching = Q("matching", 3,
                    {Opt(1, "Jawa Barat", "Bandung"), Opt(2, "Bali :: Denpasar"), Opt(3, "[PENGECOH]", "Medan"),
                     Opt(4, "Jawa Timur", "Surabaya")});
  // Normalising runs before scoring so the row written with :: and the distractor row score like
  // the others.
  exam::NormalizeMatchingRows(matching);
  auto complex = Q("complex_multiple_choice", 2, {Opt(1, "A", "", true), Opt(2, "B", "", true), Opt(3, "C")});
  auto weighted = Q("weighted_choice", 1, {Opt(1, "A", "", false, 5), Opt(2, "B", "", false, 2)});
  auto no_points = Q("weighted_choice", 1, {Opt(1, "A", "", false, 0), Opt(2, "B", "", false, -1)});
  auto shortq = Q("short_answer", 2, {}, R"(["Jakarta", ""])");
  auto essay = Q("essay", 10, {});
  auto mc = Q("multiple_choice", 5, {Opt(1, "A", "", true), Opt(2, "B")});
  auto sorting = Q("sorting", 2, {Opt(7, "x", "", true), Opt(8, "y", "", true)});

  struct Case {
    const char* name;
    const model::Question& q;
    AnswerState a;
    double want;
  };
  const std::vector<Case> cases = {
      {"matching full, distractor skipped, html and case", matching,
       Essay(R"({"1":"<b>bandung</b>&nbsp;","2":"Denpasar","4":"Surabaya"})"), 1},
      {"matching two of three", matching, Essay(R"({"1":"Bandung","2":"Denpasar","4":"Medan"})"), 2.0 / 3},
      {"matching wrong shape", matching, Essay(R"(["1"])"), 0},
      {"complex exact set", complex, Essay("[2,1]"), 1},
      {"complex repeated id counts once", complex, Essay("[1,1,1]"), 0.5},
      {"complex a wrong pick costs nothing", complex, Essay("[1,3]"), 0.5},
      {"complex nothing picked", complex, Essay("[]"), 0},
      {"weighted best option", weighted, Pick(1), 1},
      {"weighted lower option", weighted, Pick(2), 0.4},
      {"weighted unknown option", weighted, Pick(9), 0},
      {"weighted without positive scores", no_points, Pick(1), 0},
      {"short answer normalised", shortq, Essay("  JAKARTA "), 1},
      {"short answer blank never meets the empty key", shortq, Essay("  "), 0},
      {"short answer grade plays no part", shortq, Essay("Batavia", 2), 0},
      {"essay grade over weight", essay, Essay("...", 4), 0.4},
      {"essay above the weight", essay, Essay("...", 12), 1},
      {"multiple choice whatever the weight", mc, Pick(1), 1},
      {"multiple choice wrong", mc, Pick(2), 0},
      {"sorting in order", sorting, Essay("[7,8]"), 1},
      {"sorting out of order", sorting, Essay("[8,7]"), 0},
  };
  for (const auto& c : cases) EXPECT_NEAR(exam::IrtResponse(c.q, &c.a), c.want, 1e-12) << c.name;
  // A missing answer scores 0.
  EXPECT_EQ(exam::IrtResponse(mc, nullptr), 0);
}

TEST(IrtCalibration, DroppedEverythingIsAnEmptyPool) {
  std::vector<model::Question> pool = {Q("multiple_choice", 1, {Opt(1, "A", "", true)})};
  exam::VoidedMap voided;
  voided[1].question_id = 1;
  voided[1].policy = "Drop";
  std::vector<exam::IrtTaker> takers = {{10, {}, {}}};
  // With its one question dropped, the pool is empty and calibration throws.
  EXPECT_THROW(exam::CalibrateIrt("irt_1pl", pool, voided, takers, ""), std::runtime_error);
  voided[1].policy = "other";  // not voided at all
  auto cal = exam::CalibrateIrt("irt_1pl", pool, voided, takers, "");
  ASSERT_EQ(cal.items.size(), 1u);
  // The lone taker answered nothing, so the raw proportion correct is zero; calibration reports
  // 0.02 and a difficulty of 3.
  EXPECT_DOUBLE_EQ(cal.items[0].prop_correct, 0.02);
  EXPECT_DOUBLE_EQ(cal.items[0].difficulty, 3);
}

}  // namespace
