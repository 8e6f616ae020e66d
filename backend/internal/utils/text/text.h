#pragma once
// Small text helpers shared by every area: trimming, ASCII case, the array
// literals that carry id lists as one SQL parameter, and the Unicode-aware
// normal form used to compare names people type.
//
// Texts are UTF-8. Bytes that are not valid UTF-8 pass through unchanged and
// never count as white space or letters.

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace text {

// ---- white space and case ----

// Whether the code point has Unicode's White_Space property (ASCII blanks,
// U+0085, no-break space, the U+2000 spaces, line and paragraph separators,
// narrow no-break space, U+205F and the ideographic space).
bool IsSpace(char32_t cp);

// Unicode white space removed from both ends (what a spreadsheet cell or a
// pasted name may carry, no-break spaces included).
std::string Trim(std::string_view s);

// ASCII white space (space, \t, \n, \v, \f, \r) removed from both ends; other
// bytes, Unicode spaces included, are kept.
std::string TrimAscii(std::string_view s);

// Every occurrence of from in text replaced by to, left to right, without
// looking again at what was put in; an empty from changes nothing.
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to);

// ASCII letters lowered / raised; other bytes unchanged.
std::string AsciiLower(std::string_view s);
std::string AsciiUpper(std::string_view s);

// Whether a and b are equal when ASCII letters are compared without case.
bool EqualsAsciiFold(std::string_view a, std::string_view b);

// ---- Unicode comparison ----

// The simple case folding of one code point (Unicode CaseFolding, status C
// and S): 'A' -> 'a', 'É' -> 'é', U+1E9E -> 'ß'; code points without a
// folding come back unchanged. Never changes the length of a text in code
// points, so "ß" stays "ß" and does not become "ss".
char32_t SimpleFold(char32_t cp);

// Every code point simply folded.
std::string FoldCase(std::string_view s);

// The form two typed texts are compared in: Unicode white space trimmed at
// both ends, every inner run of white space made one ASCII space, and simple
// case folding. "  ÉCOLE\u00A0 Normale " and "école normale" have the same
// form; "STRASSE" and "straße" do not.
std::string NormalizeForCompare(std::string_view s);

// NormalizeForCompare(a) == NormalizeForCompare(b).
bool EqualForCompare(std::string_view a, std::string_view b);

// ---- UTF-8 ----

// Decodes the character that starts at s[i]; `len` gets its length in bytes.
// A byte that does not start a valid, shortest-form character decodes as
// U+FFFD with length 1.
char32_t DecodeUtf8(std::string_view s, std::size_t i, std::size_t& len);

// Appends cp as UTF-8.
void AppendUtf8(std::string& out, char32_t cp);

// The text as valid UTF-8: every byte that does not belong to a valid,
// shortest-form character becomes U+FFFD.
std::string ValidUtf8(std::string_view s);

// The first n characters of a text (what a varchar(n) column holds), never
// cutting one apart; a shorter text comes back whole.
std::string FirstChars(std::string_view s, std::size_t n);

// ---- id lists as SQL array literals ----

// "{1,2,3}": ids as the text of one bigint[] parameter (`= ANY($1::bigint[])`).
std::string IdArray(std::span<const std::uint64_t> ids);
std::string IdArray(const std::vector<std::uint64_t>& ids);
std::string IdArray(const std::set<std::uint64_t>& ids);

// "{\"a\",\"b\"}": texts as one text[] parameter, each quoted and escaped.
std::string TextArray(const std::vector<std::string>& items);
// Appends one element of a text[] literal: NULL, or the value quoted and
// escaped. The value ends at a NUL, as a text parameter does.
void AppendArrayElement(std::string& out, const std::optional<std::string>& value);

// Reads PostgreSQL's text of a bigint[] ("{1,2,3}", "{}"); nullopt when it is
// anything else (NULL elements included).
std::optional<std::vector<std::uint64_t>> ParseIdArray(std::string_view literal);

}  // namespace text
