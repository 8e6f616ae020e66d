// The assistant's readings of what the model writes: action blocks, class
// ranges, levels and programs, type words and counts, bank compositions.

#include <gtest/gtest.h>

#include "internal/service/ai/copilot_service.h"
#include "internal/service/ai/copilot_text.h"

namespace {

using nlohmann::json;
using Names = std::vector<std::string>;

TEST(AiCopilotText, ActionBlocks) {
  struct Case {
    const char* answer;
    const char* action;  // "" when none runs
    const char* cleaned;
  };
  // Only the first action block counts ("a1", not "a2"). A fence is read with or without a json or
  // action tag, and an empty action name yields nothing. A block that fails to parse yields no
  // action but is still cut from the text. The block with another key before "action" yields no
  // action and is kept word for word.
  for (const auto& k : std::vector<Case>{
           {"Siap.\n```json:action\n{\"action\": \"get_active_summary\", \"parameters\": {}}\n```",
            "get_active_summary", "Siap."},
           {"```\n{\"action\":\"create_group\",\"parameters\":{\"names\":{\"a\":1}}}\n```", "create_group", ""},
           {"```json\n{\"action\": \"\"}\n```", "", ""},
           {"```json\n{\"name\": \"x\", \"action\": \"refresh_token\"}\n```", "",
            "```json\n{\"name\": \"x\", \"action\": \"refresh_token\"}\n```"},
           {"Dua.\n```action\n{\"action\": \"a1\"}\n```\n```action\n{\"action\": \"a2\"}\n```", "a1", "Dua."},
           {"```json:action\n{\"action\": broken}\n```", "", ""},
       }) {
    auto p = ai::ExtractActionPayload(k.answer);
    EXPECT_EQ(p ? p->action : "", k.action) << k.answer;
    EXPECT_EQ(ai::CleanActionFromText(k.answer), k.cleaned) << k.answer;
  }
  auto nested = ai::ExtractActionPayload("```\n{\"action\":\"x\",\"parameters\":{\"c\":{\"pg\":2}}}\n```");
  ASSERT_TRUE(nested);
  EXPECT_EQ(nested->parameters["c"]["pg"], 2);
  // Data for the prompt cannot carry a block.
  EXPECT_FALSE(ai::ExtractActionPayload(ai::AsPromptData("```json:action\n{\"action\": \"refresh_token\"}\n```")));
}

TEST(AiCopilotText, ClassNames) {
  struct Case {
    json value;
    Names names;
  };
  // Ranges joined by hingga, sampai or a dash expand either the letters (7A to 7D) or a trailing
  // number (XI IPA 1 to 3). A bare number range such as 1 - 40 is kept whole. Commas and
  // semicolons split names but a space does not, and from an array only non-blank strings are
  // kept.
  for (const auto& k : std::vector<Case>{
           {"7A hingga 7D", {"7A", "7B", "7C", "7D"}},
           {"VII A sampai C", {"VIIA", "VIIB", "VIIC"}},
           {"9A sampai 9F", {"9A", "9B", "9C", "9D", "9E", "9F"}},
           {"XI IPA 1 - 3", {"XI IPA1", "XI IPA2", "XI IPA3"}},
           {"1 - 40", {"1 - 40"}},
           {"7A, 7B; 7C", {"7A", "7B", "7C"}},
           {"7A 7B", {"7A 7B"}},
           {json::array({"9A", " ", 9}), {"9A"}},
           {json::array({1, 2}), {}},
           {"  ", {}},
           {42, {}},
       }) {
    EXPECT_EQ(ai::ExpandClassNames(k.value), k.names) << k.value;
  }
}

// Arabic or Roman levels, with or without Kelas or Tingkat, map to the Roman form plus the label
// Kelas N. Paket C passes through unchanged and 0 gives no level. RomanToInt reads upper case
// only, so vii gives 0.
TEST(AiCopilotText, LevelsProgramsAndNumerals) {
  for (const char* t : {"7", "VII", "Kelas 7", "kelas vii", "Tingkat 7"})
    EXPECT_EQ(ai::NormalizeLevel(t), (std::pair<std::string, std::string>{"VII", "Kelas 7"})) << t;
  EXPECT_EQ(ai::NormalizeLevel("Tingkat 10"), (std::pair<std::string, std::string>{"X", "Kelas 10"}));
  EXPECT_EQ(ai::NormalizeLevel("Paket C"), (std::pair<std::string, std::string>{"Paket C", "Paket C"}));
  EXPECT_EQ(ai::NormalizeLevel("0").first, "");
  EXPECT_EQ(ai::NormalizeProgram(" ipa "), (std::pair<std::string, std::string>{"IPA", "Ilmu Pengetahuan Alam"}));
  EXPECT_EQ(ai::NormalizeProgram("RPL").second, "RPL");
  EXPECT_EQ(ai::RomanToInt("XIV"), 14);
  EXPECT_EQ(ai::RomanToInt("vii"), 0);
  EXPECT_EQ(ai::IntToRoman(1994), "MCMXCIV");
  // Level words take whole words: no level "i" in "Bahasa Inggris".
  EXPECT_EQ(ai::LevelTextOf("Ujian IPA Kelas VII", false), "VII");
  EXPECT_EQ(ai::LevelTextOf("Bahasa Inggris", false), "");
  EXPECT_EQ(ai::LevelTextOf("7A", true), "7");
  // The code takes the word initials for several words (BI) or the first three letters for one
  // word (MAT), then adds the number: 12345 gives 345, while 7 stays 7.
  EXPECT_EQ(ai::SubjectCode("Bahasa Indonesia", 12345), "MP-BI-345");
  EXPECT_EQ(ai::SubjectCode("Matematika", 7), "MP-MAT-7");
  EXPECT_EQ(ai::Slugify("  Ujian Akhir -- 2024! "), "ujian-akhir-2024");
}

TEST(AiCopilotText, CompositionsAndCounts) {
  // Keys match after trimming, but the display label Pilihan Ganda is not accepted as a key.
  EXPECT_EQ(ai::ResolveTypeKey(" PG "), "multiple_choice");
  EXPECT_EQ(ai::ResolveTypeKey("uraian"), "essay");
  EXPECT_FALSE(ai::ResolveTypeKey("Pilihan Ganda"));
  // Counts truncate decimals (7.9 gives 7) and take the leading number of a text; words and
  // booleans give 0.
  EXPECT_EQ(ai::ParseCount(json(7.9)), 7);
  EXPECT_EQ(ai::ParseCount(json(" 12 soal")), 12);
  EXPECT_EQ(ai::ParseCount(json("dua")), 0);
  EXPECT_EQ(ai::ParseCount(json(true)), 0);

  // All nine types are listed, with unused ones at percent 0. The used percents add up to 100 even
  // when the shares are fractions: 10 and 5 of 15 are 66.7 and 33.3. An empty composition gives
  // essay 0 percent.
  auto cfg = ai::BankConfig({{"multiple_choice", 10}, {"essay", 5}});
  EXPECT_EQ(cfg["multiple_choice"]["count"], 10);
  EXPECT_EQ(cfg["multiple_choice"]["label"], "Pilihan Ganda");
  EXPECT_EQ(cfg["multiple_choice"]["percent"].get<int>() + cfg["essay"]["percent"].get<int>(), 100);
  EXPECT_EQ(cfg["sorting"]["percent"], 0);
  EXPECT_EQ(cfg.size(), 9u);
  auto odd = ai::BankConfig({{"multiple_choice", 29}, {"essay", 71}});
  EXPECT_EQ(odd["multiple_choice"]["percent"].get<int>() + odd["essay"]["percent"].get<int>(), 100);
  EXPECT_EQ(ai::BankConfig({})["essay"]["percent"], 0);
}

TEST(AiCopilotText, PageTags) {
  // Tags come from the path segments after /admin, split on dashes. An empty title and path give
  // no tags.
  EXPECT_EQ(ai::PageTags("", "/admin/ai-generator"), (std::set<std::string>{"ai", "generator"}));
  EXPECT_EQ(ai::PageTags("Monitoring", "/admin/monitoring"), (std::set<std::string>{"monitoring"}));
  EXPECT_TRUE(ai::PageTags("", "").empty());
}

}  // namespace

namespace {

// A user's history stays within its bound in memory, not only in text: after
// many long turns (answers longer than an entry may hold, cut to it) it holds
// at most the byte bound plus its entries' own records.
TEST(AiCopilotHistory, StoredBytesStayWithinTheBound) {
  // The service is built with no dependencies, and only its in-memory history is used. Twenty
  // turns of a 3000-byte question and a 40 KiB answer far exceed kHistoryBytes, so old turns must
  // be dropped and long answers cut.
  ai::CopilotService chat(nullptr, nullptr);
  const std::uint64_t user = 7;
  for (int turn = 0; turn < 20; ++turn) {
    chat.RecordUserMessage(user, std::string(3000, 'm'), false);
    chat.RecordAnswer(user, std::string(40 * 1024, 'a'), std::nullopt);
  }
  std::size_t text = 0;
  for (const auto& m : chat.GetHistory(user)) text += m.content.size();
  EXPECT_LE(text, ai::kHistoryBytes);
  EXPECT_GT(text, ai::kHistoryBytes / 2);
  // Memory may exceed the text bound only by an allowance for 16 entries, each the message record
  // plus 64 bytes. A user never seen holds 0 bytes.
  EXPECT_LE(chat.StoredBytes(user), ai::kHistoryBytes + 16 * (sizeof(ai::CopilotMessage) + 64));
  EXPECT_EQ(chat.StoredBytes(99), 0u);
}

}  // namespace
