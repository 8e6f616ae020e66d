// Answers naming option ids of a question the teacher corrected mid-exam:
// the runner is handed only the ids the question still has.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "internal/service/exam/answer_ids.h"

namespace {

// plus100 stands for the id translation given to the runner, so ids that survive show up shifted
// by 100.
TEST(RunnerAnswerText, KeepsOnlyTheIdsTheQuestionStillHas) {
  const std::vector<std::uint64_t> options = {11, 12, 13};
  const auto plus100 = [](std::uint64_t id) { return id + 100; };
  struct Case {
    const char* name;
    const char* type;
    std::string stored;
    std::optional<std::string> shown;
  } cases[] = {
      {"an order, every id known", "sorting", "[13,11,12]", "[113,111,112]"},
      {"an order with an id gone", "sorting", "[13,99,11]", "[113,111]"},
      {"an order of ids all gone", "sorting", "[98,99]", "[]"},
      {"an order that is no list", "sorting", "{\"a\":1}", std::nullopt},
      {"pairs, every option known", "matching", "{\"11\":\"12\",\"13\":\"11\"}", "{\"11\":\"12\",\"13\":\"11\"}"},
      {"pairs with an option gone", "matching", "{\"11\":\"12\",\"99\":\"11\"}", "{\"11\":\"12\"}"},
      {"pairs of options all gone", "matching", "{\"98\":\"12\",\"99\":\"11\"}", "{}"},
      {"an essay stays as written", "essay", "[99] bukan id", "[99] bukan id"},
  };
  for (const auto& c : cases) EXPECT_EQ(exam::RunnerAnswerText(c.type, c.stored, options, plus100), c.shown) << c.name;
}

}  // namespace
