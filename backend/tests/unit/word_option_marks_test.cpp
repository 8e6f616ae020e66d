// The right option marked in a teacher's copy (bold, underline, highlight,
// colour, a tick) taken out of the stored options, and formatting that is no
// such mark left as it is; inline tags tidied.

#include <gtest/gtest.h>

#include "internal/service/word/option_marks.h"

namespace {

using namespace word;

using Options = std::map<std::string, std::string>;

// Drives TakeOptionMark and TidyInlineTags through tables of cases. Each mark case copies its
// option map and lets TakeOptionMark rewrite the copy. It then checks the map that is left and the
// optional mark returned: the letters found marked, and the text naming the kind of mark. A case
// with no marked letters expects no mark at all. The tidy cases feed one string in and compare the
// string that comes out. The two constants are opening highlight and colour tags that cases close
// by hand with </mark> and </span>.
const std::string kYellow = "<mark style=\"background-color:#ffff00\">";
// Its #ff0000 colour is the exact form the highlight-and-colour cases expect.
const std::string kRed = "<span style=\"color:#ff0000\">";

TEST(OptionMarks, TheMarkOfTheRightOptionGoesAndOtherFormattingStays) {
  // One row of the mark table: input options, key and choice kind, then the expected map and mark.
  struct Case {
    const char* name;
    Options options;
    // The answer key as the teacher wrote it, possibly empty. Letters need not be capitals: the
    // split-runs case passes {"c"} and still expects marked C.
    std::vector<std::string> key;
    // Passed as TakeOptionMark's third argument. Only the complex-choice case sets it, and there
    // three bold options are all taken as marked.
    bool several;
    Options stored;                   // the options afterwards
    std::vector<std::string> marked;  // empty: no key mark found
    // Expected mark->what, a comma-joined list of mark kinds, for example "warna huruf, huruf
    // tebal" when a colour wraps bold. Empty where no mark is expected, and then it is not
    // compared.
    std::string what;
  };
  // The options with every mark stripped; the found-mark cases whose texts are these three planets
  // expect exactly this map.
  const Options plain = {{"A", "Merkurius"}, {"B", "Venus"}, {"C", "Jupiter"}};
  const std::vector<Case> cases = {
      {"bold option, key agrees",
       {{"A", "Merkurius"}, {"B", "Venus"}, {"C", "<b>Jupiter</b>"}},
       {"C"},
       false,
       plain,
       {"C"},
       "huruf tebal"},
      {"bold option, no key",
       {{"A", "Merkurius"}, {"B", "Venus"}, {"C", "<b>Jupiter</b>"}},
       {},
       false,
       plain,
       {"C"},
       "huruf tebal"},
      {"bold in split runs",
       {{"A", "Merkurius"}, {"B", "Venus"}, {"C", "<b>Jup</b><b>iter</b>"}},
       {"c"},
       false,
       plain,
       {"C"},
       "huruf tebal"},
      {"underline",
       {{"A", "<u>Merkurius</u>"}, {"B", "Venus"}, {"C", "Jupiter"}},
       {"A"},
       false,
       plain,
       {"A"},
       "garis bawah"},
      {"highlight",
       {{"A", "Merkurius"}, {"B", kYellow + "Venus</mark>"}, {"C", "Jupiter"}},
       {},
       false,
       plain,
       {"B"},
       "sorotan (stabilo)"},
      {"colour around bold",
       {{"A", "Merkurius"}, {"B", kRed + "<b>Venus</b></span>"}, {"C", "Jupiter"}},
       {"B"},
       false,
       plain,
       {"B"},
       "warna huruf, huruf tebal"},
      {"tick after the option",
       {{"A", "batang"}, {"B", "akar \xE2\x9C\x93"}, {"C", "daun"}},
       {"B"},
       false,
       {{"A", "batang"}, {"B", "akar"}, {"C", "daun"}},
       {"B"},
       "tanda centang"},
      {"heavy tick inside bold, no key",
       {{"A", "batang"}, {"B", "<b>akar&nbsp;\xE2\x9C\x94</b>"}, {"C", "daun"}},
       {},
       false,
       {{"A", "batang"}, {"B", "akar"}, {"C", "daun"}},
       {"B"},
       "tanda centang, huruf tebal"},
      {"two marked options of a complex choice",
       {{"A", "<b>2</b>"}, {"B", "<b>3</b>"}, {"C", "4"}, {"D", "<b>5</b>"}},
       {"A", "B", "D"},
       true,
       {{"A", "2"}, {"B", "3"}, {"C", "4"}, {"D", "5"}},
       {"A", "B", "D"},
       "huruf tebal"},
      // What is no key mark stays.
      {"every option bold",
       {{"A", "<b>Merkurius</b>"}, {"B", "<b>Venus</b>"}, {"C", "<b>Jupiter</b>"}},
       {"C"},
       false,
       {{"A", "<b>Merkurius</b>"}, {"B", "<b>Venus</b>"}, {"C", "<b>Jupiter</b>"}},
       {},
       ""},
      {"a bold word in every option",
       {{"A", "planet <b>Merkurius</b>"}, {"B", "planet <b>Venus</b>"}, {"C", "<b>Jupiter</b>"}},
       {"C"},
       false,
       {{"A", "planet <b>Merkurius</b>"}, {"B", "planet <b>Venus</b>"}, {"C", "<b>Jupiter</b>"}},
       {},
       ""},
      {"a bold word inside the right option only",
       {{"A", "Merkurius"}, {"B", "Venus"}, {"C", "planet <b>Jupiter</b>"}},
       {"C"},
       false,
       {{"A", "Merkurius"}, {"B", "Venus"}, {"C", "planet <b>Jupiter</b>"}},
       {},
       ""},
      {"a formula's subscript",
       {{"A", "H<sub>2</sub>O"}, {"B", "CO<sub>2</sub>"}, {"C", "NaCl"}},
       {"A"},
       false,
       {{"A", "H<sub>2</sub>O"}, {"B", "CO<sub>2</sub>"}, {"C", "NaCl"}},
       {},
       ""},
      {"the bold option is not the key",
       {{"A", "Merkurius"}, {"B", "<b>Venus</b>"}, {"C", "Jupiter"}},
       {"C"},
       false,
       {{"A", "Merkurius"}, {"B", "<b>Venus</b>"}, {"C", "Jupiter"}},
       {},
       ""},
      {"two bold options and no key of a single choice",
       {{"A", "<b>Merkurius</b>"}, {"B", "<b>Venus</b>"}, {"C", "Jupiter"}},
       {},
       false,
       {{"A", "<b>Merkurius</b>"}, {"B", "<b>Venus</b>"}, {"C", "Jupiter"}},
       {},
       ""},
      {"options formatted each in its own way",
       {{"A", kYellow + "kuning</mark>"}, {"B", kRed + "merah</span>"}, {"C", "hitam"}},
       {"A"},
       false,
       {{"A", kYellow + "kuning</mark>"}, {"B", kRed + "merah</span>"}, {"C", "hitam"}},
       {},
       ""},
      {"every option bold, the right one underlined too",
       {{"A", "<b>Merkurius</b>"}, {"B", "<b><u>Venus</u></b>"}, {"C", "<b>Jupiter</b>"}},
       {"B"},
       false,
       {{"A", "<b>Merkurius</b>"}, {"B", "<b>Venus</b>"}, {"C", "<b>Jupiter</b>"}},
       {"B"},
       "garis bawah"},
      {"a square root is no tick",
       {{"A",
         "\xE2\x88\x9A"
         "4"},
        {"B", "2\xE2\x88\x9A"},
        {"C", "16"}},
       {"A"},
       false,
       {{"A",
         "\xE2\x88\x9A"
         "4"},
        {"B", "2\xE2\x88\x9A"},
        {"C", "16"}},
       {},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // TakeOptionMark rewrites the options it is handed, so the case's input is copied first.
    Options options = c.options;
    const auto mark = TakeOptionMark(options, c.key, c.several);
    // Checked before the mark, so a case that finds nothing still proves its formatting was left
    // exactly as written.
    EXPECT_EQ(options, c.stored);
    if (c.marked.empty()) {
      EXPECT_FALSE(mark.has_value());
    } else {
      // ASSERT rather than EXPECT, because the next two lines dereference the optional and must
      // not run when it is empty.
      ASSERT_TRUE(mark.has_value());
      EXPECT_EQ(mark->letters, c.marked);
      EXPECT_EQ(mark->what, c.what);
    }
  }
}

// Pairs of input and expected output. Empty tag pairs go, and touching identical tags merge,
// nested ones included. A merge is refused when attributes differ or a blank, picture or break
// lies between. A lone opening or closing tag with no partner is dropped, while a bare "<" that
// opens no tag stays as text.
TEST(OptionMarks, InlineTagsTidied) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"<b></b><b>Jupiter</b>", "<b>Jupiter</b>"},
      {"<b>Jup</b><b>iter</b>", "<b>Jupiter</b>"},
      {"<i><b>a</b></i><i><b>b</b></i>", "<i><b>ab</b></i>"},
      {"<b><i></i></b>x", "x"},
      {kRed + "a</span>" + kRed + "b</span>", kRed + "ab</span>"},
      // Different attributes, a blank between, pictures and breaks stay.
      {kRed + "a</span><span style=\"color:#00ff00\">b</span>",
       kRed + "a</span><span style=\"color:#00ff00\">b</span>"},
      {"<b>a</b> <b>b</b>", "<b>a</b> <b>b</b>"},
      {"<b><img src=\"/x.png\"></b><br><b>c</b>", "<b><img src=\"/x.png\"></b><br><b>c</b>"},
      {"2 < 3 <b></b>", "2 < 3 "},
      // What is left of a formatted number cut off the line.
      {"<b> Planet terdekat", " Planet terdekat"},
      {"</b>Planet <i>terdekat</i>", "Planet <i>terdekat</i>"},
  };
  // The input is streamed on failure, because the pairs carry no names of their own.
  for (const auto& [in, out] : cases) EXPECT_EQ(TidyInlineTags(in), out) << in;
}

}  // namespace
