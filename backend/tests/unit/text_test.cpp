// Text helpers: trimming, ASCII case, id arrays and the Unicode-aware
// comparison form.

#include "internal/utils/text/text.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "internal/utils/text/case_fold_table.h"

namespace {

// Trim also removes Unicode white space such as U+00A0, U+3000, U+2028, U+2029 and U+202F, while
// TrimAscii removes only ASCII white space. A lone lead byte such as \xC2 decodes to no space and
// is kept. U+200B is not white space, so it survives both.
TEST(Text, TrimAndCase) {
  struct Case {
    std::string in, trim, trim_ascii;
  };
  const std::vector<Case> cases = {
      {"", "", ""},
      {"  a b \t\n", "a b", "a b"},
      {"\u00A0Budi\u3000", "Budi", "\u00A0Budi\u3000"},  // no-break and ideographic space
      {"\u2028\u2029 x \u202F", "x", "\u2028\u2029 x \u202F"},
      {" \xC2 ", "\xC2", "\xC2"},            // a cut character is no space and is kept
      {"\u200B x", "\u200B x", "\u200B x"},  // zero-width space is not white space
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::Trim(c.in), c.trim) << c.in;
    EXPECT_EQ(text::TrimAscii(c.in), c.trim_ascii) << c.in;
  }
  // Only the ASCII letters change case; the bytes of Ä and ä pass through unchanged.
  EXPECT_EQ(text::AsciiLower("AbC-Ä"), "abc-Ä");
  EXPECT_EQ(text::AsciiUpper("abc-ä"), "ABC-ä");
  EXPECT_TRUE(text::EqualsAsciiFold("GuRu", "guru"));
  EXPECT_FALSE(text::EqualsAsciiFold("guru", "gurus"));
}

// Both sides are simple case-folded, and their white space is trimmed and collapsed to single
// spaces, but never removed. That is why "ab" and "a b" differ. The final sigma ς folds to σ, so
// either spelling matches Σ.
TEST(Text, NormalizeForCompare) {
  struct Case {
    std::string a, b;
    bool equal;
  };
  const std::vector<Case> cases = {
      {"ÉCOLE", "école", true},
      {"  ÉCOLE\u00A0 Normale\t", "école normale", true},
      {"Kelas   X\u3000IPA", "kelas x ipa", true},
      {"STRASSE", "straße", false},  // simple folding only: ß is not ss
      {"\u1E9E", "ß", true},         // capital sharp s folds to ß
      {"ΣΊΣΥΦΟΣ", "σίσυφοσ", true},  // final sigma has its own form
      {"ΣΊΣΥΦΟΣ", "σίσυφος", true},
      {"İstanbul", "istanbul", false},  // U+0130 has no simple folding
      {"Ǆ", "ǆ", true},
      {"\U00010400", "\U00010428", true},  // Deseret, outside the BMP
      {"ab", "a b", false},
      {"\xFF\xFE", "\xFF\xFE", true},  // bytes that are not UTF-8 pass through
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::EqualForCompare(c.a, c.b), c.equal) << c.a << " | " << c.b;
  }
  // Each run of mixed white space, including U+00A0, becomes one space. Runs at either end are
  // dropped, giving "ab cd".
  EXPECT_EQ(text::NormalizeForCompare(" \u00A0 Ab \t\n Cd  "), "ab cd");
  EXPECT_EQ(text::NormalizeForCompare(" \t "), "");
  // \xC3 begins a two-byte sequence that never ends; it is kept as a raw byte instead of being
  // lost.
  EXPECT_EQ(text::NormalizeForCompare("A\xC3"), "a\xC3");  // a cut character at the end is kept
  EXPECT_EQ(text::FoldCase("ÀÉÎ Ünïcode"), "àéî ünïcode");
}

// Entries must be in ascending order of from, with no key listed twice. The count check catches a
// table that was cut short.
TEST(Text, FoldTableIsSortedAndSimple) {
  const auto* first = text::detail::kSimpleFold;
  const auto* last = first + text::detail::kSimpleFoldCount;
  ASSERT_GT(text::detail::kSimpleFoldCount, 1400u);
  EXPECT_TRUE(std::is_sorted(first, last, [](const auto& a, const auto& b) { return a.from < b.from; }));
  EXPECT_TRUE(std::adjacent_find(first, last, [](const auto& a, const auto& b) { return a.from == b.from; }) == last);
  EXPECT_EQ(text::SimpleFold(U'A'), U'a');
  EXPECT_EQ(text::SimpleFold(U'a'), U'a');
  // U+00DF has only a full folding, to "ss", so simple folding maps it to itself.
  EXPECT_EQ(text::SimpleFold(0x00DF), 0x00DFu);  // full folding only (to "ss"): left alone
  EXPECT_EQ(text::SimpleFold(0x212A), U'k');     // Kelvin sign
}

// One code point each of 1, 2, 3 and 4 bytes. len must report every byte consumed.
TEST(Text, Utf8RoundTripAndInvalidBytes) {
  for (char32_t cp : {U'a', char32_t(0xE9), char32_t(0x20AC), char32_t(0x1F600)}) {
    std::string s;
    text::AppendUtf8(s, cp);
    std::size_t len = 0;
    EXPECT_EQ(text::DecodeUtf8(s, 0, len), cp);
    EXPECT_EQ(len, s.size());
  }
  // These are an overlong form, an encoded surrogate, a value above U+10FFFF, a lone continuation
  // byte and a cut sequence. Each decodes to U+FFFD while consuming exactly one byte, so a caller
  // can step past bad input byte by byte.
  for (std::string bad : {std::string("\xC0\xA0"), std::string("\xED\xA0\x80"), std::string("\xF4\x90\x80\x80"),
                          std::string("\x80"), std::string("\xE2\x82")}) {
    std::size_t len = 0;
    EXPECT_EQ(text::DecodeUtf8(bad, 0, len), 0xFFFDu) << bad.size();
    EXPECT_EQ(len, 1u);
  }
}

// The count is in code points, not bytes. Three characters here are 1 + 2 + 3 = 6 bytes, and the
// fourth adds the whole 4-byte emoji, never part of it.
TEST(Text, FirstCharsNeverCutsACharacter) {
  EXPECT_EQ(text::FirstChars("abc", 5), "abc");
  EXPECT_EQ(text::FirstChars("abc", 0), "");
  EXPECT_EQ(text::FirstChars("a\u00e9\u20ac\U0001F600b", 3), "a\u00e9\u20ac");
  EXPECT_EQ(text::FirstChars("a\u00e9\u20ac\U0001F600b", 4), "a\u00e9\u20ac\U0001F600");
}

// A vector keeps its order and a set comes out ascending. The largest 64-bit value is written in
// full. TextArray quotes every element, escapes quote and backslash with a backslash, and writes
// an empty string as "".
TEST(Text, IdAndTextArrays) {
  EXPECT_EQ(text::IdArray(std::vector<std::uint64_t>{}), "{}");
  EXPECT_EQ(text::IdArray(std::vector<std::uint64_t>{3, 1, 18446744073709551615ull}), "{3,1,18446744073709551615}");
  EXPECT_EQ(text::IdArray(std::set<std::uint64_t>{3, 1}), "{1,3}");
  EXPECT_EQ(text::TextArray({"a", "b\"c", "d\\e", ""}), R"({"a","b\"c","d\\e",""})");
  EXPECT_EQ(text::TextArray({}), "{}");
  EXPECT_EQ(text::TextArray({"\"\\"}), R"({"\"\\"})");
  // An absent value is written as bare NULL, while the text "NULL" is quoted so it stays text.
  // Elements are joined with no separator, and text after an embedded zero byte is dropped.
  std::string elements;
  text::AppendArrayElement(elements, std::nullopt);
  text::AppendArrayElement(elements, std::string("NULL"));
  text::AppendArrayElement(elements, std::string("a\"b\\c"));
  text::AppendArrayElement(elements, std::string("vor\0nach", 8));
  EXPECT_EQ(elements, R"(NULL"NULL""a\"b\\c""vor")");

  // Parsing is strict: braces around plain unsigned numbers separated by single commas. Any space,
  // sign, NULL, empty element or missing brace yields no value.
  EXPECT_EQ(text::ParseIdArray("{}"), std::vector<std::uint64_t>{});
  EXPECT_EQ(text::ParseIdArray("{1,22,3}"), (std::vector<std::uint64_t>{1, 22, 3}));
  for (const char* bad : {"", "{", "1,2", "{1,,2}", "{1,NULL}", "{-1}", "{1,}", "{ 1}"}) {
    EXPECT_FALSE(text::ParseIdArray(bad).has_value()) << bad;
  }
}

}  // namespace
