// The one reading of request heads: what is refused, what is taken and how
// its body length is read; and the framer's decisions at the head (limits,
// the memory budget) with nothing of a refused body passed on.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "internal/httpx/head.h"
#include "internal/httpx/spool.h"

namespace {

using httpx::HeadReading;
using httpx::ReadHead;

// A head must be refused with 400 whenever it could be read two ways: as one request by this
// reader and as a different one by some other HTTP party on the path.
TEST(HttpHead, AmbiguousHeadsAreRefused) {
  struct Case {
    const char* what;
    std::string head;
  };
  // The cases cover framing tricks, body lengths that are not plain digits, and request lines
  // outside origin form or outside HTTP/1.0 and HTTP/1.1.
  const std::vector<Case> refused = {
      {"a blank before the colon", "POST /a HTTP/1.1\r\nContent-Length : 5\r\n\r\n"},
      {"a blank before a transfer coding's colon", "POST /a HTTP/1.1\r\nTransfer-Encoding : chunked\r\n\r\n"},
      {"a tab before the colon", "GET /a HTTP/1.1\r\nHost\t: x\r\n\r\n"},
      {"a folded line", "GET /a HTTP/1.1\r\nX-A: b\r\n c\r\n\r\n"},
      {"a folded first header", "GET /a HTTP/1.1\r\n Host: x\r\n\r\n"},
      {"a bare CR inside a line", "GET /a HTTP/1.1\r\nX-A: b\rc\r\n\r\n"},
      {"CR LF CR and a byte", "GET /a HTTP/1.1\r\nHost: x\r\n\rX\r\n\r\n"},
      {"a length with a sign", "POST /a HTTP/1.1\r\nContent-Length: +5\r\n\r\n"},
      {"a length with a blank inside", "POST /a HTTP/1.1\r\nContent-Length: 5 5\r\n\r\n"},
      {"a length in hex", "POST /a HTTP/1.1\r\nContent-Length: 0x5\r\n\r\n"},
      {"a length of 20 digits", "POST /a HTTP/1.1\r\nContent-Length: 18446744073709551621\r\n\r\n"},
      {"an empty length", "POST /a HTTP/1.1\r\nContent-Length:\r\n\r\n"},
      {"two lengths that differ", "POST /a HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n"},
      {"two equal lengths", "POST /a HTTP/1.1\r\nContent-Length: 5\r\ncontent-length: 5\r\n\r\n"},
      {"a length beside a transfer coding",
       "POST /a HTTP/1.1\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n"},
      {"a control byte in a value", std::string("GET /a HTTP/1.1\r\nX-A: b\0c\r\n\r\n", 27)},
      {"a header without a colon", "GET /a HTTP/1.1\r\nHost x\r\n\r\n"},
      {"an absolute target", "GET http://x/a HTTP/1.1\r\n\r\n"},
      {"a fragment in the target", "POST /api/admin/backup/import#x HTTP/1.1\r\n\r\n"},
      {"two blanks in the request line", "GET  /a HTTP/1.1\r\n\r\n"},
      {"an unknown version", "GET /a HTTP/2.0\r\n\r\n"},
      {"no version", "GET /a\r\n\r\n"},
      {"a tunnel", "CONNECT x:443 HTTP/1.1\r\n\r\n"},
      {"bytes past the empty line", "GET /a HTTP/1.1\r\n\r\nX"},
  };
  for (const auto& c : refused) {
    // The second argument names the internal hand-off header, which these heads never carry; the
    // case's label is printed when the check fails.
    EXPECT_EQ(ReadHead(c.head, "X-Zv-Spool").refusal, 400) << c.what;
  }
  // A request line alone longer than kMaxHead gets 431, not 400, so the size check runs even
  // before any header is read.
  EXPECT_EQ(ReadHead("GET /" + std::string(httpx::kMaxHead, 'a') + " HTTP/1.1\r\n\r\n", "X").refusal, 431);
}

// Accepted heads must give one reading of their body length, their coding and the hand-off header,
// whatever line ends, spacing or letter case they use.
TEST(HttpHead, WellFormedHeadsAreReadOneWay) {
  struct Case {
    const char* what;
    std::string head;
    std::uint64_t length;
    bool transfer_encoding = false;
    bool internal = false;
  };
  // A chunked head is taken here with length 0 and transfer_encoding set; the framer refuses it
  // afterwards with 411.
  const std::vector<Case> taken = {
      {"no body", "GET /a?b=c HTTP/1.1\r\nHost: x\r\n\r\n", 0},
      {"bare LF line ends", "POST /a HTTP/1.1\nContent-Length: 12\n\n", 12},
      {"blanks around a value, name in any case", "POST /a HTTP/1.0\r\ncontent-LENGTH: \t 7 \r\n\r\n", 7},
      {"a chunked body (refused later, for its missing size)", "POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n",
       0, true},
      {"a client's hand-off header", "GET /a HTTP/1.1\r\nx-zv-spool: refuse 413\r\n\r\n", 0, false, true},
      {"UTF-8 in a value", "GET /a HTTP/1.1\r\nX-Nama: Budi Santoso \xc3\xa9\r\n\r\n", 0},
      {"OPTIONS *", "OPTIONS * HTTP/1.1\r\n\r\n", 0},
  };
  for (const auto& c : taken) {
    // Each accepted head must come back with refusal 0, the declared length, and both flags as the
    // case expects.
    const HeadReading r = ReadHead(c.head, "X-Zv-Spool");
    EXPECT_EQ(r.refusal, 0) << c.what;
    EXPECT_EQ(r.length, c.length) << c.what;
    EXPECT_EQ(r.transfer_encoding, c.transfer_encoding) << c.what;
    EXPECT_EQ(r.internal, c.internal) << c.what;
  }
  // The head carries two Authorization lines, so it shows which one wins.
  const HeadReading r = ReadHead(
      "POST /api/x?y=1 HTTP/1.1\r\nAuthorization: Bearer abc\r\nContent-Type: multipart/form-data; boundary=q\r\n"
      "Authorization: Bearer second\r\nContent-Length: 3\r\n\r\n",
      "X-Zv-Spool");
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/api/x?y=1");
  // The first Authorization line is kept, so this reader and the request parser agree on the
  // login.
  EXPECT_EQ(r.authorization, "Bearer abc") << "the first, as the parser's first";
  EXPECT_EQ(r.content_type, "multipart/form-data; boundary=q");
}

// Decides whether the connection ends once this request is answered, and whether the head asks for
// an Upgrade.
TEST(HttpHead, WhetherTheConnectionEndsAfterTheRequest) {
  struct Case {
    const char* what;
    std::string headers;  // after the request line
    bool http10;
    bool closes;
    bool upgrade = false;
  };
  // close is matched in any case and only as a whole list item. Proxy-Connection counts too.
  // HTTP/1.0 closes unless keep-alive is given, and close wins over keep-alive.
  const std::vector<Case> cases = {
      {"HTTP/1.1 keeps the connection", "Host: x\r\n", false, false},
      {"HTTP/1.1 with close", "Connection: close\r\n", false, true},
      {"close in any case, among other options", "connection: Keep-Alive ,\tCLOSE \r\n", false, true},
      {"close on a second Connection line", "Connection: keep-alive\r\nConnection: close\r\n", false, true},
      {"close in Proxy-Connection", "Proxy-Connection: close\r\n", false, true},
      {"an option that only starts with close", "Connection: closed, xclose\r\n", false, false},
      {"close in another header", "X-Connection: close\r\n", false, false},
      {"HTTP/1.0 ends by default", "Host: x\r\n", true, true},
      {"HTTP/1.0 with keep-alive", "Connection: keep-alive\r\n", true, false},
      {"HTTP/1.0 with keep-alive and close", "Connection: keep-alive, close\r\n", true, true},
      {"an Upgrade header", "Connection: Upgrade\r\nUpgrade: websocket\r\n", false, false, true},
      {"an Upgrade header alone", "upgrade: h2c\r\n", false, false, true},
      {"upgrade only as a connection option", "Connection: upgrade\r\n", false, false, false},
  };
  for (const auto& c : cases) {
    // Only the version changes from case to case; the request line is always GET /a.
    const HeadReading r =
        ReadHead(std::string("GET /a ") + (c.http10 ? "HTTP/1.0" : "HTTP/1.1") + "\r\n" + c.headers + "\r\n", "X");
    // None of these heads is malformed, so each must be taken before its flags are checked.
    EXPECT_EQ(r.refusal, 0) << c.what;
    EXPECT_EQ(r.closes, c.closes) << c.what;
    EXPECT_EQ(r.upgrade, c.upgrade) << c.what;
  }
}

// A connection's bytes through a framer with limits and a budget, in pieces
// of every size; returns what the parser gets.
std::string Frame(httpx::BodyDiverter& d, const std::string& stream, std::size_t piece) {
  std::string out;
  std::vector<char> buf(piece);
  std::size_t at = 0;
  // Keeps going after the input is used up, until nothing is left pending for the parser.
  while (at < stream.size() || d.HasPending()) {
    // Pending output, such as a refusal or a rewritten head, is drained before more input is fed,
    // as a socket loop would do it.
    if (d.HasPending()) {
      out.append(buf.data(), d.TakePending(buf.data(), buf.size()));
      continue;
    }
    const std::size_t n = std::min(piece, stream.size() - at);
    std::memcpy(buf.data(), stream.data() + at, n);
    at += n;
    // Process works on buf in place and returns how many of its leading bytes go on to the parser.
    out.append(buf.data(), d.Process(buf.data(), n));
  }
  return out;
}

// A 101-byte body is over plain_limit and goes past body_limit for anyone not signed in. "Bearer
// good" gets 500. Bodies under counted_from (50) pass untouched.
std::shared_ptr<httpx::Framing> Limits(std::uint64_t budget) {
  auto f = std::make_shared<httpx::Framing>();
  f->budget = std::make_shared<httpx::BodyBudget>(budget);
  f->max_body = 1000;
  f->plain_limit = 100;
  f->counted_from = 50;
  f->signed_in = [](const std::string& a) { return a == "Bearer good"; };
  f->body_limit = [](const httpx::BodyHead& h) -> std::uint64_t { return h.has_credentials ? 500 : 100; };
  return f;
}

// Builds the one request the parser gets in place of a refused one: POST / with "refuse" and the
// status (and a retry delay, as in "503 5") in X-Zv-Spool, and the JSON error as a body of exact
// length.
std::string Refusal(const std::string& status_and_retry, const std::string& message) {
  const std::string json = R"({"status":"error","message":")" + message + R"("})";
  return "POST / HTTP/1.1\r\nHost: zv\r\nContent-Type: application/json\r\nX-Zv-Spool: refuse " + status_and_retry +
         "\r\nContent-Length: " + std::to_string(json.size()) + "\r\n\r\n" + json;
}

// Every decision is made on the head alone, so a refused head lets no byte after it reach the
// parser, and a taken body is never read as requests.
TEST(HttpFraming, EachHeadIsDecidedBeforeItsBodyIsRead) {
  const std::string next = "GET /next HTTP/1.1\r\n\r\n";
  const auto post = [](const std::string& auth, std::size_t size) {
    return "POST /a HTTP/1.1\r\n" + (auth.empty() ? "" : "Authorization: " + auth + "\r\n") +
           "Content-Length: " + std::to_string(size) + "\r\n\r\n" + std::string(size, 'x');
  };
  struct Case {
    const char* what;
    std::string stream;
    std::string parser;  // what the parser gets
  };
  // Every malformed head turns into this same 400 request.
  const std::string bad = Refusal("400", "Permintaan tidak valid: format header HTTP tidak dikenali");
  const std::vector<Case> cases = {
      {"a small body passes as it came", post("", 40) + next, post("", 40) + next},
      {"no login: the plain limit", post("", 101) + next,
       Refusal("413", "Ukuran data terlalu besar (maksimal 100 byte)")},
      {"a login the server did not sign: the plain limit", post("Bearer forged", 101) + next,
       Refusal("413", "Ukuran data terlalu besar (maksimal 100 byte)")},
      {"a signed login: the route's limit", post("Bearer good", 501) + next,
       Refusal("413", "Ukuran data terlalu besar (maksimal 500 byte)")},
      {"a request hidden in a body stays body",
       "POST /a HTTP/1.1\r\nContent-Length: 22\r\n\r\nGET /hidden HTTP/1.1\r\n\r\n" + next,
       "POST /a HTTP/1.1\r\nContent-Length: 22\r\n\r\nGET /hidden HTTP/1.1\r\n\r\n" + next},
      {"a blank before the colon: refused, nothing after it read",
       "POST /a HTTP/1.1\r\nContent-Length : 22\r\n\r\nGET /hidden HTTP/1.1\r\n\r\n" + next, bad},
      {"CR LF CR: refused", "GET /a HTTP/1.1\r\nHost: x\r\n\rGET /hidden HTTP/1.1\r\n\r\n" + next, bad},
      {"a chunked body: refused",
       "POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n" + next,
       Refusal("411",
               "Permintaan harus menyebutkan ukuran datanya (Content-Length); pengiriman bertahap (chunked) tidak "
               "diterima.")},
      {"a client's hand-off header is dropped", "GET /a HTTP/1.1\r\nX-Zv-Spool: refuse 413\r\nHost: x\r\n\r\n" + next,
       "GET /a HTTP/1.1\r\nHost: x\r\n\r\n" + next},
      {"a head over the limit", "GET /a HTTP/1.1\r\nX-A: " + std::string(httpx::kMaxHead, 'a') + "\r\n\r\n" + next,
       Refusal("431", "Header permintaan terlalu besar (maksimal 64 KB)")},
      {"nothing after a request that closes the connection",
       "GET /a HTTP/1.1\r\nConnection: close\r\n\r\n" + next + post("", 10),
       "GET /a HTTP/1.1\r\nConnection: close\r\n\r\n"},
      {"a closing request keeps its body, nothing after it",
       "POST /a HTTP/1.1\r\nConnection: close\r\nContent-Length: 22\r\n\r\nGET /hidden HTTP/1.1\r\n\r\n" + next,
       "POST /a HTTP/1.1\r\nConnection: close\r\nContent-Length: 22\r\n\r\nGET /hidden HTTP/1.1\r\n"},
      {"HTTP/1.0 without keep-alive ends its connection", "GET /a HTTP/1.0\r\n\r\n" + next, "GET /a HTTP/1.0\r\n\r\n"},
      {"HTTP/1.0 with keep-alive goes on", "GET /a HTTP/1.0\r\nConnection: keep-alive\r\n\r\n" + next,
       "GET /a HTTP/1.0\r\nConnection: keep-alive\r\n\r\n" + next},
      {"an upgrade is refused, its body never read",
       "POST /a HTTP/1.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nContent-Length: 22\r\n\r\n"
       "GET /hidden HTTP/1.1\r\n\r\n" +
           next,
       Refusal("501", "Server tidak mendukung peralihan protokol (Upgrade). Kirim permintaan HTTP biasa.")},
  };
  for (const auto& c : cases) {
    // Pieces of 1, 7, 4096 and 100,000 bytes must all give the same output, so no decision may
    // depend on where a read happens to split.
    for (std::size_t piece : {1u, 7u, 4096u, 100'000u}) {
      // A budget of 10,000 is larger than any body here, so no case is refused for memory.
      httpx::BodyDiverter d(Limits(10'000), "p", -1);
      EXPECT_EQ(Frame(d, c.stream, piece), c.parser) << c.what << ", pieces of " << piece;
    }
  }
}

// Shows how bodies held in memory share one budget, and when that budget is charged and given
// back.
TEST(HttpFraming, LargeBodiesShareTheBudget) {
  auto framing = Limits(/*budget=*/300);
  const auto post = [](std::size_t size) {
    return "POST /a HTTP/1.1\r\nAuthorization: Bearer good\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n" +
           std::string(size, 'x');
  };
  httpx::BodyDiverter a(framing, "a", -1), b(framing, "b", -1), c(framing, "c", -1);
  // 200 bytes is at least counted_from and within the signed limit of 500, so the body is held and
  // charged to the budget.
  const std::string first = Frame(a, post(200), 4096);
  EXPECT_NE(first.find("X-Zv-Spool: memory "), std::string::npos) << first;
  EXPECT_EQ(framing->budget->Held(), 200u);
  // A second 200 would bring the total to 400, over the budget of 300, so it is refused with 503
  // and a retry delay of 5.
  EXPECT_EQ(Frame(b, post(200), 4096),
            Refusal("503 5", "Server sedang menerima banyak data besar. Silakan coba lagi sebentar lagi."));
  // 40 is under counted_from (50), so the body passes unmarked and charges nothing.
  EXPECT_EQ(Frame(c, post(40), 4096).find("X-Zv-Spool"), std::string::npos) << "small bodies are not counted";
  // The request takes its share; once it is handled, the share is back.
  const std::size_t at = first.find("memory ") + 7;
  // Claiming by id hands the share to the request; dropping the hold gives it back.
  auto hold = framing->budget->Claim(first.substr(at, first.find("\r\n", at) - at));
  ASSERT_TRUE(hold);
  hold.reset();
  EXPECT_EQ(framing->budget->Held(), 0u);
  // A share no request took goes when its connection closes; it held what
  // came of its body, not what the head declared.
  httpx::BodyDiverter d(framing, "d", -1);
  // The first 100 bytes hold the whole head and only part of the 300-byte body, so Held counts
  // just the body bytes that came.
  const std::string part = post(300).substr(0, 100);
  Frame(d, part, 4096);
  EXPECT_EQ(framing->budget->Held(), part.size() - (part.find("\r\n\r\n") + 4));
  // Closing the connection frees a share that no request ever claimed.
  d.Close();
  EXPECT_EQ(framing->budget->Held(), 0u);
}

}  // namespace
