// The HTML cleaner: hostile inputs lose what could run, the editor's own
// output comes back byte for byte.

#include <gtest/gtest.h>

#include <string>

#include "internal/utils/html/sanitize.h"

namespace {

struct Case {
  const char* name;
  std::string in;
  std::string out;
};

TEST(HtmlSanitize, HostileInputs) {
  // The expected outputs show three treatments: script, style, iframe, form, svg, title, meta and
  // base elements are dropped with their content; unknown elements are unwrapped and keep their
  // children; known elements stay but lose handlers, ids, unlisted classes, unsafe URLs and unsafe
  // style declarations. Attribute values are always rewritten with double quotes and escaped inner
  // quotes, and elements left open are closed at the end.
  const Case cases[] = {
      {"script with content", "<p>a</p><script>alert(1)</script><p>b</p>", "<p>a</p><p>b</p>"},
      {"script in upper case", "x<SCRIPT SRC=//evil/x.js></SCRIPT>y", "xy"},
      {"event handler", "<img src=\"/uploads/a.png\" onerror=\"alert(1)\">", "<img src=\"/uploads/a.png\">"},
      {"handler without quotes", "<p onclick=alert(1)>t</p>", "<p>t</p>"},
      {"javascript link", "<a href=\"javascript:alert(1)\">x</a>", "<a>x</a>"},
      {"javascript with entities", "<a href=\"jav&#x09;ascript&#58;alert(1)\">x</a>", "<a>x</a>"},
      {"javascript with blanks", "<a href=\" JaVaScRiPt:alert(1)\">x</a>", "<a>x</a>"},
      {"data image", "<img src=\"data:image/svg+xml;base64,PHN2Zz4=\">", "<img>"},
      {"vbscript", "<img src=\"vbscript:msgbox\">", "<img>"},
      {"iframe", "<iframe src=\"https://evil\"></iframe>ok", "ok"},
      {"svg with script", "<svg><script>alert(1)</script><circle/></svg>t", "t"},
      {"svg onload", "<svg onload=alert(1)>", ""},
      {"form and controls", "<form action=\"/x\"><input name=a><button>b</button></form>after", "after"},
      {"object and embed", "<object data=\"x.swf\"></object><embed src=\"x.swf\">z", "z"},
      {"style element", "<style>body{display:none}</style>t", "t"},
      {"style with url", "<p style=\"background-color: red; background: url(javascript:x)\">t</p>",
       "<p style=\"background-color: red\">t</p>"},
      {"style expression", "<span style=\"width: expression(alert(1))\">t</span>", "<span>t</span>"},
      {"style position dropped", "<div style=\"position: fixed; top: 0; color: blue;\">t</div>",
       "<div style=\"color: blue;\">t</div>"},
      {"meta refresh", "<meta http-equiv=\"refresh\" content=\"0;url=https://evil\">t", "t"},
      {"base href", "<base href=\"https://evil/\">t", "t"},
      {"comment", "a<!-- <script>alert(1)</script> -->b", "ab"},
      {"textarea breakout", "<textarea></textarea><img src=x onerror=alert(1)></textarea>", "<img src=\"x\">"},
      {"title breakout", "<title><img src=x onerror=alert(1)></title>t", "t"},
      {"unknown element unwrapped", "<x-card onclick=\"a()\"><b>t</b></x-card>", "<b>t</b>"},
      {"id and class dropped", "<p id=\"login\" class=\"fixed inset-0\">t</p>", "<p>t</p>"},
      {"attribute quote breakout", "<img alt='a\" onerror=\"alert(1)' src=/a.png>",
       "<img alt=\"a&quot; onerror=&quot;alert(1)\" src=\"/a.png\">"},
      {"unclosed tags closed", "<p><b>t", "<p><b>t</b></p>"},
      {"srcset dropped", "<img src=\"/a.png\" srcset=\"javascript:x 1x\">", "<img src=\"/a.png\">"},
      {"video poster", "<video poster=\"javascript:x\" src=\"/uploads/v.mp4\" controls></video>",
       "<video src=\"/uploads/v.mp4\" controls=\"\"></video>"},
      {"link target", "<a href=\"https://a.id\" target=\"_top\" rel=\"noopener\">a</a>",
       "<a href=\"https://a.id\" rel=\"noopener\">a</a>"},
      {"nul byte", std::string("a\0b", 3), "ab"},
      {"background url", "<div style=\"background:url(https://evil.example/x.png);color:red\">t</div>",
       "<div style=\"color:red\">t</div>"},
      {"background url in upper case", "<div style=\"BACKGROUND: URL(javascript:x)\">t</div>", "<div>t</div>"},
      {"background expression", "<div style=\"background: expression(alert(1))\">t</div>", "<div>t</div>"},
      {"background image-set", "<div style=\"background: -webkit-image-set('x.png' 1x)\">t</div>", "<div>t</div>"},
      {"background src()", "<div style=\"background: src('https://evil.example/x.png')\">t</div>", "<div>t</div>"},
      {"a page class beside the import's", "<img class=\"cbt-img fixed inset-0\" src=\"/a.png\">",
       "<img class=\"cbt-img\" src=\"/a.png\">"},
  };
  // The case name is printed with each failure, since one wrong output would otherwise be hard to
  // tie to its input.
  for (const auto& c : cases) {
    EXPECT_EQ(html::Sanitize(c.in), c.out) << c.name;
  }
}

// What the question editor writes for each kind of content is kept exactly.
TEST(HtmlSanitize, EditorOutputIsKept) {
  // Being kept byte for byte means Sanitize must reproduce these exact spellings: attribute order,
  // entities such as &nbsp; and &lt;, void tags without a slash, controls="" and the math
  // delimiters.
  const std::string kept[] = {
      "",
      "Pertanyaan",
      "<p>Hitung \\(a&lt;b\\) dan $$x^2 &gt; 0$$ serta \\[\\frac{1}{2}\\]</p>",
      "<p><strong>Tebal</strong>, <em>miring</em>, <u>garis</u>, <s>coret</s>, H<sub>2</sub>O, x<sup>2</sup></p>",
      "<p style=\"text-align: center\">Tengah&nbsp;sekali</p>",
      "<ul><li><p>satu</p></li><li><p>dua</p></li></ul><ol start=\"3\"><li><p>tiga</p></li></ol>",
      "<table style=\"min-width: 50px\"><colgroup><col style=\"min-width: 25px\"><col></colgroup><tbody><tr>"
      "<th colspan=\"1\" rowspan=\"1\"><p>A</p></th><td colspan=\"2\" rowspan=\"1\" colwidth=\"120\"><p>B</p></td>"
      "</tr></tbody></table>",
      "<p><img src=\"/uploads/banks/3/media/cbt_manual_1.png\" alt=\"gambar\" width=\"200\"></p>",
      "<img src=\"https://sekolah.sch.id/a.jpg\">",
      "<audio controls=\"\" src=\"uploads/banks/3/media/cbt_audio_1.mp3\"></audio>",
      "<video controls=\"\"><source src=\"/uploads/banks/3/media/v.webm\" type=\"video/webm\"></video>",
      "<p><a target=\"_blank\" rel=\"noopener noreferrer nofollow\" href=\"https://id.wikipedia.org/wiki/X\">X</a></p>",
      "<p dir=\"rtl\" style=\"font-family: 'Amiri'\">بِسْمِ اللَّهِ</p>",
      "<blockquote><p>kutipan</p></blockquote><pre><code>a &amp;&amp; b</code></pre><hr><p>a<br>b</p>",
      "<p>Tom &amp; Jerry &lt;3 \"kutip\" 'tunggal'</p>",
  };
  // Each string must come back equal to itself, so any rewriting of the editor's markup, even to
  // an equivalent form, fails here.
  for (const auto& html : kept) {
    EXPECT_EQ(html::Sanitize(html), html);
  }
  // A literal "<" followed by a blank is text, and is written escaped.
  EXPECT_EQ(html::Sanitize("\\(a < b\\)"), "\\(a &lt; b\\)");
  // Plain text comes back as text; a "Benar" label stays a label.
  EXPECT_EQ(html::Sanitize("Benar"), "Benar");
  // Text with no markup at all passes through unchanged, with its spaces and capitals kept.
  EXPECT_EQ(html::Sanitize("Tidak Setuju"), "Tidak Setuju");
}

// What the Word import itself writes keeps its look: the listening banner's
// colours and background, the picture's class, the table wrapper's class and
// scrolling.
TEST(HtmlSanitize, WordImportMarkupIsKept) {
  // Unlike the "position dropped" case, every declaration in this style is on the allowed list, so
  // all of them stay in their written order and spacing.
  const std::string banner =
      "<div style=\"background:#fef3c7; color:#92400e; padding:10px; border-radius:5px; margin-bottom:10px; "
      "font-weight:bold; border:1px solid #f59e0b;\">\xF0\x9F\x8E\xB5 SOAL LISTENING: Silakan Edit Soal ini &amp; "
      "Upload File Audio!</div>";
  // The cbt-img class is kept on img, while the "id and class dropped" case shows other classes
  // being removed.
  const std::string picture =
      "<img src=\"/uploads/banks/3/media/import_img_1.png\" style=\"max-width:100%;\" class=\"cbt-img\">";
  // The table-responsive class, border and cellpadding attributes and overflow-x style must all
  // survive for the wrapper to keep scrolling.
  const std::string table =
      "<div class=\"table-responsive\" style=\"overflow-x:auto; margin:10px 0;\"><table border=\"1\" cellpadding=\"5\" "
      "style=\"border-collapse:collapse; width:100%; border:1px solid #cbd5e1;\"><tbody><tr><td style=\"border:1px "
      "solid #94a3b8; padding:8px;\">sel</td></tr></tbody></table></div>";
  // Marks, colours, readings over their base, labels laid over a picture, merged cells.
  const std::string marks =
      "Lafaz <mark style=\"background-color:#ffff00\">kuning</mark> dan <span style=\"color:#ff0000\">merah</span>, "
      "<ruby>\xE7\xA7\x81<rp>(</rp><rt>\xE3\x82\x8F\xE3\x81\x9F\xE3\x81\x97</rt><rp>)</rp></ruby>";
  // The figure nests the picture inside a cbt-figure span next to a cbt-figure-label span whose
  // percentage margins place the label over it; all of that must come back unchanged.
  const std::string figure =
      "<span class=\"cbt-figure\">" + picture +
      "<span class=\"cbt-figure-label\" style=\"margin-left:25.0%; margin-top:16.7%\">P</span></span>";
  // Colspan and rowspan must stay on plain cells, without the editor's colwidth, for merged cells
  // to keep their shape.
  const std::string merged =
      "<table><tbody><tr><td colspan=\"2\">Nilai</td></tr><tr><td rowspan=\"2\">10</td><td>a</td></tr>"
      "<tr><td>b</td></tr></tbody></table>";
  // Each piece is checked on its own, so a failure points at the one kind of import markup that
  // changed.
  for (const auto& html : {banner, picture, table, marks, figure, merged}) EXPECT_EQ(html::Sanitize(html), html);
  // A label placed by the page's own rules is no label: only the margins the import writes stay.
  EXPECT_EQ(
      html::Sanitize("<span class=\"cbt-figure-label\" style=\"position:fixed; left:0; margin-left:5%\">x</span>"),
      "<span class=\"cbt-figure-label\" style=\"margin-left:5%\">x</span>");
  // A class whose name begins another's is kept beside it, each once.
  EXPECT_EQ(html::Sanitize("<span class=\"cbt-figure-label cbt-figure cbt-figure\">x</span>"),
            "<span class=\"cbt-figure-label cbt-figure\">x</span>");
}

// 100000 nested spans are fed in, and the test only requires that the text survives, so deep
// nesting must not exhaust the stack; the output need not keep every span.
TEST(HtmlSanitize, DeepNestingDoesNotCrash) {
  std::string in;
  for (int i = 0; i < 100000; ++i) in += "<span>";
  in += "x";
  const std::string out = html::Sanitize(in);
  EXPECT_NE(out.find('x'), std::string::npos);
}

// Relative paths, protocol-relative URLs, http and https in any letter case are accepted, and
// "/a:b" passes because its colon follows a slash, so it names no scheme.
TEST(HtmlSanitize, SafeURLs) {
  for (const char* ok : {"/uploads/banks/1/media/a.png", "uploads/banks/1/media/a.mp3", "https://youtu.be/abc",
                         "HTTP://example.com/a", "a.png", "//cdn.sekolah.id/x.png", "/a:b", "?q=1"}) {
    EXPECT_TRUE(html::IsSafeURL(ok)) << ok;
  }
  // Empty or blank-only URLs, other schemes even after a leading blank or with a tab inside, and a
  // control byte before a colon are refused.
  for (const char* bad :
       {"", "   ", "javascript:alert(1)", " javascript:alert(1)", "java\tscript:x", "data:text/html,x",
        "file:///etc/passwd", "ftp://x/y", "vbscript:x", "mailto:a@b.c", "a\x01:b"}) {
    EXPECT_FALSE(html::IsSafeURL(bad)) << bad;
  }
}

// Space for the whole result is reserved up front, so building the multi-megabyte inputs below
// takes a single allocation.
std::string Repeat(const std::string& unit, std::size_t n) {
  std::string out;
  out.reserve(unit.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

// The sentence Sanitize refuses with; "" when it cleans.
std::string Refusal(const std::string& in, const html::Bounds& bounds = {}) {
  // Only html::TooLarge is caught and turned into its message; any other exception still fails the
  // test.
  try {
    html::Sanitize(in, bounds);
  } catch (const html::TooLarge& e) {
    return e.what();
  }
  return "";
}

// The cleaner's work and output stay within a multiple of its input,
// whatever the markup; ordinary texts of the same sizes are cleaned.
TEST(HtmlSanitize, WorkAndOutputAreBoundedByTheInput) {
  // The refusal given when the work or the output grows too far past the input.
  const std::string grows =
      "Teks soal, opsi atau wacana memuat tag yang berlipat ganda saat dibersihkan (lebih dari 8 kali panjang "
      "teksnya): tutup tag pemformatan (b, i, u, span dan sejenisnya) yang masih terbuka";
  // The refusal given when the cleaned output passes the size limit.
  const std::string too_long = "Teks soal, opsi atau wacana terlalu panjang setelah dibersihkan (maksimal 2 MB)";
  // 250 formatting elements are left open inside a div; each paragraph after the div gets all 250
  // rebuilt, so 8000 paragraphs of 8 bytes (64000 input bytes) would need about 14 MB of output
  // and are refused, while 2 paragraphs pass.
  const std::string opened = "<div>" + Repeat("<b>", 250) + "</div>";
  struct Bounded {
    const char* name;
    std::string in;
    std::string refusal;
  };
  const std::vector<Bounded> cases = {
      // Each paragraph after the block gets the 250 unclosed elements rebuilt.
      {"formatting rebuilt in each block", opened + Repeat("<p>x</p>", 8000), grows},
      {"formatting rebuilt in a few blocks", opened + Repeat("<p>x</p>", 2), ""},
      {"ampersands five times longer than the stored limit", std::string(500000, '&'), too_long},
      {"ampersands within it", std::string(400000, '&'), ""},
      {"editor text of 1 MB",
       Repeat("<p>Soal <strong>tebal</strong> dan <em>miring</em> \\(a&lt;b\\) <img src=\"/u/a.png\"></p>", 12000), ""},
      {"2 MB of small closed elements", Repeat("<i>x</i>", (2u << 20) / 8), ""},
      {"unclosed table rows", "<table>" + Repeat("<tr><td>x", 20000), ""},
  };
  // Each '&' is written out as "&amp;", five bytes: 500000 of them give 2,500,000 bytes, past the
  // 2,097,152-byte limit, while 400000 give 2,000,000 and pass. 262144 copies of the 8-byte
  // "<i>x</i>" make exactly 2,097,152 bytes, which must still be cleaned.
  for (const auto& c : cases) EXPECT_EQ(Refusal(c.in), c.refusal) << c.name;

  // The parser's memory: past its budget the parse stops, and gives back
  // what it held (run often enough that a leak would show).
  html::Bounds tight;
  // These bounds are far tighter than the defaults, so the element-heavy input below runs past the
  // parser's budget.
  tight.work_per_byte = 4;
  tight.work_base = 64 * 1024;
  // 20000 spans make 280000 bytes of input.
  const std::string elements = Repeat("<span>x</span>", 20000);
  // The same input is refused 200 times with the growth sentence, so a parse stopped partway must
  // still give back the memory it held each time.
  for (int i = 0; i < 200; ++i) ASSERT_EQ(Refusal(elements, tight), grows);
  // 100000 bytes of plain text under the same tight bounds are cleaned, so the budget is spent on
  // markup, not on the input's length alone.
  EXPECT_EQ(Refusal(std::string(100000, 'a'), tight), "");
}

}  // namespace
