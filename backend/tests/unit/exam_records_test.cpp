// Stored forms of exam answers, question order and voided questions, and the
// exam session lock.

#include "internal/service/exam/exam_records.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "internal/service/exam/session_locks.h"

namespace {

// Four keys are always written in a fixed order; revision and epoch follow only when they are not
// zero, and each grading key only when it is not empty.
TEST(ExamRecords, AnswerEntryKeyOrderAndGradingKeysLeftOutWhenEmpty) {
  struct Case {
    const char* name;
    exam::AnswerState in;
    const char* want;
  };
  exam::AnswerState graded;
  graded.essay_answer = "Fotosintesis";
  graded.score_obtained = 7.5;
  graded.ai_feedback = "Cukup";
  graded.matched_points = {"a", "b"};
  graded.missed_points = {"c"};
  graded.confidence = "Tinggi";
  graded.graded_by = "ai";
  exam::AnswerState given;
  given.selected_option_id = 42;
  given.revision = 3;
  given.epoch = 12;
  exam::AnswerState partly;
  partly.selected_option_id = 42;
  partly.is_doubtful = true;
  partly.score_obtained = 75;
  partly.missed_points = {"x"};
  // A whole score such as 75 is written without a fraction, and 7.5 as it is.
  const std::vector<Case> cases = {
      {"blank", exam::BlankAnswer(),
       R"({"selected_option_id":null,"essay_answer":null,"is_doubtful":false,"score_obtained":0})"},
      {"whole score without fraction, one grading key", partly,
       R"({"selected_option_id":42,"essay_answer":null,"is_doubtful":true,"score_obtained":75,"missed_points":["x"]})"},
      {"when it was given: revision, then epoch", given,
       R"({"selected_option_id":42,"essay_answer":null,"is_doubtful":false,"score_obtained":0,"revision":3,"epoch":12})"},
      {"every key", graded,
       R"({"selected_option_id":null,"essay_answer":"Fotosintesis","is_doubtful":false,"score_obtained":7.5,)"
       R"("ai_feedback":"Cukup","matched_points":["a","b"],"missed_points":["c"],"confidence":"Tinggi","graded_by":"ai"})"},
  };
  for (const auto& c : cases) {
    // Reading the written text gives back an equal state, so the form loses nothing.
    EXPECT_EQ(exam::AnswerStateToJson(c.in).dump(), c.want) << c.name;
    // And it reads back as written.
    EXPECT_EQ(exam::AnswerStateFromJson(nlohmann::json::parse(c.want)), c.in) << c.name;
  }
}

TEST(ExamRecords, WrongTypesReadAsBlankWithoutLosingTheRest) {
  struct Case {
    const char* name;
    const char* column;
    exam::AnswerMap want;
  };
  exam::AnswerState chose7;
  chose7.selected_option_id = 7;
  exam::AnswerState essay;
  essay.essay_answer = "teks";
  essay.is_doubtful = true;
  essay.score_obtained = 2.5;
  exam::AnswerState points;
  points.matched_points = {"a", "c"};
  // Damage stays local: an unreadable column gives an empty map, a bad entry becomes a blank entry
  // under its key, and a bad field reads blank without clearing the entry's other fields.
  const std::vector<Case> cases = {
      {"not json", "{oops", {}},
      {"not an object", "[1,2]", {}},
      {"empty", "", {}},
      {"entry of the wrong type is a blank entry", R"({"5":3,"6":{"selected_option_id":7}})", {{5, {}}, {6, chose7}}},
      {"null entry is blank", R"({"5":null})", {{5, {}}}},
      {"fields of the wrong type are blank",
       R"({"9":{"selected_option_id":"7","essay_answer":12,"is_doubtful":"ya","score_obtained":"3",)"
       R"("ai_feedback":5,"matched_points":"a","confidence":[],"graded_by":false}})",
       {{9, {}}}},
      {"negative or fractional option id is no choice",
       R"({"1":{"selected_option_id":-3},"2":{"selected_option_id":1.5}})",
       {{1, {}}, {2, {}}}},
      {"missing option key and null mean the same", R"({"3":{"selected_option_id":null},"4":{}})", {{3, {}}, {4, {}}}},
      {"non-text points are dropped one by one", R"({"8":{"matched_points":["a",1,"c",null]}})", {{8, points}}},
      {"keys that are not decimal ids are skipped",
       R"({"abc":{},"-1":{},"007":{},"1.5":{},"":{},"6":{"selected_option_id":7}})",
       {{6, chose7}}},
      {"key beyond 64 bits is skipped",
       R"({"18446744073709551616":{},"18446744073709551615":{}})",
       {{18446744073709551615ull, {}}}},
      {"good entry beside a damaged one",
       R"({"10":{"selected_option_id":null,"essay_answer":"teks","is_doubtful":true,"score_obtained":2.5},"11":"x"})",
       {{10, essay}, {11, {}}}},
  };
  // Keys must be plain decimal ids that fit 64 bits: a leading zero, a sign, a fraction or an
  // empty key is skipped, and 18446744073709551615 is the largest kept.
  for (const auto& c : cases) EXPECT_EQ(exam::ParseAnswers(c.column), c.want) << c.name;
}

// The column is read without a document; it must read exactly as the parsed
// document reads, for every shape a damaged or unusual column can take.
TEST(ExamRecords, ColumnReadsAsItsParsedDocument) {
  const std::vector<std::string> columns = {
      R"({"5":{"essay_answer":"a","essay_answer":"b"}})",
      R"({"5":{"essay_answer":"a","essay_answer":3}})",
      R"({"5":{"selected_option_id":4},"5":{"essay_answer":"x"}})",
      R"({"5":{"selected_option_id":4},"5":7})",
      R"({"5":{"selected_option_id":-0,"score_obtained":-2}})",
      R"({"5":{"selected_option_id":18446744073709551616,"score_obtained":1e3}})",
      R"({"5":{"selected_option_id":{"selected_option_id":3},"essay_answer":"t"}})",
      R"({"5":{"x":{"essay_answer":"dalam","ai_feedback":"dalam"},"is_doubtful":true}})",
      R"({"5":{"matched_points":["a",["b"],{"c":"d"},"e"],"missed_points":["m"],"matched_points":["z"]}})",
      R"({"5":{"matched_points":["a"],"matched_points":"b"}})",
      R"({"5":{"missed_points":[["a","b"]],"graded_by":"ai","confidence":"tinggi","ai_feedback":"baik"}})",
      R"({"5":[{"selected_option_id":3}],"6":{"selected_option_id":3}})",
      R"({"5":{"essay_answer":"\u00e9\"\\\n"},"6":{"is_doubtful":null}})",
      R"({"5":{}} trailing)",
      R"({"5":{"essay_answer":"tidak ditutup")",
      R"({"5":{"essay_answer":"\xff"}})",
      R"("teks")",
      R"(null)",
      R"([{"5":{}}])",
      R"({"5":{"a":[[[[{"b":[]}]]]],"selected_option_id":9}})",
      R"(  {"10":{"score_obtained":2.5},"9":{"score_obtained":true}}  )",
      R"({"5":{"selected_option_id":4,"revision":3,"epoch":12},"6":{"revision":-1,"epoch":"7"}})",
  };
  for (const auto& text : columns) {
    // Parsing without exceptions yields a discarded value for text that is not one JSON document,
    // such as trailing words or an unclosed string. That case must read as an empty map, and every
    // other column as AnswersFromJson reads the parsed document, duplicate keys included.
    auto doc = nlohmann::json::parse(text, nullptr, false);
    const exam::AnswerMap want = doc.is_discarded() ? exam::AnswerMap{} : exam::AnswersFromJson(doc);
    EXPECT_EQ(exam::ParseAnswers(text), want) << text;
  }
}

TEST(ExamRecords, AnswersObjectWritesDecimalKeysInSortedOrder) {
  // Blank entries for four ids; one is then given a choice.
  exam::AnswerMap m = exam::BlankAnswers({10, 9, 100, 2});
  m[9].selected_option_id = 3;
  const std::string out = exam::DumpAnswers(m);
  const std::string blank = R"({"selected_option_id":null,"essay_answer":null,"is_doubtful":false,"score_obtained":0})";
  // Keys are ordered as text, so 10 and 100 come before 2 and 9.
  EXPECT_EQ(out, R"({"10":)" + blank + R"(,"100":)" + blank + R"(,"2":)" + blank +
                     R"(,"9":{"selected_option_id":3,"essay_answer":null,"is_doubtful":false,"score_obtained":0}})");
  EXPECT_EQ(exam::ParseAnswers(out), m);
  // An empty map writes an empty object.
  EXPECT_EQ(exam::DumpAnswers({}), "{}");
}

TEST(ExamRecords, TextThatIsNotUtf8IsWrittenWithoutFailing) {
  exam::AnswerMap m;
  // Under its default handler nlohmann's dump throws on text that is not valid UTF-8; DumpAnswers
  // must write such an answer without throwing.
  m[1].essay_answer = std::string("ab\xC3", 3);  // cut inside a character
  EXPECT_NO_THROW(exam::DumpAnswers(m));
}

TEST(ExamRecords, QuestionSequence) {
  struct Case {
    const char* column;
    std::vector<std::uint64_t> want;
  };
  // Anything but a list reads empty; in a list only non-negative integers are kept, in their
  // order.
  const std::vector<Case> cases = {
      {"[]", {}}, {"", {}}, {"{}", {}}, {"[3,1,2]", {3, 1, 2}}, {R"([3,"x",-1,1.5,null,2])", {3, 2}},
  };
  for (const auto& c : cases) EXPECT_EQ(exam::ParseQuestionSequence(c.column), c.want) << c.column;
  EXPECT_EQ(exam::DumpQuestionSequence({}), "[]");
  // The largest 64-bit id is written in full.
  EXPECT_EQ(exam::DumpQuestionSequence({12, 3, 18446744073709551615ull}), "[12,3,18446744073709551615]");
}

TEST(ExamRecords, VoidedQuestions) {
  std::vector<exam::VoidedQuestionItem> items = {
      {5, "drop", "Kunci salah", "2026-03-01T08:00:00+07:00", "Admin"},
      {7, "bonus", "", "2026-03-01T09:00:00+07:00", ""},
  };
  // An empty reason is still written; an empty voided_by_name is left out.
  const std::string out = exam::DumpVoidedQuestions(items);
  EXPECT_EQ(
      out,
      R"([{"question_id":5,"policy":"drop","reason":"Kunci salah","voided_at":"2026-03-01T08:00:00+07:00",)"
      R"("voided_by_name":"Admin"},{"question_id":7,"policy":"bonus","reason":"","voided_at":"2026-03-01T09:00:00+07:00"}])");
  EXPECT_EQ(exam::ParseVoidedQuestions(out), items);
  EXPECT_EQ(exam::DumpVoidedQuestions({}), "[]");
  // Damaged items: no id skipped, other fields blank.
  auto read = exam::ParseVoidedQuestions(R"([{"policy":"drop"},{"question_id":"5"},3,{"question_id":8,"policy":1}])");
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].question_id, 8u);
  EXPECT_EQ(read[0].policy, "");
  EXPECT_TRUE(exam::ParseVoidedQuestions("null").empty());
}

TEST(ExamSessionLocks, OneSessionAtATimeAndDroppedWhenIdle) {
  exam::SessionLocks locks;
  std::atomic<int> inside{0};
  std::atomic<int> worst{0};
  std::vector<std::thread> threads;
  // Eight threads take the same session 200 times each; inside counts the current holders and
  // worst keeps the most seen at once.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        auto g = locks.Lock(42);
        int now = ++inside;
        if (now > worst) worst = now;
        --inside;
      }
    });
  }
  for (auto& th : threads) th.join();
  // At most one holder at a time, and the entry is dropped once no guard holds it.
  EXPECT_EQ(worst.load(), 1);
  EXPECT_EQ(locks.ActiveCount(), 0u);
}

TEST(ExamSessionLocks, DifferentSessionsDoNotWait) {
  exam::SessionLocks locks;
  // Session 1 stays held while another thread takes session 2.
  auto a = locks.Lock(1);
  std::atomic<bool> got{false};
  std::thread t([&] {
    auto b = locks.Lock(2);
    got = true;
  });
  t.join();
  EXPECT_TRUE(got);
  // Only session 1 is still held; the thread's guard was released when the thread ended.
  EXPECT_EQ(locks.ActiveCount(), 1u);
  a.Release();
  a.Release();  // a second release does nothing
  EXPECT_EQ(locks.ActiveCount(), 0u);
}

TEST(ExamSessionLocks, LockManyTakesAscendingOrderOnce) {
  exam::SessionLocks locks;
  // Two actions over the same sessions named in opposite orders finish.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        // One half names the sessions as 3, 1, 2, 1 and the other as 2, 3, 1. Each gets three
        // guards in ascending order, with the repeated 1 taken once, which lets both orders
        // finish.
        auto g = t % 2 ? locks.LockMany({3, 1, 2, 1}) : locks.LockMany({2, 3, 1});
        ASSERT_EQ(g.size(), 3u);
        EXPECT_EQ(g[0].id(), 1u);
        EXPECT_EQ(g[2].id(), 3u);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(locks.ActiveCount(), 0u);
}

TEST(ExamSessionLocks, MovedGuardReleasesOnce) {
  exam::SessionLocks locks;
  {
    auto g = locks.Lock(5);
    // Moving hands the lock to h; g owns nothing afterwards.
    exam::SessionLocks::Guard h = std::move(g);
    EXPECT_FALSE(g.owns_lock());
    EXPECT_TRUE(h.owns_lock());
  }
  // Leaving the scope releases the lock once, through h.
  EXPECT_EQ(locks.ActiveCount(), 0u);
  auto again = locks.Lock(5);  // free again
  EXPECT_TRUE(again.owns_lock());
}

}  // namespace
