// The draw and the runner payload on in-memory pools: bank configurations,
// mixed banks, the type order, passage clusters, option orders, the forms
// that keep answers out of the payload, and the shared read-through cache.

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "internal/service/exam/option_ids.h"
#include "internal/service/exam/question_draw.h"
#include "internal/service/exam/question_types.h"
#include "internal/service/exam/runner_payload.h"
#include "internal/service/exam/student_dashboard_svc.h"

namespace {

using nlohmann::json;

// A pool built by hand: banks with (type, passage) questions, ids ascending.
struct PoolBuilder {
  // The pool the draw reads; tests add questions first and then link bank configurations into its
  // banks list.
  exam::QuestionPool pool;
  // Ids start at 100 and grow across every Add call, so ids are unique over all banks and ascend
  // in the order questions were added.
  std::uint64_t next_id = 100;

  // Adds n questions of one type to a bank, all on the given passage (0 for the questions here
  // that have none), and returns their ids in creation order so a test can name them in expected
  // sequences.
  std::vector<std::uint64_t> Add(std::uint64_t bank, const std::string& type, int n, std::uint64_t passage = 0) {
    std::vector<exam::QuestionRow> rows;
    std::vector<std::uint64_t> ids;
    for (int i = 0; i < n; ++i) {
      exam::QuestionRow q;
      q.id = next_id++;
      q.bank_id = bank;
      q.type = type;
      q.passage_id = passage;
      ids.push_back(q.id);
      rows.push_back(q);
    }
    // Each call hands its rows to the pool as one batch, so rows enter the pool in the order they
    // were added.
    pool.Add(std::move(rows), {});
    return ids;
  }
  // Parses the configuration text through ReadBankConfig and appends the result to the pool's
  // banks; the bank need not hold questions of its own, and mixed banks pass "mix" as their bank
  // type.
  void Link(std::uint64_t bank, const std::string& config, const std::string& bank_type = "standard") {
    pool.banks.push_back(exam::ReadBankConfig({bank, bank_type, config}));
  }
};

// Counts drawn ids per bank; every id must be in the pool, since the lookup result is dereferenced
// without a check.
std::map<std::uint64_t, int> PerBank(const exam::QuestionPool& pool, const std::vector<std::uint64_t>& ids) {
  std::map<std::uint64_t, int> out;
  for (auto id : ids) out[pool.Question(id)->bank_id]++;
  return out;
}

// Each case builds a fresh pool and states how many questions each bank should give.
TEST(ExamDraw, BankConfigurationsAndMixedBanks) {
  struct Case {
    const char* name;
    std::function<void(PoolBuilder&)> build;
    std::map<std::uint64_t, int> want;
  };
  const std::vector<Case> cases = {
      {"count 5 of 8; a fractional count is cut; text counts are ignored",
       [](PoolBuilder& p) {
         p.Add(1, "multiple_choice", 8);
         p.Add(1, "essay", 4);
         p.Add(1, "sorting", 4);
         // Traced: multiple_choice gives 5 of 8, essay's 2.9 is cut to 2, the text count "3"
         // leaves sorting with none, and matching asks for 4 of a type the bank lacks, so bank 1
         // gives 7.
         p.Link(
             1,
             R"({"multiple_choice":{"count":5},"essay":{"count":2.9},"sorting":{"count":"3"},"matching":{"count":4}})");
       },
       {{1, 7}}},
      {"an unreadable config adds nothing, so every question is drawn",
       [](PoolBuilder& p) {
         p.Add(1, "essay", 2);
         // The config does not parse, so bank 1 is drawn whole: both essays.
         p.Link(1, "{oops");
       },
       {{1, 2}}},
      {"mixed bank: random over the parent, per type over another, unknown parent ignored",
       [](PoolBuilder& p) {
         p.Add(2, "multiple_choice", 3);
         p.Add(2, "essay", 3);
         p.Add(3, "multiple_choice", 5);
         p.Add(3, "true_false", 5);
         // Bank 9 is the mixed bank: bank 2 gives 4 of its 6 at random, bank 3 gives 2 true_false
         // and no multiple_choice, and the compositions for 7 and "x" name no parent, so they add
         // nothing.
         p.Link(9,
                R"({"parent_bank_ids":[2,3],"bank_compositions":{"2":{"mode":"random","total_random":4},)"
                R"("3":{"mode":"per_type","type_compositions":{"true_false":2,"multiple_choice":0}},)"
                R"("7":{"mode":"random","total_random":9},"x":{"mode":"random","total_random":9}}})",
                "mix");
       },
       {{2, 4}, {3, 2}}},
      {"a mixed bank without parents adds nothing; the mixed bank's own questions are never drawn by config",
       [](PoolBuilder& p) {
         p.Add(4, "essay", 2);
         p.Add(5, "essay", 1);
         // With no parents, bank 5's composition for bank 4 is ignored and bank 5's own essay is
         // not drawn; only bank 4's own count of 1 remains.
         p.Link(5, R"({"parent_bank_ids":[],"bank_compositions":{"4":{"mode":"random","total_random":2}}})", "mix");
         p.Link(4, R"({"essay":{"count":1}})");
       },
       {{4, 1}}},
      {"a parent and its mixed bank draw each question once",
       [](PoolBuilder& p) {
         p.Add(6, "multiple_choice", 3);
         p.Link(6, R"({"multiple_choice":{"count":2}})");
         // Bank 6 asks for 2 of its own and the mixed bank 8 for all 3 of bank 6; the union is the
         // 3 questions, none twice.
         p.Link(8, R"({"parent_bank_ids":[6],"bank_compositions":{"6":{"mode":"random","total_random":3}}})", "mix");
       },
       {{6, 3}}},
  };
  for (const auto& c : cases) {
    // Both draw modes must give the same per-bank counts; the fixed seed keeps the random run
    // repeatable.
    for (bool random : {false, true}) {
      PoolBuilder p;
      c.build(p);
      random_order::Engine rng(42);
      auto drawn = exam::DrawQuestions(p.pool, random, rng);
      std::vector<std::uint64_t> ids;
      for (const auto* q : drawn) ids.push_back(q->id);
      EXPECT_EQ(PerBank(p.pool, ids), c.want) << c.name << (random ? " (random)" : "");
      // A set as large as the list means no question was drawn twice.
      EXPECT_EQ(std::set<std::uint64_t>(ids.begin(), ids.end()).size(), ids.size()) << c.name;
    }
  }
}

TEST(ExamDraw, WithoutRandomTheDrawIsInLoadOrder) {
  PoolBuilder p;
  auto mc = p.Add(1, "multiple_choice", 4);
  // Two of four multiple_choice are asked; without random they are the first two added.
  p.Link(1, R"({"multiple_choice":{"count":2}})");
  random_order::Engine rng(1);
  auto seq = exam::DrawQuestionSequence(p.pool, false, "[]", rng);
  EXPECT_EQ(seq, (std::vector<std::uint64_t>{mc[0], mc[1]}));
}

TEST(ExamDraw, TypeOrderAndPassageClusters) {
  PoolBuilder p;
  auto single_a = p.Add(1, "multiple_choice", 1);
  auto on_7 = p.Add(1, "multiple_choice", 3, 7);
  auto single_b = p.Add(1, "multiple_choice", 1);
  auto essays = p.Add(1, "essay", 2, 7);  // the same passage in another type's block
  auto odd = p.Add(1, "drawing", 1);      // a type outside the default order
  auto tf = p.Add(1, "true_false", 1);
  // An empty configuration draws all nine questions.
  p.Link(1, "{}");

  random_order::Engine rng0(0);
  // The number 5 and the repeated essay are dropped from the order, leaving essay then
  // multiple_choice; the types it leaves out follow, true_false before drawing, and within a block
  // questions keep id order.
  EXPECT_EQ(exam::DrawQuestionSequence(p.pool, false, R"(["essay", 5, "essay", "multiple_choice"])", rng0),
            (std::vector<std::uint64_t>{essays[0], essays[1], single_a[0], on_7[0], on_7[1], on_7[2], single_b[0],
                                        tf[0], odd[0]}));

  std::set<std::vector<std::uint64_t>> orders;
  // Thirty seeds under the default order: the multiple_choice block comes first, then true_false,
  // then the essays, then drawing.
  for (std::uint64_t seed = 0; seed < 30; ++seed) {
    random_order::Engine rng(seed);
    auto seq = exam::DrawQuestionSequence(p.pool, true, "null", rng);
    ASSERT_EQ(seq.size(), 9u);
    // The multiple-choice block: three units, the passage kept in draw order.
    std::vector<std::uint64_t> block(seq.begin(), seq.begin() + 5);
    auto at = std::find(block.begin(), block.end(), on_7[0]);
    // Guards the three-element slice: if the first passage question were missing or too near the
    // end, the slice would run past the block.
    ASSERT_LE(at + 3, block.end());
    EXPECT_EQ(std::vector<std::uint64_t>(at, at + 3), on_7);
    EXPECT_EQ(seq[5], tf[0]);
    // The essays share passage 7 but stay in the essay block, so only their membership is checked.
    EXPECT_EQ(std::set<std::uint64_t>(seq.begin() + 6, seq.begin() + 8),
              std::set<std::uint64_t>(essays.begin(), essays.end()));
    EXPECT_EQ(seq[8], odd[0]);
    orders.insert(block);
  }
  // Three units (single_a, the passage cluster, single_b) have 3! = 6 orders, and thirty seeds
  // must reach each.
  EXPECT_EQ(orders.size(), 6u) << "the three units take every order";
}

TEST(ExamDraw, TypeOrderAndLabels) {
  // Blank text, a list of numbers and an object all fall back to the default order; a list of
  // strings is taken as given, without adding the other types.
  EXPECT_EQ(exam::ResolveTypeOrder(" "), exam::DefaultTypeOrder());
  EXPECT_EQ(exam::ResolveTypeOrder("[1,2]"), exam::DefaultTypeOrder());
  EXPECT_EQ(exam::ResolveTypeOrder("{\"a\":1}"), exam::DefaultTypeOrder());
  EXPECT_EQ(exam::ResolveTypeOrder(R"(["sorting","essay"])"), (std::vector<std::string>{"sorting", "essay"}));
  EXPECT_EQ(exam::QuestionTypeLabel("weighted_choice"), "Pilihan Ganda Berbobot");
  // Here the label is the type name with underscores as spaces and each word capitalised.
  EXPECT_EQ(exam::QuestionTypeLabel("fill_in_blank"), "Fill In Blank");
}

exam::QuestionRow Question(std::uint64_t id, const std::string& type,
                           const std::vector<std::pair<std::string, std::string>>& options) {
  exam::QuestionRow q;
  q.id = id;
  q.type = type;
  q.content = "Soal";
  // Option ids are the question id times ten plus the position, so question 3 gets options 30 to
  // 33.
  std::uint64_t oid = id * 10;
  for (const auto& [text, pair] : options) q.options.push_back({oid++, id, text, pair});
  return q;
}

// Reads option ids in the order the payload lists them.
std::vector<std::uint64_t> OptionIds(const nlohmann::ordered_json& q) {
  std::vector<std::uint64_t> out;
  for (const auto& o : q["options"]) out.push_back(o["id"]);
  return out;
}

TEST(ExamPayload, OptionOrdersAreReplayableAndFollowTheTypeRule) {
  exam::OpaqueOptionIDs ids("secret");
  // Session 7, random_options on, and the encoder the payload uses.
  exam::PayloadContext ctx{7, true, &ids};
  auto mc = Question(3, "multiple_choice", {{"A", ""}, {"B", ""}, {"C", ""}, {"D", ""}});
  // The order of session 7, question 3 under this secret is fixed for good:
  // a change of the key derivation, the generator or the shuffle would
  // reorder every running exam.
  const std::uint64_t seed = ids.OrderSeed(7, 3);
  EXPECT_EQ(seed, 11263148360315729783ull) << "HMAC-SHA-256 under the derived key, first 8 bytes";
  // The seed depends on the secret and on the ordered pair of session and question: the same
  // secret repeats it, while another secret or swapped ids change it.
  EXPECT_EQ(seed, exam::OpaqueOptionIDs("secret").OrderSeed(7, 3));
  EXPECT_NE(seed, exam::OpaqueOptionIDs("another-secret").OrderSeed(7, 3));
  EXPECT_NE(seed, ids.OrderSeed(3, 7));
  EXPECT_NE(seed, 700003u) << "not the seed a student can compute from the ids";
  // No answer state is passed, so only the option order is under test.
  auto order = OptionIds(exam::RunnerQuestion(mc, nullptr, nullptr, ctx));
  std::vector<std::uint64_t> expected = {30, 31, 32, 33};
  // The expected order is the stored option ids put through the same Shuffle with that seed, so
  // the server can recompute what a student saw.
  random_order::Shuffle(expected, seed);
  EXPECT_EQ(order, expected);
  EXPECT_EQ(order, OptionIds(exam::RunnerQuestion(mc, nullptr, nullptr, ctx))) << "every load alike";

  struct Case {
    const char* type;
    std::size_t options;
    bool shuffled;
  };
  // Whether a type shuffles can depend on its option count: multiple_choice not with 1, true_false
  // and agree_disagree not with just 2, weighted and complex choice already with 2, essay and
  // short_answer not with 3.
  for (const auto& c : std::vector<Case>{{"multiple_choice", 1, false},
                                         {"multiple_choice", 2, true},
                                         {"true_false", 2, false},
                                         {"true_false", 3, true},
                                         {"agree_disagree", 2, false},
                                         {"agree_disagree", 4, true},
                                         {"weighted_choice", 2, true},
                                         {"complex_multiple_choice", 2, true},
                                         {"essay", 3, false},
                                         {"short_answer", 3, false}}) {
    EXPECT_EQ(exam::ShufflesOptions(c.type, c.options), c.shuffled) << c.type << " " << c.options;
  }
  ctx.random_options = false;
  // With random_options off the options keep their stored order.
  EXPECT_EQ(OptionIds(exam::RunnerQuestion(mc, nullptr, nullptr, ctx)), (std::vector<std::uint64_t>{30, 31, 32, 33}));
}

TEST(ExamPayload, MatchingSendsRowsAndAPoolOfRightSides) {
  exam::OpaqueOptionIDs ids("secret");
  // Random options are off, so the left sides come in stored order.
  exam::PayloadContext ctx{11, false, &ids};
  auto q = Question(5, "matching",
                    {{"Jakarta :: Indonesia", ""},
                     {"  Tokyo ", "Jepang"},
                     {"[pengecoh]", "Brasil"},
                     {"\xE2\x80\x94", "Jepang"},
                     {" - ", "Peru"},
                     {"Lima::Peru", ""}});
  // Traced: "Jakarta :: Indonesia" and "Lima::Peru" are split at the double colon, "  Tokyo "
  // keeps its given pair and its spaces, and the three other rows are distractors whose only trace
  // is their right side in the pool.
  auto j = exam::RunnerQuestion(q, nullptr, nullptr, ctx);
  std::vector<std::string> left;
  for (const auto& o : j["options"]) {
    left.push_back(o["text"]);
    // No row carries its pair, so the payload does not reveal the matching.
    EXPECT_EQ(o["pair_text"], "");
  }
  EXPECT_EQ(left, (std::vector<std::string>{"Jakarta", "  Tokyo ", "Lima"}));
  std::vector<std::string> pairs = j["pairs"];
  // The pool is sorted before the comparison, so its order is not fixed here; Jepang and Peru each
  // appear once though two rows name them.
  std::sort(pairs.begin(), pairs.end());
  EXPECT_EQ(pairs, (std::vector<std::string>{"Brasil", "Indonesia", "Jepang", "Peru"}));

  // The split trims the spaces around the separator.
  auto split = exam::SplitMatchingOption({1, 5, "Jakarta :: Indonesia", ""});
  EXPECT_EQ(split.text, "Jakarta");
  EXPECT_EQ(split.pair_text, "Indonesia");
  EXPECT_EQ(exam::SplitMatchingOption({1, 5, "a::b", "given"}).text, "a::b") << "a pair text wins";
  // Empty and blank rows, a single dash, the two escaped characters and the distractor tag in
  // either case all count as distractors; two dashes do not.
  for (const char* d : {"", "  ", "-", "\xE2\x80\x93", "\xE2\x80\x94", "[DISTRACTOR]", "[Pengecoh]"}) {
    EXPECT_TRUE(exam::IsDistractorRow(d)) << d;
  }
  EXPECT_FALSE(exam::IsDistractorRow("--"));
}

TEST(ExamPayload, StatementFormHidesVerdicts) {
  exam::OpaqueOptionIDs ids("secret");
  exam::PayloadContext ctx{1, false, &ids};
  // Options with pair texts are statements with verdicts; the form is flagged and every verdict
  // blanked.
  auto statements = exam::RunnerQuestion(Question(8, "true_false", {{"Bumi bulat", "Benar"}, {"Es panas", "Salah"}}),
                                         nullptr, nullptr, ctx);
  EXPECT_EQ(statements["statement_form"], true);
  for (const auto& o : statements["options"]) EXPECT_EQ(o["pair_text"], "");
  // Plain two-option true/false has no pair texts, and the flag key is left out rather than set
  // false.
  auto single = exam::RunnerQuestion(Question(9, "true_false", {{"Benar", ""}, {"Salah", ""}}), nullptr, nullptr, ctx);
  EXPECT_FALSE(single.contains("statement_form"));
}

TEST(ExamPayload, SortingUsesOpaqueIdsAndMapsTheStoredAnswer) {
  exam::OpaqueOptionIDs ids("secret");
  // Session 21 with random options off; sorting still shuffles.
  exam::PayloadContext ctx{21, false, &ids};
  auto q = Question(4, "sorting", {{"Satu", ""}, {"Dua", ""}, {"Tiga", ""}});
  exam::AnswerState a;
  // The stored order in the question's real option ids: 42 (Tiga), 40 (Satu), 41 (Dua).
  a.essay_answer = "[42,40,41]";
  auto j = exam::RunnerQuestion(q, nullptr, &a, ctx);
  std::map<std::uint64_t, std::string> text;
  for (const auto& o : j["options"]) {
    // Each id handed out is opaque, at least 2^52, so no stored option id appears; the payload
    // order also differs from the encoded creation order.
    EXPECT_GE(o["id"].get<std::uint64_t>(), 1ull << 52);
    text[o["id"]] = o["text"];
  }
  EXPECT_NE(OptionIds(j), (std::vector<std::uint64_t>{ids.Encode(21, 40), ids.Encode(21, 41), ids.Encode(21, 42)}))
      << "shuffled even without random options";
  // The stored answer is handed back in the opaque ids, in the student's order.
  auto order = json::parse(j["essay_answer"].get<std::string>());
  EXPECT_EQ(text[order[0]], "Tiga");
  EXPECT_EQ(text[order[1]], "Satu");
  EXPECT_EQ(text[order[2]], "Dua");
  // The sync maps the ids back.
  std::vector<std::uint64_t> sent = order.get<std::vector<std::uint64_t>>();
  // Decoding needs the session and the question's option ids; an id from another session decodes
  // to nothing.
  EXPECT_EQ(ids.DecodeAll(21, sent, {40, 41, 42}), (std::vector<std::uint64_t>{42, 40, 41}));
  EXPECT_EQ(ids.Decode(21, sent[0], {40, 41, 42}), 42u);
  EXPECT_EQ(ids.Decode(22, sent[0], {40, 41, 42}), std::nullopt) << "another session's ids do not fit";

  // A teacher replaced an option since the answer was given: the payload
  // hands out only the options the question has.
  a.essay_answer = "[42,39,40]";
  // 39 is no longer an option, so it is dropped and two ids remain.
  order = json::parse(exam::RunnerQuestion(q, nullptr, &a, ctx)["essay_answer"].get<std::string>());
  ASSERT_EQ(order.size(), 2u);
  EXPECT_EQ(text[order[0]], "Tiga");
  EXPECT_EQ(text[order[1]], "Satu");
  auto m = Question(6, "matching", {{"Jakarta", "Indonesia"}, {"Tokyo", "Jepang"}});
  a.essay_answer = R"({"60":"Indonesia","59":"Peru"})";
  // Matching answers keep the real option ids as keys; only the key 59, which the question lacks,
  // is removed.
  EXPECT_EQ(exam::RunnerQuestion(m, nullptr, &a, ctx)["essay_answer"], R"({"60":"Indonesia"})");
}

TEST(ExamPayload, OpaqueIdsAreStableKeyedAndBrowserSafe) {
  exam::OpaqueOptionIDs a("server-secret"), b("server-secret"), other("another-secret");
  std::set<std::uint64_t> seen;
  for (std::uint64_t opt = 1; opt <= 200; ++opt) {
    // Encoding depends on the secret and the session; each value lies in [2^52, 2^53), below the
    // largest integer a JavaScript number holds exactly.
    auto v = a.Encode(5, opt);
    EXPECT_EQ(v, b.Encode(5, opt));
    EXPECT_NE(v, other.Encode(5, opt));
    EXPECT_NE(v, a.Encode(6, opt));
    EXPECT_GE(v, 1ull << 52);
    EXPECT_LT(v, 1ull << 53);
    seen.insert(v);
  }
  // Two hundred options give two hundred distinct values in one session.
  EXPECT_EQ(seen.size(), 200u);
}

TEST(ExamPayload, QuestionListInSequenceOrder) {
  exam::OpaqueOptionIDs ids("secret");
  exam::PayloadContext ctx{1, false, &ids};
  std::map<std::uint64_t, exam::QuestionRow> qs = {{1, Question(1, "essay", {})}, {2, Question(2, "essay", {})}};
  // Question 2 sits on passage 9; question 1 has none.
  qs[2].passage_id = 9;
  exam::PassageRow passage{9, "Bacaan", "Isi"};
  auto find = [&](std::uint64_t id) -> const exam::QuestionRow* {
    auto it = qs.find(id);
    return it == qs.end() ? nullptr : &it->second;
  };
  auto find_passage = [&](std::uint64_t id) -> const exam::PassageRow* { return id == 9 ? &passage : nullptr; };
  exam::AnswerMap answers;
  answers[2].essay_answer = "jawaban";
  answers[2].is_doubtful = true;
  answers[2].revision = 4;
  // Sequence order is kept, and id 77, which find does not know, is skipped.
  auto list = exam::RunnerQuestions({2, 77, 1}, find, find_passage, answers, ctx);
  ASSERT_EQ(list.size(), 2u) << "a deleted question is skipped";
  // The dump fixes the key order, media fields as empty texts, the answer fields from the answer
  // map and the passage object last.
  EXPECT_EQ(list[0].dump(),
            R"({"id":2,"type":"essay","content":"Soal","audio_path":"","video_url":"","image_path":"","options":[],)"
            R"("selected_option_id":null,"essay_answer":"jawaban","is_doubtful":true,"revision":4,"epoch":0,)"
            R"("passage":{"id":9,"title":"Bacaan","content":"Isi"}})");
  // A question without an answer entry sends a null essay answer.
  EXPECT_EQ(list[1]["essay_answer"], nullptr);
  // A restore wrote the session at epoch 7: its answers count as given then.
  answers[2].epoch = 3;
  ctx.restored_epoch = 7;
  // The epoch sent is the larger of the answer's epoch and the restore epoch: 3 against 7 gives 7,
  // and 9 against 7 gives 9.
  EXPECT_EQ(exam::RunnerQuestions({2}, find, find_passage, answers, ctx)[0]["epoch"], 7);
  answers[2].epoch = 9;
  EXPECT_EQ(exam::RunnerQuestions({2}, find, find_passage, answers, ctx)[0]["epoch"], 9);
  // An empty sequence, or one whose every question is gone, gives null rather than an empty list.
  EXPECT_TRUE(exam::RunnerQuestions({}, find, find_passage, answers, ctx).is_null());
  EXPECT_TRUE(exam::RunnerQuestions({77}, find, find_passage, answers, ctx).is_null());
}

TEST(ExamDashboard, QuestionMixFromConfigsOrQuestions) {
  using repository::exam::CardBankRow;
  using repository::exam::TypeCountRow;
  std::vector<CardBankRow> banks = {
      {1, 40, R"({"multiple_choice":{"count":10},"essay":{"count":5},"matching":{"count":0}})", {}, "", ""},
      {2, 3, "{}", {}, "", ""},
      {3, 0, R"({"parent_bank_ids":[1],"bank_compositions":{"1":{"mode":"random","total_random":5}}})", {}, "", ""},
      {4, 2, R"({"essay":{"count":0}})", {}, "", ""},
  };
  std::vector<TypeCountRow> counts = {
      {1, "multiple_choice", 30}, {1, "essay", 10}, {2, "true_false", 3}, {4, "sorting", 2}};
  // Traced: bank 1's config gives multiple_choice 10 and essay 5 (matching 0 adds nothing); bank
  // 2's empty config falls to its question counts, true_false 3; the mixed bank 3 adds nothing;
  // bank 4's config asks only for 0 essays, so its question counts give sorting 2. The mix is
  // sorted by type name.
  auto mix = exam::QuestionMix(banks, counts);
  EXPECT_EQ(mix, (std::vector<std::pair<std::string, std::int64_t>>{
                     {"essay", 5}, {"multiple_choice", 10}, {"sorting", 2}, {"true_false", 3}}));
}

}  // namespace
