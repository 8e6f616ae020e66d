// The results workbook's reading of stored answers and option id lists: the
// same answers as the exam's own reader, without building a document.

#include "internal/service/analytics/export_answers.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "internal/service/exam/exam_records.h"

namespace {

// Each column is parsed by exam::ParseAnswers and by analytics::ReadStoredAnswers, and the test
// requires the two results to agree entry by entry; the columns therefore carry no expected values
// of their own, only inputs chosen to make the readers' rules diverge if they differ.
TEST(ExportAnswers, ReadsWhatTheExamReaderReads) {
  const std::vector<std::string> columns = {
      // ordinary entries, keys in text order
      R"({"10":{"selected_option_id":101,"essay_answer":null,"is_doubtful":false,"score_obtained":1},)"
      R"("2":{"selected_option_id":null,"essay_answer":"Fotosintesis","is_doubtful":true,"score_obtained":2.5},)"
      R"("3":{"selected_option_id":null,"essay_answer":"[31,32]","score_obtained":0,"matched_points":["a"]}})",
      // keys that are no question id are skipped
      R"({"07":{"score_obtained":1},"x":{"score_obtained":1},"-1":{},"":{},"4":{"score_obtained":3}})",
      // entries and fields of the wrong type read as blank
      R"({"1":[1,2],"2":"teks","3":null,"4":{"selected_option_id":"5","essay_answer":7,"score_obtained":"9"}})",
      R"({"5":{"selected_option_id":-3,"score_obtained":-2},"6":{"selected_option_id":5.0,"score_obtained":true}})",
      R"({"7":{"selected_option_id":18446744073709551615,"score_obtained":18446744073709551615}})",
      R"({"8":{"selected_option_id":-0,"essay_answer":{"a":"b"}},"9":{"essay_answer":["x"]}})",
      // nested values deeper than the fields do not leak into them
      R"({"1":{"ai_feedback":{"selected_option_id":9,"essay_answer":"bukan"},"essay_answer":"ya"}})",
      R"({"1":{"matched_points":[{"score_obtained":9}],"score_obtained":4}})",
      // repeated keys and fields: the last counts
      R"({"1":{"score_obtained":1},"2":{"score_obtained":2},"1":{"score_obtained":3,"score_obtained":4}})",
      R"({"1":{"essay_answer":"a","essay_answer":null},"1":"blank at last"})",
      // escapes and characters beyond ASCII
      R"({"1":{"essay_answer":"caf\u00e9 \"kutip\" \\ \ud83d\udd11 caf)"
      "\xC3\xA9"
      R"("}})",
      // not an object, broken or empty
      R"([{"1":{}}])",
      R"("teks")",
      "null",
      "",
      "{",
      R"({"1":{}} x)",
      R"({"1":{"essay_answer":"a)"
      "\xFF"
      R"("}})",
      "{}",
      // numbers in every form, and spacing
      " \t\r\n{ \"1\" : { \"selected_option_id\" : 0 , \"score_obtained\" : -0 } ,\"2\":{}}\n",
      R"({"1":{"selected_option_id":-0,"score_obtained":1.5e2},"2":{"selected_option_id":1E1,"score_obtained":-2.25E-1}})",
      R"({"1":{"selected_option_id":18446744073709551616,"score_obtained":-9223372036854775809}})",
      R"({"1":{"score_obtained":1e400}})",
      R"({"1":{"score_obtained":1e-400}})",
      R"({"1":{"score_obtained":01}})",
      R"({"1":{"score_obtained":1.}})",
      R"({"1":{"score_obtained":-}})",
      R"({"1":{"score_obtained":.5}})",
      R"({"1":{"score_obtained":+1}})",
      R"({"1":{"score_obtained":1e}})",
      R"({"1":{"score_obtained":12ab}})",
      // literals, a DEL byte, a control byte and trailing commas
      R"({"1":{"essay_answer":"a)"
      "\x7F"
      R"(b","score_obtained":true}})",
      R"({"1":{"essay_answer":"a)"
      "\x01"
      R"(b"}})",
      R"({"1":{"score_obtained":nul}})",
      R"({"1":{"score_obtained":truex}})",
      R"({"1":{},})",
      R"({"1":{"a":1,}})",
      R"({"1":{}}{})",
  };
  // The exam reader's result is taken as the reference, and got is walked by index in step with
  // the AnswerMap's own iteration order, so ReadStoredAnswers must return its entries in that same
  // order.
  for (const auto& column : columns) {
    const exam::AnswerMap want = exam::ParseAnswers(column);
    const auto got = analytics::ReadStoredAnswers(column);
    // The size is asserted before indexing, so a mismatch stops this test before got[i++] could
    // read past the end of the vector.
    ASSERT_EQ(got.size(), want.size()) << column;
    std::size_t i = 0;
    for (const auto& [id, a] : want) {
      const auto& g = got[i++];
      EXPECT_EQ(g.question_id, id) << column;
      EXPECT_EQ(g.selected_option_id, a.selected_option_id) << column << " id " << id;
      EXPECT_EQ(g.essay_answer, a.essay_answer) << column << " id " << id;
      EXPECT_EQ(g.score_obtained, a.score_obtained) << column << " id " << id;
      // FindStoredAnswer must return the address of that very element inside got, not an equal
      // copy, so a caller can hold a pointer into the vector.
      EXPECT_EQ(analytics::FindStoredAnswer(got, id), &g);
    }
  }
  // Id 2 lies between the stored ids 1 and 3, so a lookup that settled on a neighbouring entry
  // would show up here instead of giving nullptr.
  EXPECT_EQ(analytics::FindStoredAnswer(analytics::ReadStoredAnswers(R"({"1":{},"3":{}})"), 2), nullptr);
}

// Answers built at random from the pieces stored answers are made of, some
// of them damaged, read alike by both readers.
TEST(ExportAnswers, RandomAnswersReadAlike) {
  // A fixed seed makes the same 3000 texts on every run, so a failing text printed by the
  // assertions can be reproduced exactly.
  std::mt19937_64 rng(20261215);
  auto pick = [&](const std::vector<std::string>& v) { return v[rng() % v.size()]; };
  // Besides valid ids, the keys include a leading zero, a non-number, a negative, one past the
  // largest 64-bit unsigned value and an empty key, and both readers must skip each of them alike.
  const std::vector<std::string> keys = {"1", "2", "10", "07", "x", "-3", "18446744073709551616", ""};
  const std::vector<std::string> fields = {"selected_option_id", "essay_answer", "score_obtained",
                                           "is_doubtful",        "graded_by",    "matched_points"};
  // The values cover every JSON kind, numbers at and just past the 64-bit limits, and strings with
  // escapes and raw multi-byte text, so number limits and string decoding are compared as well as
  // well-formed answers.
  const std::vector<std::string> values = {"null",
                                           "true",
                                           "false",
                                           "0",
                                           "-0",
                                           "7",
                                           "-4",
                                           "2.5",
                                           "1e2",
                                           "-1.5E-3",
                                           "18446744073709551615",
                                           "18446744073709551616",
                                           "-9223372036854775809",
                                           R"("teks")",
                                           R"("")",
                                           R"("[1,2]")",
                                           R"("caf\u00e9")",
                                           "\"caf\xC3\xA9\"",
                                           R"(["a"])",
                                           R"({"k":1})",
                                           "[]",
                                           "{}"};
  // Four of the ten entries are empty, so a picked damage changes nothing 40% of the time; with
  // the 1-in-4 chance of inserting one, about 15% of texts are actually damaged.
  const std::vector<std::string> damage = {"", "", "", "", ",", "}", "\"", "\xFF", "01", " "};
  for (int n = 0; n < 3000; ++n) {
    std::string text = "{";
    const int entries = static_cast<int>(rng() % 5);
    for (int e = 0; e < entries; ++e) {
      if (e) text += ",";
      text += "\"" + pick(keys) + "\":";
      // About one entry in eight is a bare value instead of an object, which tests the rule that
      // non-object entries read as blank.
      if (rng() % 8 == 0) {
        text += pick(values);
        continue;
      }
      text += "{";
      const int count = static_cast<int>(rng() % 5);
      for (int f = 0; f < count; ++f) {
        // The separator is padded with blanks about a third of the time, so whitespace between
        // fields is compared too.
        if (f) text += rng() % 3 == 0 ? " , " : ",";
        text += "\"" + pick(fields) + "\":" + pick(values);
      }
      text += "}";
    }
    text += "}";
    // The insert position runs from 0 to size inclusive, so damage can land before the opening
    // brace or after the closing one as well as inside.
    if (rng() % 4 == 0) text.insert(rng() % (text.size() + 1), pick(damage));
    const exam::AnswerMap want = exam::ParseAnswers(text);
    const auto got = analytics::ReadStoredAnswers(text);
    ASSERT_EQ(got.size(), want.size()) << text;
    std::size_t i = 0;
    for (const auto& [id, a] : want) {
      const auto& g = got[i++];
      ASSERT_EQ(g.question_id, id) << text;
      ASSERT_EQ(g.selected_option_id, a.selected_option_id) << text;
      ASSERT_EQ(g.essay_answer, a.essay_answer) << text;
      ASSERT_EQ(g.score_obtained, a.score_obtained) << text;
    }
  }
}

// ReadIdList keeps only array elements that are ids, whether plain numbers or digit strings: in
// the second case 5, "6" and 6 are kept, duplicates included, while "07", -1, 1.5, null, true,
// nested values and "x" are dropped. Text that is not a whole JSON array gives nullopt.
TEST(ExportAnswers, IdLists) {
  using Ids = std::vector<std::uint64_t>;
  struct Case {
    const char* text;
    std::optional<Ids> want;
  } cases[] = {
      {"[3,1,2]", Ids{3, 1, 2}},
      {R"([5,"6","07",-1,1.5,null,true,[7],{"a":8},"x",6])", Ids{5, 6, 6}},
      {"[]", Ids{}},
      {R"({"1":2})", std::nullopt},
      {"3", std::nullopt},
      {"[1,2", std::nullopt},
      {"", std::nullopt},
  };
  // The comparison is between optionals, so nullopt and an empty Ids are different results: "[]"
  // must give an empty list, and "" must give nullopt.
  for (const auto& c : cases) EXPECT_EQ(analytics::ReadIdList(c.text), c.want) << c.text;
}

}  // namespace
