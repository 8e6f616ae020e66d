// The shared import limits: texts checked before cleaning (length, rows of a
// table, nesting) and JSON documents checked as a stream of events (depth,
// values, one value, the whole), each refused with the sentence naming its
// limit; a value past its limit is refused while it is read, before it is
// held whole; Word documents checked for their shape.

#include "internal/service/importing/import_limits.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "internal/service/errors.h"
#include "internal/service/word/word_xml.h"

namespace {

using json = nlohmann::json;

// The sentence a check refuses with; "" when it passes.
template <class F>
std::string Refusal(F&& f) {
  // Runs f and returns the message of the service::Error it throws, first checking that its kind
  // is BadRequest; it returns "" when f returns normally, and any other exception passes through
  // and fails the test.
  try {
    f();
  } catch (const service::Error& e) {
    EXPECT_EQ(e.kind(), service::ErrorKind::BadRequest);
    return e.what();
  }
  return "";
}

// Concatenates n copies of unit, so n = 0 gives "" and Repeat("<b>", 3) gives "<b><b><b>".
std::string Repeat(const std::string& unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

// Each bound is tried at its edge. 2u << 20 is 2,097,152 bytes, the "2 MB" of the sentence: that
// length passes and one byte more is refused. Rows are counted per table, so two tables of 600
// rows each pass. Upper-case <TR> counts like <tr>.
TEST(ImportLimits, TextsBeforeCleaning) {
  const std::string too_long = "Teks soal, opsi atau wacana terlalu panjang (maksimal 2 MB)";
  const std::string rows = "Satu tabel memuat terlalu banyak baris (maksimal 1000)";
  const std::string deep = "Teks soal, opsi atau wacana bersarang terlalu dalam (maksimal 256 tingkat)";
  struct Case {
    const char* name;
    std::string text;
    std::string refusal;
  };
  // Depth follows the elements the HTML parser keeps open, not the raw tags. A <b> that sits
  // inside a table cell, a comment, an attribute or a style element is never closed, and neither
  // is an end tag for an element that was never opened. Repeated 300 times, these push past 256
  // levels. The last case leaves one <b x=1> open per repetition and gets its own sentence about
  // unclosed formatting tags.
  const std::vector<Case> cases = {
      {"empty", "", ""},
      {"2 MB exactly", std::string(2u << 20, 'a'), ""},
      {"a byte more", std::string((2u << 20) + 1, 'a'), too_long},
      {"1000 rows", "<table>" + Repeat("<tr><td>x</td></tr>", 1000) + "</table>", ""},
      {"1001 rows", "<table>" + Repeat("<TR><td>x</td></TR>", 1001) + "</table>", rows},
      {"two tables of 600 rows", Repeat("<table>" + Repeat("<tr><td>x", 600) + "</table>", 2), ""},
      {"1001 rows, each with a small table inside",
       "<table>" + Repeat("<tr><td><table><tr><td>y</td></tr></table></td></tr>", 1001) + "</table>", rows},
      {"256 levels", Repeat("<div>", 256) + "x" + Repeat("</div>", 256), ""},
      {"257 levels", Repeat("<span>", 257), deep},
      {"closed again, many times", Repeat("<b>x</b>", 5000), ""},
      {"unclosed p, li, br and img", Repeat("<p>a<li>b<br><img src=\"/x.png\"><hr/>", 2000), ""},
      {"void elements self-closed", Repeat("<br/><img src=\"/x.png\"/><hr />", 5000), ""},
      // The HTML parser opens <div/> like <div>: they nest.
      {"other elements self-closed", Repeat("<div/>", 5000), deep},
      {"self-closed inside svg", "<svg>" + Repeat("<path d=\"M0\"/>", 5000) + "</svg>", ""},
      // End tags the parser does not take as such do not close anything.
      {"end tag inside a table cell", Repeat("<b x=1><table><tr><td></b></td></tr></table>", 300), deep},
      {"end tag inside a comment", Repeat("<b><!--</b>-->", 300), deep},
      {"end tag inside an attribute", Repeat("<b title=\"</b>\">x", 300), deep},
      {"end tag inside a style element", Repeat("<b><style></b></style>", 300), deep},
      {"end tag of an element never opened", Repeat("<b></x>", 300), deep},
      {"closed by its block, then by its own end tag", Repeat("<div><b>x</div></b>", 5000), ""},
      {"closed by its block and left unclosed", Repeat("<div><b x=1>x</div></x>", 300),
       "Teks soal, opsi atau wacana memuat terlalu banyak tag pemformatan yang tidak ditutup (maksimal 256)"},
  };
  // The case name is streamed into the failure message so a failing case can be told apart from
  // the others.
  for (const auto& c : cases) {
    EXPECT_EQ(Refusal([&] { importing::CheckText(c.text); }), c.refusal) << c.name;
  }
  // Cleaning: the same bounds, then the cleaner's own on the stored text.
  EXPECT_EQ(importing::CleanText("<p>a &amp; b</p><script>x</script>"), "<p>a &amp; b</p>");
  // 500,000 bytes is under the 2 MB input bound, so only the bound on the cleaned text can refuse
  // this. The sentence confirms it is the cleaned form that outgrows 2 MB.
  EXPECT_EQ(Refusal([] { importing::CleanText(std::string(500000, '&')); }),
            "Teks soal, opsi atau wacana terlalu panjang setelah dibersihkan (maksimal 2 MB)");
  // CleanText refuses with the same depth sentence as CheckText, so the pre-cleaning bounds also
  // apply here.
  EXPECT_EQ(Refusal([] { importing::CleanText(Repeat("<span>", 257)); }), deep);
  // Named prefixes the refusal inside it with its label and ": ".
  EXPECT_EQ(Refusal([] { importing::Named("Soal #3", [] { importing::CleanText(std::string(500000, '&')); }); }),
            "Soal #3: Teks soal, opsi atau wacana terlalu panjang setelah dibersihkan (maksimal 2 MB)");
  // 26 options are the most allowed; 27 is refused.
  EXPECT_EQ(Refusal([] { importing::CheckOptionCount(26); }), "");
  EXPECT_EQ(Refusal([] { importing::CheckOptionCount(27); }),
            "Satu soal memuat terlalu banyak opsi jawaban (maksimal 26)");
}

// Records every event it is handed (a short text of them).
struct Recorder : json::json_sax_t {
  // Each event is appended as a short token followed by a space, so the full sequence can be
  // compared as one string.
  std::string seen;
  bool null() override { return Add("n"); }
  bool boolean(bool v) override { return Add(v ? "t" : "f"); }
  bool number_integer(number_integer_t v) override { return Add(std::to_string(v)); }
  bool number_unsigned(number_unsigned_t v) override { return Add(std::to_string(v)); }
  // The float is recorded by its source text s, so 2.5 appears exactly as written in the document.
  bool number_float(number_float_t, const string_t& s) override { return Add(s); }
  bool string(string_t& v) override { return Add("\"" + v + "\""); }
  bool binary(binary_t&) override { return Add("b"); }
  bool start_object(std::size_t) override { return Add("{"); }
  bool key(string_t& k) override { return Add(k + ":"); }
  bool end_object() override { return Add("}"); }
  bool start_array(std::size_t) override { return Add("["); }
  bool end_array() override { return Add("]"); }
  // Returning false stops the parse at the first error.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
  bool Add(const std::string& s) {
    seen += s + " ";
    return true;
  }
};

// The limits are set small so each can be reached. "[[[[]]]]" is 4 levels and passes. "[1,...,10]"
// is 11 values because the array itself counts. max_value_bytes of 100,000 is shown as 97 KB,
// since 100000 / 1024 ≈ 97.7 rounded down to whole KB. Strings, keys and the digits of a number
// each count as one value against that bound.
TEST(ImportLimits, JsonDocumentsAsAStream) {
  importing::JsonLimits limits;
  limits.max_depth = 4;
  limits.max_values = 10;
  limits.max_value_bytes = 100000;
  limits.max_bytes = 2u << 20;
  struct Case {
    const char* name;
    std::string text;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {"within", R"({"a":[1,2,{"b":"x"}]})", ""},
      {"depth 4", "[[[[]]]]", ""},
      {"depth 5", "[[[[[]]]]]", "Dokumen bersarang terlalu dalam (maksimal 4 tingkat)"},
      {"11 values", "[1,2,3,4,5,6,7,8,9,10]", "Dokumen JSON memuat terlalu banyak nilai (maksimal 10)"},
      {"a long string", "[\"" + std::string(100001, 'a') + "\"]",
       "Satu nilai di dalam dokumen JSON terlalu panjang (maksimal 97 KB)"},
      {"a long key", "{\"" + std::string(100001, 'k') + "\":1}",
       "Satu nilai di dalam dokumen JSON terlalu panjang (maksimal 97 KB)"},
      {"a long number", "[0." + std::string(100001, '7') + "]",
       "Satu nilai di dalam dokumen JSON terlalu panjang (maksimal 97 KB)"},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.text);
    EXPECT_EQ(Refusal([&] { importing::CheckedSaxParse(in, limits, nullptr); }), c.refusal) << c.name;
  }
  // 512u << 10 is 524,288 bytes. The document is 700,003 bytes, nearly all whitespace, so
  // whitespace counts toward the whole-document bound.
  importing::JsonLimits whole;
  whole.max_bytes = 512u << 10;
  std::istringstream large("[" + std::string(700000, ' ') + "1]");
  EXPECT_EQ(Refusal([&] { importing::CheckedSaxParse(large, whole, nullptr); }),
            "Dokumen JSON terlalu besar (maksimal 512 KB)");

  // The events reach the handler; text that is not JSON is no document.
  Recorder r;
  std::istringstream doc(R"({"a":[1,-2,2.5,true,null,"x"]})");
  // With valid input the parse returns true and forwards every event, in order, to the handler.
  EXPECT_TRUE(importing::CheckedSaxParse(doc, limits, &r));
  EXPECT_EQ(r.seen, "{ a: [ 1 -2 2.5 t n \"x\" ] } ");
  // Empty, cut-off, trailing-comma and trailing-garbage input makes CheckedSaxParse return false
  // rather than throw.
  for (const char* bad : {"", "{\"a\":", "[1,]", "[1] x"}) {
    std::istringstream in(bad);
    EXPECT_FALSE(importing::CheckedSaxParse(in, limits, nullptr)) << bad;
  }
}

// A string that never ends is refused once it has run a little past the
// limit: what is read of it stays near the limit, not the whole stream.
TEST(ImportLimits, AValuePastItsLimitStopsTheReading) {
  // Hands out 4096-byte blocks forever. The first block begins with `["`, opening a string that
  // never ends, and given counts every byte handed out.
  struct Endless : std::streambuf {
    std::uint64_t given = 0;
    char block[4096];
    Endless() {
      std::fill(std::begin(block), std::end(block), 'a');
      block[0] = '[';
      block[1] = '"';
    }
    int_type underflow() override {
      // After the first block, the two opening bytes are overwritten with 'a', so only one string
      // is ever opened.
      if (given > 0) block[0] = block[1] = 'a';
      given += sizeof(block);
      setg(block, block, block + sizeof(block));
      return traits_type::to_int_type(block[0]);
    }
  } source;
  std::istream in(&source);
  importing::JsonLimits limits;
  limits.max_value_bytes = 1u << 20;
  // The whole-document bound of 1ull << 40 is far out of reach, so only the 1 MiB value bound can
  // stop the read.
  limits.max_bytes = 1ull << 40;
  EXPECT_EQ(Refusal([&] { importing::CheckedSaxParse(in, limits, nullptr); }),
            "Satu nilai di dalam dokumen JSON terlalu panjang (maksimal 1 MB)");
  // Stopping before 1 MiB + 256 KiB has been handed out shows the value was refused while it was
  // being read, not after buffering the endless stream.
  EXPECT_LT(source.given, (1u << 20) + (256u << 10));
}

// p is a minimal paragraph, table(rows) builds one table with that many rows, and nested(depth)
// puts each table in a cell of the one around it.
TEST(ImportLimits, WordDocumentShape) {
  const std::string p = "<w:p><w:r><w:t>x</w:t></w:r></w:p>";
  auto table = [&](int rows) {
    return "<w:tbl><w:tblPr/>" + Repeat("<w:tr><w:trPr/><w:tc>" + p + "</w:tc></w:tr>", rows) + "</w:tbl>";
  };
  auto nested = [&](int depth) {
    return Repeat("<w:tbl><w:tr><w:tc>", depth) + p + Repeat("</w:tc></w:tr></w:tbl>", depth);
  };
  struct Case {
    const char* name;
    std::string xml;
    std::string refusal;
  };
  // A paragraph left open at 3 MiB is refused too, so the text bound acts while the text is read.
  // In the deepest passing case, w:body + 1020 w:sdt + w:p, w:r and w:t make 1024 elements; with
  // 1021 w:sdt the count is 1025, which is refused.
  const std::vector<Case> cases = {
      {"plain", Repeat(p, 1000), ""},
      {"1000 rows", table(1000), ""},
      {"1001 rows", table(1001), "Satu tabel memuat terlalu banyak baris (maksimal 1000)"},
      {"tables one after another", Repeat(table(600), 3), ""},
      {"64 tables deep", nested(64), ""},
      {"65 tables deep", nested(65), "Dokumen bersarang terlalu dalam (maksimal 64 tingkat)"},
      {"a paragraph of 2 MB of text", "<w:p><w:r><w:t>" + std::string(2u << 20, 'a') + "</w:t></w:r></w:p>",
       "Teks soal, opsi atau wacana terlalu panjang (maksimal 2 MB)"},
      {"a paragraph left open", "<w:p><w:r><w:t>" + std::string(3u << 20, 'a'),
       "Teks soal, opsi atau wacana terlalu panjang (maksimal 2 MB)"},
      {"empty paragraphs", Repeat("<w:p/>", 100000), ""},
      {"1024 elements deep", "<w:body>" + Repeat("<w:sdt>", 1020) + p + Repeat("</w:sdt>", 1020) + "</w:body>", ""},
      {"1025 elements deep", "<w:body>" + Repeat("<w:sdt>", 1021) + p + Repeat("</w:sdt>", 1021) + "</w:body>",
       "Dokumen bersarang terlalu dalam (maksimal 1024 tingkat)"},
  };
  // Every case goes through CheckDocumentShape and must be refused with exactly the expected
  // sentence, or not at all.
  for (const auto& c : cases) {
    EXPECT_EQ(Refusal([&] { word::CheckDocumentShape(c.xml); }), c.refusal) << c.name;
  }
}

}  // namespace
